#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/media/Jpeg.h"

namespace vantrel {

namespace {

struct HandleDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using HandlePtr = std::unique_ptr<void, HandleDestroy>;

struct BufferFree {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};
using BufferPtr = std::unique_ptr<unsigned char, BufferFree>;

}  // namespace

std::optional<Bytes> encodeJPEG(const RasterImage& image, double quality) {
  if (!image.valid() || !std::isfinite(quality)) return std::nullopt;
  HandlePtr handle(tjInitCompress());
  if (!handle) return std::nullopt;
  const int jpegQuality = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(handle.get(), image.bgrx.data(), image.width, image.width * RasterImage::kBytesPerPixel,
                             image.height, TJPF_BGRX, &out, &size, TJSAMP_420, jpegQuality, 0);
  BufferPtr owned(out);
  if (rc != 0 || !out || size == 0) return std::nullopt;
  return Bytes(out, out + size);
}

std::optional<RasterImage> decodeJPEG(const Bytes& jpeg, const JPEGDecodeLimits& limits) {
  if (jpeg.empty() || limits.maxOutputPixels < 1) return std::nullopt;
  HandlePtr handle(tjInitDecompress());
  if (!handle) return std::nullopt;
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace) != 0 ||
      width <= 0 || height <= 0 || std::int64_t{width} * height > std::min(limits.maxDeclaredPixels, kMaxJPEGPixels)) {
    return std::nullopt;
  }
  // The factors come largest first.
  int factorCount = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&factorCount);
  int outWidth = 0, outHeight = 0;
  for (int i = 0; factors && i < factorCount; ++i) {
    const int w = TJSCALED(width, factors[i]);
    const int h = TJSCALED(height, factors[i]);
    if (factors[i].num > factors[i].denom || std::int64_t{w} * h > limits.maxOutputPixels) continue;
    if (std::int64_t{w} * h > std::int64_t{outWidth} * outHeight) {
      outWidth = w;
      outHeight = h;
    }
  }
  if (outWidth <= 0 || outHeight <= 0) return std::nullopt;
  RasterImage image{outWidth, outHeight, {}};
  image.bgrx.resize(static_cast<std::size_t>(outWidth) * outHeight * RasterImage::kBytesPerPixel);
  if (tjDecompress2(handle.get(), jpeg.data(), jpeg.size(), image.bgrx.data(), outWidth,
                    outWidth * RasterImage::kBytesPerPixel, outHeight, TJPF_BGRX,
                    TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING) != 0) {
    return std::nullopt;
  }
  return image;
}

}  // namespace vantrel
