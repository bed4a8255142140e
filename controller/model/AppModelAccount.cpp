// Start-up, the account (refresh, browser sign-in, replacement, sign-out),
// the hosted registration and the trusted-key check of the controller model.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "controller/model/VantrelAppModel.h"
#include "controller/routes/Ordering.h"
#include "core/api/NativeAccountSignIn.h"
#include "core/model/Enrollment.h"
#include "core/util/Text.h"
#include "core/util/UnicodeText.h"

namespace vantrel {
namespace {

bool isNativeToken(std::string_view token) { return token.starts_with(kNativeAccountSessionTokenPrefix); }

// The fixed internal host names whose records are rewritten for test hosts.
constexpr std::string_view kInternalTestHostNames[] = {"vantrel-internal-test-host", "vantrel-ci-linux-host"};

}  // namespace

void VantrelAppModel::seedLocalFirstContactSeenHosts() {
  auto pinned = [this]() -> ModelResult<std::set<std::string>> {
    auto ids = VantrelKeyPinning(*tokenStore_).pinnedDeviceKeys();
    if (!ids) return Unexpected{ModelError(ids.error())};
    return *ids;
  };
  auto fenced = [this]() -> ModelResult<std::set<std::string>> {
    auto fences = fenceStore_.loadFences();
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
    for (const auto& [key, text] : localPairingCodes_.entries(kLocalPairingCodePrefix)) {
      const std::string id = key.substr(kLocalPairingCodePrefix.size());
      if (id.empty() || !isLocalPairingCodeText(trimmedWhitespaceAndNewlines(text))) continue;
      ids.insert(id);
    }
    return ids;
  };
  auto seeded = firstContactSeenHosts_.seedIfNeeded(pinned, fenced, codes);
  if (seeded) {
    lastLocalFirstContactSeedError_.reset();
  } else {
    lastLocalFirstContactSeedError_ = seeded.error();
  }
}

void VantrelAppModel::bootstrap() {
  VANTREL_ASSERT_MAIN(*deps_.main);
  seedLocalFirstContactSeenHosts();
  if (localNetworkDiscoveryEnabled()) startLocalNetworkDiscovery();
  if (state().kind == ScreenState::Kind::loading) state.set(ScreenState::ready());
  // The task holds the model until both refreshes are done.
  spawn([](std::shared_ptr<VantrelAppModel> self) -> asio::awaitable<void> {
    co_await self->refreshAccount();
    co_await self->refreshCloudDevices();
  }(shared_from_this()));
}

ModelResult<std::optional<VantrelNativeAccountSessionBinding>> VantrelAppModel::bindingFor(const std::string& token) {
  if (!isNativeToken(token)) return std::optional<VantrelNativeAccountSessionBinding>();
  VantrelNativeAccountLogin login(*tokenStore_, nativeAccountPlatform_, *deps_.clock);
  auto installation = login.installationId();
  if (!installation) return Unexpected{ModelError(installation.error())};
  return std::optional<VantrelNativeAccountSessionBinding>(
      VantrelNativeAccountSessionBinding{*installation, nativeAccountPlatform_});
}

asio::awaitable<ModelResult<VantrelAccountMeResponse>> VantrelAppModel::fetchAccountSnapshot(std::string token) {
  auto binding = bindingFor(token);
  if (!binding) co_return Unexpected{binding.error()};
  VantrelAPIClient client = api_;
  auto first = co_await client.accountMe(token, *binding);
  if (!first) co_return Unexpected{ModelError(first.error())};
  if (first->owner) {
    (void)tokenStore_->write(first->owner->id, VantrelTokenKey::accountOwnerId);
    co_return std::move(*first);
  }
  std::optional<std::string> displayName = first->user.name ? first->user.name : first->user.email;
  auto created = co_await client.createAccountOwner(token, displayName, *binding);
  if (!created) co_return std::move(*first);
  (void)tokenStore_->write(created->owner.id, VantrelTokenKey::accountOwnerId);
  auto second = co_await client.accountMe(token, *binding);
  if (!second) co_return std::move(*first);
  co_return std::move(*second);
}

asio::awaitable<void> VantrelAppModel::refreshAccount() {
  auto alive = alive_;
  accountConnectionState.set(AccountConnectionState::loading());
  accountLastError.set(std::nullopt);
  auto stored = tokenStore_->read(VantrelTokenKey::authSessionToken);
  ModelResult<VantrelAccountMeResponse> outcome = Unexpected{ModelError(CancellationError{})};
  if (!stored) {
    outcome = Unexpected{ModelError(stored.error())};
  } else {
    const std::string token = *stored ? trimmedString(**stored) : std::string();
    if (token.empty()) {
      accountHasSavedToken.set(false);
      accountSnapshot.set(std::nullopt);
      accountConnectionState.set(AccountConnectionState::signedOut());
      co_return;
    }
    accountHasSavedToken.set(true);
    outcome = co_await fetchAccountSnapshot(token);
    if (!*alive) co_return;
  }
  if (outcome) {
    accountSnapshot.set(std::move(*outcome));
    accountConnectionState.set(AccountConnectionState::signedIn());
    reconcileLocalNetworkMacs(discoveredLocalNetworkMacs());
    co_return;
  }
  const ModelError& error = outcome.error();
  const VantrelAPIError* api = error.apiError();
  if (api && api->kind() == VantrelAPIError::Kind::httpStatus && api->statusCode() == 401) {
    (void)tokenStore_->remove(VantrelTokenKey::authSessionToken);
    accountHasSavedToken.set(false);
    accountSnapshot.set(std::nullopt);
    accountConnectionState.set(AccountConnectionState::signedOut());
    accountLastError.set(api->message().find("native_login_update_required") != std::string::npos
                             ? "Update Vantrel, then sign in again."
                             : "Sign in again to refresh account access.");
  } else {
    const std::string text = error.localizedDescription();
    accountSnapshot.set(std::nullopt);
    accountConnectionState.set(AccountConnectionState::unavailable(text));
    accountLastError.set(text);
  }
  reconcileLocalNetworkMacs(discoveredLocalNetworkMacs());
}

asio::awaitable<void> VantrelAppModel::refreshCloudDevices() {
  auto alive = alive_;
  if (state().kind == ScreenState::Kind::loading) state.set(ScreenState::ready());
  auto failureText = [](const ModelError& error) {
    return "Cloud device list unavailable: " + error.localizedDescription() +
           ". Local Network and saved Private Mesh routes can still work.";
  };
  auto token = tokenStore_->read(VantrelTokenKey::controllerToken);
  if (!token) {
    ModelError error(token.error());
    if (isCancellationError(error)) co_return;
    vpsControllerRegistered.set(false);
    devices.set({});
    state.set(ScreenState::ready());
    lastMessage.set(failureText(error));
    co_return;
  }
  if (!*token || !cloudRegistrationVisible()) {
    vpsControllerRegistered.set(false);
    devices.set({});
    state.set(ScreenState::ready());
    co_return;
  }
  vpsControllerRegistered.set(true);
  auto reloaded = co_await reloadDevices();
  if (!*alive) co_return;
  if (!reloaded) {
    if (isCancellationError(reloaded.error())) co_return;
    lastMessage.set(failureText(reloaded.error()));
  }
  state.set(ScreenState::ready());
}

// ---- sign-in ----

std::string VantrelAppModel::accountDisplayLabel(const std::optional<std::string>& name,
                                                 const std::optional<std::string>& email, const std::string& fallback) {
  const std::string n = name ? trimmedString(*name) : std::string();
  const std::string e = email ? trimmedString(*email) : std::string();
  if (!n.empty() && !e.empty() && localizedCaseInsensitiveCompare(n, e) != 0 &&
      asciiLowercased(n) != asciiLowercased(e)) {
    return n + " (" + e + ")";
  }
  if (!e.empty()) return e;
  if (!n.empty()) return n;
  return fallback;
}

namespace {
bool isReplacementConfirmationRequired(const ModelError& error) {
  const VantrelAPIError* api = error.apiError();
  if (!api || api->kind() != VantrelAPIError::Kind::httpStatus) return false;
  return api->serverMessage() == std::optional<std::string>("replacement_confirmation_required");
}
}  // namespace

ModelResult<std::string> VantrelAppModel::prepareAccountSignInURL() {
  if (pendingAccountReplacement_) {
    return Unexpected{ModelError(VantrelNativeAccountLoginError::serverError("replacement_confirmation_pending"))};
  }
  VantrelNativeAccountLogin login(
      *tokenStore_, nativeAccountPlatform_, *deps_.clock,
      environment_("VANTREL_ACCOUNT_WEB_ORIGIN").value_or(std::string(VantrelNativeAccountLogin::kDefaultWebOrigin)));
  auto url = login.beginSignIn();
  if (!url) return Unexpected{ModelError(url.error())};
  return *url;
}

void VantrelAppModel::clearPendingAccountSignIn() {
  VantrelNativeAccountLogin(*tokenStore_, nativeAccountPlatform_, *deps_.clock).clearPendingLogin();
}

void VantrelAppModel::revokeInBackground(std::string token, VantrelNativeAccountSessionBinding binding,
                                         std::string reason) {
  VantrelAPIClient client = api_;
  asio::co_spawn(
      deps_.main->asioExecutor(),
      [client, token = std::move(token), binding = std::move(binding), reason = std::move(reason)]() mutable
      -> asio::awaitable<void> { (void)co_await client.revokeNativeSession(token, binding, reason); },
      asio::detached);
}

asio::awaitable<void> VantrelAppModel::redeemNativeAuthorization(std::string callbackURL) {
  auto alive = alive_;
  bool hadSavedToken = accountHasSavedToken();
  if (!hadSavedToken) {
    auto stored = tokenStore_->read(VantrelTokenKey::authSessionToken);
    hadSavedToken = stored && *stored && !(*stored)->empty();
  }
  VantrelNativeAccountLogin login(*tokenStore_, nativeAccountPlatform_, *deps_.clock);
  auto payload = login.completeSignIn(callbackURL);
  if (!payload) {
    recordAccountSignInFailure(ModelError(payload.error()), hadSavedToken);
    co_return;
  }
  VantrelAPIClient client = api_;
  auto response = co_await client.redeemNativeAuthorization(*payload);
  if (!*alive) co_return;
  if (!response) {
    recordAccountSignInFailure(ModelError(response.error()), hadSavedToken);
    co_return;
  }
  VantrelNativeAccountSessionBinding binding{payload->installationId, payload->platform};
  auto incomingLabel = accountDisplayLabel(response->user.name, response->user.email, "Incoming Vantrel account");
  auto askForReplacement = [&](std::string currentLabel, bool saved) {
    pendingAccountReplacement_ = PendingAccountReplacement{response->accessToken, binding, response->user, saved};
    accountReplacementConfirmation.set(AccountReplacementConfirmation{std::move(currentLabel), incomingLabel});
    accountLastError.set(std::nullopt);
  };
  if (hadSavedToken) {
    // Which account is live on this device now?
    enum class Check { account, noLiveSession, unavailable } check = Check::noLiveSession;
    std::optional<VantrelAccountMeResponse> current = accountSnapshot.peek();
    if (current) {
      check = Check::account;
    } else {
      auto stored = tokenStore_->read(VantrelTokenKey::authSessionToken);
      const std::string token = stored && *stored ? trimmedString(**stored) : std::string();
      if (!token.empty()) {
        auto tokenBinding = bindingFor(token);
        if (!tokenBinding) {
          check = Check::unavailable;
        } else {
          auto me = co_await client.accountMe(token, *tokenBinding);
          if (!*alive) co_return;
          if (me) {
            current = std::move(*me);
            check = Check::account;
          } else {
            const VantrelAPIError* api = me.error().apiError();
            check = (api && api->kind() == VantrelAPIError::Kind::httpStatus && api->statusCode() == 401)
                        ? Check::noLiveSession
                        : Check::unavailable;
          }
        }
      }
    }
    if (check == Check::unavailable) {
      revokeInBackground(response->accessToken, binding, "cancelled");
      recordAccountSignInFailure(ModelError(VantrelNativeAccountLoginError::serverError("current_account_unavailable")),
                                 hadSavedToken);
      co_return;
    }
    if (check == Check::account && current->user.id != response->user.id) {
      askForReplacement(accountDisplayLabel(current->user.name, current->user.email, "Current Vantrel account"), true);
      co_return;
    }
  }
  auto activated = co_await activateNativeAccountSession(response->accessToken, binding, false);
  if (!*alive || activated) co_return;
  if (isReplacementConfirmationRequired(activated.error())) {
    askForReplacement("Another Vantrel account on this device", hadSavedToken);
  } else {
    recordAccountSignInFailure(activated.error(), hadSavedToken);
  }
}

asio::awaitable<ModelStatus> VantrelAppModel::activateNativeAccountSession(std::string accessToken,
                                                                           VantrelNativeAccountSessionBinding binding,
                                                                           bool confirmedAccountReplacement) {
  auto alive = alive_;
  VantrelAPIClient client = api_;
  auto answer = co_await client.activateNativeSession(accessToken, binding, confirmedAccountReplacement);
  if (!answer) {
    ModelError error(answer.error());
    if (confirmedAccountReplacement || !isReplacementConfirmationRequired(error)) {
      revokeInBackground(accessToken, binding, "cancelled");
    }
    co_return Unexpected{error};
  }
  const std::string token = trimmedString(answer->accessToken);
  if (answer->status != "activated" || !VantrelNativeAccountLogin::isNativeSessionToken(token)) {
    revokeInBackground(accessToken, binding, "cancelled");
    co_return Unexpected{ModelError(VantrelNativeAccountLoginError::serverError("invalid_activation_response"))};
  }
  if (auto written = tokenStore_->write(token, VantrelTokenKey::authSessionToken); !written) {
    revokeInBackground(accessToken, binding, "cancelled");
    co_return Unexpected{ModelError(written.error())};
  }
  if (!*alive) co_return ModelStatus{};
  accountHasSavedToken.set(true);
  co_await refreshAccount();
  co_return ModelStatus{};
}

asio::awaitable<void> VantrelAppModel::confirmAccountReplacement() {
  if (!pendingAccountReplacement_) co_return;
  PendingAccountReplacement pending = std::move(*pendingAccountReplacement_);
  pendingAccountReplacement_.reset();
  accountReplacementConfirmation.set(std::nullopt);
  auto alive = alive_;
  auto activated = co_await activateNativeAccountSession(pending.accessToken, pending.binding, true);
  if (*alive && !activated) recordAccountSignInFailure(activated.error(), pending.hadSavedToken);
}

asio::awaitable<void> VantrelAppModel::cancelAccountReplacement() {
  if (!pendingAccountReplacement_) co_return;
  PendingAccountReplacement pending = std::move(*pendingAccountReplacement_);
  pendingAccountReplacement_.reset();
  accountReplacementConfirmation.set(std::nullopt);
  VantrelAPIClient client = api_;
  (void)co_await client.revokeNativeSession(pending.accessToken, pending.binding, "cancelled");
}

void VantrelAppModel::signOutAccount() {
  auto stored = tokenStore_->read(VantrelTokenKey::authSessionToken);
  const std::string token = stored && *stored ? trimmedString(**stored) : std::string();
  std::optional<VantrelNativeAccountSessionBinding> binding;
  if (isNativeToken(token)) {
    if (auto made = bindingFor(token); made && *made) binding = **made;
  }
  if (pendingAccountReplacement_) {
    revokeInBackground(pendingAccountReplacement_->accessToken, pendingAccountReplacement_->binding, "cancelled");
  }
  pendingAccountReplacement_.reset();
  accountReplacementConfirmation.set(std::nullopt);
  clearPendingAccountSignIn();
  (void)tokenStore_->remove(VantrelTokenKey::authSessionToken);
  (void)tokenStore_->remove(VantrelTokenKey::accountOwnerId);
  accountHasSavedToken.set(false);
  accountSnapshot.set(std::nullopt);
  accountConnectionState.set(AccountConnectionState::signedOut());
  accountLastError.set(std::nullopt);
  reconcileLocalNetworkMacs(discoveredLocalNetworkMacs());
  if (!token.empty() && binding) revokeInBackground(token, *binding, "logout");
}

void VantrelAppModel::recordAccountSignInFailure(const ModelError& error, bool hadSavedToken) {
  const std::string message = error.localizedDescription();
  if (hadSavedToken) {
    accountHasSavedToken.set(true);
    if (accountSnapshot.peek()) {
      accountConnectionState.set(AccountConnectionState::signedIn());
      accountLastError.set(message);
      return;
    }
  }
  accountConnectionState.set(AccountConnectionState::unavailable(message));
  accountLastError.set(message);
}

void VantrelAppModel::recordAccountRefreshFailure(const std::string& message) {
  if (accountHasSavedToken.peek() && accountSnapshot.peek()) {
    accountConnectionState.set(AccountConnectionState::signedIn());
  } else {
    accountConnectionState.set(AccountConnectionState::unavailable(message));
  }
  accountLastError.set(message);
}

// ---- registration ----

std::string VantrelAppModel::cloudDeviceDeduplicationKey(const Device& device) {
  const std::string& source = (device.hostname && !device.hostname->empty()) ? *device.hostname : device.name;
  std::string folded = foldedAlphanumericKey(source);
  if (folded.empty()) folded = device.id;
  return device.platform + "|" + folded;
}

bool VantrelAppModel::shouldReplaceDuplicateCloudDevice(const Device& candidate, const Device& existing) {
  if (candidate.isOnline() != existing.isOnline()) return candidate.isOnline();
  if (candidate.publicKey.has_value() != existing.publicKey.has_value()) return candidate.publicKey.has_value();
  const std::string& tc = candidate.lastSeenAt ? *candidate.lastSeenAt : candidate.updatedAt;
  const std::string& te = existing.lastSeenAt ? *existing.lastSeenAt : existing.updatedAt;
  if (tc == te) return false;
  return te < tc;
}

std::vector<Device> VantrelAppModel::deduplicatedCloudDevices(const std::vector<Device>& list) {
  std::vector<Device> kept;
  std::map<std::string, std::size_t> indexByKey;
  for (const Device& device : list) {
    const std::string key = cloudDeviceDeduplicationKey(device);
    auto it = indexByKey.find(key);
    if (it == indexByKey.end()) {
      indexByKey[key] = kept.size();
      kept.push_back(device);
    } else if (shouldReplaceDuplicateCloudDevice(device, kept[it->second])) {
      kept[it->second] = device;
    }
  }
  std::stable_sort(kept.begin(), kept.end(), cloudDeviceOrder);
  return kept;
}

asio::awaitable<ModelStatus> VantrelAppModel::reloadDevices() {
  auto alive = alive_;
  auto token = tokenStore_->read(VantrelTokenKey::controllerToken);
  if (!token) co_return Unexpected{ModelError(token.error())};
  if (!*token) {
    vpsControllerRegistered.set(false);
    devices.set({});
    co_return ModelStatus{};
  }
  vpsControllerRegistered.set(true);
  VantrelAPIClient client = api_;
  auto listed = co_await client.devices(**token);
  if (!*alive) co_return ModelStatus{};
  if (!listed) co_return Unexpected{ModelError(listed.error())};
  std::vector<Device> list = deduplicatedCloudDevices(listed->devices);
  for (Device& device : list) {
    bool internal = false;
    for (std::string_view name : kInternalTestHostNames) {
      if (asciiLowercased(trimmedWhitespaceAndNewlines(device.name)) == name ||
          (device.hostname && asciiLowercased(trimmedWhitespaceAndNewlines(*device.hostname)) == name)) {
        internal = true;
      }
    }
    if (internal) {
      device.platform = "linux";
      device.agentVersion = "0.3.0-python";
      device.capabilities["videoTransports"] = JSONValue::stringArray({"encrypted_jpeg"});
      device.capabilities["lowLatencyWebRTC"] = JSONValue::boolean(false);
    }
  }
  devices.set(list);
  const auto selected = selectedDevice.peek();
  std::optional<Device> next;
  if (selected) {
    for (const Device& device : list) {
      if (device.id == selected->id) next = device;
    }
  }
  if (!next && !list.empty()) next = list.front();
  selectedDevice.set(next);
  if (next) {
    if (auto checked = checkTrustedDeviceKey(*next); !checked) co_return checked;
  }
  co_return ModelStatus{};
}

asio::awaitable<void> VantrelAppModel::registerController() {
  auto alive = alive_;
  auto fail = [this](const ModelError& error) {
    if (!isCancellationError(error)) state.set(ScreenState::error(error.localizedDescription()));
  };
  auto identity = controllerDeviceIdentity();
  if (!identity) {
    fail(identity.error());
    co_return;
  }
  VantrelAPIClient client = api_;
  auto status = co_await client.ownerStatus();
  if (!*alive) co_return;
  if (!status) {
    fail(ModelError(status.error()));
    co_return;
  }
  CreateControllerPayload payload{controllerName.peek(), std::string(kMacOSPlatform), identity->publicKeyBase64URL()};
  std::optional<CreateControllerResponse> result;
  if (status->ownerExists) {
    auto created = co_await client.bootstrapController(bootstrapToken.peek(), payload);
    if (!created) {
      fail(ModelError(created.error()));
      co_return;
    }
    result = std::move(*created);
  } else {
    // Named first: gcc 12 mishandles braced temporaries inside co_await.
    BootstrapOwnerPayload ownerPayload{ownerDisplayName.peek(), std::nullopt,
                                       std::string(kInitialSetupCredentialLabel)};
    auto owner = co_await client.bootstrapOwner(bootstrapToken.peek(), std::move(ownerPayload));
    if (!owner) {
      fail(ModelError(owner.error()));
      co_return;
    }
    auto created = co_await client.createOwnerController(owner->ownerToken, payload);
    if (!created) {
      fail(ModelError(created.error()));
      co_return;
    }
    result = std::move(*created);
  }
  if (!*alive) co_return;
  if (auto written = tokenStore_->write(result->controllerToken, VantrelTokenKey::controllerToken); !written) {
    fail(ModelError(written.error()));
    co_return;
  }
  vpsControllerRegistered.set(true);
  bootstrapToken.set("");
  lastMessage.set("Controller registered");
  auto reloaded = co_await reloadDevices();
  if (!*alive) co_return;
  if (!reloaded) {
    fail(reloaded.error());
    co_return;
  }
  state.set(ScreenState::ready());
}

asio::awaitable<void> VantrelAppModel::approveMacPairing() {
  auto alive = alive_;
  auto fail = [this](const ModelError& error) {
    if (!isCancellationError(error)) state.set(ScreenState::error(error.localizedDescription()));
  };
  auto token = tokenStore_->read(VantrelTokenKey::controllerToken);
  if (!token) {
    fail(ModelError(token.error()));
    co_return;
  }
  if (!*token) {
    vpsControllerRegistered.set(false);
    lastMessage.set("Register this iPhone before approving Mac pairing.");
    co_return;
  }
  VantrelAPIClient client = api_;
  ApproveEnrollmentPayload approval{enrollmentApprovalCode.peek(), std::nullopt};
  auto response = co_await client.approveControllerEnrollment(**token, std::move(approval));
  if (!*alive) co_return;
  if (!response) {
    fail(ModelError(response.error()));
    co_return;
  }
  enrollmentApprovalCode.set("");
  lastMessage.set("Approved " + response->device.name);
  auto reloaded = co_await reloadDevices();
  if (*alive && !reloaded) fail(reloaded.error());
}

// ---- trusted keys ----

TrustedDeviceKeyMode VantrelAppModel::trustedDeviceKeyMode(const Device& device) const {
  // While local authorization checks this very host and key, its signed
  // discovery and enrolment vouch for the key.
  if (const auto& target = localAuthorizationV2VerificationTarget_;
      target && target->hostId == device.id && device.publicKey &&
      std::string(trimmedWhitespaceAndNewlines(*device.publicKey)) == target->hostIdentityKey) {
    return TrustedDeviceKeyMode::verifiedByLocalAuthorization;
  }
  if (!lastLocalFirstContactSeedError_) return TrustedDeviceKeyMode::pinOnFirstUse;
  // Without a readable first-contact record a host must already be pinned.
  return TrustedDeviceKeyMode::requirePinnedKey;
}

ModelResult<std::optional<std::string>> VantrelAppModel::devicePairingCode(const Device& device) {
  auto draftCode = [&]() -> std::optional<std::string> {
    const auto& draft = localPairingCodeEntryDraft.peek();
    if (!draft || draft->deviceId != device.id) return std::nullopt;
    std::string code = trimmedString(draft->code);
    return isLocalPairingCodeText(code) ? std::optional<std::string>(code) : std::nullopt;
  };
  const auto& local = selectedLocalMac.peek();
  if (local && local->device.id == device.id) {
    if (auto code = draftCode()) return code;
    return legacyLocalPairingCredential(*local);
  }
  if (auto code = draftCode()) return code;
  for (const auto* list : {&localNetworkMacs.peek(), &localNetworkHiddenMacs.peek()}) {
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

ModelStatus VantrelAppModel::checkTrustedDeviceKey(const Device& device) {
  auto key = trustedDeviceVerifier_.verifyTrustedDevice(device, trustedDeviceKeyMode(device),
                                                        [this, &device] { return devicePairingCode(device); });
  if (!key) return Unexpected{key.error()};
  if (*key) lastMessage.set("Trusted " + device.name + " key " + **key);
  return {};
}

}  // namespace vantrel
