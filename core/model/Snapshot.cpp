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

WindowInfo WindowInfo::fromJSON(const json::ObjectReader& r) {
  return WindowInfo{
      r.optional<std::string>("id"),
      r.optional<std::string>("title"),
      r.optional<std::string>("appName"),
      r.optional<std::string>("bundleIdentifier"),
      r.optional<bool>("isFocused"),
      r.optional<std::string>("kind"),
      r.optional<std::string>("url"),
      r.optional<std::int64_t>("browserWindowIndex"),
      r.optional<std::int64_t>("browserTabIndex"),
      r.optional<std::string>("category"),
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

const JSONValue* member(const JSONObject& object, std::string_view key) {
  auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &found->second;
}

std::optional<std::string> stringMember(const JSONObject& object, std::string_view key) {
  const JSONValue* value = member(object, key);
  if (!value || !value->asString()) return std::nullopt;
  return *value->asString();
}

std::optional<bool> boolMember(const JSONObject& object, std::string_view key) {
  const JSONValue* value = member(object, key);
  return value ? value->asBool() : std::nullopt;
}

// Missing or null: absent, and fine. Anything else must be an exact index.
bool readBrowserIndex(const JSONObject& object, std::string_view key, std::optional<std::int64_t>& out) {
  const JSONValue* value = member(object, key);
  if (!value || value->isNull()) return true;
  out = exactIntFromJSONNumber(*value, WindowInfo::kMinBrowserIndex, WindowInfo::kMaxBrowserIndex);
  return out.has_value();
}

void putString(JSONObject& object, std::string_view key, const std::optional<std::string>& value) {
  if (value) object.emplace(std::string(key), JSONValue::string(*value));
}

}  // namespace

std::optional<WindowInfo> WindowInfo::fromJSONObject(const JSONValue& value) {
  const JSONObject* object = value.asObject();
  if (!object) return std::nullopt;
  return fromJSONObject(*object);
}

std::optional<WindowInfo> WindowInfo::fromJSONObject(const JSONObject& object) {
  WindowInfo window;
  window.id = stringMember(object, "id");
  window.title = stringMember(object, "title");
  window.appName = stringMember(object, "appName");
  window.bundleIdentifier = stringMember(object, "bundleIdentifier");
  window.isFocused = boolMember(object, "isFocused");
  window.kind = stringMember(object, "kind");
  window.url = stringMember(object, "url");
  // A bad index would focus the wrong tab, so it rejects the whole window.
  if (!readBrowserIndex(object, "browserWindowIndex", window.browserWindowIndex)) return std::nullopt;
  if (!readBrowserIndex(object, "browserTabIndex", window.browserTabIndex)) return std::nullopt;
  window.category = stringMember(object, "category");
  return window;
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
