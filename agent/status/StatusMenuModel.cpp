#include "agent/status/StatusMenuModel.h"

#include <utility>
#include <vector>

namespace vantrel {
namespace {

using I = StatusMenuItem;

struct Definition {
  StatusMenuItem item;
  const char* title;
  const char* key;
  const char* action;
  bool enabled;
  bool hidden;
  std::optional<bool> checked;
};

// Title, key, action and state at construction, in menu order.
const Definition kDefinitions[] = {
    {I::openWindow, "Open Vantrel", "o", "openControllerWindow", true, false, {}},
    {I::openController, "Open Host Diagnostics", "d", "openStatusWindow", true, false, {}},
    {I::statusLine, "Starting", "", "", false, false, {}},
    {I::detailLine, "", "", "", false, false, {}},
    {I::sessionLine, "", "", "", false, false, {}},
    {I::transportLine, "", "", "", false, false, {}},
    {I::iPhoneMicrophoneLine, "iPhone Mic: Checking", "", "", false, false, {}},
    {I::showIPhoneMicrophoneStatus, "Show iPhone Mic Status", "", "toggleIPhoneMicrophoneStatus", true, false, true},
    {I::localNetworkLine, "Local Network: Starting", "", "", false, false, {}},
    {I::privateMeshLine, "Private Mesh: Starting", "", "", false, false, {}},
    {I::account, "Account: Log in", "", "openAccountPage", true, false, {}},
    {I::accountSignOut, "Account: Log out", "", "signOutAccountFromMenu", true, true, {}},
    {I::openWebConsole, "Open Web Console", "w", "openWebConsole", true, false, {}},
    {I::openIPhoneMirroring, "Open iPhone Mirroring", "", "openIPhoneMirroring", true, false, {}},
    {I::copyWebConsoleURL, "Copy Web Console URL", "", "copyWebConsoleURL", true, false, {}},
    {I::showPrivateMeshSetupQR, "Show Private Mesh Setup QR", "", "showPrivateMeshSetupQR", false, false, {}},
    {I::copyPrivateMeshServeCommand,
     "Copy Private Mesh Serve Command",
     "",
     "copyPrivateMeshServeCommand",
     true,
     false,
     {}},
    {I::directInternetLine, "Relay Disabled: Private Mesh required away from local Wi-Fi", "", "", false, false, {}},
    {I::securitySummary, "Security Monitor: No events", "", "", false, false, {}},
    {I::updateStatus, "Updates: Checking", "", "", false, false, {}},
    {I::updateRecoveryLog, "Open Update Recovery Log...", "", "openUpdateRecoveryLog", false, true, {}},
    {I::checkForUpdates, "Check for Updates...", "", "checkForUpdatesFromMenu", true, false, {}},
    {I::autoCheckUpdates, "Automatically Check for Updates", "", "toggleAutoCheckUpdates", true, false, true},
    {I::downloadUpdate, "Download Latest Mac Agent", "", "downloadAvailableUpdate", false, true, {}},
    {I::idleSmoothness, "Idle Smoothness", "", "", true, false, {}},
    {I::idleSmoothnessOff, "Off \u2014 Lowest Latency", "", "selectIdleSmoothnessOff", true, false, false},
    {I::idleSmoothnessSmooth, "Smooth \u2014 20 fps Floor (Recommended)", "", "selectIdleSmoothnessSmooth", true, false,
     true},
    {I::idleSmoothnessMax, "Max Smooth \u2014 Full Rate", "", "selectIdleSmoothnessMax", true, false, false},
    {I::localPairingLine, "Local Pairing Code: Starting", "", "", false, false, {}},
    {I::openSecurityLog, "Open App Security Log", "", "openSecurityLog", true, false, {}},
    {I::openCaddyAccessLog, "Open Route Access Log", "", "openCaddyAccessLog", true, false, {}},
    {I::controllers, "Controllers", "", "", true, false, {}},
    {I::blockLastPeerOneHour, "Block Last Public IP for 1 Hour", "", "blockLastPeerOneHour", true, false, {}},
    {I::blockLastPeerForever, "Block Last Public IP Forever", "", "blockLastPeerForever", true, false, {}},
    {I::emergencyLockdown, "Lock Down Saved Route Access", "", "emergencyLockdown", true, false, {}},
    {I::pruneSecurityLog, "Prune Security Log Now", "", "pruneSecurityLog", true, false, {}},
    {I::clearExpiredBlocks, "Clear Expired Blocks", "", "clearExpiredBlocks", true, false, {}},
    {I::copyPairingCode, "Copy Pairing Code", "c", "copyPairingCode", true, false, {}},
    {I::copyLocalPairingCode, "Copy Local Pairing Code", "l", "copyLocalPairingCode", true, false, {}},
    {I::permission, "Request Screen + Accessibility Permissions", "", "requestPermissions", true, false, {}},
    {I::screenRecordingSettings, "Open Screen Recording Settings", "", "openScreenRecordingSettings", true, false, {}},
    {I::accessibilitySettings, "Open Accessibility Settings", "", "openAccessibilitySettings", true, false, {}},
    {I::start, "Start Agent", "", "startAgent", true, false, {}},
    {I::reset, "Reset Pairing", "", "resetPairing", true, false, {}},
    {I::stop, "Emergency Stop", "", "stopAgent", true, false, {}},
    {I::quit, "Quit Vantrel", "", "fullQuit", true, false, {}},
};

std::vector<StatusMenuRow> buildLayout() {
  auto item = [](StatusMenuItem i) { return StatusMenuRow{StatusMenuRow::Kind::item, i, {}}; };
  const StatusMenuRow separator{StatusMenuRow::Kind::separator, I::openWindow, {}};
  std::vector<StatusMenuRow> rows;
  for (const Definition& d : kDefinitions) {
    switch (d.item) {
      case I::idleSmoothnessOff:
      case I::idleSmoothnessSmooth:
      case I::idleSmoothnessMax: continue;  // rows of the "Idle Smoothness" submenu
      case I::statusLine:
      case I::openSecurityLog:
      case I::copyPairingCode:
      case I::quit: rows.push_back(separator); break;
      default: break;
    }
    StatusMenuRow row = item(d.item);
    if (d.item == I::idleSmoothness)
      row.submenu = {I::idleSmoothnessOff, I::idleSmoothnessSmooth, I::idleSmoothnessMax};
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

StatusMenuModel::StatusMenuModel() {
  for (const Definition& d : kDefinitions) {
    StatusMenuItemState& state = (*this)[d.item];
    state.title = d.title;
    state.keyEquivalent = d.key;
    state.action = d.action;
    state.enabled = d.enabled;
    state.hidden = d.hidden;
    state.checked = d.checked;
  }
  (*this)[I::idleSmoothness].tooltip = "Applies to your next session.";
  (*this)[I::idleSmoothnessOff].tooltip = "Screen only updates on change; can look chunky (~5 fps) between keystrokes.";
  (*this)[I::idleSmoothnessSmooth].tooltip =
      "Keeps the phone rendering between keystrokes; latency cost imperceptible.";
  (*this)[I::idleSmoothnessMax].tooltip = "Smoothest motion but adds ~30 ms typing latency; not recommended.";
}

const std::vector<StatusMenuRow>& StatusMenuModel::layout() {
  static const std::vector<StatusMenuRow> rows = buildLayout();
  return rows;
}

std::optional<StatusMenuModel::Found> StatusMenuModel::findEnabled(std::string_view title) const {
  // Every enabled, visible item and controllers entry, in layout order.
  std::vector<std::pair<std::string_view, Found>> usable;
  auto addItem = [&](StatusMenuItem item) {
    const auto& state = (*this)[item];
    if (state.enabled && !state.hidden && !state.action.empty()) usable.push_back({state.title, Found{item, {}}});
  };
  for (const StatusMenuRow& row : layout()) {
    if (row.kind != StatusMenuRow::Kind::item) continue;
    addItem(row.item);
    for (StatusMenuItem sub : row.submenu) addItem(sub);
    if (row.item == I::controllers) {
      for (std::size_t i = 0; i < controllers.size(); ++i) {
        const auto& entry = controllers[i];
        if (!entry.separator && entry.enabled && entry.action != ControllersSubmenuEntry::Action::none) {
          usable.push_back({entry.title, Found{std::nullopt, i}});
        }
      }
    }
  }
  for (const auto& [text, found] : usable) {
    if (text == title) return found;
  }
  std::optional<Found> only;
  if (title.empty()) return only;
  for (const auto& [text, found] : usable) {
    if (!text.starts_with(title)) continue;
    if (only) return std::nullopt;
    only = found;
  }
  return only;
}

std::string StatusMenuModel::describe() const {
  std::string out;
  auto line = [&](const StatusMenuItemState& state, std::string_view indent) {
    out += indent;
    if (state.hidden) out += "(hidden) ";
    if (!state.enabled) out += "(disabled) ";
    if (state.checked && *state.checked) out += "[x] ";
    out += state.title + "\n";
  };
  for (const StatusMenuRow& row : layout()) {
    if (row.kind == StatusMenuRow::Kind::separator) {
      out += "-\n";
      continue;
    }
    line((*this)[row.item], "");
    for (StatusMenuItem sub : row.submenu) line((*this)[sub], "  ");
    if (row.item == I::controllers) {
      for (const auto& entry : controllers) {
        if (entry.separator) {
          out += "  -\n";
        } else {
          out += std::string("  ") + (entry.enabled ? "" : "(disabled) ") + entry.title + "\n";
        }
      }
    }
  }
  return out;
}

}  // namespace vantrel
