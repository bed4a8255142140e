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
#include <functional>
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

// What the direct-access routes need of the control plane. Every member
// must be set; pointers must outlive the handlers.
struct DirectAccessHooks {
  const Clock* clock = nullptr;
  TokenStore* tokenStore = nullptr;
  // The effective local authorization protocol floor.
  std::function<int()> protocolFloor;
  // The port of the runtime status when it has one, else the configured port.
  std::function<std::int64_t()> listenPort;
  // The routes' permission read (refreshed).
  std::function<asio::awaitable<PermissionState>()> permissionState;
  // The host's own device record for a permission state.
  std::function<Result<Device, TokenStoreError>(const PermissionState&)> deviceRecord;
  // The cached host identity that seals replies.
  std::function<Result<DeviceIdentity, TokenStoreError>()> deviceIdentity;
  LocalControllerAuthorization authorizeController;
  // The local sessions (rotation refuses while any is active; revocation
  // ends those on remote routes).
  const LocalSessionTable* sessions = nullptr;
  std::function<asio::awaitable<void>(std::string sessionId, std::string reason)> endLocalSession;
  // Closes controller admission until the lease is given back.
  std::function<std::string()> acquireControllerAdmissionLease;
  std::function<void(const std::string& lease)> releaseControllerAdmissionLease;
  // The direct-readiness report for a permission state.
  std::function<asio::awaitable<Result<DirectReadinessResponse, LocalHTTPError>>(PermissionState)> directReadiness;
};

using DirectAccessHooksRef = std::shared_ptr<const DirectAccessHooks>;

// 500 with "Update Vantrel to use this Host.": issuance while the protocol
// floor is above 1.
LocalHTTPError directAccessUpdateRequired();

// A new secret (32 random bytes, unpadded base64url) replacing the stored
// one. Store errors and the protocol floor refusal come back as 500s.
Result<std::string, LocalHTTPError> issueDirectAccessSecret(const DirectAccessHooks& hooks);

// The configuration a controller needs, or none (mode existing, no valid
// secret stored).
Result<std::optional<DirectAccessConfigResponse>, LocalHTTPError> makeDirectAccessConfig(
    const DirectAccessHooks& hooks, DirectAccessIssuance mode, const PermissionState& permissions);

// As makeDirectAccessConfig, and 500 "direct_access_issuance_produced_no_secret"
// when it gave none.
Result<DirectAccessConfigResponse, LocalHTTPError> directAccessConfiguration(const DirectAccessHooks& hooks,
                                                                             DirectAccessIssuance mode,
                                                                             const PermissionState& permissions);

// Sealed for the controller's key under its pairing challenge when the
// authorization carried one; the plain configuration otherwise.
Result<LocalRouteReply, LocalHTTPError> directAccessConfigResponseBody(const DirectAccessHooks& hooks,
                                                                       const DirectAccessConfigResponse& config,
                                                                       const LocalControllerAuth& auth);

// Holds an admission lease throughout; ends the remote-route sessions (ids
// ascending), deletes the secret and reports. Throws LocalHTTPError; the
// lease is given back whatever happens, sessions already ended stay ended.
asio::awaitable<DirectAccessRevocationResponse> revokeDirectAccess(DirectAccessHooksRef hooks);

// GET /v1/local/direct-access
asio::awaitable<LocalRouteReply> handleDirectAccess(DirectAccessHooksRef hooks, const LocalHTTPRequest& request);
// POST /v1/local/direct-access/rotate
asio::awaitable<LocalRouteReply> handleDirectAccessRotate(DirectAccessHooksRef hooks, const LocalHTTPRequest& request);
// POST /v1/local/direct-access/revoke
asio::awaitable<LocalRouteReply> handleDirectAccessRevoke(DirectAccessHooksRef hooks, const LocalHTTPRequest& request);
// GET /v1/local/direct-readiness
asio::awaitable<LocalRouteReply> handleDirectReadiness(DirectAccessHooksRef hooks, const LocalHTTPRequest& request);

// The handler of one of the four routes; empty for any other route.
LocalRouteHandler directAccessRouteHandler(LocalRoute route, DirectAccessHooksRef hooks);
void installDirectAccessRoutes(LocalRouteDispatcher& dispatcher, const DirectAccessHooksRef& hooks);

}  // namespace vantrel
