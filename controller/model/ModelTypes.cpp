#include "controller/model/ModelTypes.h"

namespace vantrel {
namespace {

template <class E, std::size_t N>
std::optional<E> fromTable(const std::pair<E, std::string_view> (&table)[N], std::string_view text) {
  for (const auto& [value, raw] : table) {
    if (raw == text) return value;
  }
  return std::nullopt;
}
template <class E, std::size_t N>
std::string_view toTable(const std::pair<E, std::string_view> (&table)[N], E value) {
  for (const auto& [candidate, raw] : table) {
    if (candidate == value) return raw;
  }
  return {};
}

constexpr std::pair<PointerMode, std::string_view> kPointerModes[] = {{PointerMode::screen, "screen"},
                                                                      {PointerMode::trackpad, "trackpad"}};
constexpr std::pair<ClickMode, std::string_view> kClickModes[] = {{ClickMode::click, "click"},
                                                                  {ClickMode::doubleClick, "doubleClick"},
                                                                  {ClickMode::rightClick, "rightClick"},
                                                                  {ClickMode::drag, "drag"}};
constexpr std::pair<VideoQuality, std::string_view> kQualities[] = {
    {VideoQuality::automatic, "auto"}, {VideoQuality::native, "native"}, {VideoQuality::p2160, "2160p"},
    {VideoQuality::p1440, "1440p"},    {VideoQuality::p1080, "1080p"},   {VideoQuality::p720, "720p"},
    {VideoQuality::p480, "480p"},      {VideoQuality::p360, "360p"},     {VideoQuality::p240, "240p"}};
constexpr std::pair<ConnectionRouteKind, std::string_view> kRouteKinds[] = {
    {ConnectionRouteKind::localNetwork, "localNetwork"},
    {ConnectionRouteKind::privateMesh, "privateMesh"},
    {ConnectionRouteKind::vpsRelay, "vpsRelay"}};
constexpr std::pair<TravelReadinessStatus, std::string_view> kReadiness[] = {
    {TravelReadinessStatus::ready, "ready"},
    {TravelReadinessStatus::warning, "warning"},
    {TravelReadinessStatus::blocked, "blocked"},
    {TravelReadinessStatus::untested, "untested"}};

}  // namespace

std::string_view rawValue(PointerMode mode) { return toTable(kPointerModes, mode); }
std::optional<PointerMode> pointerModeFromRawValue(std::string_view text) { return fromTable(kPointerModes, text); }
std::string_view rawValue(ClickMode mode) { return toTable(kClickModes, mode); }
std::optional<ClickMode> clickModeFromRawValue(std::string_view text) { return fromTable(kClickModes, text); }
std::string_view buttonName(ClickMode mode) { return mode == ClickMode::rightClick ? "right" : "left"; }
int clickCount(ClickMode mode) { return mode == ClickMode::doubleClick ? 2 : 1; }

std::string_view rawValue(VideoQuality quality) { return toTable(kQualities, quality); }
std::optional<VideoQuality> videoQualityFromRawValue(std::string_view text) { return fromTable(kQualities, text); }
std::string_view title(VideoQuality quality) {
  switch (quality) {
    case VideoQuality::automatic: return "Auto";
    case VideoQuality::native: return "Max";
    case VideoQuality::p2160: return "4K";
    case VideoQuality::p1440: return "2K";
    case VideoQuality::p1080: return "1080p";
    case VideoQuality::p720: return "720p";
    case VideoQuality::p480: return "480p";
    case VideoQuality::p360: return "360p";
    case VideoQuality::p240: return "240p";
  }
  return {};
}
std::string_view detailText(VideoQuality quality) {
  switch (quality) {
    case VideoQuality::automatic: return "Adaptive";
    case VideoQuality::native: return "Source pixels";
    case VideoQuality::p2160: return "2160p";
    case VideoQuality::p1440: return "1440p";
    case VideoQuality::p1080: return "Full HD";
    case VideoQuality::p720: return "HD";
    case VideoQuality::p480: return "SD";
    case VideoQuality::p360: return "Low data";
    case VideoQuality::p240: return "Fastest";
  }
  return {};
}
std::optional<int> maxHeight(VideoQuality quality) {
  switch (quality) {
    case VideoQuality::p2160: return 2160;
    case VideoQuality::p1440: return 1440;
    case VideoQuality::p1080: return 1080;
    case VideoQuality::p720: return 720;
    case VideoQuality::p480: return 480;
    case VideoQuality::p360: return 360;
    case VideoQuality::p240: return 240;
    default: return std::nullopt;
  }
}
std::string qualityStatusText(VideoQuality quality) { return "Quality set to " + std::string(title(quality)); }

std::string_view rawValue(ConnectionRouteKind kind) { return toTable(kRouteKinds, kind); }
std::optional<ConnectionRouteKind> connectionRouteKindFromRawValue(std::string_view text) {
  return fromTable(kRouteKinds, text);
}
std::string_view title(ConnectionRouteKind kind) {
  switch (kind) {
    case ConnectionRouteKind::localNetwork: return "Local Network";
    case ConnectionRouteKind::privateMesh: return "Private Mesh";
    case ConnectionRouteKind::vpsRelay: return "Relay Disabled";
  }
  return {};
}
std::string_view shortTitle(ConnectionRouteKind kind) {
  switch (kind) {
    case ConnectionRouteKind::localNetwork: return "Local";
    case ConnectionRouteKind::privateMesh: return "Mesh";
    case ConnectionRouteKind::vpsRelay: return "Off";
  }
  return {};
}
std::string_view detailText(ConnectionRouteKind kind) {
  switch (kind) {
    case ConnectionRouteKind::localNetwork: return "same Wi-Fi direct";
    case ConnectionRouteKind::privateMesh: return "private encrypted mesh";
    case ConnectionRouteKind::vpsRelay: return "not offered";
  }
  return {};
}
std::string_view systemImage(ConnectionRouteKind kind) {
  switch (kind) {
    case ConnectionRouteKind::localNetwork: return "wifi";
    case ConnectionRouteKind::privateMesh: return "point.3.connected.trianglepath.dotted";
    case ConnectionRouteKind::vpsRelay: return "network.slash";
  }
  return {};
}
VantrelConnectionPolicy connectionPolicy(ConnectionRouteKind kind) {
  return kind == ConnectionRouteKind::localNetwork ? VantrelConnectionPolicy::localOnly
                                                   : VantrelConnectionPolicy::directPreferred;
}

std::string_view rawValue(TravelReadinessStatus status) { return toTable(kReadiness, status); }
std::optional<TravelReadinessStatus> travelReadinessStatusFromRawValue(std::string_view text) {
  return fromTable(kReadiness, text);
}

std::string_view rawValue(PinnedLauncherItem::Kind kind) {
  return kind == PinnedLauncherItem::Kind::app ? "app" : "window";
}

std::string PinnedLauncherItem::id() const { return std::string(rawValue(kind)) + ":" + key; }

PinnedLauncherItem PinnedLauncherItem::fromJSON(const json::ObjectReader& r) {
  const std::string kindText = r.required<std::string>("kind");
  PinnedLauncherItem item;
  if (kindText == "app") {
    item.kind = Kind::app;
  } else if (kindText == "window") {
    item.kind = Kind::window;
  } else {
    throw json::DecodingError(json::DecodingError::Kind::dataCorrupted, r.path() + ".kind",
                              "Cannot initialize Kind from invalid String value " + kindText);
  }
  item.key = r.required<std::string>("key");
  item.title = r.required<std::string>("title");
  item.subtitle = r.optional<std::string>("subtitle");
  item.bundleIdentifier = r.optional<std::string>("bundleIdentifier");
  item.appName = r.optional<std::string>("appName");
  item.windowId = r.optional<std::string>("windowId");
  item.windowKind = r.optional<std::string>("windowKind");
  item.url = r.optional<std::string>("url");
  item.browserWindowIndex = r.optional<std::int64_t>("browserWindowIndex");
  item.browserTabIndex = r.optional<std::int64_t>("browserTabIndex");
  item.category = r.optional<std::string>("category");
  return item;
}

void PinnedLauncherItem::toJSON(const json::ObjectWriter& w) const {
  w.put("kind", std::string(rawValue(kind)));
  w.put("key", key);
  w.put("title", title);
  w.put("subtitle", subtitle);
  w.put("bundleIdentifier", bundleIdentifier);
  w.put("appName", appName);
  w.put("windowId", windowId);
  w.put("windowKind", windowKind);
  w.put("url", url);
  w.put("browserWindowIndex", browserWindowIndex);
  w.put("browserTabIndex", browserTabIndex);
  w.put("category", category);
}

}  // namespace vantrel
