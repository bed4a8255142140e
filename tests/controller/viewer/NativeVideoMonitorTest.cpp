#include "controller/viewer/NativeVideoMonitor.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/concurrency/ManualClock.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// A receiver that records what the monitor does with it.
struct FakeReceiver final : MacNativeVideoMonitoredReceiver {
  FakeReceiver(MacNativeVideoReceiverSpec spec, Clock::Instant createdAt) : spec(std::move(spec)) {
    healthValue.lastProgressAt = createdAt;
  }
  const std::string& sessionId() const override { return spec.sessionId; }
  MacNativeVideoReceiverHealth health() const override { return healthValue; }
  bool isStopped() const override { return stopped; }
  std::optional<std::int64_t> answeredOfferSequence() const override { return answered; }
  void start(StateHandler state, ClipboardHandler clipboard) override {
    started = true;
    onState = std::move(state);
    onClipboard = std::move(clipboard);
  }
  void stop() override { stopped = true; }

  MacNativeVideoReceiverSpec spec;
  MacNativeVideoReceiverHealth healthValue;
  std::optional<std::int64_t> answered;
  bool started = false;
  bool stopped = false;
  StateHandler onState;
  ClipboardHandler onClipboard;
};

RemoteSession nativeSession(const std::string& id, const std::string& status = "active") {
  RemoteSession session;
  session.id = id;
  session.deviceId = "host";
  session.status = status;
  session.metadata = {{"desktopController", JSONValue::boolean(true)},
                      {"macDesktopStreaming", JSONValue::boolean(true)},
                      {"requestedVideoTransport", JSONValue::string("native_videotoolbox")},
                      {"agentPublicKey", JSONValue::string("unchecked-key")}};
  return session;
}

class NativeVideoMonitorTest : public ::testing::Test {
 protected:
  NativeVideoMonitorTest() {
    MacNativeVideoMonitor::Hooks hooks;
    hooks.isLiveControlPresented = [this] { return live_; };
    hooks.activeSession = [this] { return session_; };
    hooks.connection = [this](const RemoteSession&) { return connection_; };
    hooks.makeReceiver = [this](MacNativeVideoReceiverSpec spec) {
      auto receiver = std::make_shared<FakeReceiver>(std::move(spec), clock_.now());
      receivers_.push_back(receiver);
      return receiver;
    };
    hooks.publish = [this](const std::shared_ptr<MacNativeVideoMonitoredReceiver>& receiver, bool active) {
      published_.push_back({receiver != nullptr, active});
    };
    hooks.receiveClipboard = [this](const std::string& text, std::int64_t) { clipboard_.push_back(text); };
    monitor_ = std::make_unique<MacNativeVideoMonitor>(clock_, std::move(hooks));
  }

  // Steps every 250 ms for `duration`.
  void run(Sleeper::Duration duration) {
    for (Sleeper::Duration at{}; at < duration; at += kNativeVideoMonitorPeriod) {
      clock_.advance(kNativeVideoMonitorPeriod);
      monitor_->step();
    }
  }

  void activate(FakeReceiver& receiver) {
    receiver.healthValue.lastProgressAt = clock_.now();
    receiver.onState({MacNativeReceiverStatus::connected, true});
  }

  ManualClock clock_;
  bool live_ = true;
  std::optional<RemoteSession> session_ = nativeSession("s1");
  std::optional<MacDesktopNativeVideoConnection> connection_ =
      MacDesktopNativeVideoConnection{nullptr, "token", std::string("trusted-key")};
  std::vector<std::shared_ptr<FakeReceiver>> receivers_;
  std::vector<std::pair<bool, bool>> published_;
  std::vector<std::string> clipboard_;
  std::unique_ptr<MacNativeVideoMonitor> monitor_;
};

TEST_F(NativeVideoMonitorTest, StartsOneReceiverSealingOnlyToTheCheckedKey) {
  monitor_->step();
  monitor_->step();
  ASSERT_EQ(receivers_.size(), 1u);
  EXPECT_TRUE(receivers_[0]->started);
  EXPECT_EQ(receivers_[0]->spec.sessionId, "s1");
  EXPECT_EQ(receivers_[0]->spec.connection.agentPublicKey, "trusted-key");
  EXPECT_FALSE(receivers_[0]->spec.offerAnswerFloor);

  // Without a checked key the session's own claim is not taken.
  connection_->agentPublicKey.reset();
  session_ = nativeSession("s2");
  monitor_->step();
  ASSERT_EQ(receivers_.size(), 2u);
  EXPECT_TRUE(receivers_[0]->stopped);
  EXPECT_FALSE(receivers_[1]->spec.connection.agentPublicKey);
}

// Each way the conditions stop holding stops the receiver and resets the
// retry policy at the next step.
TEST_F(NativeVideoMonitorTest, StopsWhenTheSessionNoLongerQualifies) {
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"live control ended", [this] { live_ = false; }},
      {"no session", [this] { session_.reset(); }},
      {"status not exactly active", [this] { session_ = nativeSession("s1", "Active"); }},
      {"not native", [this] { session_->metadata["videoTransport"] = JSONValue::string("webrtc"); }},
      {"no route", [this] { connection_.reset(); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    live_ = true;
    session_ = nativeSession("s1");
    connection_ = MacDesktopNativeVideoConnection{nullptr, "token", std::string("trusted-key")};
    monitor_->step();
    ASSERT_TRUE(monitor_->receiver());
    auto receiver = receivers_.back();
    run(8s);  // stalled: a restart is scheduled
    ASSERT_TRUE(monitor_->retryPolicy().nextRetryAt);
    change();
    monitor_->step();
    EXPECT_FALSE(monitor_->receiver());
    EXPECT_TRUE(receiver->stopped);
    EXPECT_EQ(monitor_->retryPolicy(), MacNativeVideoReceiverRetryPolicy{});
    EXPECT_EQ(published_.back(), std::make_pair(false, false));
  }
}

TEST_F(NativeVideoMonitorTest, StalledReceiversAreReplacedWithGrowingDelays) {
  monitor_->step();
  auto first = receivers_.back();
  activate(*first);
  EXPECT_EQ(published_.back(), std::make_pair(true, true));
  first->answered = 7;

  // 7.75 s without progress is not a stall; at 8 s the picture stops being live.
  run(7750ms);
  EXPECT_EQ(published_.back(), std::make_pair(true, true));
  run(250ms);
  EXPECT_EQ(published_.back(), std::make_pair(true, false));
  EXPECT_EQ(receivers_.size(), 1u);

  // Replaced 5 s later, with the old offer as the floor.
  run(4750ms);
  EXPECT_EQ(receivers_.size(), 1u);
  run(250ms);
  ASSERT_EQ(receivers_.size(), 2u);
  EXPECT_TRUE(first->stopped);
  EXPECT_EQ(receivers_[1]->spec.offerAnswerFloor, 7);
  EXPECT_EQ(monitor_->retryPolicy().attempts, 1);

  // Receivers that never progress: 8 s each, then 10, 20, 40, 60, 60 s.
  const std::vector<std::chrono::seconds> delays = {10s, 20s, 40s, 60s, 60s};
  for (std::size_t i = 0; i < delays.size(); ++i) {
    SCOPED_TRACE(i);
    run(8s + delays[i] - 250ms);
    EXPECT_EQ(receivers_.size(), i + 2);
    run(250ms);
    EXPECT_EQ(receivers_.size(), i + 3);
  }
}

TEST_F(NativeVideoMonitorTest, ProgressCancelsAPendingRestartAndHealthResetsAttempts) {
  monitor_->step();
  auto first = receivers_.back();
  run(8s);
  ASSERT_TRUE(monitor_->retryPolicy().nextRetryAt);
  run(3s);
  first->healthValue.lastProgressAt = clock_.now();
  run(250ms);
  EXPECT_FALSE(monitor_->retryPolicy().nextRetryAt);
  EXPECT_EQ(monitor_->retryPolicy().attempts, 0);
  run(10s);
  EXPECT_EQ(receivers_.size(), 1u);

  // A failure counts as a stall at once: only the delay applies.
  first->healthValue.failed = true;
  run(5250ms);
  ASSERT_EQ(receivers_.size(), 2u);
  EXPECT_EQ(monitor_->retryPolicy().attempts, 1);
  activate(*receivers_.back());
  run(250ms);
  EXPECT_EQ(monitor_->retryPolicy().attempts, 0);
}

TEST_F(NativeVideoMonitorTest, UpdatesFromAReplacedReceiverAreIgnored) {
  monitor_->step();
  auto first = receivers_.back();
  session_ = nativeSession("s2");
  monitor_->step();
  ASSERT_EQ(receivers_.size(), 2u);
  EXPECT_EQ(monitor_->retryPolicy().attempts, 0);
  const auto published = published_.size();
  first->onState({MacNativeReceiverStatus::connected, true});
  first->onClipboard("old", 1);
  EXPECT_EQ(published_.size(), published);
  EXPECT_TRUE(clipboard_.empty());
  receivers_.back()->onClipboard("new", 2);
  EXPECT_EQ(clipboard_, std::vector<std::string>{"new"});

  // Nor from any receiver once the monitor is gone.
  auto last = receivers_.back();
  monitor_.reset();
  EXPECT_TRUE(last->stopped);
  last->onState({MacNativeReceiverStatus::connected, true});
}

}  // namespace
}  // namespace vantrel
