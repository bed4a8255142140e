#pragma once
// The controller's records of hosts it can reach: a saved route (a host's
// local API behind a private mesh or the built-in tunnel, with the token the
// host issued for it), a host found on the local network, the address drafts
// of the route set-up and the record of a proven Private Mesh route.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/Json.h"
#include "core/localauth/LocalAuthorizationV2.h"
#include "core/model/Devices.h"
#include "core/model/DirectAccess.h"

namespace vantrel {

enum class DirectAccessRouteKind { directInternet, integratedWireGuard, privateMesh };
inline constexpr DirectAccessRouteKind kAllRouteKinds[] = {DirectAccessRouteKind::directInternet,
                                                           DirectAccessRouteKind::integratedWireGuard,
                                                           DirectAccessRouteKind::privateMesh};
std::string_view rawValue(DirectAccessRouteKind kind);
std::optional<DirectAccessRouteKind> routeKindFromRawValue(std::string_view text);
std::string_view title(DirectAccessRouteKind kind);
std::string_view shortTitle(DirectAccessRouteKind kind);
std::string_view lowercaseTitle(DirectAccessRouteKind kind);
std::string_view systemImageName(DirectAccessRouteKind kind);

enum class DirectAccessHostProtocol { prooflessLegacy, localV2 };
std::string_view rawValue(DirectAccessHostProtocol protocol);
std::optional<DirectAccessHostProtocol> hostProtocolFromRawValue(std::string_view text);
// localV2 when either is: a route once known to speak it keeps it.
DirectAccessHostProtocol combined(DirectAccessHostProtocol a, DirectAccessHostProtocol b);

struct DirectInternetMac {
  Device device;
  std::string baseURLString;
  std::string tokenSecret;
  std::string createdAt;
  std::string updatedAt;
  DirectAccessRouteKind routeKind = DirectAccessRouteKind::directInternet;
  DirectAccessHostProtocol hostProtocol = DirectAccessHostProtocol::prooflessLegacy;

  // The device id, ":" and the kind's raw value.
  std::string id() const;
  // The base URL when it is an absolute URL.
  std::optional<std::string> baseURL() const;

  DirectInternetMac withDevice(Device newDevice, std::optional<std::string> newUpdatedAt = std::nullopt) const;
  DirectInternetMac withTokenSecret(std::string secret, std::optional<Device> newDevice = std::nullopt,
                                    std::optional<std::string> newUpdatedAt = std::nullopt,
                                    std::optional<DirectAccessHostProtocol> protocol = std::nullopt) const;
  DirectInternetMac withBaseURLString(std::string url, std::optional<std::string> newUpdatedAt = std::nullopt) const;
  DirectInternetMac withHostProtocol(DirectAccessHostProtocol protocol) const;

  // "routeKind" and "hostProtocol" absent or null read as directInternet and
  // prooflessLegacy; an unknown raw value fails the record.
  static DirectInternetMac fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const DirectInternetMac&, const DirectInternetMac&) = default;
};

enum class VantrelLegacyHostProofState { proven, updateRequired };
std::string_view rawValue(VantrelLegacyHostProofState state);
std::optional<VantrelLegacyHostProofState> legacyProofStateFromRawValue(std::string_view text);
inline bool isProven(VantrelLegacyHostProofState state) { return state == VantrelLegacyHostProofState::proven; }

// A host found and checked on the local network; never stored.
struct LocalNetworkMac {
  Device device;
  std::string baseURL;
  std::string serviceName;
  std::string hostName;
  int port = 0;
  std::optional<std::string> directAccessTokenSecret;
  std::optional<std::string> localAuthorizationV2URL;
  std::optional<VantrelLocalAuthorizationRolloutMode> localAuthorizationV2Mode;
  VantrelLegacyHostProofState legacyProofState = VantrelLegacyHostProofState::updateRequired;

  const std::string& id() const { return device.id; }
  friend bool operator==(const LocalNetworkMac&, const LocalNetworkMac&) = default;
};

bool hasSameDeviceId(const LocalNetworkMac& mac, std::string_view deviceId);
inline bool hasDifferentDeviceId(const LocalNetworkMac& mac, std::string_view deviceId) {
  return !hasSameDeviceId(mac, deviceId);
}

// The route set-up's address field for one route kind.
struct PrivateMeshRouteDraft {
  std::string urlString;
  std::optional<std::string> ownerDeviceId;
  std::optional<std::string> autofilledURLString;

  // Re-targets the draft at a host with its saved address, if any.
  void syncOwner(const std::string& deviceId, const std::optional<std::string>& savedAddress);
  friend bool operator==(const PrivateMeshRouteDraft&, const PrivateMeshRouteDraft&) = default;
};

enum class PrivateMeshSaveState { needsLocalConnection, needsAddress, ready };
PrivateMeshSaveState privateMeshSaveState(bool localMacMatches, bool draftMatches, std::string_view draftText);

// The Mac-side command that publishes the agent over the mesh, when the
// readiness names one.
std::optional<std::string> privateMeshServeCommand(const std::optional<PrivateMeshReadiness>& readiness);
// The notice that the mesh is up but the agent is not published on it (with
// the command to run), or absent.
struct PrivateMeshServeNotice {
  std::string message;
  std::optional<std::string> command;
  friend bool operator==(const PrivateMeshServeNotice&, const PrivateMeshServeNotice&) = default;
};
std::optional<PrivateMeshServeNotice> privateMeshServeNotice(const std::optional<PrivateMeshReadiness>& readiness,
                                                             bool routeVerified);

struct VerifiedPrivateMeshRoute {
  std::string deviceId;
  std::string baseURLString;
  friend bool operator==(const VerifiedPrivateMeshRoute&, const VerifiedPrivateMeshRoute&) = default;
};

struct PrivateMeshRouteVerification {
  std::optional<VerifiedPrivateMeshRoute> provenRoute;
  bool isProven(const VerifiedPrivateMeshRoute& route) const { return provenRoute && *provenRoute == route; }
  // Takes the route only while it is the selected one.
  void record(const VerifiedPrivateMeshRoute& route, const std::optional<VerifiedPrivateMeshRoute>& selected) {
    if (selected && *selected == route) provenRoute = route;
  }
};

}  // namespace vantrel
