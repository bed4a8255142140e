// Reaching a host for its routes: the host's direct-access configuration and
// readiness (kept by the local access) and the mesh readiness notices.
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

}  // namespace vantrel
