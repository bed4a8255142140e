#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/concurrency/ManualClock.h"
#include "core/concurrency/SettleOnce.h"
#include "core/identity/DeviceIdentity.h"
#include "core/localauth/HostAuthorization.h"
#include "tests/support/FaultyTokenStore.h"

namespace vantrel {
namespace {

using Host = VantrelLocalAuthorizationHost;
using Mode = VantrelLocalAuthorizationRolloutMode;
using LAError = VantrelLocalAuthorizationError;
using Operation = VantrelAuthorizationOperation;
using Intent = VantrelLocalAuthorizationIntent;
using LifecycleEvent = VantrelLocalAuthorizationSessionLifecycleEvent;
using testing::FaultyTokenStore;
using namespace std::chrono_literals;

constexpr auto kStateKey = VantrelTokenKey::localAuthorizationV2State;
constexpr const char* kOwner = "owner-1";
constexpr const char* kPeer = "192.168.1.20";

// ---- fakes the host is given ----

struct FakeRedeemer {
  std::string ownerId = kOwner;
  bool authorized = true;
  int calls = 0;
  bool throws = false;
  std::shared_ptr<SettleOnce<bool>> gate;  // holds the answer back while set
};

asio::awaitable<Result<HostAssertionRedemption, LAError>> fakeRedeem(FakeRedeemer* fake,
                                                                     VantrelLocalAuthorizationAssertionClaims claims) {
  ++fake->calls;
  if (fake->gate) co_await awaitSettled(fake->gate);
  if (fake->throws) throw std::runtime_error("connection lost");
  HostAssertionRedemption answer;
  answer.authorized = fake->authorized;
  answer.assertionId = claims.assertionId;
  answer.ownerId = fake->ownerId;
  answer.redemptionWitness = "witness-" + claims.assertionId;
  co_return answer;
}

// The work the authorization server would do: echo a command's body, answer an end.
struct Work {
  int calls = 0;
  std::shared_ptr<SettleOnce<bool>> gate;
};

asio::awaitable<Result<VantrelAuthorizationReply, LAError>> doWork(Work* work, VantrelAuthorizedContext context) {
  ++work->calls;
  if (work->gate) co_await awaitSettled(work->gate);
  if (context.operation == Operation::end) co_return context.sealReply({}, Operation::endResult);
  if (context.operation == Operation::command) co_return context.sealReply(context.body, Operation::commandResult);
  co_return Unexpected{LAError::authorizationFailed};
}

// What the controller side holds of an open session.
struct ControllerSession {
  AuthorizationSessionBinding binding;
  LocalAuthorizationSessionKeys keys;
  SessionOpenReply reply;
  std::uint64_t nextSequence = 0;
};

template <class T>
asio::awaitable<std::optional<T>> held(asio::awaitable<T> op) {
  co_return co_await std::move(op);
}

class HostActorTest : public ::testing::Test {
 protected:
  HostActorTest() {
    controllerKey_ = controller_.publicKeyBase64URL();
    create();
  }
  ~HostActorTest() override {
    host_.reset();
    settle();  // lets the cancelled cleanup task end
  }

  Host::Configuration configuration(Mode mode = Mode::advertise) {
    Host::Configuration c;
    c.hostId = "local-mac-test";
    c.accountSessionToken = [] { return Result<std::string, Host::Error>(std::string("account-token")); };
    c.tokenStore = &store_;
    c.assertionRedeemer = [fake = &redeemer_](std::string, VantrelLocalAuthorizationAssertionClaims claims, std::string,
                                              std::optional<VantrelNativeAccountSessionBinding>) {
      return fakeRedeem(fake, std::move(claims));
    };
    c.configuredRolloutMode = mode;
    c.admissionEnabled = true;
    c.controllerApprovalObserver = [this](const auto& event) { approvalEvents_.push_back(event); };
    c.sessionLifecycleObserver = [this](const auto& event) { lifecycle_.push_back(event); };
    c.executor = io_.get_executor();
    c.clock = &clock_;
    c.lifecycleSleeper = std::shared_ptr<Sleeper>(std::shared_ptr<Sleeper>(), &clock_);
    return c;
  }

  void create(Mode mode = Mode::advertise) {
    host_.reset();
    auto made = Host::create(hostIdentity_, configuration(mode));
    ASSERT_TRUE(made.ok());
    host_ = std::move(made).value();
  }

  void settle() {
    io_.restart();
    io_.poll();
  }
  void advance(std::chrono::seconds delta) {
    clock_.advance(delta, [this] { settle(); });
  }

  // Starts an operation; the holder fills when it completes.
  template <class T>
  std::shared_ptr<std::optional<T>> start(asio::awaitable<T> op) {
    auto out = std::make_shared<std::optional<T>>();
    asio::co_spawn(io_, held(std::move(op)), [out](std::exception_ptr, std::optional<T> value) {
      if (value) out->emplace(std::move(*value));
    });
    settle();
    return out;
  }
  template <class T>
  T run(asio::awaitable<T> op) {
    auto out = start(std::move(op));
    EXPECT_TRUE(out->has_value()) << "operation did not complete";
    return std::move(**out);
  }
  void run(asio::awaitable<void> op) {
    bool done = false;
    asio::co_spawn(io_, std::move(op), [&done](std::exception_ptr) { done = true; });
    settle();
    EXPECT_TRUE(done) << "operation did not complete";
  }

  std::optional<std::string> storedState() { return store_.peek(kStateKey); }

  VantrelDiscoveredHost discover() {
    auto answer = run(host_->discovery("http://host.local:57952"));
    EXPECT_TRUE(answer.ok());
    return answer.value();
  }

  VantrelEstablishmentMessage enrollmentMessage(const VantrelDiscoveredHost& d, const DeviceIdentity& controller,
                                                const std::string& controllerId, const std::string& assertionId) {
    VantrelLocalAuthorizationAssertionClaims claims;
    claims.hostId = d.hostId;
    claims.hostIdentityKey = d.hostIdentityKey;
    claims.controllerId = controllerId;
    claims.controllerIdentityKey = controller.publicKeyBase64URL();
    claims.ceremonyId = d.ceremonyId;
    claims.challenge = d.challenge;
    claims.controllerProof = signTranscript(controller, assertionProofTranscript(claims)).value();
    claims.assertionId = assertionId;
    claims.expiresAt = std::chrono::time_point_cast<std::chrono::seconds>(clock_.wallNow()) + 300s;
    EnrollmentEstablishmentRequest request;
    request.claims = claims;
    request.assertion = "opaque-assertion-" + assertionId;
    EXPECT_TRUE(signEnrollmentRequest(request, controller));
    return encodeEstablishmentMessage(request).value();
  }

  Result<EnrollmentReply, Host::Error> enroll(const DeviceIdentity& controller, const std::string& controllerId,
                                              const std::string& assertionId) {
    auto answer = run(host_->establish(enrollmentMessage(discover(), controller, controllerId, assertionId), kPeer));
    if (!answer) return Unexpected{answer.error()};
    auto reply = decodeEnrollmentReply(*answer);
    EXPECT_TRUE(reply.ok());
    EXPECT_TRUE(verifyEnrollmentReply(reply.value(), host_->hostIdentityKey()));
    return reply.value();
  }

  void approve(const std::string& key) {
    VantrelControllerApproval ledger(store_, clock_);
    auto bucket = ledger.credentialIdentity(VantrelControllerApproval::CredentialKind::accountOwner, kOwner);
    ASSERT_TRUE(bucket.ok());
    ASSERT_TRUE(ledger.approve(*bucket, VantrelControllerApproval::fingerprint(key), std::nullopt).ok());
  }

  // Enrols the fixture's controller with the owner's approval; its enrollment id.
  std::string enrollApproved() {
    EXPECT_TRUE(enroll(controller_, "c-1", "assertion-1").ok());
    approve(controllerKey_);
    auto reply = enroll(controller_, "c-1", "assertion-2");
    EXPECT_TRUE(reply.ok());
    EXPECT_FALSE(reply->approvalGuidance.has_value());
    return reply->enrollmentId;
  }

  // A signed open request for the fixture's controller with a fresh ceremony.
  SessionOpenRequest sessionOpenRequest(const std::string& enrollmentId, Intent intent,
                                        const std::string& ephemeralKey) {
    const VantrelDiscoveredHost d = discover();
    SessionOpenRequest request;
    request.hostId = d.hostId;
    request.hostIdentityKey = d.hostIdentityKey;
    request.controllerId = "c-1";
    request.controllerIdentityKey = controllerKey_;
    request.enrollmentId = enrollmentId;
    request.ceremonyId = d.ceremonyId;
    request.challenge = d.challenge;
    request.intent = intent;
    request.controllerEphemeralKey = ephemeralKey;
    EXPECT_TRUE(signSessionOpenRequest(request, controller_));
    return request;
  }

  Result<ControllerSession, Host::Error> openSession(const std::string& enrollmentId, Intent intent) {
    const DeviceIdentity ephemeral = makeEphemeralKeyPair();
    const SessionOpenRequest request = sessionOpenRequest(enrollmentId, intent, ephemeral.publicKeyBase64URL());
    auto answer = run(host_->establish(encodeEstablishmentMessage(request).value(), kPeer));
    if (!answer) return Unexpected{answer.error()};

    ControllerSession session;
    session.reply = decodeSessionOpenReply(*answer).value();
    EXPECT_TRUE(verifySessionOpenReply(session.reply, request.controllerEphemeralKey, host_->hostIdentityKey()));
    session.keys = deriveSessionKeys(ephemeral, session.reply.hostEphemeralKey,
                                     sessionOpenReplyTranscript(session.reply, request.controllerEphemeralKey))
                       .value();
    session.binding = AuthorizationSessionBinding{session.reply.hostId, session.reply.controllerId,
                                                  session.reply.sessionId, session.reply.epoch};
    return session;
  }

  VantrelAuthorizationAttempt seal(ControllerSession& s, Operation operation, const std::string& body = "") {
    return sealAttempt(s.binding, operation, s.nextSequence++, bytesFromString(body), s.keys.controllerToHost).value();
  }

  asio::awaitable<Result<VantrelAuthorizationReply, LAError>> attempt(const VantrelAuthorizationAttempt& a) {
    return host_->withAuthorization(a, [w = &work_](VantrelAuthorizedContext c) { return doWork(w, std::move(c)); });
  }

  std::optional<std::string> openedReply(const ControllerSession& s, const VantrelAuthorizationAttempt& a,
                                         const VantrelAuthorizationReply& reply, Operation expected) {
    auto plain = openReply(reply, a, s.binding, expected, s.keys.hostToController);
    if (!plain) return std::nullopt;
    return stringFromBytes(*plain);
  }

  asio::io_context io_;
  ManualClock clock_;
  FaultyTokenStore store_;
  DeviceIdentity hostIdentity_ = DeviceIdentity::generate();
  DeviceIdentity controller_ = DeviceIdentity::generate();
  std::string controllerKey_;
  FakeRedeemer redeemer_;
  Work work_;
  std::vector<VantrelLocalAuthorizationControllerApprovalEvent> approvalEvents_;
  std::vector<LifecycleEvent> lifecycle_;
  std::shared_ptr<Host> host_;
};

void expectRefused(const Result<VantrelAuthorizationReply, LAError>& r) {
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), LAError::authorizationFailed);
}

// ---- discovery ----

TEST_F(HostActorTest, DiscoveryAnswersWithAFreshCeremonyEvenWithAdmissionClosed) {
  run(host_->closeAdmission());
  const VantrelDiscoveredHost first = discover();
  const VantrelDiscoveredHost second = discover();
  EXPECT_EQ(first.hostId, "local-mac-test");
  EXPECT_EQ(first.hostIdentityKey, hostIdentity_.publicKeyBase64URL());
  EXPECT_EQ(first.authorizationURL, "http://host.local:57952");
  EXPECT_EQ(first.rolloutMode, Mode::advertise);
  EXPECT_EQ(first.protocolFloor, 1);
  EXPECT_FALSE(first.manualPairingAvailable);
  EXPECT_NE(first.ceremonyId, second.ceremonyId);
  EXPECT_NE(first.challenge, second.challenge);
}

TEST_F(HostActorTest, DisabledRolloutIsUpdateRequired) {
  create(Mode::disabled);
  auto answer = run(host_->discovery("http://host.local:57952"));
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().isProtocolError(LAError::updateRequired));
  auto established = run(host_->establish(VantrelEstablishmentMessage{bytesFromString("{}")}, kPeer));
  ASSERT_FALSE(established.ok());
  EXPECT_TRUE(established.error().isProtocolError(LAError::updateRequired));
}

// ---- enrollment ----

TEST_F(HostActorTest, EnrollmentWaitsForTheOwnerThenRecordsTheController) {
  const auto before = storedState();
  auto waiting = enroll(controller_, "c-1", "assertion-1");
  ASSERT_TRUE(waiting.ok());
  EXPECT_EQ(waiting->approvalGuidance, EnrollmentApprovalGuidance::awaitingOwnerApproval);
  EXPECT_EQ(rawValue(*waiting->approvalGuidance), "controller_key_awaiting_owner_approval");
  EXPECT_EQ(waiting->redemptionWitness, "witness-assertion-1");
  EXPECT_EQ(storedState(), before) << "nothing is recorded before the owner approves";
  EXPECT_EQ(store_.peek(VantrelTokenKey::accountOwnerId), kOwner) << "the first enrollment pins the owner";
  ASSERT_EQ(approvalEvents_.size(), 1u);
  EXPECT_EQ(approvalEvents_[0].controllerId, "c-1");
  EXPECT_EQ(approvalEvents_[0].fingerprint, VantrelControllerApproval::fingerprint(controllerKey_));
  EXPECT_EQ(approvalEvents_[0].firstSeenAddress, kPeer);

  // Still pending: the same guidance, and no second event.
  auto again = enroll(controller_, "c-1", "assertion-1");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->approvalGuidance, EnrollmentApprovalGuidance::awaitingOwnerApproval);
  EXPECT_EQ(approvalEvents_.size(), 1u);

  approve(controllerKey_);
  const VantrelDiscoveredHost d = discover();
  const auto message = enrollmentMessage(d, controller_, "c-1", "assertion-1");
  auto enrolled = run(host_->establish(message, kPeer));
  ASSERT_TRUE(enrolled.ok());
  auto reply = decodeEnrollmentReply(*enrolled).value();
  EXPECT_FALSE(reply.approvalGuidance.has_value());
  EXPECT_TRUE(verifyEnrollmentReply(reply, host_->hostIdentityKey()));

  const HostPersistedState state = run(host_->persistedState());
  ASSERT_EQ(state.controllers.count("c-1"), 1u);
  EXPECT_EQ(state.controllers.at("c-1").identityKey, controllerKey_);
  EXPECT_EQ(state.controllers.at("c-1").enrollmentId, reply.enrollmentId);
  EXPECT_EQ(state.controllers.at("c-1").ownerId, kOwner);
  EXPECT_EQ(state.consumedAssertionExpiries.count("assertion-1"), 1u);
  EXPECT_EQ(loadHostPersistedState(store_)->state, state) << "written before it is relied on";

  // The ceremony and the assertion are used up.
  auto replayed = run(host_->establish(message, kPeer));
  ASSERT_FALSE(replayed.ok());
  EXPECT_TRUE(replayed.error().isProtocolError(LAError::authorizationFailed));
}

struct GuidanceCase {
  const char* name;
  // Brings the owner's ledger into the situation; the fixture's controller
  // enrols afterwards.
  void (*arrange)(class HostGuidanceTest&);
  std::string_view guidance;
};

class HostGuidanceTest : public HostActorTest, public ::testing::WithParamInterface<GuidanceCase> {
 public:
  void refuseAfterAsking() {
    ASSERT_TRUE(enroll(controller_, "c-1", "assertion-0").ok());
    VantrelControllerApproval ledger(store_, clock_);
    auto bucket = ledger.credentialIdentity(VantrelControllerApproval::CredentialKind::accountOwner, kOwner);
    ASSERT_TRUE(ledger.refuse(*bucket, VantrelControllerApproval::fingerprint(controllerKey_)).ok());
  }
  void fillTheQueue() {
    for (int i = 0; i < 8; ++i) {
      auto pending = enroll(DeviceIdentity::generate(), "other-" + std::to_string(i), "other-" + std::to_string(i));
      ASSERT_TRUE(pending.ok());
      ASSERT_EQ(pending->approvalGuidance, EnrollmentApprovalGuidance::awaitingOwnerApproval);
    }
  }
  void breakTheLedger() { store_.put(VantrelTokenKey::controllerApprovals, "not a ledger"); }
};

const GuidanceCase kGuidanceCases[] = {
    {"RefusedKey", [](HostGuidanceTest& t) { t.refuseAfterAsking(); }, "controller_key_refused"},
    {"FullQueue", [](HostGuidanceTest& t) { t.fillTheQueue(); }, "controller_approval_queue_full"},
    {"UnreadableLedger", [](HostGuidanceTest& t) { t.breakTheLedger(); }, "controller_approvals_unreadable"},
};

TEST_P(HostGuidanceTest, OwnerDecisionBecomesGuidanceAndRecordsNothing) {
  GetParam().arrange(*this);
  const auto before = storedState();
  const std::size_t events = approvalEvents_.size();
  auto reply = enroll(controller_, "c-1", "assertion-1");
  ASSERT_TRUE(reply.ok());
  ASSERT_TRUE(reply->approvalGuidance.has_value());
  EXPECT_EQ(rawValue(*reply->approvalGuidance), GetParam().guidance);
  EXPECT_EQ(storedState(), before);
  EXPECT_EQ(approvalEvents_.size(), events) << "only a newly pending key is reported";
}

INSTANTIATE_TEST_SUITE_P(Cases, HostGuidanceTest, ::testing::ValuesIn(kGuidanceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostActorTest, ReEnrollmentKeepsItsIdAndSkipsTheBudget) {
  const std::string enrollmentId = enrollApproved();

  // Twelve refused redemptions for new keys use up this peer's budget; the
  // thirteenth never reaches the hosted API.
  redeemer_.authorized = false;
  for (int i = 0; i < 12; ++i) {
    EXPECT_FALSE(enroll(DeviceIdentity::generate(), "new-" + std::to_string(i), "a-" + std::to_string(i)).ok());
  }
  const int redemptions = redeemer_.calls;
  EXPECT_FALSE(enroll(DeviceIdentity::generate(), "new-12", "a-12").ok());
  EXPECT_EQ(redeemer_.calls, redemptions);

  redeemer_.authorized = true;
  auto again = enroll(controller_, "c-1", "assertion-3");
  ASSERT_TRUE(again.ok()) << "a key already on record is not charged";
  EXPECT_EQ(again->enrollmentId, enrollmentId);
  EXPECT_EQ(redeemer_.calls, redemptions + 1);
}

TEST_F(HostActorTest, EnrolledControllerWithAnotherKeyMustPairAgain) {
  enrollApproved();
  const auto before = storedState();
  auto other = enroll(DeviceIdentity::generate(), "c-1", "assertion-9");
  ASSERT_FALSE(other.ok());
  EXPECT_TRUE(other.error().isProtocolError(LAError::pairingRequired));
  EXPECT_EQ(storedState(), before);
}

TEST_F(HostActorTest, EnrollmentOfAnotherOwnerIsRefused) {
  enrollApproved();
  redeemer_.ownerId = "owner-2";
  auto other = enroll(DeviceIdentity::generate(), "c-2", "assertion-9");
  ASSERT_FALSE(other.ok());
  EXPECT_TRUE(other.error().isProtocolError(LAError::authorizationFailed));
}

TEST_F(HostActorTest, AThrowingRedemptionGivesItsReservationBack) {
  redeemer_.throws = true;
  auto lost = enroll(controller_, "c-1", "assertion-1");
  ASSERT_FALSE(lost.ok());
  EXPECT_TRUE(lost.error().isProtocolError(LAError::authorizationFailed));
  redeemer_.throws = false;
  EXPECT_TRUE(enroll(controller_, "c-1", "assertion-1").ok()) << "neither controller nor assertion stays reserved";
}

TEST_F(HostActorTest, SecondEnrollmentOfOneControllerFailsWhileTheFirstWaits) {
  redeemer_.gate = std::make_shared<SettleOnce<bool>>();
  auto first = start(host_->establish(enrollmentMessage(discover(), controller_, "c-1", "assertion-1"), kPeer));
  auto second = start(host_->establish(enrollmentMessage(discover(), controller_, "c-1", "assertion-2"), kPeer));
  ASSERT_TRUE(second->has_value());
  EXPECT_TRUE((*second)->error().isProtocolError(LAError::authorizationFailed));
  EXPECT_FALSE(first->has_value());
  redeemer_.gate->settle(true);
  settle();
  ASSERT_TRUE(first->has_value());
  EXPECT_TRUE((*first)->ok());
}

// ---- session open ----

TEST_F(HostActorTest, SessionOpenGivesEpochOneAndBothEndsTheSameKeys) {
  const std::string enrollmentId = enrollApproved();
  auto session = openSession(enrollmentId, Intent::fullControl);
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(session->reply.epoch, 1u);
  EXPECT_EQ(run(host_->persistedState()).epoch, 1u);
  EXPECT_EQ(session->reply.sessionId.size(), 30u);
  ASSERT_EQ(lifecycle_.size(), 1u);
  EXPECT_EQ(lifecycle_[0], LifecycleEvent::opened(session->reply.sessionId));

  // The host opens what the controller sealed, and the controller opens the
  // host's reply: both derived the same two keys.
  const auto a = seal(*session, Operation::command, R"({"type":"ping","payload":{}})");
  auto reply = run(attempt(a));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(openedReply(*session, a, *reply, Operation::commandResult), R"({"type":"ping","payload":{}})");

  auto second = openSession(enrollmentId, Intent::guidedView);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->reply.epoch, 2u);
}

TEST_F(HostActorTest, EnrollmentAndEpochSurviveARestart) {
  const std::string enrollmentId = enrollApproved();
  ASSERT_EQ(openSession(enrollmentId, Intent::fullControl)->reply.epoch, 1u);
  const VantrelDiscoveredHost before = discover();

  create();  // a new host on the same token store
  auto session = openSession(enrollmentId, Intent::fullControl);
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(session->reply.epoch, 2u);
  auto stale = run(host_->establish(enrollmentMessage(before, controller_, "c-1", "assertion-5"), kPeer));
  ASSERT_FALSE(stale.ok()) << "ceremonies do not outlive the host that issued them";
}

TEST_F(HostActorTest, SessionOpenNeedsTheOwnersStandingApproval) {
  const std::string enrollmentId = enrollApproved();
  VantrelControllerApproval ledger(store_, clock_);
  auto bucket = ledger.credentialIdentity(VantrelControllerApproval::CredentialKind::accountOwner, kOwner);
  ASSERT_TRUE(ledger.revoke(*bucket, VantrelControllerApproval::fingerprint(controllerKey_)).ok());
  const auto before = storedState();
  auto session = openSession(enrollmentId, Intent::fullControl);
  ASSERT_FALSE(session.ok());
  EXPECT_TRUE(session.error().isProtocolError(LAError::pairingRequired));
  EXPECT_EQ(storedState(), before);
  EXPECT_TRUE(lifecycle_.empty());
}

TEST_F(HostActorTest, ASessionCeremonyServesOnce) {
  const SessionOpenRequest request =
      sessionOpenRequest(enrollApproved(), Intent::fullControl, makeEphemeralKeyPair().publicKeyBase64URL());
  const auto message = encodeEstablishmentMessage(request).value();
  EXPECT_TRUE(run(host_->establish(message, kPeer)).ok());
  auto again = run(host_->establish(message, kPeer));
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().isProtocolError(LAError::authorizationFailed));
}

// ---- attempts ----

struct RefusedAttemptCase {
  const char* name;
  Intent intent;
  Operation operation;
  std::int64_t sequenceOffset;  // added to the expected sequence when sealing
  bool tamperHeader;            // the operation in clear no longer matches the seal
  std::uint64_t nextSequence;   // what the following attempt must carry
};

const RefusedAttemptCase kRefusedAttempts[] = {
    {"SequenceOneAhead", Intent::fullControl, Operation::command, 1, false, 0},
    {"TamperedHeader", Intent::fullControl, Operation::command, 0, true, 0},
    {"CommandInGuidedView", Intent::guidedView, Operation::command, 0, false, 1},
};

class HostRefusedAttemptTest : public HostActorTest, public ::testing::WithParamInterface<RefusedAttemptCase> {};

TEST_P(HostRefusedAttemptTest, RefusedAndNothingElseChanges) {
  const RefusedAttemptCase& c = GetParam();
  auto session = openSession(enrollApproved(), c.intent);
  ASSERT_TRUE(session.ok());
  const auto before = storedState();

  auto bad = sealAttempt(session->binding, c.operation, c.sequenceOffset, bytesFromString("{}"),
                         session->keys.controllerToHost)
                 .value();
  if (c.tamperHeader) {
    std::string text = stringFromBytes(bad.encoded);
    const auto at = text.find("\"command\"");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 9, "\"status\"");
    bad.encoded = bytesFromString(text);
  }
  expectRefused(run(attempt(bad)));
  EXPECT_EQ(work_.calls, 0);
  EXPECT_EQ(storedState(), before);
  EXPECT_EQ(lifecycle_.size(), 1u) << "the session stays open";

  session->nextSequence = c.nextSequence;
  const auto end = seal(*session, Operation::end);
  auto ended = run(attempt(end));
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ(openedReply(*session, end, *ended, Operation::endResult), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, HostRefusedAttemptTest, ::testing::ValuesIn(kRefusedAttempts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostActorTest, RepeatedAttemptGetsTheSameReplyForTwoMinutes) {
  auto session = openSession(enrollApproved(), Intent::fullControl);
  ASSERT_TRUE(session.ok());
  const auto a = seal(*session, Operation::command, "{}");
  auto first = run(attempt(a));
  ASSERT_TRUE(first.ok());
  auto repeat = run(attempt(a));
  ASSERT_TRUE(repeat.ok());
  EXPECT_EQ(repeat->encoded, first->encoded);
  EXPECT_EQ(work_.calls, 1);

  // Ending the session leaves the stored reply in place.
  ASSERT_TRUE(run(attempt(seal(*session, Operation::end))).ok());
  EXPECT_EQ(lifecycle_.back(), LifecycleEvent::ended(session->reply.sessionId));
  advance(119s);
  auto late = run(attempt(a));
  ASSERT_TRUE(late.ok());
  EXPECT_EQ(late->encoded, first->encoded);

  advance(1s);
  expectRefused(run(attempt(a)));
  EXPECT_EQ(work_.calls, 2) << "only the command and the end ran";
}

TEST_F(HostActorTest, ClosedAdmissionRefusesEvenAStoredReply) {
  auto session = openSession(enrollApproved(), Intent::fullControl);
  ASSERT_TRUE(session.ok());
  const auto a = seal(*session, Operation::command, "{}");
  ASSERT_TRUE(run(attempt(a)).ok());
  run(host_->closeAdmission());
  expectRefused(run(attempt(a)));
  run(host_->openAdmission());
  EXPECT_TRUE(run(attempt(a)).ok());
}

TEST_F(HostActorTest, StoredRepliesAreTrimmedToTheLatest256) {
  auto session = openSession(enrollApproved(), Intent::fullControl);
  ASSERT_TRUE(session.ok());
  std::vector<VantrelAuthorizationAttempt> sent;
  for (int i = 0; i < 300; ++i) {
    sent.push_back(seal(*session, Operation::command, "{}"));
    ASSERT_TRUE(run(attempt(sent.back())).ok());
    clock_.advance(100ms, [this] { settle(); });
  }
  const int calls = work_.calls;
  expectRefused(run(attempt(sent[43])));  // its reply was dropped; its sequence is long gone
  EXPECT_TRUE(run(attempt(sent[44])).ok());
  EXPECT_TRUE(run(attempt(sent[299])).ok());
  EXPECT_EQ(work_.calls, calls);
}

TEST_F(HostActorTest, CopiesOfARunningAttemptWaitForItsReply) {
  auto session = openSession(enrollApproved(), Intent::fullControl);
  ASSERT_TRUE(session.ok());
  work_.gate = std::make_shared<SettleOnce<bool>>();
  const auto a = seal(*session, Operation::command, "{}");
  auto original = start(attempt(a));
  std::vector<std::shared_ptr<std::optional<Result<VantrelAuthorizationReply, LAError>>>> copies;
  for (int i = 0; i < 16; ++i) copies.push_back(start(attempt(a)));
  auto seventeenth = start(attempt(a));
  ASSERT_TRUE(seventeenth->has_value());
  expectRefused(**seventeenth);

  // A different attempt while one runs is refused and consumes nothing.
  expectRefused(run(attempt(seal(*session, Operation::command, "{}"))));
  session->nextSequence -= 1;

  work_.gate->settle(true);
  settle();
  ASSERT_TRUE(original->has_value() && (*original)->ok());
  for (const auto& copy : copies) {
    ASSERT_TRUE(copy->has_value() && (*copy)->ok());
    EXPECT_EQ((*copy)->value().encoded, (*original)->value().encoded);
  }
  EXPECT_EQ(work_.calls, 1);
  EXPECT_TRUE(run(attempt(seal(*session, Operation::command, "{}"))).ok());
}

TEST_F(HostActorTest, EndDrainsTheRunningOperationForAtMostTwoSeconds) {
  auto session = openSession(enrollApproved(), Intent::fullControl);
  ASSERT_TRUE(session.ok());
  work_.gate = std::make_shared<SettleOnce<bool>>();
  const auto a = seal(*session, Operation::command, "{}");
  auto running = start(attempt(a));
  auto joiner = start(attempt(a));
  auto gate = work_.gate;
  work_.gate.reset();  // the end work itself does not wait

  const auto end = seal(*session, Operation::end);
  auto ending = start(attempt(end));
  ASSERT_TRUE(joiner->has_value()) << "the superseded operation's waiters are let go at once";
  expectRefused(**joiner);
  EXPECT_FALSE(ending->has_value());
  advance(1s);
  EXPECT_FALSE(ending->has_value());
  advance(1s);
  ASSERT_TRUE(ending->has_value());
  ASSERT_TRUE((*ending)->ok());
  EXPECT_EQ(openedReply(*session, end, (*ending)->value(), Operation::endResult), "");
  EXPECT_EQ(lifecycle_.back(), LifecycleEvent::ended(session->reply.sessionId));

  // The superseded work finishes late; its reply can no longer be sealed.
  gate->settle(true);
  settle();
  ASSERT_TRUE(running->has_value());
  expectRefused(**running);
}

TEST_F(HostActorTest, FailedWorkEndsTheSession) {
  auto session = openSession(enrollApproved(), Intent::fullControl);
  ASSERT_TRUE(session.ok());
  expectRefused(run(attempt(seal(*session, Operation::status))));
  EXPECT_EQ(lifecycle_.back(), LifecycleEvent::ended(session->reply.sessionId));
  expectRefused(run(attempt(seal(*session, Operation::command, "{}"))));
}

// ---- upkeep ----

TEST_F(HostActorTest, PeriodicSweepEndsIdleSessionsOnVirtualTime) {
  auto session = openSession(enrollApproved(), Intent::fullControl);
  ASSERT_TRUE(session.ok());
  advance(590s);
  EXPECT_EQ(lifecycle_.size(), 1u);
  advance(30s);  // the 30 s cleanup pass after the 600 s idle mark
  ASSERT_EQ(lifecycle_.size(), 2u);
  EXPECT_EQ(lifecycle_.back(), LifecycleEvent::ended(session->reply.sessionId));
  expectRefused(run(attempt(seal(*session, Operation::command, "{}"))));
}

TEST_F(HostActorTest, ABusySessionStillEndsAfterEightHours) {
  auto session = openSession(enrollApproved(), Intent::fullControl);
  ASSERT_TRUE(session.ok());
  for (int elapsed = 500; elapsed < 28800; elapsed += 500) {
    advance(500s);
    ASSERT_TRUE(run(attempt(seal(*session, Operation::command, "{}"))).ok()) << elapsed << " s";
  }
  advance(500s);
  EXPECT_EQ(lifecycle_.back(), LifecycleEvent::ended(session->reply.sessionId));
  expectRefused(run(attempt(seal(*session, Operation::command, "{}"))));
}

TEST_F(HostActorTest, AtMostEightSessionsPerController) {
  const std::string enrollmentId = enrollApproved();
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(openSession(enrollmentId, Intent::guidedView).ok()) << i;
  const std::uint64_t epoch = run(host_->persistedState()).epoch;
  auto ninth = openSession(enrollmentId, Intent::guidedView);
  ASSERT_FALSE(ninth.ok());
  EXPECT_TRUE(ninth.error().isProtocolError(LAError::authorizationFailed));
  EXPECT_EQ(run(host_->persistedState()).epoch, epoch);
}

TEST_F(HostActorTest, SweepDropsExpiredAssertionsAndWritesOnce) {
  enrollApproved();
  ASSERT_EQ(run(host_->persistedState()).consumedAssertionExpiries.size(), 1u);
  const int writes = store_.writes;
  clock_.setWallTime(clock_.wallNow() + 301s);
  run(host_->sweepAndPersist());
  EXPECT_TRUE(run(host_->persistedState()).consumedAssertionExpiries.empty());
  EXPECT_EQ(store_.writes, writes + 1);
  run(host_->sweepAndPersist());
  EXPECT_EQ(store_.writes, writes + 1);
}

TEST_F(HostActorTest, EndAllSessionsReportsEachOne) {
  const std::string enrollmentId = enrollApproved();
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(openSession(enrollmentId, Intent::guidedView)->reply.sessionId);
  auto ended = run(host_->endAllSessions());
  std::sort(ended.begin(), ended.end());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ended, ids);
  EXPECT_EQ(std::count_if(lifecycle_.begin(), lifecycle_.end(),
                          [](const auto& e) { return e.kind == LifecycleEvent::Kind::ended; }),
            3);
}

TEST_F(HostActorTest, ResetForgetsEverythingAndClosesAdmission) {
  const std::string enrollmentId = enrollApproved();
  auto session = openSession(enrollmentId, Intent::fullControl);
  ASSERT_TRUE(session.ok());
  const auto a = seal(*session, Operation::command, "{}");
  ASSERT_TRUE(run(attempt(a)).ok());
  const VantrelDiscoveredHost old = discover();
  const std::uint64_t epoch = run(host_->persistedState()).epoch;

  ASSERT_TRUE(run(host_->resetAll()).ok());
  const HostPersistedState state = run(host_->persistedState());
  EXPECT_EQ(state.epoch, epoch + 1);
  EXPECT_TRUE(state.controllers.empty());
  EXPECT_TRUE(state.consumedAssertionExpiries.empty());
  EXPECT_EQ(loadHostPersistedState(store_)->state, state);
  EXPECT_EQ(lifecycle_.back(), LifecycleEvent::ended(session->reply.sessionId));

  auto closed = run(host_->establish(enrollmentMessage(discover(), controller_, "c-1", "assertion-7"), kPeer));
  ASSERT_FALSE(closed.ok());
  run(host_->openAdmission());
  expectRefused(run(attempt(a)));  // the stored reply is gone too
  auto stale = run(host_->establish(enrollmentMessage(old, controller_, "c-1", "assertion-8"), kPeer));
  ASSERT_FALSE(stale.ok()) << "a ceremony issued before the reset no longer verifies";
  EXPECT_TRUE(stale.error().isProtocolError(LAError::authorizationFailed));
  auto reopened = openSession(enrollmentId, Intent::fullControl);
  ASSERT_FALSE(reopened.ok()) << "the enrollment is gone";
}

struct AdmissionStep {
  bool enabled;
  std::uint64_t generation;
};
struct AdmissionCase {
  const char* name;
  std::vector<AdmissionStep> steps;
  bool open;
};

const AdmissionCase kAdmissionCases[] = {
    {"OlderGenerationIgnored", {{false, 7}, {true, 5}}, false},
    {"EqualGenerationApplies", {{false, 7}, {true, 7}}, true},
    {"NewerGenerationApplies", {{true, 3}, {false, 4}}, false},
};

class HostAdmissionTest : public HostActorTest, public ::testing::WithParamInterface<AdmissionCase> {};

TEST_P(HostAdmissionTest, OnlyTheNewestGenerationWins) {
  for (const AdmissionStep& step : GetParam().steps) run(host_->setAdmission(step.enabled, step.generation));
  auto enrolled = enroll(controller_, "c-1", "assertion-1");
  EXPECT_EQ(enrolled.ok(), GetParam().open);
}

TEST_F(HostActorTest, AdmissionClosedDuringRedemptionFailsTheEnrollment) {
  redeemer_.gate = std::make_shared<SettleOnce<bool>>();
  auto pending = start(host_->establish(enrollmentMessage(discover(), controller_, "c-1", "assertion-1"), kPeer));
  run(host_->closeAdmission());
  redeemer_.gate->settle(true);
  settle();
  ASSERT_TRUE(pending->has_value());
  EXPECT_TRUE((*pending)->error().isProtocolError(LAError::authorizationFailed));
  EXPECT_EQ(store_.peek(VantrelTokenKey::accountOwnerId), std::nullopt) << "refused before the approval step";

  redeemer_.gate.reset();
  run(host_->openAdmission());
  EXPECT_TRUE(enroll(controller_, "c-1", "assertion-1").ok()) << "its reservation was given back";
}

INSTANTIATE_TEST_SUITE_P(Cases, HostAdmissionTest, ::testing::ValuesIn(kAdmissionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- construction ----

TEST_F(HostActorTest, RequireV2RaisesTheFloorAndPurgesLegacyCredentials) {
  host_.reset();
  store_.put(VantrelTokenKey::localPairingCode, "123456");
  store_.put(VantrelTokenKey::directAccessSecret, "secret");
  HostPersistedState old;
  old.rolloutMode = Mode::advertise;
  old.epoch = 3;
  ASSERT_TRUE(writeHostPersistedState(old, store_));

  create(Mode::requireV2);
  EXPECT_EQ(host_->effectiveProtocolFloor(), 2);
  EXPECT_TRUE(host_->requiresLegacyCredentialPurge());
  EXPECT_EQ(store_.peek(VantrelTokenKey::localAuthorizationV2ProtocolFloor),
            R"({"protocolFloor":2,"schemaVersion":1})");
  EXPECT_EQ(store_.peek(VantrelTokenKey::localPairingCode), std::nullopt);
  EXPECT_EQ(store_.peek(VantrelTokenKey::directAccessSecret), std::nullopt);
  const HostPersistedState state = loadHostPersistedState(store_)->state;
  EXPECT_EQ(state.epoch, 4u);
  EXPECT_EQ(state.protocolFloor, 2);
  EXPECT_EQ(state.rolloutMode, Mode::requireV2);
  EXPECT_FALSE(state.legacyPurgePending);

  // A later start configured lower keeps requireV2: the floor never drops.
  create(Mode::advertise);
  EXPECT_EQ(host_->effectiveProtocolFloor(), 2);
  EXPECT_EQ(discover().rolloutMode, Mode::requireV2);
  EXPECT_EQ(loadHostPersistedState(store_)->state.epoch, 4u);
}

TEST_F(HostActorTest, UnusableStoredStateRefusesConstruction) {
  struct Case {
    const char* name;
    std::function<void(FaultyTokenStore&)> arrange;
  };
  const Case cases[] = {
      {"unreadable state", [](FaultyTokenStore& s) { s.failReads(kStateKey); }},
      {"undecodable state", [](FaultyTokenStore& s) { s.put(kStateKey, "{"); }},
      {"sentinel cannot be written",
       [](FaultyTokenStore& s) { s.failWrites(VantrelTokenKey::localAuthorizationV2ProtocolFloor); }},
  };
  for (const Case& c : cases) {
    FaultyTokenStore store;
    c.arrange(store);
    Host::Configuration config = configuration();
    config.tokenStore = &store;
    auto made = Host::create(hostIdentity_, config);
    ASSERT_FALSE(made.ok()) << c.name;
    EXPECT_TRUE(made.error().isProtocolError(LAError::updateRequired)) << c.name;
  }

  FaultyTokenStore store;
  store.failRemovals(VantrelTokenKey::directAccessSecret);
  Host::Configuration config = configuration(Mode::requireV2);
  config.tokenStore = &store;
  auto made = Host::create(hostIdentity_, config);
  ASSERT_FALSE(made.ok()) << "an incomplete legacy purge";
  EXPECT_TRUE(made.error().isProtocolError(LAError::updateRequired));
}

}  // namespace
}  // namespace vantrel
