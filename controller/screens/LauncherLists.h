#pragma once
// What the launcher's lists show for one snapshot, search text and scope:
// the switcher's pinned, windows and apps sections with their counts and
// empty rows, the pinned dock, and the texts of rows and small buttons. The
// detail screen's windows and running-apps sections show the same windows
// and apps lists as the switcher.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/model/ModelTypes.h"
#include "controller/screens/LauncherOrdering.h"
#include "controller/screens/LauncherPins.h"
#include "controller/screens/ListPages.h"
#include "core/model/Snapshot.h"

namespace vantrel {

enum class LauncherSwitcherScope { all, pinned, windows, apps };
inline constexpr std::array<LauncherSwitcherScope, 4> kLauncherSwitcherScopes = {
    LauncherSwitcherScope::all, LauncherSwitcherScope::pinned, LauncherSwitcherScope::windows,
    LauncherSwitcherScope::apps};
std::string_view rawValue(LauncherSwitcherScope scope);
std::optional<LauncherSwitcherScope> launcherSwitcherScope(std::string_view raw);
std::string_view controlTitle(LauncherSwitcherScope scope);

namespace LauncherTexts {
inline constexpr std::string_view switcherTitle = "Switch Windows";
inline constexpr std::string_view searchPlaceholder = "Search tabs, windows, apps";
inline constexpr std::string_view noDataTitle = "No Switcher Data";
inline constexpr std::string_view noDataDescription = "Start a live session, then refresh the switcher.";
inline constexpr std::string_view pinnedTitle = "Pinned";
inline constexpr std::string_view switcherWindowsTitle = "Windows and Tabs";
inline constexpr std::string_view switcherAppsTitle = "Running UI Apps";
inline constexpr std::string_view sectionWindowsTitle = "Windows";
inline constexpr std::string_view sectionAppsTitle = "Running Apps";
inline constexpr std::string_view untitled = "Untitled";
inline constexpr std::string_view noMatches = "No matches";
inline constexpr std::string_view refresh = "Refresh";
inline constexpr std::string_view go = "Go";
}  // namespace LauncherTexts

struct LauncherEmptyRow {
  std::string_view systemImage;
  std::string_view title;
  friend bool operator==(const LauncherEmptyRow&, const LauncherEmptyRow&) = default;
};

// The preview card: title, optional subtitle, detail.
struct LauncherPreviewCard {
  std::string title;
  std::optional<std::string> subtitle;
  std::string detail;
  friend bool operator==(const LauncherPreviewCard&, const LauncherPreviewCard&) = default;
};

struct WindowLauncherRowValues {
  std::string key;
  std::string title;
  std::optional<std::string> sourceLabel;
  std::string_view systemImage;
  bool focused = false;
  bool pinned = false;
  LauncherPreviewCard preview;
  friend bool operator==(const WindowLauncherRowValues&, const WindowLauncherRowValues&) = default;
};
WindowLauncherRowValues windowLauncherRow(const WindowInfo& window, const std::vector<PinnedLauncherItem>& pins);

struct AppLauncherRowValues {
  std::string key;
  std::string name;
  std::string categoryText;
  std::string_view systemImage;
  bool active = false;
  bool pinned = false;
  LauncherPreviewCard preview;
  friend bool operator==(const AppLauncherRowValues&, const AppLauncherRowValues&) = default;
};
AppLauncherRowValues appLauncherRow(const AppInfo& app, const std::vector<PinnedLauncherItem>& pins);

// A pinned item's tile in the dock and its row in the switcher.
struct PinnedLauncherRowValues {
  std::string id;
  std::string title;
  std::optional<std::string> subtitle;
  std::string_view systemImage;
  bool live = false;
  bool active = false;
  // "smallcircle.filled.circle" when active, "exclamationmark.circle" when
  // not live, else none.
  std::string_view trailingSymbol;
  double opacity = 1.0;
  LauncherPreviewCard preview;
  friend bool operator==(const PinnedLauncherRowValues&, const PinnedLauncherRowValues&) = default;
};
PinnedLauncherRowValues pinnedLauncherRow(const ResolvedPinnedLauncherItem& item);

struct LauncherWindowGroupValues {
  std::string id;
  std::string title;
  std::optional<std::string> subtitle;
  std::vector<WindowLauncherRowValues> rows;
  friend bool operator==(const LauncherWindowGroupValues&, const LauncherWindowGroupValues&) = default;
};

// Everything the switcher, the dock and the two detail sections show.
struct LauncherListsPresentation {
  bool hasSnapshot = false;
  bool showsPinned = false;
  bool showsWindows = false;
  bool showsApps = false;
  bool showsNoMatches = false;
  // Every pinned item, unfiltered (the dock), and the switcher's filtered ones.
  std::vector<PinnedLauncherRowValues> dock;
  std::vector<PinnedLauncherRowValues> pinned;
  std::vector<LauncherWindowGroupValues> windowGroups;
  std::size_t windowCount = 0;
  std::vector<AppLauncherRowValues> apps;
  LauncherEmptyRow pinnedEmpty, windowsEmpty, appsEmpty;
  friend bool operator==(const LauncherListsPresentation&, const LauncherListsPresentation&) = default;
};

// The resolved pinned items; none without a snapshot.
std::vector<ResolvedPinnedLauncherItem> filteredPinnedItems(const std::optional<DeviceSnapshot>& snapshot,
                                                            const std::vector<PinnedLauncherItem>& pins,
                                                            std::string_view searchText);
std::vector<WindowInfo> filteredLauncherWindows(const std::optional<DeviceSnapshot>& snapshot,
                                                std::string_view searchText);
std::vector<AppInfo> filteredLauncherApps(const std::optional<DeviceSnapshot>& snapshot, std::string_view searchText);

LauncherListsPresentation presentLauncherLists(const std::optional<DeviceSnapshot>& snapshot,
                                               const std::vector<PinnedLauncherItem>& pins, std::string_view searchText,
                                               LauncherSwitcherScope scope);

// The windows and apps lists a page at a time: a host may list hundreds,
// and a screen draws only one page of rows.
inline constexpr std::size_t kLauncherPageSize = 50;

// A window on its page, with the heading of its group on the group's first
// row of the page (a group cut by a page break is headed again).
struct LauncherWindowPageRow {
  WindowLauncherRowValues row;
  std::string groupId;
  std::string groupTitle;
  std::optional<std::string> groupSubtitle;
  bool startsGroup = false;
  friend bool operator==(const LauncherWindowPageRow&, const LauncherWindowPageRow&) = default;
};

struct LauncherPages {
  ListPage windowPage;
  std::vector<LauncherWindowPageRow> windows;
  ListPage appPage;
  std::vector<AppLauncherRowValues> apps;
  friend bool operator==(const LauncherPages&, const LauncherPages&) = default;
};

// The pages asked for, clamped to the lists.
LauncherPages launcherPages(const LauncherListsPresentation& lists, std::size_t windowPage, std::size_t appPage);

// Small buttons and headers.
std::string_view refreshSymbol(bool isRefreshing);
std::string_view chevronSymbol(bool isExpanded);
std::string collapsibleHeaderAccessibilityLabel(std::string_view title, bool isExpanded);
std::string_view pinToggleTitle(bool isPinned);
std::string_view pinToggleSymbol(bool isPinned);
std::string_view pinToggleAccessibilityLabel(bool isPinned);
std::string_view previewButtonTitle(bool previewVisible);

// Only one refresh started by a view runs at a time.
class LauncherRefreshGate {
 public:
  // False while one runs; otherwise marks one running.
  bool begin() {
    if (running_) return false;
    running_ = true;
    return true;
  }
  void end() { running_ = false; }
  bool isRefreshing() const { return running_; }

 private:
  bool running_ = false;
};

}  // namespace vantrel
