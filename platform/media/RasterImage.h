#pragma once
// A still image in memory: 4 bytes a pixel in B, G, R, X order (the layout of
// a 24-bit X server's ZPixmap on little-endian machines), rows packed.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel {

struct RasterImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgrx;

  static constexpr int kBytesPerPixel = 4;

  static RasterImage filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    RasterImage image{width, height, {}};
    image.bgrx.resize(static_cast<std::size_t>(width) * height * kBytesPerPixel);
    for (std::size_t i = 0; i < image.bgrx.size(); i += kBytesPerPixel) {
      image.bgrx[i] = b;
      image.bgrx[i + 1] = g;
      image.bgrx[i + 2] = r;
      image.bgrx[i + 3] = 0xff;
    }
    return image;
  }
  bool valid() const {
    return width > 0 && height > 0 &&
           bgrx.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kBytesPerPixel;
  }
};

}  // namespace vantrel
