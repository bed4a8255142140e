// JPEG decoding of what a peer sends: a header that declares more pixels
// than a screen has is refused before anything is allocated for it.
#include "platform/media/Jpeg.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace vantrel {
namespace {

// The start-of-frame marker's size fields, rewritten in place.
Bytes withDeclaredSize(Bytes jpeg, int width, int height) {
  for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height & 0xFF);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width & 0xFF);
      return jpeg;
    }
  }
  ADD_FAILURE() << "no start-of-frame marker";
  return jpeg;
}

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

}  // namespace
}  // namespace vantrel
