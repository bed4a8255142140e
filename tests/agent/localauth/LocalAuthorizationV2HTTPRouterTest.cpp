#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "agent/commands/CommandHandlers.h"
#include "agent/commands/HostCommandExecutor.h"
#include "agent/commands/InputHoldRegistry.h"
#include "agent/commands/RecordingInputHoldSender.h"
#include "agent/localauth/LocalAuthorizationV2HTTPRouter.h"
#include "core/approval/ControllerApproval.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/IoRuntime.h"
#include "core/identity/DeviceIdentity.h"
#include "core/localauth/DiscoveredHost.h"
#include "core/localauth/Establishment.h"
#include "core/localauth/HostAuthorization.h"
#include "core/localauth/HostPersistedState.h"
#include "core/storage/TokenStore.h"
#include "tests/agent/localauth/LocalAuthorizationServerFixture.h"
#include "tests/agent/localauth/LoopbackClient.h"
#include "tests/support/AsyncTest.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::LoopbackClient;
using Response = LocalAuthorizationV2HTTPResponse;
using Operation = VantrelAuthorizationOperation;
using Mode = VantrelLocalAuthorizationRolloutMode;

constexpr std::string_view kRefusal = R"({"error":"authorization_failed"})";

struct ParsedReply {
  int status = 0;
  std::string head;
  std::string body;
};

// Splits a reply and checks the headers every reply carries.
ParsedReply parseReply(const std::string& bytes) {
  ParsedReply reply;
  const auto headEnd = bytes.find("\r\n\r\n");
  EXPECT_NE(headEnd, std::string::npos) << bytes;
  if (headEnd == std::string::npos) return reply;
  reply.head = bytes.substr(0, headEnd + 2);
  reply.body = bytes.substr(headEnd + 4);
  reply.status = std::stoi(bytes.substr(9, 3));
  EXPECT_NE(reply.head.find("\r\nConnection: close\r\n"), std::string::npos);
  EXPECT_NE(reply.head.find("\r\nCache-Control: no-store\r\n"), std::string::npos);
  EXPECT_NE(reply.head.find("\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n"), std::string::npos);
  return reply;
}

// A host actor of its own, served by the real server on 127.0.0.1, with
// commands run by a recording executor on a main actor thread.
class LocalAuthorizationV2HTTPRouterTest : public test::LocalAuthorizationServerFixture {
 protected:
  ~LocalAuthorizationV2HTTPRouterTest() override { stopServing(); }

  void serve(Mode mode = Mode::advertise) {
    VantrelLocalAuthorizationHost::Configuration configuration{
        .hostId = "host-1",
        .accountSessionToken = [] { return Result<std::string, VantrelLocalAuthorizationHostError>("token"); },
        .nativeSessionBinding = {},
        .tokenStore = &store_,
        .assertionRedeemer = {},
        .configuredRolloutMode = mode,
        .admissionEnabled = true,
        .admissionGeneration = 0,
        .controllerApprovalObserver = {},
        .sessionLifecycleObserver = {},
        .executor = runtime_.executor(),
        .clock = &SystemClock::shared(),
        .lifecycleSleeper = {},
        .randomBytes = {},
    };
    auto host = VantrelLocalAuthorizationHost::create(DeviceIdentity::generate(), std::move(configuration));
    ASSERT_TRUE(host.ok());
    host_ = *host;
    startListener();
  }

  // Records `controller` as enrolled for `ownerId` and approved by the owner,
  // before the host is made.
  void enrollAndApprove(const std::string& controllerId, const DeviceIdentity& controller, const std::string& ownerId,
                        const std::string& enrollmentId) {
    const std::string key = controller.publicKeyBase64URL();
    VantrelControllerApproval ledger(store_);
    auto bucket = ledger.credentialIdentity(VantrelControllerApproval::CredentialKind::accountOwner, ownerId);
    ASSERT_TRUE(bucket.ok());
    ASSERT_TRUE(ledger.admit(*bucket, key, "192.168.1.30").ok());
    ASSERT_TRUE(ledger.approve(*bucket, VantrelControllerApproval::fingerprint(key), "controller").ok());
    ASSERT_TRUE(store_.write(ownerId, VantrelTokenKey::accountOwnerId).ok());
    HostPersistedState state;
    state.rolloutMode = Mode::advertise;
    state.controllers[controllerId] = EnrolledController{key, enrollmentId, ownerId};
    ASSERT_TRUE(writeHostPersistedState(state, store_).ok());
  }

  ParsedReply exchange(const std::string& request) {
    LoopbackClient client(listener_->portBox()->value());
    EXPECT_TRUE(client.send(request));
    auto reply = client.read();
    EXPECT_TRUE(reply.closed);
    return parseReply(reply.bytes);
  }

  MemoryTokenStore store_;
};

std::string discoveryRequest(std::string_view host) {
  return "GET /v2/authorization/discovery HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n";
}

std::string postRequest(std::string_view path, std::string_view contentType, std::string_view body) {
  std::string request = "POST " + std::string(path) + " HTTP/1.1\r\nHost: 192.168.1.20:57952\r\n";
  if (!contentType.empty()) request += "Content-Type: " + std::string(contentType) + "\r\n";
  return request + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

TEST_F(LocalAuthorizationV2HTTPRouterTest, DiscoveryNamesTheHostAndTheListenersPort) {
  serve();
  auto reply = exchange(discoveryRequest("Mac-Mini.local:57952"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.head.find("Content-Type: application/json\r\n"), std::string::npos);
  auto discovered = json::decode<VantrelDiscoveredHost>(reply.body);
  ASSERT_TRUE(discovered.ok()) << reply.body;
  EXPECT_EQ(discovered->authorizationURL, "http://Mac-Mini.local:" + std::to_string(listener_->portBox()->value()));
  EXPECT_EQ(discovered->hostId, "host-1");
  EXPECT_EQ(discovered->hostIdentityKey, host_->hostIdentityKey());
  EXPECT_EQ(discovered->protocolVersion, 2);
  EXPECT_FALSE(discovered->manualPairingAvailable);

  auto ipv6 = exchange(discoveryRequest("[fe80::1]:57952"));
  ASSERT_EQ(ipv6.status, 200);
  EXPECT_EQ(json::decode<VantrelDiscoveredHost>(ipv6.body)->authorizationURL,
            "http://[fe80::1]:" + std::to_string(listener_->portBox()->value()));

  auto foreign = exchange(discoveryRequest("example.com"));
  EXPECT_EQ(foreign.status, 400);
  EXPECT_EQ(foreign.body, kRefusal);
}

TEST_F(LocalAuthorizationV2HTTPRouterTest, ADisabledHostAsksForAnUpdate) {
  serve(Mode::disabled);
  auto discovery = exchange(discoveryRequest("localhost"));
  EXPECT_EQ(discovery.status, 426);
  EXPECT_EQ(discovery.body, R"({"error":"update_required"})");
  EXPECT_NE(discovery.head.find("HTTP/1.1 426 Upgrade Required\r\n"), std::string::npos);
  auto establish = exchange(postRequest("/v2/authorization/exchange", "application/octet-stream", "{}"));
  EXPECT_EQ(establish.status, 426);
  EXPECT_EQ(establish.body, R"({"error":"update_required"})");
}

std::string bodyText(const Bytes& bytes) { return stringFromBytes(bytes); }

// A controller's whole visit over HTTP against the real host actor:
// discovery, a session open, one command and the end of the session.
TEST_F(LocalAuthorizationV2HTTPRouterTest, ServesASessionFromDiscoveryToACommandAndAnEnd) {
  const DeviceIdentity controller = DeviceIdentity::generate();
  const std::string enrollmentId = *enrollmentIdFromRandomBytes(Bytes(16, 0x42));
  enrollAndApprove("controller-1", controller, "owner-1", enrollmentId);
  serve();

  auto discoveryReply = exchange(discoveryRequest("localhost"));
  ASSERT_EQ(discoveryReply.status, 200) << discoveryReply.body;
  auto discovered = json::decode<VantrelDiscoveredHost>(discoveryReply.body);
  ASSERT_TRUE(discovered.ok());

  const DeviceIdentity ephemeral = makeEphemeralKeyPair();
  SessionOpenRequest open;
  open.hostId = discovered->hostId;
  open.hostIdentityKey = discovered->hostIdentityKey;
  open.controllerId = "controller-1";
  open.controllerIdentityKey = controller.publicKeyBase64URL();
  open.enrollmentId = enrollmentId;
  open.ceremonyId = discovered->ceremonyId;
  open.challenge = discovered->challenge;
  open.controllerEphemeralKey = ephemeral.publicKeyBase64URL();
  ASSERT_TRUE(signSessionOpenRequest(open, controller).ok());
  auto openMessage = encodeEstablishmentMessage(open);
  ASSERT_TRUE(openMessage.ok());
  auto opened =
      exchange(postRequest("/v2/authorization/exchange", "application/octet-stream", bodyText(openMessage->encoded)));
  ASSERT_EQ(opened.status, 200) << opened.body;
  EXPECT_NE(opened.head.find("Content-Type: application/octet-stream\r\n"), std::string::npos);
  auto reply = decodeSessionOpenReply(VantrelEstablishmentReply{bytesFromString(opened.body)});
  ASSERT_TRUE(reply.ok());
  ASSERT_TRUE(verifySessionOpenReply(*reply, open.controllerEphemeralKey, discovered->hostIdentityKey));
  auto keys = deriveSessionKeys(ephemeral, reply->hostEphemeralKey,
                                sessionOpenReplyTranscript(*reply, open.controllerEphemeralKey));
  ASSERT_TRUE(keys.ok());
  const AuthorizationSessionBinding session{reply->hostId, "controller-1", reply->sessionId, reply->epoch};

  auto command =
      sealAttempt(session, Operation::command, 0,
                  bytesFromString(R"({"type":"pointer_drag_move","payload":{"x":5,"y":6}})"), keys->controllerToHost);
  ASSERT_TRUE(command.ok());
  auto commandReply =
      exchange(postRequest("/v2/authorization/attempt", "application/octet-stream", bodyText(command->encoded)));
  ASSERT_EQ(commandReply.status, 200) << commandReply.body;
  auto result = openReply(VantrelAuthorizationReply{bytesFromString(commandReply.body)}, *command, session,
                          Operation::commandResult, keys->hostToController);
  ASSERT_TRUE(result.ok());
  auto decoded = json::decode<VantrelAuthorizedCommandResult>(bodyText(*result));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->status, "succeeded");
  ASSERT_EQ(handlers_.calls.size(), 1u);
  EXPECT_EQ(handlers_.calls.front().sessionId, std::optional<std::string>(reply->sessionId));

  // A second copy of a consumed attempt from elsewhere gets the same reply,
  // not a second run.
  auto repeat =
      exchange(postRequest("/v2/authorization/attempt", "application/octet-stream", bodyText(command->encoded)));
  EXPECT_EQ(repeat.status, 200);
  EXPECT_EQ(repeat.body, commandReply.body);
  EXPECT_EQ(handlers_.calls.size(), 1u);

  auto end = sealAttempt(session, Operation::end, 1, {}, keys->controllerToHost);
  ASSERT_TRUE(end.ok());
  auto endReply =
      exchange(postRequest("/v2/authorization/attempt", "application/octet-stream", bodyText(end->encoded)));
  ASSERT_EQ(endReply.status, 200) << endReply.body;
  auto ended = openReply(VantrelAuthorizationReply{bytesFromString(endReply.body)}, *end, session, Operation::endResult,
                         keys->hostToController);
  ASSERT_TRUE(ended.ok());
  EXPECT_TRUE(ended->empty());

  // The session is gone: a later attempt is refused.
  auto late = sealAttempt(session, Operation::command, 2, bytesFromString(R"({"type":"pointer_move","payload":{}})"),
                          keys->controllerToHost);
  auto refused =
      exchange(postRequest("/v2/authorization/attempt", "application/octet-stream", bodyText(late->encoded)));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(handlers_.calls.size(), 1u);
}

struct RefusedRequest {
  const char* reason;
  std::string request;
  int status;
};

const RefusedRequest kRefusedRequests[] = {
    {"unknown path", "GET /v2/authorization/other HTTP/1.1\r\nHost: localhost\r\n\r\n", 404},
    {"POST to discovery", postRequest("/v2/authorization/discovery", "", ""), 404},
    {"GET of the exchange route", "GET /v2/authorization/exchange HTTP/1.1\r\nHost: localhost\r\n\r\n", 404},
    {"exchange as JSON", postRequest("/v2/authorization/exchange", "application/json", "{}"), 401},
    {"exchange without a content type", postRequest("/v2/authorization/exchange", "", "{}"), 401},
    {"exchange with an empty body", postRequest("/v2/authorization/exchange", "application/octet-stream", ""), 401},
    {"attempt with a content type parameter",
     postRequest("/v2/authorization/attempt", "application/octet-stream; charset=binary", "{}"), 401},
    {"attempt as JSON", postRequest("/v2/authorization/attempt", "application/json", "{}"), 401},
    {"exchange the host cannot read", postRequest("/v2/authorization/exchange", "application/octet-stream", "junk"),
     401},
    {"attempt the host cannot read", postRequest("/v2/authorization/attempt", "Application/Octet-Stream", "junk"), 401},
};

TEST_F(LocalAuthorizationV2HTTPRouterTest, RefusesWithTheSameBodyWhateverFailed) {
  serve();
  for (const auto& row : kRefusedRequests) {
    SCOPED_TRACE(row.reason);
    auto reply = exchange(row.request);
    EXPECT_EQ(reply.status, row.status);
    EXPECT_EQ(reply.body, kRefusal);
    EXPECT_NE(reply.head.find("Content-Type: application/json\r\n"), std::string::npos);
  }
  EXPECT_TRUE(handlers_.calls.empty());
}

TEST(LocalAuthorizationV2HTTPResponseTest, MapsEachErrorToItsStatus) {
  struct Row {
    VantrelLocalAuthorizationError error;
    int status;
    std::string_view body;
  };
  using E = VantrelLocalAuthorizationError;
  const Row rows[] = {
      {E::updateRequired, 426, R"({"error":"update_required"})"},
      {E::pairingRequired, 409, R"({"error":"pairing_required"})"},
      {E::awaitingOwnerApproval, 401, kRefusal},
      {E::ownerApprovalRefused, 401, kRefusal},
      {E::ownerApprovalQueueFull, 401, kRefusal},
      {E::ownerApprovalsUnavailable, 401, kRefusal},
      {E::authorizationFailed, 401, kRefusal},
      {E::resultUncertain, 401, kRefusal},
  };
  for (const auto& row : rows) {
    auto response = Response::errorResponse(row.error);
    EXPECT_EQ(response.statusCode, row.status);
    EXPECT_EQ(stringFromBytes(response.body), row.body);
    EXPECT_EQ(response.contentType, "application/json");
  }
  EXPECT_EQ(stringFromBytes(Response{409, bytesFromString("{}"), "application/json"}.serialized()),
            "HTTP/1.1 409 Conflict\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n"
            "Cache-Control: no-store\r\n\r\n{}");
  EXPECT_EQ(localAuthorizationV2ReasonPhrase(418), "Internal Server Error");
}

// The work the router hands the host for an opened attempt, on a session
// built by hand: the reply must open for the controller.
class AuthorizedOperationTest : public LocalAuthorizationV2HTTPRouterTest {
 protected:
  AuthorizedOperationTest()
      : router_(std::make_shared<LocalAuthorizationV2HTTPRouter>(
            nullptr, [] { return std::uint16_t{57952}; }, mainActorAuthorizedCommandRunner(main_, executor_))) {
    toHost_.bytes.fill(0x11);
    toController_.bytes.fill(0x22);
  }

  struct Outcome {
    LocalAuthorizationResult<VantrelAuthorizationReply> reply;
    VantrelAuthorizationAttempt attempt;
  };

  Outcome perform(Operation operation, const Bytes& body) {
    auto attempt = sealAttempt(binding_, operation, 7, body, toHost_);
    EXPECT_TRUE(attempt.ok());
    auto opened = openAttempt(*attempt, binding_, 7, toHost_);
    EXPECT_TRUE(opened.ok());
    auto context =
        VantrelAuthorizedContext::make(*opened, std::make_shared<VantrelAuthorizationReplySealer>(toController_));
    auto reply = test::runAsync(router_->performAuthorizedOperation(context));
    return {std::move(reply), *attempt};
  }

  Result<Bytes, AuthorizationReplyOpeningError> open(const Outcome& outcome, Operation expected) {
    return openReply(*outcome.reply, outcome.attempt, binding_, expected, toController_);
  }

  AuthorizationSessionBinding binding_{"host-1", "controller-1", "session_abc", 3};
  SymmetricKey toHost_;
  SymmetricKey toController_;
  std::shared_ptr<LocalAuthorizationV2HTTPRouter> router_;
};

TEST_F(AuthorizedOperationTest, AnEndIsAnsweredWithAnEmptyEndResultWithoutTheExecutor) {
  auto outcome = perform(Operation::end, {});
  ASSERT_TRUE(outcome.reply.ok());
  auto body = open(outcome, Operation::endResult);
  ASSERT_TRUE(body.ok());
  EXPECT_TRUE(body->empty());
  EXPECT_TRUE(handlers_.calls.empty());
}

TEST_F(AuthorizedOperationTest, ACommandRunsForTheAttemptsSessionAndItsResultIsSealed) {
  auto outcome =
      perform(Operation::command, bytesFromString(R"({"type":"pointer_drag_move","payload":{"x":10,"y":20}})"));
  ASSERT_TRUE(outcome.reply.ok());
  auto body = open(outcome, Operation::commandResult);
  ASSERT_TRUE(body.ok());
  auto result = json::decode<VantrelAuthorizedCommandResult>(stringFromBytes(*body));
  ASSERT_TRUE(result.ok()) << stringFromBytes(*body);
  EXPECT_EQ(result->status, "succeeded");
  ASSERT_EQ(handlers_.calls.size(), 1u);
  EXPECT_EQ(handlers_.calls.front().handler, "dragPointerMove");
  EXPECT_EQ(handlers_.calls.front().sessionId, std::optional<std::string>("session_abc"));
}

TEST_F(AuthorizedOperationTest, RefusesOtherOperationsAndUnreadableCommands) {
  struct Row {
    const char* reason;
    Operation operation;
    Bytes body;
  };
  const Row rows[] = {
      {"empty command", Operation::command, {}},
      {"command that is not JSON", Operation::command, bytesFromString("pointer_move")},
      {"command without a payload", Operation::command, bytesFromString(R"({"type":"pointer_move"})")},
      {"command over 65536 bytes", Operation::command,
       bytesFromString(R"({"type":"pointer_move","payload":{"x":")" + std::string(65'536, 'a') + "\"}}")},
      {"signal", Operation::signal, bytesFromString("{}")},
      {"status", Operation::status, {}},
      {"screen frame", Operation::screenFrame, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    auto outcome = perform(row.operation, row.body);
    ASSERT_FALSE(outcome.reply.ok());
    EXPECT_EQ(outcome.reply.error(), VantrelLocalAuthorizationError::authorizationFailed);
  }
  EXPECT_TRUE(handlers_.calls.empty());
}

}  // namespace
}  // namespace vantrel
