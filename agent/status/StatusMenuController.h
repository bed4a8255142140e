#pragma once
// The host's tray presence and the coordinator of its status interface: it
// owns the tray menu's model and the status window's logic, turns the
// coordinator's and the local control plane's status callbacks into menu
// lines, sends each chosen item to the part that performs it, and starts the
// local control plane and the coordinator as the two connection switches
// allow, re-applying them at every settings change. The parts, each with its
// own state and timers: account, updates, security, private mesh, the
// session overlay and the permissions behind the status window. They reach
// the menu, the status window, alerts and the main actor's work through
// `StatusMenuSite`, which this class implements.
//
// Everything here runs on the main actor. Callbacks from services and timers
// only queue work there, and work that outlives a call checks that the
// controller still exists after every wait. No toolkit is involved: the tray
// adapter shows `menu()` and sends chosen items to `perform`.
//
// Include only from async code (pulls in asio's coroutine types).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/local/SecurityAuditStore.h"
#include "agent/status/AgentStatusWindowController.h"
#include "agent/status/MainTimer.h"
#include "agent/status/PrivateMeshSetup.h"
#include "agent/status/StatusMenuAccount.h"
#include "agent/status/StatusMenuModel.h"
#include "agent/status/StatusMenuOverlay.h"
#include "agent/status/StatusMenuPermissions.h"
#include "agent/status/StatusMenuPrivateMesh.h"
#include "agent/status/StatusMenuSecurity.h"
#include "agent/status/StatusMenuSite.h"
#include "agent/status/StatusMenuUpdates.h"
#include "agent/status/StatusServices.h"
#include "agent/status/StatusTexts.h"
#include "agent/status/UpdateDelivery.h"
#include "core/concurrency/Tasks.h"
#include "core/settings/SettingsStore.h"

namespace vantrel {

class StatusMenuController final : private StatusMenuSite, private StatusOverlayOwner {
 public:
  // The notification posted after account sign-in, its failure and sign-out.
  static constexpr std::string_view kAccountSessionChangedName = "app.vantrel.accountSessionChanged";

  struct Dependencies {
    MainExecutor& main;
    const Clock& clock;
    Sleeper& sleeper;
    SettingsStore& settings;
    EnvironmentLookup environment;
    // Blocking work (permission probes, update state, the Tailscale tool).
    asio::any_io_executor background;

    StatusLocalControlPlane& localControlPlane;
    StatusAgentCoordinator& coordinator;
    SecurityAuditStore& securityAuditStore;
    StatusControllerWindow& controllerWindow;
    StatusWindowView& statusWindowView;
    StatusSessionOverlay& overlay;
    PrivateMeshSetupView& privateMeshView;
    StatusDesktop& desktop;
    PermissionEnvironment& permissions;
    bool cloudAgentEnabled = false;

    // Update delivery and the durable update state.
    MacAgentManualDeliveryCoordinating& manualDelivery;
    // Observes the update outcome (throws when the state cannot be read safely).
    std::function<MacAgentUpdateOutcomeObservation()> updateOutcomeObserver;
    // Acknowledges an outcome by its transaction (throws when it cannot).
    std::function<void(const std::string& transactionID)> updateOutcomeAcknowledger;
    std::string updateLogPath;
    std::chrono::milliseconds updateOutcomePoll{100};
    std::chrono::milliseconds accountCallbackTimeout{8000};

    // The route access log ("home-direct-access.json").
    std::filesystem::path accessLogPath;
    PrivateMeshSetup privateMesh;
    // The phone microphone probe; unset: no microphone line.
    std::function<std::optional<PhoneMicrophoneStatus>()> probeMicrophone;
    // Phone host mode is on and an iPhone Mirroring application exists;
    // the path that opens it.
    std::function<std::optional<std::string>()> phoneMirroringApplication;
    // Asks for notification authorization (the answer is not used).
    std::function<void()> requestNotificationAuthorization;
    std::string versionLabel;
  };

  // Builds the menu, the status window's logic and every collaborator's
  // wiring. Nothing runs until `start`.
  static std::shared_ptr<StatusMenuController> make(Dependencies dependencies);
  ~StatusMenuController();
  StatusMenuController(const StatusMenuController&) = delete;
  StatusMenuController& operator=(const StatusMenuController&) = delete;

  // Renders the first statuses, starts the timers, the update outcome
  // monitor and the first application of the connection switches.
  void start();
  // The window choice at launch: the status window while a required
  // permission is missing, the controller window otherwise.
  void presentStatusWindowAfterLaunch();
  void stopUpdateOutcomeMonitor() { updates_.stopUpdateOutcomeMonitor(); }
  asio::awaitable<void> stopUpdateOutcomeMonitorAndWait() { return updates_.stopUpdateOutcomeMonitorAndWait(); }
  // Quit's first step: the update-outcome monitor stopped and its last run
  // over (an outcome being acknowledged finishes), then `next` on the main
  // actor. An outcome alert left open holds quit up to kQuitMonitorWait.
  static constexpr std::chrono::seconds kQuitMonitorWait{5};
  void stopUpdateOutcomeMonitorThen(std::function<void()> next);

  // Deep links.
  void handleAccountCallback(const std::string& url);
  void presentStatusWindow();
  void showControllerWindow();

  // The menu as the tray shows it; `onMenuChange` runs after each change.
  const StatusMenuModel& menu() const { return menu_; }
  std::function<void()> onMenuChange;
  // A chosen item (its action), or a "Controllers" submenu entry.
  void perform(StatusMenuItem item);
  void performControllersEntry(std::size_t index) { security_.performControllersEntry(index); }
  // A button of the private-mesh set-up window shown last, by its action's
  // selector ("openURL", "copyURL", "copyRouteCode", "copyServeCommand").
  void performPrivateMeshSetupAction(std::string_view action) { privateMesh_.performPrivateMeshSetupAction(action); }
  // What the set-up window shown last carries.
  const std::optional<PrivateMeshSetupPresentation>& privateMeshSetup() const {
    return privateMesh_.privateMeshSetup();
  }

  AgentStatusWindowController& statusWindow() override { return *statusWindow_; }
  const AgentRuntimeStatus& latestStatus() const { return latestStatus_; }
  const LocalNetworkRuntimeStatus& latestLocalStatus() const { return latestLocalStatus_; }
  const PermissionState& permissionState() const { return permissions_.state(); }

  // ---- the steps, reachable for tests ----
  void applyAgentStatus(const AgentRuntimeStatus& status);
  void applyLocalStatus(const LocalNetworkRuntimeStatus& status);
  asio::awaitable<void> applyConnectionSettings();
  asio::awaitable<void> refreshPermissionReadiness() { return permissions_.refreshPermissionReadiness(); }
  asio::awaitable<bool> presentStatusWindowIfPermissionsMissing(bool prompt) {
    return permissions_.presentStatusWindowIfPermissionsMissing(prompt);
  }
  void showStartupPermissionReminder() { permissions_.showStartupPermissionReminder(); }
  void refreshIPhoneMicrophoneStatus();
  void applySecuritySnapshot(const SecurityAuditResponse& snapshot) { security_.applySecuritySnapshot(snapshot); }
  void refreshControllerApprovals() { security_.refreshControllerApprovals(); }
  asio::awaitable<SecurityEmergencyStopResponse> performLocalEmergencyStop(std::string reason) override;
  void pollCaddyAccessLog() { security_.pollCaddyAccessLog(); }
  asio::awaitable<void> refreshAccountStatus() { return account_.refreshAccountStatus(); }
  void startUpdateCheck(bool automatic) { updates_.startUpdateCheck(automatic); }
  void configureAutomaticUpdateChecks(bool runNow) { updates_.configureAutomaticUpdateChecks(runNow); }
  void startUpdateOutcomeMonitor(bool silent, std::optional<MacAgentUpdateOutcomeObservation> initial) {
    updates_.startUpdateOutcomeMonitor(silent, std::move(initial));
  }
  bool presentBlockedDelivery(const MacAgentManualDeliveryGate& gate, bool silent) {
    return updates_.presentBlockedDelivery(gate, silent);
  }
  bool updateDeliveryBlockedForRecovery() const { return updates_.updateDeliveryBlockedForRecovery(); }
  const MacAgentControllerUpdateRecoveryState& updateRecoveryState() const { return updates_.updateRecoveryState(); }
  MacAgentControllerUpdateRecoveryState& updateRecoveryState() { return updates_.updateRecoveryState(); }
  // The manual-recovery texts the menu shows, for the window's banners too.
  const ManualRecoveryTexts& updateRecoveryTexts() const { return updates_.recoveryTexts(); }
  bool updateCheckTimerArmed() const { return updates_.updateCheckTimerArmed(); }
  bool didShowStartupPermissionReminder() const { return permissions_.didShowStartupPermissionReminder(); }
  const std::optional<std::string>& lastNotifiedSecurityEventId() const {
    return security_.lastNotifiedSecurityEventId();
  }
  bool latestAccountIsSignedIn() const { return account_.latestAccountIsSignedIn(); }

  // The timers' intervals.
  static constexpr std::chrono::seconds kMicrophoneInterval{1};

 private:
  explicit StatusMenuController(Dependencies dependencies);
  void construct();
  void configureMenu();
  void changed();
  StatusMenuModel& editableMenu() override { return menu_; }
  void menuChanged() override { changed(); }
  void renderAgentStatus() override { applyAgentStatus(latestStatus_); }
  void alert(std::string title, std::string message) override;
  void sessionActiveAlert() override;
  void spawn(asio::awaitable<void> task) override;
  ConnectionSwitches switches() const;
  StatusMenuContext context() const;

  // Basic actions.
  void copyPairingCode();
  void copyLocalPairingCode();
  void openIPhoneMirroring();
  void selectIdleSmoothness(std::string_view mode);
  void refreshIdleSmoothnessMenuState();
  void toggleIPhoneMicrophoneStatus();
  void writePairingCodeFile(const std::string& code, const std::string& expiresAt);

  // The agent items.
  void startAgent();
  void resetPairing();
  void stopAgent();
  void renderAfterLocalStop() override;

  Dependencies d_;
  std::weak_ptr<StatusMenuController> weak_;
  StatusMenuModel menu_;
  std::unique_ptr<AgentStatusWindowController> statusWindow_;

  AgentRuntimeStatus latestStatus_ = AgentRuntimeStatus::initial();
  LocalNetworkRuntimeStatus latestLocalStatus_;
  // Read by the plane's synchronous question, possibly off the main actor.
  std::shared_ptr<std::atomic<std::int64_t>> latestCoordinatorActiveSessions_ =
      std::make_shared<std::atomic<std::int64_t>>(0);
  std::optional<bool> lastAppliedAcceptIncoming_;
  std::optional<bool> lastAppliedLocalNetworkEnabled_;

  MainRepeatingTimer microphoneTimer_;
  SettingsObservation settingsObservation_;

  StatusMenuAccount account_;
  StatusMenuUpdates updates_;
  StatusMenuSecurity security_;
  StatusMenuPrivateMesh privateMesh_;
  StatusMenuOverlay overlay_;
  StatusMenuPermissions permissions_;

  TaskGroup tasks_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantrel
