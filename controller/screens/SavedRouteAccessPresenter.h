#pragma once
// The saved route access section of a Mac's detail screen, without Qt:
// rotate the route token, revoke the route's access on the Mac (both need
// the Mac on this network) or forget the route here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/routes/RouteRecords.h"

namespace vantrel {

namespace SavedRouteAccessTexts {
inline constexpr std::string_view header = "Saved Route Access";
inline constexpr std::string_view footer =
    "Private routes use a Mac-issued route token plus a controller key the owner approved on the Mac. Revoke a "
    "single controller or rotate this token from the same local network if you suspect another device has access.";
inline constexpr std::string_view revokeTitle = "Revoke Route Access on Mac";
inline constexpr std::string_view revokeSymbol = "lock.slash";
inline constexpr std::string_view forgetSymbol = "trash";
}  // namespace SavedRouteAccessTexts

// Selected there, or merely found there: the Mac answers on this network.
bool isMacOnLocalNetwork(const std::optional<LocalNetworkMac>& selectedLocalMac,
                         const std::vector<LocalNetworkMac>& localNetworkMacs, std::string_view deviceId);

struct SavedRouteAccessInputs {
  bool onLocalNetwork = false;
  // The live session's status, absent without one.
  std::optional<std::string> sessionStatus;
  bool mutationRunning = false;
  DirectAccessRouteKind routeKind = DirectAccessRouteKind::privateMesh;
};

struct SavedRouteAccessPresentation {
  std::string rotateTitle;
  std::string rotateSymbol;
  bool rotateEnabled = false;
  bool revokeEnabled = false;
  // "Forget ", the kind title and " Route": the retired kind says "Route" twice.
  std::string forgetTitle;
  friend bool operator==(const SavedRouteAccessPresentation&, const SavedRouteAccessPresentation&) = default;
};

SavedRouteAccessPresentation presentSavedRouteAccess(const SavedRouteAccessInputs& inputs);

// The section shows while the model's saved route is this Mac's.
bool showsSavedRouteAccess(const std::optional<DirectInternetMac>& selectedDirectMac, std::string_view deviceId);

}  // namespace vantrel
