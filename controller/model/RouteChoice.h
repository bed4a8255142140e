#pragma once
// The decisions behind choosing and readying a route to a host: which route a
// chosen host gets, what survives a route switch, which Local Pairing Code
// the legacy path uses, when a failed saved route falls back to the local
// network, and the order of the saved-route list. Plain functions: the
// model applies their answers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/model/ModelTypes.h"
#include "controller/routes/ModelError.h"
#include "controller/routes/RouteRecords.h"
#include "core/model/Devices.h"
#include "core/realtime/ConnectionPolicy.h"

namespace vantrel {

// A saved route's probe: the route used (renewed when its token was), the
// host's record, and whether the token was renewed.
struct SavedRouteProbe {
  DirectInternetMac route;
  DeviceDetailResponse detail;
  bool tokenRefreshed = false;
};

// What a chosen host is readied over: a listed local host first, else a saved
// route (the tunnel first only when preferred; never the retired kind), else
// nothing.
struct RouteCandidate {
  std::optional<LocalNetworkMac> local;
  std::optional<DirectInternetMac> saved;
};
RouteCandidate chooseRoute(const std::string& deviceId, const std::vector<LocalNetworkMac>& localMacs,
                           const std::vector<DirectInternetMac>& savedRoutes, bool preferTunnel);
std::string noRouteMessage(std::string_view deviceName);

// What a route switch keeps: a bound local authorization session only for a
// local choice of its own host; a live session only on the same host and
// route kind.
bool keepsLocalAuthorizationBinding(ConnectionRouteKind chosen, std::string_view boundHostId,
                                    std::string_view deviceId);
bool keepsActiveSession(ConnectionRouteKind chosen, ConnectionRouteKind current, std::string_view sessionDeviceId,
                        std::string_view deviceId);

// The legacy path's Local Pairing Code: the typed draft for this host, the
// stored one, then (when allowed) the imported one, the first that is eight
// digits once trimmed.
enum class LocalPairingCodeSource { entryDraft, stored, imported };
struct ChosenLocalPairingCode {
  std::string code;
  LocalPairingCodeSource source;
};
std::optional<ChosenLocalPairingCode> chooseLegacyLocalPairingCode(const std::optional<std::string>& entryDraft,
                                                                   const std::optional<std::string>& stored,
                                                                   const std::optional<std::string>& imported,
                                                                   bool allowImported);

// Only a Private Mesh route that cannot be reached falls back to the local
// network; any other failure is reported against the route.
bool fallsBackToLocalNetwork(DirectAccessRouteKind kind, const ModelError& error);
std::string savedRouteUnavailableMessage(DirectAccessRouteKind kind, std::string_view reason);
std::string localNetworkFallbackMessage(std::string_view deviceName);
std::string tokenRefreshedMessage(DirectAccessRouteKind kind);

// A listed local host that stands for the saved route or the device, in list
// order; with none matching, the only listed host when there is exactly one.
std::optional<LocalNetworkMac> reachableLocalMacAmong(const std::vector<LocalNetworkMac>& listed,
                                                      const std::optional<Device>& device,
                                                      const std::optional<DirectInternetMac>& route);
// Same id; else equal keys decide when both have one; else equal non-empty
// host names; else the names equal for the user's locale.
bool localMacMatchesDevice(const LocalNetworkMac& mac, const Device& device);

// The list with `route` stored: an entry of the same host and kind is
// replaced in place (its protocol never goes back from localV2), else the
// route is appended; then the list is put in its order. `stored` gets the
// record as stored.
std::vector<DirectInternetMac> withSavedRoute(std::vector<DirectInternetMac> list, const DirectInternetMac& route,
                                              DirectInternetMac* stored);

// Why the Private Mesh address could not be filled in, for a 401 while the
// field is still empty; nothing for every other failure.
std::optional<std::string> privateMeshAutofillFailureText(const ModelError& error);

}  // namespace vantrel
