#pragma once
// Pinned launcher items joined to the host's current snapshot, with the
// values the pinned dock and the switcher's pinned rows show.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/model/ModelTypes.h"
#include "core/model/Snapshot.h"

namespace vantrel {

// The symbol of an application by its category (exact comparison).
std::string_view appLauncherSystemImage(const std::optional<std::string>& category);

struct ResolvedPinnedLauncherItem {
  PinnedLauncherItem item;
  std::optional<WindowInfo> liveWindow;
  std::optional<AppInfo> liveApp;

  // The item's identity: kind, ":" and key.
  std::string id() const { return item.id(); }
  bool isLive() const { return liveWindow.has_value() || liveApp.has_value(); }
  bool isActive() const;
  std::string title() const;
  std::optional<std::string> subtitle() const;
  std::string_view systemImage() const;
  bool matchesLauncherSearch(std::string_view searchText) const;

  friend bool operator==(const ResolvedPinnedLauncherItem&, const ResolvedPinnedLauncherItem&) = default;
};

// A window item's live window is the snapshot's first window with the item's
// key, an app item's live app the first running app with it.
ResolvedPinnedLauncherItem resolvePinnedLauncherItem(const PinnedLauncherItem& item, const DeviceSnapshot& snapshot);
// One entry per pinned item, in pin order, live or not.
std::vector<ResolvedPinnedLauncherItem> resolvePinnedLauncherItems(const std::vector<PinnedLauncherItem>& items,
                                                                   const DeviceSnapshot& snapshot);

}  // namespace vantrel
