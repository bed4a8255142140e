#pragma once
// The session surface's picture: the newest rendered frame drawn where
// aspect-fit puts it, or nothing while no native video is live (the QML
// around it shows the waiting indication then). Mouse buttons and drags on
// it go to its pointer handler; the toolbar above takes its own clicks.

#include <QImage>
#include <QQuickPaintedItem>
#include <functional>
#include <string>

#include "controller/viewer/WindowInputBridge.h"

namespace vantrel {

struct RasterImage;

class NativeVideoSurfaceItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(bool videoActive READ videoActive NOTIFY videoActiveChanged)

 public:
  explicit NativeVideoSurfaceItem(QQuickItem* parent = nullptr);

  void paint(QPainter* painter) override;

  // Main thread. The item takes over the picture's pixels.
  void showFrame(RasterImage&& image);
  void setVideoActive(bool active);
  void clear();

  bool videoActive() const { return videoActive_; }

  // (phase, x, y in the item, button name); false leaves a press to the window.
  using PointerHandler = std::function<bool(MacNativeSurfacePointerTracker::Phase, double, double, const std::string&)>;
  void setPointerHandler(PointerHandler handler) { pointer_ = std::move(handler); }

 Q_SIGNALS:
  void videoActiveChanged();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseUngrabEvent() override;

 private:
  PointerHandler pointer_;
  // The button this item holds down on the host, and where it was last.
  std::string heldButton_;
  QPointF lastPosition_;
  QImage frame_;
  bool videoActive_ = false;
};

}  // namespace vantrel
