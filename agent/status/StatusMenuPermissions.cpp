#include "agent/status/StatusMenuPermissions.h"

#include "agent/status/AgentStatusWindowController.h"
#include "agent/status/StatusSettings.h"
#include "agent/status/StatusTexts.h"
#include "core/concurrency/RunOn.h"

namespace vantrel {

namespace {

asio::awaitable<PermissionState> refreshPermissionsOn(const asio::any_io_executor& executor,
                                                      PermissionEnvironment& permissions) {
  return runOn<PermissionState>(executor, [&permissions] { return PermissionState::refresh(permissions); });
}

}  // namespace

StatusMenuPermissions::StatusMenuPermissions(StatusMenuSite& site, Dependencies dependencies)
    : site_(site),
      d_(std::move(dependencies)),
      state_(PermissionState::current(d_.permissions)),
      readinessTimer_(d_.main, d_.sleeper) {}

StatusMenuPermissions::~StatusMenuPermissions() {
  *alive_ = false;
  startupReminder_.cancel();
}

void StatusMenuPermissions::start() {
  auto readiness = [this] { site_.spawn(refreshPermissionReadiness()); };
  readinessTimer_.start(kReadinessInterval, readiness);
  readiness();
  startupReminder_ = runOnMainAfter(d_.main, d_.sleeper, kStartupReminderDelay, [this, alive = alive_] {
    if (*alive) showStartupPermissionReminder();
  });
}

void StatusMenuPermissions::adopt(const PermissionState& state) {
  state_ = state;
  AgentStatusWindowController& window = site_.statusWindow();
  window.setLatestPermissionState(state);
  if (window.onPermissionStateChange) window.onPermissionStateChange(state);
  window.applyAgentStatus(window.latestStatus());
  window.applyLocalStatus(window.latestLocalStatus());
}

asio::awaitable<void> StatusMenuPermissions::refreshPermissionReadiness() {
  auto alive = alive_;
  PermissionState state = co_await refreshPermissionsOn(d_.background, d_.permissions);
  if (!*alive) co_return;
  adopt(state);
  renderPermissionItem(site_.editableMenu(), state);
  site_.renderAgentStatus();
}

asio::awaitable<bool> StatusMenuPermissions::presentStatusWindowIfPermissionsMissing(bool prompt) {
  auto alive = alive_;
  if (!statusSettings::incomingConnectionsEnabled(d_.settings)) co_return false;
  PermissionState state = co_await refreshPermissionsOn(d_.background, d_.permissions);
  if (!*alive) co_return false;
  adopt(state);
  if (requiredPermissionsReady(state)) co_return false;
  site_.statusWindow().presentWindow();
  if (prompt && !permissionSetupPromptedThisLaunch_) {
    permissionSetupPromptedThisLaunch_ = true;
    PermissionState::requestPermissions(true, d_.permissions);
  }
  co_await refreshPermissionReadiness();
  co_return true;
}

void StatusMenuPermissions::showStartupPermissionReminder() {
  if (didShowStartupPermissionReminder_) return;
  const PermissionState state = PermissionState::current(d_.permissions);
  if (state.screenCaptureGranted && state.accessibilityGranted && state.localNetworkConfigured) return;
  didShowStartupPermissionReminder_ = true;
  site_.statusWindow().presentWindow();
  std::optional<std::string> displayPath;
  if (const auto path = d_.desktop.applicationPath(); !path.empty()) {
    displayPath = displayBundlePath(path, d_.environment("HOME").value_or(""));
  }
  StatusAlert alert;
  alert.title = "Vantrel needs host permissions.";
  alert.message = "This Mac cannot be viewed or controlled yet. " + state.missingPermissionsGuidance(displayPath);
  alert.style = StatusAlert::Style::warning;
  alert.buttons.clear();
  const std::vector<PermissionRequirement> missing = state.missingRequirements();
  for (PermissionRequirement requirement : missing)
    alert.buttons.push_back("Open " + std::string(displayName(requirement)));
  alert.buttons.push_back("Open Host Diagnostics");
  alert.buttons.push_back("Not Now");
  d_.desktop.presentAlert(std::move(alert), [this, alive = alive_, missing](int button) {
    if (*alive) handleStartupPermissionReminderResponse(button, missing);
  });
}

void StatusMenuPermissions::handleStartupPermissionReminderResponse(int button,
                                                                    std::vector<PermissionRequirement> missing) {
  if (button < 0) return;
  const auto index = static_cast<std::size_t>(button);
  if (index < missing.size()) {
    site_.statusWindow().openPermissionSettings(missing[index]);
  } else if (index == missing.size()) {
    site_.statusWindow().presentWindow();
  }
}

void StatusMenuPermissions::requestPermissions() {
  permissionSetupPromptedThisLaunch_ = true;
  site_.statusWindow().presentWindow();
  PermissionState::requestPermissions(true, d_.permissions);
  site_.spawn(refreshPermissionReadiness());
}

}  // namespace vantrel
