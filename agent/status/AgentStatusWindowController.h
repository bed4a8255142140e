#pragma once
// The status window's logic: it keeps the last agent status, local status,
// security snapshot and permission state, renders them into the window's
// model on every change and every 1.25 s, probes the permissions again (at
// most every 5 s, 1 s for "Check Again") while screen capture is missing,
// and performs the window's thirteen buttons. The window (a view) only shows
// the model and sends button presses back.
//
// Main actor. Include only from async code (pulls in asio's coroutine types).

#include <asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/local/SecurityAuditStore.h"
#include "agent/status/MainTimer.h"
#include "agent/status/StatusServices.h"
#include "agent/status/StatusWindowModel.h"
#include "core/concurrency/Tasks.h"
#include "core/settings/SettingsStore.h"

namespace vantrel {

class AgentStatusWindowController {
 public:
  static constexpr std::chrono::milliseconds kRefreshInterval{1250};
  static constexpr std::chrono::seconds kAutomaticProbeInterval{5};
  static constexpr std::chrono::seconds kManualProbeInterval{1};

  struct Dependencies {
    MainExecutor& main;
    Sleeper& sleeper;
    const Clock& clock;
    StatusWindowView& view;
    StatusLocalControlPlane& localControlPlane;
    StatusAgentCoordinator& coordinator;
    SecurityAuditStore& securityAuditStore;
    StatusDesktop& desktop;
    PermissionEnvironment& permissions;
    const SettingsStore& settings;
    // Where the permission probe runs (it blocks).
    asio::any_io_executor background;
    bool localFirstMode = true;
    std::function<PermissionState()> permissionProvider;
    std::function<void(const PermissionState&)> onPermissionStateChange;
    std::optional<std::string> displayBundlePath;
    std::string versionLabel;
    // Whether the Tailscale tool is installed, asked at each rendering
    // (unset: taken as installed).
    std::function<bool()> privateMeshToolInstalled;
  };

  // Renders once, loads the first security snapshot and starts the refresh timer.
  explicit AgentStatusWindowController(Dependencies dependencies);
  ~AgentStatusWindowController();
  AgentStatusWindowController(const AgentStatusWindowController&) = delete;
  AgentStatusWindowController& operator=(const AgentStatusWindowController&) = delete;

  void presentWindow();
  bool hasWindow() const { return true; }

  void applyAgentStatus(const AgentRuntimeStatus& status);
  void applyLocalStatus(const LocalNetworkRuntimeStatus& status);
  void applySecuritySnapshot();
  void refreshReadinessPanel();
  void updateIPhoneMicrophoneStatus(const std::optional<PhoneMicrophoneStatus>& status);
  void renderAccount(const AccountPresentation& account);

  void setLatestSecuritySnapshot(std::optional<SecurityAuditResponse> snapshot) {
    latestSecuritySnapshot_ = std::move(snapshot);
  }
  void setLatestPermissionState(const PermissionState& state) { latestPermissionState_ = state; }
  const AgentRuntimeStatus& latestStatus() const { return latestStatus_; }
  const LocalNetworkRuntimeStatus& latestLocalStatus() const { return latestLocalStatus_; }
  const std::optional<PermissionState>& latestPermissionState() const { return latestPermissionState_; }

  // Set by the owner right after construction.
  std::function<void()> onAccountAction;
  std::function<void()> onManualRefreshAction;
  std::function<void(const PermissionState&)> onPermissionStateChange;

  // A button press, by its action's selector; unknown names and disabled
  // buttons do nothing.
  void perform(std::string_view action);
  // The settings behind a permission. This platform's desktops keep none
  // for what the agent needs (an X display, its XTest, avahi-daemon): the
  // press says whether it is met now and how to meet it.
  void openPermissionSettings(PermissionRequirement requirement);

  // The refresh tick, the probe gate and the probe.
  void permissionRefreshTick();
  bool shouldStartAutomaticPermissionProbe(bool manual, const PermissionState& state);
  void startPermissionProbe();
  bool probeRunning() const { return probing_; }

  const StatusWindowModel& model() const { return model_; }

 private:
  PermissionState effectivePermissionState() const;
  StatusWindowInputs inputs() const;
  void show();
  void permissionRefresh(bool manual);
  asio::awaitable<void> probe();
  asio::awaitable<void> localEmergencyStop();

  Dependencies d_;
  StatusWindowModel model_;
  AgentRuntimeStatus latestStatus_ = AgentRuntimeStatus::initial();
  LocalNetworkRuntimeStatus latestLocalStatus_;
  std::optional<SecurityAuditResponse> latestSecuritySnapshot_;
  std::optional<PermissionState> latestPermissionState_;
  MainRepeatingTimer refreshTimer_;
  bool probing_ = false;
  std::optional<Clock::Instant> lastAutomaticScreenCaptureProbeAt_;
  TaskGroup tasks_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantrel
