#pragma once
// The orders of the controller's lists and the rules that decide whether two
// records name the same host. Every order is a strict weak ordering, and
// every sort with it is stable.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "controller/routes/RouteRecords.h"
#include "core/model/Devices.h"
#include "core/model/Snapshot.h"

namespace vantrel {

bool localMacNameOrder(const LocalNetworkMac& a, const LocalNetworkMac& b);
// Newest updatedAt first (as text), then base URL text ascending.
bool savedRouteRecencyOrder(const DirectInternetMac& a, const DirectInternetMac& b);
// The stored list: device name in the localized case-insensitive order, then
// the exact name, then the kind's raw value. (Ordering by kind only for
// exactly equal names, as the older rule did, is no strict weak ordering:
// names equal but for case would compare by kind in one pair and not in
// another.)
bool savedRouteListOrder(const DirectInternetMac& a, const DirectInternetMac& b);
bool cloudDeviceOrder(const Device& a, const Device& b);
bool launcherWindowOrder(const WindowInfo& a, const WindowInfo& b);
int hostPermissionRank(std::string_view name);
std::vector<std::string> sortedHostPermissionNames(std::vector<std::string> names);

void sortLocalMacs(std::vector<LocalNetworkMac>& macs);
void sortSavedRouteList(std::vector<DirectInternetMac>& routes);

bool devicePublicKeyMatches(const Device& device, const std::optional<std::string>& key);
void appendDeviceUnlessKeyMatches(const std::optional<Device>& device, const std::optional<std::string>& key,
                                  std::set<std::string>& seenIds, std::vector<Device>& list);
bool deviceHostsMatch(const Device& a, const Device& b);
bool localMacMatchesSavedRoute(const LocalNetworkMac& local, const DirectInternetMac& route);
// A stored device record and a found one name the same host.
bool deviceRecordsMatch(const Device& stored, const Device& found);

// A saved route the controller may use for a host: same record, not the
// retired kind, an https address and a well-formed token.
bool isUsableSavedRoute(const DirectInternetMac& route, const Device& device);
bool isUsableDirectAccessTokenSecret(std::string_view secret);
bool isLocalPairingCodeText(std::string_view text);

}  // namespace vantrel
