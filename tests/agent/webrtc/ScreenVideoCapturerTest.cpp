// The WebRTC capturer over scripted screens: snapshots fill in while the
// stream delivers nothing, end once it does, and the encoder never sees
// time run backwards; a stop before the fallback check cancels it.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "agent/webrtc/ScreenVideoCapturer.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/ManualClock.h"
#include "core/concurrency/Runtimes.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/platform/x11/FakeScreenCaptureDevice.h"

namespace vantrel {
namespace {

using test::waitUntil;

using namespace std::chrono_literals;

class ScreenVideoCapturerTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScreenVideoCapturer> make() {
    ScreenVideoCapturer::Environment environment{*queue_,
                                                 clock_,
                                                 clock_,
                                                 settings_,
                                                 [this](bool trackDamage) -> std::unique_ptr<ScreenCaptureDevice> {
                                                   auto device =
                                                       std::make_unique<FakeScreenCaptureDevice>(320, 200, trackDamage);
                                                   // The stream's own grabs fail until the test lets them through.
                                                   if (trackDamage) {
                                                     device->scripted.assign(100'000, CaptureStatus::interrupted);
                                                     stream_ = device.get();
                                                   }
                                                   return device;
                                                 },
                                                 environmentFrom({}),
                                                 nullptr};
    return ScreenVideoCapturer::make(
        environment, ScreenStreamQuality::native,
        [this](PixelBuffer, const NativeCapturedFrameTelemetry& telemetry) {
          std::lock_guard lock(mutex_);
          stamps_.push_back(telemetry.captureUptimeNs);
        },
        [this](const CapturedFrameTelemetry&) {
          std::lock_guard lock(mutex_);
          ++reported_;
        });
  }
  std::vector<std::uint64_t> stamps() {
    std::lock_guard lock(mutex_);
    return stamps_;
  }

  IoContextMainExecutor main_;
  Runtimes runtimes_{main_};
  const std::unique_ptr<SerialQueue> queue_ = runtimes_.mediaQueue(MediaRole::capture, "test.screen-capture");
  ManualClock clock_;
  WebRTCTransportSettings settings_ = WebRTCTransportSettings::from(environmentFrom({}));
  FakeScreenCaptureDevice* stream_ = nullptr;
  std::mutex mutex_;
  std::vector<std::uint64_t> stamps_;
  int reported_ = 0;
};

TEST_F(ScreenVideoCapturerTest, SnapshotsFillInUntilTheStreamDeliversAndTimeNeverRunsBackwards) {
  auto capturer = make();
  ASSERT_TRUE(capturer->start().ok());
  EXPECT_TRUE(capturer->start().ok()) << "a second start changes nothing";
  // No frame before the clock moves: only time shows it.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(stamps().empty());
  clock_.advance(800ms);
  EXPECT_FALSE(capturer->snapshotFallbackRunning());
  clock_.advance(100ms);
  ASSERT_TRUE(waitUntil("capturer->snapshotFallbackRunning() && stamps().size() >= 3",
                        [&] { return capturer->snapshotFallbackRunning() && stamps().size() >= 3; }));
  EXPECT_GE(reported_, 1) << "the first frame is always reported";

  // The stream comes up: the snapshots end.
  queue_->sync([&] { stream_->scripted.clear(); });
  ASSERT_TRUE(waitUntil("!capturer->snapshotFallbackRunning()", [&] { return !capturer->snapshotFallbackRunning(); }));
  // A snapshot already under way may still land; let it.
  std::this_thread::sleep_for(50ms);
  const std::size_t atHandover = stamps().size();
  queue_->sync([&] { stream_->damage({0, 0, 10, 10}); });
  ASSERT_TRUE(waitUntil("stamps().size() > atHandover", [&] { return stamps().size() > atHandover; }));
  const auto all = stamps();
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1], all[i]) << i;
  EXPECT_EQ(capturer->frameCounter(), static_cast<std::int64_t>(all.size()));
  capturer->stop();
}

TEST_F(ScreenVideoCapturerTest, AStopBeforeTheCheckCancelsTheFallback) {
  auto capturer = make();
  ASSERT_TRUE(capturer->start().ok());
  clock_.advance(500ms);
  capturer->stop();
  clock_.advance(1s);
  // Nothing may start after the stop: only time shows it.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(capturer->snapshotFallbackRunning());
  EXPECT_TRUE(stamps().empty());
}

}  // namespace
}  // namespace vantrel
