// Saving Private Mesh and tunnel routes with the host's direct-access
// configuration, the reachability test and the import of setup codes.
#include <algorithm>

#include "controller/model/VantrelAppModel.h"
#include "controller/routes/Ordering.h"
#include "core/api/LocalPairingRequestProof.h"
#include "core/localauth/SealedLocalCredentials.h"
#include "core/util/Text.h"
#include "core/util/URL.h"
#include "core/util/URLEncoding.h"

namespace vantrel {
VantrelLocalAuthorizationV2Path VantrelAppModel::localAuthorizationV2Path(const LocalNetworkMac& mac) {
  using Mode = VantrelLocalAuthorizationRolloutMode;
  Mode mode = localAuthorizationV2Mode.peek();
  if (mode == Mode::advertise) {
    auto stored = tokenStore_->read(VantrelTokenKey::authSessionToken);
    if (!stored || !*stored || trimmedString(**stored).empty()) mode = Mode::disabled;
  }
  return localAuthorizationV2PathDecision(mac.localAuthorizationV2Mode, mode,
                                          fenceStore_.fenceState(mac.device.id, mac.device.publicKey));
}

ModelStatus VantrelAppModel::requireLegacyLocalPathAllowed(const LocalNetworkMac& mac) {
  auto path = localAuthorizationV2Path(mac);
  switch (path.kind()) {
    case VantrelLocalAuthorizationV2Path::Kind::legacy: return {};
    case VantrelLocalAuthorizationV2Path::Kind::localV2:
      return Unexpected{ModelError(VantrelLocalAuthorizationError::updateRequired)};
    case VantrelLocalAuthorizationV2Path::Kind::refused: return Unexpected{ModelError(path.error())};
  }
  return {};
}

ModelResult<std::string> VantrelAppModel::legacyLocalDirectAccessCredential(
    const LocalNetworkMac& mac, const std::optional<std::string>& pairingCode, std::string* challengeOut) {
  if (auto allowed = requireLegacyLocalPathAllowed(mac); !allowed) return Unexpected{allowed.error()};
  std::string code;
  if (pairingCode) {
    code = trimmedString(*pairingCode);
  } else {
    auto saved = legacyLocalPairingCredential(mac);
    if (!saved) return Unexpected{saved.error()};
    code = saved->value_or("");
  }
  if (code.empty()) return Unexpected{ModelError(VantrelRouteError::Kind::missingLocalPairingCode)};
  if (!deviceIdMatchesPublicKey(mac.device.id, mac.device.publicKey)) {
    return Unexpected{ModelError(LocalNetworkDeviceBrowserError::deviceIdentityMismatch)};
  }
  if (mac.legacyProofState == VantrelLegacyHostProofState::updateRequired || !mac.device.publicKey ||
      trimmedWhitespaceAndNewlines(*mac.device.publicKey).empty()) {
    return Unexpected{ModelError(VantrelLocalAuthorizationError::updateRequired)};
  }
  auto identity = controllerDeviceIdentity();
  if (!identity) return Unexpected{identity.error()};
  const std::string challenge = randomBase64URLNonce();
  auto sealed = sealPairingCredential(code, challenge, *identity, *mac.device.publicKey);
  if (!sealed) return Unexpected{ModelError::described("The pairing code could not be sealed for this Mac.")};
  if (challengeOut) *challengeOut = challenge;
  return *sealed;
}

ModelResult<DirectAccessConfigResponse> VantrelAppModel::openLegacyDirectAccessConfig(
    const EncryptedDirectAccessConfigResponse& sealed, const std::string& credential, const LocalNetworkMac& mac) {
  auto identity = controllerDeviceIdentity();
  if (!identity) return Unexpected{identity.error()};
  auto context = pairingSealingContext(credential);
  if (!context || context->controllerPublicKey != identity->publicKeyBase64URL()) {
    return Unexpected{ModelError(VantrelAPIError::invalidResponse())};
  }
  if (!mac.device.publicKey) return Unexpected{ModelError(VantrelAPIError::invalidResponse())};
  auto opened = openDirectAccessConfig(sealed, *identity, *mac.device.publicKey, context->challenge);
  if (!opened) return Unexpected{ModelError(VantrelAPIError::invalidResponse())};
  return std::move(*opened);
}

VantrelAPIClient VantrelAppModel::routeClient(const std::string& baseURL, std::optional<DeviceIdentity> identity) {
  return VantrelAPIClient(baseURL, routeSessionFactory_(), std::move(identity), *deps_.clock);
}

asio::awaitable<ModelResult<DirectAccessConfigResponse>> VantrelAppModel::obtainDirectAccessConfig(
    LocalNetworkMac mac) {
  auto self = shared_from_this();
  auto accountPath = [&]() { return prepareAccountLocalDirectAccess(mac); };
  if (mac.legacyProofState == VantrelLegacyHostProofState::updateRequired) co_return co_await accountPath();
  auto legacy = [&]() -> asio::awaitable<ModelResult<DirectAccessConfigResponse>> {
    auto credential = legacyLocalDirectAccessCredential(mac, std::nullopt);
    if (!credential) co_return Unexpected{credential.error()};
    auto identity = controllerDeviceIdentity();
    if (!identity) co_return Unexpected{identity.error()};
    VantrelAPIClient client = routeClient(mac.baseURL, *identity);
    auto sealedText = co_await client.localDirectAccess(*credential);
    if (!sealedText) co_return Unexpected{ModelError(sealedText.error())};
    auto config =
        openLegacyDirectAccessConfig(EncryptedDirectAccessConfigResponse{std::move(*sealedText)}, *credential, mac);
    if (!config) co_return Unexpected{config.error()};
    if (auto checked = checkTrustedDeviceKey(config->device); !checked) co_return Unexpected{checked.error()};
    co_return std::move(*config);
  };
  auto result = co_await legacy();
  if (!result) {
    const auto* route = result.error().as<VantrelRouteError>();
    if (route && route->kind() == VantrelRouteError::Kind::missingLocalPairingCode) co_return co_await accountPath();
  }
  co_return result;
}

asio::awaitable<ModelResult<DirectReadinessResponse>> VantrelAppModel::fetchLocalDirectReadiness(LocalNetworkMac mac) {
  auto self = shared_from_this();
  auto accountPath = [&]() { return requestAccountLocalDirectAccessProof(mac); };
  ModelResult<DirectReadinessResponse> readiness = Unexpected{ModelError(CancellationError{})};
  if (mac.legacyProofState == VantrelLegacyHostProofState::updateRequired) {
    readiness = co_await accountPath();
  } else {
    auto credential = legacyLocalDirectAccessCredential(mac, std::nullopt);
    if (credential) {
      auto identity = controllerDeviceIdentity();
      if (!identity) co_return Unexpected{identity.error()};
      VantrelAPIClient client = routeClient(mac.baseURL, *identity);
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
  if (auto checked = checkTrustedDeviceKey(readiness->device); !checked) co_return Unexpected{checked.error()};
  co_return readiness;
}

std::optional<PrivateMeshServeNotice> VantrelAppModel::privateMeshReadinessNotice(const std::string& deviceId) const {
  std::optional<PrivateMeshReadiness> readiness;
  if (latestPrivateMeshReadinessDeviceId() == std::optional<std::string>(deviceId))
    readiness = latestPrivateMeshReadiness();
  const auto selected = selectedPrivateMeshRoute();
  const bool verified = selected && selected->deviceId == deviceId && privateMeshVerification().isProven(*selected);
  return privateMeshServeNotice(readiness, verified);
}

std::optional<std::string> VantrelAppModel::privateMeshServeCommandFor(const std::string& deviceId) const {
  if (latestPrivateMeshReadinessDeviceId() != std::optional<std::string>(deviceId)) return std::nullopt;
  return privateMeshServeCommand(latestPrivateMeshReadiness());
}

void VantrelAppModel::setPrivateMeshVerification(const VerifiedPrivateMeshRoute& route) {
  auto selected = selectedPrivateMeshRoute();
  privateMeshVerification.mutate([&](PrivateMeshRouteVerification& v) { v.record(route, selected); });
}

asio::awaitable<void> VantrelAppModel::saveDirectAccessRoute(DirectAccessRouteKind kind, std::optional<Device> device) {
  auto self = shared_from_this();
  const std::string kindTitle(title(kind));
  if (kind == DirectAccessRouteKind::directInternet) {
    lastMessage.set("Direct Internet has been removed. Use Private Mesh.");
    co_return;
  }
  auto report = [&](const ModelError& error) {
    if (isCancellationError(error)) return;
    if (const auto* route = error.as<VantrelRouteError>()) {
      lastMessage.set(route->errorDescription());
    } else {
      lastMessage.set("Could not save " + kindTitle + " route: " + error.localizedDescription());
    }
  };
  const PrivateMeshRouteDraft remembered = routes_.draftPropertyFor(kind).peek();
  auto address = normalizedPrivateRouteURL(remembered.urlString);
  if (!address) {
    report(address.error());
    co_return;
  }
  std::optional<Device> target = device ? device : selectedDevice.peek();
  if (target && (!remembered.ownerDeviceId || *remembered.ownerDeviceId != target->id)) {
    lastMessage.set("Reselect " + target->name + " over Local Network before saving its " + kindTitle +
                    " route: the address shown was collected for a different Mac.");
    co_return;
  }
  std::optional<LocalNetworkMac> local = selectedLocalMac.peek();
  if (!local && target) {
    for (const auto& mac : localNetworkMacs.peek()) {
      if (mac.device.id == target->id) {
        local = mac;
        break;
      }
    }
  }
  if (!local) {
    report(ModelError(VantrelRouteError::Kind::missingDirectAccessToken));
    co_return;
  }
  if (auto allowed = requireLegacyLocalPathAllowed(*local); !allowed) {
    report(allowed.error());
    co_return;
  }
  isDirectAccessMutationRunning.set(true);
  auto config = co_await obtainDirectAccessConfig(*local);
  isDirectAccessMutationRunning.set(false);
  if (!config) {
    report(config.error());
    co_return;
  }
  const std::string timestamp = routes_.routeTimestamp();
  const bool proven = isProven(local->legacyProofState);
  std::optional<DirectInternetMac> existing = savedRoute(config->device.id, kind);
  const auto candidate = proven ? DirectAccessHostProtocol::localV2 : DirectAccessHostProtocol::prooflessLegacy;
  const auto protocol = existing ? combined(candidate, existing->hostProtocol) : candidate;
  routes_.refreshSavedRoutesForDevice(config->device, config->tokenSecret, timestamp, protocol);
  DirectInternetMac route{
      config->device, *address, config->tokenSecret, existing ? existing->createdAt : timestamp, timestamp,
      kind,           protocol};
  if (auto current = savedRoute(config->device.id, kind))
    route.hostProtocol = combined(route.hostProtocol, current->hostProtocol);
  DirectInternetMac stored = storeSavedRoute(route);
  const auto& selected = selectedDevice.peek();
  if (selected && selected->id == config->device.id) {
    const auto& draft = routes_.draftPropertyFor(kind).peek();
    if (draft.ownerDeviceId == std::optional<std::string>(config->device.id) &&
        draft.urlString == remembered.urlString) {
      routes_.setRouteDraft(*address, kind, config->device.id);
    }
    if (kind == DirectAccessRouteKind::privateMesh) {
      privateMeshVerification.mutate([](PrivateMeshRouteVerification& v) { v.provenRoute.reset(); });
    }
    selectedDirectMac.set(stored);
    activeRouteLabel.set(std::string(shortTitle(kind)));
  }
  auto host = splitURL(*address);
  lastMessage.set(kindTitle + " route saved. Use HTTPS to " + (host && host->host ? *host->host : *address) +
                  "; never expose the plain local port.");
}

void VantrelAppModel::saveDirectInternetRoute() {
  lastMessage.set("Direct Internet has been removed. Use Private Mesh for no-public-port access away from home.");
}

asio::awaitable<ModelResult<SavedRouteProbe>> VantrelAppModel::probeSavedRoute(DirectInternetMac route) {
  auto self = shared_from_this();
  auto detail = co_await fetchSavedRouteDeviceDetail(route);
  if (detail) co_return SavedRouteProbe{std::move(route), std::move(*detail), false};
  if (!isInvalidDirectAccessTokenError(detail.error())) co_return Unexpected{detail.error()};
  // The Mac no longer takes this token (rotated from another controller):
  // renew it over the local network and ask once more.
  auto renewed = co_await refreshSavedRouteToken(route);
  if (!renewed) co_return Unexpected{renewed.error()};
  auto again = co_await fetchSavedRouteDeviceDetail(*renewed);
  if (!again) co_return Unexpected{again.error()};
  co_return SavedRouteProbe{std::move(*renewed), std::move(*again), true};
}

asio::awaitable<ModelResult<DirectInternetMac>> VantrelAppModel::refreshSavedRouteToken(DirectInternetMac route) {
  auto self = shared_from_this();
  auto local = co_await findLocalMac(route.device.id);
  if (!local) co_return Unexpected{ModelError(VantrelRouteError::Kind::missingDirectAccessToken)};
  if (auto allowed = requireLegacyLocalPathAllowed(*local); !allowed) co_return Unexpected{allowed.error()};
  auto readiness = co_await fetchLocalDirectReadiness(*local);
  if (!readiness) co_return Unexpected{readiness.error()};
  if (!readiness->directAccessTokenAvailable) {
    co_return Unexpected{ModelError(VantrelRouteError::Kind::directAccessRevokedOnMac)};
  }
  auto config = co_await obtainDirectAccessConfig(*local);
  if (!config) co_return Unexpected{config.error()};
  co_return routes_.renewSavedRoute(route, *config, isProven(local->legacyProofState));
}

asio::awaitable<ModelResult<DeviceDetailResponse>> VantrelAppModel::fetchSavedRouteDeviceDetail(
    DirectInternetMac route) {
  auto self = shared_from_this();
  ModelError fenced;
  if (!isLocalV2FenceFree(fenceStore_.fenceState(route.device.id, route.device.publicKey), &fenced)) {
    co_return Unexpected{fenced};
  }
  if (!route.baseURL()) co_return Unexpected{ModelError(VantrelRouteError::Kind::invalidDirectInternetURL)};
  // The route's own probe: the host's record and snapshot through the route
  // with the route's token.
  auto identity = controllerDeviceIdentity();
  if (!identity) co_return Unexpected{identity.error()};
  // The route's token never travels in the clear: it is sealed for the
  // host's key, and the request is signed with the controller's.
  std::string credential = route.tokenSecret;
  if (route.device.publicKey) {
    auto sealed = sealDirectCredential(route.tokenSecret, randomBase64URLNonce(), *identity, *route.device.publicKey);
    if (sealed) credential = std::move(*sealed);
  }
  VantrelAPIClient client = routeClient(route.baseURLString, *identity);
  auto detail = co_await client.deviceDetail(std::move(credential), route.device.id);
  if (!detail) co_return Unexpected{ModelError(detail.error())};
  if (auto checked = checkTrustedDeviceKey(detail->device); !checked) co_return Unexpected{checked.error()};
  co_return std::move(*detail);
}

asio::awaitable<void> VantrelAppModel::testPrivateMeshRoute(std::optional<DirectInternetMac> given) {
  auto self = shared_from_this();
  std::optional<DirectInternetMac> route = given ? given : selectedDirectMac.peek();
  if (!route) {
    if (const auto& device = selectedDevice.peek()) route = routes_.underlayOrderedSavedRoute(device->id);
  }
  if (!route) {
    lastMessage.set("Save Private Mesh access for this Mac first.");
    co_return;
  }
  const std::string kindTitle(title(route->routeKind));
  if (route->routeKind == DirectAccessRouteKind::privateMesh) {
    privateMeshVerification.mutate([](PrivateMeshRouteVerification& v) { v.provenRoute.reset(); });
  }
  auto probed = co_await probeSavedRoute(*route);
  if (!probed) {
    if (!isCancellationError(probed.error())) {
      lastMessage.set(kindTitle + " route failed: " + probed.error().localizedDescription());
    }
    co_return;
  }
  const DeviceDetailResponse* detail = &probed->detail;
  DirectInternetMac stored = storeSavedRoute(probed->route.withDevice(detail->device, routes_.routeTimestamp()));
  const auto& selected = selectedDevice.peek();
  if (!selected || selected->id != route->device.id) co_return;
  selectedLocalMac.set(std::nullopt);
  selectedDirectMac.set(stored);
  selectedDevice.set(detail->device);
  selectedDeviceSnapshot.set(detail->snapshot);
  if (stored.routeKind == DirectAccessRouteKind::privateMesh) {
    setPrivateMeshVerification({stored.device.id, stored.baseURLString});
  }
  activeRouteLabel.set(std::string(shortTitle(stored.routeKind)));
  lastMessage.set(kindTitle + " route is reachable over HTTPS.");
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
          trustedDeviceVerifier_.clearVerifiedKeys();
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
