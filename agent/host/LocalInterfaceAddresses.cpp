#include "agent/host/LocalInterfaceAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "core/realtime/ConnectionPolicy.h"
#include "core/settings/SettingsStore.h"
#include "core/util/IPAddressText.h"
#include "core/util/Text.h"

namespace vantrel {
namespace {

bool startsWithAny(std::string_view text, const std::vector<std::string>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](const std::string& prefix) { return !prefix.empty() && text.starts_with(prefix); });
}

bool isTailscaleIPv4(const std::string& text) {
  auto bytes = parseIPv4Address(text);
  return bytes && (*bytes)[0] == 100 && (*bytes)[1] >= 64 && (*bytes)[1] <= 127;
}

}  // namespace

std::vector<std::string> defaultLocalNetworkInterfacePrefixes() { return {"en", "eth", "wl"}; }

std::vector<std::string> localNetworkInterfacePrefixes(const SettingsStore* settings) {
  if (settings) {
    if (auto configured = settings->getStringList(kLocalNetworkInterfacePrefixesSetting)) return *configured;
  }
  return defaultLocalNetworkInterfacePrefixes();
}

LocalInterfaceAddressSets classifyInterfaceAddresses(const std::vector<InterfaceAddress>& addresses,
                                                     const std::vector<std::string>& localPrefixes) {
  LocalInterfaceAddressSets sets;
  for (const InterfaceAddress& entry : addresses) {
    const bool localInterface = startsWithAny(entry.interfaceName, localPrefixes);
    if (entry.isIPv6) {
      std::string text = entry.numericHost.substr(0, entry.numericHost.find('%'));
      std::string lower = asciiLowercased(text);
      if (lower.starts_with("fd7a:115c:a1e0:")) {
        sets.tailscaleIPv6.insert(text);
      } else if (!localInterface) {
        continue;
      } else if (lower.starts_with("fe80:")) {
        sets.linkLocalIPv6.insert(text);
      } else if (lower.starts_with("fc") || lower.starts_with("fd")) {
        sets.uniqueLocalIPv6.insert(text);
      } else if (lower.starts_with("ff") || lower == "::1" || lower == "::") {
        continue;
      } else {
        sets.globalIPv6.insert(text);
      }
    } else if (isTailscaleIPv4(entry.numericHost)) {
      sets.tailscaleIPv4.insert(entry.numericHost);
    } else if (localInterface) {
      sets.localIPv4.insert(entry.numericHost);
    }
  }
  return sets;
}

std::string numericHostAddress(const sockaddr* address) {
  if (!address) return {};
  socklen_t length = address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  char buffer[1025] = {};
  if (getnameinfo(address, length, buffer, sizeof buffer, nullptr, 0, NI_NUMERICHOST) != 0) return {};
  std::string text(buffer);
  return isValidUTF8(text) ? text : std::string();
}

std::vector<InterfaceAddress> systemInterfaceAddresses() {
  std::vector<InterfaceAddress> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_name || !entry->ifa_addr) continue;
    if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    std::string host = numericHostAddress(entry->ifa_addr);
    if (host.empty()) continue;
    addresses.push_back({entry->ifa_name, std::move(host), family == AF_INET6});
  }
  freeifaddrs(list);
  return addresses;
}

LocalInterfaceAddressSets localInterfaceAddresses(const SettingsStore* settings) {
  return classifyInterfaceAddresses(systemInterfaceAddresses(), localNetworkInterfacePrefixes(settings));
}

std::vector<VantrelICEServer> directSTUNServers(const EnvironmentLookup& environment) {
  std::string listText(kDefaultDirectSTUNURL);
  if (auto configured = environment("VANTREL_DIRECT_STUN_URLS")) {
    std::string trimmed(trimmedWhitespaceAndNewlines(*configured));
    if (asciiLowercased(trimmed) == "none") return {};
    if (!trimmed.empty()) listText = trimmed;
  }
  std::vector<std::string> urls;
  std::size_t start = 0;
  while (start <= listText.size()) {
    std::size_t comma = listText.find(',', start);
    std::string piece(trimmedWhitespaceAndNewlines(
        std::string_view(listText).substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (!piece.empty() && !VantrelConnectionPolicy::isRelayURL(piece)) urls.push_back(std::move(piece));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (urls.empty()) return {};
  return {VantrelICEServer{std::move(urls), std::nullopt, std::nullopt}};
}

}  // namespace vantrel
