// The same-account way into a local Mac, the legacy path's preparation and
// the host's direct-access configuration and readiness.
#include "controller/model/LocalAccessPart.h"

#include <set>
#include <utility>

#include "controller/routes/Ordering.h"
#include "controller/routes/SupportDiagnostic.h"
#include "core/approval/KeyPinning.h"
#include "core/util/Text.h"

namespace vantrel {
namespace {

std::string trimmed(std::string_view text) { return std::string(trimmedWhitespaceAndNewlines(text)); }

// The sealed text that is not base64url is the Mac's fault; anything else
// keeps its own words.
ModelError sealingError(const DirectAccessSealingError& error) {
  if (error.kind() == DirectAccessSealingError::Kind::notBase64URL) return VantrelAPIError::invalidResponse();
  return ModelError::described(error.description());
}

bool hasHostPublicKey(const LocalNetworkMac& mac) { return mac.device.publicKey && !mac.device.publicKey->empty(); }

}  // namespace

LocalAccessPart::LocalAccessPart(LocalCredentialsPart& credentials, LocalDiscoveryPart& discovery, AccountPart& account,
                                 SessionsPart& sessions, RoutesPart& routes, VantrelAPIClient& api, TokenStore& tokens,
                                 SettingsStore& localPairingDefaults, LocalAccessSelection selection,
                                 LocalAuthorizationServices services)
    : credentials_(credentials),
      discovery_(discovery),
      account_(account),
      sessions_(sessions),
      routes_(routes),
      api_(api),
      tokens_(tokens),
      localPairingDefaults_(localPairingDefaults),
      selection_(selection),
      services_(std::move(services)),
      firstContactSeenHosts_(tokens) {}

asio::awaitable<std::optional<LocalNetworkMac>> LocalAccessPart::findLocalMac(std::string deviceId) {
  co_return co_await discovery_.findLocalMac(std::move(deviceId));
}

bool LocalAccessPart::isLocalFirstContact(const LocalNetworkMac& mac) {
  const auto& id = mac.device.id;
  if (credentials_.fenceStore().fenceState(id, mac.device.publicKey) != VantrelLocalAuthorizationV2FenceState::none)
    return false;
  if (localPairingDefaults_.getBool(std::string(LocalCredentialsPart::kAttendedLocalPairingPrefix) + id)
          .value_or(false))
    return false;
  // A record that cannot be read counts as not seen.
  if (auto seen = firstContactSeenHosts_.contains(id); seen && *seen) return false;
  return !(mac.directAccessTokenSecret && isUsableDirectAccessTokenSecret(trimmed(*mac.directAccessTokenSecret)));
}

ModelResult<std::string> LocalAccessPart::storedAccountToken() {
  auto stored = tokens_.read(VantrelTokenKey::authSessionToken);
  if (!stored) return Unexpected{ModelError(stored.error())};
  std::string token = trimmed(stored->value_or(""));
  if (token.empty()) return Unexpected{ModelError(VantrelRouteError::Kind::missingLocalPairingCode)};
  return token;
}

ModelStatus LocalAccessPart::refuseLocalFirstContact(const LocalNetworkMac& mac) {
  if (!isLocalFirstContact(mac)) return {};
  // The caller shows the Local Pairing Code entry for this Mac; nothing is
  // sent to it.
  credentials_.setAttendedLocalPairingHost(mac.device.id);
  return Unexpected{ModelError(VantrelLocalAuthorizationError::pairingRequired)};
}

asio::awaitable<ModelResult<LocalAccessPart::AccountLocalDirectAccessAnswer>>
LocalAccessPart::exchangeAccountLocalDirectAccess(std::string token, LocalNetworkMac mac, DeviceIdentity identity,
                                                  bool readiness) {
  auto binding = account_.bindingFor(token);
  if (!binding) co_return Unexpected{binding.error()};
  VantrelAPIClient hosted = api_;
  AccountLocalDirectAccessProofPayload request{mac.device.id, identity.publicKeyBase64URL()};
  auto proof = co_await hosted.createLocalDirectAccessProof(token, std::move(request), std::move(*binding));
  if (!proof) co_return Unexpected{ModelError(proof.error())};

  AccountLocalDirectAccessAnswer answer{
      AccountLocalDirectAccessContext{
          identity, *mac.device.publicKey, proof->proofId,
          AccountLocalDirectAccessPayload{identity.publicKeyBase64URL(), proof->proof, proof->proofId}},
      {}};
  // The route client is made once the proof is in, from the transport and
  // identity as they are now.
  VantrelAPIClient client = credentials_.makeRouteClient(mac.baseURL);
  AccountLocalDirectAccessPayload payload = answer.context.payload;
  Result<std::string, ControlPlaneError> sealed = Unexpected{ControlPlaneError(VantrelAPIError::invalidResponse())};
  if (readiness) {
    sealed = co_await client.accountLocalDirectReadiness(std::move(payload));
  } else {
    sealed = co_await client.accountLocalDirectAccess(std::move(payload));
  }
  if (!sealed) co_return Unexpected{ModelError(sealed.error())};
  answer.sealed = std::move(*sealed);
  co_return answer;
}

asio::awaitable<ModelResult<DirectReadinessResponse>> LocalAccessPart::requestAccountLocalDirectAccessProof(
    LocalNetworkMac mac) {
  if (auto refused = refuseLocalFirstContact(mac); !refused) co_return Unexpected{refused.error()};
  auto token = storedAccountToken();
  if (!token) co_return Unexpected{token.error()};
  if (!hasHostPublicKey(mac)) co_return Unexpected{ModelError(VantrelRouteError::Kind::missingHostPublicKey)};
  auto identity = credentials_.controllerDeviceIdentity();
  if (!identity) co_return Unexpected{identity.error()};
  auto exchanged = co_await exchangeAccountLocalDirectAccess(std::move(*token), mac, std::move(*identity), true);
  if (!exchanged) co_return Unexpected{exchanged.error()};
  // The caller checks the readiness's device key.
  auto opened =
      openDirectReadiness(EncryptedDirectReadinessResponse{std::move(exchanged->sealed)}, exchanged->context.identity,
                          exchanged->context.hostPublicKey, exchanged->context.proofId);
  if (!opened) co_return Unexpected{sealingError(opened.error())};
  co_return std::move(*opened);
}

asio::awaitable<ModelResult<DirectAccessConfigResponse>> LocalAccessPart::fetchAccountLocalDirectAccessConfig(
    std::string token, LocalNetworkMac mac) {
  if (auto refused = refuseLocalFirstContact(mac); !refused) co_return Unexpected{refused.error()};
  auto identity = credentials_.controllerDeviceIdentity();
  if (!identity) co_return Unexpected{identity.error()};
  if (!hasHostPublicKey(mac)) co_return Unexpected{ModelError(VantrelRouteError::Kind::missingHostPublicKey)};
  auto exchanged = co_await exchangeAccountLocalDirectAccess(std::move(token), mac, std::move(*identity), false);
  if (!exchanged) co_return Unexpected{exchanged.error()};
  auto opened =
      openDirectAccessConfig(EncryptedDirectAccessConfigResponse{std::move(exchanged->sealed)},
                             exchanged->context.identity, exchanged->context.hostPublicKey, exchanged->context.proofId);
  if (!opened) co_return Unexpected{sealingError(opened.error())};
  if (auto trusted = credentials_.checkTrustedDeviceKey(opened->device); !trusted)
    co_return Unexpected{trusted.error()};
  co_return std::move(*opened);
}

asio::awaitable<ModelResult<DirectAccessConfigResponse>> LocalAccessPart::prepareAccountLocalDirectAccess(
    LocalNetworkMac mac) {
  auto token = storedAccountToken();
  if (!token) co_return Unexpected{token.error()};
  co_return co_await fetchAccountLocalDirectAccessConfig(std::move(*token), std::move(mac));
}

void LocalAccessPart::applyUpdatedLocalMac(const LocalNetworkMac& mac) {
  std::vector<LocalNetworkMac> list;
  for (const auto& existing : discovery_.discoveredLocalNetworkMacs()) {
    if (hasDifferentDeviceId(existing, mac.device.id)) list.push_back(existing);
  }
  list.push_back(mac);
  sortLocalMacs(list);
  discovery_.reconcileLocalNetworkMacs(list);
  const auto& selected = selection_.selectedLocalMac.peek();
  if (selected && selected->device.id == mac.device.id) {
    selection_.selectedLocalMac.set(mac);
    selection_.selectedDevice.set(mac.device);
  }
}

asio::awaitable<ModelResult<LocalNetworkMac>> LocalAccessPart::prepareLegacyLocalAccess(LocalNetworkMac mac) {
  if (auto trusted = credentials_.checkTrustedDeviceKey(mac.device); !trusted) co_return Unexpected{trusted.error()};
  if (mac.directAccessTokenSecret && isUsableDirectAccessTokenSecret(trimmed(*mac.directAccessTokenSecret))) {
    co_return mac;
  }
  // Without an account route a stored Local Pairing Code stands in.
  auto fallBack = [&](const std::string& because) -> ModelResult<LocalNetworkMac> {
    // A code imported from a link that the route's preparation left (the
    // host was not on the legacy path then) stands in too.
    credentials_.adoptImportedLocalPairingCode(mac);
    auto credential = credentials_.legacyLocalPairingCredential(mac);
    if (!credential) return Unexpected{credential.error()};
    if (*credential) return mac;
    return Unexpected{ModelError(VantrelRouteError::sameAccountLocalAuthorizationFailed(because))};
  };
  auto stored = tokens_.read(VantrelTokenKey::authSessionToken);
  if (!stored) co_return Unexpected{ModelError(stored.error())};
  const std::string token = trimmed(stored->value_or(""));
  const auto capability = mac.device.capabilities.find("localAccountDirectAccess");
  const bool offered = capability != mac.device.capabilities.end() && capability->second == JSONValue::boolean(true);
  if (!offered) {
    co_return fallBack(accountRouteCapabilityFixMessage(mac.device.name, mac.hostName, mac.device.agentVersion));
  }
  // The host offers the route; it is this controller that has no account.
  // Telling the user to update a current host would send them the wrong way.
  if (token.empty()) co_return fallBack(std::string(kMissingAccountSessionToken));

  if (auto allowed = credentials_.requireLegacyLocalPathAllowed(mac); !allowed) co_return Unexpected{allowed.error()};
  if (isLocalFirstContact(mac)) {
    credentials_.setAttendedLocalPairingHost(mac.device.id);
    co_return fallBack(ModelError(VantrelLocalAuthorizationError::pairingRequired).localizedDescription());
  }
  auto readiness = co_await requestAccountLocalDirectAccessProof(mac);
  if (!readiness) co_return fallBack(readiness.error().localizedDescription());
  if (!readiness->directAccessTokenAvailable) {
    co_return fallBack(ModelError(VantrelRouteError::Kind::directAccessRevokedOnMac).localizedDescription());
  }
  auto config = co_await fetchAccountLocalDirectAccessConfig(token, mac);
  if (!config) co_return fallBack(config.error().localizedDescription());

  LocalNetworkMac updated = mac;
  updated.device = std::move(config->device);
  updated.directAccessTokenSecret = std::move(config->tokenSecret);
  applyUpdatedLocalMac(updated);
  co_return updated;
}

// ---- direct access over either way ----

asio::awaitable<ModelResult<DirectAccessConfigResponse>> LocalAccessPart::obtainDirectAccessConfig(
    LocalNetworkMac mac) {
  auto accountPath = [&]() { return prepareAccountLocalDirectAccess(mac); };
  if (mac.legacyProofState == VantrelLegacyHostProofState::updateRequired) co_return co_await accountPath();
  auto legacy = [&]() -> asio::awaitable<ModelResult<DirectAccessConfigResponse>> {
    auto credential = credentials_.legacyLocalDirectAccessCredential(mac, std::nullopt);
    if (!credential) co_return Unexpected{credential.error()};
    auto identity = credentials_.controllerDeviceIdentity();
    if (!identity) co_return Unexpected{identity.error()};
    VantrelAPIClient client = credentials_.routeClient(mac.baseURL, *identity);
    auto sealedText = co_await client.localDirectAccess(*credential);
    if (!sealedText) co_return Unexpected{ModelError(sealedText.error())};
    auto config = credentials_.openLegacyDirectAccessConfig(EncryptedDirectAccessConfigResponse{std::move(*sealedText)},
                                                            *credential, mac);
    if (!config) co_return Unexpected{config.error()};
    if (auto checked = credentials_.checkTrustedDeviceKey(config->device); !checked)
      co_return Unexpected{checked.error()};
    co_return std::move(*config);
  };
  auto result = co_await legacy();
  if (!result) {
    const auto* route = result.error().as<VantrelRouteError>();
    if (route && route->kind() == VantrelRouteError::Kind::missingLocalPairingCode) co_return co_await accountPath();
  }
  co_return result;
}

asio::awaitable<ModelResult<DirectReadinessResponse>> LocalAccessPart::fetchLocalDirectReadiness(LocalNetworkMac mac) {
  auto accountPath = [&]() { return requestAccountLocalDirectAccessProof(mac); };
  ModelResult<DirectReadinessResponse> readiness = Unexpected{ModelError(CancellationError{})};
  if (mac.legacyProofState == VantrelLegacyHostProofState::updateRequired) {
    readiness = co_await accountPath();
  } else {
    auto credential = credentials_.legacyLocalDirectAccessCredential(mac, std::nullopt);
    if (credential) {
      auto identity = credentials_.controllerDeviceIdentity();
      if (!identity) co_return Unexpected{identity.error()};
      VantrelAPIClient client = credentials_.routeClient(mac.baseURL, *identity);
      auto answer = co_await client.localDirectReadiness(*credential);
      readiness = answer ? ModelResult<DirectReadinessResponse>(std::move(*answer))
                         : ModelResult<DirectReadinessResponse>(Unexpected{ModelError(answer.error())});
    } else {
      readiness = Unexpected{credential.error()};
    }
    if (!readiness) {
      const auto* route = readiness.error().as<VantrelRouteError>();
      if (route && route->kind() == VantrelRouteError::Kind::missingLocalPairingCode)
        readiness = co_await accountPath();
    }
  }
  if (!readiness) co_return readiness;
  if (auto checked = credentials_.checkTrustedDeviceKey(readiness->device); !checked)
    co_return Unexpected{checked.error()};
  co_return readiness;
}

void LocalAccessPart::seedFirstContactSeenHosts() {
  auto pinned = [this]() -> ModelResult<std::set<std::string>> {
    auto ids = VantrelKeyPinning(tokens_).pinnedDeviceKeys();
    if (!ids) return Unexpected{ModelError(ids.error())};
    return *ids;
  };
  auto fenced = [this]() -> ModelResult<std::set<std::string>> {
    auto fences = credentials_.fenceStore().loadFences();
    if (!fences) {
      return Unexpected{std::visit([](const auto& e) { return ModelError(e); }, fences.error())};
    }
    std::set<std::string> ids;
    if (*fences) {
      for (const auto& [id, fence] : **fences) ids.insert(id);
    }
    return ids;
  };
  auto codes = [this]() -> ModelResult<std::set<std::string>> {
    std::set<std::string> ids;
    for (const auto& [key, text] :
         credentials_.localPairingCodes().entries(LocalCredentialsPart::kLocalPairingCodePrefix)) {
      const std::string id = key.substr(LocalCredentialsPart::kLocalPairingCodePrefix.size());
      if (id.empty() || !isLocalPairingCodeText(trimmedWhitespaceAndNewlines(text))) continue;
      ids.insert(id);
    }
    return ids;
  };
  auto seeded = firstContactSeenHosts_.seedIfNeeded(pinned, fenced, codes);
  if (seeded) {
    credentials_.firstContactSeedError.reset();
  } else {
    credentials_.firstContactSeedError = seeded.error();
  }
}

}  // namespace vantrel
