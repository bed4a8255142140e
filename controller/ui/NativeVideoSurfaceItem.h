#pragma once
// The session surface's picture: the newest rendered frame drawn where
// aspect-fit puts it, or nothing while no native video is live (the QML
// around it shows the waiting indication then).

#include <QImage>
#include <QQuickPaintedItem>

namespace vantrel {

struct RasterImage;

class NativeVideoSurfaceItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(bool videoActive READ videoActive NOTIFY videoActiveChanged)

 public:
  explicit NativeVideoSurfaceItem(QQuickItem* parent = nullptr);

  void paint(QPainter* painter) override;

  // Main thread. The image is copied (the renderer reuses its buffers).
  void showFrame(const RasterImage& image);
  void setVideoActive(bool active);
  void clear();

  bool videoActive() const { return videoActive_; }

 Q_SIGNALS:
  void videoActiveChanged();

 private:
  QImage frame_;
  bool videoActive_ = false;
};

}  // namespace vantrel
