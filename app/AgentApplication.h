#pragma once
// The host agent application: start-up on the GUI thread, the tray icon with
// its status line and Quit, and the quit policy (an ordinary quit request
// keeps the agent running; a full quit or a system shutdown/logout ends it
// after the cleanup steps).

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/util/Environment.h"

class QAction;
class QMenu;
class QSocketNotifier;
class QSystemTrayIcon;

namespace vantrel {

class QtMainExecutor;
class QtControllerWindow;
class HostAgentServices;
class Runtimes;
class QtOverlayPlatform;
class QtPrivateMeshSetupView;
class QtStatusDesktop;
class QtStatusWindowView;
class StatusInterface;
class StatusMenuControl;
class StatusTray;

class AgentApplication final : public QObject {
 public:
  AgentApplication(std::vector<std::string> fullArguments, EnvironmentLookup environment);
  ~AgentApplication() override;

  // Start-up; call once the event loop is about to run.
  void applicationDidFinishLaunching();

  // A quit request with an optional system reason (four-character code).
  // Returns true when the agent is now terminating.
  bool applicationShouldTerminate(std::optional<std::uint32_t> reason);

  // The tray menu's full quit.
  void quitFromMenu();

  // Steps run in order before the process ends (stopping the coordinator,
  // ending local sessions, releasing held input); each calls `next` once it
  // is done.
  using TerminationStep = std::function<void(std::function<void()> next)>;
  void addTerminationStep(TerminationStep step);

  // The user started the agent again while it runs: the first window once
  // more. Always true; before start-up it does nothing else.
  bool applicationShouldHandleReopen();

  // Deep links, in the order received; dropped before start-up.
  void openURLs(const std::vector<std::string>& urls);
  struct DeepLinkRoutes {
    std::function<void(const std::string& url)> accountCallback;
    std::function<void()> showController;
    std::function<void()> showDiagnostics;
    // A setup link, for the controller window to import.
    std::function<void(const std::string& url)> setupLink;
  };
  void setDeepLinkRoutes(DeepLinkRoutes routes) { deepLinkRoutes_ = std::move(routes); }

  void setStatusLine(const QString& text);
  bool hasTrayIcon() const { return tray_ != nullptr; }
  // Absent when the local control plane could not be built (the least tray
  // with its status line stays then).
  StatusInterface* statusInterface() { return statusInterface_.get(); }
  QtMainExecutor& mainExecutor() { return *main_; }

 private:
  void installSignalHandlers();
  // The status interface over the services; false when it cannot exist.
  bool startStatusInterface();
  void startLeastStatusLine();
  // The status window when permissions are missing, else the controller
  // window; `reason` is said on stdout with the time since `scheduled`.
  void runLaunchPresentation(const char* reason,
                             std::optional<std::chrono::steady_clock::time_point> scheduled = std::nullopt);
  void onSignal();
  void closeWindowsToMenuBar();
  void finishTermination();
  void runTerminationSteps(std::size_t index);

  std::vector<std::string> fullArguments_;
  EnvironmentLookup environment_;
  std::unique_ptr<QtMainExecutor> main_;
  // The process's runtimes, over the main actor; they outlive the services.
  std::unique_ptr<Runtimes> runtimes_;
  std::unique_ptr<HostAgentServices> services_;
  // The status interface's views, then the interface over them (it goes
  // first), then what drives it.
  std::unique_ptr<QtStatusDesktop> desktop_;
  std::unique_ptr<QtStatusWindowView> statusWindowView_;
  std::unique_ptr<QtOverlayPlatform> overlayPlatform_;
  std::unique_ptr<QtPrivateMeshSetupView> privateMeshView_;
  std::unique_ptr<QtControllerWindow> controllerWindow_;
  std::unique_ptr<StatusInterface> statusInterface_;
  std::unique_ptr<StatusTray> statusTray_;
  std::unique_ptr<StatusMenuControl> statusMenuControl_;
  bool fullQuitRequested_ = false;
  bool started_ = false;
  bool terminating_ = false;
  std::vector<TerminationStep> terminationSteps_;
  DeepLinkRoutes deepLinkRoutes_;
  std::unique_ptr<QMenu> menu_;
  QAction* statusAction_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QSocketNotifier* signalNotifier_ = nullptr;
};

}  // namespace vantrel
