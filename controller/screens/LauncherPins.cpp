#include "controller/screens/LauncherPins.h"

#include <algorithm>

#include "controller/model/SupportRoutines.h"
#include "controller/screens/LauncherSearch.h"

namespace vantrel {

std::string_view appLauncherSystemImage(const std::optional<std::string>& category) {
  if (!category) return "app";
  if (*category == appCategory::kBrowsers) return "safari";
  if (*category == appCategory::kDeveloper) return "hammer";
  if (*category == appCategory::kCommunication) return "bubble.left.and.bubble.right";
  if (*category == appCategory::kSystem) return "gearshape";
  return "app";
}

bool ResolvedPinnedLauncherItem::isActive() const {
  return (liveWindow && liveWindow->isFocused.value_or(false)) || (liveApp && liveApp->isActive.value_or(false));
}

std::string ResolvedPinnedLauncherItem::title() const {
  if (item.kind == PinnedLauncherItem::Kind::window) {
    if (liveWindow && liveWindow->title && !liveWindow->title->empty()) return *liveWindow->title;
    return item.title;
  }
  return liveApp ? liveApp->name : item.title;
}

std::optional<std::string> ResolvedPinnedLauncherItem::subtitle() const {
  if (item.kind == PinnedLauncherItem::Kind::window) {
    if (!liveWindow) return item.subtitle;
    if (auto host = launcherURLHost(liveWindow->url)) return host;
    return liveWindow->appName ? liveWindow->appName : item.subtitle;
  }
  if (liveApp && liveApp->category) return liveApp->category;
  return item.subtitle;
}

std::string_view ResolvedPinnedLauncherItem::systemImage() const {
  if (item.kind == PinnedLauncherItem::Kind::window) {
    const bool tab = (liveWindow && liveWindow->kind == std::string(windowKind::kBrowserTab)) ||
                     item.windowKind == std::string(windowKind::kBrowserTab);
    return tab ? "globe" : "rectangle.inset.filled";
  }
  return appLauncherSystemImage(liveApp ? liveApp->category : item.category);
}

bool ResolvedPinnedLauncherItem::matchesLauncherSearch(std::string_view searchText) const {
  return launcherTextsMatch({title(), subtitle(), item.appName, item.bundleIdentifier, item.category, item.url},
                            launcherQuery(searchText));
}

ResolvedPinnedLauncherItem resolvePinnedLauncherItem(const PinnedLauncherItem& item, const DeviceSnapshot& snapshot) {
  ResolvedPinnedLauncherItem resolved{item, std::nullopt, std::nullopt};
  if (item.kind == PinnedLauncherItem::Kind::window) {
    auto found = std::find_if(snapshot.windows.begin(), snapshot.windows.end(),
                              [&](const WindowInfo& window) { return pinnedLauncherWindowKey(window) == item.key; });
    if (found != snapshot.windows.end()) resolved.liveWindow = *found;
  } else {
    auto found = std::find_if(snapshot.runningApps.begin(), snapshot.runningApps.end(),
                              [&](const AppInfo& app) { return makePinnedLauncherAppItem(app).key == item.key; });
    if (found != snapshot.runningApps.end()) resolved.liveApp = *found;
  }
  return resolved;
}

std::vector<ResolvedPinnedLauncherItem> resolvePinnedLauncherItems(const std::vector<PinnedLauncherItem>& items,
                                                                   const DeviceSnapshot& snapshot) {
  std::vector<ResolvedPinnedLauncherItem> out;
  out.reserve(items.size());
  for (const PinnedLauncherItem& item : items) out.push_back(resolvePinnedLauncherItem(item, snapshot));
  return out;
}

}  // namespace vantrel
