#include "controller/screens/RouteSectionsPresenter.h"

#include <algorithm>

namespace vantrel {
namespace {

template <class Route>
RouteSectionHeader sectionHeader(ConnectionRouteKind route, const std::vector<Route>& routes, std::string identifier,
                                 auto targetOf) {
  RouteSectionHeader header{routeGroupHeader(route, static_cast<int>(routes.size())), std::nullopt, {}};
  if (routes.size() == 1) {
    header.buttonTargetId = targetOf(routes.front()).id();
    header.buttonIdentifier = std::move(identifier);
  }
  return header;
}

}  // namespace

LocalRouteSection localRouteSection(const LocalRouteSectionState& state) {
  LocalRouteSection section;
  section.header = sectionHeader(ConnectionRouteKind::localNetwork, state.macs, "local-route-title-link",
                                 [](const LocalNetworkMac& mac) { return RouteSelectionTarget::local(mac); });
  if (!state.discoveryEnabled) {
    section.body = LocalRouteSection::Body::disabled;
    section.emptySymbol = "wifi.slash";
    section.emptyTitle = "Local Network disabled";
    return section;
  }
  for (const auto& mac : state.hiddenMacs) section.hiddenRows.push_back(hiddenMacRow(mac));
  if (!state.macs.empty()) {
    section.body = LocalRouteSection::Body::rows;
    for (const auto& mac : state.macs) {
      section.rows.push_back({RouteSelectionTarget::local(mac).id(),
                              localMacRow(mac, state.pairedDeviceIds.contains(mac.device.id)),
                              "Local device " + mac.device.name});
    }
    return section;
  }
  section.body = LocalRouteSection::Body::empty;
  const int hidden = state.hiddenMacCount;
  if (hidden >= 1) {
    const bool one = hidden == 1;
    section.emptySymbol = "lock.shield";
    section.emptyTitle = "No trusted Macs shown";
    section.explanation = std::to_string(hidden) + " nearby Vantrel " + (one ? "Mac is" : "Macs are") +
                          " hidden because " + (one ? "it is" : "they are") + " not trusted by this account.";
  } else {
    section.emptySymbol = "wifi.slash";
    section.emptyTitle = "No trusted Macs found";
    if (!state.accountHasSavedToken) {
      section.explanation = "Sign in on this device and your Mac to show your computers automatically.";
    }
  }
  return section;
}

bool accountRowIsLoading(const AccountConnectionState& state) {
  return state.kind == AccountConnectionState::Kind::loading;
}

AccountRow privateMeshAccountRow(const AccountRowState& state) {
  AccountRow row;
  row.title = state.title;
  row.detail = state.detail;
  row.systemImage = state.signedIn ? "person.crop.circle.badge.checkmark" : "person.crop.circle";
  row.symbolColour = state.signedIn ? "accentBlue" : "secondaryText";
  row.backgroundColour = state.signedIn ? "accentBlue" : "secondaryText";
  row.backgroundOpacity = state.signedIn ? 0.12 : 0.08;
  row.showsSpinner = state.isLoading;
  row.identifier = state.signedIn ? "private-mesh-account-manage-button" : "private-mesh-account-login-button";
  return row;
}

DirectAccessRouteSection directAccessRouteSection(DirectAccessRouteKind routeKind, ConnectionRouteKind route,
                                                  const std::vector<DirectInternetMac>& devices,
                                                  const AccountRowState& account) {
  DirectAccessRouteSection section;
  section.header = sectionHeader(route, devices, std::string(rawValue(route)) + "-route-title-link",
                                 [](const DirectInternetMac& mac) { return RouteSelectionTarget::direct(mac); });
  const std::string rowIdentifier = std::string(rawValue(routeKind)) + "-device-row";
  for (const auto& device : devices) {
    section.rows.push_back({RouteSelectionTarget::direct(device).id(), directMacRow(device), rowIdentifier,
                            std::string(title(route)) + " device " + device.device.name});
  }
  section.emptySymbol = systemImage(route);
  section.emptyTitle = "No " + std::string(title(routeKind)) + " route saved";
  section.accountRow = privateMeshAccountRow(account);
  return section;
}

SelectedRoutePresentation selectedRoutePresentation(bool selectionUsesSavedRoute) {
  const auto kind = selectionUsesSavedRoute ? ConnectionRouteKind::privateMesh : ConnectionRouteKind::localNetwork;
  const RouteKindPresentation presentation = routeKindPresentation(kind);
  return {kind,
          std::string(presentation.systemImage),
          std::string(presentation.colour),
          std::string(presentation.title),
          "Selected: " + std::string(presentation.title),
          std::string(presentation.detail)};
}

TravelReadinessVerdict travelReadinessVerdict(const TravelReadinessReport& report) {
  const auto any = [&](auto pred) { return std::any_of(report.checks.begin(), report.checks.end(), pred); };
  if (any([](const TravelReadinessCheck& c) { return c.status == TravelReadinessStatus::blocked; })) {
    return {"exclamationmark.triangle.fill", "red"};
  }
  if (any([](const TravelReadinessCheck& c) {
        return c.status == TravelReadinessStatus::warning || c.status == TravelReadinessStatus::untested;
      })) {
    return {"checkmark.seal", "orange"};
  }
  return {"checkmark.seal.fill", "accentGreen"};
}

std::string travelReadinessStatusColour(TravelReadinessStatus status) {
  switch (status) {
    case TravelReadinessStatus::ready: return "accentGreen";
    case TravelReadinessStatus::warning: return "orange";
    case TravelReadinessStatus::blocked: return "red";
    case TravelReadinessStatus::untested: break;
  }
  return "secondaryText";
}

}  // namespace vantrel
