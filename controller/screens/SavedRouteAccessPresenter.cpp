#include "controller/screens/SavedRouteAccessPresenter.h"

#include <algorithm>

namespace vantrel {

bool isMacOnLocalNetwork(const std::optional<LocalNetworkMac>& selectedLocalMac,
                         const std::vector<LocalNetworkMac>& localNetworkMacs, std::string_view deviceId) {
  if (selectedLocalMac && selectedLocalMac->device.id == deviceId) return true;
  return std::any_of(localNetworkMacs.begin(), localNetworkMacs.end(),
                     [&](const LocalNetworkMac& mac) { return mac.device.id == deviceId; });
}

SavedRouteAccessPresentation presentSavedRouteAccess(const SavedRouteAccessInputs& inputs) {
  SavedRouteAccessPresentation out;
  out.rotateTitle = inputs.mutationRunning ? "Updating Route Token" : "Rotate Route Token";
  out.rotateSymbol = inputs.mutationRunning ? "hourglass" : "arrow.triangle.2.circlepath";
  // A live session pins the token; a session in any other status does not.
  const bool sessionLive = inputs.sessionStatus == std::optional<std::string>("active");
  out.rotateEnabled = inputs.onLocalNetwork && !sessionLive && !inputs.mutationRunning;
  out.revokeEnabled = inputs.onLocalNetwork && !inputs.mutationRunning;
  out.forgetTitle = "Forget " + std::string(title(inputs.routeKind)) + " Route";
  return out;
}

bool showsSavedRouteAccess(const std::optional<DirectInternetMac>& selectedDirectMac, std::string_view deviceId) {
  return selectedDirectMac && selectedDirectMac->device.id == deviceId;
}

}  // namespace vantrel
