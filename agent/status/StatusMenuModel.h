#pragma once
// The tray menu as data: every item with its title, key equivalent, action,
// enabled, hidden and check state and tooltip, in the menu's order with its
// separators and submenus, plus the dynamic "Controllers" submenu. The status
// menu controller changes it; the tray adapter shows it and sends chosen
// items back. Nothing here knows a toolkit.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

enum class StatusMenuItem : std::size_t {
  openWindow,
  openController,
  statusLine,
  detailLine,
  sessionLine,
  transportLine,
  iPhoneMicrophoneLine,
  showIPhoneMicrophoneStatus,
  localNetworkLine,
  privateMeshLine,
  account,
  accountSignOut,
  openWebConsole,
  openIPhoneMirroring,
  copyWebConsoleURL,
  showPrivateMeshSetupQR,
  copyPrivateMeshServeCommand,
  directInternetLine,
  securitySummary,
  updateStatus,
  updateRecoveryLog,
  checkForUpdates,
  autoCheckUpdates,
  downloadUpdate,
  idleSmoothness,
  idleSmoothnessOff,
  idleSmoothnessSmooth,
  idleSmoothnessMax,
  localPairingLine,
  openSecurityLog,
  openCaddyAccessLog,
  controllers,
  blockLastPeerOneHour,
  blockLastPeerForever,
  emergencyLockdown,
  pruneSecurityLog,
  clearExpiredBlocks,
  copyPairingCode,
  copyLocalPairingCode,
  permission,
  screenRecordingSettings,
  accessibilitySettings,
  start,
  reset,
  stop,
  quit,
  count_,
};
inline constexpr std::size_t kStatusMenuItemCount = static_cast<std::size_t>(StatusMenuItem::count_);

struct StatusMenuItemState {
  std::string title;
  std::string keyEquivalent;  // used with the Command modifier (Control here); empty: none
  std::string action;         // the selector name; empty: a display line
  bool enabled = true;
  bool hidden = false;
  std::optional<bool> checked;  // absent: no check mark
  std::string tooltip;
  friend bool operator==(const StatusMenuItemState&, const StatusMenuItemState&) = default;
};

// One row of the menu's layout.
struct StatusMenuRow {
  enum class Kind { item, separator };
  Kind kind = Kind::item;
  StatusMenuItem item = StatusMenuItem::openWindow;
  // Rows of the item's submenu (idle smoothness); "Controllers" takes the
  // dynamic entries instead.
  std::vector<StatusMenuItem> submenu;
};

// One entry of the "Controllers" submenu; its action acts on the summary
// list at `tag`.
struct ControllersSubmenuEntry {
  enum class Action { none, approve, refuse, revoke, refuseAll };
  bool separator = false;
  std::string title;
  bool enabled = false;
  Action action = Action::none;
  int tag = 0;
  friend bool operator==(const ControllersSubmenuEntry&, const ControllersSubmenuEntry&) = default;
};

class StatusMenuModel {
 public:
  // The items as constructed (before the local-only retitles).
  StatusMenuModel();

  StatusMenuItemState& operator[](StatusMenuItem item) { return items_[static_cast<std::size_t>(item)]; }
  const StatusMenuItemState& operator[](StatusMenuItem item) const { return items_[static_cast<std::size_t>(item)]; }

  // The order of the menu, separators included; Quit last.
  static const std::vector<StatusMenuRow>& layout();

  std::vector<ControllersSubmenuEntry> controllers;
  // The status item's tooltip; the item itself never shows text.
  std::string tooltip = "Vantrel Mac Agent";

  // The enabled, visible item whose title is `title`, searched in layout
  // order (submenus and the controllers submenu included); for the command
  // line's menu choice. Controllers entries answer with their index. Else,
  // for a person typing at a terminal, the one such item whose title starts
  // with `title` (none when several do).
  struct Found {
    std::optional<StatusMenuItem> item;
    std::optional<std::size_t> controllersEntry;
  };
  std::optional<Found> findEnabled(std::string_view title) const;

  // The menu as text, one row per line ("- " separators, "  " for submenu
  // rows, "[x] " checked, "(disabled) " and "(hidden) " marks).
  std::string describe() const;

 private:
  std::array<StatusMenuItemState, kStatusMenuItemCount> items_;
};

}  // namespace vantrel
