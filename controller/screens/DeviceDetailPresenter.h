#pragma once
// The decisions of a host's detail screen: which route a target names, the
// device it shows, its start button and warnings, which sections it holds,
// and how it readies the chosen route. Plain values in, plain values out.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "controller/model/ModelTypes.h"
#include "controller/routes/RouteRecords.h"
#include "core/model/Devices.h"

namespace vantrel {

// The host a detail screen was opened for and the route the user picked.
struct DeviceDetailTarget {
  Device device;
  std::optional<LocalNetworkMac> preferredLocalMac;
  std::optional<DirectInternetMac> preferredDirectMac;
  std::optional<ConnectionRouteKind> preferredRouteKind;
};

// "local:<device id>" names a host found on this network (preferring that
// network), "direct:<device id>:<route kind>" a saved route (no preferred
// kind); absent when nothing listed carries that identity.
std::optional<DeviceDetailTarget> resolveDeviceDetailTarget(std::string_view targetId,
                                                            const std::vector<LocalNetworkMac>& localMacs,
                                                            const std::vector<DirectInternetMac>& savedRoutes);

// What the screen reads of the model.
struct DeviceDetailState {
  std::optional<Device> selectedDevice;
  std::optional<std::string> selectedLocalMacDeviceId;
  std::optional<std::string> selectedDirectMacDeviceId;
  bool hasSnapshot = false;
  bool accountSignedIn = false;
  std::optional<std::string> attendedLocalPairingHostId;
  bool isSessionStarting = false;
  std::string activeRouteLabel;
  std::optional<std::string> sessionStatus;
  bool selectionUsesSavedRoute = false;
  std::optional<std::string> lastMessage;
  // The host a version-2 command channel is bound to.
  std::optional<std::string> commandChannelHostId;
  // For the shown device.
  std::optional<std::string> hostReadinessMessage;
  std::optional<std::string> missingPermissionsMessage;
};

// The model's selected device when set, else the screen's own.
const Device& shownDevice(const DeviceDetailState& state, const Device& screenDevice);
bool isLocalPairingRequired(const DeviceDetailState& state, const std::string& deviceId);
bool isPairingCeremonyOffered(const DeviceDetailState& state, const std::string& deviceId);
// Both compare with the screen's own device, not the shown one.
bool isRouteOfMacInUse(const DeviceDetailState& state, const std::string& screenDeviceId);
bool isSavedRouteOfMacInUse(const DeviceDetailState& state, const std::string& screenDeviceId);
// A live session's status is exactly "active".
bool isSessionLive(const std::optional<std::string>& sessionStatus);
// The host counts a bound command channel as a session and shows its pill,
// so while it is the only session to the shown host the screen says so too,
// beside a way to end it. None otherwise.
std::optional<std::string> commandChannelNotice(const DeviceDetailState& state, const std::string& shownDeviceId);

struct StartButtonPresentation {
  std::string title;
  std::string symbol;
  bool enabled = false;
  friend bool operator==(const StartButtonPresentation&, const StartButtonPresentation&) = default;
};
StartButtonPresentation startButton(const DeviceDetailState& state, const Device& shown, bool isPreparingDevice);

// The orange line under the start button when the picked local host runs an
// older agent than this controller; it never disables the button.
std::optional<std::string> hostVersionWarning(const std::optional<LocalNetworkMac>& preferredLocalMac,
                                              const Device& shown, const std::optional<std::string>& controllerVersion);

std::string localPairingWarningText(const DeviceDetailState& state, const std::string& deviceId);
// A status line worth a support card.
bool showsSupportCard(const std::optional<std::string>& lastMessage);

// The colour roles the screens paint with.
enum class DetailColor { orange, secondary, accentGreen, accentPurple };
std::string_view colorName(DetailColor color);

struct DeviceRowPresentation {
  std::string symbol;
  DetailColor symbolColor = DetailColor::secondary;
  std::string detail;
  bool detailIsWarning = false;
  std::string statusWord;
  friend bool operator==(const DeviceRowPresentation&, const DeviceRowPresentation&) = default;
};
// The shown host's row; `routeColor` by whether a saved route is in use.
DetailColor deviceRowRouteColor(bool selectionUsesSavedRoute);
// `address`: the picked local host's "name:port", as its list row showed
// it; it names the host where two answer to one name.
DeviceRowPresentation deviceRow(const Device& device, const std::optional<std::string>& missingPermissionsMessage,
                                DetailColor routeColor, const std::optional<std::string>& address = std::nullopt);

// The list sections, top to bottom, that the state gives the screen.
enum class DetailSection {
  startSession,
  localPairing,
  pairingCeremony,
  hostReadinessWarning,
  localPairingWarning,
  supportCard,
  privateMesh,
  savedRouteAccess,
  securityMonitor,
  connected,
};
std::string_view sectionName(DetailSection section);
std::vector<DetailSection> detailSections(const DeviceDetailState& state, const Device& screenDevice);

// ---- route preparation ----

// One preparation per key: the device id, "|" and the picked local host's
// name, else the saved route's address, else the picked kind, else "auto".
std::string routeTaskKey(const DeviceDetailTarget& target);

struct PrepareLocalRoute {
  LocalNetworkMac mac;
};
struct CheckSavedRoute {
  DirectInternetMac route;
};
struct SelectRoute {
  Device device;
};
using RoutePreparation = std::variant<PrepareLocalRoute, CheckSavedRoute, SelectRoute>;
// `localMacs` as listed when the preparation starts.
RoutePreparation routePreparation(const DeviceDetailTarget& target, const std::vector<LocalNetworkMac>& localMacs);

}  // namespace vantrel
