#pragma once
// The ways into a local Mac that need more than a stored credential: the
// same-account way (the hosted account vouches that it owns the Mac with a
// short-lived proof, the Mac checks it with the account and answers sealed
// for this controller's key, so no Local Pairing Code is needed), the legacy
// path's preparation that falls back to a stored code, the version 2
// preparation that binds an authorized session (and retires the legacy
// credentials of a host that requires it), and the host's direct-access
// configuration and readiness. Main actor only;
// its operations run inside a model operation, which keeps the model alive.
//
// Only async code includes this header (it pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "controller/model/AccountPart.h"
#include "controller/model/LocalCredentialsPart.h"
#include "controller/model/LocalDiscoveryPart.h"
#include "controller/model/ModelServices.h"
#include "controller/model/Observation.h"
#include "controller/model/RouteChoicePart.h"
#include "controller/model/RoutesPart.h"
#include "controller/model/SessionsPart.h"
#include "controller/routes/FirstContactSeenHosts.h"
#include "controller/routes/ModelError.h"
#include "controller/routes/RouteRecords.h"
#include "core/api/APIClient.h"
#include "core/concurrency/Clock.h"
#include "core/concurrency/MainExecutor.h"
#include "core/identity/DeviceIdentity.h"
#include "core/localauth/ControllerAuthorization.h"
#include "core/model/Devices.h"
#include "core/model/DirectAccess.h"
#include "core/settings/SettingsStore.h"
#include "core/storage/TokenStore.h"

namespace vantrel {

// The selection a host's updated record replaces.
struct LocalAccessSelection {
  Observable<std::optional<Device>>& selectedDevice;
  Observable<std::optional<LocalNetworkMac>>& selectedLocalMac;
};

// What a version 2 authorization controller is made with.
struct LocalAuthorizationServices {
  MainExecutor& main;
  RouteTransportFactory transport;
  const Clock& clock;
};

class LocalAccessPart final : public LocalHostAccess,
                              public SelectedHostAuthorization,
                              public LocalAuthorizationPreparation {
  LocalCredentialsPart& credentials_;
  LocalDiscoveryPart& discovery_;
  AccountPart& account_;
  SessionsPart& sessions_;
  RoutesPart& routes_;
  VantrelAPIClient& api_;
  TokenStore& tokens_;
  SettingsStore& localPairingDefaults_;
  LocalAccessSelection selection_;
  LocalAuthorizationServices services_;
  VantrelLocalFirstContactSeenHosts firstContactSeenHosts_;

 public:
  LocalAccessPart(LocalCredentialsPart& credentials, LocalDiscoveryPart& discovery, AccountPart& account,
                  SessionsPart& sessions, RoutesPart& routes, VantrelAPIClient& api, TokenStore& tokens,
                  SettingsStore& localPairingDefaults, LocalAccessSelection selection,
                  LocalAuthorizationServices services);
  LocalAccessPart(const LocalAccessPart&) = delete;
  LocalAccessPart& operator=(const LocalAccessPart&) = delete;

  VantrelLocalFirstContactSeenHosts& firstContactSeenHosts() { return firstContactSeenHosts_; }
  // Seeds the hosts seen before first contact once, from the pinned keys,
  // the fenced hosts and the stored codes; a failure is kept for the checks.
  void seedFirstContactSeenHosts();

  // ---- a host on this network ----
  const std::vector<LocalNetworkMac>& foundLocalHosts() const override { return discovery_.localNetworkMacs.peek(); }
  asio::awaitable<std::optional<LocalNetworkMac>> findLocalMac(std::string deviceId) override;
  // Over the legacy credential, else (none stored, or a host that must be
  // updated) the same-account way; the answer's key is checked.
  asio::awaitable<ModelResult<DirectAccessConfigResponse>> obtainDirectAccessConfig(LocalNetworkMac mac) override;
  asio::awaitable<ModelResult<DirectReadinessResponse>> fetchLocalDirectReadiness(LocalNetworkMac mac) override;
  // The host's record as it answered replaces the found and selected one.
  void applyUpdatedLocalMac(const LocalNetworkMac& mac);

  // ---- the legacy path ----
  // A host with a usable direct token as it is, else one the same-account
  // way gave a token, else one with a stored Local Pairing Code.
  asio::awaitable<ModelResult<LocalNetworkMac>> prepareLegacyLocalAccess(LocalNetworkMac mac);

  // ---- version 2 ----
  // The host as readied for its path: a version 2 session bound (the one
  // bound before ended), else the legacy path's preparation.
  asio::awaitable<ModelResult<LocalNetworkMac>> prepareLocalAuthorizationV2(LocalNetworkMac mac) override;
  asio::awaitable<ModelStatus> prepareSelectedLocalMacAuthorization() override;
  // Drops every legacy credential of a Mac whose bound session requires
  // version 2: its codes, typed draft, saved routes and direct token.
  ModelResult<LocalNetworkMac> retireLegacyLocalCredentials(const LocalNetworkMac& mac,
                                                            const VantrelAuthorizedSession& session);

  // ---- same-account local access ----
  bool isLocalFirstContact(const LocalNetworkMac& mac);
  asio::awaitable<ModelResult<DirectReadinessResponse>> requestAccountLocalDirectAccessProof(LocalNetworkMac mac);
  // The token is sent as given.
  asio::awaitable<ModelResult<DirectAccessConfigResponse>> fetchAccountLocalDirectAccessConfig(std::string token,
                                                                                               LocalNetworkMac mac);
  asio::awaitable<ModelResult<DirectAccessConfigResponse>> prepareAccountLocalDirectAccess(LocalNetworkMac mac);

 private:
  // One same-account exchange with a Mac: what opens its sealed answer.
  struct AccountLocalDirectAccessContext {
    DeviceIdentity identity;
    std::string hostPublicKey;
    std::string proofId;
    AccountLocalDirectAccessPayload payload;
  };
  struct AccountLocalDirectAccessAnswer {
    AccountLocalDirectAccessContext context;
    std::string sealed;
  };
  ModelResult<std::string> storedAccountToken();
  ModelStatus refuseLocalFirstContact(const LocalNetworkMac& mac);
  asio::awaitable<ModelResult<AccountLocalDirectAccessAnswer>> exchangeAccountLocalDirectAccess(std::string token,
                                                                                                LocalNetworkMac mac,
                                                                                                DeviceIdentity identity,
                                                                                                bool readiness);
};

}  // namespace vantrel
