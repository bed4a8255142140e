// JPEG decoding of what a peer sends: a header that declares more pixels
// than a screen has is refused before anything is allocated for it, damaged
// data and endless progressive scans are refused, and a large image comes
// out within the caller's pixel budget.
#include "platform/media/Jpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/HostileJpeg.h"

namespace vantrel {
namespace {

using test::progressiveJPEG;
using test::stripes;
using test::withDeclaredSize;
using test::withRepeatedLastScan;

TEST(JpegTest, ADeclaredSizeBeyondTheCapIsRefusedAndASmallImageRoundTrips) {
  RasterImage image{64, 48, Bytes(std::size_t{64} * 48 * RasterImage::kBytesPerPixel, 0x80)};
  const auto jpeg = encodeJPEG(image, 0.8);
  ASSERT_TRUE(jpeg);
  const auto decoded = decodeJPEG(*jpeg);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 64);
  EXPECT_EQ(decoded->height, 48);

  const struct { int width, height; } refused[] = {{65535, 65535}, {8193, 8192}, {65535, 1100}};
  for (const auto& c : refused) {
    EXPECT_FALSE(decodeJPEG(withDeclaredSize(*jpeg, c.width, c.height))) << c.width << "x" << c.height;
  }
  EXPECT_FALSE(decodeJPEG(Bytes{}));
}

struct HostileCase {
  std::string name;
  Bytes jpeg;
};

// Each of these decoded before (with warnings ignored, the whole declared
// raster allocated): a host's frame that cost seconds and hundreds of MB.
TEST(JpegTest, DamagedCutOffAndEndlesslyScannedFilesAreRefused) {
  const auto whole = encodeJPEG(stripes(256, 128), 0.8);
  ASSERT_TRUE(whole);
  const Bytes progressive = progressiveJPEG(stripes(256, 128));
  ASSERT_FALSE(progressive.empty());
  ASSERT_TRUE(decodeJPEG(progressive)) << "the progressive file itself decodes";

  Bytes damaged = *whole;
  // Scribble over the middle of the entropy-coded data.
  std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(damaged.size() / 2),
            damaged.begin() + static_cast<std::ptrdiff_t>(damaged.size() / 2 + 40), std::uint8_t{0xFF});
  const Bytes declaredHuge = withDeclaredSize(*whole, 8192, 8192);

  const std::vector<HostileCase> cases = {
      {"cut off after its header",
       Bytes(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(whole->size() / 3))},
      {"8192 square declared, a few hundred bytes of data",
       Bytes(declaredHuge.begin(), declaredHuge.begin() + static_cast<std::ptrdiff_t>(declaredHuge.size() / 3))},
      {"damaged entropy data", damaged},
      {"2,000 repeated scans", withRepeatedLastScan(progressive, 2000)},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.jpeg.empty()) << c.name;
    // A screen's budget, as the controller decodes frames.
    EXPECT_FALSE(decodeJPEG(c.jpeg, {.maxOutputPixels = 1920 * 1080})) << c.name;
  }
}

TEST(JpegTest, ALargeImageComesOutAtTheLargestReductionWithinTheBudget) {
  const auto jpeg = encodeJPEG(stripes(2000, 1000), 0.7);
  ASSERT_TRUE(jpeg);
  struct Case {
    std::int64_t budget;
    int width, height;
  };
  // The decoder reduces by n/8: 2000x1000 at 5/8, 1/2, 1/8; in full when it fits.
  const Case cases[] = {{2'000'000, 2000, 1000}, {1'000'000, 1250, 625}, {600'000, 1000, 500}, {40'000, 250, 125}};
  for (const auto& c : cases) {
    const auto decoded = decodeJPEG(*jpeg, {.maxOutputPixels = c.budget});
    ASSERT_TRUE(decoded) << c.budget;
    EXPECT_EQ(decoded->width, c.width) << c.budget;
    EXPECT_EQ(decoded->height, c.height) << c.budget;
    EXPECT_TRUE(decoded->valid());
  }
  EXPECT_FALSE(decodeJPEG(*jpeg, {.maxOutputPixels = 1000})) << "smaller than the smallest reduction";
  EXPECT_FALSE(decodeJPEG(*jpeg, {.maxDeclaredPixels = 1'000'000})) << "declared beyond the caller's cap";
}

}  // namespace
}  // namespace vantrel
