#pragma once
// JPEG through libjpeg-turbo; its headers stay in the .cpp.

#include <optional>

#include "core/util/Bytes.h"
#include "platform/media/RasterImage.h"

namespace vantrel {

// `quality` in 0...1 (clamped). Absent when the encoder fails or the image is
// not valid.
std::optional<Bytes> encodeJPEG(const RasterImage& image, double quality);

// The full decode; absent for anything that is not a JPEG.
std::optional<RasterImage> decodeJPEG(const Bytes& jpeg);

}  // namespace vantrel
