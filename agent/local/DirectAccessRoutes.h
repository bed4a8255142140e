#pragma once
// Direct access: a second secret, separate from the pairing code, with which
// a controller reaches the local API from outside the local network (an
// HTTPS proxy, a private mesh). Only a controller proven by the pairing code
// may obtain, rotate or revoke it, or read the direct-readiness report. The
// secret lives only in the token store; every check reads it again, so a
// rotation or revocation takes effect at once.
//
// Main executor. Include only from async code (asio coroutine types).

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/local/LocalHTTPRequest.h"
#include "agent/local/LocalHTTPResponse.h"
#include "agent/local/LocalRequestAuthorization.h"
#include "agent/local/LocalRouteTable.h"
#include "agent/local/LocalSessions.h"
#include "core/concurrency/Clock.h"
#include "core/identity/DeviceIdentity.h"
#include "core/model/DirectAccess.h"
#include "core/storage/TokenStore.h"
#include "core/util/Result.h"
#include "platform/permissions/PermissionState.h"

namespace vantrel {

namespace directAccessCode {
inline constexpr std::string_view kConfigRequiresLocalPairing = "direct_access_config_requires_local_pairing";
inline constexpr std::string_view kRotationRequiresLocalPairing = "direct_access_rotation_requires_local_pairing";
inline constexpr std::string_view kRotationRequiresNoActiveSessions =
    "direct_access_rotation_requires_no_active_sessions";
inline constexpr std::string_view kRevocationRequiresLocalPairing = "direct_access_revocation_requires_local_pairing";
inline constexpr std::string_view kReadinessRequiresLocalPairing = "direct_readiness_requires_local_pairing";
inline constexpr std::string_view kIssuanceProducedNoSecret = "direct_access_issuance_produced_no_secret";
// Why revocation ends the sessions on remote routes.
inline constexpr std::string_view kRevokedEndReason = "direct_access_revoked";
}  // namespace directAccessCode

// How the configuration builder comes by its secret.
enum class DirectAccessIssuance {
  existing = 0,         // the stored secret, or no configuration
  existingOrIssue = 1,  // the stored secret, else a new one; refused above protocol floor 1
  rotate = 2,           // always a new secret
};

// What the direct-access routes need of the control plane. It must outlive
// the handlers; tests use FakeDirectAccessServices.
class DirectAccessServices {
 public:
  virtual ~DirectAccessServices() = default;

  virtual const Clock& clock() = 0;
  virtual TokenStore& tokenStore() = 0;
  // The effective local authorization protocol floor.
  virtual int protocolFloor() = 0;
  // The port of the runtime status when it has one, else the configured port.
  virtual std::int64_t listenPort() = 0;
  // The routes' permission read (refreshed).
  virtual asio::awaitable<PermissionState> permissionState() = 0;
  // The host's own device record for a permission state.
  virtual Result<Device, TokenStoreError> deviceRecord(const PermissionState& permissions) = 0;
  // The cached host identity that seals replies.
  virtual Result<DeviceIdentity, TokenStoreError> deviceIdentity() = 0;
  virtual asio::awaitable<Result<LocalControllerAuth, LocalHTTPError>> authorizeController(
      const LocalHTTPRequest& request) = 0;
  // The local sessions (rotation refuses while any is active; revocation
  // ends those on remote routes).
  virtual const LocalSessionTable& sessions() = 0;
  virtual asio::awaitable<void> endLocalSession(std::string sessionId, std::string reason) = 0;
  // Closes controller admission until the lease is given back.
  virtual std::string acquireControllerAdmissionLease() = 0;
  virtual void releaseControllerAdmissionLease(const std::string& lease) = 0;
  // The direct-readiness report for a permission state.
  virtual asio::awaitable<Result<DirectReadinessResponse, LocalHTTPError>> directReadiness(
      PermissionState permissions) = 0;
};

using DirectAccessServicesRef = std::shared_ptr<DirectAccessServices>;

// 500 with "Update Vantrel to use this Host.": issuance while the protocol
// floor is above 1.
LocalHTTPError directAccessUpdateRequired();

// A new secret (32 random bytes, unpadded base64url) replacing the stored
// one. Store errors and the protocol floor refusal come back as 500s.
Result<std::string, LocalHTTPError> issueDirectAccessSecret(DirectAccessServices& services);

// The configuration a controller needs, or none (mode existing, no valid
// secret stored).
Result<std::optional<DirectAccessConfigResponse>, LocalHTTPError> makeDirectAccessConfig(
    DirectAccessServices& services, DirectAccessIssuance mode, const PermissionState& permissions);

// As makeDirectAccessConfig, and 500 "direct_access_issuance_produced_no_secret"
// when it gave none.
Result<DirectAccessConfigResponse, LocalHTTPError> directAccessConfiguration(DirectAccessServices& services,
                                                                             DirectAccessIssuance mode,
                                                                             const PermissionState& permissions);

// Sealed for the controller's key under its pairing challenge when the
// authorization carried one; the plain configuration otherwise.
Result<LocalRouteReply, LocalHTTPError> directAccessConfigResponseBody(DirectAccessServices& services,
                                                                       const DirectAccessConfigResponse& config,
                                                                       const LocalControllerAuth& auth);

// Holds an admission lease throughout; ends the remote-route sessions (ids
// ascending), deletes the secret and reports. Throws LocalHTTPError; the
// lease is given back whatever happens, sessions already ended stay ended.
asio::awaitable<DirectAccessRevocationResponse> revokeDirectAccess(DirectAccessServicesRef services);

// GET /v1/local/direct-access
asio::awaitable<LocalRouteReply> handleDirectAccess(DirectAccessServicesRef services, const LocalHTTPRequest& request);
// POST /v1/local/direct-access/rotate
asio::awaitable<LocalRouteReply> handleDirectAccessRotate(DirectAccessServicesRef services,
                                                          const LocalHTTPRequest& request);
// POST /v1/local/direct-access/revoke
asio::awaitable<LocalRouteReply> handleDirectAccessRevoke(DirectAccessServicesRef services,
                                                          const LocalHTTPRequest& request);
// GET /v1/local/direct-readiness
asio::awaitable<LocalRouteReply> handleDirectReadiness(DirectAccessServicesRef services,
                                                       const LocalHTTPRequest& request);

// The handler of one of the four routes; empty for any other route.
LocalRouteHandler directAccessRouteHandler(LocalRoute route, DirectAccessServicesRef services);
void installDirectAccessRoutes(LocalRouteDispatcher& dispatcher, const DirectAccessServicesRef& services);

}  // namespace vantrel
