#include "controller/routes/Ordering.h"

#include <algorithm>

#include "controller/routes/ModelError.h"
#include "core/util/Text.h"
#include "core/util/URL.h"
#include "core/util/UnicodeText.h"

namespace vantrel {
namespace {

std::optional<std::string> trimmedText(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string(trimmedWhitespaceAndNewlines(*text));
}

}  // namespace

bool localMacNameOrder(const LocalNetworkMac& a, const LocalNetworkMac& b) {
  const int byName = localizedCaseInsensitiveCompare(a.device.name, b.device.name);
  if (byName != 0) return byName < 0;
  // Hosts named alike keep one order by address: a host probed again is
  // appended before the sort, and would otherwise swap rows with its
  // namesake under the person's pointer.
  if (a.device.name != b.device.name) return a.device.name < b.device.name;
  if (a.baseURL != b.baseURL) return a.baseURL < b.baseURL;
  return a.device.id < b.device.id;
}

bool savedRouteRecencyOrder(const DirectInternetMac& a, const DirectInternetMac& b) {
  if (a.updatedAt != b.updatedAt) return b.updatedAt < a.updatedAt;
  return a.baseURLString < b.baseURLString;
}

bool savedRouteListOrder(const DirectInternetMac& a, const DirectInternetMac& b) {
  const int byName = localizedCaseInsensitiveCompare(a.device.name, b.device.name);
  if (byName != 0) return byName < 0;
  if (a.device.name != b.device.name) return a.device.name < b.device.name;
  return rawValue(a.routeKind) < rawValue(b.routeKind);
}

bool cloudDeviceOrder(const Device& a, const Device& b) {
  if (a.isOnline() != b.isOnline()) return a.isOnline();
  const std::string& ta = a.lastSeenAt ? *a.lastSeenAt : a.updatedAt;
  const std::string& tb = b.lastSeenAt ? *b.lastSeenAt : b.updatedAt;
  if (ta == tb) return false;
  return tb < ta;
}

bool launcherWindowOrder(const WindowInfo& a, const WindowInfo& b) {
  const bool fa = a.isFocused.value_or(false), fb = b.isFocused.value_or(false);
  if (fa != fb) return fa;
  const bool ta = a.kind && *a.kind == "browserTab", tb = b.kind && *b.kind == "browserTab";
  if (ta != tb) return ta;
  if (a.browserWindowIndex && b.browserWindowIndex && *a.browserWindowIndex != *b.browserWindowIndex) {
    return *a.browserWindowIndex < *b.browserWindowIndex;
  }
  if (a.browserTabIndex && b.browserTabIndex && *a.browserTabIndex != *b.browserTabIndex) {
    return *a.browserTabIndex < *b.browserTabIndex;
  }
  return localizedCaseInsensitiveCompare(a.title.value_or(""), b.title.value_or("")) < 0;
}

int hostPermissionRank(std::string_view name) {
  const std::string text = asciiLowercased(trimmedWhitespaceAndNewlines(name));
  if (text == "screen recording") return 0;
  if (text == "accessibility") return 1;
  if (text == "local network") return 2;
  return 100;
}

std::vector<std::string> sortedHostPermissionNames(std::vector<std::string> names) {
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return hostPermissionRank(a) < hostPermissionRank(b);
  });
  return names;
}

void sortLocalMacs(std::vector<LocalNetworkMac>& macs) {
  std::stable_sort(macs.begin(), macs.end(), localMacNameOrder);
}
void sortSavedRouteList(std::vector<DirectInternetMac>& routes) {
  std::stable_sort(routes.begin(), routes.end(), savedRouteListOrder);
}

bool devicePublicKeyMatches(const Device& device, const std::optional<std::string>& key) {
  auto own = trimmedKeyText(key);
  if (!own || !device.publicKey) return false;
  return std::string(trimmedWhitespaceAndNewlines(*device.publicKey)) == *own;
}

void appendDeviceUnlessKeyMatches(const std::optional<Device>& device, const std::optional<std::string>& key,
                                  std::set<std::string>& seenIds, std::vector<Device>& list) {
  if (!device || devicePublicKeyMatches(*device, key)) return;
  if (seenIds.insert(device->id).second) list.push_back(*device);
}

bool deviceHostsMatch(const Device& a, const Device& b) {
  auto ha = trimmedText(a.hostname), hb = trimmedText(b.hostname);
  if (ha && hb) {
    std::string la = asciiLowercased(*ha), lb = asciiLowercased(*hb);
    if (!la.empty() && la == lb) return true;
  }
  return localizedCaseInsensitiveCompare(a.name, b.name) == 0;
}

bool localMacMatchesSavedRoute(const LocalNetworkMac& local, const DirectInternetMac& route) {
  if (local.device.id == route.device.id) return true;
  if (local.device.publicKey && route.device.publicKey) {
    if (*local.device.publicKey == *route.device.publicKey) return true;
  } else if (deviceHostsMatch(local.device, route.device)) {
    return true;
  }
  std::set<std::string> names;
  for (const std::string& name : {local.hostName, local.device.hostname.value_or("")}) {
    std::string text = asciiLowercased(trimmedWhitespaceAndNewlines(name));
    if (!text.empty()) names.insert(text);
  }
  if (auto parts = splitURL(route.baseURLString); parts && parts->host) {
    std::string host = asciiLowercased(trimmedWhitespaceAndNewlines(*parts->host));
    if (!host.empty()) {
      if (names.count(host)) return true;
      if (host.ends_with(kPrivateMeshNameSuffix)) {
        for (std::string_view label : splitKeepingEmpty(host, '.')) {
          if (label.empty()) continue;
          if (names.count(std::string(label) + ".local")) return true;
          break;
        }
      }
    }
  }
  return localizedCaseInsensitiveCompare(local.device.name, route.device.name) == 0;
}

bool deviceRecordsMatch(const Device& stored, const Device& found) {
  const std::string foundId(trimmedWhitespaceAndNewlines(found.id));
  auto foundKey = trimmedText(found.publicKey);
  if (foundId.empty() || !foundKey || foundKey->empty()) return false;
  auto storedKey = trimmedText(stored.publicKey);
  if (storedKey && !storedKey->empty()) return *storedKey == *foundKey;
  const std::string storedId(trimmedWhitespaceAndNewlines(stored.id));
  return !storedId.empty() && storedId == foundId;
}

bool isUsableDirectAccessTokenSecret(std::string_view secret) {
  std::string_view text = trimmedWhitespaceAndNewlines(secret);
  if (text.size() < 43) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool isLocalPairingCodeText(std::string_view text) {
  return text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isUsableSavedRoute(const DirectInternetMac& route, const Device& device) {
  if (!deviceRecordsMatch(route.device, device)) return false;
  if (route.routeKind == DirectAccessRouteKind::directInternet) return false;
  auto parts = splitURL(route.baseURLString);
  if (!parts || asciiLowercased(parts->scheme) != "https") return false;
  return isUsableDirectAccessTokenSecret(route.tokenSecret);
}

}  // namespace vantrel
