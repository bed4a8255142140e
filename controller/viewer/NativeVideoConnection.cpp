#include "controller/viewer/NativeVideoConnection.h"

#include "controller/model/VantrelAppModel.h"
#include "core/api/APIClient.h"

namespace vantrel {
namespace {

std::optional<std::string> trustedHostKey(VantrelAppModel& model, const Device& device) {
  if (!device.publicKey || device.publicKey->empty()) return std::nullopt;
  if (!model.checkTrustedDeviceKey(device)) return std::nullopt;
  return device.publicKey;
}

std::shared_ptr<ControllerControlPlaneAPI> routeClient(VantrelAppModel& model, const std::string& baseURL) {
  // No identity, no client: the route needs this controller's proof.
  if (!model.controllerDeviceIdentity()) return nullptr;
  return std::make_shared<VantrelAPIClient>(model.makeRouteClient(baseURL));
}

}  // namespace

std::optional<MacDesktopNativeVideoConnection> nativeVideoConnection(VantrelAppModel& model,
                                                                     const RemoteSession& session) {
  if (const auto local = model.selectedLocalMac.peek(); local && local->device.id == session.deviceId) {
    auto token = model.localDirectAccessToken(*local, std::nullopt);
    auto client = token ? routeClient(model, local->baseURL) : nullptr;
    // A failure here falls through to the direct route.
    if (client) return MacDesktopNativeVideoConnection{client, *token, trustedHostKey(model, local->device)};
  }
  if (const auto direct = model.selectedDirectMac.peek(); direct && direct->device.id == session.deviceId) {
    const auto base = direct->baseURL();
    if (!base) return std::nullopt;
    auto token = model.savedRouteAccessToken(*direct);
    if (!token) return std::nullopt;
    auto client = routeClient(model, *base);
    if (!client) return std::nullopt;
    return MacDesktopNativeVideoConnection{client, *token, trustedHostKey(model, direct->device)};
  }
  return std::nullopt;
}

}  // namespace vantrel
