#pragma once
// A coordinator wired to the fake hosted control plane over loopback HTTP, on
// a test-driven main actor and a manual clock. settle() lets the loop run
// until it parks in a sleep (or ends); advance() moves virtual time through
// the loop's sleeps, settling after each wake.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/commands/HostCommandExecutor.h"
#include "agent/commands/InputHoldRegistry.h"
#include "agent/commands/RecordingInputHoldSender.h"
#include "agent/coordinator/AgentCoordinator.h"
#include "core/api/APIClient.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/ManualClock.h"
#include "core/model/Enrollment.h"
#include "core/model/Snapshot.h"
#include "core/storage/TokenStore.h"
#include "platform/http/CurlTransport.h"
#include "tests/support/FakeControlPlane.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/WaitUntil.h"

namespace vantrel::test {

class RecordingPublisher final : public StreamingSessionPublisher {
 public:
  RecordingPublisher(std::string kind, std::string sessionId, std::vector<std::string>& log)
      : kind(std::move(kind)), sessionId(std::move(sessionId)), log_(log) {}
  void start() override {
    ++starts;
    log_.push_back("start " + kind + " " + sessionId);
  }
  asio::awaitable<void> stop() override {
    ++stops;
    log_.push_back("stop " + kind + " " + sessionId);
    if (stops == 1 && onDidStop_) onDidStop_();
    co_return;
  }
  void setOnDidStop(std::function<void()> callback) override { onDidStop_ = std::move(callback); }

  std::string kind;
  std::string sessionId;
  int starts = 0;
  int stops = 0;
  std::optional<std::string> controllerPublicKey;

 private:
  std::vector<std::string>& log_;
  std::function<void()> onDidStop_;
};

class RecordingPublisherFactory final : public StreamingPublisherFactory {
 public:
  std::shared_ptr<StreamingSessionPublisher> makeWebRTCPublisher(const VantrelAPIClient&, const std::string&,
                                                                 const std::string& sessionId, VantrelConnectionPolicy,
                                                                 const std::optional<std::string>& key,
                                                                 std::function<void()>) override {
    auto publisher = std::make_shared<RecordingPublisher>("webrtc", sessionId, log);
    publisher->controllerPublicKey = key;
    made.push_back(publisher);
    return publisher;
  }
  std::shared_ptr<StreamingSessionPublisher> makeNativeVideoPublisher(const VantrelAPIClient&, const std::string&,
                                                                      const RemoteSession& session,
                                                                      std::function<void()>) override {
    auto publisher = std::make_shared<RecordingPublisher>("native", session.id, log);
    made.push_back(publisher);
    return publisher;
  }

  std::vector<std::shared_ptr<RecordingPublisher>> made;
  std::vector<std::string> log;
};

class FixedSnapshotSource final : public HostSnapshotSource {
 public:
  HeartbeatPayload heartbeatPayload() override {
    HeartbeatPayload payload;
    payload.hostname = "test-host";
    payload.capabilities = capabilities;
    return payload;
  }
  EnrollmentRequestPayload enrollmentPayload(std::optional<std::string> publicKey) override {
    EnrollmentRequestPayload payload;
    payload.deviceName = "Test Host";
    payload.hostname = "test-host";
    payload.platform = "macos";
    payload.publicKey = std::move(publicKey);
    payload.capabilities = capabilities;
    return payload;
  }
  JSONObject capabilities{{"platform", JSONValue::string("macos")}};
};

class CoordinatorHarness {
 public:
  explicit CoordinatorHarness(bool cloudAgentOn = true)
      : transport(std::make_shared<CurlTransport>(test::httpRuntime())),
        holds(holdSender, clock, 20),
        executor(&tokens, handlers, holds, clock),
        environmentValues{{"VANTREL_ENABLE_CLOUD_AGENT", cloudAgentOn ? "1" : "0"}} {}

  ~CoordinatorHarness() {
    if (coordinator) {
      onMain([&] { coordinator->stop(); });
      pumpUntil([&] { return !coordinator->isRunning(); });
      coordinator.reset();
    }
    drain();
  }

  // Lets detached work (publisher stops, the emergency sweep) finish: runs
  // the main actor until it has been idle for a while.
  void drain() {
    int quiet = 0;
    pumpUntil([&] { return ++quiet > 200; });
    for (int idle = 0; idle < 100;) {
      idle = main.poll() == 0 ? idle + 1 : 0;
      // Idle for a while: only time tells nothing more is coming.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }

  AgentCoordinator& make() {
    coordinator = std::make_unique<AgentCoordinator>(AgentCoordinator::Dependencies{
        main, clock, clock, VantrelAPIClient(plane.baseURL(), transport), tokens, executor, *snapshotSource, publishers,
        [this] { return missingPermissions; }, [this] { return capture(); }, environmentFrom(environmentValues),
        "test-host", "9.9.9"});
    coordinator->onStatusChange = [this](const AgentRuntimeStatus& s) { statuses.push_back(s); };
    return *coordinator;
  }

  AgentCoordinator& startWithToken(std::string token = "agent-token") {
    (void)tokens.write(token, VantrelTokenKey::agentToken);
    make();
    start();
    settle();
    return *coordinator;
  }

  // Runs `work` on the main actor, as the status interface would.
  void onMain(const std::function<void()>& work) {
    main.post(work);
    main.poll();
  }
  void start() {
    onMain([&] { coordinator->start(); });
  }
  void stop() {
    onMain([&] { coordinator->stop(); });
  }
  void emergencyStop() {
    onMain([&] { coordinator->emergencyStop(); });
  }

  // Runs the main actor until `done` holds (real time, bounded).
  ::testing::AssertionResult pumpUntil(const std::function<bool()>& done,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return waitUntil("the condition, with the main actor running", done, limit,
                     [this] { main.runFor(std::chrono::microseconds(200)); });
  }

  // Until the loop waits on the clock or has ended.
  void settle() {
    bool parked = pumpUntil([&] { return clock.pendingSleepers() > 0 || !coordinator->isRunning(); });
    ASSERT_TRUE(parked) << "the coordinator neither slept nor ended";
    main.poll();
  }

  void advance(Clock::Instant::duration delta) {
    clock.advance(delta, [this] { settle(); });
  }

  std::size_t count(std::string_view method, std::string_view path) const {
    return plane.requestsTo(method, path).size();
  }

  FakeControlPlane plane;
  IoContextMainExecutor main;
  ManualClock clock;
  std::shared_ptr<CurlTransport> transport;
  MemoryTokenStore tokens;
  RecordingInputHoldSender holdSender;
  InputHoldRegistry holds;
  RecordingCommandHandlers handlers;
  HostCommandExecutor executor;
  FixedSnapshotSource snapshots;
  HostSnapshotSource* snapshotSource = &snapshots;
  RecordingPublisherFactory publishers;
  std::vector<std::string> missingPermissions;
  std::function<Result<std::optional<ScreenFramePayload>, std::string>()> capture = [] {
    return Result<std::optional<ScreenFramePayload>, std::string>(std::optional<ScreenFramePayload>());
  };
  std::map<std::string, std::string, std::less<>> environmentValues;
  std::vector<AgentRuntimeStatus> statuses;
  std::unique_ptr<AgentCoordinator> coordinator;
};

}  // namespace vantrel::test
