#pragma once
// The controller window: the session surface under its toolbar in a Qt
// Quick window, the compact and live-control layouts, the native video
// monitor stepping every 250 ms, and the window's keys and wheel turned into
// host commands through the input bridge. Main thread only.

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantAnimation>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controller/viewer/WindowInputBridge.h"
#include "core/concurrency/MainExecutor.h"

class QQuickView;

namespace vantrel {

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

 public:
  struct Options {
    // Null: made on first use; absent WebRTC leaves the video to the
    // waiting indication.
    std::shared_ptr<rtc::PeerConnectionFactory> peerConnections;
    // Local addresses ICE gathers on (empty: every interface).
    std::vector<std::string> localAddresses;
    // Host channels the receiver closes at once (input then falls back).
    std::vector<std::string> refusedChannelLabels;
    // Told of each state the receiver reports (status lines, tests).
    std::function<void(const MacDesktopNativeVideoReceiverState&)> onReceiverState;
  };

  ControllerWindow(MainExecutor& main, std::shared_ptr<VantrelAppModel> model, Options options);
  ~ControllerWindow() override;

  // Installs the content once, applies the current layout and brings the
  // window to the front.
  void showWindowAndActivate();
  QQuickView& view() { return *view_; }

  bool liveControl() const;
  QString waitingText() const;
  QString sessionTitle() const;

  // The in-process notifications of the remote screen and its input.
  Q_INVOKABLE void setLiveControlPresented(bool active);
  Q_INVOKABLE void setLocalInputCaptureSuspended(bool suspended);
  Q_INVOKABLE void handleWindowDidExitFullScreen();
  // Toolbar actions.
  Q_INVOKABLE void close();
  Q_INVOKABLE void scroll(int notches);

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
  std::shared_ptr<rtc::PeerConnectionFactory> peerConnections();

  MainExecutor& main_;
  std::shared_ptr<VantrelAppModel> model_;
  Options options_;
  std::unique_ptr<QQuickView> view_;
  NativeVideoSurfaceItem* surface_ = nullptr;
  std::unique_ptr<ControllerWindowPresenter> presenter_;
  std::shared_ptr<MacNativeControllerFallbackCommandDispatcher> dispatcher_;
  std::unique_ptr<MacNativeControllerWindowInputBridge> bridge_;
  MacNativeSurfacePointerTracker pointer_;
  std::unique_ptr<MacNativeVideoMonitor> monitor_;
  QTimer monitorTimer_;
  // Moves the window between its layouts over 0.18 s.
  QVariantAnimation frameAnimation_;
  bool contentInstalled_ = false;
  bool peerConnectionsTried_ = false;
  QString receiverStatus_;
  // Closures given away find this gone once the window is.
  std::shared_ptr<ControllerWindow*> self_;
};

}  // namespace vantrel
