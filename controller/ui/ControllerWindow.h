#pragma once
// The controller window: the root view of the controller's screens in a Qt
// Quick window, with the session surface under its toolbar as the content of
// the root view's full-screen cover; the compact and live-control layouts
// following the cover's notifications, the native video monitor stepping
// every 250 ms, and the window's keys and wheel turned into host commands
// through the input bridge. Main thread only.

#include <QElapsedTimer>
#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controller/screens/ControllerNotifications.h"
#include "controller/viewer/WindowInputBridge.h"
#include "core/concurrency/MainExecutor.h"

class QQuickView;

namespace vantrel {

class AppModelObject;
class Runtimes;
class VantrelAppModel;
class MacNativeVideoMonitor;
class ControllerWindowPresenter;
class NativeVideoSurfaceItem;
struct MacDesktopNativeVideoReceiverState;
namespace rtc {
class PeerConnectionFactory;
}

class ControllerWindow : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool liveControl READ liveControl NOTIFY changed)
  Q_PROPERTY(QString waitingText READ waitingText NOTIFY changed)
  Q_PROPERTY(QString sessionTitle READ sessionTitle NOTIFY changed)
  // Set once the session under the remote screen is over (the host ended
  // it, or it failed): what to tell the person instead of waiting.
  Q_PROPERTY(QString sessionEndText READ sessionEndText NOTIFY changed)

 public:
  struct Options {
    // The process's runtimes: the peer connections' signalling and the
    // video's decoding run there. Null: no video (the waiting indication).
    Runtimes* runtimes = nullptr;
    // Null: made on first use; absent WebRTC leaves the video to the
    // waiting indication.
    std::shared_ptr<rtc::PeerConnectionFactory> peerConnections;
    // Local addresses ICE gathers on (empty: every interface).
    std::vector<std::string> localAddresses;
    // Host channels the receiver closes at once (input then falls back).
    std::vector<std::string> refusedChannelLabels;
    // Told of each state the receiver reports (status lines, tests).
    std::function<void(const MacDesktopNativeVideoReceiverState&)> onReceiverState;
    // The model's face the screens read (`appModel`); null: the window's own.
    AppModelObject* appModel = nullptr;
    // The agent's update banners (`updateBanners`): set, they show above the
    // root view.
    QObject* updateBanners = nullptr;
    // The audio upload panel's face (`controllerAudioPanel`): set, the
    // host's detail screen shows the panel.
    QObject* audioPanel = nullptr;
  };

  ControllerWindow(MainExecutor& main, std::shared_ptr<VantrelAppModel> model, Options options);
  ~ControllerWindow() override;

  Runtimes* runtimes() const { return options_.runtimes; }

  // Installs the content once, applies the current layout and brings the
  // window to the front.
  void showWindowAndActivate();
  QQuickView& view() { return *view_; }

  bool liveControl() const;
  QString waitingText() const;
  QString sessionTitle() const;
  QString sessionEndText() const { return sessionEndText_; }

  // Shows or takes down the root view's full-screen remote screen; the
  // screen going away ends its session either way.
  void presentFullScreen(bool presented);
  bool fullScreenPresented() const;
  // A link the application was asked to open, by the root view's rules.
  void openLink(const std::string& url);

  // What the notifications of the root view and the remote screen lead to.
  void setLiveControlPresented(bool active);
  void setLocalInputCaptureSuspended(bool suspended);
  void handleWindowDidExitFullScreen();

 Q_SIGNALS:
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void installContent();
  // The surface's mouse as the model's pointer actions; false leaves a
  // press to the window.
  bool handleSurfacePointer(MacNativeSurfacePointerTracker::Phase phase, double x, double y, const std::string& button);
  void startNativeVideoMonitor();
  void animateFrameTo(const QRect& target);
  void stepFrameAnimation();
  // The window's outer frame, title bar included, at `outer`: placing the
  // client area there put the title bar above the screen's top.
  void placeFrame(const QRect& outer);
  void refreshSessionEnd();
  std::shared_ptr<rtc::PeerConnectionFactory> peerConnections();

  MainExecutor& main_;
  std::shared_ptr<VantrelAppModel> model_;
  Options options_;
  std::unique_ptr<AppModelObject> ownedAppModel_;
  std::unique_ptr<QQuickView> view_;
  NativeVideoSurfaceItem* surface_ = nullptr;
  QString sessionEndText_;
  std::unique_ptr<ControllerWindowPresenter> presenter_;
  std::shared_ptr<MacNativeControllerFallbackCommandDispatcher> dispatcher_;
  std::unique_ptr<MacNativeControllerWindowInputBridge> bridge_;
  MacNativeSurfacePointerTracker pointer_;
  std::unique_ptr<MacNativeVideoMonitor> monitor_;
  QTimer monitorTimer_;
  // Moves the window between its layouts over 0.18 s, stepped by a plain
  // timer: an animation on Qt Quick's clock was seen to stop after its first
  // step on a loaded machine, leaving the window at its live-control size
  // after the workspace had closed.
  QTimer frameTimer_;
  QElapsedTimer frameClock_;
  QRect frameFrom_;
  QRect frameTo_;
  // The last frame placed while the window manager's frame was not known
  // yet, with the client area it gave: placed again once the first picture
  // is on screen, unless the window was resized in between.
  std::optional<std::pair<QRect, QRect>> unframedPlacement_;
  ControllerNotificationCenter::Observation presentationObserver_;
  ControllerNotificationCenter::Observation inputCaptureSuspensionObserver_;
  bool wasFullScreen_ = false;
  bool contentInstalled_ = false;
  bool peerConnectionsTried_ = false;
  QString receiverStatus_;
  // Closures given away find this gone once the window is.
  std::shared_ptr<ControllerWindow*> self_;
};

}  // namespace vantrel
