#pragma once
// The controller end of local authorization: enrolment with a host (proof
// of the same account through a hosted assertion) and session open (fresh
// ceremony, ephemeral keys, a session backend for what follows). Every
// message it sends is signed with the device identity; every reply is
// checked field by field and by the host's signature before it is used.
//
// Refusals split as callers need them: pairingRequired (not the host this
// controller trusts, or an enrolment made for another identity),
// updateRequired (the host's protocol settings rule this client out), the
// four owner-approval errors, and authorizationFailed for everything else.
//
// All fields are fixed at creation, so operations may interleave; each
// works on its own values. Include only from async code.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/api/NativeAccountRecords.h"
#include "core/concurrency/Clock.h"
#include "core/identity/DeviceIdentity.h"
#include "core/localauth/AuthorizedSessionBackend.h"
#include "core/localauth/DiscoveredHost.h"
#include "core/localauth/HostPersistedState.h"
#include "core/localauth/HostedAssertionAdapter.h"
#include "core/localauth/LocalAuthorizationTransport.h"
#include "core/storage/TokenStore.h"

namespace vantrel {

class VantrelAPIClient;

// Creation fails with the protocol's refusal or passes a store error on.
using LocalAuthorizationControllerCreationError = std::variant<VantrelLocalAuthorizationError, TokenStoreError>;

class VantrelLocalAuthorizationController {
 public:
  struct Parts {
    std::shared_ptr<VantrelLocalAuthorizationAssertionIssuer> assertionIssuer;
    std::shared_ptr<VantrelLocalAuthorizationTransport> transport;
    // Backends run their actors on strands of this executor.
    asio::any_io_executor executor;
    // Wall time for discovery and assertion expiry, monotonic time for the
    // backends; must outlive the controller and its sessions. Null: the
    // system clock.
    const Clock* clock = nullptr;
    // The backends' cleanup sleeps. Null: asio timers on `executor`.
    std::shared_ptr<Sleeper> lifecycleSleeper;
  };

  // The product's controller: the hosted API's https adapter from `api`
  // and the HTTP transport over `hostSession` for the host's routes.
  static Result<std::shared_ptr<VantrelLocalAuthorizationController>, LocalAuthorizationControllerCreationError> make(
      TokenStore& store, std::string_view accountSessionToken,
      std::optional<VantrelNativeAccountSessionBinding> binding, const VantrelAPIClient& api,
      std::shared_ptr<HttpTransport> hostSession, asio::any_io_executor executor, const Clock& clock,
      std::shared_ptr<Sleeper> lifecycleSleeper);
  // With the issuer and transport given.
  static Result<std::shared_ptr<VantrelLocalAuthorizationController>, LocalAuthorizationControllerCreationError> make(
      TokenStore& store, std::string_view accountSessionToken,
      std::optional<VantrelNativeAccountSessionBinding> binding, Parts parts);

  const DeviceIdentity& identity() const { return identity_; }
  const std::string& controllerId() const { return controllerId_; }
  const std::string& accountSessionToken() const { return accountSessionToken_; }

  // Enrols with the host that gave `discovered`, which must be the host the
  // caller expects (its id and identity key, already trimmed and non-empty).
  asio::awaitable<LocalAuthorizationResult<VantrelAuthorizedHost>> enroll(VantrelDiscoveredHost discovered,
                                                                          std::string expectedHostId,
                                                                          std::string expectedHostIdentityKey);

  // Opens a session with an enrolled host; its backend's cleanup task runs.
  asio::awaitable<LocalAuthorizationResult<VantrelAuthorizedSession>> openSession(
      VantrelAuthorizedHost host, VantrelLocalAuthorizationIntent intent);

 private:
  VantrelLocalAuthorizationController(DeviceIdentity identity, std::string controllerId, std::string token,
                                      std::optional<VantrelNativeAccountSessionBinding> binding, Parts parts)
      : identity_(std::move(identity)),
        controllerId_(std::move(controllerId)),
        accountSessionToken_(std::move(token)),
        nativeSessionBinding_(std::move(binding)),
        parts_(std::move(parts)) {}

  DeviceIdentity identity_;
  std::string controllerId_;
  std::string accountSessionToken_;
  std::optional<VantrelNativeAccountSessionBinding> nativeSessionBinding_;
  Parts parts_;
};

}  // namespace vantrel
