#pragma once
// What a host reports about itself: running applications, windows and
// browser tabs, sent with each heartbeat and read back by controllers as a
// device snapshot.
//
// Dates stay text exactly as received. Ranges are not checked here: a
// browser index of 0 decodes as 0. The object form of WindowInfo, used inside
// command payloads, is the exception and accepts indices in 1 ... 10000 only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/Json.h"
#include "core/realtime/JSONValue.h"

namespace vantrel {

// WindowInfo.kind as the host writes it.
namespace windowKind {
inline constexpr std::string_view kWindow = "window";
inline constexpr std::string_view kBrowserTab = "browserTab";
}  // namespace windowKind

// AppInfo.activationPolicy as the host writes it.
namespace activationPolicy {
inline constexpr std::string_view kRegular = "regular";
inline constexpr std::string_view kAccessory = "accessory";
inline constexpr std::string_view kProhibited = "prohibited";
inline constexpr std::string_view kUnknown = "unknown";
}  // namespace activationPolicy

// Launcher categories of applications and windows; every tab is a browser's.
namespace appCategory {
inline constexpr std::string_view kBrowsers = "Browsers";
inline constexpr std::string_view kDeveloper = "Developer";
inline constexpr std::string_view kCommunication = "Communication";
inline constexpr std::string_view kSystem = "System";
inline constexpr std::string_view kApps = "Apps";
}  // namespace appCategory

// The launcher's order of categories: Browsers 0, Developer 1, Communication
// 2, System 3, Apps 4; any other text (compared exactly) or none 5.
int categorySortRank(const std::optional<std::string>& category);

// AppInfo.name when an application has neither a name nor a bundle id.
inline constexpr std::string_view kUnknownAppName = "Unknown App";
// WindowInfo.title of a tab without one.
inline constexpr std::string_view kUntitledTabTitle = "Untitled";

struct AppInfo {
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::int64_t> processIdentifier;
  std::optional<bool> isActive;
  std::optional<std::string> activationPolicy;
  std::optional<std::string> category;
  std::optional<bool> hasVisibleWindows;

  static AppInfo fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const AppInfo&, const AppInfo&) = default;
};

// One window, or one browser tab shown as a window entry.
struct WindowInfo {
  // Browser indices count from 1; the object form refuses anything outside this.
  static constexpr std::int64_t kMinBrowserIndex = 1;
  static constexpr std::int64_t kMaxBrowserIndex = 10000;

  std::optional<std::string> id;
  std::optional<std::string> title;
  std::optional<std::string> appName;
  std::optional<std::string> bundleIdentifier;
  std::optional<bool> isFocused;
  std::optional<std::string> kind;
  std::optional<std::string> url;
  std::optional<std::int64_t> browserWindowIndex;
  std::optional<std::int64_t> browserTabIndex;
  std::optional<std::string> category;

  static WindowInfo fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;

  // The lenient object form carried inside command payloads and results.
  // Reading gives absent for a value that is not an object, or whose browser
  // index is present, not null and not an exact integer in 1 ... 10000; any
  // other mistyped field just reads as absent.
  static std::optional<WindowInfo> fromJSONObject(const JSONValue& value);
  static std::optional<WindowInfo> fromJSONObject(const JSONObject& object);
  // Leaves absent fields out; indices become numbers.
  JSONObject toJSONObject() const;

  friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

struct DeviceSnapshot {
  std::string id;
  std::string deviceId;
  std::optional<AppInfo> focusedApp;
  std::vector<AppInfo> runningApps;
  std::vector<WindowInfo> windows;
  std::string capturedAt;

  static DeviceSnapshot fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const DeviceSnapshot&, const DeviceSnapshot&) = default;
};

// Sent with every heartbeat. The host always fills the names, versions and
// capabilities, but the record allows them to be absent.
struct HeartbeatPayload {
  std::optional<std::string> hostname;
  std::optional<std::string> osVersion;
  std::optional<std::string> agentVersion;
  std::optional<JSONObject> capabilities;
  std::optional<AppInfo> focusedApp;
  std::vector<AppInfo> runningApps;
  std::vector<WindowInfo> windows;

  static HeartbeatPayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

}  // namespace vantrel
