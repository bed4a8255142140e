#include "controller/screens/RouteTargets.h"

#include "controller/routes/ModelError.h"
#include "controller/routes/SupportDiagnostic.h"
#include "controller/screens/ControllerStatusTexts.h"
#include "core/util/Text.h"

namespace vantrel {

std::string RouteSelectionTarget::id() const {
  if (const auto* mac = localMac()) return "local:" + mac->device.id;
  const auto& route = std::get<DirectInternetMac>(value_);
  return "direct:" + route.device.id + ":" + std::string(rawValue(route.routeKind));
}

const Device& RouteSelectionTarget::device() const {
  if (const auto* mac = localMac()) return mac->device;
  return std::get<DirectInternetMac>(value_).device;
}

RouteKindPresentation routeKindPresentation(ConnectionRouteKind kind) {
  switch (kind) {
    case ConnectionRouteKind::localNetwork:
      return {title(kind), detailText(kind), systemImage(kind), "accentGreen",
              "Same-account computers on this Wi-Fi. Direct, low-latency control."};
    case ConnectionRouteKind::privateMesh:
      return {title(kind), detailText(kind), systemImage(kind), "accentPurple",
              "Private encrypted mesh HTTPS. No public router ports."};
    case ConnectionRouteKind::vpsRelay: break;
  }
  return {title(kind), detailText(kind), systemImage(kind), "secondaryText", "Hosted relay is not offered."};
}

DirectRouteKindPresentation directRouteKindPresentation(DirectAccessRouteKind kind) {
  switch (kind) {
    case DirectAccessRouteKind::directInternet: return {title(kind), "retired", systemImageName(kind), "accentAmber"};
    case DirectAccessRouteKind::integratedWireGuard:
      return {title(kind), "secure tunnel", systemImageName(kind), "secureTunnelBlue"};
    case DirectAccessRouteKind::privateMesh: break;
  }
  return {title(kind), "mesh", systemImageName(kind), "accentPurple"};
}

std::string localMacAddressText(const LocalNetworkMac& mac) { return mac.hostName + ":" + std::to_string(mac.port); }

LocalMacRow localMacRow(const LocalNetworkMac& mac, bool paired) {
  const LocalNetworkMacRowState state = localNetworkMacRowState(mac);
  const bool attention = state.needsUpdate || !state.missingPermissions.empty();
  LocalMacRow row;
  row.name = mac.device.name;
  row.detail = missingHostPermissionsMessage(mac.device).value_or(localMacAddressText(mac));
  row.systemImage = attention ? "exclamationmark.triangle.fill" : "wifi";
  row.colour = attention ? "orange" : "accentGreen";
  row.statusWord = paired && !attention ? "paired" : state.statusWord;
  if (state.needsUpdate) row.updateLine = "Update Vantrel on this Host";
  if (!state.missingPermissions.empty()) row.permissionsLine = "Needs " + joinedWith(state.missingPermissions, " and ");
  row.accessibilityLabel = state.accessibilityLabel + (paired ? ", paired" : "");
  return row;
}

HiddenMacRow hiddenMacRow(const LocalNetworkMac& mac) {
  return {mac.device.name, localAccountVerificationMessage(mac), "Nearby blocked Mac " + mac.device.name};
}

DirectMacRow directMacRow(const DirectInternetMac& route) {
  DirectMacRow row;
  row.name = route.device.name;
  if (auto message = missingHostPermissionsMessage(route.device)) {
    row.detail = std::move(*message);
    row.detailIsWarning = true;
    row.systemImage = "desktopcomputer.trianglebadge.exclamationmark";
    row.colour = "orange";
    row.badge = "setup";
    return row;
  }
  const DirectRouteKindPresentation kind = directRouteKindPresentation(route.routeKind);
  row.detail = route.baseURLString;
  row.systemImage = kind.systemImage;
  row.colour = kind.colour;
  row.badge = kind.badge;
  return row;
}

RouteGroupHeader routeGroupHeader(ConnectionRouteKind route, int deviceCount) {
  const RouteKindPresentation kind = routeKindPresentation(route);
  RouteGroupHeader header;
  header.title = kind.title;
  header.subtitle = kind.subtitle;
  header.systemImage = kind.systemImage;
  header.colour = kind.colour;
  const bool one = deviceCount == 1;
  header.countText = one ? "1 computer" : std::to_string(deviceCount) + " computers";
  header.countColour = one ? std::string(kind.colour) : "secondaryText";
  header.capsuleOpacity = one ? 0.12 : 0.06;
  header.accessibilityLabel = joinedWith({header.title, header.subtitle, header.countText}, ", ");
  return header;
}

}  // namespace vantrel
