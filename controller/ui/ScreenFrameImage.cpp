#include "controller/ui/ScreenFrameImage.h"

#include <QPointer>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <span>
#include <vector>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/DiagnosticsTexts.h"
#include "controller/ui/AppModelObject.h"
#include "core/concurrency/RunOn.h"
#include "platform/media/Jpeg.h"

namespace vantrel {

QImage imageOfRaster(RasterImage&& raster) {
  if (!raster.valid()) return {};
  using Pixels = std::vector<std::uint8_t>;
  auto pixels = std::make_unique<Pixels>(std::move(raster.bgrx));
  // BGRX bytes are Format_RGB32 on a little-endian machine. The image frees
  // the pixels when its last copy goes, on whichever thread that is.
  QImage image(
      pixels->data(), raster.width, raster.height, raster.width * RasterImage::kBytesPerPixel, QImage::Format_RGB32,
      [](void* owned) { delete static_cast<Pixels*>(owned); }, pixels.get());
  if (image.isNull()) return {};
  (void)pixels.release();
  return image;
}

ScreenFramePicture decodeScreenFramePicture(const Bytes& jpeg) {
  auto raster = decodeJPEG(jpeg, {.maxDeclaredPixels = kMaxJPEGPixels, .maxOutputPixels = kScreenFramePixels});
  if (!raster) return {};
  ScreenFramePicture picture{imageOfRaster(std::move(*raster)), std::nullopt};
  if (picture.image.isNull()) return {};
  const QImage rgba = picture.image.convertToFormat(QImage::Format_RGBA8888);
  picture.darkRatio = darkPixelRatio(
      RGBAImageView{rgba.width(), rgba.height(), static_cast<std::size_t>(rgba.bytesPerLine()),
                    std::span<const std::uint8_t>(rgba.constBits(), static_cast<std::size_t>(rgba.sizeInBytes()))});
  return picture;
}

void StretchedPicture::paint(QPainter& painter, const QRectF& target, const QImage& image, AppModelObject* app) {
  if (image.isNull()) return;
  const QSize size = target.size().toSize();
  if (size.isEmpty()) return;
  sourceKey_ = image.cacheKey();
  if (image.size() == size) {
    painter.drawImage(target.topLeft(), image);
    return;
  }
  if (scaledKey_ == image.cacheKey() && scaled_.size() == size) {
    painter.drawImage(target.topLeft(), scaled_);
    return;
  }
  // Unsmoothed, so quick whatever the size; the smooth one follows.
  painter.drawImage(target, scaled_.isNull() ? image : scaled_);
  if (!app) return;
  if (wanted_.cacheKey() == image.cacheKey() && wantedSize_ == size) return;
  // The picture whose scale runs: nothing more to ask for.
  if (scaling_ && scalingKey_ == image.cacheKey() && scalingSize_ == size) {
    wanted_ = QImage();
    return;
  }
  wanted_ = image;
  wantedSize_ = size;
  if (scaling_) return;
  scaling_ = true;
  // paint() may run on the render thread while the UI thread waits; the
  // scale starts from the UI thread.
  QMetaObject::invokeMethod(
      &item_,
      [this, app = QPointer<AppModelObject>(app)] {
        if (app) {
          startScale(*app);
        } else {
          scaling_ = false;
        }
      },
      Qt::QueuedConnection);
}

void StretchedPicture::startScale(AppModelObject& app) {
  if (wanted_.isNull()) {
    scaling_ = false;
    return;
  }
  scaling_ = true;
  ++scalesStarted_;
  QImage source = std::exchange(wanted_, QImage());
  const QSize size = wantedSize_;
  scalingKey_ = source.cacheKey();
  scalingSize_ = size;
  auto scale = [source, size] { return source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation); };
  VantrelAppModel& model = app.model();
  asio::io_context* worker = model.blockingRuntime();
  if (!worker) {
    scaled(source, scale());
    return;
  }
  // The item owns this: while it lives, so does this.
  model.spawn([](QPointer<QQuickItem> item, StretchedPicture* self, QPointer<AppModelObject> app,
                 asio::any_io_executor worker, QImage source, std::function<QImage()> scale) -> asio::awaitable<void> {
    QImage result = co_await runOn<QImage>(worker, std::move(scale));
    if (!item) co_return;
    self->scaled(std::move(source), std::move(result));
    if (app && !self->wanted_.isNull()) self->startScale(*app);
  }(QPointer<QQuickItem>(&item_), this, QPointer<AppModelObject>(&app), worker->get_executor(), source, scale));
}

void StretchedPicture::scaled(QImage source, QImage result) {
  scaling_ = false;
  scaledKey_ = source.cacheKey();
  scaled_ = std::move(result);
  item_.update();
}

ScreenFrameDecoder::ScreenFrameDecoder(AppModelObject& app) : QObject(&app), app_(app) {
  // A frame is megabytes: it is looked at only when the model says it
  // changed, not compared on each of the many calls between.
  connect(&app, &AppModelObject::propertyChanged, this, [this](const QString& key) {
    if (key == QLatin1String(app_.model().preview().latestScreenFrameData.key())) frameChanged_ = true;
  });
}

ScreenFrameDecoder& ScreenFrameDecoder::of(AppModelObject& app) {
  if (auto* found = app.findChild<ScreenFrameDecoder*>(QString(), Qt::FindDirectChildrenOnly)) return *found;
  return *new ScreenFrameDecoder(app);
}

bool ScreenFrameDecoder::hasFrame() const { return app_.model().preview().latestScreenFrameData.peek().has_value(); }

const ScreenFramePicture& ScreenFrameDecoder::picture() {
  if (!std::exchange(frameChanged_, false)) return picture_;
  // Also when the frame went: a later one must not come up under this one's
  // picture.
  ++generation_;
  if (!hasFrame()) {
    picture_ = {};
  } else if (!running_) {
    start();
  }
  return picture_;
}

void ScreenFrameDecoder::start() {
  VantrelAppModel& model = app_.model();
  const Bytes& jpeg = *model.preview().latestScreenFrameData.peek();
  running_ = true;
  ++decodesStarted_;
  startedGeneration_ = generation_;
  asio::io_context* worker = model.blockingRuntime();
  if (!worker) {
    finished(decodeScreenFramePicture(jpeg));
    return;
  }
  model.spawn([](QPointer<ScreenFrameDecoder> self, asio::any_io_executor worker, Bytes jpeg) -> asio::awaitable<void> {
    auto picture =
        co_await runOn<ScreenFramePicture>(worker, [jpeg = std::move(jpeg)] { return decodeScreenFramePicture(jpeg); });
    if (self) self->finished(std::move(picture));
  }(QPointer<ScreenFrameDecoder>(this), worker->get_executor(), jpeg));
}

void ScreenFrameDecoder::finished(ScreenFramePicture picture) {
  running_ = false;
  // A refused frame keeps the last picture on screen; a dropped one shows none.
  const bool shown = hasFrame() && !picture.image.isNull();
  if (shown) picture_ = std::move(picture);
  // Frames that came during the decode: only the latest is decoded.
  if (hasFrame() && startedGeneration_ != generation_) start();
  if (shown) Q_EMIT decoded();
}

}  // namespace vantrel
