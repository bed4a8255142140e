// Reaching a host for its routes: the host's direct-access configuration and
// readiness (kept by the local access), the mesh readiness notices and the
// import of setup codes.
#include <algorithm>

#include "controller/model/VantrelAppModel.h"
#include "controller/routes/Ordering.h"
#include "core/identity/LocalPairingRequestProof.h"
#include "core/localauth/SealedLocalCredentials.h"
#include "core/util/Text.h"
#include "core/util/URL.h"
#include "core/util/URLEncoding.h"

namespace vantrel {

asio::awaitable<ModelResult<DirectAccessConfigResponse>> VantrelAppModel::obtainDirectAccessConfig(
    LocalNetworkMac mac) {
  auto self = shared_from_this();
  co_return co_await access_.obtainDirectAccessConfig(std::move(mac));
}

asio::awaitable<ModelResult<DirectReadinessResponse>> VantrelAppModel::requestAccountLocalDirectAccessProof(
    LocalNetworkMac mac) {
  auto self = shared_from_this();
  co_return co_await access_.requestAccountLocalDirectAccessProof(std::move(mac));
}

asio::awaitable<ModelResult<DirectAccessConfigResponse>> VantrelAppModel::fetchAccountLocalDirectAccessConfig(
    std::string token, LocalNetworkMac mac) {
  auto self = shared_from_this();
  co_return co_await access_.fetchAccountLocalDirectAccessConfig(std::move(token), std::move(mac));
}

asio::awaitable<ModelResult<DirectAccessConfigResponse>> VantrelAppModel::prepareAccountLocalDirectAccess(
    LocalNetworkMac mac) {
  auto self = shared_from_this();
  co_return co_await access_.prepareAccountLocalDirectAccess(std::move(mac));
}

std::optional<PrivateMeshServeNotice> VantrelAppModel::privateMeshReadinessNotice(const std::string& deviceId) const {
  std::optional<PrivateMeshReadiness> readiness;
  if (routeChoice_.latestPrivateMeshReadinessDeviceId() == std::optional<std::string>(deviceId))
    readiness = routeChoice_.latestPrivateMeshReadiness();
  const auto selected = selectedPrivateMeshRoute();
  const bool verified =
      selected && selected->deviceId == deviceId && routes_.privateMeshVerification().isProven(*selected);
  return privateMeshServeNotice(readiness, verified);
}

std::optional<std::string> VantrelAppModel::privateMeshServeCommandFor(const std::string& deviceId) const {
  if (routeChoice_.latestPrivateMeshReadinessDeviceId() != std::optional<std::string>(deviceId)) return std::nullopt;
  return privateMeshServeCommand(routeChoice_.latestPrivateMeshReadiness());
}

bool VantrelAppModel::importSetupCode(std::string_view text) {
  const std::string t = trimmedString(text);
  if (t.empty()) {
    lastMessage.set("Setup code is empty.");
    return false;
  }
  auto parts = splitURL(t);
  if (parts && asciiLowercased(parts->scheme) == "vantrel" && parts->query) {
    std::map<std::string, std::string> parameters;
    for (const auto& item : queryPairs(*parts->query)) {
      parameters[asciiLowercased(item.name)] = item.value ? percentDecoded(*item.value).value_or(*item.value) : "";
    }
    if (!parameters.empty()) {
      auto find = [&](std::initializer_list<const char*> names) -> std::optional<std::string> {
        for (const char* name : names) {
          if (auto it = parameters.find(name); it != parameters.end()) return it->second;
        }
        return std::nullopt;
      };
      bool storedCode = false;
      if (auto pairing = find({"pairing", "localpairingcode"})) {
        const std::string code = trimmedString(*pairing);
        if (isLocalPairingCodeText(code)) {
          importedLocalPairingCode.set(code);
          credentials_.trustedDeviceVerifier().clearVerifiedKeys();
          storedCode = true;
        }
      }
      if (auto address = find({"url", "baseurl"})) {
        if (auto normalized = normalizedPrivateRouteURL(*address)) {
          const std::string kindText = asciiLowercased(find({"kind", "route"}).value_or("private-mesh"));
          auto kind = routeKindFromRawValue(kindText);
          if (kind == DirectAccessRouteKind::directInternet) {
            lastMessage.set("Direct Internet setup codes are retired. Use Private Mesh setup instead.");
            return false;
          }
          const auto chosen = kind == DirectAccessRouteKind::integratedWireGuard
                                  ? DirectAccessRouteKind::integratedWireGuard
                                  : DirectAccessRouteKind::privateMesh;
          routes_.applyImportedRouteURL(*normalized, chosen);
          lastMessage.set(std::string(title(chosen)) +
                          " setup code loaded. Save the route while on the same Wi-Fi as the Mac.");
          return true;
        }
      }
      if (storedCode) {
        lastMessage.set("Local pairing code loaded. Open the local Mac and save a route from the Mac detail screen.");
        return true;
      }
    }
  }
  auto address = normalizedPrivateRouteURL(t);
  if (!address) {
    lastMessage.set("Setup code not recognized. Use a Vantrel setup QR or an HTTPS Private Mesh URL.");
    return false;
  }
  routes_.applyImportedRouteURL(*address, DirectAccessRouteKind::privateMesh);
  lastMessage.set("Private Mesh URL loaded. Save the route while on the same Wi-Fi as the Mac.");
  return true;
}

}  // namespace vantrel
