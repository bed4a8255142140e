// Local authorization end to end over loopback: the real controller actor
// enrols through the hosted assertion service (TLS, test CA), the owner
// approves, and the controller opens a session, sends a command and ends it,
// all through the real authorization server and host actor.
#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "agent/commands/CommandHandlers.h"
#include "agent/commands/HostCommandExecutor.h"
#include "agent/commands/InputHoldRegistry.h"
#include "agent/commands/RecordingInputHoldSender.h"
#include "agent/local/LocalIdentifiers.h"
#include "agent/localauth/LocalAuthorizationV2HTTPRouter.h"
#include "core/api/APIClient.h"
#include "core/approval/ControllerApproval.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/IoRuntime.h"
#include "core/identity/DeviceIdentity.h"
#include "core/localauth/ControllerAuthorization.h"
#include "core/localauth/HostAuthorization.h"
#include "core/localauth/HostPersistedState.h"
#include "core/localauth/HostedAssertionAdapter.h"
#include "core/storage/TokenStore.h"
#include "platform/http/CurlTransport.h"
#include "tests/agent/localauth/LocalAuthorizationServerFixture.h"
#include "tests/agent/localauth/LoopbackClient.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/FakeControlPlane.h"
#include "tests/support/HttpRuntime.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using E = VantrelLocalAuthorizationError;
using Mode = VantrelLocalAuthorizationRolloutMode;

// The controller's connection to the host, keeping the last attempt it
// posted and the reply it got, so the test can post the same bytes again.
class RecordingTransport final : public HttpTransport {
 public:
  explicit RecordingTransport(std::shared_ptr<HttpTransport> inner) : inner_(std::move(inner)) {}

  asio::awaitable<Result<HttpResponse, TransferError>> send(HttpRequest request) override {
    const bool isAttempt = request.url.find("/v2/authorization/attempt") != std::string::npos;
    const bool isExchange = request.url.find("/v2/authorization/exchange") != std::string::npos;
    HttpRequest copy = request;
    auto response = co_await inner_->send(std::move(request));
    if (response) {
      std::lock_guard guard(lock_);
      if (isAttempt) {
        lastAttempt_ = copy;
        lastReply_ = response->body;
      }
      if (isExchange) lastExchange_ = copy;
    }
    co_return response;
  }
  asio::awaitable<Status<TransferError>> stream(HttpRequest request,
                                                std::function<void(const HttpResponse& head)> onHead,
                                                std::function<bool(std::string_view chunk)> onChunk) override {
    return inner_->stream(std::move(request), std::move(onHead), std::move(onChunk));
  }

  std::optional<HttpRequest> lastAttempt() const {
    std::lock_guard guard(lock_);
    return lastAttempt_;
  }
  std::string lastReply() const {
    std::lock_guard guard(lock_);
    return lastReply_;
  }
  std::optional<HttpRequest> lastExchange() const {
    std::lock_guard guard(lock_);
    return lastExchange_;
  }

 private:
  std::shared_ptr<HttpTransport> inner_;
  mutable std::mutex lock_;
  std::optional<HttpRequest> lastAttempt_;
  std::string lastReply_;
  std::optional<HttpRequest> lastExchange_;
};

class LocalAuthorizationEndToEndTest : public test::LocalAuthorizationServerFixture {
 protected:
  ~LocalAuthorizationEndToEndTest() override { stopServing(); }

  static test::FakeControlPlane::Options serviceOptions() {
    test::FakeControlPlane::Options options;
    options.tls = true;
    return options;
  }

  void serve() {
    ASSERT_TRUE(hostStore_.write("host-token", VantrelTokenKey::authSessionToken).ok());
    ASSERT_TRUE(hostStore_.write(test::FakeControlPlane::kOwnerId, VantrelTokenKey::accountOwnerId).ok());
    auto adapter = LocalAuthorizationV2HTTPSAssertionAdapter::make(service_.baseURL(), hostedTransport_);
    ASSERT_TRUE(adapter.ok());
    VantrelLocalAuthorizationHost::Configuration configuration;
    configuration.hostId = localDeviceId(hostIdentity_.publicKeyBase64URL());
    configuration.accountSessionToken = [] {
      return Result<std::string, VantrelLocalAuthorizationHostError>("host-token");
    };
    configuration.nativeSessionBinding = [] {
      return Result<std::optional<VantrelNativeAccountSessionBinding>, VantrelLocalAuthorizationHostError>(
          std::nullopt);
    };
    configuration.tokenStore = &hostStore_;
    configuration.assertionRedeemer = hostAssertionRedeemer(*adapter);
    configuration.configuredRolloutMode = Mode::preferV2;
    configuration.admissionEnabled = true;
    configuration.executor = runtime_.executor();
    auto host = VantrelLocalAuthorizationHost::create(hostIdentity_, std::move(configuration));
    ASSERT_TRUE(host.ok());
    host_ = *host;
    startListener();
    hostURL_ = "http://127.0.0.1:" + std::to_string(listener_->portBox()->value());

    VantrelAPIClient api(service_.baseURL(), hostedTransport_);
    auto controller =
        VantrelLocalAuthorizationController::make(controllerStore_, "account-token", std::nullopt, api, hostSession_,
                                                  runtime_.executor(), SystemClock::shared(), nullptr);
    ASSERT_TRUE(controller.ok());
    controller_ = *controller;
  }

  LocalAuthorizationTransportResult<VantrelDiscoveredHost> discover() {
    LocalAuthorizationV2HTTPTransport transport(*hostSession_);
    return test::runAsync(transport.discover(hostURL_));
  }

  LocalAuthorizationResult<VantrelAuthorizedHost> enroll() {
    auto discovered = discover();
    EXPECT_TRUE(discovered.ok());
    if (!discovered) return Unexpected{E::authorizationFailed};
    return test::runAsync(controller_->enroll(*discovered, discovered->hostId, discovered->hostIdentityKey));
  }

  // The owner approves every controller waiting under the account.
  void ownerApprovesPendingControllers() {
    VantrelControllerApproval ledger(hostStore_);
    auto bucket = ledger.credentialIdentity(VantrelControllerApproval::CredentialKind::accountOwner,
                                            test::FakeControlPlane::kOwnerId);
    ASSERT_TRUE(bucket.ok());
    auto pending = ledger.pendingControllers(*bucket);
    ASSERT_EQ(pending.size(), 1u);
    ASSERT_TRUE(ledger.approve(*bucket, pending.front().fingerprint, "owner").ok());
  }

  test::FakeControlPlane service_{serviceOptions()};
  std::shared_ptr<CurlTransport> hostedTransport_ =
      std::make_shared<CurlTransport>(test::httpRuntime(), CurlTransportOptions{service_.caFile(), nullptr});
  std::shared_ptr<RecordingTransport> hostSession_ =
      std::make_shared<RecordingTransport>(std::make_shared<CurlTransport>(test::httpRuntime()));
  MemoryTokenStore hostStore_;
  MemoryTokenStore controllerStore_;
  DeviceIdentity hostIdentity_ = DeviceIdentity::generate();
  std::string hostURL_;
  std::shared_ptr<VantrelLocalAuthorizationController> controller_;
};

TEST_F(LocalAuthorizationEndToEndTest, EnrolApproveOpenCommandRepeatAndEnd) {
  serve();
  ASSERT_TRUE(controller_);

  // The first enrolment waits for the owner.
  auto waiting = enroll();
  ASSERT_FALSE(waiting.ok());
  EXPECT_EQ(waiting.error(), E::awaitingOwnerApproval);
  EXPECT_EQ(service_.requestsTo("POST", "/v1/account/local-authorization/v2/assertions/redeem").size(), 1u);

  ownerApprovesPendingControllers();
  auto enrolled = enroll();
  ASSERT_TRUE(enrolled.ok()) << static_cast<int>(enrolled.error());
  EXPECT_EQ(enrolled->hostId, localDeviceId(hostIdentity_.publicKeyBase64URL()));

  auto session = test::runAsync(controller_->openSession(*enrolled, VantrelLocalAuthorizationIntent::fullControl));
  ASSERT_TRUE(session.ok()) << static_cast<int>(session.error());
  EXPECT_EQ(session->epoch, 1u);

  VantrelAuthorizedCommand command;
  command.type = "pointer_move";
  command.payload = JSONObject{{"normalizedX", JSONValue::number(0.25)}, {"normalizedY", JSONValue::number(0.75)}};
  auto result = test::runAsync(session->sendCommand(command));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->status, "succeeded");
  EXPECT_EQ(handlers_.calls.size(), 1u);

  // The same attempt bytes again: the stored reply, byte for byte, and the
  // command does not run a second time.
  auto attempt = hostSession_->lastAttempt();
  ASSERT_TRUE(attempt);
  const std::string firstReply = hostSession_->lastReply();
  auto again = test::runAsync(hostSession_->send(*attempt));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(again->body, firstReply);
  EXPECT_EQ(handlers_.calls.size(), 1u);

  auto ended = test::runAsync(session->end());
  EXPECT_TRUE(ended.ok());
  // The stored reply still answers its own bytes for a while, but the ended
  // session runs nothing more.
  auto late = test::runAsync(session->sendCommand(command));
  EXPECT_FALSE(late.ok());
  auto replayed = test::runAsync(hostSession_->send(*attempt));
  ASSERT_TRUE(replayed.ok());
  EXPECT_EQ(replayed->body, firstReply);
  EXPECT_EQ(handlers_.calls.size(), 1u);
}

// Each refusal gets its status and body, and none changes what the host keeps.
TEST_F(LocalAuthorizationEndToEndTest, RefusalsLeaveTheHostAsItWas) {
  serve();
  ASSERT_TRUE(controller_);
  ASSERT_FALSE(enroll().ok());
  ownerApprovesPendingControllers();
  auto enrolled = enroll();
  ASSERT_TRUE(enrolled.ok());
  auto enrollment = hostSession_->lastExchange();
  ASSERT_TRUE(enrollment && enrollment->body);
  auto session = test::runAsync(controller_->openSession(*enrolled, VantrelLocalAuthorizationIntent::fullControl));
  ASSERT_TRUE(session.ok());
  VantrelAuthorizedCommand command;
  command.type = "pointer_move";
  command.payload = JSONObject{{"normalizedX", JSONValue::number(0.5)}, {"normalizedY", JSONValue::number(0.5)}};
  ASSERT_TRUE(test::runAsync(session->sendCommand(command)).ok());
  auto attempt = hostSession_->lastAttempt();
  ASSERT_TRUE(attempt && attempt->body);

  auto storedState = [&] { return hostStore_.read(VantrelTokenKey::localAuthorizationV2State).value(); };
  const auto stateBefore = storedState();
  const std::size_t commandsBefore = handlers_.calls.size();

  std::string tamperedHeader = *attempt->body;
  tamperedHeader[tamperedHeader.find("\"sessionId\"") + 14] ^= 0x01;
  const std::uint16_t port = listener_->portBox()->value();
  auto post = [&](std::string_view path, std::string_view host, const std::string& body,
                  std::optional<std::size_t> declaredLength = std::nullopt) {
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: " + std::string(host) +
           "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           std::to_string(declaredLength.value_or(body.size())) + "\r\n\r\n" + body;
  };
  const std::string localHost = "127.0.0.1:" + std::to_string(port);
  struct Row {
    const char* reason;
    std::string request;
    int status;
    std::string_view body;
  };
  const std::string_view refusal = R"({"error":"authorization_failed"})";
  const Row rows[] = {
      {"reused ceremony", post("/v2/authorization/exchange", localHost, *enrollment->body), 401, refusal},
      {"tampered attempt header", post("/v2/authorization/attempt", localHost, tamperedHeader), 401, refusal},
      {"foreign Host header", "GET /v2/authorization/discovery HTTP/1.1\r\nHost: attacker.example\r\n\r\n", 400, ""},
      {"oversized body", post("/v2/authorization/attempt", localHost, "x", std::size_t{64} * 1024 * 1024), 400, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    test::LoopbackClient client(port);
    ASSERT_TRUE(client.send(row.request));
    auto reply = client.read();
    ASSERT_GE(reply.bytes.size(), 12u);
    EXPECT_EQ(std::stoi(reply.bytes.substr(9, 3)), row.status);
    if (!row.body.empty()) {
      EXPECT_TRUE(reply.bytes.ends_with(row.body)) << reply.bytes;
    }
    EXPECT_EQ(storedState(), stateBefore);
    EXPECT_EQ(handlers_.calls.size(), commandsBefore);
  }

  // A command in a guided-view session is refused, and nothing runs.
  auto guided = test::runAsync(controller_->openSession(*enrolled, VantrelLocalAuthorizationIntent::guidedView));
  ASSERT_TRUE(guided.ok());
  const auto afterGuidedOpen = storedState();  // a session open moves the epoch on
  EXPECT_FALSE(test::runAsync(guided->sendCommand(command)).ok());
  EXPECT_EQ(handlers_.calls.size(), commandsBefore);

  // Another identity under the enrolled controller id must pair again.
  MemoryTokenStore otherStore;
  auto controllerId = controllerStore_.read(VantrelTokenKey::localAuthorizationV2ControllerId).value();
  ASSERT_TRUE(controllerId);
  ASSERT_TRUE(otherStore.write(*controllerId, VantrelTokenKey::localAuthorizationV2ControllerId).ok());
  VantrelAPIClient api(service_.baseURL(), hostedTransport_);
  auto impostor =
      VantrelLocalAuthorizationController::make(otherStore, "account-token", std::nullopt, api, hostSession_,
                                                runtime_.executor(), SystemClock::shared(), nullptr);
  ASSERT_TRUE(impostor.ok());
  auto discovered = discover();
  ASSERT_TRUE(discovered.ok());
  auto refused = test::runAsync((*impostor)->enroll(*discovered, discovered->hostId, discovered->hostIdentityKey));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), E::pairingRequired);
  EXPECT_EQ(storedState(), afterGuidedOpen);
}

}  // namespace
}  // namespace vantrel
