#include "controller/routes/RouteRecords.h"

#include "core/util/Text.h"
#include "core/util/URL.h"

namespace vantrel {

std::string_view rawValue(DirectAccessRouteKind kind) {
  switch (kind) {
    case DirectAccessRouteKind::directInternet: return "direct-internet";
    case DirectAccessRouteKind::integratedWireGuard: return "integrated-wireguard";
    case DirectAccessRouteKind::privateMesh: return "private-mesh";
  }
  return {};
}
std::optional<DirectAccessRouteKind> routeKindFromRawValue(std::string_view text) {
  for (DirectAccessRouteKind kind : kAllRouteKinds) {
    if (rawValue(kind) == text) return kind;
  }
  return std::nullopt;
}
std::string_view title(DirectAccessRouteKind kind) {
  switch (kind) {
    case DirectAccessRouteKind::directInternet: return "Retired Direct Route";
    case DirectAccessRouteKind::integratedWireGuard: return "Built-in Secure Tunnel";
    case DirectAccessRouteKind::privateMesh: return "Private Mesh";
  }
  return {};
}
std::string_view shortTitle(DirectAccessRouteKind kind) {
  switch (kind) {
    case DirectAccessRouteKind::directInternet: return "Retired";
    case DirectAccessRouteKind::integratedWireGuard: return "Secure";
    case DirectAccessRouteKind::privateMesh: return "Mesh";
  }
  return {};
}
std::string_view lowercaseTitle(DirectAccessRouteKind kind) {
  switch (kind) {
    case DirectAccessRouteKind::directInternet: return "retired";
    case DirectAccessRouteKind::integratedWireGuard: return "secure tunnel";
    case DirectAccessRouteKind::privateMesh: return "mesh";
  }
  return {};
}
std::string_view systemImageName(DirectAccessRouteKind kind) {
  switch (kind) {
    case DirectAccessRouteKind::directInternet: return "xmark.shield";
    case DirectAccessRouteKind::integratedWireGuard: return "shield.lefthalf.filled.badge.checkmark";
    case DirectAccessRouteKind::privateMesh: return "point.3.connected.trianglepath.dotted";
  }
  return {};
}

std::string_view rawValue(DirectAccessHostProtocol protocol) {
  return protocol == DirectAccessHostProtocol::localV2 ? "localV2" : "prooflessLegacy";
}
std::optional<DirectAccessHostProtocol> hostProtocolFromRawValue(std::string_view text) {
  if (text == "localV2") return DirectAccessHostProtocol::localV2;
  if (text == "prooflessLegacy") return DirectAccessHostProtocol::prooflessLegacy;
  return std::nullopt;
}
DirectAccessHostProtocol combined(DirectAccessHostProtocol a, DirectAccessHostProtocol b) {
  return (a == DirectAccessHostProtocol::localV2 || b == DirectAccessHostProtocol::localV2)
             ? DirectAccessHostProtocol::localV2
             : DirectAccessHostProtocol::prooflessLegacy;
}

std::string DirectInternetMac::id() const { return device.id + ":" + std::string(rawValue(routeKind)); }

std::optional<std::string> DirectInternetMac::baseURL() const {
  auto parts = splitURL(baseURLString);
  if (!parts) return std::nullopt;
  return baseURLString;
}

DirectInternetMac DirectInternetMac::withDevice(Device newDevice, std::optional<std::string> newUpdatedAt) const {
  DirectInternetMac copy = *this;
  copy.device = std::move(newDevice);
  if (newUpdatedAt) copy.updatedAt = std::move(*newUpdatedAt);
  return copy;
}
DirectInternetMac DirectInternetMac::withTokenSecret(std::string secret, std::optional<Device> newDevice,
                                                     std::optional<std::string> newUpdatedAt,
                                                     std::optional<DirectAccessHostProtocol> protocol) const {
  DirectInternetMac copy = *this;
  copy.tokenSecret = std::move(secret);
  if (newDevice) copy.device = std::move(*newDevice);
  if (newUpdatedAt) copy.updatedAt = std::move(*newUpdatedAt);
  if (protocol) copy.hostProtocol = *protocol;
  return copy;
}
DirectInternetMac DirectInternetMac::withBaseURLString(std::string url, std::optional<std::string> newUpdatedAt) const {
  DirectInternetMac copy = *this;
  copy.baseURLString = std::move(url);
  if (newUpdatedAt) copy.updatedAt = std::move(*newUpdatedAt);
  return copy;
}
DirectInternetMac DirectInternetMac::withHostProtocol(DirectAccessHostProtocol protocol) const {
  DirectInternetMac copy = *this;
  copy.hostProtocol = protocol;
  return copy;
}

DirectInternetMac DirectInternetMac::fromJSON(const json::ObjectReader& r) {
  DirectInternetMac route;
  route.device = r.required<Device>("device");
  route.baseURLString = r.required<std::string>("baseURLString");
  route.tokenSecret = r.required<std::string>("tokenSecret");
  route.createdAt = r.required<std::string>("createdAt");
  route.updatedAt = r.required<std::string>("updatedAt");
  if (auto kind = r.optional<std::string>("routeKind")) {
    auto parsed = routeKindFromRawValue(*kind);
    if (!parsed) {
      throw json::DecodingError(json::DecodingError::Kind::dataCorrupted, r.path() + ".routeKind",
                                "Cannot initialize DirectAccessRouteKind from invalid String value " + *kind);
    }
    route.routeKind = *parsed;
  }
  if (auto protocol = r.optional<std::string>("hostProtocol")) {
    auto parsed = hostProtocolFromRawValue(*protocol);
    if (!parsed) {
      throw json::DecodingError(json::DecodingError::Kind::dataCorrupted, r.path() + ".hostProtocol",
                                "Cannot initialize DirectAccessHostProtocol from invalid String value " + *protocol);
    }
    route.hostProtocol = *parsed;
  }
  return route;
}

void DirectInternetMac::toJSON(const json::ObjectWriter& w) const {
  w.put("device", device);
  w.put("baseURLString", baseURLString);
  w.put("tokenSecret", tokenSecret);
  w.put("createdAt", createdAt);
  w.put("updatedAt", updatedAt);
  w.put("routeKind", std::string(rawValue(routeKind)));
  w.put("hostProtocol", std::string(rawValue(hostProtocol)));
}

std::string_view rawValue(VantrelLegacyHostProofState state) {
  return state == VantrelLegacyHostProofState::proven ? "proven" : "updateRequired";
}
std::optional<VantrelLegacyHostProofState> legacyProofStateFromRawValue(std::string_view text) {
  if (text == "proven") return VantrelLegacyHostProofState::proven;
  if (text == "updateRequired") return VantrelLegacyHostProofState::updateRequired;
  return std::nullopt;
}

bool hasSameDeviceId(const LocalNetworkMac& mac, std::string_view deviceId) { return mac.device.id == deviceId; }

void PrivateMeshRouteDraft::syncOwner(const std::string& deviceId, const std::optional<std::string>& savedAddress) {
  const bool sameOwner = ownerDeviceId && *ownerDeviceId == deviceId;
  std::string text;
  if (!ownerDeviceId) {
    text = savedAddress ? *savedAddress : urlString;
  } else if (!sameOwner) {
    text = savedAddress ? *savedAddress : std::string();
  } else if (urlString.empty()) {
    text = savedAddress ? *savedAddress : std::string();
  } else {
    text = urlString;
  }
  const bool keepMark = sameOwner && !savedAddress && autofilledURLString && *autofilledURLString == text;
  urlString = std::move(text);
  ownerDeviceId = deviceId;
  if (!keepMark) autofilledURLString.reset();
}

std::optional<std::string> privateMeshServeCommand(const std::optional<PrivateMeshReadiness>& readiness) {
  if (!readiness || trimmedWhitespaceAndNewlines(readiness->suggestedServeCommand()).empty()) return std::nullopt;
  return readiness->suggestedServeCommand();
}

std::optional<PrivateMeshServeNotice> privateMeshServeNotice(const std::optional<PrivateMeshReadiness>& readiness,
                                                             bool routeVerified) {
  if (routeVerified || !readiness || !readiness->tailscaleInterfaceDetected()) return std::nullopt;
  const auto& published = readiness->tailscaleServePublishesAgent();
  if (!published || *published) return std::nullopt;
  return PrivateMeshServeNotice{
      "Tailscale is up, but Vantrel is not published over the mesh, so this address will not answer yet. Saving now "
      "still captures the Mac's access token. Run this on the Mac:",
      privateMeshServeCommand(readiness)};
}

PrivateMeshSaveState privateMeshSaveState(bool localMacMatches, bool draftMatches, std::string_view draftText) {
  if (!localMacMatches) return PrivateMeshSaveState::needsLocalConnection;
  if (!draftMatches || trimmedWhitespaceAndNewlines(draftText).empty()) return PrivateMeshSaveState::needsAddress;
  return PrivateMeshSaveState::ready;
}

}  // namespace vantrel
