#include "agent/snapshot/MacSnapshotProvider.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "agent/commands/HostInputHandlers.h"
#include "core/util/DecimalInteger.h"
#include "core/util/PrivateFile.h"
#include "core/util/Text.h"
#include "platform/x11/WindowSystem.h"

namespace vantrel {
namespace {

constexpr char kFieldDelimiter = 31;
constexpr char kRowDelimiter = 30;

constexpr std::array<const char*, 5> kChromeFamily = {"com.brave.Browser", "com.google.Chrome",
                                                      "com.google.Chrome.canary", "com.microsoft.edgemac",
                                                      "com.vivaldi.Vivaldi"};
constexpr std::array<const char*, 2> kSafariFamily = {"com.apple.Safari", "com.apple.SafariTechnologyPreview"};

bool containsText(const std::string& haystack, const char* needle) {
  return haystack.find(needle) != std::string::npos;
}

}  // namespace

MacSnapshotProvider::MacSnapshotProvider(Sources sources) : sources_(std::move(sources)) {}

BrowserFamily MacSnapshotProvider::browserFamily(const std::string& bundleIdentifier) {
  for (const char* id : kChromeFamily) {
    if (bundleIdentifier == id) return BrowserFamily::chrome;
  }
  for (const char* id : kSafariFamily) {
    if (bundleIdentifier == id) return BrowserFamily::safari;
  }
  return BrowserFamily::none;
}

std::string MacSnapshotProvider::appCategory(const std::optional<std::string>& bundleIdentifier,
                                             const std::string& name) {
  const std::string bundle = bundleIdentifier.value_or("");
  const std::string n = asciiLowercased(name);
  if (browserFamily(bundle) != BrowserFamily::none) return "Browsers";
  if (containsText(n, "firefox")) return "Browsers";
  if (bundle.starts_with("com.apple.dt.")) return "Developer";
  for (const char* word : {"xcode", "cursor", "codex"}) {
    if (containsText(n, word)) return "Developer";
  }
  for (const char* word : {"slack", "mail", "messages", "discord"}) {
    if (containsText(n, word)) return "Communication";
  }
  for (const char* word : {"finder", "system settings", "terminal"}) {
    if (containsText(n, word)) return "System";
  }
  return "Apps";
}

AppInfo MacSnapshotProvider::appInfo(const RunningApplication& application) {
  AppInfo info;
  info.name = application.localizedName.value_or(application.bundleIdentifier.value_or("Unknown App"));
  info.id = application.bundleIdentifier.value_or(std::to_string(application.processIdentifier));
  info.bundleIdentifier = application.bundleIdentifier;
  info.processIdentifier = application.processIdentifier;
  info.isActive = application.isActive;
  switch (application.activationPolicy) {
    case 0: info.activationPolicy = "regular"; break;
    case 1: info.activationPolicy = "accessory"; break;
    case 2: info.activationPolicy = "prohibited"; break;
    default: info.activationPolicy = "unknown"; break;
  }
  info.category = appCategory(application.bundleIdentifier, info.name);
  return info;
}

bool MacSnapshotProvider::appSortsBefore(const AppInfo& a, const AppInfo& b) {
  if (a.isActive.value_or(false)) return true;
  if (b.isActive.value_or(false)) return false;
  int rankA = categorySortRank(a.category), rankB = categorySortRank(b.category);
  if (rankA != rankB) return rankA < rankB;
  return localizedCaseInsensitiveCompare(a.name, b.name) < 0;
}

bool MacSnapshotProvider::windowSortsBefore(const WindowInfo& a, const WindowInfo& b) {
  int rankA = categorySortRank(a.category), rankB = categorySortRank(b.category);
  if (rankA != rankB) return rankA < rankB;
  int byApp = localizedCaseInsensitiveCompare(a.appName.value_or(""), b.appName.value_or(""));
  if (byApp != 0) return byApp < 0;
  if (a.browserWindowIndex && b.browserWindowIndex && *a.browserWindowIndex != *b.browserWindowIndex) {
    return *a.browserWindowIndex < *b.browserWindowIndex;
  }
  if (a.browserTabIndex && b.browserTabIndex && *a.browserTabIndex != *b.browserTabIndex) {
    return *a.browserTabIndex < *b.browserTabIndex;
  }
  return localizedCaseInsensitiveCompare(a.title.value_or(""), b.title.value_or("")) < 0;
}

std::vector<AppInfo> MacSnapshotProvider::runningAppInfos() const {
  std::vector<AppInfo> apps;
  for (const RunningApplication& application : sources_.runningApplications()) {
    if (application.activationPolicy == 2) continue;
    apps.push_back(appInfo(application));
  }
  // The active application leads whatever else it compares with, so the
  // relation is not a strict weak order; insertion keeps the stable result
  // without relying on one.
  std::vector<AppInfo> sorted;
  for (AppInfo& app : apps) {
    auto position = std::find_if(sorted.begin(), sorted.end(), [&](const AppInfo& placed) {
      return appSortsBefore(app, placed) && !appSortsBefore(placed, app);
    });
    sorted.insert(position, std::move(app));
  }
  return sorted;
}

bool MacSnapshotProvider::isBrowserTabSnapshotEnabled() const {
  auto value = sources_.environment("VANTREL_ENABLE_BROWSER_TAB_SNAPSHOT");
  return value && *value == "1";
}

std::string MacSnapshotProvider::browserTabScript(const std::string& bundleIdentifier, BrowserFamily family) {
  const bool chrome = family == BrowserFamily::chrome;
  std::vector<std::string> lines{
      "tell application id \"" + bundleIdentifier + "\"",
      "  set fieldDelimiter to ASCII character 31",
      "  set rowDelimiter to ASCII character 30",
      "  set output to \"\"",
      "  repeat with w from 1 to count of windows",
      chrome ? "    set activeIndex to active tab index of window w" : "    set currentTab to current tab of window w",
      "    repeat with t from 1 to count of tabs of window w",
      chrome ? "      set tabTitle to title of tab t of window w" : "      set tabTitle to name of tab t of window w",
      "      set tabURL to URL of tab t of window w",
      chrome ? "      set isActiveTab to activeIndex is t" : "      set isActiveTab to tab t of window w is currentTab",
      "      set output to output & w & fieldDelimiter & t & fieldDelimiter & isActiveTab & fieldDelimiter & tabTitle "
      "& "
      "fieldDelimiter & tabURL & rowDelimiter",
      "    end repeat",
      "  end repeat",
      "  return output",
      "end tell",
  };
  std::string script;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) script += '\n';
    script += lines[i];
  }
  return script;
}

std::optional<BrowserTabSnapshot> MacSnapshotProvider::browserTab(const std::string& row) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (fields.size() < 4) {
    std::size_t end = row.find(kFieldDelimiter, start);
    if (end == std::string::npos) break;
    fields.push_back(row.substr(start, end - start));
    start = end + 1;
  }
  fields.push_back(row.substr(start));
  if (fields.size() != 5 || fields[0].empty() || fields[1].empty()) return std::nullopt;
  auto windowIndex = signedDecimalInteger(fields[0]);
  auto tabIndex = signedDecimalInteger(fields[1]);
  if (!windowIndex || !tabIndex) return std::nullopt;
  return BrowserTabSnapshot{*windowIndex, *tabIndex, asciiLowercased(fields[2]) == "true", fields[3], fields[4]};
}

std::vector<BrowserTabSnapshot> MacSnapshotProvider::browserTabs(const std::string& bundleIdentifier) const {
  BrowserFamily family = browserFamily(bundleIdentifier);
  if (family == BrowserFamily::none || !sources_.runScript) return {};
  std::optional<std::string> output = sources_.runScript(browserTabScript(bundleIdentifier, family));
  if (!output) return {};
  std::vector<BrowserTabSnapshot> tabs;
  std::size_t start = 0;
  while (start <= output->size()) {
    std::size_t end = output->find(kRowDelimiter, start);
    std::string piece = output->substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!piece.empty()) {
      if (auto tab = browserTab(piece)) tabs.push_back(std::move(*tab));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return tabs;
}

std::vector<WindowInfo> MacSnapshotProvider::browserTabWindows(const std::vector<AppInfo>& apps) const {
  std::vector<WindowInfo> entries;
  for (const AppInfo& app : apps) {
    if (!app.bundleIdentifier || browserFamily(*app.bundleIdentifier) == BrowserFamily::none) continue;
    const std::string& bundle = *app.bundleIdentifier;
    for (const BrowserTabSnapshot& tab : browserTabs(bundle)) {
      WindowInfo window;
      window.id = bundle + "-window-" + std::to_string(tab.windowIndex) + "-tab-" + std::to_string(tab.tabIndex);
      window.title = tab.title.empty() ? std::string("Untitled") : tab.title;
      window.appName = app.name;
      window.bundleIdentifier = bundle;
      window.isFocused = app.isActive.value_or(false) && tab.isActive;
      window.kind = "browserTab";
      if (!tab.url.empty()) window.url = tab.url;
      window.browserWindowIndex = tab.windowIndex;
      window.browserTabIndex = tab.tabIndex;
      window.category = "Browsers";
      entries.push_back(std::move(window));
    }
  }
  return entries;
}

std::vector<WindowInfo> MacSnapshotProvider::windowEntries(const std::vector<AppInfo>& apps,
                                                           const std::vector<RawWindow>& raw,
                                                           const std::vector<WindowInfo>& tabWindows) {
  std::set<std::string> browserIds;
  for (const WindowInfo& tab : tabWindows) {
    if (tab.bundleIdentifier) browserIds.insert(*tab.bundleIdentifier);
  }
  std::map<std::string, const AppInfo*> byName;
  std::map<std::int64_t, const AppInfo*> byProcess;
  for (const AppInfo& app : apps) {
    byName.emplace(app.name, &app);
    if (app.processIdentifier) byProcess.emplace(*app.processIdentifier, &app);
  }
  std::vector<WindowInfo> entries(tabWindows.begin(), tabWindows.end());
  for (const RawWindow& window : raw) {
    const AppInfo* app = nullptr;
    if (window.processIdentifier) {
      if (auto found = byProcess.find(*window.processIdentifier); found != byProcess.end()) app = found->second;
    }
    if (!app && window.ownerName) {
      if (auto found = byName.find(*window.ownerName); found != byName.end()) app = found->second;
    }
    if (app && app->bundleIdentifier && browserIds.contains(*app->bundleIdentifier)) continue;
    WindowInfo info;
    info.id = window.id;
    if (window.title && !window.title->empty()) info.title = window.title;
    info.appName = window.ownerName;
    info.bundleIdentifier = app ? app->bundleIdentifier : std::nullopt;
    info.isFocused = app ? app->isActive : std::nullopt;
    info.kind = "window";
    info.category = app && app->category
                        ? *app->category
                        : appCategory(app ? app->bundleIdentifier : std::nullopt, window.ownerName.value_or(""));
    entries.push_back(std::move(info));
  }
  std::stable_sort(entries.begin(), entries.end(), windowSortsBefore);
  return entries;
}

HeartbeatPayload MacSnapshotProvider::heartbeatPayload() {
  std::vector<RawWindow> raw = sources_.rawWindows();
  std::vector<AppInfo> apps = runningAppInfos();
  std::vector<WindowInfo> tabWindows =
      isBrowserTabSnapshotEnabled() ? browserTabWindows(apps) : std::vector<WindowInfo>{};
  std::vector<WindowInfo> windows = windowEntries(apps, raw, tabWindows);

  std::set<std::string> bundles, names;
  for (const WindowInfo& window : windows) {
    if (window.bundleIdentifier) bundles.insert(*window.bundleIdentifier);
    if (window.appName) names.insert(*window.appName);
  }
  for (AppInfo& app : apps) {
    app.hasVisibleWindows = app.bundleIdentifier ? bundles.contains(*app.bundleIdentifier) : names.contains(app.name);
  }

  HeartbeatPayload payload;
  payload.hostname = sources_.localizedHostName().value_or(sources_.processHostName());
  payload.osVersion = sources_.operatingSystemVersionString();
  payload.agentVersion = sources_.agentVersion();
  payload.capabilities = sources_.hostCapabilities();
  for (const AppInfo& app : apps) {
    if (app.isActive.value_or(false)) {
      payload.focusedApp = app;
      break;
    }
  }
  payload.runningApps = std::move(apps);
  payload.windows = std::move(windows);
  return payload;
}

EnrollmentRequestPayload MacSnapshotProvider::enrollmentPayload(std::optional<std::string> publicKey) {
  EnrollmentRequestPayload payload;
  payload.deviceName = sources_.localizedHostName().value_or(sources_.processHostName());
  payload.hostname = sources_.processHostName();
  payload.platform = "macos";
  payload.publicKey = std::move(publicKey);
  payload.capabilities = sources_.hostCapabilities();
  return payload;
}

std::optional<std::string> osReleaseValue(std::string_view osRelease, std::string_view key) {
  std::optional<std::string> found;
  for (const std::string_view line : splitKeepingEmpty(osRelease, '\n')) {
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string_view raw = line.substr(key.size() + 1);
    std::string value;
    // Quotes as the shell reads them; a backslash escapes the next character
    // outside single quotes. A later assignment wins.
    char quote = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      if (quote == 0 && (c == '"' || c == '\'')) {
        quote = c;
      } else if (c == quote) {
        quote = 0;
      } else if (c == '\\' && quote != '\'' && i + 1 < raw.size()) {
        value += raw[++i];
      } else {
        value += c;
      }
    }
    found = std::move(value);
  }
  return found;
}

std::string operatingSystemDescription(std::string_view osRelease, std::string_view kernelRelease) {
  auto nonEmpty = [&](std::string_view key) -> std::optional<std::string> {
    auto value = osReleaseValue(osRelease, key);
    if (!value) return std::nullopt;
    std::string trimmed(trimmedWhitespaceAndNewlines(*value));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
  };
  std::string system;
  if (auto pretty = nonEmpty("PRETTY_NAME")) {
    system = *pretty;
  } else if (auto name = nonEmpty("NAME")) {
    system = *name;
    if (auto version = nonEmpty("VERSION")) system += " " + *version;
  }
  const std::string kernel(trimmedWhitespaceAndNewlines(kernelRelease));
  const std::string kernelPart = kernel.empty() ? "Linux" : "Linux " + kernel;
  if (system.empty()) return kernelPart;
  return kernel.empty() ? system : system + ", " + kernelPart;
}

std::string operatingSystemVersionString() {
  std::string osRelease;
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    FileRead file = readWholeFile(path);
    if (file.outcome != FileRead::Outcome::read) continue;
    osRelease = std::move(file.bytes);
    break;
  }
  struct utsname name {};
  const std::string kernel = ::uname(&name) == 0 ? std::string(name.release) : std::string();
  return operatingSystemDescription(osRelease, kernel);
}

std::optional<std::string> localizedHostName() {
  // Every device reply asks, and the file is usually missing: one plain read,
  // no stream set up around it.
  static const std::filesystem::path kMachineInfo("/etc/machine-info");
  const FileRead file = readWholeFile(kMachineInfo);
  if (file.outcome != FileRead::Outcome::read) return std::nullopt;
  for (const std::string_view line : splitKeepingEmpty(file.bytes, '\n')) {
    if (!line.starts_with("PRETTY_HOSTNAME=")) continue;
    std::string value(line.substr(16));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

std::string processHostName() {
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return "localhost";
  return buffer;
}

MacSnapshotProvider::Sources liveSnapshotSources(WindowSystem& windows, BrowserScriptRunner& scripts,
                                                 std::function<JSONObject()> hostCapabilities,
                                                 std::function<std::string()> agentVersion) {
  MacSnapshotProvider::Sources sources;
  sources.rawWindows = [&windows] {
    std::vector<RawWindow> raw;
    std::map<std::string, std::string> appNames;
    for (const AppRecord& app : windows.listApps()) appNames.emplace(app.appId, app.name);
    for (const WindowRecord& record : windows.listWindows()) {
      RawWindow window;
      window.id = std::to_string(record.id);
      window.title = record.title;
      if (auto found = appNames.find(record.appId); found != appNames.end()) window.ownerName = found->second;
      if (record.pid) window.processIdentifier = *record.pid;
      raw.push_back(std::move(window));
    }
    return raw;
  };
  sources.runningApplications = [&windows] {
    std::vector<RunningApplication> applications;
    for (const AppRecord& app : windows.listApps()) {
      RunningApplication application;
      application.localizedName = app.name.empty() ? std::nullopt : std::optional<std::string>(app.name);
      application.bundleIdentifier = app.appId.empty() ? std::nullopt : std::optional<std::string>(app.appId);
      application.processIdentifier = app.pid.value_or(0);
      application.isActive = app.active;
      applications.push_back(std::move(application));
    }
    return applications;
  };
  sources.runScript = [&scripts](const std::string& script) { return scripts.resultText(script); };
  sources.localizedHostName = [] { return localizedHostName(); };
  sources.processHostName = [] { return processHostName(); };
  sources.operatingSystemVersionString = [] { return operatingSystemVersionString(); };
  sources.agentVersion = std::move(agentVersion);
  sources.hostCapabilities = std::move(hostCapabilities);
  sources.environment = processEnvironment();
  return sources;
}

}  // namespace vantrel
