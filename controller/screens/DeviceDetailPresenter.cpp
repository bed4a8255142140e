#include "controller/screens/DeviceDetailPresenter.h"

#include "controller/model/SupportRoutines.h"
#include "controller/routes/SupportDiagnostic.h"
#include "core/util/Text.h"

namespace vantrel {

std::optional<DeviceDetailTarget> resolveDeviceDetailTarget(std::string_view targetId,
                                                            const std::vector<LocalNetworkMac>& localMacs,
                                                            const std::vector<DirectInternetMac>& savedRoutes) {
  constexpr std::string_view kLocal = "local:";
  constexpr std::string_view kDirect = "direct:";
  if (targetId.starts_with(kLocal)) {
    const std::string_view id = targetId.substr(kLocal.size());
    for (const auto& mac : localMacs) {
      if (mac.device.id == id)
        return DeviceDetailTarget{mac.device, mac, std::nullopt, ConnectionRouteKind::localNetwork};
    }
    return std::nullopt;
  }
  if (targetId.starts_with(kDirect)) {
    const std::string_view routeId = targetId.substr(kDirect.size());
    for (const auto& route : savedRoutes) {
      if (route.id() == routeId) return DeviceDetailTarget{route.device, std::nullopt, route, std::nullopt};
    }
  }
  return std::nullopt;
}

const Device& shownDevice(const DeviceDetailState& state, const Device& screenDevice) {
  return state.selectedDevice ? *state.selectedDevice : screenDevice;
}

bool isLocalPairingRequired(const DeviceDetailState& state, const std::string& deviceId) {
  if (state.selectedLocalMacDeviceId != deviceId) return false;
  if (state.attendedLocalPairingHostId == deviceId) return true;
  if (state.accountSignedIn) return false;
  return !state.hasSnapshot;
}

bool isPairingCeremonyOffered(const DeviceDetailState& state, const std::string& deviceId) {
  if (!state.accountSignedIn || state.attendedLocalPairingHostId == deviceId) return false;
  if (state.selectedLocalMacDeviceId != deviceId) return false;
  return !state.hasSnapshot;
}

bool isRouteOfMacInUse(const DeviceDetailState& state, const std::string& screenDeviceId) {
  return state.selectedLocalMacDeviceId == screenDeviceId || isSavedRouteOfMacInUse(state, screenDeviceId);
}

bool isSavedRouteOfMacInUse(const DeviceDetailState& state, const std::string& screenDeviceId) {
  return state.selectedDirectMacDeviceId == screenDeviceId;
}

bool isSessionLive(const std::optional<std::string>& sessionStatus) { return sessionStatus == "active"; }

std::optional<std::string> commandChannelNotice(const DeviceDetailState& state, const std::string& shownDeviceId) {
  if (state.commandChannelHostId != shownDeviceId || isSessionLive(state.sessionStatus)) return std::nullopt;
  return std::string(kCommandChannelReadyMessage);
}

StartButtonPresentation startButton(const DeviceDetailState& state, const Device& shown, bool isPreparingDevice) {
  const bool pairingRequired = isLocalPairingRequired(state, shown.id);
  StartButtonPresentation button;
  if (state.isSessionStarting) {
    button = {"Connecting " + state.activeRouteLabel, "hourglass"};
  } else if (isPreparingDevice) {
    button = {"Loading " + shown.name, "hourglass"};
  } else if (pairingRequired) {
    button = {"Load Local Mac First", "play.circle"};
  } else {
    button = {"Start " + state.activeRouteLabel + " Session", "play.circle"};
  }
  button.enabled = !state.isSessionStarting && !isPreparingDevice && shown.status == "online" &&
                   !state.hostReadinessMessage && !pairingRequired;
  return button;
}

std::optional<std::string> hostVersionWarning(const std::optional<LocalNetworkMac>& preferredLocalMac,
                                              const Device& shown,
                                              const std::optional<std::string>& controllerVersion) {
  if (!preferredLocalMac || preferredLocalMac->device.id != shown.id) return std::nullopt;
  const std::string host = trimmedString(preferredLocalMac->device.agentVersion.value_or(""));
  const std::string controller = trimmedString(controllerVersion.value_or(""));
  if (host.empty() || controller.empty() || !isHostVersionOlder(host, controller)) return std::nullopt;
  return "This host is running Vantrel " + host + ", older than this controller " + controller +
         ". Install the current Mac agent on that host, quit stale VantrelMacAgent processes, then rerun diagnostics.";
}

std::string localPairingWarningText(const DeviceDetailState& state, const std::string& deviceId) {
  if (state.attendedLocalPairingHostId == deviceId) {
    return "This Mac needs an attended Local Pairing Code confirmation before Local Network control can continue.";
  }
  // Shown only without an account, where the code is the way in.
  return "This controller has no account, so it trusts this Mac by its Local Pairing Code. Sign in on this controller "
         "and the target Mac to let your account vouch for it instead.";
}

bool showsSupportCard(const std::optional<std::string>& lastMessage) {
  return lastMessage && normalizedSessionStatusPhrase(*lastMessage);
}

std::string_view colorName(DetailColor color) {
  switch (color) {
    case DetailColor::orange: return "orange";
    case DetailColor::secondary: return "secondary";
    case DetailColor::accentGreen: return "accentGreen";
    case DetailColor::accentPurple: return "accentPurple";
  }
  return "secondary";
}

DetailColor deviceRowRouteColor(bool selectionUsesSavedRoute) {
  return selectionUsesSavedRoute ? DetailColor::accentPurple : DetailColor::accentGreen;
}

DeviceRowPresentation deviceRow(const Device& device, const std::optional<std::string>& missingPermissionsMessage,
                                DetailColor routeColor, const std::optional<std::string>& address) {
  DeviceRowPresentation row;
  if (missingPermissionsMessage) {
    row.symbol = "desktopcomputer.trianglebadge.exclamationmark";
    row.symbolColor = DetailColor::orange;
    row.detail = *missingPermissionsMessage;
    row.detailIsWarning = true;
    row.statusWord = "setup";
    return row;
  }
  const bool online = device.status == "online";
  row.symbol = online ? "desktopcomputer" : "desktopcomputer.trianglebadge.exclamationmark";
  row.symbolColor = online ? routeColor : DetailColor::secondary;
  row.detail = address ? *address : device.hostname ? *device.hostname : device.platform;
  row.statusWord = device.status;
  return row;
}

std::string_view sectionName(DetailSection section) {
  switch (section) {
    case DetailSection::startSession: return "start-session";
    case DetailSection::hostReadinessWarning: return "host-readiness-warning";
    case DetailSection::localPairingWarning: return "local-pairing-required-warning";
    case DetailSection::supportCard: return "session-status-message";
    case DetailSection::localPairing: return "local-pairing";
    case DetailSection::pairingCeremony: return "pairing-ceremony";
    case DetailSection::privateMesh: return "private-mesh";
    case DetailSection::savedRouteAccess: return "saved-route-access";
    case DetailSection::securityMonitor: return "security-monitor";
    case DetailSection::connected: return "connected";
  }
  return "";
}

std::vector<DetailSection> detailSections(const DeviceDetailState& state, const Device& screenDevice) {
  const std::string& shownId = shownDevice(state, screenDevice).id;
  const bool pairingRequired = isLocalPairingRequired(state, shownId);
  const bool routeInUse = isRouteOfMacInUse(state, screenDevice.id);
  std::vector<DetailSection> sections{DetailSection::startSession};
  // The code field is the way forward: it comes before the texts about why.
  if (pairingRequired) sections.push_back(DetailSection::localPairing);
  if (isPairingCeremonyOffered(state, shownId)) sections.push_back(DetailSection::pairingCeremony);
  if (state.hostReadinessMessage) sections.push_back(DetailSection::hostReadinessWarning);
  if (pairingRequired) sections.push_back(DetailSection::localPairingWarning);
  if (showsSupportCard(state.lastMessage)) sections.push_back(DetailSection::supportCard);
  if (routeInUse) sections.push_back(DetailSection::privateMesh);
  if (isSavedRouteOfMacInUse(state, screenDevice.id)) sections.push_back(DetailSection::savedRouteAccess);
  if (routeInUse) sections.push_back(DetailSection::securityMonitor);
  if (state.hasSnapshot) sections.push_back(DetailSection::connected);
  return sections;
}

std::string routeTaskKey(const DeviceDetailTarget& target) {
  std::string key = target.device.id + "|";
  if (target.preferredLocalMac) return key + target.preferredLocalMac->hostName;
  if (target.preferredDirectMac) return key + target.preferredDirectMac->baseURLString;
  if (target.preferredRouteKind) return key + std::string(rawValue(*target.preferredRouteKind));
  return key + "auto";
}

RoutePreparation routePreparation(const DeviceDetailTarget& target, const std::vector<LocalNetworkMac>& localMacs) {
  if (target.preferredLocalMac) return PrepareLocalRoute{*target.preferredLocalMac};
  if (target.preferredDirectMac) return CheckSavedRoute{*target.preferredDirectMac};
  if (target.preferredRouteKind == ConnectionRouteKind::localNetwork) {
    for (const auto& mac : localMacs) {
      if (mac.device.id == target.device.id) return PrepareLocalRoute{mac};
    }
  }
  return SelectRoute{target.device};
}

}  // namespace vantrel
