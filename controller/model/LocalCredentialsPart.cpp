// The controller's identity, the trusted-key check, the local path decision
// and the credentials of the legacy path and of saved routes.
#include "controller/model/LocalCredentialsPart.h"

#include "controller/model/LocalPairingCodes.h"
#include "controller/routes/Ordering.h"
#include "core/identity/LocalPairingRequestProof.h"
#include "core/localauth/LegacyDeviceProof.h"
#include "core/localauth/SealedLocalCredentials.h"
#include "core/model/LegacyIdentityProof.h"
#include "core/util/Text.h"
#include "core/util/URL.h"

namespace vantrel {

LocalCredentialsPart::LocalCredentialsPart(LocalCredentialsState state, TokenStore& tokens,
                                           SettingsStore& localPairingDefaults, const LocalDiscoveryPart& discovery,
                                           const SessionsPart& sessions, const RoutesPart& routes, AccountPart& account,
                                           RouteClientServices clients)
    : state_(state),
      tokens_(tokens),
      localPairingDefaults_(localPairingDefaults),
      discovery_(discovery),
      sessions_(sessions),
      routes_(routes),
      account_(account),
      clients_(std::move(clients)),
      fenceStore_(tokens),
      trustedDeviceVerifier_(tokens),
      localPairingCodes_(tokens, localPairingDefaults) {}

// ---- identity and the selected host's key ----

ModelResult<DeviceIdentity> LocalCredentialsPart::controllerDeviceIdentity() {
  if (cachedDeviceIdentity_) return *cachedDeviceIdentity_;
  auto identity = DeviceIdentity::loadOrCreate(tokens_);
  if (!identity) return Unexpected{ModelError(identity.error())};
  cachedDeviceIdentity_ = *identity;
  return *identity;
}

std::optional<std::string> LocalCredentialsPart::controllerPublicKeyBase64URL() {
  auto identity = controllerDeviceIdentity();
  if (!identity) return std::nullopt;
  return identity->publicKeyBase64URL();
}

TrustedDeviceKeyMode LocalCredentialsPart::trustedDeviceKeyMode(const Device& device) const {
  std::optional<LocalAuthorizationHostKey> bound;
  if (const auto& binding = sessions_.localAuthorizationV2Session)
    bound = LocalAuthorizationHostKey{binding->hostId, binding->hostIdentityKey};
  return trustedDeviceKeyModeFor(device, !firstContactSeedError, sessions_.localAuthorizationV2VerificationTarget,
                                 bound);
}

ModelResult<std::optional<std::string>> LocalCredentialsPart::devicePairingCode(const Device& device) {
  auto draftCode = [&]() -> std::optional<std::string> {
    const auto& draft = state_.localPairingCodeEntryDraft.peek();
    if (!draft || draft->deviceId != device.id) return std::nullopt;
    std::string code = trimmedString(draft->code);
    return isLocalPairingCodeText(code) ? std::optional<std::string>(code) : std::nullopt;
  };
  const auto& local = state_.selectedLocalMac.peek();
  if (local && local->device.id == device.id) {
    if (auto code = draftCode()) return code;
    return legacyLocalPairingCredential(*local);
  }
  if (auto code = draftCode()) return code;
  for (const auto* list : {&discovery_.localNetworkMacs.peek(), &discovery_.localNetworkHiddenMacs.peek()}) {
    for (const auto& mac : *list) {
      if (mac.device.id == device.id) return legacyLocalPairingCredential(mac);
    }
  }
  if (localPairingDefaults_.getBool(std::string(kAttendedLocalPairingPrefix) + device.id).value_or(false)) {
    if (auto text = localPairingCodes_.value(std::string(kLocalPairingCodePrefix) + device.id)) {
      std::string code = trimmedString(*text);
      if (isLocalPairingCodeText(code)) return std::optional<std::string>(code);
    }
  }
  return std::optional<std::string>();
}

ModelStatus LocalCredentialsPart::checkTrustedDeviceKey(const Device& device) {
  auto key = trustedDeviceVerifier_.verifyTrustedDevice(device, trustedDeviceKeyMode(device),
                                                        [this, &device] { return devicePairingCode(device); });
  if (!key) return Unexpected{key.error()};
  if (*key) state_.lastMessage.set("Trusted " + device.name + " key " + **key);
  return {};
}

// ---- found hosts ----

bool LocalCredentialsPart::isLocalMacVisible(const LocalNetworkMac& mac) {
  if (mac.directAccessTokenSecret && isUsableDirectAccessTokenSecret(*mac.directAccessTokenSecret)) return true;
  for (const auto& route : routes_.directInternetMacs.peek()) {
    if (route.device.id == mac.device.id) return true;
  }
  if (auto credential = legacyLocalPairingCredential(mac); credential && *credential) return true;
  auto owner = account_.accountOwnerId();
  if (!owner) return true;
  const std::string macOwner(trimmedWhitespaceAndNewlines(mac.device.ownerId));
  return macOwner == "local-owner" || macOwner == *owner;
}

// ---- the local path ----

VantrelLocalAuthorizationV2Path LocalCredentialsPart::localAuthorizationV2Path(const LocalNetworkMac& mac) {
  using Mode = VantrelLocalAuthorizationRolloutMode;
  Mode mode = state_.localAuthorizationV2Mode.peek();
  if (mode == Mode::advertise) {
    auto stored = tokens_.read(VantrelTokenKey::authSessionToken);
    if (!stored || !*stored || trimmedString(**stored).empty()) mode = Mode::disabled;
  }
  return localAuthorizationV2PathDecision(mac.localAuthorizationV2Mode, mode,
                                          fenceStore_.fenceState(mac.device.id, mac.device.publicKey));
}

ModelStatus LocalCredentialsPart::requireLegacyLocalPathAllowed(const LocalNetworkMac& mac) {
  auto path = localAuthorizationV2Path(mac);
  switch (path.kind()) {
    case VantrelLocalAuthorizationV2Path::Kind::legacy: return {};
    case VantrelLocalAuthorizationV2Path::Kind::localV2:
      return Unexpected{ModelError(VantrelLocalAuthorizationError::updateRequired)};
    case VantrelLocalAuthorizationV2Path::Kind::refused: return Unexpected{ModelError(path.error())};
  }
  return {};
}

// ---- the legacy path's credentials ----

ModelResult<std::string> LocalCredentialsPart::legacyLocalDirectAccessCredential(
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

ModelResult<DirectAccessConfigResponse> LocalCredentialsPart::openLegacyDirectAccessConfig(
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

ModelResult<std::optional<std::string>> LocalCredentialsPart::legacyLocalPairingCredential(const LocalNetworkMac& mac) {
  auto path = localAuthorizationV2Path(mac);
  if (path.kind() != VantrelLocalAuthorizationV2Path::Kind::legacy) return std::optional<std::string>();
  auto text = localPairingCodes_.value(std::string(kLocalPairingCodePrefix) + mac.device.id);
  std::string code(trimmedWhitespaceAndNewlines(text.value_or("")));
  if (isLocalPairingCodeText(code)) return std::optional<std::string>(code);
  return physicalLocalPairingCode(mac);
}

// ---- saved routes' credentials ----

ModelResult<std::string> LocalCredentialsPart::savedRouteAccessToken(const DirectInternetMac& route) {
  ModelError fenced;
  if (!isLocalV2FenceFree(fenceStore_.fenceState(route.device.id, route.device.publicKey), &fenced)) {
    return Unexpected{fenced};
  }
  if (route.hostProtocol == DirectAccessHostProtocol::localV2) {
    return sealedLocalDirectCredential(route.tokenSecret, route.device.publicKey);
  }
  if (auto base = route.baseURL()) return legacyDirectToken(route.tokenSecret, *base);
  return sealedLocalDirectCredential(route.tokenSecret, route.device.publicKey);
}

ModelResult<std::string> LocalCredentialsPart::legacyDirectToken(std::string_view secret, std::string_view baseURL) {
  auto identity = controllerDeviceIdentity();
  if (!identity) return Unexpected{identity.error()};
  auto parts = splitURL(baseURL);
  const std::string clean = trimmedString(secret);
  if (!parts || asciiLowercased(parts->scheme) != "https" || !isUsableDirectAccessTokenSecret(clean)) {
    return Unexpected{ModelError(VantrelRouteError::Kind::missingDirectAccessToken)};
  }
  return "direct.v1." + clean + "." + identity->publicKeyBase64URL();
}

ModelResult<std::string> LocalCredentialsPart::sealedLocalDirectCredential(
    std::string_view secret, const std::optional<std::string>& hostPublicKey) {
  auto identity = controllerDeviceIdentity();
  if (!identity) return Unexpected{identity.error()};
  const std::string clean = trimmedString(secret);
  const std::string key = hostPublicKey ? trimmedString(*hostPublicKey) : std::string();
  if (!isUsableDirectAccessTokenSecret(clean) || key.empty()) {
    return Unexpected{ModelError(VantrelRouteError::Kind::missingDirectAccessToken)};
  }
  auto sealed = sealDirectCredential(clean, randomBase64URLNonce(), *identity, key);
  if (!sealed) return Unexpected{ModelError::described("The direct access token could not be sealed for this Mac.")};
  return std::move(*sealed);
}

VantrelAPIClient LocalCredentialsPart::makeRouteClient(const std::string& baseURL) {
  auto identity = controllerDeviceIdentity();
  return routeClient(baseURL, identity ? std::optional<DeviceIdentity>(*identity) : std::nullopt);
}

VantrelAPIClient LocalCredentialsPart::routeClient(const std::string& baseURL, std::optional<DeviceIdentity> identity) {
  VantrelAPIClient client(baseURL, clients_.transport(), std::move(identity), clients_.clock);
  client.setReplyDecoder(clients_.replyDecoder);
  return client;
}

// ---- Local Pairing Codes ----

std::string LocalCredentialsPart::physicalLocalPairingCodeKey(const LocalNetworkMac& mac) const {
  return std::string(kLocalPairingPhysicalPrefix) + physicalLocalPairingIdentity(mac);
}

bool LocalCredentialsPart::storeLocalPairingCode(const std::string& code, const LocalNetworkMac& mac) {
  if (localAuthorizationV2Path(mac).kind() != VantrelLocalAuthorizationV2Path::Kind::legacy) return true;
  const std::string hostKey = std::string(kLocalPairingCodePrefix) + mac.device.id;
  const std::string physicalKey = physicalLocalPairingCodeKey(mac);
  const bool changed = localPairingCodes_.value(hostKey) != code || localPairingCodes_.value(physicalKey) != code;
  const bool saved = localPairingCodes_.setValue(hostKey, code) && localPairingCodes_.setValue(physicalKey, code);
  // A new code is a new claim on the host's key: it is verified afresh.
  if (changed) trustedDeviceVerifier_.clearVerifiedKeys();
  if (!saved)
    state_.lastMessage.set("Could not save the Local Pairing Code of " + localPairingHostName(mac.device) + ".");
  return saved;
}

ModelResult<std::optional<std::string>> LocalCredentialsPart::physicalLocalPairingCode(const LocalNetworkMac& mac) {
  // Older releases kept it under the device id.
  auto text = localPairingCodes_.value(physicalLocalPairingCodeKey(mac));
  if (!text) text = localPairingCodes_.value(std::string(kLocalPairingPhysicalPrefix) + mac.device.id);
  if (!text) return std::optional<std::string>();
  std::string code(trimmedWhitespaceAndNewlines(*text));
  if (!isLocalPairingCodeText(code)) return std::optional<std::string>();
  auto enrolled = VantrelLocalDeviceEnrollment(tokens_).isDeviceKeyEnrolled(code, mac.device.publicKey);
  if (!enrolled) return Unexpected{ModelError(enrolled.error())};
  return *enrolled ? std::optional<std::string>(code) : std::nullopt;
}

std::optional<std::string> LocalCredentialsPart::storedLocalPairingCodeText(const std::string& deviceId) {
  return localPairingCodes_.value(std::string(kLocalPairingCodePrefix) + deviceId);
}

void LocalCredentialsPart::clearLocalPairingCodeEntryDraft(const std::string& deviceId) {
  const auto& draft = state_.localPairingCodeEntryDraft.peek();
  if (!draft || draft->deviceId != deviceId) return;
  state_.localPairingCodeEntryDraft.set(std::nullopt);
  trustedDeviceVerifier_.clearVerifiedKeys();
}

std::string LocalCredentialsPart::localPairingCodeDraft(const std::string& deviceId) const {
  const auto& draft = state_.localPairingCodeEntryDraft();
  return draft && draft->deviceId == deviceId ? draft->code : std::string();
}

void LocalCredentialsPart::setLocalPairingCodeEntryDraft(std::string code, std::string deviceId) {
  state_.localPairingCodeEntryDraft.set(LocalPairingCodeEntry{std::move(deviceId), std::move(code)});
  trustedDeviceVerifier_.clearVerifiedKeys();
}

bool LocalCredentialsPart::isAttendedLocalPairingHost(const std::string& hostId) const {
  const auto& host = state_.attendedLocalPairingHostId();
  return host && *host == hostId;
}

void LocalCredentialsPart::clearAttendedLocalPairingHost(const std::string& hostId) {
  if (!isAttendedLocalPairingHost(hostId)) return;
  state_.attendedLocalPairingHostId.set(std::nullopt);
  clearLocalPairingCodeEntryDraft(hostId);
}

void LocalCredentialsPart::importLocalPairingCode(std::string code) {
  state_.importedLocalPairingCode.set(std::move(code));
  trustedDeviceVerifier_.clearVerifiedKeys();
}

void LocalCredentialsPart::setAttendedLocalPairingHost(const std::string& hostId) {
  const auto previous = state_.attendedLocalPairingHostId.peek();
  if (previous && *previous == hostId) return;
  if (previous) clearLocalPairingCodeEntryDraft(*previous);
  state_.attendedLocalPairingHostId.set(hostId);
}

void LocalCredentialsPart::keepTypedLocalPairingCode() {
  const auto local = state_.selectedLocalMac.peek();
  if (!local || localAuthorizationV2Path(*local).kind() != VantrelLocalAuthorizationV2Path::Kind::legacy) return;
  const auto& draft = state_.localPairingCodeEntryDraft.peek();
  const std::string code = draft && draft->deviceId == local->device.id ? trimmedString(draft->code) : std::string();
  if (isLocalPairingCodeText(code)) storeLocalPairingCode(code, *local);
}

void LocalCredentialsPart::adoptImportedLocalPairingCode(const LocalNetworkMac& mac) {
  const auto imported = state_.importedLocalPairingCode.peek();
  if (!imported || localAuthorizationV2Path(mac).kind() != VantrelLocalAuthorizationV2Path::Kind::legacy) return;
  const std::string code = trimmedString(*imported);
  const auto saved = localPairingCodes_.value(std::string(kLocalPairingCodePrefix) + mac.device.id);
  if (!isLocalPairingCodeText(code) || (saved && isLocalPairingCodeText(trimmedString(*saved)))) return;
  storeLocalPairingCode(code, mac);
  state_.importedLocalPairingCode.set(std::nullopt);
}

}  // namespace vantrel
