#pragma once
// The full-screen surface's gestures for QML ("RemoteScreenGestures"): the
// gesture layer hands it each change and the end of the one-finger drag with
// the screen's mapping of both locations and its magnification, and hears
// back what belongs to the screen (hints, the pan of a zoomed picture, the
// keyboard entry opening). Decisions are RemoteScreenGestureSession's.

#include <QPointer>
#include <QString>
#include <QVariant>
#include <memory>

#include "controller/ui/AppModelBoundObject.h"

namespace vantrel {

class RemoteScreenGestureSession;
class RemoteScreenGestureObjectScreen;

class RemoteScreenGestureObject : public AppModelBoundObject {
  Q_OBJECT
  // The screen's controls mode by its raw value.
  Q_PROPERTY(QString controlsMode READ controlsMode WRITE setControlsMode NOTIFY controlsModeChanged)
  Q_PROPERTY(bool keyboardEntryVisible READ keyboardEntryVisible NOTIFY keyboardEntryOpened)
  // The entry's own controls mode (raw value) and whether it hides them.
  Q_PROPERTY(QString keyboardControlsMode READ keyboardControlsMode NOTIFY keyboardEntryOpened)
  Q_PROPERTY(bool keyboardControlsHidden READ keyboardControlsHidden NOTIFY keyboardEntryOpened)

 public:
  explicit RemoteScreenGestureObject(QObject* parent = nullptr);
  ~RemoteScreenGestureObject() override;

  QString controlsMode() const { return controlsMode_; }
  void setControlsMode(const QString& mode);
  bool keyboardEntryVisible() const;
  QString keyboardControlsMode() const;
  bool keyboardControlsHidden() const;
  // This presentation's gamepad, as the host knows it.
  QString gamepadSourceId() const;
  qint64 gamepadSequence() const;

  // Locations in the layer; points are {x, y} in 0 ... 1, or null outside the
  // picture.
  Q_INVOKABLE void dragChanged(qreal startX, qreal startY, qreal x, qreal y, const QVariant& startPoint,
                               const QVariant& point, qreal zoomScale);
  Q_INVOKABLE void dragEnded(qreal startX, qreal startY, qreal x, qreal y, const QVariant& startPoint,
                             const QVariant& point, qreal zoomScale);
  // A presentation starts: its gestures, keyboard entry and gamepad (a new
  // source id, sequences from 0) start afresh.
  Q_INVOKABLE void appear();
  // The surface goes away: nothing stays held on the host.
  Q_INVOKABLE void disappear();

 Q_SIGNALS:
  void controlsModeChanged();
  void hint(const QString& text);
  void zoomPanChanged(qreal translationX, qreal translationY);
  void zoomPanFinished(qreal translationX, qreal translationY);
  void zoomPanEnded();
  void keyboardEntryOpened();

 private:
  friend class RemoteScreenGestureObjectScreen;
  void rebuild();

  QString controlsMode_ = QStringLiteral("all");
  bool zoomed_ = false;
  std::unique_ptr<RemoteScreenGestureObjectScreen> screen_;
  std::unique_ptr<RemoteScreenGestureSession> session_;
};

void registerRemoteScreenGestureTypes();

}  // namespace vantrel
