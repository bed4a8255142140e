#include "agent/status/StatusWindowModel.h"

#include <algorithm>

#include "core/util/RelativeTimeText.h"
#include "core/util/Text.h"

namespace vantrel {
namespace {

namespace A = statusWindowAction;
using C = StatusColor;

bool fullyReady(const PermissionState& p) { return requiredPermissionsReady(p) && p.localNetworkConfigured; }

void setLabel(StatusWindowModel& model, std::string_view name, std::string text,
              std::optional<StatusColor> color = std::nullopt) {
  StatusWindowLabel& label = model.labels[std::string(name)];
  label.text = std::move(text);
  if (color) label.color = *color;
}

void setButton(StatusWindowModel& model, std::string_view action, std::optional<std::string> title, bool enabled) {
  StatusWindowButton& button = model.buttons[std::string(action)];
  if (title) button.title = std::move(*title);
  button.enabled = enabled;
}

struct ConnectionPresentation {
  std::string badge;
  std::string detail;
  StatusColor color;
};

ConnectionPresentation connectionPresentation(const AgentConnectionState& connection) {
  if (auto* pairing = connection.asPairing()) {
    return {"Pairing", "Enter pairing code " + pairing->code + " on the iPhone to approve this Mac.", C::blue};
  }
  if (auto* online = connection.asOnline()) {
    return {"Online", online->deviceName + " is online and waiting for paired controllers.", C::blue};
  }
  if (auto* degraded = connection.asDegraded()) return {"Needs Attention", degraded->message, C::orange};
  if (connection.isStarting()) {
    return {"Starting", "Preparing device identity and connecting to the control plane.", C::secondary};
  }
  return {"Stopped", "Emergency Stop is active. No heartbeats, commands, or streams are running.", C::red};
}

void renderSetupProgress(StatusWindowModel& model, const PermissionState& p) {
  const int granted = (p.screenCaptureGranted ? 1 : 0) + (p.accessibilityGranted ? 1 : 0);
  model.permissionSetupPanelVisible = granted != 2;
  model.appContentVisible = granted == 2;
  if (granted != 2) {
    setLabel(model, "permissionSetupProgress", std::to_string(granted) + " of 2 complete", C::orange);
    // The badge keeps its colour; only the text follows the progress.
    model.labels["stateBadge"].text = std::to_string(granted) + " of 2 complete";
  } else {
    setLabel(model, "permissionSetupProgress", "Ready", C::blue);
  }
  auto step = [&](bool done, std::string_view status, std::string_view action) {
    setLabel(model, status, done ? "Done" : "Missing", done ? C::green : C::orange);
    setButton(model, action, done ? "Done" : "Open Settings", !done);
  };
  step(p.screenCaptureGranted, "screenRecordingStatus", A::kOpenScreenRecordingSetup);
  step(p.accessibilityGranted, "accessibilityStatus", A::kOpenAccessibilitySetup);
  setButton(model, A::kCheckPermissions, granted != 2 ? "Check Again" : "Ready", true);
}

void renderLocalPairing(StatusWindowModel& model, const LocalNetworkRuntimeStatus& local) {
  setLabel(model, "pairingApprovalHint", "");
  if (local.pairingLocked) {
    setLabel(model, "pairingCodeValue", "Locked");
    setLabel(model, "pairingExpiryValue",
             "Pairing is locked after too many wrong codes. Choose Reset Local Pairing Code to pick a new code and "
             "turn pairing back on.");
  } else if (local.pairingCode) {
    setLabel(model, "pairingCodeValue", *local.pairingCode);
    setLabel(model, "pairingExpiryValue", "Enter this code in Vantrel on your iPhone or iPad.");
    // The second half of pairing happens here, which the code alone does not say.
    setLabel(model, "pairingApprovalHint",
             "A controller that enters this code waits until you approve it on this computer.");
  } else {
    setLabel(model, "pairingCodeValue", "Starting");
    setLabel(model, "pairingExpiryValue", "Starting local pairing.");
  }
  setButton(model, A::kCopyPairingCode, std::nullopt, !local.pairingLocked && hasText(local.pairingCode));
  setButton(model, A::kResetPairing, std::nullopt, hasText(local.pairingCode));
}

void renderRoutes(StatusWindowModel& model, const StatusWindowInputs& in) {
  const LocalNetworkRuntimeStatus& local = in.localStatus;
  const bool up = local.isRunning && local.port.has_value();
  const bool ready = requiredPermissionsReady(in.permissions);
  const std::string name = local.serviceName.value_or("Vantrel");
  const std::string port = local.port ? std::to_string(*local.port) : std::string();
  using Discovery = LocalDiscoveryStatus::State;
  const LocalDiscoveryStatus& discovery = local.discovery;
  if (up && ready) {
    switch (discovery.state) {
      case Discovery::advertised:
        setLabel(model, "localRouteBadge", "Ready");
        setLabel(model, "localRouteValue",
                 "Advertised on this Wi-Fi as " + name + " on port " + port + ". This is the fastest path at home.");
        break;
      case Discovery::announcing:
        setLabel(model, "localRouteBadge", "Ready");
        setLabel(model, "localRouteValue", "Announcing on this Wi-Fi as " + name + " on port " + port + ".");
        break;
      case Discovery::notAdvertised:
        setLabel(model, "localRouteBadge", "Not Advertised");
        setLabel(model, "localRouteValue",
                 "Not advertised on this Wi-Fi: " + discovery.reason +
                     ". Controllers find this Mac only by its address, port " + port + ".");
        break;
    }
    if (in.privateMeshToolInstalled) {
      setLabel(model, "meshRouteBadge", "Ready");
      setLabel(model, "meshRouteValue",
               "Use Tailscale Serve or a saved private mesh URL to reach this same local agent while away. No public "
               "router ports are required.");
    } else {
      setLabel(model, "meshRouteBadge", "Not Installed");
      setLabel(model, "meshRouteValue",
               "Tailscale is not installed on this computer. Install it to reach this same local agent while away; "
               "Local Network works without it.");
    }
  } else if (up) {
    const std::string summary = in.permissions.requiredPermissionsSummary();
    setLabel(model, "localRouteBadge", "Setup Required");
    std::string where;
    switch (discovery.state) {
      case Discovery::advertised: where = "Visible on this Wi-Fi as " + name + " on port " + port; break;
      case Discovery::announcing: where = "Announcing on this Wi-Fi as " + name + " on port " + port; break;
      case Discovery::notAdvertised:
        where = "Not advertised on this Wi-Fi (" + discovery.reason + "); port " + port + " is open";
        break;
    }
    setLabel(model, "localRouteValue", where + " for pairing/setup only. " + summary);
    setLabel(model, "meshRouteBadge", "Setup Required");
    setLabel(model, "meshRouteValue", "Private Mesh can route to this agent after Mac setup is complete. " + summary);
  } else if (hasText(local.lastError)) {
    setLabel(model, "localRouteBadge", "Needs Attention");
    setLabel(model, "localRouteValue", *local.lastError);
    setLabel(model, "meshRouteBadge", "Waiting");
    setLabel(model, "meshRouteValue", "Private Mesh depends on the local agent being reachable on this Mac.");
  } else {
    setLabel(model, "localRouteBadge", "Starting");
    setLabel(model, "localRouteValue", "Starting local discovery and pairing listener.");
    setLabel(model, "meshRouteBadge", "Starting");
    setLabel(model, "meshRouteValue", "Private Mesh becomes available after Local Network starts.");
  }
  // A port another program holds is not "Ready": the owner reads which one,
  // what is used instead and what does not work.
  if (up) {
    if (const auto notices = takenPortNotices(local); !notices.empty()) {
      std::string value = model.label("localRouteValue").text;
      for (const std::string& notice : notices) value += " " + notice;
      setLabel(model, "localRouteBadge", "Port Taken");
      setLabel(model, "localRouteValue", value);
    }
  }
  setLabel(model, "relayRouteBadge", "Off");
  setLabel(model, "relayRouteValue", "Hosted media relay is not offered. Use Local Network or Private Mesh.");
}

std::string routeDisplayName(const std::string& route) {
  if (route == "private-mesh") return "Private Mesh";
  if (route == "direct-internet") return "retired Direct Internet";
  if (route == "local-network") return "Local Network";
  return route;
}

}  // namespace

const StatusWindowLabel& StatusWindowModel::label(std::string_view name) const {
  static const StatusWindowLabel none;
  auto found = labels.find(name);
  return found == labels.end() ? none : found->second;
}

const StatusWindowButton& StatusWindowModel::button(std::string_view action) const {
  static const StatusWindowButton none;
  auto found = buttons.find(action);
  return found == buttons.end() ? none : found->second;
}

std::string describeStatusWindow(const StatusWindowModel& model) {
  auto oneLine = [](std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
  };
  std::string out;
  for (const auto& [name, label] : model.labels) {
    if (label.hidden) continue;
    out += "label " + name + ": " + oneLine(label.text) + "\n";
  }
  for (const auto& [action, button] : model.buttons) {
    out += "button " + action + ": " + oneLine(button.title) + (button.enabled ? "" : " [disabled]") + "\n";
  }
  out += std::string("permissionSetupPanel: ") + (model.permissionSetupPanelVisible ? "shown" : "hidden") + "\n";
  out += std::string("appContent: ") + (model.appContentVisible ? "shown" : "hidden") + "\n";
  return out;
}

std::string displayBundlePath(std::string_view path, std::string_view home) {
  if (!home.empty() && path.size() > home.size() && path.starts_with(home) && path[home.size()] == '/') {
    return "~" + std::string(path.substr(home.size()));
  }
  return std::string(path);
}

StatusWindowModel initialStatusWindowModel(bool localFirstMode, std::string versionLabel) {
  StatusWindowModel model;
  const std::pair<const char*, const char*> labels[] = {
      {"titleLabel", "Vantrel"},
      {"subtitleLabel", "Mac host starting"},
      {"stateBadge", "Starting"},
      {"readinessTitleLabel", "Starting"},
      {"readinessDetailLabel", "Preparing this Mac for control."},
      {"readinessActionLabel", "Keep Vantrel open."},
      {"stateCardValue", "Starting"},
      {"stateCardDetail", "Preparing device identity"},
      {"sessionCardValue", "0 live"},
      {"sessionCardDetail", "No iPhone is controlling this Mac"},
      {"permissionCardValue", "Checking"},
      {"permissionCardDetail", "Screen and input access are checked locally"},
      {"securityCardValue", "Clean"},
      {"securityCardDetail", "No recent access events loaded"},
      {"localRouteBadge", "Starting"},
      {"localRouteValue", "Preparing local listener"},
      {"meshRouteBadge", "Starting"},
      {"meshRouteValue", "Waiting for local listener"},
      {"relayRouteBadge", "Off"},
      {"relayRouteValue", "Hosted relay is not offered"},
      {"accountBadge", "Log in"},
      {"accountValue", "Log in to manage your Vantrel account and this Mac's registration."},
      {"versionLabel", ""},
      {"heartbeatValue", "Waiting for first heartbeat"},
      {"pairingCodeValue", "Not pairing"},
      {"pairingExpiryValue", ""},
      {"pairingApprovalHint", ""},
      {"permissionValue", "Checking"},
      {"permissionSetupTitle", "Finish setup"},
      {"permissionSetupDetail", "Two approvals. Vantrel checks automatically."},
      {"permissionSetupProgress", "0 of 2 done"},
      {"screenRecordingStatus", "Missing"},
      {"accessibilityStatus", "Missing"},
      {"sessionValue", "No active sessions"},
      {"transportValue", "Waiting for a session"},
      {"iPhoneMicrophoneValue", "Checking"},
      {"frameValue", "No fallback frames uploaded"},
      {"commandValue", "No commands claimed"},
      {"securityValue", "Paired controllers only. Commands and fallback frames are encrypted."},
      {"auditValue", "No security events loaded"},
      {"complianceValue",
       "Default setup does not require public home-router ports. iPhone and Mac permissions are requested only when "
       "their features are used."},
      {"errorValue", ""},
  };
  for (const auto& [name, text] : labels) model.labels[name] = StatusWindowLabel{text, C::label, false};
  model.labels["versionLabel"].text = std::move(versionLabel);
  model.labels["versionLabel"].color = C::tertiary;
  model.labels["subtitleLabel"].color = C::secondary;
  model.labels["errorValue"].color = C::red;
  model.labels["accountBadge"].color = C::orange;
  model.labels["permissionSetupProgress"].color = C::orange;

  const std::tuple<std::string_view, const char*, const char*> buttons[] = {
      {A::kCopyPairingCode, "Copy Pairing Code", "Copy Local Pairing Code"},
      {A::kRequestPermissions, "Open Permission Prompts", nullptr},
      {A::kOpenScreenRecordingSetup, "Open", nullptr},
      {A::kOpenAccessibilitySetup, "Open", nullptr},
      {A::kCheckPermissions, "Check Again", nullptr},
      {A::kOpenScreenRecordingSettings, "Screen Recording Settings", nullptr},
      {A::kOpenAccessibilitySettings, "Accessibility Settings", nullptr},
      {A::kOpenLocalNetworkSettings, "Local Network Settings", nullptr},
      {A::kOpenAuditLog, "Open Audit Log", nullptr},
      {A::kOpenAccount, "Log In", nullptr},
      {A::kResetPairing, "Reset Pairing", "Reset Local Pairing Code"},
      {A::kStartAgent, "Start Agent", "Start Local Agent"},
      {A::kEmergencyStop, "Emergency Stop", "Emergency Stop Local Sessions"},
  };
  for (const auto& [action, title, localTitle] : buttons) {
    model.buttons[std::string(action)] = StatusWindowButton{localFirstMode && localTitle ? localTitle : title, true};
  }
  model.permissionSetupPanelVisible = false;
  model.appContentVisible = true;
  model.iPhoneMicrophoneRowVisible = true;
  return model;
}

void renderStatusWindowAgent(StatusWindowModel& model, const StatusWindowInputs& in) {
  const AgentRuntimeStatus& status = in.agentStatus;
  const PermissionState& p = in.permissions;
  const bool ready = requiredPermissionsReady(p);
  const bool stopped = status.connection.isStopped();

  ConnectionPresentation presentation = connectionPresentation(status.connection);
  presentation.detail = userFacingAPIErrorMessage(presentation.detail, !in.localFirstMode);
  if (!ready && !stopped) presentation = {"Setup Required", p.requiredPermissionsSummary(), C::orange};

  setLabel(model, "titleLabel", ready ? "Vantrel" : "Finish Vantrel Setup");
  setLabel(model, "subtitleLabel",
           ready ? presentation.detail : "Turn on two macOS permissions. Vantrel checks automatically.");
  setLabel(model, "stateBadge", presentation.badge, presentation.color);
  setLabel(model, "stateCardValue", presentation.badge, presentation.color);
  setLabel(model, "stateCardDetail", presentation.detail);

  // Heartbeats go to the hosted control plane; with the cloud agent off none is ever due.
  setLabel(model, "heartbeatValue",
           status.lastHeartbeatAt ? relativeTimeText(*status.lastHeartbeatAt, in.now, false)
           : in.localFirstMode    ? "Off: the cloud agent is not running; Local Network needs no heartbeat."
                                  : "Waiting for first heartbeat.");
  if (status.activeSessions < 1) {
    setLabel(model, "sessionCardValue", "0 live", C::label);
    setLabel(model, "sessionCardDetail", "No iPhone is controlling this Mac right now");
  } else {
    setLabel(model, "sessionCardValue", std::to_string(status.activeSessions) + " live", C::blue);
    setLabel(model, "sessionCardDetail", "An approved controller is connected to this Mac");
  }
  const bool full = fullyReady(p);
  setLabel(model, "permissionCardValue", full ? "Ready" : "Needs access", full ? C::blue : C::orange);
  const std::string remoteDesktop = p.persistentContentCaptureEntitlementPresent ? "Signed" : "Pending Apple";
  setLabel(model, "permissionCardDetail",
           full ? "Screen Recording, Accessibility, and Local Network ready. Remote Desktop: " + remoteDesktop + "."
                : joinedWith(p.missingPermissionDisplayNames(), " and ") +
                      " required. Remote Desktop: " + remoteDesktop + ".");

  renderSetupProgress(model, p);

  if (in.localFirstMode) {
    renderLocalPairing(model, in.localStatus);
  } else if (auto* pairing = status.connection.asPairing()) {
    setLabel(model, "pairingCodeValue", pairing->code);
    setLabel(model, "pairingExpiryValue", "Expires " + pairing->expiresAt);
    setButton(model, A::kCopyPairingCode, std::nullopt, true);
  } else {
    setLabel(model, "pairingCodeValue", "Not pairing");
    setLabel(model, "pairingExpiryValue", "This Mac is already paired or waiting to reconnect.");
    setButton(model, A::kCopyPairingCode, std::nullopt, false);
  }

  const std::string suffix =
      p.persistentContentCaptureEntitlementPresent
          ? "Persistent Content Capture entitlement is present in this signed build."
          : "Remote Desktop requires Apple's Persistent Content Capture approval. Current capture uses Screen & "
            "System Audio Recording.";
  std::string access =
      full ? "Screen Recording and Accessibility are granted. Local Network is configured; the route cards show live "
             "listener readiness. System audio uses Screen Recording/System Audio when enabled. Apple Events prompt "
             "only for visible Codex or Terminal actions. " +
                 suffix
           : p.missingPermissionsGuidance(in.displayBundlePath) + " " + suffix;
  setLabel(model, "permissionValue", std::move(access), full ? C::blue : C::orange);
  setButton(model, A::kRequestPermissions, full ? "Permissions Ready" : "Show Permission Prompts", !full);
  setButton(model, A::kOpenScreenRecordingSettings, std::nullopt, true);
  setButton(model, A::kOpenAccessibilitySettings, std::nullopt, true);
  setButton(model, A::kOpenLocalNetworkSettings, std::nullopt, true);

  setLabel(model, "sessionValue",
           status.activeSessions == 0
               ? "No active iPhone control session."
               : std::to_string(status.activeSessions) +
                     " active session(s). Emergency Stop immediately ends sessions from this Mac.");
  if (status.activeNativeVideoToolboxSessions >= 1) {
    setLabel(model, "transportValue",
             std::to_string(status.activeNativeVideoToolboxSessions) + " native VideoToolbox stream(s), " +
                 std::to_string(status.activeWebRTCSessions) + " WebRTC stream(s).");
  } else if (status.activeWebRTCSessions >= 1) {
    setLabel(model, "transportValue",
             std::to_string(status.activeWebRTCSessions) +
                 " WebRTC stream(s). Native VideoToolbox remains selectable from iPhone.");
  } else {
    setLabel(model, "transportValue",
             "No live video stream. Quality and Speed Mode are chosen from the iPhone before or during a session.");
  }
  setLabel(model, "frameValue",
           status.lastScreenFrameUploadedAt
               ? std::to_string(status.uploadedScreenFrames) + " frame(s) in latest poll; last upload " +
                     relativeTimeText(*status.lastScreenFrameUploadedAt, in.now, false) + "."
               : "No encrypted JPEG fallback frame uploaded in this run.");
  setLabel(model, "commandValue",
           status.pendingCommands != 0
               ? std::to_string(status.pendingCommands) + " fallback command(s) claimed in latest poll."
               : "No queued fallback commands in latest poll. Direct channels are used when open.");
  setLabel(model, "securityValue",
           "Only paired controllers can start sessions. Commands, route tokens, and fallback frames use the app "
           "encryption layer on local and private mesh routes.");
  StatusWindowLabel& error = model.labels["errorValue"];
  if (status.lastError) {
    error.text = userFacingAPIErrorMessage(*status.lastError, !in.localFirstMode);
    error.hidden = false;
  } else {
    error.text.clear();
    error.hidden = true;
  }

  if (in.localFirstMode) {
    setButton(model, A::kStartAgent, std::nullopt, in.localNetworkEnabled && !in.localStatus.isRunning);
    setButton(model, A::kEmergencyStop, std::nullopt, in.localStatus.activeSessions >= 1);
  } else {
    setButton(model, A::kStartAgent, std::nullopt, stopped);
    setButton(model, A::kEmergencyStop, std::nullopt, !stopped);
  }
  renderStatusWindowSecurity(model, in);
  renderStatusWindowReadiness(model, in);
}

void renderStatusWindowLocal(StatusWindowModel& model, const StatusWindowInputs& in) {
  if (in.localFirstMode) {
    renderLocalPairing(model, in.localStatus);
    setButton(model, A::kStartAgent, std::nullopt, in.localNetworkEnabled && !in.localStatus.isRunning);
    setButton(model, A::kEmergencyStop, std::nullopt, in.localStatus.activeSessions >= 1);
  }
  renderRoutes(model, in);
  renderStatusWindowReadiness(model, in);
}

void renderStatusWindowSecurity(StatusWindowModel& model, const StatusWindowInputs& in) {
  if (!in.securitySnapshot) {
    setLabel(model, "securityCardValue", "Clean", C::label);
    setLabel(model, "securityCardDetail", "No recent access events loaded");
    setLabel(model, "auditValue", "No security events loaded.");
    return;
  }
  const SecurityAuditResponse& snapshot = *in.securitySnapshot;
  const std::string blocks = std::to_string(snapshot.blocks.size());
  if (!snapshot.events.empty()) {
    const SecurityAuditEvent& event = snapshot.events.front();
    const std::string outcome = outcomeDisplayText(event.outcome);
    if (!snapshot.blocks.empty()) {
      setLabel(model, "securityCardValue", blocks + " blocked", C::orange);
    } else {
      setLabel(model, "securityCardValue", "Monitoring", C::blue);
    }
    setLabel(model, "securityCardDetail", "Latest " + outcome + " from " + event.remoteAddress);
    setLabel(model, "auditValue",
             "Latest: " + outcome + " on " + routeDisplayName(event.route) + " from " + event.remoteAddress + ". " +
                 blocks + " active block(s).");
  } else if (!snapshot.blocks.empty()) {
    setLabel(model, "securityCardValue", blocks + " blocked", C::orange);
    setLabel(model, "securityCardDetail", "Blocklist active; no recent events");
    setLabel(model, "auditValue", blocks + " active block(s). No recent connection events.");
  } else {
    setLabel(model, "securityCardValue", "Clean", C::blue);
    setLabel(model, "securityCardDetail", "No recent access events");
    setLabel(model, "auditValue", "No recent connection events. Audit log stays local on this Mac.");
  }
}

void renderStatusWindowReadiness(StatusWindowModel& model, const StatusWindowInputs& in) {
  struct Row {
    std::string title;
    std::string detail;
    std::string action;
    StatusColor color;
  };
  const AgentRuntimeStatus& agent = in.agentStatus;
  const LocalNetworkRuntimeStatus& local = in.localStatus;
  Row row;
  if (hasSecurityAttention(in.securitySnapshot)) {
    row = {"Security attention",
           "Active blocks or recent security failures need review before trusting new control attempts.",
           "Open Audit Log", C::red};
  } else if (agent.activeSessions >= 1) {
    row = {"Active session", std::to_string(agent.activeSessions) + " iPhone control session(s) are active now.",
           "Keep agent running", C::blue};
  } else if (!fullyReady(in.permissions)) {
    row = {"Needs setup",
           "This Mac still needs " + joinedWith(in.permissions.missingPermissionDisplayNames(), " and ") +
               " before viewing and input control are reliable.",
           "Show Permission Prompts", C::orange};
  } else if (local.pairingLocked) {
    row = {"Local pairing locked",
           "Too many wrong pairing codes were entered. Previously paired iPhones can still reconnect.",
           "Reset Local Pairing Code", C::red};
  } else if (agent.connection.asPairing()) {
    row = {"Ready to pair", "This Mac is waiting for the iPhone to enter the local pairing code.",
           "Enter pairing code in iPhone app", C::blue};
  } else if (local.isRunning && hasText(local.pairingCode)) {
    row = {"Ready for local control",
           "Local Network is running and this Mac has a pairing code for trusted iPhone control.",
           "Enter pairing code in iPhone app", C::green};
  } else if (local.isRunning) {
    row = {"Ready for known iPhones",
           "Local Network is running. Previously paired iPhones can reconnect on this Wi-Fi.", "Keep agent running",
           C::green};
  } else if (hasText(local.lastError)) {
    row = {"Needs setup", *local.lastError, "Check Local Network Settings", C::orange};
  } else if (auto* degraded = agent.connection.asDegraded()) {
    row = {"Needs setup", degraded->message, "Keep agent running", C::orange};
  } else if (agent.connection.isStopped()) {
    row = {"Stopped", "Emergency Stop is active. This Mac cannot be controlled until the agent starts again.",
           "Start Agent", C::red};
  } else {
    row = {"Starting", "Vantrel is preparing the local listener and route checks.", "Keep agent running", C::secondary};
  }
  setLabel(model, "readinessTitleLabel", row.title, row.color);
  setLabel(model, "readinessActionLabel", row.action, row.color);
  setLabel(model, "readinessDetailLabel", row.detail, C::secondary);
  model.readinessAccent = row.color;
}

void renderStatusWindowMicrophone(StatusWindowModel& model, const std::optional<PhoneMicrophoneStatus>& status) {
  model.iPhoneMicrophoneRowVisible = status.has_value();
  // The row's label hides with it, so the window and its description follow one rule.
  model.labels["iPhoneMicrophoneValue"].hidden = !status;
  if (!status) return;
  StatusColor color = C::orange;
  if (!status->driverInstalled) {
    color = C::red;
  } else if (status->receivingAudio && status->selectedAsInput) {
    color = C::blue;
  }
  setLabel(model, "iPhoneMicrophoneValue", phoneMicrophoneStatusText(*status), color);
}

void renderStatusWindowAccount(StatusWindowModel& model, const AccountPresentation& account) {
  setLabel(model, "accountBadge", account.badge, account.badgeColor);
  setLabel(model, "accountValue", account.detail);
  setButton(model, A::kOpenAccount, account.button, true);
}

void renderStatusWindowProbing(StatusWindowModel& model) {
  setLabel(model, "screenRecordingStatus", "Checking", C::blue);
  setButton(model, A::kCheckPermissions, "Checking", false);
}

}  // namespace vantrel
