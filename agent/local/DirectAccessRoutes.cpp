#include "agent/local/DirectAccessRoutes.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "agent/local/LocalPeerPolicy.h"
#include "agent/local/LocalRouteFailures.h"
#include "core/encoding/Base64.h"
#include "core/identity/Digest.h"
#include "core/localauth/LocalAuthorizationV2.h"
#include "core/util/ISO8601.h"

namespace vantrel {

namespace {

constexpr std::size_t kSecretBytes = 32;

asio::awaitable<LocalControllerAuth> requireLocalPairing(DirectAccessServices& services,
                                                         const LocalHTTPRequest& request, std::string_view refusal) {
  LocalControllerAuth auth = valueOrThrow(co_await services.authorizeController(request));
  if (auth.kind != LocalControllerAuth::Kind::localPairing) throw LocalHTTPError::unauthorized(std::string(refusal));
  co_return auth;
}

// Gives the admission lease back however revocation ends.
class AdmissionLease {
 public:
  explicit AdmissionLease(DirectAccessServices& services)
      : services_(services), id_(services.acquireControllerAdmissionLease()) {}
  ~AdmissionLease() { services_.releaseControllerAdmissionLease(id_); }
  AdmissionLease(const AdmissionLease&) = delete;
  AdmissionLease& operator=(const AdmissionLease&) = delete;

 private:
  DirectAccessServices& services_;
  std::string id_;
};

std::vector<std::string> remoteRouteSessionIds(const LocalSessionTable& sessions) {
  std::vector<std::string> ids;
  for (const std::string& id : sessions.activeSessionIds()) {
    auto session = sessions.lookup(id);
    if (session && isRemoteRouteSession(session->metadata)) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

LocalHTTPError directAccessUpdateRequired() {
  return LocalHTTPError::internalServerError(
      std::string(errorDescription(VantrelLocalAuthorizationError::updateRequired)));
}

Result<std::string, LocalHTTPError> issueDirectAccessSecret(DirectAccessServices& services) {
  if (services.protocolFloor() > 1) return Unexpected{directAccessUpdateRequired()};
  std::string secret = base64URLEncodedString(secureRandomBytes(kSecretBytes));
  if (auto written = services.tokenStore().write(secret, VantrelTokenKey::directAccessSecret); !written)
    return Unexpected{storeFailure(written.error())};
  return secret;
}

Result<std::optional<DirectAccessConfigResponse>, LocalHTTPError> makeDirectAccessConfig(
    DirectAccessServices& services, DirectAccessIssuance mode, const PermissionState& permissions) {
  std::optional<std::string> secret;
  if (mode == DirectAccessIssuance::existingOrIssue && services.protocolFloor() > 1)
    return Unexpected{directAccessUpdateRequired()};
  if (mode != DirectAccessIssuance::rotate) {
    auto stored = currentDirectAccessSecret(services.tokenStore());
    if (!stored) return Unexpected{storeFailure(stored.error())};
    secret = std::move(stored).value();
    if (!secret && mode == DirectAccessIssuance::existing) return std::optional<DirectAccessConfigResponse>();
  }
  if (!secret) {
    auto issued = issueDirectAccessSecret(services);
    if (!issued) return Unexpected{issued.error()};
    secret = std::move(issued).value();
  }
  auto device = services.deviceRecord(permissions);
  if (!device) return Unexpected{storeFailure(device.error())};

  DirectAccessConfigResponse config;
  config.device = std::move(device).value();
  config.tokenSecret = std::move(*secret);
  config.listenPort = services.listenPort();
  config.requiresHTTPS = true;
  config.recommendedExternalPort = kRecommendedExternalPort;
  config.route = std::string(kDirectInternetRoute);
  return std::optional<DirectAccessConfigResponse>(std::move(config));
}

Result<DirectAccessConfigResponse, LocalHTTPError> directAccessConfiguration(DirectAccessServices& services,
                                                                             DirectAccessIssuance mode,
                                                                             const PermissionState& permissions) {
  auto config = makeDirectAccessConfig(services, mode, permissions);
  if (!config) return Unexpected{config.error()};
  if (!*config)
    return Unexpected{LocalHTTPError::internalServerError(std::string(directAccessCode::kIssuanceProducedNoSecret))};
  return std::move(**config);
}

Result<LocalRouteReply, LocalHTTPError> directAccessConfigResponseBody(DirectAccessServices& services,
                                                                       const DirectAccessConfigResponse& config,
                                                                       const LocalControllerAuth& auth) {
  if (!auth.localPairingChallenge) return LocalRouteReply::of(200, config);
  auto identity = services.deviceIdentity();
  if (!identity) return Unexpected{storeFailure(identity.error())};
  auto sealed = sealDirectAccessConfig(config, *identity, auth.publicKey, *auth.localPairingChallenge);
  if (!sealed) return Unexpected{LocalHTTPError::internalServerError(sealed.error().description())};
  return LocalRouteReply::of(200, std::move(sealed).value());
}

asio::awaitable<DirectAccessRevocationResponse> revokeDirectAccess(DirectAccessServicesRef services) {
  AdmissionLease lease(*services);
  const std::vector<std::string> ended = remoteRouteSessionIds(services->sessions());
  for (const std::string& id : ended)
    co_await services->endLocalSession(id, std::string(directAccessCode::kRevokedEndReason));
  if (auto removed = services->tokenStore().remove(VantrelTokenKey::directAccessSecret); !removed)
    throw storeFailure(removed.error());
  PermissionState permissions = co_await services->permissionState();
  auto device = services->deviceRecord(permissions);
  if (!device) throw storeFailure(device.error());

  DirectAccessRevocationResponse response;
  response.device = std::move(device).value();
  response.revokedAt = VantrelISO8601::format(services->clock().wallNow());
  response.endedSessionIds = ended;
  response.directAccessTokenAvailable = false;
  co_return response;
}

asio::awaitable<LocalRouteReply> handleDirectAccess(DirectAccessServicesRef services, const LocalHTTPRequest& request) {
  auto auth = co_await requireLocalPairing(*services, request, directAccessCode::kConfigRequiresLocalPairing);
  PermissionState permissions = co_await services->permissionState();
  auto config = valueOrThrow(directAccessConfiguration(*services, DirectAccessIssuance::existingOrIssue, permissions));
  co_return valueOrThrow(directAccessConfigResponseBody(*services, config, auth));
}

asio::awaitable<LocalRouteReply> handleDirectAccessRotate(DirectAccessServicesRef services,
                                                          const LocalHTTPRequest& request) {
  auto auth = co_await requireLocalPairing(*services, request, directAccessCode::kRotationRequiresLocalPairing);
  // Only local sessions count: an open local authorization session does not.
  if (services->sessions().activeCount() > 0)
    throw LocalHTTPError::badRequest(std::string(directAccessCode::kRotationRequiresNoActiveSessions));
  PermissionState permissions = co_await services->permissionState();
  auto config = valueOrThrow(directAccessConfiguration(*services, DirectAccessIssuance::rotate, permissions));
  co_return valueOrThrow(directAccessConfigResponseBody(*services, config, auth));
}

asio::awaitable<LocalRouteReply> handleDirectAccessRevoke(DirectAccessServicesRef services,
                                                          const LocalHTTPRequest& request) {
  (void)co_await requireLocalPairing(*services, request, directAccessCode::kRevocationRequiresLocalPairing);
  auto response = co_await revokeDirectAccess(services);
  co_return LocalRouteReply::of(200, std::move(response));
}

asio::awaitable<LocalRouteReply> handleDirectReadiness(DirectAccessServicesRef services,
                                                       const LocalHTTPRequest& request) {
  (void)co_await requireLocalPairing(*services, request, directAccessCode::kReadinessRequiresLocalPairing);
  PermissionState permissions = co_await services->permissionState();
  auto readiness = valueOrThrow(co_await services->directReadiness(permissions));
  co_return LocalRouteReply::of(200, std::move(readiness));
}

LocalRouteHandler directAccessRouteHandler(LocalRoute route, DirectAccessServicesRef services) {
  using Handler = asio::awaitable<LocalRouteReply> (*)(DirectAccessServicesRef, const LocalHTTPRequest&);
  Handler handler = nullptr;
  switch (route) {
    case LocalRoute::directAccess: handler = &handleDirectAccess; break;
    case LocalRoute::directAccessRotate: handler = &handleDirectAccessRotate; break;
    case LocalRoute::directAccessRevoke: handler = &handleDirectAccessRevoke; break;
    case LocalRoute::directReadiness: handler = &handleDirectReadiness; break;
    default: return {};
  }
  return [handler, services = std::move(services)](const LocalHTTPRequest& request, const LocalRouteMatch&) {
    return handler(services, request);
  };
}

void installDirectAccessRoutes(LocalRouteDispatcher& dispatcher, const DirectAccessServicesRef& services) {
  constexpr std::array kRoutes{LocalRoute::directAccess, LocalRoute::directAccessRotate, LocalRoute::directAccessRevoke,
                               LocalRoute::directReadiness};
  for (LocalRoute route : kRoutes) dispatcher.setHandler(route, directAccessRouteHandler(route, services));
}

}  // namespace vantrel
