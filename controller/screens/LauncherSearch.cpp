#include "controller/screens/LauncherSearch.h"

#include <algorithm>
#include <iterator>

#include "controller/model/SupportRoutines.h"
#include "core/util/Text.h"
#include "core/util/UnicodeText.h"

namespace vantrel {
namespace {

std::optional<std::string> prefixedNumber(std::string_view prefix, const std::optional<std::int64_t>& number) {
  if (!number) return std::nullopt;
  return std::string(prefix) + std::to_string(*number);
}

}  // namespace

std::string launcherQuery(std::string_view searchText) { return trimmedString(searchText); }

bool launcherTextsMatch(const std::vector<std::optional<std::string>>& texts, std::string_view query) {
  if (query.empty()) return true;
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::optional<std::string>& text) { return text && caseFoldedContains(*text, query); });
}

bool windowMatchesLauncherSearch(const WindowInfo& window, std::string_view searchText) {
  const std::string query = launcherQuery(searchText);
  if (query.empty()) return true;
  return launcherTextsMatch(
      {window.title, window.appName, window.bundleIdentifier, window.kind, window.url, window.category,
       windowSourceLabel(window), prefixedNumber("window ", window.browserWindowIndex),
       prefixedNumber("tab ", window.browserTabIndex)},
      query);
}

bool appMatchesLauncherSearch(const AppInfo& app, std::string_view searchText) {
  const std::string query = launcherQuery(searchText);
  if (query.empty()) return true;
  return launcherTextsMatch(
      {app.name, app.bundleIdentifier, app.category, app.activationPolicy, prefixedNumber("", app.processIdentifier)},
      query);
}

std::vector<WindowInfo> filterLauncherWindows(std::string_view searchText, const std::vector<WindowInfo>& windows) {
  std::vector<WindowInfo> out;
  std::copy_if(windows.begin(), windows.end(), std::back_inserter(out),
               [&](const WindowInfo& window) { return windowMatchesLauncherSearch(window, searchText); });
  return out;
}

std::vector<AppInfo> filterLauncherApps(std::string_view searchText, const std::vector<AppInfo>& apps) {
  std::vector<AppInfo> out;
  std::copy_if(apps.begin(), apps.end(), std::back_inserter(out),
               [&](const AppInfo& app) { return appMatchesLauncherSearch(app, searchText); });
  return out;
}

bool launcherRunningAppFilter(const AppInfo& app) {
  return (app.activationPolicy && *app.activationPolicy == activationPolicy::kRegular) ||
         app.hasVisibleWindows.value_or(false);
}

}  // namespace vantrel
