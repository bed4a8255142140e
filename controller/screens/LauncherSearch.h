#pragma once
// The launcher's search rule and running-app filter, shared by the switcher,
// the detail screen's windows and running-apps sections and the app-profile
// workspace: the query is trimmed, and an entry matches when one of its texts
// contains it, case-folded (diacritics still count).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/Snapshot.h"

namespace vantrel {

// The search text trimmed of white space and line breaks.
std::string launcherQuery(std::string_view searchText);
// An empty query matches; otherwise some text contains it, ignoring case.
bool launcherTextsMatch(const std::vector<std::optional<std::string>>& texts, std::string_view query);

bool windowMatchesLauncherSearch(const WindowInfo& window, std::string_view searchText);
bool appMatchesLauncherSearch(const AppInfo& app, std::string_view searchText);
// The matching entries in input order.
std::vector<WindowInfo> filterLauncherWindows(std::string_view searchText, const std::vector<WindowInfo>& windows);
std::vector<AppInfo> filterLauncherApps(std::string_view searchText, const std::vector<AppInfo>& apps);

// Apps with a user interface: policy exactly "regular", or visible windows.
bool launcherRunningAppFilter(const AppInfo& app);

}  // namespace vantrel
