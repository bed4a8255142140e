// Still frames: scaling, encoding and the payload on a fake grabber, then the
// real grab of a private X display.
#include <gtest/gtest.h>

#include "core/concurrency/ManualClock.h"
#include "core/encoding/Base64.h"
#include "core/util/ISO8601.h"
#include "platform/media/Jpeg.h"
#include "platform/x11/ScreenFrameProvider.h"
#include "tests/support/XDesktopTest.h"
#include "tests/support/platform/permissions/FakePermissionSystem.h"
#include "tests/support/platform/x11/FakeScreenGrabber.h"

namespace vantrel {
namespace {

using PermissionFixture = FakePermissionEnvironment;

// Decodes the payload's image and checks it matches the sizes it states.
RasterImage decodedImage(const ScreenFramePayload& payload) {
  auto bytes = dataFromBase64(payload.imageBase64);
  EXPECT_TRUE(bytes.has_value());
  if (!bytes) return {};
  EXPECT_EQ(static_cast<std::int64_t>(bytes->size()), payload.byteLength);
  auto image = decodeJPEG(*bytes);
  EXPECT_TRUE(image.has_value());
  if (!image) return {};
  EXPECT_EQ(image->width, payload.width);
  EXPECT_EQ(image->height, payload.height);
  return *image;
}

struct ScaleCase {
  const char* name;
  int pixelWidth, pixelHeight;
  DisplayBounds bounds;
  std::optional<int> maxDimension;
  int width, height;
  std::int64_t displayWidth, displayHeight;
};

const ScaleCase kScaleCases[] = {
    // 1280 / 3024 * 1964 = 831.32; the bounds are points (a 2x display).
    {"Retina", 3024, 1964, {0, 0, 1512, 982.5}, std::nullopt, 1280, 831, 1512, 982},
    {"WithinBound", 1280, 800, {0, 0, 1280, 800}, std::nullopt, 1280, 800, 1280, 800},
    {"Portrait", 800, 3000, {0, 0, 800, 3000}, std::nullopt, 341, 1280, 800, 3000},
    // 1 / 3024 * 1964 truncates to 0 and is raised to 1.
    {"BoundOfOne", 3024, 1964, {0, 0, 1512, 982}, 1, 1, 1, 1512, 982},
    {"CallerBound", 1920, 1080, {0, 0, 1920, 1080}, 960, 960, 540, 1920, 1080},
};

class ScreenFrameScaleTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScreenFrameScaleTest, PayloadSizesAndImage) {
  const auto& c = GetParam();
  PermissionFixture permissions;
  auto grabber = std::make_shared<FakeScreenGrabber>(c.pixelWidth, c.pixelHeight, c.bounds);
  ScreenFrameProvider provider(grabber, permissions.env, permissions.clock);
  auto result = provider.captureFrame(c.maxDimension);
  ASSERT_TRUE(result.ok()) << description(result.error());
  ASSERT_TRUE(result->has_value());
  const auto& payload = **result;
  EXPECT_EQ(payload.format, "jpeg");
  EXPECT_EQ(payload.contentFormat, std::nullopt);
  EXPECT_EQ(payload.encryption, std::nullopt);
  EXPECT_EQ(payload.width, c.width);
  EXPECT_EQ(payload.height, c.height);
  EXPECT_EQ(payload.displayWidth, c.displayWidth);
  EXPECT_EQ(payload.displayHeight, c.displayHeight);
  EXPECT_EQ(payload.capturedAt, VantrelISO8601::format(permissions.clock.wallNow()));
  decodedImage(payload);
}

INSTANTIATE_TEST_SUITE_P(Displays, ScreenFrameScaleTest, ::testing::ValuesIn(kScaleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenFrameProviderTest, NoPermissionMeansNoFrameAndNoGrab) {
  PermissionFixture permissions;
  permissions.system.screenCapture = false;
  auto grabber = std::make_shared<FakeScreenGrabber>();
  ScreenFrameProvider provider(grabber, permissions.env, permissions.clock);
  auto result = provider.captureFrame();
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result->has_value());
  EXPECT_EQ(grabber->grabs(), 0);
}

TEST(ScreenFrameProviderTest, FailuresCarryTheirTexts) {
  PermissionFixture permissions;
  auto grabber = std::make_shared<FakeScreenGrabber>();
  grabber->setFailGrab(true);
  ScreenFrameProvider provider(grabber, permissions.env, permissions.clock);
  auto failed = provider.captureFrame();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), ScreenFrameProviderError::captureFailed);
  EXPECT_EQ(description(failed.error()), "Screen capture returned no image.");

  grabber->setFailGrab(false);
  auto badBound = provider.captureFrame(0);
  ASSERT_FALSE(badBound.ok());
  EXPECT_EQ(description(badBound.error()), "Screen capture resizing failed.");
  EXPECT_EQ(description(ScreenFrameProviderError::encodeFailed), "Screen capture JPEG encoding failed.");

  ScreenFrameProvider noDisplay(nullptr, permissions.env, permissions.clock);
  auto none = noDisplay.captureFrame();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), ScreenFrameProviderError::captureFailed);
}

TEST(ScreenFrameProviderTest, QualityArgumentOverridesTheDefault) {
  PermissionFixture permissions;
  auto grabber = std::make_shared<FakeScreenGrabber>(2000, 1000, DisplayBounds{0, 0, 2000, 1000});
  ScreenFrameProvider provider(grabber, permissions.env, permissions.clock);
  EXPECT_EQ(provider.maxDimension(), 1280);
  EXPECT_DOUBLE_EQ(provider.jpegQuality(), 0.56);

  auto expectedBytes = [&](double quality) {
    auto image = resizedImage(*grabber->grabMainDisplay(), 1280);
    return static_cast<std::int64_t>(encodeJPEG(*image, quality)->size());
  };
  auto standard = provider.captureFrame();
  auto fine = provider.captureFrame(std::nullopt, 0.9);
  ASSERT_TRUE(standard.ok() && fine.ok());
  EXPECT_EQ((*standard)->byteLength, expectedBytes(0.56));
  EXPECT_EQ((*fine)->byteLength, expectedBytes(0.9));
  EXPECT_GT((*fine)->byteLength, (*standard)->byteLength);
  EXPECT_EQ((*fine)->width, 1280);
}

TEST(ScreenFrameProviderTest, ResizeAveragesTheArea) {
  // Left half black, right half white, halved: a clean black/white split.
  RasterImage image = RasterImage::filled(8, 2, 0, 0, 0);
  for (int y = 0; y < 2; ++y) {
    for (int x = 4; x < 8; ++x) {
      for (int c = 0; c < 3; ++c) image.bgrx[(y * 8 + x) * 4 + c] = 0xff;
    }
  }
  auto half = resizedImage(image, 4);
  ASSERT_TRUE(half);
  ASSERT_EQ(half->width, 4);
  ASSERT_EQ(half->height, 1);
  const std::uint8_t expected[] = {0, 0, 0xff, 0xff};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(half->bgrx[x * 4], expected[x]) << x;
  EXPECT_FALSE(resizedImage(RasterImage{}, 10));
}

class X11ScreenFrameTest : public test::XDesktopTest {};

TEST_F(X11ScreenFrameTest, GrabsTheDisplayWithItsWindows) {
  auto client = startClient("frame");
  ASSERT_TRUE(client);
  auto window = windowTitled("frame");
  ASSERT_TRUE(window);

  PermissionFixture permissions;
  ScreenFrameProvider provider(makeX11ScreenGrabber(server_->displayName()), permissions.env, permissions.clock);
  auto full = provider.captureFrame();
  ASSERT_TRUE(full.ok()) << description(full.error());
  ASSERT_TRUE(full->has_value());
  EXPECT_EQ((*full)->width, 1280);
  EXPECT_EQ((*full)->height, 800);
  EXPECT_EQ((*full)->displayWidth, 1280);
  EXPECT_EQ((*full)->displayHeight, 800);
  RasterImage image = decodedImage(**full);
  ASSERT_TRUE(image.valid());

  // The client's window is white; the bare root around it is not.
  auto pixel = [&](int x, int y) { return image.bgrx.data() + (static_cast<std::size_t>(y) * image.width + x) * 4; };
  const int cx = static_cast<int>(window->geometry.x + window->geometry.width / 2);
  const int cy = static_cast<int>(window->geometry.y + window->geometry.height / 2);
  for (int c = 0; c < 3; ++c) EXPECT_GT(pixel(cx, cy)[c], 230) << "channel " << c;
  EXPECT_LT(pixel(2, 797)[0] + pixel(2, 797)[1] + pixel(2, 797)[2], 3 * 230);

  // A bound below the display's size scales it.
  auto scaled = provider.captureFrame(1000);
  ASSERT_TRUE(scaled.ok() && scaled->has_value());
  EXPECT_EQ((*scaled)->width, 1000);
  EXPECT_EQ((*scaled)->height, 625);
  decodedImage(**scaled);
}

TEST_F(X11ScreenFrameTest, NoDisplayNoGrabber) { EXPECT_FALSE(makeX11ScreenGrabber(":4999")); }

}  // namespace
}  // namespace vantrel
