#include "controller/model/RouteChoice.h"

#include "controller/routes/Ordering.h"
#include "core/util/Text.h"
#include "core/util/UnicodeText.h"

namespace vantrel {

RouteCandidate chooseRoute(const std::string& deviceId, const std::vector<LocalNetworkMac>& localMacs,
                           const std::vector<DirectInternetMac>& savedRoutes, bool preferTunnel) {
  for (const auto& mac : localMacs) {
    if (mac.device.id == deviceId) return {mac, std::nullopt};
  }
  auto saved = [&](DirectAccessRouteKind kind) -> std::optional<DirectInternetMac> {
    for (const auto& route : savedRoutes) {
      if (route.device.id == deviceId && route.routeKind == kind) return route;
    }
    return std::nullopt;
  };
  if (preferTunnel) {
    if (auto route = saved(DirectAccessRouteKind::integratedWireGuard)) return {std::nullopt, route};
  }
  if (auto route = saved(DirectAccessRouteKind::privateMesh)) return {std::nullopt, route};
  if (auto route = saved(DirectAccessRouteKind::integratedWireGuard)) return {std::nullopt, route};
  return {};
}

std::string noRouteMessage(std::string_view deviceName) {
  return "Choose a Local Network or Private Mesh route for " + std::string(deviceName) +
         ". Hosted relay is not offered.";
}

bool keepsLocalAuthorizationBinding(ConnectionRouteKind chosen, std::string_view boundHostId,
                                    std::string_view deviceId) {
  return chosen == ConnectionRouteKind::localNetwork && boundHostId == deviceId;
}

bool keepsActiveSession(ConnectionRouteKind chosen, ConnectionRouteKind current, std::string_view sessionDeviceId,
                        std::string_view deviceId) {
  return sessionDeviceId == deviceId && rawValue(current) == rawValue(chosen);
}

std::optional<ChosenLocalPairingCode> chooseLegacyLocalPairingCode(const std::optional<std::string>& entryDraft,
                                                                   const std::optional<std::string>& stored,
                                                                   const std::optional<std::string>& imported,
                                                                   bool allowImported) {
  const std::pair<const std::optional<std::string>*, LocalPairingCodeSource> sources[] = {
      {&entryDraft, LocalPairingCodeSource::entryDraft},
      {&stored, LocalPairingCodeSource::stored},
      {allowImported ? &imported : nullptr, LocalPairingCodeSource::imported}};
  for (const auto& [text, source] : sources) {
    if (!text || !*text) continue;
    std::string code = trimmedString(**text);
    if (isLocalPairingCodeText(code)) return ChosenLocalPairingCode{std::move(code), source};
  }
  return std::nullopt;
}

bool fallsBackToLocalNetwork(DirectAccessRouteKind kind, const ModelError& error) {
  return kind == DirectAccessRouteKind::privateMesh && isUnreachableNetworkError(error);
}

std::string savedRouteUnavailableMessage(DirectAccessRouteKind kind, std::string_view reason) {
  return std::string(title(kind)) + " route unavailable: " + std::string(reason);
}

std::string localNetworkFallbackMessage(std::string_view deviceName) {
  return "Private Mesh was unavailable; using Local Network for " + std::string(deviceName) + ".";
}

std::string tokenRefreshedMessage(DirectAccessRouteKind kind) {
  return std::string(title(kind)) + " token refreshed from the local Mac.";
}

bool localMacMatchesDevice(const LocalNetworkMac& mac, const Device& device) {
  const Device& found = mac.device;
  if (found.id == device.id) return true;
  if (found.publicKey && device.publicKey) return *found.publicKey == *device.publicKey;
  if (found.hostname && device.hostname) {
    const std::string a = asciiLowercased(trimmedWhitespaceAndNewlines(*found.hostname));
    const std::string b = asciiLowercased(trimmedWhitespaceAndNewlines(*device.hostname));
    if (!a.empty() && a == b) return true;
  }
  return localizedCaseInsensitiveCompare(found.name, device.name) == 0;
}

std::optional<LocalNetworkMac> reachableLocalMacAmong(const std::vector<LocalNetworkMac>& listed,
                                                      const std::optional<Device>& device,
                                                      const std::optional<DirectInternetMac>& route) {
  if (route) {
    for (const auto& mac : listed) {
      if (localMacMatchesSavedRoute(mac, *route)) return mac;
    }
  }
  if (device) {
    for (const auto& mac : listed) {
      if (localMacMatchesDevice(mac, *device)) return mac;
    }
  }
  if (listed.size() == 1) return listed.front();
  return std::nullopt;
}

std::vector<DirectInternetMac> withSavedRoute(std::vector<DirectInternetMac> list, const DirectInternetMac& route,
                                              DirectInternetMac* stored) {
  DirectInternetMac record = route;
  bool replaced = false;
  for (auto& entry : list) {
    if (entry.device.id != route.device.id || rawValue(entry.routeKind) != rawValue(route.routeKind)) continue;
    record.hostProtocol = combined(route.hostProtocol, entry.hostProtocol);
    entry = record;
    replaced = true;
    break;
  }
  if (!replaced) list.push_back(record);
  sortSavedRouteList(list);
  if (stored) *stored = std::move(record);
  return list;
}

std::optional<std::string> privateMeshAutofillFailureText(const ModelError& error) {
  const auto* api = error.apiError();
  if (!api || api->kind() != VantrelAPIError::Kind::httpStatus || api->statusCode() != 401) return std::nullopt;
  if (api->serverMessage() == std::optional<std::string>("invalid_local_pairing_code")) {
    return "HTTP 401. This Mac rejected the saved Local Pairing Code. Sign out on this controller, enter the code "
           "shown by the Mac, then select the Mac again.";
  }
  return "Could not fill in the Private Mesh address. " + error.localizedDescription();
}

}  // namespace vantrel
