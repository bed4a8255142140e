#include "controller/ui/NativeVideoSurfaceItem.h"

#include <QPainter>

#include "controller/viewer/WindowInputBridge.h"
#include "platform/media/RasterImage.h"

namespace vantrel {

NativeVideoSurfaceItem::NativeVideoSurfaceItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setOpaquePainting(true);
  setFillColor(Qt::black);
}

void NativeVideoSurfaceItem::paint(QPainter* painter) {
  if (!videoActive_ || frame_.isNull()) return;
  const auto rect = aspectFitRect(width(), height(), frame_.width(), frame_.height());
  if (!rect) return;
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->drawImage(QRectF(rect->x, rect->y, rect->width, rect->height), frame_);
}

void NativeVideoSurfaceItem::showFrame(const RasterImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.bgrx.size() < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
    return;
  }
  // BGRX bytes are Format_RGB32 on a little-endian machine.
  frame_ = QImage(image.bgrx.data(), image.width, image.height, image.width * 4, QImage::Format_RGB32).copy();
  update();
}

void NativeVideoSurfaceItem::setVideoActive(bool active) {
  if (videoActive_ == active) return;
  videoActive_ = active;
  Q_EMIT videoActiveChanged();
  update();
}

void NativeVideoSurfaceItem::clear() {
  frame_ = QImage();
  setVideoActive(false);
  update();
}

}  // namespace vantrel
