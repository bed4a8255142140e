#include "controller/screens/LauncherOrdering.h"

#include "core/util/UnicodeText.h"

namespace vantrel {
namespace {

bool isBrowserTab(const WindowInfo& window) { return window.kind && *window.kind == windowKind::kBrowserTab; }

// Names equal but for case are not ordered here; the sort keeps them.
bool nameBefore(std::string_view a, std::string_view b) { return localizedCaseInsensitiveCompare(a, b) < 0; }

}  // namespace

std::string WindowLauncherGroup::id() const {
  return (subtitle ? *subtitle : std::string(kLauncherDefaultCategory)) + "-" + title;
}

bool launcherWindowPrecedes(const WindowInfo& a, const WindowInfo& b) {
  if (isBrowserTab(a) != isBrowserTab(b)) return isBrowserTab(a);
  if (a.browserWindowIndex && b.browserWindowIndex && *a.browserWindowIndex != *b.browserWindowIndex) {
    return *a.browserWindowIndex < *b.browserWindowIndex;
  }
  if (a.browserTabIndex && b.browserTabIndex && *a.browserTabIndex != *b.browserTabIndex) {
    return *a.browserTabIndex < *b.browserTabIndex;
  }
  const bool focusedA = a.isFocused.value_or(false), focusedB = b.isFocused.value_or(false);
  if (focusedA != focusedB) return focusedA;
  return nameBefore(a.title.value_or(""), b.title.value_or(""));
}

bool launcherAppPrecedes(const AppInfo& a, const AppInfo& b) {
  const int rankA = categorySortRank(a.category), rankB = categorySortRank(b.category);
  if (rankA != rankB) return rankA < rankB;
  const bool activeA = a.isActive.value_or(false), activeB = b.isActive.value_or(false);
  if (activeA != activeB) return activeA;
  return nameBefore(a.name, b.name);
}

bool launcherGroupPrecedes(const WindowLauncherGroup& a, const WindowLauncherGroup& b) {
  const int rankA = categorySortRank(a.subtitle), rankB = categorySortRank(b.subtitle);
  if (rankA != rankB) return rankA < rankB;
  return nameBefore(a.title, b.title);
}

std::string launcherWindowGroupKey(const WindowInfo& window) {
  return window.category.value_or(std::string(kLauncherDefaultCategory)) + "|" +
         window.appName.value_or(std::string(kLauncherUnknownAppTitle)) + "|" + window.bundleIdentifier.value_or("");
}

std::map<std::string, std::vector<WindowInfo>> groupLauncherWindows(const std::vector<WindowInfo>& windows) {
  std::map<std::string, std::vector<WindowInfo>> groups;
  for (const WindowInfo& window : windows) groups[launcherWindowGroupKey(window)].push_back(window);
  return groups;
}

std::vector<WindowLauncherGroup> windowLauncherGroups(const std::vector<WindowInfo>& windows) {
  std::vector<WindowLauncherGroup> groups;
  for (auto& [key, members] : groupLauncherWindows(windows)) {
    WindowLauncherGroup group;
    group.title = members.front().appName.value_or(std::string(kLauncherUnknownAppTitle));
    group.subtitle = members.front().category;
    group.windows = orderedLauncherWindows(std::move(members));
    groups.push_back(std::move(group));
  }
  return launcherStableSorted(std::move(groups), launcherGroupPrecedes);
}

std::vector<WindowInfo> orderedLauncherWindows(std::vector<WindowInfo> windows) {
  return launcherStableSorted(std::move(windows), launcherWindowPrecedes);
}

std::vector<AppInfo> orderedLauncherApps(std::vector<AppInfo> apps) {
  return launcherStableSorted(std::move(apps), launcherAppPrecedes);
}

std::string windowLauncherKey(const WindowInfo& window) {
  if (window.id) return *window.id;
  const std::string owner = window.bundleIdentifier ? *window.bundleIdentifier : window.appName.value_or("window");
  return owner + "-" + window.title.value_or("untitled") + "-" + std::to_string(window.browserWindowIndex.value_or(0)) +
         "-" + std::to_string(window.browserTabIndex.value_or(0));
}

std::string appLauncherKey(const AppInfo& app) {
  if (app.id) return *app.id;
  if (app.bundleIdentifier) return *app.bundleIdentifier;
  return app.name + "-" + std::to_string(app.processIdentifier.value_or(0));
}

}  // namespace vantrel
