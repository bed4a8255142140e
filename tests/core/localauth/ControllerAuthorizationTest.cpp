// The controller actor against a scripted host and assertion issuer: the
// host's replies are built and signed here the way a host builds them, so
// every check the controller makes has something real to check.
#include <gtest/gtest.h>

#include <functional>

#include "core/concurrency/ManualClock.h"
#include "core/identity/Digest.h"
#include "core/localauth/ControllerAuthorization.h"
#include "core/localauth/Establishment.h"
#include "core/util/Text.h"
#include "tests/core/localauth/FakeAuthorizationHost.h"

namespace vantrel {
namespace {

using E = VantrelLocalAuthorizationError;
using Mode = VantrelLocalAuthorizationRolloutMode;
using testing::settle;
using testing::spawn;

class ScriptedIssuer final : public VantrelLocalAuthorizationAssertionIssuer {
 public:
  std::vector<VantrelLocalAuthorizationAssertionIssueRequest> requests;
  std::vector<std::string> tokens;
  VantrelLocalAuthorizationAssertionIssueResponse response;
  std::optional<E> refusal;

  asio::awaitable<LocalAuthorizationAssertionResult<VantrelLocalAuthorizationAssertionIssueResponse>> issueAssertion(
      VantrelLocalAuthorizationAssertionIssueRequest request, std::string token,
      std::optional<VantrelNativeAccountSessionBinding>) override {
    requests.push_back(request);
    tokens.push_back(token);
    if (refusal) co_return Unexpected{LocalAuthorizationAssertionError(*refusal)};
    co_return response;
  }
};

// One controller, host and issuer, with the knobs each case turns.
struct ControllerScenario {
  ControllerScenario() {
    issuer->response = {"assertion-text", "assertion_1", clock->wallNow() + std::chrono::minutes(5), "witness-1"};
    host->onDiscover = [this](const std::string&) -> LocalAuthorizationTransportResult<VantrelDiscoveredHost> {
      return discovered();
    };
    host->onExchange = [this](const VantrelEstablishmentMessage& message) { return answer(message); };
  }

  std::shared_ptr<VantrelLocalAuthorizationController> controller(
      std::string token = "account-token", std::optional<VantrelNativeAccountSessionBinding> binding = {}) {
    auto made = VantrelLocalAuthorizationController::make(store, token, std::move(binding), parts());
    EXPECT_TRUE(made.ok());
    return made.ok() ? *made : nullptr;
  }

  VantrelLocalAuthorizationController::Parts parts() {
    return {issuer, host, context.get_executor(), clock.get(), clock};
  }

  VantrelDiscoveredHost discovered() {
    VantrelDiscoveredHost d{"host-1",
                            hostIdentity.publicKeyBase64URL(),
                            "http://127.0.0.1:57952",
                            2,
                            mode,
                            floor,
                            "ceremony-" + std::to_string(++ceremonies),
                            "challenge",
                            clock->wallNow() + std::chrono::seconds(60),
                            false};
    if (discoveryChange) discoveryChange(d);
    return d;
  }

  // The host's side of both exchanges.
  LocalAuthorizationTransportResult<VantrelEstablishmentReply> answer(const VantrelEstablishmentMessage& message) {
    if (exchangeRefusal) return Unexpected{LocalAuthorizationTransportError{*exchangeRefusal}};
    if (*probeEstablishmentKind(message) == EstablishmentKind::enrollment) {
      auto request = *decodeEnrollmentRequest(message);
      EXPECT_TRUE(verifyEnrollmentRequest(request));
      EXPECT_TRUE(verifyTranscriptSignature(request.claims.controllerProof, assertionProofTranscript(request.claims),
                                            request.claims.controllerIdentityKey));
      EnrollmentReply reply;
      reply.rolloutMode = mode;
      reply.protocolFloor = floor;
      reply.hostId = request.claims.hostId;
      reply.hostIdentityKey = request.claims.hostIdentityKey;
      reply.controllerId = request.claims.controllerId;
      reply.controllerIdentityKey = request.claims.controllerIdentityKey;
      reply.enrollmentId = "enrollment_1";
      reply.assertionId = request.claims.assertionId;
      reply.ceremonyId = request.claims.ceremonyId;
      reply.redemptionWitness = "witness-1";
      if (enrollmentChange) enrollmentChange(reply);
      EXPECT_TRUE(signEnrollmentReply(reply, replySigner ? *replySigner : hostIdentity).ok());
      if (afterSigning) afterSigning(reply);
      return *encodeEstablishmentReply(reply);
    }
    auto request = *decodeSessionOpenRequest(message);
    EXPECT_TRUE(verifySessionOpenRequest(request));
    SessionOpenReply reply;
    reply.rolloutMode = mode;
    reply.protocolFloor = floor;
    reply.hostId = request.hostId;
    reply.controllerId = request.controllerId;
    reply.enrollmentId = request.enrollmentId;
    reply.ceremonyId = request.ceremonyId;
    reply.intent = replyIntent.value_or(request.intent);
    reply.sessionId = *sessionIdFromRandomBytes(secureRandomBytes(16));
    reply.epoch = 1;
    const DeviceIdentity ephemeral = makeEphemeralKeyPair();
    reply.hostEphemeralKey = ephemeral.publicKeyBase64URL();
    EXPECT_TRUE(signSessionOpenReply(reply, request.controllerEphemeralKey, hostIdentity).ok());
    auto keys = *deriveSessionKeys(ephemeral, request.controllerEphemeralKey,
                                   sessionOpenReplyTranscript(reply, request.controllerEphemeralKey));
    host->setSession({reply.hostId, reply.controllerId, reply.sessionId, reply.epoch}, keys.controllerToHost,
                     keys.hostToController);
    return *encodeEstablishmentReply(reply);
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    auto out = spawn(context, std::move(task));
    settle(context);
    EXPECT_TRUE(out->has_value());
    return std::move(**out);
  }

  LocalAuthorizationResult<VantrelAuthorizedHost> enroll(VantrelLocalAuthorizationController& c) {
    return run(c.enroll(discovered(), "host-1", hostIdentity.publicKeyBase64URL()));
  }

  asio::io_context context;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  MemoryTokenStore store;
  DeviceIdentity hostIdentity = DeviceIdentity::generate();
  std::shared_ptr<ScriptedIssuer> issuer = std::make_shared<ScriptedIssuer>();
  std::shared_ptr<testing::FakeAuthorizationHost> host = std::make_shared<testing::FakeAuthorizationHost>();

  Mode mode = Mode::preferV2;
  std::int64_t floor = 1;
  int ceremonies = 0;
  std::function<void(VantrelDiscoveredHost&)> discoveryChange;
  std::function<void(EnrollmentReply&)> enrollmentChange;
  std::function<void(EnrollmentReply&)> afterSigning;
  std::optional<DeviceIdentity> replySigner;
  std::optional<VantrelLocalAuthorizationIntent> replyIntent;
  std::optional<E> exchangeRefusal;
};

class ControllerAuthorizationTest : public ::testing::Test, public ControllerScenario {};

TEST_F(ControllerAuthorizationTest, EnrolsOpensASessionAndCarriesACommand) {
  auto c = controller();
  auto enrolled = enroll(*c);
  ASSERT_TRUE(enrolled.ok()) << static_cast<int>(enrolled.error());
  EXPECT_EQ(*enrolled, (VantrelAuthorizedHost{"host-1", hostIdentity.publicKeyBase64URL(), c->controllerId(),
                                              c->identity().publicKeyBase64URL(), "enrollment_1",
                                              "http://127.0.0.1:57952", 2, Mode::preferV2, 1}));
  ASSERT_EQ(issuer->requests.size(), 1u);
  EXPECT_EQ(issuer->tokens[0], "account-token");

  auto session = run(c->openSession(*enrolled, VantrelLocalAuthorizationIntent::fullControl));
  ASSERT_TRUE(session.ok()) << static_cast<int>(session.error());
  EXPECT_EQ(session->epoch, 1u);
  EXPECT_EQ(session->controllerId, c->controllerId());
  EXPECT_EQ(host->discoveries, 1);

  // Both ends derived the same keys: a command goes through and comes back.
  auto result = run(session->sendCommand(VantrelAuthorizedCommand{"clipboard", {}}));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->status, "completed");
  ASSERT_TRUE(run(session->end()).ok());
  EXPECT_EQ(host->ends, 1);
}

TEST_F(ControllerAuthorizationTest, CreationTrimsTheTokenAndKeepsTheControllerId) {
  const std::string native = std::string(kNativeAccountSessionTokenPrefix) + "abc";
  EXPECT_FALSE(VantrelLocalAuthorizationController::make(store, " " + native + " ", std::nullopt, parts()).ok());
  EXPECT_FALSE(VantrelLocalAuthorizationController::make(store, " \n", std::nullopt, parts()).ok());
  const VantrelNativeAccountSessionBinding binding{"install-1", VantrelNativeAccountPlatform::macOS};
  auto first = controller(" " + native + "\n", binding);
  EXPECT_EQ(first->accountSessionToken(), native);
  EXPECT_TRUE(first->controllerId().starts_with("controller_"));
  EXPECT_EQ(asciiLowercased(first->controllerId()), first->controllerId());
  EXPECT_EQ(controller()->controllerId(), first->controllerId());
  EXPECT_EQ(controller()->identity().publicKeyBase64URL(), first->identity().publicKeyBase64URL());

  ASSERT_TRUE(store.write(" \n", VantrelTokenKey::localAuthorizationV2ControllerId).ok());
  auto replaced = controller();
  EXPECT_NE(replaced->controllerId(), first->controllerId());
  EXPECT_TRUE(replaced->controllerId().starts_with("controller_"));
  EXPECT_EQ(*store.read(VantrelTokenKey::localAuthorizationV2ControllerId).value(), replaced->controllerId());
}

TEST_F(ControllerAuthorizationTest, EnrolmentRefusals) {
  const DeviceIdentity stranger = DeviceIdentity::generate();
  const struct {
    const char* reason;
    std::function<void(ControllerScenario&)> arrange;
    E expected;
    bool issues;  // whether the hosted service was asked at all
  } cases[] = {
      {"another host's answer", [](ControllerScenario& t) { t.discoveryChange = [](auto& d) { d.hostId = "host-2"; }; },
       E::pairingRequired, false},
      {"ceremony expires now",
       [](ControllerScenario& t) { t.discoveryChange = [&t](auto& d) { d.expiresAt = t.clock->wallNow(); }; },
       E::updateRequired, false},
      {"requireV2 with floor 1", [](ControllerScenario& t) { t.mode = Mode::requireV2; }, E::updateRequired, false},
      {"preferV2 with floor 2", [](ControllerScenario& t) { t.floor = 2; }, E::updateRequired, false},
      {"disabled host", [](ControllerScenario& t) { t.mode = Mode::disabled; }, E::updateRequired, false},
      {"issuer refuses", [](ControllerScenario& t) { t.issuer->refusal = E::authorizationFailed; },
       E::authorizationFailed, true},
      {"assertion already expired", [](ControllerScenario& t) { t.issuer->response.expiresAt = t.clock->wallNow(); },
       E::authorizationFailed, true},
      {"host wants a newer controller", [](ControllerScenario& t) { t.exchangeRefusal = E::updateRequired; },
       E::updateRequired, true},
      {"owner has not approved yet",
       [](ControllerScenario& t) {
         t.enrollmentChange = [](auto& r) { r.approvalGuidance = EnrollmentApprovalGuidance::awaitingOwnerApproval; };
       },
       E::awaitingOwnerApproval, true},
      {"owner refused",
       [](ControllerScenario& t) {
         t.enrollmentChange = [](auto& r) { r.approvalGuidance = EnrollmentApprovalGuidance::refused; };
       },
       E::ownerApprovalRefused, true},
      {"signed by another key", [&stranger](ControllerScenario& t) { t.replySigner = stranger; },
       E::authorizationFailed, true},
      {"no witness", [](ControllerScenario& t) { t.afterSigning = [](auto& r) { r.redemptionWitness.reset(); }; },
       E::updateRequired, true},
      {"another witness",
       [](ControllerScenario& t) { t.afterSigning = [](auto& r) { r.redemptionWitness = "witness-2"; }; },
       E::authorizationFailed, true},
      {"another assertion",
       [](ControllerScenario& t) { t.enrollmentChange = [](auto& r) { r.assertionId = "assertion_2"; }; },
       E::authorizationFailed, true},
  };
  for (const auto& c : cases) {
    ControllerScenario fresh;
    c.arrange(fresh);
    auto result = fresh.enroll(*fresh.controller());
    ASSERT_FALSE(result.ok()) << c.reason;
    EXPECT_EQ(result.error(), c.expected) << c.reason;
    EXPECT_EQ(fresh.issuer->requests.size(), c.issues ? 1u : 0u) << c.reason;
  }
}

TEST_F(ControllerAuthorizationTest, SessionOpenRefusals) {
  auto c = controller();
  auto enrolled = *enroll(*c);

  // A record made for another identity: refused without a word to the host.
  auto foreign = enrolled;
  foreign.controllerIdentityKey = DeviceIdentity::generate().publicKeyBase64URL();
  EXPECT_EQ(run(c->openSession(foreign, VantrelLocalAuthorizationIntent::fullControl)).error(), E::pairingRequired);
  EXPECT_EQ(host->discoveries, 0);

  // The host's floor went down since enrolment: refused before any request.
  auto raised = enrolled;
  raised.rolloutMode = Mode::requireV2;
  raised.protocolFloor = 2;
  EXPECT_EQ(run(c->openSession(raised, VantrelLocalAuthorizationIntent::fullControl)).error(), E::updateRequired);
  EXPECT_EQ(host->discoveries, 1);
  EXPECT_EQ(host->exchanges.size(), 1u);  // the enrolment's only

  // The host answers for another intent than the one asked.
  replyIntent = VantrelLocalAuthorizationIntent::guidedView;
  EXPECT_EQ(run(c->openSession(enrolled, VantrelLocalAuthorizationIntent::fullControl)).error(),
            E::authorizationFailed);
  EXPECT_EQ(host->exchanges.size(), 2u);
}

}  // namespace
}  // namespace vantrel
