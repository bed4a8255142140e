#include "controller/model/SupportRoutines.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "controller/routes/Ordering.h"
#include "core/util/SwitchWord.h"
#include "core/util/Text.h"
#include "core/util/URL.h"
#include "core/util/URLEncoding.h"
#include "core/util/UnicodeText.h"

namespace vantrel {
namespace {

bool nameMatches(const std::string& candidate, const std::string& name) {
  if (localizedCaseInsensitiveCompare(candidate, name) == 0) return true;
  // One-way containment: the host's name holds the profile's.
  return asciiLowercased(candidate).find(asciiLowercased(name)) != std::string::npos;
}

bool bundleMatches(const std::optional<std::string>& bundle, const AppProfile& profile) {
  if (!bundle) return false;
  return std::any_of(profile.bundleIdentifiers.begin(), profile.bundleIdentifiers.end(),
                     [&](const std::string& id) { return asciiEqualsIgnoringCase(id, *bundle); });
}

const std::string* metadataString(const JSONObject& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : it->second.asString();
}

// "videoTransport" inside "agent", else at the top level.
const std::string* transportText(const JSONObject& metadata, const char* key) {
  if (auto agent = metadata.find("agent"); agent != metadata.end()) {
    if (const JSONObject* inner = agent->second.asObject()) {
      if (const std::string* text = metadataString(*inner, key)) return text;
    }
  }
  return metadataString(metadata, key);
}

VantrelVideoTransportMode parseTransport(const std::string* text) {
  if (!text) return VantrelVideoTransportMode::webRTC;
  const std::string t = asciiLowercased(trimmedWhitespaceAndNewlines(*text));
  if (t == "native_videotoolbox") return VantrelVideoTransportMode::nativeVideoToolbox;
  if (t == "auto") return VantrelVideoTransportMode::auto_;
  return VantrelVideoTransportMode::webRTC;
}

}  // namespace

std::string endedSessionText(std::string_view status) {
  if (status == "ended") return "Session disconnected";
  if (status == "failed") return "Session failed";
  if (status == "cancelled") return "Session cancelled";
  return "Session " + std::string(status);
}

std::string sessionEndText(const std::optional<RemoteSession>& session) {
  if (!session || session->status == sessionStatus::kActive) return {};
  return endedSessionText(session->status);
}

std::optional<VantrelInputCommandKind> inputCommandKind(std::string_view type) {
  return VantrelInputCommandKind::fromRawValue(type);
}

const std::vector<AppProfile>& appProfiles() {
  static const std::vector<AppProfile> profiles = {AppProfile{"codex",
                                                              "Codex Control",
                                                              "Codex",
                                                              "Codex",
                                                              {"com.openai.codex", "com.openai.Codex"},
                                                              {"Codex", "OpenAI Codex"},
                                                              "Developer",
                                                              "terminal",
                                                              "cyan",
                                                              "Independent control profile for your installed Mac app.",
                                                              AppProfile::Template::codex}};
  return profiles;
}

std::vector<std::string> appProfileMatchNames(const AppProfile& profile) {
  std::vector<std::string> names;
  for (const std::string* name : {&profile.appName, &profile.shortName, &profile.displayName}) {
    std::string t = trimmedString(*name);
    if (!t.empty()) names.push_back(std::move(t));
  }
  for (const auto& alias : profile.aliases) {
    std::string t = trimmedString(alias);
    if (!t.empty()) names.push_back(std::move(t));
  }
  return names;
}

std::optional<AppInfo> resolveAppProfileApp(const AppProfile& profile, const std::optional<DeviceSnapshot>& snapshot) {
  if (!snapshot) return std::nullopt;
  const auto names = appProfileMatchNames(profile);
  for (const AppInfo& app : snapshot->runningApps) {
    if (bundleMatches(app.bundleIdentifier, profile)) return app;
    for (const auto& name : names) {
      if (nameMatches(app.name, name)) return app;
    }
  }
  return std::nullopt;
}

std::vector<WindowInfo> resolveAppProfileWindows(const AppProfile& profile,
                                                 const std::optional<DeviceSnapshot>& snapshot) {
  std::vector<WindowInfo> out;
  if (!snapshot) return out;
  const auto names = appProfileMatchNames(profile);
  for (const WindowInfo& window : snapshot->windows) {
    bool take = bundleMatches(window.bundleIdentifier, profile);
    if (!take && window.appName) {
      take = std::any_of(names.begin(), names.end(),
                         [&](const std::string& n) { return nameMatches(*window.appName, n); });
    }
    if (take) out.push_back(window);
  }
  std::stable_sort(out.begin(), out.end(), launcherWindowOrder);
  return out;
}

PinnedLauncherItem makePinnedLauncherAppItem(const AppInfo& app) {
  PinnedLauncherItem item;
  item.kind = PinnedLauncherItem::Kind::app;
  item.key = "app:" + (app.bundleIdentifier ? *app.bundleIdentifier : app.id ? *app.id : app.name);
  item.title = app.name;
  item.subtitle = app.category;
  item.bundleIdentifier = app.bundleIdentifier;
  item.appName = app.name;
  item.category = app.category;
  return item;
}

std::string pinnedLauncherWindowKey(const WindowInfo& window) {
  if (window.kind && *window.kind == "browserTab") {
    if (window.url) return "window:browser:" + *window.url;
    const std::string owner = window.bundleIdentifier ? *window.bundleIdentifier : window.appName.value_or("browser");
    return "window:browser:" + owner + ":" + std::to_string(window.browserWindowIndex.value_or(0)) + ":" +
           std::to_string(window.browserTabIndex.value_or(0));
  }
  if (window.id) return "window:" + *window.id;
  const std::string owner = window.bundleIdentifier ? *window.bundleIdentifier : window.appName.value_or("window");
  return "window:" + owner + ":" + window.title.value_or("untitled");
}

std::optional<std::string> launcherURLHost(const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  auto parts = splitURL(*url);
  if (!parts || !parts->host || parts->host->empty()) return std::nullopt;
  return percentDecoded(*parts->host).value_or(*parts->host);
}

std::optional<std::string> windowSourceLabel(const WindowInfo& window) {
  if (auto host = launcherURLHost(window.url)) return host;
  return window.appName;
}

std::string windowDisplayTitle(const WindowInfo& window) {
  return window.title && !window.title->empty() ? *window.title : std::string("Untitled");
}

PinnedLauncherItem makePinnedLauncherWindowItem(const WindowInfo& window) {
  PinnedLauncherItem item;
  item.kind = PinnedLauncherItem::Kind::window;
  item.key = pinnedLauncherWindowKey(window);
  item.title = windowDisplayTitle(window);
  item.subtitle = windowSourceLabel(window);
  item.bundleIdentifier = window.bundleIdentifier;
  item.appName = window.appName;
  item.windowId = window.id;
  item.windowKind = window.kind;
  item.url = window.url;
  item.browserWindowIndex = window.browserWindowIndex;
  item.browserTabIndex = window.browserTabIndex;
  item.category = window.category;
  return item;
}

void removePinnedLauncherItemsWithKey(std::vector<PinnedLauncherItem>& items, const PinnedLauncherItem& item) {
  std::erase_if(items, [&](const PinnedLauncherItem& i) { return i.key == item.key; });
}

void removeSavedRoutesMatching(std::vector<DirectInternetMac>& routes, const DirectInternetMac& route) {
  std::erase_if(routes, [&](const DirectInternetMac& r) {
    return r.device.id == route.device.id && r.routeKind == route.routeKind;
  });
}

void removeSavedRoutesOfDevice(std::vector<DirectInternetMac>& routes, const DirectInternetMac& route) {
  std::erase_if(routes, [&](const DirectInternetMac& r) { return r.device.id == route.device.id; });
}

std::vector<TravelReadinessCheck> makeDirectInfrastructureReadinessChecks(const DirectReadinessResponse& r) {
  using S = TravelReadinessStatus;
  const auto& mesh = r.privateMesh;
  const std::size_t n = r.globalIPv6Addresses.size();
  const std::size_t m = mesh.tailscaleIPv4Addresses().size() + mesh.tailscaleIPv6Addresses().size();
  std::vector<TravelReadinessCheck> checks;
  if (mesh.tailscaleInterfaceDetected()) {
    checks.push_back({"Private Mesh", S::ready,
                      "Private mesh interface detected with " + std::to_string(m) + " Tailscale address" +
                          (m == 1 ? "" : "es") + ". Use Tailscale Serve HTTPS, then save that URL as Private Mesh.",
                      "point.3.connected.trianglepath.dotted"});
  } else {
    checks.push_back({"Private Mesh", S::warning,
                      "No Tailscale/private mesh interface was detected on the Mac. Sign in to Tailscale on both "
                      "devices, then run the suggested private HTTPS serve command.",
                      "point.3.filled.connected.trianglepath.dotted"});
  }
  if (n > 0) {
    checks.push_back({"IPv6 Direct", S::ready,
                      "Public IPv6 is available on this computer (" + std::to_string(n) + " address" +
                          (n == 1 ? "" : "es") +
                          "). Direct access can use IPv6 without router IPv4 forwarding if the router firewall "
                          "allows the app port.",
                      "network"});
  } else {
    checks.push_back({"IPv6 Direct", S::warning,
                      "This computer does not currently have a public IPv6 address on its active network interface. "
                      "IPv6 direct needs the router/ISP to delegate IPv6 to the computer and allow inbound traffic.",
                      "globe.badge.chevron.backward"});
  }
  checks.push_back(!r.stunURLs.empty()
                       ? TravelReadinessCheck{"WebRTC Direct", S::ready,
                                              "STUN discovery is configured for WebRTC direct checks. STUN does not "
                                              "carry screen, keyboard, mouse, or clipboard traffic.",
                                              "dot.radiowaves.left.and.right"}
                       : TravelReadinessCheck{"WebRTC Direct", S::warning,
                                              "STUN discovery is disabled. WebRTC can still work on the same network, "
                                              "but away-from-home direct ICE has less information to try.",
                                              "dot.radiowaves.left.and.right"});
  const auto& s = r.security;
  const bool guarded = r.directAccessTokenAvailable && r.requiresHTTPS && s.localPairingRestrictedToLocalPeers &&
                       s.localDeviceMetadataRestrictedToLocalPeers && s.directAccessUsesSeparateSecret &&
                       s.requiresOwnerApprovedControllerKey && s.plainHTTPRejectedByController &&
                       s.publicDirectAccessRequiresHTTPSProxy && s.failedAuthRateLimited;
  checks.push_back(guarded ? TravelReadinessCheck{"Direct Security", S::ready,
                                                  "Direct mode uses a separate high-entropy token, HTTPS-only public "
                                                  "access, local-only device metadata, owner-approved controller keys, "
                                                  "local-only pairing codes, and failed-login rate limits.",
                                                  "lock.shield"}
                           : TravelReadinessCheck{"Direct Security", S::blocked,
                                                  "One or more direct security guardrails is missing. If this Mac "
                                                  "admits any controller key that presents a valid token, update the "
                                                  "Mac agent so the owner has to approve each one.",
                                                  "lock.trianglebadge.exclamationmark"});
  return checks;
}

TravelReadinessCheck makeAccessPlanReadinessCheck(const VantrelMeshAccessPlan& plan) {
  TravelReadinessCheck check;
  check.title = "Access Plan";
  check.status = plan.status == VantrelMeshAccessStatus::ready     ? TravelReadinessStatus::ready
                 : plan.status == VantrelMeshAccessStatus::warning ? TravelReadinessStatus::warning
                                                                   : TravelReadinessStatus::blocked;
  check.detail = plan.title + ": " + plan.summary + " " + plan.nextAction;
  switch (plan.recommendedRoute) {
    case VantrelMeshAccessRoute::localNetwork: check.systemImage = "wifi"; break;
    case VantrelMeshAccessRoute::privateMesh:
    case VantrelMeshAccessRoute::coordinatorDirect: check.systemImage = "point.3.connected.trianglepath.dotted"; break;
    case VantrelMeshAccessRoute::coordinatorRelay: check.systemImage = "network"; break;
    case VantrelMeshAccessRoute::unavailable: check.systemImage = "network.slash"; break;
  }
  return check;
}

std::string travelReadinessTitle(const std::vector<TravelReadinessCheck>& checks) {
  auto any = [&](TravelReadinessStatus s) {
    return std::any_of(checks.begin(), checks.end(), [&](const TravelReadinessCheck& c) { return c.status == s; });
  };
  if (any(TravelReadinessStatus::blocked)) return "Needs Attention";
  if (any(TravelReadinessStatus::warning) || any(TravelReadinessStatus::untested)) return "Mostly Ready";
  return "Ready";
}

std::string travelReadinessSummary(const std::vector<TravelReadinessCheck>& checks) {
  std::size_t b = 0, w = 0, u = 0;
  for (const auto& c : checks) {
    b += c.status == TravelReadinessStatus::blocked;
    w += c.status == TravelReadinessStatus::warning;
    u += c.status == TravelReadinessStatus::untested;
  }
  const std::string rest = std::to_string(w) + " warnings, " + std::to_string(u) + " untested";
  if (b > 0) return std::to_string(b) + " blocked, " + rest;
  if (w == 0 && u == 0) return "All checks passed";
  return rest;
}

bool isDeadClientSessionEnd(const RemoteSession& session) {
  if (session.status != "ended") return false;
  const std::string* reason = metadataString(session.metadata, "endedReason");
  if (!reason) return false;
  const std::string t = asciiLowercased(trimmedWhitespaceAndNewlines(*reason));
  return t.starts_with("webrtc_dead_client_") || t.starts_with("native_dead_client_");
}

std::string macDisplayName(const LocalNetworkMac& mac) {
  std::string name = trimmedString(mac.device.name);
  return name.empty() ? "that Mac" : name;
}

std::string targetPlatformName(const Device& device) {
  const std::string p = asciiLowercased(device.platform);
  if (p.find("mac") != std::string::npos || p.find("darwin") != std::string::npos) return "Mac";
  if (p.find("windows") != std::string::npos) return "Windows";
  if (p.find("linux") != std::string::npos) return "Linux";
  return "target";
}

std::vector<long long> versionComponents(const std::optional<std::string>& text) {
  std::vector<long long> out;
  if (!text) return out;
  std::string run;
  auto flush = [&] {
    if (run.empty()) return;
    if (run.size() <= 18) out.push_back(std::stoll(run));
    run.clear();
  };
  for (char c : *text) {
    if (c >= '0' && c <= '9') {
      run += c;
    } else {
      flush();
    }
  }
  flush();
  return out;
}

bool isHostVersionOlder(const std::optional<std::string>& host, const std::optional<std::string>& controller) {
  auto a = versionComponents(host), b = versionComponents(controller);
  if (a.empty() || b.empty()) return false;
  const std::size_t n = std::max(a.size(), b.size());
  a.resize(n, 0);
  b.resize(n, 0);
  return a < b;
}

VantrelVideoTransportMode requestedVideoTransport(const RemoteSession& session) {
  return parseTransport(metadataString(session.metadata, "requestedVideoTransport"));
}

VantrelVideoTransportMode reportedVideoTransport(const RemoteSession& session) {
  return parseTransport(transportText(session.metadata, "videoTransport"));
}

bool usesEncryptedJPEGFallback(const RemoteSession& session) {
  auto is = [](const std::string* text) {
    return asciiLowercased(trimmedWhitespaceAndNewlines(*text)) == "encrypted_jpeg";
  };
  if (const std::string* transport = transportText(session.metadata, "videoTransport")) return is(transport);
  if (const std::string* fallback = transportText(session.metadata, "videoTransportFallback")) return is(fallback);
  return false;
}

std::string_view controllerTitle(VantrelVideoTransportMode mode) {
  switch (mode.value()) {
    case VantrelVideoTransportMode::webRTC: return "Stable WebRTC";
    case VantrelVideoTransportMode::nativeVideoToolbox: return "Native VideoToolbox";
    case VantrelVideoTransportMode::auto_: return "Auto";
  }
  return {};
}

std::string_view controllerDetail(VantrelVideoTransportMode mode) {
  switch (mode.value()) {
    case VantrelVideoTransportMode::webRTC: return "Current stable path";
    case VantrelVideoTransportMode::nativeVideoToolbox: return "Experimental native codec path";
    case VantrelVideoTransportMode::auto_: return "Native first, WebRTC fallback";
  }
  return {};
}

std::string_view systemImage(VantrelVideoTransportMode mode) {
  switch (mode.value()) {
    case VantrelVideoTransportMode::webRTC: return "checkmark.shield";
    case VantrelVideoTransportMode::nativeVideoToolbox: return "bolt.horizontal";
    case VantrelVideoTransportMode::auto_: return "sparkles";
  }
  return {};
}

std::string activeVideoTransportLabel(const std::optional<RemoteSession>& session) {
  if (!session || session->status != "active") return "waiting for Mac";
  if (usesEncryptedJPEGFallback(*session) || session->metadata.empty()) return "Encrypted JPEG fallback";
  auto flag = [&](const char* key) {
    auto it = session->metadata.find(key);
    return it != session->metadata.end() && it->second == JSONValue::boolean(true);
  };
  if (!flag("macDesktopStreaming") && !flag("desktopControllerStreaming")) return "Encrypted JPEG fallback";
  const auto requested = requestedVideoTransport(*session), reported = reportedVideoTransport(*session);
  if (requested == reported) return std::string(controllerTitle(reported));
  return std::string(controllerTitle(reported)) + " via " + std::string(controllerTitle(requested));
}

std::optional<PhoneMediaUploadResult> phoneMediaUploadResult(const RemoteCommand& command,
                                                             const PhoneMediaUploadRequest& request) {
  if (!command.result || command.result->empty()) return std::nullopt;
  const JSONObject& result = *command.result;
  const std::string* path = metadataString(result, "path");
  if (!path) return std::nullopt;
  PhoneMediaUploadResult out;
  out.path = *path;
  const std::string* id = metadataString(result, "uploadId");
  out.id = id ? *id : request.id;
  const std::string* name = metadataString(result, "fileName");
  out.fileName = name ? *name : request.fileName;
  out.byteLength = static_cast<std::int64_t>(request.byteCount());
  if (auto it = result.find("byteLength"); it != result.end()) {
    // A number that is not finite or leaves the 64-bit range counts as absent.
    if (auto number = it->second.asNumber(); number && std::isfinite(*number) && std::fabs(*number) < 9.2e18) {
      out.byteLength = static_cast<std::int64_t>(std::trunc(*number));
    }
  }
  const std::string* type = metadataString(result, "contentType");
  out.contentType = type ? *type : request.contentType;
  if (const std::string* created = metadataString(result, "createdAt")) out.createdAt = *created;
  return out;
}

bool environmentFlag(std::string_view name, const EnvironmentLookup& environment, bool defaultValue) {
  auto value = environment(name);
  return parseSwitchWordOrLetter(value ? std::optional<std::string_view>(*value) : std::nullopt).value_or(defaultValue);
}

std::optional<std::string> unsavedSettingMessage(std::string_view setting, const Status<SettingsError>& saved) {
  if (saved) return std::nullopt;
  std::string text = std::string(setting) + " could not be saved";
  const std::string reason = trimmedString(saved.error().message);
  return reason.empty() ? text + "." : text + ": " + reason;
}

}  // namespace vantrel
