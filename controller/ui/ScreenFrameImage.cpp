#include "controller/ui/ScreenFrameImage.h"

#include <QPointer>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <span>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/DiagnosticsTexts.h"
#include "controller/ui/AppModelObject.h"
#include "core/concurrency/RunOn.h"
#include "platform/media/Jpeg.h"

namespace vantrel {

QImage imageOfRaster(const RasterImage& raster) {
  // BGRX bytes are Format_RGB32 on a little-endian machine.
  return QImage(raster.bgrx.data(), raster.width, raster.height, raster.width * RasterImage::kBytesPerPixel,
                QImage::Format_RGB32)
      .copy();
}

ScreenFramePicture decodeScreenFramePicture(const Bytes& jpeg) {
  const auto raster = decodeJPEG(jpeg, {.maxDeclaredPixels = kMaxJPEGPixels, .maxOutputPixels = kScreenFramePixels});
  if (!raster) return {};
  ScreenFramePicture picture{imageOfRaster(*raster), std::nullopt};
  const QImage rgba = picture.image.convertToFormat(QImage::Format_RGBA8888);
  picture.darkRatio = darkPixelRatio(
      RGBAImageView{rgba.width(), rgba.height(), static_cast<std::size_t>(rgba.bytesPerLine()),
                    std::span<const std::uint8_t>(rgba.constBits(), static_cast<std::size_t>(rgba.sizeInBytes()))});
  return picture;
}

void StretchedPicture::paint(QPainter& painter, const QRectF& target, const QImage& image) {
  if (image.isNull()) return;
  const QSize size = target.size().toSize();
  if (size.isEmpty()) return;
  if (image.cacheKey() != sourceKey_ || scaled_.size() != size) {
    sourceKey_ = image.cacheKey();
    scaled_ = image.size() == size ? image : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  painter.drawImage(target.topLeft(), scaled_);
}

ScreenFrameDecoder::ScreenFrameDecoder(AppModelObject& app) : QObject(&app), app_(app) {}

ScreenFrameDecoder& ScreenFrameDecoder::of(AppModelObject& app) {
  if (auto* found = app.findChild<ScreenFrameDecoder*>(QString(), Qt::FindDirectChildrenOnly)) return *found;
  return *new ScreenFrameDecoder(app);
}

const ScreenFramePicture& ScreenFrameDecoder::picture() {
  const auto& latest = app_.model().preview().latestScreenFrameData.peek();
  if (!latest) {
    // No frame: a later one must not come up under this one's picture.
    if (seen_) ++generation_;
    seen_.reset();
    picture_ = {};
  } else if (!seen_ || *seen_ != *latest) {
    seen_ = *latest;
    ++generation_;
    if (!running_) start();
  }
  return picture_;
}

void ScreenFrameDecoder::start() {
  VantrelAppModel& model = app_.model();
  running_ = true;
  ++decodesStarted_;
  startedGeneration_ = generation_;
  asio::io_context* worker = model.blockingRuntime();
  if (!worker) {
    finished(decodeScreenFramePicture(*seen_));
    return;
  }
  model.spawn([](QPointer<ScreenFrameDecoder> self, asio::any_io_executor worker, Bytes jpeg) -> asio::awaitable<void> {
    auto picture =
        co_await runOn<ScreenFramePicture>(worker, [jpeg = std::move(jpeg)] { return decodeScreenFramePicture(jpeg); });
    if (self) self->finished(std::move(picture));
  }(QPointer<ScreenFrameDecoder>(this), worker->get_executor(), *seen_));
}

void ScreenFrameDecoder::finished(ScreenFramePicture picture) {
  running_ = false;
  // A refused frame keeps the last picture on screen; a dropped one shows none.
  const bool shown = seen_ && !picture.image.isNull();
  if (shown) picture_ = std::move(picture);
  // Frames that came during the decode: only the latest is decoded.
  if (seen_ && startedGeneration_ != generation_) start();
  if (shown) Q_EMIT decoded();
}

}  // namespace vantrel
