#include "core/model/Snapshot.h"

namespace vantrel {

int categorySortRank(const std::optional<std::string>& category) {
  using namespace appCategory;
  if (!category) return 5;
  const std::string_view ordered[] = {kBrowsers, kDeveloper, kCommunication, kSystem, kApps};
  for (int rank = 0; rank < 5; ++rank) {
    if (*category == ordered[rank]) return rank;
  }
  return 5;
}

AppInfo AppInfo::fromJSON(const json::ObjectReader& r) {
  return AppInfo{
      r.optional<std::string>("id"),
      r.required<std::string>("name"),
      r.optional<std::string>("bundleIdentifier"),
      r.optional<std::int64_t>("processIdentifier"),
      r.optional<bool>("isActive"),
      r.optional<std::string>("activationPolicy"),
      r.optional<std::string>("category"),
      r.optional<bool>("hasVisibleWindows"),
  };
}

void AppInfo::toJSON(const json::ObjectWriter& w) const {
  w.put("id", id);
  w.put("name", name);
  w.put("bundleIdentifier", bundleIdentifier);
  w.put("processIdentifier", processIdentifier);
  w.put("isActive", isActive);
  w.put("activationPolicy", activationPolicy);
  w.put("category", category);
  w.put("hasVisibleWindows", hasVisibleWindows);
}

namespace {

// A payload asks to focus by these: a bad index would focus the wrong tab,
// so there it fails the whole window.
std::optional<std::int64_t> browserIndex(const json::ObjectReader& r, std::string_view key) {
  if (!r.lenient()) return r.optional<std::int64_t>(key);
  auto found = r.find(key);
  if (!found) return std::nullopt;
  std::int64_t index = found->int64();
  if (index < WindowInfo::kMinBrowserIndex || index > WindowInfo::kMaxBrowserIndex)
    found->corrupted("browser index is out of range");
  return index;
}

}  // namespace

WindowInfo WindowInfo::fromJSON(const json::ObjectReader& r) {
  return WindowInfo{
      r.optional<std::string>("id"),      r.optional<std::string>("title"),
      r.optional<std::string>("appName"), r.optional<std::string>("bundleIdentifier"),
      r.optional<bool>("isFocused"),      r.optional<std::string>("kind"),
      r.optional<std::string>("url"),     browserIndex(r, "browserWindowIndex"),
      browserIndex(r, "browserTabIndex"), r.optional<std::string>("category"),
  };
}

void WindowInfo::toJSON(const json::ObjectWriter& w) const {
  w.put("id", id);
  w.put("title", title);
  w.put("appName", appName);
  w.put("bundleIdentifier", bundleIdentifier);
  w.put("isFocused", isFocused);
  w.put("kind", kind);
  w.put("url", url);
  w.put("browserWindowIndex", browserWindowIndex);
  w.put("browserTabIndex", browserTabIndex);
  w.put("category", category);
}

namespace {

void putString(JSONObject& object, std::string_view key, const std::optional<std::string>& value) {
  if (value) object.emplace(std::string(key), JSONValue::string(*value));
}

}  // namespace

std::optional<WindowInfo> WindowInfo::fromJSONObject(const JSONValue& value) {
  return json::decodeLeniently<WindowInfo>(value);
}

std::optional<WindowInfo> WindowInfo::fromJSONObject(const JSONObject& object) {
  return fromJSONObject(JSONValue::object(object));
}

JSONObject WindowInfo::toJSONObject() const {
  JSONObject object;
  putString(object, "id", id);
  putString(object, "title", title);
  putString(object, "appName", appName);
  putString(object, "bundleIdentifier", bundleIdentifier);
  if (isFocused) object.emplace("isFocused", JSONValue::boolean(*isFocused));
  putString(object, "kind", kind);
  putString(object, "url", url);
  if (browserWindowIndex)
    object.emplace("browserWindowIndex", JSONValue::number(static_cast<double>(*browserWindowIndex)));
  if (browserTabIndex) object.emplace("browserTabIndex", JSONValue::number(static_cast<double>(*browserTabIndex)));
  putString(object, "category", category);
  return object;
}

DeviceSnapshot DeviceSnapshot::fromJSON(const json::ObjectReader& r) {
  return DeviceSnapshot{
      r.required<std::string>("id"),
      r.required<std::string>("deviceId"),
      r.optional<AppInfo>("focusedApp"),
      r.required<std::vector<AppInfo>>("runningApps"),
      r.required<std::vector<WindowInfo>>("windows"),
      r.required<std::string>("capturedAt"),
  };
}

void DeviceSnapshot::toJSON(const json::ObjectWriter& w) const {
  w.put("id", id);
  w.put("deviceId", deviceId);
  w.put("focusedApp", focusedApp);
  w.put("runningApps", runningApps);
  w.put("windows", windows);
  w.put("capturedAt", capturedAt);
}

HeartbeatPayload HeartbeatPayload::fromJSON(const json::ObjectReader& r) {
  return HeartbeatPayload{
      r.optional<std::string>("hostname"),
      r.optional<std::string>("osVersion"),
      r.optional<std::string>("agentVersion"),
      r.optional<JSONObject>("capabilities"),
      r.optional<AppInfo>("focusedApp"),
      r.required<std::vector<AppInfo>>("runningApps"),
      r.required<std::vector<WindowInfo>>("windows"),
  };
}

void HeartbeatPayload::toJSON(const json::ObjectWriter& w) const {
  w.put("hostname", hostname);
  w.put("osVersion", osVersion);
  w.put("agentVersion", agentVersion);
  w.put("capabilities", capabilities);
  w.put("focusedApp", focusedApp);
  w.put("runningApps", runningApps);
  w.put("windows", windows);
}

}  // namespace vantrel
