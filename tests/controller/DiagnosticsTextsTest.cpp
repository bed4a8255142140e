#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "controller/screens/DiagnosticsTexts.h"

namespace vantrel {
namespace {

TEST(BuildIdentityTextTest, ReadsTheTrimmedVersionAndRevision) {
  const auto text = [](const char* s) { return JSONValue::string(s); };
  const struct {
    std::optional<JSONObject> information;
    const char* expected;
  } cases[] = {
      {JSONObject{{"CFBundleShortVersionString", text("2.3")}, {"VantrelGitSHA", text("abc123")}}, "v2.3 @abc123"},
      {JSONObject{{"CFBundleShortVersionString", text(" 1.2\n")}}, "v1.2"},
      {JSONObject{{"CFBundleShortVersionString", text("  ")}}, "v0.0.0"},
      {JSONObject{{"VantrelGitSHA", text("abc123")}}, "v0.0.0 @abc123"},
      {JSONObject{{"CFBundleShortVersionString", JSONValue::number(2)}, {"VantrelGitSHA", JSONValue::boolean(true)}},
       "v0.0.0"},
      {std::nullopt, "v0.0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(buildIdentityText(c.information), c.expected);
}

// An image of one colour, `width` by `height`, each row padded by 8 bytes.
struct Image {
  Image(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255)
      : bytes(static_cast<std::size_t>((width * 4 + 8) * height)) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) set(x, y, r, g, b, a, width);
    }
    view = {width, height, static_cast<std::size_t>(width * 4 + 8), bytes};
  }
  void set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a, int width) {
    std::uint8_t* p = bytes.data() + static_cast<std::size_t>(y * (width * 4 + 8) + x * 4);
    p[0] = r, p[1] = g, p[2] = b, p[3] = a;
  }
  std::vector<std::uint8_t> bytes;
  RGBAImageView view;
};

TEST(DarkPixelRatioTest, CountsNearBlackPixelsOnA64WideBitmap) {
  const struct {
    Image image;
    double ratio;
    const char* reason;
  } cases[] = {
      {Image(10, 10, 0, 0, 0), 1.0, "all black"},
      {Image(10, 10, 11, 11, 11), 1.0, "below 12 is dark"},
      {Image(10, 10, 12, 0, 0), 0.0, "one component at 12 is not"},
      {Image(1000, 10, 200, 200, 200), 0.0, "a wide image is measured on 64 by 1"},
      {Image(3, 3, 255, 255, 255, 0), 1.0, "transparent pixels draw nothing over black"},
  };
  for (const auto& c : cases) EXPECT_EQ(darkPixelRatio(c.image.view), c.ratio) << c.reason;

  // The left half black, the right half white.
  Image half(128, 64, 255, 255, 255);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) half.set(x, y, 0, 0, 0, 255, 128);
  }
  EXPECT_EQ(darkPixelRatio(half.view), 0.5);
}

TEST(DarkPixelRatioTest, AnImageWithoutPixelsHasNoRatio) {
  const std::vector<std::uint8_t> none;
  const std::vector<std::uint8_t> short4(4 * 4 - 1);
  const RGBAImageView empty[] = {{0, 0, 0, none}, {0, 10, 0, none}, {10, 0, 40, none}, {2, 2, 8, short4}};
  for (const auto& image : empty) {
    EXPECT_EQ(darkPixelRatio(image), std::nullopt) << image.width << "x" << image.height;
  }
}

}  // namespace
}  // namespace vantrel
