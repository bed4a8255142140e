#pragma once
// The host agent application: start-up on the GUI thread, the tray icon with
// its status line and Quit, and the quit policy (an ordinary quit request
// keeps the agent running; a full quit or a system shutdown/logout ends it
// after the cleanup steps).

#include <QObject>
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
class HostAgentServices;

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

  // Deep links, in the order received; dropped before start-up.
  void openURLs(const std::vector<std::string>& urls);
  struct DeepLinkRoutes {
    std::function<void(const std::string& url)> accountCallback;
    std::function<void()> showController;
    std::function<void()> showDiagnostics;
  };
  void setDeepLinkRoutes(DeepLinkRoutes routes) { deepLinkRoutes_ = std::move(routes); }

  void setStatusLine(const QString& text);
  bool hasTrayIcon() const { return tray_ != nullptr; }
  QtMainExecutor& mainExecutor() { return *main_; }

 private:
  void installSignalHandlers();
  void onSignal();
  void closeWindowsToMenuBar();
  void finishTermination();
  void runTerminationSteps(std::size_t index);

  std::vector<std::string> fullArguments_;
  EnvironmentLookup environment_;
  std::unique_ptr<QtMainExecutor> main_;
  std::unique_ptr<HostAgentServices> services_;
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
