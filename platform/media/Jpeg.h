#pragma once
// JPEG through libjpeg-turbo; its headers stay in the .cpp.

#include <cstdint>
#include <optional>

#include "core/util/Bytes.h"
#include "platform/media/RasterImage.h"

namespace vantrel {

// `quality` in 0...1 (clamped). Absent when the encoder fails or the image is
// not valid.
std::optional<Bytes> encodeJPEG(const RasterImage& image, double quality);

// The most pixels a decode allocates for (8K by 8K): a few hundred bytes from a
// peer may declare 65,535 by 65,535 pixels, 16 GB of raster.
inline constexpr std::int64_t kMaxJPEGPixels = std::int64_t{8192} * 8192;

// What one decode may cost. Every decode also refuses a progressive image of
// more scans than the library's limit (a few hundred bytes per scan can each
// cost a full pass over the picture) and stops at the first warning (data cut
// off, a damaged segment): a frame we could show is never damaged.
struct JPEGDecodeLimits {
  // The most pixels the header may declare; beyond that nothing is allocated.
  std::int64_t maxDeclaredPixels = kMaxJPEGPixels;
  // The most pixels decoded: a larger image comes out at the largest of the
  // decoder's own reductions (15/16 down to 1/8) that fits, which costs less
  // than the full decode.
  std::int64_t maxOutputPixels = kMaxJPEGPixels;
};

// Absent for anything that is not a whole, undamaged JPEG within `limits`.
std::optional<RasterImage> decodeJPEG(const Bytes& jpeg, const JPEGDecodeLimits& limits = {});

}  // namespace vantrel
