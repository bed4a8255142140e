#include "controller/screens/LauncherLists.h"

#include <algorithm>
#include <iterator>

#include "controller/model/SupportRoutines.h"
#include "controller/screens/LauncherSearch.h"

namespace vantrel {
namespace {

bool hasKey(const std::vector<PinnedLauncherItem>& pins, const std::string& key) {
  return std::any_of(pins.begin(), pins.end(), [&](const PinnedLauncherItem& pin) { return pin.key == key; });
}

std::string windowTitle(const WindowInfo& window) {
  return window.title && !window.title->empty() ? *window.title : std::string(LauncherTexts::untitled);
}

LauncherEmptyRow emptyRow(bool searching, std::string_view symbol, std::string_view title,
                          std::string_view searchTitle) {
  return searching ? LauncherEmptyRow{"magnifyingglass", searchTitle} : LauncherEmptyRow{symbol, title};
}

}  // namespace

std::string_view rawValue(LauncherSwitcherScope scope) {
  switch (scope) {
    case LauncherSwitcherScope::all: return "all";
    case LauncherSwitcherScope::pinned: return "pinned";
    case LauncherSwitcherScope::windows: return "windows";
    case LauncherSwitcherScope::apps: return "apps";
  }
  return "all";
}

std::optional<LauncherSwitcherScope> launcherSwitcherScope(std::string_view raw) {
  for (LauncherSwitcherScope scope : kLauncherSwitcherScopes) {
    if (rawValue(scope) == raw) return scope;
  }
  return std::nullopt;
}

std::string_view controlTitle(LauncherSwitcherScope scope) {
  switch (scope) {
    case LauncherSwitcherScope::all: return "All";
    case LauncherSwitcherScope::pinned: return "Pinned";
    case LauncherSwitcherScope::windows: return "Windows";
    case LauncherSwitcherScope::apps: return "Apps";
  }
  return "All";
}

WindowLauncherRowValues windowLauncherRow(const WindowInfo& window, const std::vector<PinnedLauncherItem>& pins) {
  WindowLauncherRowValues row;
  row.key = windowLauncherKey(window);
  row.title = windowTitle(window);
  row.sourceLabel = windowSourceLabel(window);
  row.systemImage = window.kind == std::string(windowKind::kBrowserTab) ? "globe" : "rectangle.inset.filled";
  row.focused = window.isFocused.value_or(false);
  row.pinned = hasKey(pins, pinnedLauncherWindowKey(window));
  const auto& detail = window.url ? window.url : window.bundleIdentifier ? window.bundleIdentifier : window.appName;
  row.preview = {row.title, row.sourceLabel, detail.value_or("Window")};
  return row;
}

AppLauncherRowValues appLauncherRow(const AppInfo& app, const std::vector<PinnedLauncherItem>& pins) {
  AppLauncherRowValues row;
  row.key = appLauncherKey(app);
  row.name = app.name;
  row.categoryText = app.category.value_or(std::string(kLauncherDefaultCategory));
  row.systemImage = appLauncherSystemImage(app.category);
  row.active = app.isActive.value_or(false);
  row.pinned = hasKey(pins, makePinnedLauncherAppItem(app).key);
  row.preview = {app.name, app.category, app.bundleIdentifier.value_or("Running app")};
  return row;
}

PinnedLauncherRowValues pinnedLauncherRow(const ResolvedPinnedLauncherItem& item) {
  PinnedLauncherRowValues row;
  row.id = item.id();
  row.title = item.title();
  row.subtitle = item.subtitle();
  row.systemImage = item.systemImage();
  row.live = item.isLive();
  row.active = item.isActive();
  row.trailingSymbol = row.active ? "smallcircle.filled.circle" : !row.live ? "exclamationmark.circle" : "";
  row.opacity = row.live ? 1.0 : 0.62;
  row.preview = {row.title, row.subtitle, row.live ? "Ready to focus" : "Pinned item is not currently visible"};
  return row;
}

std::vector<ResolvedPinnedLauncherItem> filteredPinnedItems(const std::optional<DeviceSnapshot>& snapshot,
                                                            const std::vector<PinnedLauncherItem>& pins,
                                                            std::string_view searchText) {
  if (!snapshot) return {};
  auto resolved = resolvePinnedLauncherItems(pins, *snapshot);
  std::erase_if(resolved,
                [&](const ResolvedPinnedLauncherItem& item) { return !item.matchesLauncherSearch(searchText); });
  return resolved;
}

std::vector<WindowInfo> filteredLauncherWindows(const std::optional<DeviceSnapshot>& snapshot,
                                                std::string_view searchText) {
  if (!snapshot) return {};
  return filterLauncherWindows(searchText, orderedLauncherWindows(snapshot->windows));
}

std::vector<AppInfo> filteredLauncherApps(const std::optional<DeviceSnapshot>& snapshot, std::string_view searchText) {
  if (!snapshot) return {};
  std::vector<AppInfo> shown;
  std::copy_if(snapshot->runningApps.begin(), snapshot->runningApps.end(), std::back_inserter(shown),
               launcherRunningAppFilter);
  return filterLauncherApps(searchText, orderedLauncherApps(std::move(shown)));
}

LauncherListsPresentation presentLauncherLists(const std::optional<DeviceSnapshot>& snapshot,
                                               const std::vector<PinnedLauncherItem>& pins, std::string_view searchText,
                                               LauncherSwitcherScope scope) {
  LauncherListsPresentation shown;
  const bool searching = !launcherQuery(searchText).empty();
  shown.hasSnapshot = snapshot.has_value();
  shown.showsPinned = scope == LauncherSwitcherScope::all || scope == LauncherSwitcherScope::pinned;
  shown.showsWindows = scope == LauncherSwitcherScope::all || scope == LauncherSwitcherScope::windows;
  shown.showsApps = scope == LauncherSwitcherScope::all || scope == LauncherSwitcherScope::apps;

  for (const auto& item : resolvePinnedLauncherItems(pins, snapshot.value_or(DeviceSnapshot{}))) {
    shown.dock.push_back(pinnedLauncherRow(item));
  }
  for (const auto& item : filteredPinnedItems(snapshot, pins, searchText))
    shown.pinned.push_back(pinnedLauncherRow(item));
  const auto windows = filteredLauncherWindows(snapshot, searchText);
  shown.windowCount = windows.size();
  for (const auto& group : windowLauncherGroups(windows)) {
    LauncherWindowGroupValues values{group.id(), group.title, group.subtitle, {}};
    for (const auto& window : group.windows) values.rows.push_back(windowLauncherRow(window, pins));
    shown.windowGroups.push_back(std::move(values));
  }
  for (const auto& app : filteredLauncherApps(snapshot, searchText)) shown.apps.push_back(appLauncherRow(app, pins));

  shown.pinnedEmpty = emptyRow(searching, "pin", "No pinned windows or apps", "No matching pinned items");
  shown.windowsEmpty = emptyRow(searching, "rectangle.dashed", "No visible windows", "No matching windows");
  shown.appsEmpty = emptyRow(searching, "app.dashed", "No running UI apps", "No matching apps");
  shown.showsNoMatches = searching && (!shown.showsPinned || shown.pinned.empty()) &&
                         (!shown.showsWindows || windows.empty()) && (!shown.showsApps || shown.apps.empty());
  return shown;
}

std::string_view refreshSymbol(bool isRefreshing) { return isRefreshing ? "hourglass" : "arrow.clockwise"; }
std::string_view chevronSymbol(bool isExpanded) { return isExpanded ? "chevron.down" : "chevron.right"; }
std::string collapsibleHeaderAccessibilityLabel(std::string_view title, bool isExpanded) {
  return std::string(isExpanded ? "Collapse " : "Expand ") + std::string(title);
}
std::string_view pinToggleTitle(bool isPinned) { return isPinned ? "Pinned" : "Pin"; }
std::string_view pinToggleSymbol(bool isPinned) { return isPinned ? "pin.fill" : "pin"; }
std::string_view pinToggleAccessibilityLabel(bool isPinned) { return isPinned ? "Unpin" : "Pin"; }
std::string_view previewButtonTitle(bool previewVisible) { return previewVisible ? "Hide" : "Preview"; }

LauncherPages launcherPages(const LauncherListsPresentation& lists, std::size_t windowPage, std::size_t appPage) {
  LauncherPages pages;
  pages.windowPage = listPage(lists.windowCount, kLauncherPageSize, windowPage);
  const std::size_t first = pages.windowPage.first;
  const std::size_t end = first + pages.windowPage.count;
  std::size_t at = 0;
  for (const auto& group : lists.windowGroups) {
    bool started = false;
    for (const auto& row : group.rows) {
      if (at >= first && at < end) {
        pages.windows.push_back({row, group.id, group.title, group.subtitle, !started});
        started = true;
      }
      ++at;
    }
    if (at >= end) break;
  }
  pages.appPage = listPage(lists.apps.size(), kLauncherPageSize, appPage);
  pages.apps.assign(lists.apps.begin() + static_cast<std::ptrdiff_t>(pages.appPage.first),
                    lists.apps.begin() + static_cast<std::ptrdiff_t>(pages.appPage.first + pages.appPage.count));
  return pages;
}

}  // namespace vantrel
