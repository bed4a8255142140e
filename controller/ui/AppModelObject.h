#pragma once
// The thin QObject face of the controller model for QML: each change of the
// model's observable state is re-announced as a Qt signal naming the key,
// and the values screens read are exposed as properties. No decisions here.

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

#include "controller/model/Observation.h"

namespace vantrel {

class VantrelAppModel;

class AppModelObject : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString stateText READ stateText NOTIFY changed)
  Q_PROPERTY(QString accountStatusText READ accountStatusText NOTIFY changed)
  Q_PROPERTY(QString accountActionTitle READ accountActionTitle NOTIFY changed)
  Q_PROPERTY(QString lastMessage READ lastMessage NOTIFY changed)
  Q_PROPERTY(QString sessionStatus READ sessionStatus NOTIFY changed)
  Q_PROPERTY(bool nativeSpeedModeEnabled READ nativeSpeedModeEnabled NOTIFY changed)
  Q_PROPERTY(bool zoomAwareCaptureEnabled READ zoomAwareCaptureEnabled NOTIFY changed)
  Q_PROPERTY(QString videoTransportMode READ videoTransportMode NOTIFY changed)

 public:
  explicit AppModelObject(std::shared_ptr<VantrelAppModel> model, QObject* parent = nullptr);
  ~AppModelObject() override;

  QString stateText() const;
  QString accountStatusText() const;
  QString accountActionTitle() const;
  QString lastMessage() const;
  // The live session's status ("" with none).
  QString sessionStatus() const;
  bool nativeSpeedModeEnabled() const;
  bool zoomAwareCaptureEnabled() const;
  // The chosen transport's wire name.
  QString videoTransportMode() const;

  Q_INVOKABLE bool importSetupCode(const QString& text);
  // Starts a session with the found host `deviceId` as the detail screen's
  // Start does (asked again while its owner has still to approve), then
  // calls `presentFullScreen` once it is live; false while no such host is
  // found.
  bool startSessionWith(const QString& deviceId, std::function<void()> presentFullScreen);
  // Session operations the controller's screens call; each runs on the model.
  Q_INVOKABLE void endSession();
  Q_INVOKABLE void sendText(const QString& text);
  Q_INVOKABLE void movePointer(double translationX, double translationY);
  // The selected Mac's security monitor, route upkeep and readiness.
  Q_INVOKABLE void refreshSecurityMonitor();
  Q_INVOKABLE void lockDownDirectAccess();
  Q_INVOKABLE void rotateDirectToken();
  Q_INVOKABLE void runTravelReadinessCheck();
  // The window went to the background: owed session ends are retried.
  Q_INVOKABLE void enterBackground();
  // Stream settings, kept at once; a refusal shows in the status line.
  Q_INVOKABLE void applyNativeSpeedModeChange(bool enabled);
  Q_INVOKABLE void applyZoomAwareCaptureChange(bool enabled);
  // False for a wire name that names no transport.
  Q_INVOKABLE bool selectVideoTransportMode(const QString& wireName);
  // Re-reads the live session; also run whenever the application becomes
  // active again.
  Q_INVOKABLE void refreshActiveSession();

  VantrelAppModel& model() const { return *model_; }
  // Grows with every change the model announces.
  std::uint64_t generation() const { return generation_; }

 Q_SIGNALS:
  void changed();
  void propertyChanged(const QString& key);

 private:
  std::shared_ptr<VantrelAppModel> model_;
  ObservationRegistrar::Token observation_;
  bool active_ = false;
  std::uint64_t generation_ = 0;
};

}  // namespace vantrel
