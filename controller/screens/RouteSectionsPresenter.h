#pragma once
// The device list's route sections (the Local Network Macs and one group of
// saved routes) with their account row, the route choice summary and the
// travel readiness report, decided over plain model values.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "controller/model/ModelTypes.h"
#include "controller/screens/RouteTargets.h"

namespace vantrel {

// A route section's header: a button to its only route, else the count.
struct RouteSectionHeader {
  RouteGroupHeader content;
  std::optional<std::string> buttonTargetId;
  std::string buttonIdentifier;  // when a button
};

struct LocalRouteSectionRow {
  std::string targetId;
  LocalMacRow row;
  std::string accessibilityLabel;
};

struct LocalRouteSectionState {
  std::vector<LocalNetworkMac> macs;
  std::vector<LocalNetworkMac> hiddenMacs;
  int hiddenMacCount = 0;
  bool discoveryEnabled = true;
  bool accountHasSavedToken = false;
  // Hosts whose pairing code this controller holds.
  std::set<std::string> pairedDeviceIds;
};

struct LocalRouteSection {
  enum class Body { disabled, rows, empty };
  RouteSectionHeader header;
  Body body = Body::empty;
  // The placeholder row of the disabled and empty bodies.
  std::string emptySymbol;
  std::string emptyTitle;
  std::optional<std::string> explanation;
  std::vector<LocalRouteSectionRow> rows;
  std::vector<HiddenMacRow> hiddenRows;  // none when disabled
};
LocalRouteSection localRouteSection(const LocalRouteSectionState& state);

// The row that closes a saved-route group.
struct AccountRowState {
  std::string title;
  std::string detail;
  bool signedIn = false;
  bool isLoading = false;
};
struct AccountRow {
  std::string title;
  std::string detail;
  std::string systemImage;
  std::string symbolColour;
  std::string backgroundColour;
  double backgroundOpacity = 0.08;
  bool showsSpinner = false;
  std::string identifier;
};
AccountRow privateMeshAccountRow(const AccountRowState& state);
// Loading exactly while the account is being checked.
bool accountRowIsLoading(const AccountConnectionState& state);

struct DirectRouteRow {
  std::string targetId;
  DirectMacRow row;
  std::string identifier;
  std::string accessibilityLabel;
};

struct DirectAccessRouteSection {
  RouteSectionHeader header;
  std::vector<DirectRouteRow> rows;  // none: the placeholder shows
  std::string emptySymbol;
  std::string emptyTitle;
  AccountRow accountRow;
};
DirectAccessRouteSection directAccessRouteSection(DirectAccessRouteKind routeKind, ConnectionRouteKind route,
                                                  const std::vector<DirectInternetMac>& devices,
                                                  const AccountRowState& account);

// The route the selection goes over: Private Mesh over a saved route, else
// Local Network.
struct SelectedRoutePresentation {
  ConnectionRouteKind kind = ConnectionRouteKind::localNetwork;
  std::string systemImage;
  std::string colour;
  std::string title;
  std::string summaryTitle;  // "Selected: " and the title
  std::string detail;
};
SelectedRoutePresentation selectedRoutePresentation(bool selectionUsesSavedRoute);
inline constexpr std::string_view kRelayGuardrailNote = "Relay guardrail is set automatically for this route.";

struct TravelReadinessVerdict {
  std::string systemImage;
  std::string colour;
};
TravelReadinessVerdict travelReadinessVerdict(const TravelReadinessReport& report);
std::string travelReadinessStatusColour(TravelReadinessStatus status);

}  // namespace vantrel
