// The account-based split of found hosts: which Macs are shown, the saved
// routes' host protocols, the route label and the legacy pairing credential.
#include "controller/model/VantrelAppModel.h"
#include "controller/routes/ModelError.h"
#include "controller/routes/Ordering.h"
#include "core/util/Text.h"

namespace vantrel {

// ---- account-based local access ----

bool VantrelAppModel::isLocalMacVisible(const LocalNetworkMac& mac) {
  if (mac.directAccessTokenSecret && isUsableDirectAccessTokenSecret(*mac.directAccessTokenSecret)) return true;
  for (const auto& route : directInternetMacs.peek()) {
    if (route.device.id == mac.device.id) return true;
  }
  if (auto credential = legacyLocalPairingCredential(mac); credential && *credential) return true;
  auto owner = accountOwnerId();
  if (!owner) return true;
  const std::string macOwner(trimmedWhitespaceAndNewlines(mac.device.ownerId));
  return macOwner == "local-owner" || macOwner == *owner;
}

void VantrelAppModel::mergeSavedRouteHostProtocols(const std::vector<LocalNetworkMac>& macs) {
  bool changed = false;
  std::vector<DirectInternetMac> routes = directInternetMacs.peek();
  for (auto& route : routes) {
    for (const auto& mac : macs) {
      if (!deviceRecordsMatch(route.device, mac.device)) continue;
      const auto candidate = isProven(mac.legacyProofState) ? DirectAccessHostProtocol::localV2
                                                            : DirectAccessHostProtocol::prooflessLegacy;
      const auto next = combined(route.hostProtocol, candidate);
      if (next != route.hostProtocol) {
        route.hostProtocol = next;
        changed = true;
      }
      break;
    }
  }
  if (!changed) return;
  directInternetMacs.set(std::move(routes));
  persistDirectInternetMacs();
  if (const auto& selected = selectedDirectMac.peek()) {
    for (const auto& route : directInternetMacs.peek()) {
      if (route.id() == selected->id()) {
        selectedDirectMac.set(route);
        break;
      }
    }
  }
  if (const auto& local = selectedLocalMac.peek()) refreshActiveRouteLabel(*local);
}

void VantrelAppModel::refreshActiveRouteLabel(const LocalNetworkMac& mac) {
  if (isProven(mac.legacyProofState)) {
    activeRouteLabel.set("Local");
    return;
  }
  auto route = preferredSavedRoute(mac);
  activeRouteLabel.set(route ? std::string(shortTitle(route->routeKind)) : "Local");
}

void VantrelAppModel::clearResolvedAccountRouteMessage(const std::vector<LocalNetworkMac>& visible) {
  const auto message = lastMessage.peek();
  if (!message || !isAccountRouteMissingFailure(message)) return;
  for (const auto& mac : visible) {
    if (accountRouteMessageConcernsMac(mac, *message)) {
      lastMessage.set(std::nullopt);
      return;
    }
  }
}

bool VantrelAppModel::accountRouteMessageConcernsMac(const LocalNetworkMac& mac, const std::string& message) const {
  auto it = mac.device.capabilities.find("localAccountDirectAccess");
  if (it == mac.device.capabilities.end() || !(it->second == JSONValue::boolean(true))) return false;
  if (const auto& selected = selectedLocalMac.peek(); selected && selected->device.id == mac.device.id) return true;
  return message.find(mac.device.name) != std::string::npos || message.find(mac.hostName) != std::string::npos;
}

ModelResult<std::optional<std::string>> VantrelAppModel::physicalLocalPairingCode(const LocalNetworkMac& mac) {
  auto text = localPairingCodes_.value(physicalLocalPairingCodeKey(mac));
  if (!text) return std::optional<std::string>();
  std::string code(trimmedWhitespaceAndNewlines(*text));
  if (!isLocalPairingCodeText(code)) return std::optional<std::string>();
  auto enrolled = VantrelLocalDeviceEnrollment(*tokenStore_).isDeviceKeyEnrolled(code, mac.device.publicKey);
  if (!enrolled) return Unexpected{ModelError(enrolled.error())};
  return *enrolled ? std::optional<std::string>(code) : std::nullopt;
}

ModelResult<std::optional<std::string>> VantrelAppModel::legacyLocalPairingCredential(const LocalNetworkMac& mac) {
  auto path = localAuthorizationV2Path(mac);
  if (path.kind() != VantrelLocalAuthorizationV2Path::Kind::legacy) return std::optional<std::string>();
  auto text = localPairingCodes_.value(std::string(kLocalPairingCodePrefix) + mac.device.id);
  std::string code(trimmedWhitespaceAndNewlines(text.value_or("")));
  if (isLocalPairingCodeText(code)) return std::optional<std::string>(code);
  return physicalLocalPairingCode(mac);
}

void VantrelAppModel::persistDirectInternetMacs() {
  // The routes kept aside (fenced hosts) go back to storage unless the list
  // now holds a route of the same id.
  std::vector<DirectInternetMac> all = directInternetMacs.peek();
  std::set<std::string> ids;
  for (const auto& route : all) ids.insert(route.id());
  for (const auto& route : routesKeptAside_) {
    if (!ids.count(route.id())) all.push_back(route);
  }
  savedRouteStore_.save(all, unreadableRoutes_);
}

}  // namespace vantrel
