#include "controller/ui/NativeVideoSurfaceItem.h"

#include <QMouseEvent>
#include <QPainter>
#include <utility>

#include "controller/ui/ScreenFrameImage.h"
#include "controller/viewer/WindowInputBridge.h"
#include "platform/media/RasterImage.h"

namespace vantrel {

namespace {

std::string hostButtonName(Qt::MouseButton button) {
  switch (button) {
    case Qt::RightButton: return "right";
    case Qt::MiddleButton: return "center";
    default: return "left";
  }
}

}  // namespace

NativeVideoSurfaceItem::NativeVideoSurfaceItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setOpaquePainting(true);
  setFillColor(Qt::black);
  setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton | Qt::MiddleButton);
}

void NativeVideoSurfaceItem::mousePressEvent(QMouseEvent* event) {
  const std::string button = hostButtonName(event->button());
  if (heldButton_.empty() && pointer_ &&
      pointer_(MacNativeSurfacePointerTracker::Phase::press, event->position().x(), event->position().y(), button)) {
    heldButton_ = button;
    lastPosition_ = event->position();
    event->accept();
    return;
  }
  // A second button while one is held is swallowed; anything else is the window's.
  if (heldButton_.empty()) event->ignore();
}

// The second press of a double click: the host sees two quick clicks.
void NativeVideoSurfaceItem::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void NativeVideoSurfaceItem::mouseMoveEvent(QMouseEvent* event) {
  lastPosition_ = event->position();
  if (!heldButton_.empty() && pointer_)
    pointer_(MacNativeSurfacePointerTracker::Phase::move, lastPosition_.x(), lastPosition_.y(), heldButton_);
}

void NativeVideoSurfaceItem::mouseReleaseEvent(QMouseEvent* event) {
  const std::string button = hostButtonName(event->button());
  if (heldButton_.empty() || button != heldButton_) return;
  heldButton_.clear();
  lastPosition_ = event->position();
  if (pointer_) pointer_(MacNativeSurfacePointerTracker::Phase::release, lastPosition_.x(), lastPosition_.y(), button);
}

// The grab went elsewhere while a button was down: the host's button must not stay down.
void NativeVideoSurfaceItem::mouseUngrabEvent() {
  if (heldButton_.empty()) return;
  const std::string button = std::exchange(heldButton_, std::string());
  if (pointer_) pointer_(MacNativeSurfacePointerTracker::Phase::release, lastPosition_.x(), lastPosition_.y(), button);
}

void NativeVideoSurfaceItem::paint(QPainter* painter) {
  if (!videoActive_ || frame_.isNull()) return;
  const auto rect = aspectFitRect(width(), height(), frame_.width(), frame_.height());
  if (!rect) return;
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->drawImage(QRectF(rect->x, rect->y, rect->width, rect->height), frame_);
}

void NativeVideoSurfaceItem::showFrame(RasterImage&& image) {
  QImage frame = imageOfRaster(std::move(image));
  if (frame.isNull()) return;
  frame_ = std::move(frame);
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
