#pragma once
// JPEG files a host could send to make a decoder work for nothing: a header
// declaring far more pixels than its data holds, a progressive file whose
// last scan repeats thousands of times, and the pictures they are made from.

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/media/Jpeg.h"
#include "platform/media/RasterImage.h"

namespace vantrel::test {

// The start-of-frame marker's size fields, rewritten in place.
inline Bytes withDeclaredSize(Bytes jpeg, int width, int height) {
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

// A striped picture, so every scan of a progressive file carries data.
inline RasterImage stripes(int width, int height) {
  RasterImage image{width, height, Bytes(std::size_t(width) * height * RasterImage::kBytesPerPixel)};
  for (std::size_t i = 0; i < image.bgrx.size(); ++i) image.bgrx[i] = static_cast<std::uint8_t>((i / 4 * 37) % 251);
  return image;
}

// `image` through the library's own encoder with `flags` (progressive,
// say), in `subsampling` (grey gives the smallest header).
inline Bytes compressedJPEG(const RasterImage& image, int flags, int subsampling = TJSAMP_420) {
  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(handle.get(), image.bgrx.data(), image.width, image.width * RasterImage::kBytesPerPixel,
                             image.height, TJPF_BGRX, &out, &size, subsampling, 80, flags);
  Bytes bytes = rc == 0 && out ? Bytes(out, out + size) : Bytes{};
  tjFree(out);
  return bytes;
}

// A progressive file as a host could send.
inline Bytes progressiveJPEG(const RasterImage& image) { return compressedJPEG(image, TJFLAG_PROGRESSIVE); }

// The file with its last scan (start-of-scan marker to the end marker)
// repeated until it holds `scans` more of them.
inline Bytes withRepeatedLastScan(const Bytes& jpeg, int scans) {
  std::size_t last = 0;
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) last = i;
  }
  if (last == 0 || jpeg.size() < 2) return {};
  const Bytes scan(jpeg.begin() + static_cast<std::ptrdiff_t>(last), jpeg.end() - 2);
  Bytes out(jpeg.begin(), jpeg.end() - 2);
  for (int i = 0; i < scans; ++i) out.insert(out.end(), scan.begin(), scan.end());
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

}  // namespace vantrel::test
