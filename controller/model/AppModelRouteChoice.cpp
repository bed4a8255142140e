// Choosing a route to a host and readying it: the local network first, then
// a saved route (probed, its token renewed, a Private Mesh route falling back
// to the same host on the local network), and the policy that follows the
// choice.
#include <asio/co_spawn.hpp>

#include "controller/model/RouteChoice.h"
#include "controller/model/SupportRoutines.h"
#include "controller/model/VantrelAppModel.h"
#include "core/util/Text.h"
#include "core/util/UUID.h"

namespace vantrel {
namespace {

constexpr auto kLocalSearchWindow = std::chrono::milliseconds(4000);
constexpr auto kLocalSearchPause = std::chrono::milliseconds(250);

}  // namespace

std::vector<VantrelConnectionPolicy> VantrelAppModel::connectionPolicyOptions() {
  const auto& policies = VantrelConnectionPolicy::selectablePolicies;
  return {policies.begin(), policies.end()};
}

void VantrelAppModel::storeConnectionPolicy(VantrelConnectionPolicy policy) {
  connectionPolicy.set(policy);
  // Written every time: the stored value follows the last choice even when
  // the observable already held it.
  auto saved = defaults_.setString(kConnectionPolicyKey, std::string(policy.rawValue()));
  if (auto message = unsavedSettingMessage("The connection policy", saved)) lastMessage.set(std::move(*message));
}

void VantrelAppModel::applyRouteChoice(ConnectionRouteKind kind, const std::string& deviceId) {
  cancelLostSessionRecovery();
  if (const auto& bound = sessions_.localAuthorizationV2Session;
      bound && !keepsLocalAuthorizationBinding(kind, bound->hostId, deviceId)) {
    endLocalAuthorizationV2Session();
  }
  if (const auto& session = activeSession.peek(); session && session->status != sessionStatus::kEnded) {
    const auto current =
        selectionUsesSavedRoute() ? ConnectionRouteKind::privateMesh : ConnectionRouteKind::localNetwork;
    if (!keepsActiveSession(kind, current, session->deviceId, deviceId)) tearDownActiveSession();
  }
  storeConnectionPolicy(vantrel::connectionPolicy(kind));
}

asio::awaitable<void> VantrelAppModel::selectRoute(Device device) {
  auto self = shared_from_this();
  const auto candidate = chooseRoute(device.id, localNetworkMacs.peek(), directInternetMacs.peek(),
                                     preferIntegratedWireGuardUnderlay.peek());
  if (candidate.local) co_return co_await prepareLocalNetworkRoute(*candidate.local, true);
  if (candidate.saved) co_return co_await checkSavedRouteAvailability(*candidate.saved);
  cancelLostSessionRecovery();
  routes_.syncRouteDraft(device.id, DirectAccessRouteKind::privateMesh);
  routes_.syncRouteDraft(device.id, DirectAccessRouteKind::integratedWireGuard);
  selectedDevice.set(device);
  selectedLocalMac.set(std::nullopt);
  selectedDirectMac.set(std::nullopt);
  selectedDeviceSnapshot.set(std::nullopt);
  activeRouteLabel.set("Local");
  storeConnectionPolicy(VantrelConnectionPolicy::directPreferred);
  lastMessage.set(noRouteMessage(device.name));
}

asio::awaitable<void> VantrelAppModel::checkSavedRouteAvailability(DirectInternetMac route) {
  auto self = shared_from_this();
  applyRouteChoice(ConnectionRouteKind::privateMesh, route.device.id);
  if (route.routeKind == DirectAccessRouteKind::privateMesh) {
    privateMeshVerification.mutate([](PrivateMeshRouteVerification& v) { v.provenRoute.reset(); });
  }
  routes_.syncRouteDraft(route.device.id, DirectAccessRouteKind::privateMesh);
  routes_.syncRouteDraft(route.device.id, DirectAccessRouteKind::integratedWireGuard);
  selectedLocalMac.set(std::nullopt);
  selectedDirectMac.set(route);
  selectedDevice.set(route.device);
  activeRouteLabel.set(std::string(shortTitle(route.routeKind)));
  if (route.routeKind == DirectAccessRouteKind::directInternet) directInternetURLString.set(route.baseURLString);

  auto probed = co_await routes_.probeSavedRoute(route);
  ModelStatus trusted = probed ? checkTrustedDeviceKey(probed->detail.device) : ModelStatus{};
  if (probed && trusted) {
    const DirectInternetMac stored =
        storeSavedRoute(probed->route.withDevice(probed->detail.device, routes_.routeTimestamp()));
    selectedDirectMac.set(stored);
    selectedDevice.set(probed->detail.device);
    selectedDeviceSnapshot.set(probed->detail.snapshot);
    if (stored.routeKind == DirectAccessRouteKind::privateMesh) {
      setPrivateMeshVerification({stored.device.id, stored.baseURLString});
    }
    lastMessage.set(probed->tokenRefreshed ? std::optional(tokenRefreshedMessage(route.routeKind)) : std::nullopt);
    co_return;
  }
  const ModelError error = probed ? trusted.error() : probed.error();
  if (isCancellationError(error)) co_return;
  auto unavailable = [&](const ModelError& reason) {
    selectedDeviceSnapshot.set(std::nullopt);
    lastMessage.set(savedRouteUnavailableMessage(route.routeKind, reason.localizedDescription()));
  };
  if (!fallsBackToLocalNetwork(route.routeKind, error)) co_return unavailable(error);
  auto found = co_await findReachableLocalMac(route.device, route);
  if (!found) co_return unavailable(error);
  if (auto accepted = checkTrustedDeviceKey(found->device); !accepted) {
    if (!isCancellationError(accepted.error())) unavailable(accepted.error());
    co_return;
  }
  co_await prepareLocalNetworkRoute(*found, false);
  lastMessage.set(localNetworkFallbackMessage(found->device.name));
}

asio::awaitable<std::optional<LocalNetworkMac>> VantrelAppModel::findReachableLocalMac(
    std::optional<Device> device, std::optional<DirectInternetMac> route) {
  auto self = shared_from_this();
  std::vector<std::string> ids;
  auto addId = [&](const std::string& id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  if (device) addId(device->id);
  if (route) addId(route->device.id);
  if (const auto& selected = selectedDirectMac.peek()) addId(selected->device.id);
  for (const auto& id : ids) {
    auto found = co_await findLocalMac(id);
    if (!found) continue;
    // A host that answers under this id with another key is not the one asked for.
    const std::optional<std::string>* expected = device && device->id == id        ? &device->publicKey
                                                 : route && route->device.id == id ? &route->device.publicKey
                                                                                   : nullptr;
    if (expected && *expected && found->device.publicKey &&
        trimmedWhitespaceAndNewlines(**expected) != trimmedWhitespaceAndNewlines(*found->device.publicKey)) {
      continue;
    }
    co_return found;
  }
  const auto deadline = deps_.clock->now() + kLocalSearchWindow;
  while (true) {
    co_await probeLocalMac(std::nullopt);
    if (auto found = reachableLocalMacAmong(localNetworkMacs.peek(), device, route)) co_return found;
    // A cancelled pause ends the search: the clock would not move on and the
    // loop would spin until the model goes.
    if (!co_await sleep(kLocalSearchPause)) co_return std::nullopt;
    if (deps_.clock->now() >= deadline) co_return std::nullopt;
  }
}

ModelResult<std::string> VantrelAppModel::legacyLocalPairingCode(const LocalNetworkMac& mac, bool allowImported) {
  if (localAuthorizationV2Path(mac).kind() != VantrelLocalAuthorizationV2Path::Kind::legacy) return std::string();
  const auto& draft = localPairingCodeEntryDraft.peek();
  const auto typed = draft && draft->deviceId == mac.device.id ? std::optional(draft->code) : std::nullopt;
  const auto stored = localPairingCodes_.value(std::string(kLocalPairingCodePrefix) + mac.device.id);
  if (auto chosen = chooseLegacyLocalPairingCode(typed, stored, importedLocalPairingCode.peek(), allowImported)) {
    storeLocalPairingCode(chosen->code, mac);
    if (chosen->source == LocalPairingCodeSource::imported) importedLocalPairingCode.set(std::nullopt);
    return chosen->code;
  }
  auto physical = physicalLocalPairingCode(mac);
  if (!physical) return Unexpected{physical.error()};
  if (!*physical) return std::string();
  storeLocalPairingCode(**physical, mac);
  return **physical;
}

asio::awaitable<void> VantrelAppModel::prepareLocalNetworkRoute(LocalNetworkMac mac, bool allowImportedPairingCode) {
  auto self = shared_from_this();
  privateMeshAutofillFailure.set(std::nullopt);
  privateMeshReadinessRequest.set(std::nullopt);
  applyRouteChoice(ConnectionRouteKind::localNetwork, mac.device.id);
  if (const auto& bound = sessions_.localAuthorizationV2Session;
      bound &&
      !(bound->hostId == mac.device.id && mac.device.publicKey && bound->hostIdentityKey == *mac.device.publicKey)) {
    endLocalAuthorizationV2Session();
  }
  auto syncDrafts = [this](const std::string& id) {
    routes_.syncRouteDraft(id, DirectAccessRouteKind::privateMesh);
    routes_.syncRouteDraft(id, DirectAccessRouteKind::integratedWireGuard);
  };
  syncDrafts(mac.device.id);
  selectedDevice.set(mac.device);
  selectedLocalMac.set(mac);
  selectedDirectMac.set(std::nullopt);
  refreshActiveRouteLabel(mac);
  // Called for what it stores: the code found is kept for this host, a used
  // imported code is cleared. Nothing it says stops the preparation.
  (void)legacyLocalPairingCode(mac, allowImportedPairingCode);

  auto fail = [&](const ModelError& error) {
    if (isCancellationError(error)) return;
    selectedDeviceSnapshot.set(std::nullopt);
    lastMessage.set(localMacInspectionFailureMessage(mac.device.name, error));
  };
  auto prepared = co_await prepareLocalAuthorizationV2(mac);
  if (!prepared) co_return fail(prepared.error());
  selectedLocalMac.set(*prepared);
  selectedDevice.set(prepared->device);
  syncDrafts(prepared->device.id);
  if (auto trusted = checkTrustedDeviceKey(prepared->device); !trusted) co_return fail(trusted.error());

  spawn([](std::weak_ptr<VantrelAppModel> weak, LocalNetworkMac mac) -> asio::awaitable<void> {
    if (auto model = weak.lock()) co_await model->refreshPrivateMeshAutofill(std::move(mac));
  }(weak_from_this(), *prepared));

  if (sessions_.localAuthorizationV2Session) {
    selectedDeviceSnapshot.set(std::nullopt);
    lastMessage.set(
        "Local authorization v2 command channel ready. Screen and signaling remain on the existing transport during "
        "rollout.");
    co_return;
  }
  auto detail = co_await inspectLocalMac(*prepared);
  if (!detail && isAwaitingOwnerApprovalError(detail.error())) {
    // Said plainly: nothing is wrong with the host, its owner has to approve.
    selectedDeviceSnapshot.set(std::nullopt);
    lastMessage.set(std::string(errorDescription(VantrelLocalAuthorizationError::awaitingOwnerApproval)));
    co_return;
  }
  if (!detail) co_return fail(detail.error());
  selectedDevice.set(detail->device);
  syncDrafts(detail->device.id);
  selectedDeviceSnapshot.set(detail->snapshot);
  lastMessage.set(std::nullopt);
}

asio::awaitable<void> VantrelAppModel::refreshPrivateMeshAutofill(LocalNetworkMac mac) {
  auto self = shared_from_this();
  const std::string id = mac.device.id;
  auto stillSelected = [&] {
    const auto& selected = selectedLocalMac.peek();
    return selected && selected->device.id == id;
  };
  if (!stillSelected()) co_return;
  const PrivateMeshReadinessRequest request{id, randomUUIDString()};
  privateMeshReadinessRequest.set(request);
  if (const auto& failure = privateMeshAutofillFailure.peek(); failure && failure->deviceId == id) {
    privateMeshAutofillFailure.set(std::nullopt);
  }
  auto current = [&] { return privateMeshReadinessRequest.peek() == std::optional(request); };

  auto readiness = co_await fetchLocalDirectReadiness(mac);
  ModelStatus trusted;
  if (readiness) {
    // A late answer for an older request changes nothing.
    if (!current()) co_return;
    if (readiness->device.id != id) co_return privateMeshReadinessRequest.set(std::nullopt);
    trusted = checkTrustedDeviceKey(readiness->device);
    if (trusted) {
      latestPrivateMeshReadiness.set(readiness->privateMesh);
      latestPrivateMeshReadinessDeviceId.set(id);
      applyPrivateMeshReadiness(id, readiness->privateMesh, stillSelected());
      if (current()) privateMeshReadinessRequest.set(std::nullopt);
      co_return;
    }
  }
  const ModelError error = readiness ? trusted.error() : readiness.error();
  if (current()) privateMeshReadinessRequest.set(std::nullopt);
  if (!stillSelected() || !trimmedWhitespaceAndNewlines(privateMeshURLDraft.peek().urlString).empty()) co_return;
  if (auto text = privateMeshAutofillFailureText(error)) {
    privateMeshAutofillFailure.set(PrivateMeshAutofillFailure{id, std::move(*text)});
  }
}

void VantrelAppModel::applyPrivateMeshReadiness(const std::string& deviceId, const PrivateMeshReadiness& readiness,
                                                bool isSelectedLocalMac) {
  // The readiness names only the mesh address; the tunnel draft keeps what
  // the saved route gave it.
  (void)autofillPrivateMeshAddress(readiness, deviceId, isSelectedLocalMac);
}

}  // namespace vantrel
