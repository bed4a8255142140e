// The capture stage over a scripted screen, on a manual queue and clock:
// damage-driven frames, keep-warm fillers, preset sizes, dirty rectangles,
// zoom crops and the polling backend.
#include <gtest/gtest.h>

#include "agent/native/NativeScreenCapture.h"
#include "core/concurrency/ManualClock.h"
#include "tests/support/platform/x11/FakeScreenCaptureDevice.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

class NativeScreenCaptureTest : public ::testing::Test {
 protected:
  std::shared_ptr<NativeScreenCapture> make(bool polling, NativeScreenStreamQuality quality,
                                            std::map<std::string, std::string, std::less<>> env = {},
                                            NativeScreenCapturing::BeforeNewSize beforeNewSize = {}) {
    NativeScreenCapture::Options options;
    options.quality = quality;
    options.beforeNewSize = std::move(beforeNewSize);
    options.environment = environmentFrom(std::move(env));
    options.makeDevice = [this, polling]() -> std::unique_ptr<ScreenCaptureDevice> {
      if (!deviceAvailable_) return nullptr;
      auto device = std::make_unique<FakeScreenCaptureDevice>(1280, 800, !polling);
      device_ = device.get();
      return device;
    };
    auto onFrame = [this](PixelBuffer buffer, const NativeCapturedFrameTelemetry& telemetry) {
      frames_.push_back({std::move(buffer), telemetry});
    };
    return polling ? NativeAVFoundationScreenCapture::create(queue_, clock_, settings_, std::move(options), onFrame)
                   : NativeScreenCapture::create(queue_, clock_, settings_, std::move(options), onFrame);
  }

  // Runs the queue through `duration` of manual time in small steps.
  void runFor(std::chrono::milliseconds duration) {
    const auto end = clock_.now() + duration;
    queue_.runReady();
    while (auto due = queue_.nextDue()) {
      if (*due > end) break;
      clock_.advance(*due - clock_.now());
      queue_.runReady();
    }
    if (clock_.now() < end) clock_.advance(end - clock_.now());
    queue_.runReady();
  }

  struct Delivered {
    PixelBuffer buffer;
    NativeCapturedFrameTelemetry telemetry;
  };

  ManualClock clock_;
  ManualSerialQueue queue_{clock_};
  NativeTransportSettings settings_;
  FakeScreenCaptureDevice* device_ = nullptr;
  bool deviceAvailable_ = true;
  std::vector<Delivered> frames_;
};

// The encoder opens for the first frame's size while the capture waits.
TEST_F(NativeScreenCaptureTest, TheFirstGrabWaitsUntilItsConsumerIsReadyForItsSize) {
  for (const bool polling : {false, true}) {
    SCOPED_TRACE(polling ? "polling" : "damage");
    frames_.clear();
    std::optional<std::pair<std::int64_t, std::int64_t>> announced;
    std::function<void()> begin;
    auto capture = make(polling, NativeScreenStreamQuality::p720, {},
                        [&](std::int64_t width, std::int64_t height, std::function<void()> go) {
                          announced.emplace(width, height);
                          begin = std::move(go);
                        });
    ASSERT_TRUE(capture->start().ok());
    runFor(500ms);
    ASSERT_TRUE(announced.has_value());
    EXPECT_TRUE(frames_.empty()) << "nothing before the consumer is ready";
    EXPECT_EQ(device_->grabs, 0);

    begin();
    runFor(100ms);
    ASSERT_FALSE(frames_.empty());
    EXPECT_EQ(frames_.front().telemetry.width, announced->first);
    EXPECT_EQ(frames_.front().telemetry.height, announced->second);
    EXPECT_LT(frames_.front().telemetry.width, 1280) << "the preset's size, not the screen's";
    capture->stop();
  }
}

// The consumer can become ready after the capture stopped: that late start
// neither grabs nor watches the device it let go.
TEST_F(NativeScreenCaptureTest, AConsumerReadyOnlyAfterTheStopStartsNothing) {
  std::function<void()> begin;
  auto capture = make(false, NativeScreenStreamQuality::native, {},
                      [&](std::int64_t, std::int64_t, std::function<void()> go) { begin = std::move(go); });
  ASSERT_TRUE(capture->start().ok());
  runFor(50ms);
  ASSERT_TRUE(begin);
  const FakeScreenCaptureDevice* device = device_;
  capture->stop();
  runFor(50ms);
  begin();
  runFor(200ms);
  EXPECT_TRUE(frames_.empty());
  EXPECT_EQ(device_, device) << "no device made again";
  EXPECT_EQ(queue_.signalReadable(FakeScreenCaptureDevice::kEventDescriptor), 0u);
}

TEST_F(NativeScreenCaptureTest, ANewPresetsSizeWaitsForItsConsumerWhileTheOldOneGoesOn) {
  std::vector<std::pair<std::int64_t, std::int64_t>> announced;
  std::vector<std::function<void()>> begins;
  auto capture = make(true, NativeScreenStreamQuality::p720, {},
                      [&](std::int64_t width, std::int64_t height, std::function<void()> go) {
                        announced.emplace_back(width, height);
                        begins.push_back(std::move(go));
                      });
  ASSERT_TRUE(capture->start().ok());
  begins.front()();
  runFor(100ms);
  ASSERT_FALSE(frames_.empty());
  const auto oldWidth = frames_.back().telemetry.width;

  // The same size needs no wait; a new one goes on at the old size until
  // its consumer is ready.
  capture->reconfigure(NativeScreenStreamQuality::p720, false, std::nullopt);
  capture->reconfigure(NativeScreenStreamQuality::p1080, false, std::nullopt);
  runFor(100ms);
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_GT(announced[1].first, oldWidth);
  frames_.clear();
  runFor(100ms);
  ASSERT_FALSE(frames_.empty());
  EXPECT_EQ(frames_.back().telemetry.width, oldWidth);

  // A preset that came meanwhile wins over the one still waiting.
  capture->reconfigure(NativeScreenStreamQuality::p480, false, std::nullopt);
  runFor(10ms);
  ASSERT_EQ(announced.size(), 3u);
  begins[1]();
  begins[2]();
  frames_.clear();
  runFor(100ms);
  ASSERT_FALSE(frames_.empty());
  EXPECT_EQ(frames_.back().telemetry.width, announced[2].first);
  EXPECT_LT(frames_.back().telemetry.width, oldWidth);
  capture->stop();
}

TEST_F(NativeScreenCaptureTest, AStillScreenSendsOneFrameAndThenKeepWarmFillers) {
  auto capture = make(false, NativeScreenStreamQuality::native);
  ASSERT_TRUE(capture->start().ok());
  runFor(1000ms);
  ASSERT_FALSE(frames_.empty());
  EXPECT_EQ(frames_.front().telemetry.width, 1280);
  EXPECT_EQ(frames_.front().telemetry.height, 800);
  EXPECT_EQ(device_->grabs, 1) << "no damage, no grab";
  // smooth20: ticks every 45,454,545 ns, each re-submitting the last buffer.
  EXPECT_GE(frames_.size(), 21u);
  EXPECT_LE(frames_.size(), 23u);
  for (std::size_t i = 1; i < frames_.size(); ++i) {
    EXPECT_EQ(frames_[i].buffer, frames_.front().buffer);
    EXPECT_EQ(frames_[i].telemetry.frameId, frames_[i - 1].telemetry.frameId + 1);
    EXPECT_GT(frames_[i].telemetry.captureUptimeNs, frames_[i - 1].telemetry.captureUptimeNs);
    EXPECT_FALSE(frames_[i].telemetry.dirtyRectsPixels.has_value());
  }
  capture->stop();
  const std::size_t before = frames_.size();
  runFor(500ms);
  EXPECT_EQ(frames_.size(), before);
}

// A still screen's repeats stop at a new preset or display size: a repeat
// of the old picture would take the encoder back to the old size (a session
// made again and a key frame each way) and show the peer a stale picture.
TEST_F(NativeScreenCaptureTest, KeepWarmRepeatsNothingOfASizeNoLongerCaptured) {
  auto capture = make(false, NativeScreenStreamQuality::native);
  ASSERT_TRUE(capture->start().ok());
  runFor(200ms);
  ASSERT_GE(frames_.size(), 2u) << "the first grab and its repeats";
  const struct {
    const char* what;
    std::function<void()> change;
    std::int64_t width;
  } changes[] = {
      {"a smaller preset", [&] { capture->reconfigure(NativeScreenStreamQuality::p360, false, std::nullopt); }, 576},
      {"a display of another size",
       [&] {
         device_->resize(1024, 768);
         device_->scripted.push_back(CaptureStatus::reinit);
       },
       0},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    const std::int64_t before = frames_.back().telemetry.width;
    c.change();
    // The grabs after the change are refused for a while: only repeats
    // could come meanwhile.
    for (int i = 0; i < 10; ++i) device_->scripted.push_back(CaptureStatus::interrupted);
    frames_.clear();
    runFor(1000ms);
    ASSERT_FALSE(frames_.empty()) << "the new size is captured once the grabs succeed";
    for (const auto& f : frames_) EXPECT_NE(f.telemetry.width, before);
    if (c.width) EXPECT_EQ(frames_.front().telemetry.width, c.width);
  }
  capture->stop();
}

TEST_F(NativeScreenCaptureTest, ADamageEventIsGrabbedAtOnceWithinTheFrameRateCap) {
  settings_.tileLane = true;
  auto capture = make(false, NativeScreenStreamQuality::native);
  ASSERT_TRUE(capture->start().ok());
  runFor(200ms);
  ASSERT_EQ(device_->grabs, 1);
  const auto regionsBefore = device_->regions.size();
  runFor(20ms);
  EXPECT_EQ(device_->grabs, 1) << "a still tick grabs nothing";
  EXPECT_GT(device_->regions.size(), regionsBefore) << "the ticks go on";

  // Between two ticks: the event alone brings the grab, no clock moves.
  frames_.clear();
  device_->damage({10, 20, 64, 64});
  ASSERT_EQ(queue_.signalReadable(FakeScreenCaptureDevice::kEventDescriptor), 1u);
  queue_.runReady();
  ASSERT_EQ(device_->grabs, 2);
  ASSERT_EQ(frames_.size(), 1u);
  ASSERT_TRUE(frames_.front().telemetry.dirtyRectsPixels.has_value());
  EXPECT_EQ(frames_.front().telemetry.dirtyRectsPixels->front(), (NativeRect{10, 20, 64, 64}));

  const auto period =
      std::chrono::nanoseconds(1'000'000'000 / nativeCaptureTargetFramesPerSecond(
                                                   settings_, NativeScreenStreamQuality::native, false, std::nullopt));
  const auto ms = [](std::chrono::nanoseconds d) { return std::chrono::ceil<std::chrono::milliseconds>(d); };
  auto damageAfter = [&](std::chrono::nanoseconds wait, PixelRect rect) {
    clock_.advance(wait);
    device_->damage(rect);
    queue_.signalReadable(FakeScreenCaptureDevice::kEventDescriptor);
    queue_.runReady();
  };
  // Another late in the same period waits for the tick a period after the grab.
  damageAfter(period * 3 / 4, {300, 300, 8, 8});
  EXPECT_EQ(device_->grabs, 2);
  runFor(ms(period / 4));
  EXPECT_EQ(device_->grabs, 3);

  // One early in a period (an animation at the frame rate whose pictures
  // come just after the ticks) moves the ticks to just after the next
  // picture: the tick a period on passes it over.
  damageAfter(period / 8, {40, 40, 8, 8});
  runFor(ms(period * 7 / 8));
  EXPECT_EQ(device_->grabs, 3) << "the tick was moved";
  runFor(ms(period / 4));
  EXPECT_EQ(device_->grabs, 4);
  // Within the same second the ticks stay: the next early one waits for its tick.
  damageAfter(period / 8, {50, 50, 8, 8});
  runFor(ms(period * 7 / 8));
  EXPECT_EQ(device_->grabs, 5);

  // Never two grabs within a period.
  std::vector<std::uint64_t> grabbedAt;
  for (const auto& frame : frames_) {
    if (frame.telemetry.dirtyRectsPixels) grabbedAt.push_back(frame.telemetry.captureUptimeNs);
  }
  ASSERT_EQ(grabbedAt.size(), 4u);
  for (std::size_t i = 1; i < grabbedAt.size(); ++i) {
    EXPECT_GE(grabbedAt[i] - grabbedAt[i - 1], static_cast<std::uint64_t>(period.count())) << i;
  }

  // An event without new damage (the pointer, another client) grabs nothing.
  queue_.signalReadable(FakeScreenCaptureDevice::kEventDescriptor);
  runFor(100ms);
  EXPECT_EQ(device_->grabs, 5);

  capture->stop();
  EXPECT_EQ(queue_.signalReadable(FakeScreenCaptureDevice::kEventDescriptor), 0u) << "the watch ends with the capture";
}

TEST_F(NativeScreenCaptureTest, AChangeAtTheScreensScaleGrabsOnlyItsPartAndGivesTheWholePicture) {
  auto capture = make(false, NativeScreenStreamQuality::native);
  ASSERT_TRUE(capture->start().ok());
  runFor(20ms);
  ASSERT_EQ(frames_.size(), 1u);
  EXPECT_TRUE(device_->parts.empty()) << "the first frame is whole";

  // An odd-placed change: its part widens to even coordinates.
  device_->paint({101, 51, 63, 64}, 0xd03020);
  device_->damage({101, 51, 63, 64});
  frames_.clear();
  runFor(20ms);
  ASSERT_EQ(device_->parts.size(), 1u);
  EXPECT_EQ(device_->parts.front(), (PixelRect{100, 50, 64, 66}));
  ASSERT_FALSE(frames_.empty());
  const PixelBuffer changed = frames_.front().buffer;

  // The same as converting the whole screen.
  CapturedPixels whole;
  std::vector<PixelRect> none;
  ASSERT_EQ(device_->capture(PixelRect{0, 0, 1280, 800}, false, whole, none), CaptureStatus::ok);
  auto expected = VideoFrameBuffer::allocate(1280, 800);
  FrameScaler scaler;
  ASSERT_TRUE(scaler.convert(whole.bgrx, whole.stride, whole.width, whole.height, *expected));
  for (int i = 0; i < 3; ++i) {
    const int rows = i == 0 ? 800 : 400;
    const int columns = i == 0 ? 1280 : 640;
    for (int row = 0; row < rows; ++row) {
      ASSERT_TRUE(std::equal(changed->plane[i] + row * changed->stride[i],
                             changed->plane[i] + row * changed->stride[i] + columns,
                             expected->plane[i] + row * expected->stride[i]))
          << "plane " << i << " row " << row;
    }
  }

  // Damage outside a scaled preset still grabs the whole screen.
  capture->reconfigure(NativeScreenStreamQuality::p480, false, std::nullopt);
  runFor(50ms);
  device_->damage({10, 10, 8, 8});
  runFor(20ms);
  EXPECT_EQ(device_->parts.size(), 1u);
  capture->stop();
}

TEST_F(NativeScreenCaptureTest, ChangesAreGrabbedWithDirtyRectanglesInBufferPixels) {
  settings_.tileLane = true;
  auto capture = make(false, NativeScreenStreamQuality::p480);
  ASSERT_TRUE(capture->start().ok());
  runFor(20ms);
  frames_.clear();
  device_->damage({100, 101, 50, 50});
  runFor(20ms);
  ASSERT_FALSE(frames_.empty());
  const auto& t = frames_.front().telemetry;
  EXPECT_EQ(t.width, 768);
  EXPECT_EQ(t.height, 480);
  ASSERT_TRUE(t.dirtyRectsPixels.has_value());
  ASSERT_EQ(t.dirtyRectsPixels->size(), 1u);
  // Scaled by 0.6 and rounded outward.
  EXPECT_EQ(t.dirtyRectsPixels->front(), (NativeRect{60, 60, 30, 31}));
  EXPECT_FALSE(t.cropRectPixels.has_value());
}

TEST_F(NativeScreenCaptureTest, AZoomedViewportUnderNativeCropsAtFullResolution) {
  auto capture = make(false, NativeScreenStreamQuality::native);
  int cropChanges = 0;
  capture->setCropChangeHandler([&cropChanges] { ++cropChanges; });
  ASSERT_TRUE(capture->start().ok());
  runFor(20ms);
  capture->updateViewport(NativeRect{0.35, 0.35, 0.3, 0.3});
  frames_.clear();
  runFor(20ms);
  ASSERT_FALSE(frames_.empty());
  const auto& t = frames_.front().telemetry;
  EXPECT_EQ(cropChanges, 1);
  EXPECT_EQ(t.width, 640);
  EXPECT_EQ(t.height, 400);
  ASSERT_TRUE(t.cropRectPixels.has_value());
  EXPECT_EQ(*t.cropRectPixels, (NativeRect{320, 200, 640, 400}));
  EXPECT_EQ(t.screenPixelSize, (NativeSize{1280, 800}));
  EXPECT_EQ(device_->regions.back(), (PixelRect{320, 200, 640, 400}));

  // Away from "native" the crop goes at once.
  capture->reconfigure(NativeScreenStreamQuality::p720, false, std::nullopt);
  frames_.clear();
  runFor(20ms);
  ASSERT_FALSE(frames_.empty());
  EXPECT_FALSE(frames_.back().telemetry.cropRectPixels.has_value());
  EXPECT_EQ(frames_.back().telemetry.height, 720);
}

TEST_F(NativeScreenCaptureTest, AForcedViewportCropsFromTheStartAndIgnoresTheController) {
  settings_.zoomCropForceViewport = 0.25;
  auto capture = make(false, NativeScreenStreamQuality::native);
  ASSERT_TRUE(capture->start().ok());
  capture->updateViewport(NativeRect{0, 0, 0.9, 0.9});
  runFor(20ms);
  ASSERT_FALSE(frames_.empty());
  EXPECT_EQ(frames_.back().telemetry.cropRectPixels, (NativeRect{320, 200, 640, 400}));
}

TEST_F(NativeScreenCaptureTest, ThePollingBackendGrabsEveryTickAndNeverCrops) {
  settings_.tileLane = true;
  auto capture = make(true, NativeScreenStreamQuality::native, {{"VANTREL_NATIVE_KEEP_WARM_HEARTBEAT", "off"}});
  ASSERT_TRUE(capture->start().ok());
  capture->updateViewport(NativeRect{0.35, 0.35, 0.3, 0.3});
  runFor(100ms);
  // 60 fps over 100 ms, the first at once.
  EXPECT_GE(frames_.size(), 6u);
  EXPECT_LE(frames_.size(), 7u);
  for (const auto& f : frames_) {
    EXPECT_FALSE(f.telemetry.cropRectPixels.has_value());
    EXPECT_FALSE(f.telemetry.dirtyRectsPixels.has_value());
    EXPECT_EQ(f.telemetry.width, 1280);
  }
}

TEST_F(NativeScreenCaptureTest, ADisplayThatChangesSizeIsCapturedAtItsNewSize) {
  auto capture = make(false, NativeScreenStreamQuality::native);
  ASSERT_TRUE(capture->start().ok());
  runFor(20ms);
  device_->resize(1024, 768);
  device_->scripted.push_back(CaptureStatus::reinit);
  frames_.clear();
  runFor(50ms);
  ASSERT_FALSE(frames_.empty());
  EXPECT_EQ(frames_.front().telemetry.width, 1024);
  EXPECT_EQ(frames_.front().telemetry.height, 768);
}

TEST_F(NativeScreenCaptureTest, NoDisplayFailsTheStartWithItsReason) {
  deviceAvailable_ = false;
  auto capture = make(false, NativeScreenStreamQuality::native);
  auto started = capture->start();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().description(), "ScreenCaptureKit did not expose an active display for native streaming.");
  deviceAvailable_ = true;
  EXPECT_TRUE(capture->start().ok()) << "a later start tries again";
}

}  // namespace
}  // namespace vantrel
