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

// The full decode; absent for anything that is not a JPEG or is larger than
// `kMaxJPEGPixels`.
std::optional<RasterImage> decodeJPEG(const Bytes& jpeg);

}  // namespace vantrel
