#include "controller/ui/ScreenFrameImage.h"

#include "platform/media/Jpeg.h"

namespace vantrel {

QImage imageOfRaster(const RasterImage& raster) {
  // BGRX bytes are Format_RGB32 on a little-endian machine.
  return QImage(raster.bgrx.data(), raster.width, raster.height, raster.width * RasterImage::kBytesPerPixel,
                QImage::Format_RGB32)
      .copy();
}

QImage screenFrameImage(const std::optional<Bytes>& jpeg) {
  // The last frame decoded; QImage shares its pixels with every caller.
  static Bytes decodedBytes;
  static QImage image;
  if (!jpeg) return {};
  if (image.isNull() || *jpeg != decodedBytes) {
    decodedBytes = *jpeg;
    const auto raster = decodeJPEG(decodedBytes);
    image = raster ? imageOfRaster(*raster) : QImage();
  }
  return image;
}

}  // namespace vantrel
