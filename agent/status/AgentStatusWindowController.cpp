#include "agent/status/AgentStatusWindowController.h"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "agent/status/StatusMenuSecurity.h"
#include "agent/status/StatusSettings.h"
#include "core/concurrency/RunOn.h"

namespace vantrel {
namespace {

namespace A = statusWindowAction;

asio::awaitable<PermissionState> refreshedOn(const asio::any_io_executor& executor,
                                             PermissionEnvironment& permissions) {
  return runOn<PermissionState>(executor, [&permissions] { return PermissionState::refresh(permissions); });
}

// Where the announcement stands now, for the owner asking about the local network.
std::string localDiscoveryNow(const LocalNetworkRuntimeStatus& local) {
  if (!local.isRunning || !local.port) return "The local network listener is not running now.";
  const std::string port = std::to_string(*local.port);
  const std::string name = local.serviceName.value_or("Vantrel");
  switch (local.discovery.state) {
    case LocalDiscoveryStatus::State::advertised: return "Now it is announced as " + name + " on port " + port + ".";
    case LocalDiscoveryStatus::State::announcing:
      return "Now it is being announced as " + name + " on port " + port + ".";
    case LocalDiscoveryStatus::State::notAdvertised: break;
  }
  return "Now it is not announced (" + local.discovery.reason + "): controllers find it only by its address, port " +
         port + ".";
}

}  // namespace

AgentStatusWindowController::AgentStatusWindowController(Dependencies dependencies)
    : d_(std::move(dependencies)),
      model_(initialStatusWindowModel(d_.localFirstMode, d_.versionLabel)),
      refreshTimer_(d_.main, d_.sleeper) {
  onPermissionStateChange = d_.onPermissionStateChange;
  applyAgentStatus(latestStatus_);
  applyLocalStatus(latestLocalStatus_);
  latestSecuritySnapshot_ = d_.securityAuditStore.response(100);
  applySecuritySnapshot();
  refreshReadinessPanel();
  refreshTimer_.start(kRefreshInterval, [this] { permissionRefreshTick(); });
}

AgentStatusWindowController::~AgentStatusWindowController() { *alive_ = false; }

void AgentStatusWindowController::openPermissionSettings(PermissionRequirement requirement) {
  // The pane's address still goes to the workspace, which keeps it.
  PermissionState::openPrivacySettings(settingsAnchor(requirement), d_.permissions);
  std::string message = effectivePermissionState().settingsGuidance(requirement);
  if (requirement == PermissionRequirement::localNetwork) message += " " + localDiscoveryNow(latestLocalStatus_);
  StatusAlert alert;
  alert.title = std::string(displayName(requirement)) + " on This Computer";
  alert.message = std::move(message);
  d_.desktop.presentAlert(std::move(alert), [](int) {});
}

void AgentStatusWindowController::presentWindow() {
  show();
  d_.view.present();
}

PermissionState AgentStatusWindowController::effectivePermissionState() const {
  if (latestPermissionState_) return *latestPermissionState_;
  return d_.permissionProvider ? d_.permissionProvider() : PermissionState{};
}

StatusWindowInputs AgentStatusWindowController::inputs() const {
  StatusWindowInputs in;
  in.localFirstMode = d_.localFirstMode;
  in.agentStatus = latestStatus_;
  in.localStatus = latestLocalStatus_;
  in.permissions = effectivePermissionState();
  in.securitySnapshot = latestSecuritySnapshot_;
  in.localNetworkEnabled = statusSettings::localNetworkEnabled(d_.settings);
  in.displayBundlePath = d_.displayBundlePath;
  in.privateMeshToolInstalled = !d_.privateMeshToolInstalled || d_.privateMeshToolInstalled();
  in.now = d_.clock.wallNow();
  return in;
}

void AgentStatusWindowController::show() { d_.view.show(model_); }

void AgentStatusWindowController::applyAgentStatus(const AgentRuntimeStatus& status) {
  latestStatus_ = status;
  renderStatusWindowAgent(model_, inputs());
  show();
}

void AgentStatusWindowController::applyLocalStatus(const LocalNetworkRuntimeStatus& status) {
  latestLocalStatus_ = status;
  renderStatusWindowLocal(model_, inputs());
  show();
}

void AgentStatusWindowController::applySecuritySnapshot() {
  renderStatusWindowSecurity(model_, inputs());
  show();
}

void AgentStatusWindowController::refreshReadinessPanel() {
  renderStatusWindowReadiness(model_, inputs());
  show();
}

void AgentStatusWindowController::updateIPhoneMicrophoneStatus(const std::optional<PhoneMicrophoneStatus>& status) {
  renderStatusWindowMicrophone(model_, status);
  show();
}

void AgentStatusWindowController::renderAccount(const AccountPresentation& account) {
  renderStatusWindowAccount(model_, account);
  show();
}

void AgentStatusWindowController::permissionRefreshTick() {
  const PermissionState state = effectivePermissionState();
  const bool probe = shouldStartAutomaticPermissionProbe(false, state);
  applyAgentStatus(latestStatus_);
  applyLocalStatus(latestLocalStatus_);
  if (probe) startPermissionProbe();
}

bool AgentStatusWindowController::shouldStartAutomaticPermissionProbe(bool manual, const PermissionState& state) {
  if (state.screenCaptureGranted || probing_) return false;
  const auto now = d_.clock.now();
  const auto minimum = manual
                           ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(kManualProbeInterval)
                           : std::chrono::duration_cast<std::chrono::steady_clock::duration>(kAutomaticProbeInterval);
  if (lastAutomaticScreenCaptureProbeAt_ && now - *lastAutomaticScreenCaptureProbeAt_ < minimum) return false;
  lastAutomaticScreenCaptureProbeAt_ = now;
  return true;
}

void AgentStatusWindowController::startPermissionProbe() {
  renderStatusWindowProbing(model_);
  show();
  probing_ = true;
  tasks_.spawn(d_.main.asioExecutor(), probe());
}

asio::awaitable<void> AgentStatusWindowController::probe() {
  auto alive = alive_;
  auto refreshing = refreshedOn(d_.background, d_.permissions);
  PermissionState state = co_await std::move(refreshing);
  if (!*alive) co_return;
  probing_ = false;
  latestPermissionState_ = state;
  if (onPermissionStateChange) onPermissionStateChange(state);
  applyAgentStatus(latestStatus_);
  applyLocalStatus(latestLocalStatus_);
}

void AgentStatusWindowController::permissionRefresh(bool manual) {
  const bool probe = shouldStartAutomaticPermissionProbe(manual, effectivePermissionState());
  applyAgentStatus(latestStatus_);
  applyLocalStatus(latestLocalStatus_);
  if (probe) startPermissionProbe();
}

asio::awaitable<void> AgentStatusWindowController::localEmergencyStop() {
  auto alive = alive_;
  EmergencyStopRequest request;
  request.revokeDirectAccess = true;
  request.endActiveSessions = true;
  request.reason = "Emergency stop from Mac status window";
  request.remoteAddress = "mac-menu";
  request.route = "mac-agent";
  co_await d_.localControlPlane.emergencyStop(std::move(request));
  if (!*alive) co_return;
  latestSecuritySnapshot_ = d_.securityAuditStore.response(100);
  applySecuritySnapshot();
  refreshReadinessPanel();
  applyLocalStatus(d_.localControlPlane.status());
}

void AgentStatusWindowController::perform(std::string_view action) {
  auto button = model_.buttons.find(action);
  if (button == model_.buttons.end() || !button->second.enabled) return;
  PermissionEnvironment& permissions = d_.permissions;
  if (action == A::kCopyPairingCode) {
    std::optional<std::string> code;
    if (!d_.localFirstMode) {
      if (auto* pairing = latestStatus_.connection.asPairing()) code = pairing->code;
    } else {
      code = latestLocalStatus_.pairingCode;
    }
    if (code) d_.desktop.copyText(*code);
  } else if (action == A::kRequestPermissions) {
    PermissionState::requestPermissions(true, permissions);
    permissionRefresh(false);
  } else if (action == A::kOpenScreenRecordingSetup) {
    PermissionState::requestScreenCaptureAccess(permissions);
    permissionRefresh(false);
  } else if (action == A::kOpenAccessibilitySetup) {
    (void)permissions.system.isProcessTrusted(true);
    PermissionState::openPrivacySettings("Privacy_Accessibility", permissions);
    permissionRefresh(false);
  } else if (action == A::kCheckPermissions) {
    permissionRefresh(true);
    if (onManualRefreshAction) onManualRefreshAction();
  } else if (action == A::kOpenScreenRecordingSettings) {
    openPermissionSettings(PermissionRequirement::screenRecording);
  } else if (action == A::kOpenAccessibilitySettings) {
    openPermissionSettings(PermissionRequirement::accessibility);
  } else if (action == A::kOpenLocalNetworkSettings) {
    openPermissionSettings(PermissionRequirement::localNetwork);
  } else if (action == A::kOpenAuditLog) {
    revealFileOrFolder(d_.desktop, d_.securityAuditStore.storagePath());
  } else if (action == A::kOpenAccount) {
    if (onAccountAction) onAccountAction();
  } else if (action == A::kResetPairing) {
    if (!d_.localFirstMode) {
      d_.coordinator.deleteAgentToken();
      d_.coordinator.setStatus(AgentRuntimeStatus::initial());
      d_.coordinator.start();
      applyAgentStatus(AgentRuntimeStatus::initial());
    } else if (d_.localControlPlane.resetPairingCode()) {
      applyLocalStatus(d_.localControlPlane.status());
    }
  } else if (action == A::kStartAgent) {
    if (!d_.localFirstMode) {
      d_.coordinator.start();
      applyAgentStatus(AgentRuntimeStatus::initial());
    } else if (statusSettings::localNetworkEnabled(d_.settings)) {
      d_.localControlPlane.start();
      applyLocalStatus(d_.localControlPlane.status());
    } else {
      applyAgentStatus(latestStatus_);
    }
  } else if (action == A::kEmergencyStop) {
    if (!d_.localFirstMode) {
      d_.coordinator.emergencyStop();
      applyAgentStatus(latestStatus_);
    } else {
      tasks_.spawn(d_.main.asioExecutor(), localEmergencyStop());
    }
  }
}

}  // namespace vantrel
