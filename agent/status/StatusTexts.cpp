#include "agent/status/StatusTexts.h"

#include <algorithm>

#include "core/util/RelativeTimeText.h"
#include "core/util/Text.h"

namespace vantrel {
namespace {

using I = StatusMenuItem;

bool isUp(const LocalNetworkRuntimeStatus& local) { return local.isRunning && local.port.has_value(); }

}  // namespace

std::string outcomeDisplayText(std::string outcome) {
  std::replace(outcome.begin(), outcome.end(), '_', ' ');
  return outcome;
}

bool requiredPermissionsReady(const PermissionState& permissions) {
  return permissions.screenCaptureGranted && permissions.accessibilityGranted;
}

std::string heartbeatText(std::optional<std::chrono::system_clock::time_point> date,
                          std::chrono::system_clock::time_point now) {
  if (!date) return "Waiting for first heartbeat";
  return "Heartbeat " + relativeTimeText(*date, now, true);
}

AgentRuntimeStatus localAgentRuntimeStatus(const ConnectionSwitches& switches, const LocalNetworkRuntimeStatus& local) {
  AgentRuntimeStatus status;
  if (!switches.incomingConnectionsEnabled) {
    status.connection = AgentConnectionState::stopped();
    return status;
  }
  if (!switches.localNetworkEnabled) {
    status.connection = AgentConnectionState::degraded(std::string(kLocalNetworkDisabledMessage));
    status.lastError = std::string(kLocalNetworkDisabledMessage);
  } else if (hasText(local.lastError)) {
    status.connection = AgentConnectionState::degraded(*local.lastError);
    status.lastError = local.lastError;
  } else if (local.isRunning) {
    status.connection = AgentConnectionState::online("Local Network");
  } else {
    status.connection = AgentConnectionState::starting();
  }
  status.activeSessions = local.activeSessions;
  status.activeWebRTCSessions = local.activeWebRTCSessions;
  status.activeNativeVideoToolboxSessions = local.activeNativeVideoToolboxSessions;
  return status;
}

LocalNetworkRuntimeStatus effectiveLocalStatus(const LocalNetworkRuntimeStatus& given,
                                               const ConnectionSwitches& switches,
                                               const LocalNetworkRuntimeStatus& previous) {
  if (switches.incomingConnectionsEnabled && switches.localNetworkEnabled) return given;
  LocalNetworkRuntimeStatus disabled;
  disabled.serviceName = previous.serviceName;
  disabled.lastError =
      std::string(!switches.incomingConnectionsEnabled ? kIncomingDisabledInSettings : kDisabledInSettings);
  return disabled;
}

std::string videoTransportText(const AgentRuntimeStatus& status, const StatusMenuContext& context) {
  if (status.activeNativeVideoToolboxSessions >= 1) {
    return "Video: Native VideoToolbox (" + std::to_string(status.activeNativeVideoToolboxSessions) + ")";
  }
  if (status.activeWebRTCSessions >= 1) return "Video: WebRTC (" + std::to_string(status.activeWebRTCSessions) + ")";
  if (context.cloudAgentEnabled) return "Video: waiting for iPhone session";
  if (context.latestLocalStatus.activeFallbackFrameSessions >= 1) {
    return "Video: Encrypted JPEG fallback (" + std::to_string(context.latestLocalStatus.activeFallbackFrameSessions) +
           ")";
  }
  return "Video: waiting for iPhone session";
}

void renderPermissionItem(StatusMenuModel& menu, const PermissionState& permissions) {
  const bool ready = requiredPermissionsReady(permissions);
  menu[I::permission].title = ready ? "Permissions Ready" : "Start Permission Setup...";
  menu[I::permission].enabled = !ready;
}

void renderAgentLines(StatusMenuModel& menu, const AgentRuntimeStatus& status, const StatusMenuContext& context) {
  const bool cloud = context.cloudAgentEnabled;
  const bool ready = requiredPermissionsReady(context.permissions);
  const AgentConnectionState& connection = status.connection;
  const LocalNetworkRuntimeStatus& local = context.latestLocalStatus;

  std::string tooltip;
  std::string state;
  std::string detail;
  if (auto* pairing = connection.asPairing()) {
    tooltip = "Vantrel Mac Agent: Pairing";
    state = "Pairing Code: " + pairing->code;
    detail = "Expires: " + pairing->expiresAt;
  } else if (auto* online = connection.asOnline()) {
    tooltip = (status.activeSessions >= 1 ? "Vantrel Mac Agent: Live session on " : "Vantrel Mac Agent: Online on ") +
              online->deviceName;
    state = cloud ? "Online: " + online->deviceName : "Ready for iPhone";
    if (cloud) {
      detail = heartbeatText(status.lastHeartbeatAt, context.now);
    } else if (local.pairingLocked) {
      detail = std::string(kLocalPairingLockedLine);
    } else if (local.pairingCode) {
      detail = "Local Pairing Code: " + *local.pairingCode;
    } else {
      detail = "Local pairing code unavailable";
    }
  } else if (auto* degraded = connection.asDegraded()) {
    tooltip = "Vantrel Mac Agent: Needs attention";
    state = "Needs Attention";
    detail = userFacingAPIErrorMessage(degraded->message, cloud);
  } else if (connection.isStarting()) {
    tooltip = "Vantrel Mac Agent: Starting";
    state = "Starting";
    detail = cloud ? "Preparing device identity" : "Starting Local Network listener";
  } else {
    tooltip = "Vantrel Mac Agent: Emergency stop active";
    state = "Emergency Stop Active";
    detail = "No heartbeats or commands are running";
  }
  if (context.switches.incomingConnectionsEnabled && !ready && !connection.isStopped()) {
    tooltip = "Vantrel Mac Agent: Setup required";
    state = "Setup Required: " + joinedWith(context.permissions.missingRequiredPermissionLabels(), " + ");
    detail = context.permissions.requiredPermissionsSummary();
  }
  menu.tooltip = tooltip;
  menu[I::statusLine].title = state;
  menu[I::detailLine].title = detail;

  menu[I::sessionLine].title = std::to_string(status.activeSessions) + " session(s), " +
                               std::to_string(status.pendingCommands) + " command(s), " +
                               (context.permissions.screenCaptureGranted ? "Screen OK" : "Screen Missing") + " / " +
                               (context.permissions.accessibilityGranted ? "Input OK" : "Input Missing");
  renderPermissionItem(menu, context.permissions);
  menu[I::transportLine].title = videoTransportText(status, context);

  menu[I::copyPairingCode].enabled = connection.asPairing() != nullptr;
  menu[I::copyLocalPairingCode].enabled =
      context.switches.localNetworkEnabled && !local.pairingLocked && hasText(local.pairingCode);
  menu[I::reset].enabled = cloud || hasText(local.pairingCode);

  bool startEnabled = false;
  bool stopEnabled = false;
  if (!context.switches.incomingConnectionsEnabled || (!cloud && !context.switches.localNetworkEnabled)) {
    // both stay disabled
  } else if (connection.isStopped()) {
    startEnabled = true;
  } else if (cloud) {
    stopEnabled = true;
  } else {
    startEnabled = !local.isRunning;
    stopEnabled = true;
  }
  menu[I::start].enabled = startEnabled;
  menu[I::stop].enabled = stopEnabled;
}

void renderLocalLines(StatusMenuModel& menu, const LocalNetworkRuntimeStatus& local, const StatusMenuContext& context) {
  const bool ready = requiredPermissionsReady(context.permissions);
  const bool up = isUp(local);
  const std::string port = local.port ? std::to_string(*local.port) : std::string();
  const auto& switches = context.switches;

  std::string network;
  std::string mesh;
  std::string relay;
  if (!switches.incomingConnectionsEnabled) {
    network = "Local Network: Incoming off";
    mesh = "Private Mesh: Incoming off";
    relay = "Relay Disabled: Incoming off";
  } else if (!switches.localNetworkEnabled) {
    network = "Local Network: Off in Settings";
    mesh = "Private Mesh: Local agent disabled";
    relay = "Relay Disabled: Local agent disabled";
  } else if (!up && local.lastError) {
    network = "Local Network: " + *local.lastError;
    mesh = "Private Mesh: Local agent unavailable";
    relay = "Relay Disabled: Local agent unavailable";
  } else if (!up) {
    network = "Local Network: Starting";
    mesh = "Private Mesh: Starting";
    relay = "Relay Disabled: Waiting for local agent";
  } else if (ready) {
    network = "Local Network: On, port " + port;
    mesh = "Private Mesh: Tailscale Serve HTTPS to 127.0.0.1:" + port;
    relay = "Relay Disabled: use Local Network or Private Mesh";
  } else {
    network = "Local Network: Setup required, port " + port;
    mesh = "Private Mesh: setup required before live control";
    relay = "Relay Disabled: use Local Network or Private Mesh";
  }
  // Listening but not announced: controllers on the network will not find it.
  if (up && local.discovery.state == LocalDiscoveryStatus::State::notAdvertised) network += ", not advertised";
  if (up && switches.incomingConnectionsEnabled && switches.localNetworkEnabled) network += takenPortSuffix(local);
  menu[I::localNetworkLine].title = network;
  menu[I::privateMeshLine].title = mesh;
  menu[I::directInternetLine].title = relay;

  const bool routesUp = switches.incomingConnectionsEnabled && switches.localNetworkEnabled && up;
  menu[I::openWebConsole].enabled = routesUp;
  menu[I::openIPhoneMirroring].enabled = routesUp && context.phoneMirroringAvailable;
  menu[I::copyWebConsoleURL].enabled = routesUp;
  menu[I::copyPrivateMeshServeCommand].enabled = routesUp;
  menu[I::showPrivateMeshSetupQR].enabled = routesUp;

  if (!switches.incomingConnectionsEnabled || !switches.localNetworkEnabled) {
    menu[I::localPairingLine].title = "Local Pairing Code: Disabled";
    menu[I::copyLocalPairingCode].enabled = false;
  } else if (local.pairingLocked) {
    menu[I::localPairingLine].title = std::string(kLocalPairingLockedLine);
    menu[I::copyLocalPairingCode].enabled = false;
  } else if (local.pairingCode) {
    menu[I::localPairingLine].title = "Local Pairing Code: " + *local.pairingCode;
    menu[I::copyLocalPairingCode].enabled = true;
  } else {
    menu[I::localPairingLine].title = "Local Pairing Code: Unavailable";
    menu[I::copyLocalPairingCode].enabled = false;
  }
}

void applyLocalOnlyTitles(StatusMenuModel& menu) {
  menu[I::openWindow].title = "Open Vantrel Pairing";
  menu[I::openController].title = "Open Local Agent Diagnostics";
  menu[I::start].title = "Start Local Agent";
  menu[I::reset].title = "Reset Local Pairing Code";
  menu[I::stop].title = "Emergency Stop Local Sessions";
  menu[I::copyPairingCode].hidden = true;
}

std::string securitySummaryTitle(const SecurityAuditResponse& snapshot) {
  std::string title = "Security Monitor: " + std::to_string(snapshot.blocks.size()) + " blocked, ";
  if (snapshot.events.empty()) return title + "no events";
  const SecurityAuditEvent& newest = snapshot.events.front();
  return title + "latest " + newest.remoteAddress + " " + newest.outcome;
}

std::optional<std::string> securityNotificationText(const SecurityAuditEvent& event) {
  if (event.outcome == "local_pairing_locked_out") {
    return "Local pairing locked after too many wrong codes. Reset the local pairing code from the menu bar to "
           "re-enable it.";
  }
  static const std::string_view notified[] = {"auth_failed", "rate_limited", "blocked", "session_started",
                                              "public_access_denied"};
  const bool routeNotified = event.route == "direct-internet" || event.route == "private-mesh";
  const bool outcomeNotified = std::find(std::begin(notified), std::end(notified), event.outcome) != std::end(notified);
  if (!routeNotified || !outcomeNotified) return std::nullopt;
  const std::string routeName = event.route == "private-mesh" ? "Private Mesh" : "retired Direct Internet";
  return outcomeDisplayText(event.outcome) + " on " + routeName + " from " + event.remoteAddress;
}

std::string controllersMenuTitle(std::size_t pending, std::size_t approved) {
  if (pending > 0) return "Controllers (" + std::to_string(pending) + " waiting)";
  return "Controllers (" + std::to_string(approved) + " approved)";
}

std::vector<ControllersSubmenuEntry> controllersSubmenu(const std::vector<PendingControllerSummary>& pending,
                                                        const std::vector<ApprovedControllerSummary>& approved,
                                                        bool sessionActive) {
  using Action = ControllersSubmenuEntry::Action;
  std::vector<ControllersSubmenuEntry> entries;
  const ControllersSubmenuEntry separator{true, "", false, Action::none, 0};
  auto display = [](std::string title) {
    return ControllersSubmenuEntry{false, std::move(title), false, Action::none, 0};
  };
  if (sessionActive) {
    entries.push_back(display("End the active session to approve or revoke a controller"));
    entries.push_back(separator);
  }
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const auto& summary = pending[i];
    const int tag = static_cast<int>(i);
    entries.push_back({false,
                       sessionActive
                           ? "Approve controller (details hidden while a session is active)"
                           : "Approve " + summary.fingerprint + " (" + summary.credentialKind + ", first seen " +
                                 summary.firstSeenAt + " from " + summary.firstSeenAddress + ")",
                       !sessionActive, Action::approve, tag});
    entries.push_back({false, sessionActive ? "Refuse controller" : "Refuse " + summary.fingerprint, !sessionActive,
                       Action::refuse, tag});
  }
  // One entry clears a queue that someone with the pairing code filled.
  if (pending.size() > 1) {
    entries.push_back({false, "Refuse All " + std::to_string(pending.size()) + " Waiting Controllers", !sessionActive,
                       Action::refuseAll, 0});
  }
  if (pending.empty()) entries.push_back(display("No controllers waiting for approval"));
  entries.push_back(separator);
  if (approved.empty()) {
    entries.push_back(display("No approved controllers"));
    return entries;
  }
  for (std::size_t i = 0; i < approved.size(); ++i) {
    const auto& summary = approved[i];
    std::string title = "Revoke controller (details hidden while a session is active)";
    if (!sessionActive) {
      title = "Revoke " + summary.fingerprint + " (" + (summary.label ? *summary.label + ", " : std::string()) +
              summary.credentialKind + ")";
    }
    entries.push_back({false, std::move(title), !sessionActive, Action::revoke, static_cast<int>(i)});
  }
  return entries;
}

AccountPresentation accountSignedOut(std::string message) {
  AccountPresentation p;
  p.menuTitle = "Account: Log in";
  p.signOutTitle = "Account: Log out";
  p.signOutHidden = true;
  p.signOutEnabled = true;
  p.badge = "Log in";
  p.badgeColor = StatusColor::orange;
  p.detail = std::move(message);
  p.button = "Log In";
  p.signedIn = false;
  p.email = std::optional<std::string>();
  return p;
}

AccountPresentation accountSignedIn(const std::optional<std::string>& email, bool busy) {
  AccountPresentation p;
  std::optional<std::string> trimmed;
  if (email) trimmed = std::string(trimmedWhitespaceAndNewlines(*email));
  const bool present = trimmed && !trimmed->empty();
  p.menuTitle = present ? "Account: Manage account (" + *trimmed + ")" : "Account: Manage account";
  p.signOutTitle = "Account: Log out";
  p.signOutHidden = false;
  p.signOutEnabled = !busy;
  p.badge = "Logged in";
  p.badgeColor = StatusColor::blue;
  p.detail = present ? "Logged in as " + *trimmed : "Logged in to your Vantrel account.";
  p.button = "Manage Account";
  p.signedIn = true;
  p.email = trimmed;
  return p;
}

AccountPresentation accountSavedRefreshFailed(std::string message, bool busy) {
  AccountPresentation p;
  p.menuTitle = "Account: Manage account";
  p.signOutTitle = "Account: Log out";
  p.signOutHidden = false;
  p.signOutEnabled = !busy;
  p.badge = "Logged in";
  p.badgeColor = StatusColor::blue;
  p.detail = "Account access is saved on this Mac. Could not refresh details: " + message;
  p.button = "Manage Account";
  p.signedIn = true;
  p.email = std::optional<std::string>();
  return p;
}

AccountPresentation accountRecoveryRequired(bool busy) {
  AccountPresentation p;
  p.menuTitle = "Account: Log in";
  p.signOutTitle = "Account: Repair authorization";
  p.signOutHidden = false;
  p.signOutEnabled = !busy;
  p.badge = "Log in";
  p.badgeColor = StatusColor::orange;
  p.detail = "Account authorization recovery is required. Choose Repair authorization before Controllers can connect.";
  p.button = "Log In";
  p.signedIn = false;
  p.email = std::optional<std::string>();
  return p;
}

AccountPresentation accountOpening(bool accountPage) {
  AccountPresentation p;
  if (accountPage) {
    p.menuTitle = "Account: Opening account page";
    p.badge = "Opening";
    p.badgeColor = StatusColor::blue;
    p.detail = "Opening your Vantrel account page in the browser...";
    p.button = "Open Account Again";
  } else {
    p.menuTitle = "Account: Opening sign in";
    p.badge = "Opening";
    p.badgeColor = StatusColor::orange;
    p.detail = "Opening browser sign-in...";
    p.button = "Open Sign In Again";
  }
  return p;
}

AccountPresentation accountBrowserOpened(const std::optional<std::string>& latestEmail) {
  AccountPresentation p;
  p.menuTitle = "Account: Browser opened";
  p.badge = "Opened";
  p.badgeColor = StatusColor::blue;
  p.detail = latestEmail ? "Opened account management for " + *latestEmail + "."
                         : "Opened account management in your browser.";
  p.button = "Open Account Again";
  return p;
}

AccountPresentation accountWaitingForCallback() {
  AccountPresentation p;
  p.menuTitle = "Account: Waiting for sign-in";
  p.badge = "Waiting";
  p.badgeColor = StatusColor::orange;
  p.detail = "Browser sign-in opened. Waiting for the Vantrel callback...";
  p.button = "Open Sign In Again";
  return p;
}

AccountPresentation accountOpenFailed(bool accountPage) {
  AccountPresentation p;
  if (accountPage) {
    p.menuTitle = "Account: Could not open page";
    p.badge = "Open failed";
    p.badgeColor = StatusColor::blue;
    p.detail =
        "Vantrel could not open the account page. Use the retry button or paste the account URL into your browser.";
    p.button = "Retry Account Page";
  } else {
    p.menuTitle = "Account: Could not open sign in";
    p.badge = "Open failed";
    p.badgeColor = StatusColor::orange;
    p.detail =
        "Vantrel could not open browser sign-in. Use the retry button or paste the sign-in URL into your browser.";
    p.button = "Retry Sign In";
  }
  return p;
}

AccountPresentation accountCallbackTimeout() {
  AccountPresentation p;
  p.menuTitle = "Account: Sign-in needs attention";
  p.badge = "Needs attention";
  p.badgeColor = StatusColor::orange;
  p.detail =
      "Still waiting for browser sign-in to return to Vantrel. If no browser window opened, use the retry button or "
      "paste the sign-in URL into your browser.";
  p.button = "Open Sign In Again";
  return p;
}

std::string accountOpenFailureMessage(std::string_view url, const std::optional<std::string>& message) {
  std::string text = "Open " + std::string(url) + " in your browser to finish account sign-in.";
  if (message) text += "\n\nmacOS reported: " + *message;
  return text;
}

std::string webConsoleOpenFailureMessage(std::string_view url, const std::optional<std::string>& reason) {
  std::string text = "The browser could not open the web console";
  if (reason && !reason->empty()) text += " (" + *reason + ")";
  return text + ". Open " + std::string(url) + " in a browser.";
}

std::string releaseLabel(std::string_view version, std::string_view build) {
  return std::string(version) + " (" + std::string(build) + ")";
}

}  // namespace vantrel
