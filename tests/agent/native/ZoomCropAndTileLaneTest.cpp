#include <gtest/gtest.h>

#include <cmath>

#include "agent/native/NativeCaptureCrop.h"
#include "agent/native/NativeTileFastLane.h"
#include "core/concurrency/ManualClock.h"
#include "core/realtime/NativeTile.h"
#include "platform/media/Jpeg.h"

namespace vantrel {
namespace {

constexpr std::uint64_t kSecond = 1'000'000'000;

class ZoomCropPlannerTest : public ::testing::Test {
 protected:
  NativeTransportSettings settings_;
  ZoomCropPlanner planner_{NativeSize{3024, 1964}, settings_};
};

TEST_F(ZoomCropPlannerTest, ViewportsSnapToTheLadderWithTheMargin) {
  EXPECT_TRUE(planner_.plan(NativeRect{0.35, 0.35, 0.3, 0.3}, kSecond));
  ASSERT_TRUE(planner_.cropRectPixels());
  EXPECT_EQ(planner_.cropRectPixels()->width, 1512);
  EXPECT_EQ(planner_.cropRectPixels()->height, 982);

  // 0.999 wide is still zoomed; 0.75 tall snaps to 1.0: full frame.
  EXPECT_TRUE(planner_.plan(NativeRect{0, 0.25, 0.999, 0.5}, 5 * kSecond));
  EXPECT_FALSE(planner_.cropRectPixels());
  EXPECT_FALSE(planner_.plan(NativeRect{0, 0, 1, 1}, 6 * kSecond));
}

TEST_F(ZoomCropPlannerTest, SmallMovesInsideTheComfortZoneKeepTheCrop) {
  ASSERT_TRUE(planner_.plan(NativeRect{0.35, 0.35, 0.3, 0.3}, kSecond));
  const NativeRect first = *planner_.cropRectPixels();
  EXPECT_FALSE(planner_.plan(NativeRect{0.36, 0.35, 0.3, 0.3}, 3 * kSecond));
  EXPECT_EQ(*planner_.cropRectPixels(), first);
}

TEST_F(ZoomCropPlannerTest, FastPansFallBackToFullFrameForTheHold) {
  ASSERT_TRUE(planner_.plan(NativeRect{0.1, 0.35, 0.3, 0.3}, kSecond));
  // 0.3 of the screen in 0.1 s: 3 units a second, far above 0.6.
  EXPECT_TRUE(planner_.plan(NativeRect{0.4, 0.35, 0.3, 0.3}, kSecond + kSecond / 10));
  EXPECT_FALSE(planner_.cropRectPixels());
  EXPECT_EQ(planner_.fallbackUntilUptimeNs(), kSecond + kSecond / 10 + 700'000'000);
  // A zoom change resets the velocity, but the hold still runs.
  EXPECT_FALSE(planner_.plan(NativeRect{0.4, 0.35, 0.2, 0.2}, kSecond + 5 * kSecond / 10));
  EXPECT_TRUE(planner_.plan(NativeRect{0.4, 0.35, 0.2, 0.2}, 3 * kSecond));
  EXPECT_TRUE(planner_.cropRectPixels());
}

TEST_F(ZoomCropPlannerTest, InvalidViewportsMeanFullFrame) {
  ASSERT_TRUE(planner_.plan(NativeRect{0.35, 0.35, 0.3, 0.3}, kSecond));
  EXPECT_TRUE(planner_.plan(NativeRect{std::nan(""), 0, 0.3, 0.3}, 2 * kSecond));
  EXPECT_FALSE(planner_.plan(NativeRect{2, 2, 0.3, 0.3}, 3 * kSecond));
  EXPECT_FALSE(planner_.cropRectPixels());
  EXPECT_FALSE(validViewport(0, 0, 0, 0.5));
  EXPECT_TRUE(validViewport(-0.5, 3, 0.5, 0.5));
}

TEST(ForcedZoomViewportTest, AQuarterViewportStartsCroppedToEvenPixels) {
  NativeTransportSettings settings;
  settings.zoomCropForceViewport = 0.25;
  ZoomCropPlanner planner(NativeSize{3024, 1964}, settings);
  ASSERT_TRUE(planner.plan(forcedZoomViewport(settings), kSecond));
  EXPECT_EQ(*planner.cropRectPixels(), (NativeRect{756, 490, 1512, 982}));
  settings.zoomCropForceViewport = 0.5;
  ZoomCropPlanner half(NativeSize{3024, 1964}, settings);
  EXPECT_FALSE(half.plan(forcedZoomViewport(settings), kSecond));
}

TEST(NativeCaptureCropStateTest, BuffersMatchingNeitherSizeAreUnknown) {
  NativeCaptureCropState state;
  EXPECT_TRUE(std::holds_alternative<NativeCaptureCropState::FullFrame>(state.frameGeometry(5, 5)));
  state.setFullPixelSize({1280, 800});
  state.setActiveCropPixels(NativeRect{320, 200, 640, 400});
  EXPECT_TRUE(std::holds_alternative<NativeCaptureCropState::Cropped>(state.frameGeometry(640, 400)));
  EXPECT_TRUE(std::holds_alternative<NativeCaptureCropState::FullFrame>(state.frameGeometry(1280, 800)));
  EXPECT_TRUE(std::holds_alternative<NativeCaptureCropState::Unknown>(state.frameGeometry(1024, 768)));
}

// ---- tile lane ----

class NativeTileFastLaneTest : public ::testing::Test {
 protected:
  NativeTileFastLaneTest() { settings_.tileLane = true; }

  std::shared_ptr<NativeTileFastLane> lane() {
    return NativeTileFastLane::create(queue_, clock_, settings_, [this](Bytes packet) {
      auto tile = VantrelNativeTileWire::decode(packet);
      ASSERT_TRUE(tile.ok());
      tiles_.push_back(std::move(tile).value());
    });
  }
  PixelBuffer frame(int width, int height) {
    auto buffer = pool_->acquire(width, height);
    std::fill(buffer->storage.begin(), buffer->storage.end(), 128);
    return buffer;
  }
  NativeCapturedFrameTelemetry telemetry(int width, int height, std::vector<NativeRect> rects) {
    NativeCapturedFrameTelemetry t;
    t.frameId = 9;
    t.width = width;
    t.height = height;
    t.dirtyRectsPixels = std::move(rects);
    return t;
  }

  ManualClock clock_;
  ManualSerialQueue queue_{clock_};
  NativeTransportSettings settings_;
  std::shared_ptr<VideoFramePool> pool_ = VideoFramePool::create();
  std::vector<VantrelNativeTilePacket> tiles_;
};

struct AdmissionCase {
  const char* name;
  std::vector<NativeRect> rects;
  bool tiled;
};

TEST_F(NativeTileFastLaneTest, OnlySmallChangesAreTiled) {
  const AdmissionCase cases[] = {
      {"400x200 on 3840x2160: under 1% and both sides under 445.44", {{0, 0, 400, 200}}, true},
      {"500x100: wider than the side limit", {{0, 0, 500, 100}}, false},
      {"two 300x150: over 1% together", {{0, 0, 300, 150}, {400, 400, 300, 150}}, false},
      {"five rectangles", {{0, 0, 8, 8}, {10, 0, 8, 8}, {20, 0, 8, 8}, {30, 0, 8, 8}, {40, 0, 8, 8}}, false},
      {"no rectangles", {}, false},
  };
  auto tileLane = lane();
  for (const auto& c : cases) {
    EXPECT_EQ(tileLane->submit(frame(3840, 2160), telemetry(3840, 2160, c.rects)), c.tiled) << c.name;
    queue_.runReady();
  }
  settings_.tileMaxRectPixels = 256;
  EXPECT_FALSE(tileLane->submit(frame(3840, 2160), telemetry(3840, 2160, {{0, 0, 300, 10}})));
  settings_.tileLane = false;
  EXPECT_FALSE(tileLane->submit(frame(3840, 2160), telemetry(3840, 2160, {{0, 0, 10, 10}})));
}

TEST_F(NativeTileFastLaneTest, TilesCarryTheirRectangleTheFrameAndTheCrop) {
  auto tileLane = lane();
  auto t = telemetry(1280, 800, {{10, 20, 64, 32}, {300, 301, 16, 16}});
  t.cropRectPixels = NativeRect{100, 50, 1280, 800};
  ASSERT_TRUE(tileLane->submit(frame(1280, 800), t));
  queue_.runReady();
  ASSERT_EQ(tiles_.size(), 2u);
  const auto& h = tiles_[1].header;
  EXPECT_EQ(h.frameId, 9);
  EXPECT_EQ(h.tileIndex, 1);
  EXPECT_EQ(h.tileCount, 2);
  EXPECT_EQ(h.rectX, 300);
  EXPECT_EQ(h.rectY, 301);
  EXPECT_EQ(h.rectWidth, 16);
  EXPECT_EQ(h.captureCropX, 100);
  EXPECT_EQ(h.captureCropY, 50);
  auto jpeg = decodeJPEG(tiles_[1].payload);
  ASSERT_TRUE(jpeg.has_value());
  EXPECT_EQ(jpeg->width, 16);

  settings_.tileLaneWithCrop = false;
  EXPECT_FALSE(tileLane->submit(frame(1280, 800), t));
}

TEST_F(NativeTileFastLaneTest, AThirdFrameWhileTwoJobsWaitIsNotTiled) {
  auto tileLane = lane();
  auto t = telemetry(1280, 800, {{0, 0, 16, 16}});
  EXPECT_TRUE(tileLane->submit(frame(1280, 800), t));
  EXPECT_TRUE(tileLane->submit(frame(1280, 800), t));
  EXPECT_FALSE(tileLane->submit(frame(1280, 800), t));
  queue_.runReady();
  EXPECT_TRUE(tileLane->submit(frame(1280, 800), t));
}

TEST_F(NativeTileFastLaneTest, ATileWhoseJPEGIsTooLargeIsSkippedAndItsSiblingsGo) {
  settings_.fragmentBytes = 1'200;
  settings_.tileMaxAreaPermille = 200;
  auto tileLane = lane();
  // A noisy 200x200 region does not fit 1,200 bytes; a flat 8x8 one does.
  auto buffer = pool_->acquire(1280, 800);
  for (std::size_t i = 0; i < buffer->storage.size(); ++i) buffer->storage[i] = static_cast<std::uint8_t>(i * 7919);
  auto flat = buffer->plane[0] + 700 * buffer->stride[0];
  for (int y = 0; y < 8; ++y) std::fill(flat + y * buffer->stride[0] + 700, flat + y * buffer->stride[0] + 708, 90);
  ASSERT_TRUE(tileLane->submit(buffer, telemetry(1280, 800, {{0, 0, 140, 140}, {700, 700, 8, 8}})));
  queue_.runReady();
  ASSERT_EQ(tiles_.size(), 1u);
  EXPECT_EQ(tiles_[0].header.tileIndex, 1);
  EXPECT_EQ(tiles_[0].header.tileCount, 2);
}

}  // namespace
}  // namespace vantrel
