#pragma once
// The status window as data: every label's text and colour, the buttons'
// titles and enabled states, which block is visible and the readiness
// panel's accent, decided from the agent status, the local status, the
// permission state and the latest security snapshot. The window shows it;
// tests read it instead of pixels.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "agent/host/AgentRuntimeStatus.h"
#include "agent/local/LocalNetworkControlPlane.h"
#include "agent/status/PhoneMicrophoneStatus.h"
#include "agent/status/StatusTexts.h"
#include "core/model/SecurityAudit.h"
#include "platform/permissions/PermissionState.h"

namespace vantrel {

struct StatusWindowLabel {
  std::string text;
  StatusColor color = StatusColor::label;
  bool hidden = false;
  friend bool operator==(const StatusWindowLabel&, const StatusWindowLabel&) = default;
};

struct StatusWindowButton {
  std::string title;
  bool enabled = true;
  friend bool operator==(const StatusWindowButton&, const StatusWindowButton&) = default;
};

// The thirteen buttons, by the selector of their action.
namespace statusWindowAction {
inline constexpr std::string_view kCopyPairingCode = "copyPairingCode";
inline constexpr std::string_view kRequestPermissions = "requestPermissions";
inline constexpr std::string_view kOpenScreenRecordingSetup = "openScreenRecordingSetup";
inline constexpr std::string_view kOpenAccessibilitySetup = "openAccessibilitySetup";
inline constexpr std::string_view kCheckPermissions = "checkPermissions";
inline constexpr std::string_view kOpenScreenRecordingSettings = "openScreenRecordingSettings";
inline constexpr std::string_view kOpenAccessibilitySettings = "openAccessibilitySettings";
inline constexpr std::string_view kOpenLocalNetworkSettings = "openLocalNetworkSettings";
inline constexpr std::string_view kOpenAuditLog = "openAuditLog";
inline constexpr std::string_view kOpenAccount = "openAccount";
inline constexpr std::string_view kResetPairing = "resetPairing";
inline constexpr std::string_view kStartAgent = "startAgent";
inline constexpr std::string_view kEmergencyStop = "emergencyStop";
}  // namespace statusWindowAction

struct StatusWindowModel {
  // Labels by their field name ("titleLabel", "stateBadge", ...).
  std::map<std::string, StatusWindowLabel, std::less<>> labels;
  // Buttons by their action's selector.
  std::map<std::string, StatusWindowButton, std::less<>> buttons;
  bool permissionSetupPanelVisible = false;
  bool appContentVisible = true;
  bool iPhoneMicrophoneRowVisible = false;
  StatusColor readinessAccent = StatusColor::secondary;

  const StatusWindowLabel& label(std::string_view name) const;
  const StatusWindowButton& button(std::string_view action) const;
  friend bool operator==(const StatusWindowModel&, const StatusWindowModel&) = default;
};

// Everything one rendering reads.
struct StatusWindowInputs {
  bool localFirstMode = true;
  AgentRuntimeStatus agentStatus;
  LocalNetworkRuntimeStatus localStatus;
  PermissionState permissions;
  std::optional<SecurityAuditResponse> securitySnapshot;
  // Whether the Tailscale command-line tool is on this machine: without it
  // the Private Mesh route is not ready, whatever the listener does.
  bool privateMeshToolInstalled = true;
  // The local-network switch (for the local-first start button).
  bool localNetworkEnabled = true;
  // The running application's path with the home folder as "~".
  std::optional<std::string> displayBundlePath;
  std::chrono::system_clock::time_point now;
};

// The model at construction, before the first rendering.
StatusWindowModel initialStatusWindowModel(bool localFirstMode, std::string versionLabel);

void renderStatusWindowAgent(StatusWindowModel& model, const StatusWindowInputs& inputs);
void renderStatusWindowLocal(StatusWindowModel& model, const StatusWindowInputs& inputs);
void renderStatusWindowSecurity(StatusWindowModel& model, const StatusWindowInputs& inputs);
void renderStatusWindowReadiness(StatusWindowModel& model, const StatusWindowInputs& inputs);
// Absent hides the row.
void renderStatusWindowMicrophone(StatusWindowModel& model, const std::optional<PhoneMicrophoneStatus>& status);
// The account card (written by the account flow).
void renderStatusWindowAccount(StatusWindowModel& model, const AccountPresentation& account);
// What a running probe shows until the next rendering.
void renderStatusWindowProbing(StatusWindowModel& model);

// The model as text, one line each: "label <name>: <text>" for the shown
// labels, "button <action>: <title>" (with " [disabled]"), and which blocks
// show. Multi-line texts are joined with spaces.
std::string describeStatusWindow(const StatusWindowModel& model);

// The path with the home folder written as "~".
std::string displayBundlePath(std::string_view path, std::string_view home);

}  // namespace vantrel
