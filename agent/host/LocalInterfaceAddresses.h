#pragma once
// The host's own addresses as a controller needs them to pick a route: local
// network IPv4, the three IPv6 scopes, and private-mesh (Tailscale) addresses,
// plus the STUN servers a direct route may use.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/Sessions.h"
#include "core/util/Environment.h"

struct sockaddr;

namespace vantrel {

class SettingsStore;

struct LocalInterfaceAddressSets {
  std::set<std::string> globalIPv6;
  std::set<std::string> localIPv4;
  std::set<std::string> uniqueLocalIPv6;
  std::set<std::string> linkLocalIPv6;
  std::set<std::string> tailscaleIPv4;
  std::set<std::string> tailscaleIPv6;
  friend bool operator==(const LocalInterfaceAddressSets&, const LocalInterfaceAddressSets&) = default;
};

// One usable entry of the interface list: up, not loopback, with an address.
struct InterfaceAddress {
  std::string interfaceName;
  std::string numericHost;  // as the system writes it, IPv6 zone included
  bool isIPv6 = false;
};

// Prefixes of the interfaces that face the local network: "en…", "eth…" and
// "wl…". A setting can replace the list.
inline constexpr std::string_view kLocalNetworkInterfacePrefixesSetting = "vantrel.localNetworkInterfacePrefixes";
std::vector<std::string> defaultLocalNetworkInterfacePrefixes();
std::vector<std::string> localNetworkInterfacePrefixes(const SettingsStore* settings);

LocalInterfaceAddressSets classifyInterfaceAddresses(const std::vector<InterfaceAddress>& addresses,
                                                     const std::vector<std::string>& localPrefixes);

// The system's list (getifaddrs); empty when it cannot be read.
std::vector<InterfaceAddress> systemInterfaceAddresses();
LocalInterfaceAddressSets localInterfaceAddresses(const SettingsStore* settings);

// The numeric host text of a socket address, or empty when it has none.
std::string numericHostAddress(const sockaddr* address);

// From VANTREL_DIRECT_STUN_URLS: "none" switches STUN off, unset or blank
// gives the default server; relay URLs are never used here.
inline constexpr std::string_view kDefaultDirectSTUNURL = "stun:stun.l.google.com:19302";
std::vector<VantrelICEServer> directSTUNServers(const EnvironmentLookup& environment);

}  // namespace vantrel
