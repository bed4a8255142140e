#include "controller/ui/RemoteScreenGestureObject.h"

#include <QJSValue>
#include <QPointF>
#include <QVariantMap>
#include <QtQml>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/RemoteScreenGestureSession.h"

namespace vantrel {

class RemoteScreenGestureObjectScreen final : public RemoteScreenGestureScreen {
 public:
  explicit RemoteScreenGestureObjectScreen(RemoteScreenGestureObject& object) : object_(object) {}
  bool zoomed() const override { return object_.zoomed_; }
  void updateZoomPan(GestureVector t) override { Q_EMIT object_.zoomPanChanged(t.x, t.y); }
  void finishZoomPan(GestureVector t) override { Q_EMIT object_.zoomPanFinished(t.x, t.y); }
  void endZoomPan() override { Q_EMIT object_.zoomPanEnded(); }
  void showHint(const std::string& text) override { Q_EMIT object_.hint(QString::fromStdString(text)); }
  std::string controlsMode() const override { return object_.controlsMode_.toStdString(); }
  void keyboardEntryOpened() override { Q_EMIT object_.keyboardEntryOpened(); }

 private:
  RemoteScreenGestureObject& object_;
};

namespace {

std::optional<RemotePoint> remotePoint(const QVariant& value) {
  if (value.metaType() == QMetaType::fromType<QJSValue>()) return remotePoint(value.value<QJSValue>().toVariant());
  if (value.metaType() == QMetaType::fromType<QPointF>()) {
    const QPointF point = value.toPointF();
    return RemotePoint{point.x(), point.y()};
  }
  const QVariantMap map = value.toMap();
  if (!map.contains(QStringLiteral("x")) || !map.contains(QStringLiteral("y"))) return std::nullopt;
  return RemotePoint{map.value(QStringLiteral("x")).toDouble(), map.value(QStringLiteral("y")).toDouble()};
}

RemoteScreenDragEvent dragEvent(qreal startX, qreal startY, qreal x, qreal y, const QVariant& startPoint,
                                const QVariant& point) {
  return {{startX, startY}, {x, y}, remotePoint(startPoint), remotePoint(point)};
}

}  // namespace

RemoteScreenGestureObject::RemoteScreenGestureObject(QObject* parent)
    : AppModelBoundObject(parent), screen_(std::make_unique<RemoteScreenGestureObjectScreen>(*this)) {
  connect(this, &AppModelBoundObject::appChanged, this, &RemoteScreenGestureObject::rebuild);
}

RemoteScreenGestureObject::~RemoteScreenGestureObject() = default;

void RemoteScreenGestureObject::rebuild() {
  if (session_) session_->disappear();
  session_.reset();
  if (app()) session_ = std::make_unique<RemoteScreenGestureSession>(app()->model(), *screen_);
}

void RemoteScreenGestureObject::setControlsMode(const QString& mode) {
  if (mode == controlsMode_) return;
  controlsMode_ = mode;
  Q_EMIT controlsModeChanged();
}

bool RemoteScreenGestureObject::keyboardEntryVisible() const {
  return session_ && session_->keyboardEntry().keyboardEntryVisible;
}

QString RemoteScreenGestureObject::keyboardControlsMode() const {
  return session_ ? QString::fromStdString(session_->keyboardEntry().keyboardControlsMode) : QStringLiteral("minimal");
}

bool RemoteScreenGestureObject::keyboardControlsHidden() const {
  return session_ && session_->keyboardEntry().keyboardControlsHidden;
}

QString RemoteScreenGestureObject::gamepadSourceId() const {
  return session_ ? QString::fromStdString(session_->gamepad().sourceId()) : QString();
}

qint64 RemoteScreenGestureObject::gamepadSequence() const { return session_ ? session_->gamepad().sequence() : 0; }

void RemoteScreenGestureObject::appear() { rebuild(); }

void RemoteScreenGestureObject::dragChanged(qreal startX, qreal startY, qreal x, qreal y, const QVariant& startPoint,
                                            const QVariant& point, qreal zoomScale) {
  zoomed_ = isZoomedScale(zoomScale);
  if (session_) session_->dragChanged(dragEvent(startX, startY, x, y, startPoint, point));
}

void RemoteScreenGestureObject::dragEnded(qreal startX, qreal startY, qreal x, qreal y, const QVariant& startPoint,
                                          const QVariant& point, qreal zoomScale) {
  zoomed_ = isZoomedScale(zoomScale);
  if (session_) session_->dragEnded(dragEvent(startX, startY, x, y, startPoint, point));
}

void RemoteScreenGestureObject::disappear() {
  if (session_) session_->disappear();
}

void registerRemoteScreenGestureTypes() {
  qmlRegisterType<RemoteScreenGestureObject>("Vantrel.Controller", 1, 0, "RemoteScreenGestures");
}

}  // namespace vantrel
