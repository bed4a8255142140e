#pragma once
// Every text and state decision of the tray menu, as pure functions of the
// statuses, the permission state and the switches: the agent and route
// lines, the synthesized local-only agent status, the security line, its
// notification text and the "Controllers" submenu, the account renderings,
// and the release label of the update lines. The status menu controller
// calls them; tests compare them with the tables they come from.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/host/AgentRuntimeStatus.h"
#include "agent/local/LocalNetworkControlPlane.h"
#include "agent/local/OwnerApprovalActions.h"
#include "agent/status/StatusMenuModel.h"
#include "core/model/SecurityAudit.h"
#include "platform/permissions/PermissionState.h"

namespace vantrel {

// The two user switches: "vantrel.acceptIncomingConnections" and
// "vantrel.localNetwork.enabled.v1" (both true when missing or not a Bool).
struct ConnectionSwitches {
  bool incomingConnectionsEnabled = true;
  bool localNetworkEnabled = true;
  friend bool operator==(const ConnectionSwitches&, const ConnectionSwitches&) = default;
};

// The colours of the status window's palette and the system label colours.
enum class StatusColor { label, secondary, tertiary, blue, green, orange, red, magenta };

// What every menu rendering reads besides the status it renders.
struct StatusMenuContext {
  bool cloudAgentEnabled = false;
  ConnectionSwitches switches;
  PermissionState permissions;
  LocalNetworkRuntimeStatus latestLocalStatus;
  // Phone host mode is on and the iPhone Mirroring application was found.
  bool phoneMirroringAvailable = false;
  std::chrono::system_clock::time_point now;
};

inline constexpr std::string_view kDisabledInSettings = "Disabled in Vantrel settings.";
inline constexpr std::string_view kIncomingDisabledInSettings =
    "Incoming connections are disabled in Vantrel settings.";
inline constexpr std::string_view kLocalNetworkDisabledMessage = "Local Network is disabled in Vantrel settings.";
inline constexpr std::string_view kLocalPairingLockedLine =
    "Local Pairing Locked: too many wrong codes. Choose Reset Local Pairing Code.";

bool requiredPermissionsReady(const PermissionState& permissions);
// An audit outcome as the user reads it: "auth_failed" becomes "auth failed".
std::string outcomeDisplayText(std::string outcome);

// "Heartbeat 1 min. ago"; "Waiting for first heartbeat" without a date.
std::string heartbeatText(std::optional<std::chrono::system_clock::time_point> date,
                          std::chrono::system_clock::time_point now);

// The agent status of local-only operation, from the local status.
AgentRuntimeStatus localAgentRuntimeStatus(const ConnectionSwitches& switches,
                                           const LocalNetworkRuntimeStatus& latestLocalStatus);
// The local status as the menu keeps it: the given one while both switches
// are on, else a disabled one (the previous service name kept).
LocalNetworkRuntimeStatus effectiveLocalStatus(const LocalNetworkRuntimeStatus& given,
                                               const ConnectionSwitches& switches,
                                               const LocalNetworkRuntimeStatus& previous);
std::string videoTransportText(const AgentRuntimeStatus& status, const StatusMenuContext& context);

// The agent lines, tooltip, session and transport lines, permission item
// and the enabled rules of the copy, reset, start and stop items.
void renderAgentLines(StatusMenuModel& menu, const AgentRuntimeStatus& status, const StatusMenuContext& context);
// The route lines, route items and the local pairing line; `local` is the
// effective local status (also context.latestLocalStatus).
void renderLocalLines(StatusMenuModel& menu, const LocalNetworkRuntimeStatus& local, const StatusMenuContext& context);
// The permission item alone (also run by the permission refresh).
void renderPermissionItem(StatusMenuModel& menu, const PermissionState& permissions);
// The five retitles and the hidden "Copy Pairing Code" of local-only use.
void applyLocalOnlyTitles(StatusMenuModel& menu);

// ---- the security section ----
std::string securitySummaryTitle(const SecurityAuditResponse& snapshot);
// The body of the user notification for the newest event; none for events
// that are not notified.
std::optional<std::string> securityNotificationText(const SecurityAuditEvent& event);
// The "Controllers" item title and its submenu.
std::string controllersMenuTitle(std::size_t pending, std::size_t approved);
std::vector<ControllersSubmenuEntry> controllersSubmenu(const std::vector<PendingControllerSummary>& pending,
                                                        const std::vector<ApprovedControllerSummary>& approved,
                                                        bool sessionActive);

// ---- the account section (menu items and the status window's account card) ----
struct AccountPresentation {
  std::string menuTitle;
  std::string badge;
  StatusColor badgeColor = StatusColor::orange;
  std::string detail;
  std::string button;
  // Renderings of an opening leave these alone.
  std::optional<std::string> signOutTitle;
  std::optional<bool> signOutHidden;
  std::optional<bool> signOutEnabled;
  std::optional<bool> signedIn;
  // Set together with signedIn; absent inside means cleared.
  std::optional<std::optional<std::string>> email;
};
AccountPresentation accountSignedOut(std::string message);
// `email` is the account user's e-mail as received; `busy`: a session is active.
AccountPresentation accountSignedIn(const std::optional<std::string>& email, bool busy);
AccountPresentation accountSavedRefreshFailed(std::string message, bool busy);
AccountPresentation accountRecoveryRequired(bool busy);
AccountPresentation accountOpening(bool accountPage);
AccountPresentation accountBrowserOpened(const std::optional<std::string>& latestEmail);
AccountPresentation accountWaitingForCallback();
AccountPresentation accountOpenFailed(bool accountPage);
AccountPresentation accountCallbackTimeout();
// "Open <url> in your browser to finish account sign-in.", and the browser's
// message after a blank line when it gave one.
std::string accountOpenFailureMessage(std::string_view url, const std::optional<std::string>& message);

// The alert when the browser did not open the web console at `url`: the
// desktop's short reason, when it gave one, and the URL to open by hand.
inline constexpr std::string_view kWebConsoleOpenFailedTitle = "Vantrel could not open the web console.";
std::string webConsoleOpenFailureMessage(std::string_view url, const std::optional<std::string>& reason);

inline constexpr std::string_view kSessionActiveAlertTitle = "End the active session first";
inline constexpr std::string_view kSessionActiveAlertMessage =
    "A controller is using this Mac right now. Vantrel cannot tell a click sent by that controller apart from one "
    "you make, so approving or revoking a controller is unavailable until the session ends.";

// ---- updates ----
// "<version> (<build>)"
std::string releaseLabel(std::string_view version, std::string_view build);

}  // namespace vantrel
