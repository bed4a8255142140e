// The WebRTC capturer over scripted screens: snapshots fill in while the
// stream delivers nothing, end once it does, and the encoder never sees
// time run backwards; a stop before the fallback check cancels it.
#include <gtest/gtest.h>

#include <algorithm>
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
                                                   auto device = std::make_unique<FakeScreenCaptureDevice>(
                                                       screenWidth_, screenHeight_, trackDamage);
                                                   // The stream's own grabs fail until the test lets them through.
                                                   if (trackDamage) {
                                                     device->scripted.assign(100'000, CaptureStatus::interrupted);
                                                     stream_ = device.get();
                                                   }
                                                   return device;
                                                 },
                                                 environmentFrom({}),
                                                 nullptr,
                                                 beforeNewSize_};
    return ScreenVideoCapturer::make(
        environment, ScreenStreamQuality::native,
        [this](PixelBuffer, const NativeCapturedFrameTelemetry& telemetry) {
          std::lock_guard lock(mutex_);
          stamps_.push_back(telemetry.captureUptimeNs);
          heights_.push_back(telemetry.height);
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
  int screenWidth_ = 320;
  int screenHeight_ = 200;
  NativeScreenCapturing::BeforeNewSize beforeNewSize_;
  FakeScreenCaptureDevice* stream_ = nullptr;
  std::mutex mutex_;
  std::vector<std::uint64_t> stamps_;
  std::vector<std::int64_t> heights_;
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
  // The counter moves before a frame is handed on, so a frame still on its
  // way shows in the counter first: wait until the two agree, then read the
  // frames that the counter counted.
  EXPECT_TRUE(waitUntil("the frame counter at the number of frames handed on",
                        [&] { return capturer->frameCounter() == static_cast<std::int64_t>(stamps().size()); }))
      << capturer->frameCounter() << " against " << stamps().size();
  const auto all = stamps();
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1], all[i]) << i;
  capturer->stop();
}

// A new preset reaches the snapshots at once and the stream only when the
// encoder is ready for it: the stream's frames of the old size are not
// passed on after the snapshots' of the new one (the encoder would switch
// back and forth, a key frame each way).
TEST_F(ScreenVideoCapturerTest, TheStreamTakesOverOnlyAtTheSizeTheSnapshotsReached) {
  screenWidth_ = 1280;
  screenHeight_ = 800;
  std::mutex readyMutex;
  std::function<void()> streamReady;
  beforeNewSize_ = [&](std::int64_t, std::int64_t height, std::function<void()> go) {
    if (height == 800) return go();
    std::lock_guard lock(readyMutex);
    streamReady = std::move(go);
  };
  auto capturer = make();
  ASSERT_TRUE(capturer->start().ok());
  std::this_thread::sleep_for(50ms);
  clock_.advance(900ms);
  ASSERT_TRUE(waitUntil("snapshots at the screen's size", [&] {
    if (!capturer->snapshotFallbackRunning()) return false;
    std::lock_guard lock(mutex_);
    return !heights_.empty();
  }));

  capturer->updateQuality(ScreenStreamQuality::p360, std::nullopt);
  ASSERT_TRUE(waitUntil("a snapshot at the preset's size", [&] {
    std::lock_guard lock(mutex_);
    return !heights_.empty() && heights_.back() == 360;
  }));
  // The stream comes up while its encoder is not yet ready for the preset.
  queue_->sync([&] {
    stream_->scripted.clear();
    stream_->damage({0, 0, 10, 10});
  });
  ASSERT_TRUE(waitUntil("the stream grabs at its old size", [&] {
    int grabs = 0;
    queue_->sync([&] { grabs = stream_->grabs; });
    return grabs > 0;
  }));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(capturer->snapshotFallbackRunning()) << "the snapshots go on meanwhile";

  std::function<void()> go;
  {
    std::lock_guard lock(readyMutex);
    go = std::move(streamReady);
  }
  ASSERT_TRUE(go);
  go();
  ASSERT_TRUE(waitUntil("!capturer->snapshotFallbackRunning()", [&] { return !capturer->snapshotFallbackRunning(); }));
  // Stopped first: the stop waits for the capture queue, whose deliveries
  // take the lock.
  capturer->stop();
  std::lock_guard lock(mutex_);
  const auto firstOfThePreset = std::find(heights_.begin(), heights_.end(), 360);
  for (auto it = firstOfThePreset; it != heights_.end(); ++it)
    EXPECT_EQ(*it, 360) << "frame " << (it - heights_.begin());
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
