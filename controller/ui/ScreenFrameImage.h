#pragma once
// The model's latest fallback frame as an image: decoded once per frame
// however many views show it (the preview and the full-screen screen both
// do), through the JPEG decoder that refuses oversized frames. Main thread
// only.

#include <QImage>
#include <optional>

#include "core/util/Bytes.h"
#include "platform/media/RasterImage.h"

namespace vantrel {

// Null for no frame or one that does not decode.
QImage screenFrameImage(const std::optional<Bytes>& jpeg);
// A decoded raster's own copy as an image.
QImage imageOfRaster(const RasterImage& raster);

}  // namespace vantrel
