// Choosing a route to a host and readying it: the local network first, then
// a saved route (probed, its token renewed, a Private Mesh route falling back
// to the same host on the local network), the policy that follows the
// choice, and the travel readiness report. Every host request goes over the
// local network or a saved route, never through the hosted coordinator.
#include "controller/model/RouteChoicePart.h"

#include <algorithm>
#include <utility>

#include "controller/model/StreamSettingsPart.h"
#include "controller/model/SupportRoutines.h"
#include "controller/routes/Ordering.h"
#include "core/identity/UUID.h"
#include "core/model/MeshAccessPlan.h"
#include "core/util/ISO8601.h"
#include "core/util/Text.h"

namespace vantrel {

std::string_view label(ControlRouteKind kind) {
  switch (kind) {
    case ControlRouteKind::localNetwork: return "Local";
    case ControlRouteKind::privateRoute: return "Private Route";
    case ControlRouteKind::coordinator: return "Coordinator Disabled";
  }
  return {};
}

namespace {

constexpr auto kLocalSearchWindow = std::chrono::milliseconds(4000);
constexpr auto kLocalSearchPause = std::chrono::milliseconds(250);

}  // namespace

RouteChoicePart::RouteChoicePart(ObservationRegistrar& registrar, RouteChoicePeers peers, ModelTaskStarter& tasks,
                                 RouteChoiceState state, RoutesPart& routes, SessionsPart& sessions,
                                 SettingsStore& defaults, TokenStore& tokens, VantrelAPIClient& api, const Clock& clock,
                                 Sleeper& sleeper)
    : registrar_(registrar),
      switched_(peers.switched),
      hosts_(peers.hosts),
      probe_(peers.probe),
      authorization_(peers.authorization),
      credentials_(peers.credentials),
      chosen_(peers.chosen),
      tasks_(tasks),
      state_(state),
      routes_(routes),
      sessions_(sessions),
      defaults_(defaults),
      tokens_(tokens),
      api_(api),
      clock_(clock),
      sleeper_(sleeper) {}

// ---- the selection ----

std::vector<Device> RouteChoicePart::knownHosts() const {
  std::vector<Device> hosts;
  if (const auto& device = state_.selectedDevice.peek()) hosts.push_back(*device);
  if (const auto& route = state_.selectedDirectMac.peek()) hosts.push_back(route->device);
  for (const auto& route : routes_.directInternetMacs.peek()) hosts.push_back(route.device);
  for (const auto& device : state_.devices.peek()) hosts.push_back(device);
  return hosts;
}

void RouteChoicePart::mergeSavedRouteHostProtocols(const std::vector<LocalNetworkMac>& macs) {
  bool changed = false;
  std::vector<DirectInternetMac> routes = routes_.directInternetMacs.peek();
  for (auto& route : routes) {
    for (const auto& mac : macs) {
      if (!deviceRecordsMatch(route.device, mac.device)) continue;
      const auto candidate = isProven(mac.legacyProofState) ? DirectAccessHostProtocol::localV2
                                                            : DirectAccessHostProtocol::prooflessLegacy;
      const auto next = combined(route.hostProtocol, candidate);
      if (next != route.hostProtocol) {
        route.hostProtocol = next;
        changed = true;
      }
      break;
    }
  }
  if (!changed) return;
  routes_.replaceSavedRoutes(std::move(routes));
  if (const auto& selected = state_.selectedDirectMac.peek()) {
    for (const auto& route : routes_.directInternetMacs.peek()) {
      if (route.id() == selected->id()) {
        state_.selectedDirectMac.set(route);
        break;
      }
    }
  }
  if (const auto& local = state_.selectedLocalMac.peek()) refreshActiveRouteLabel(*local);
}

void RouteChoicePart::refreshActiveRouteLabel(const LocalNetworkMac& mac) {
  if (isProven(mac.legacyProofState)) {
    state_.activeRouteLabel.set("Local");
    return;
  }
  auto route = routes_.preferredSavedRoute(mac);
  state_.activeRouteLabel.set(route ? std::string(shortTitle(route->routeKind)) : "Local");
}

bool RouteChoicePart::selectionUsesSavedRoute() const {
  if (const auto& local = state_.selectedLocalMac()) {
    return local->legacyProofState == VantrelLegacyHostProofState::updateRequired &&
           routes_.preferredSavedRoute(*local).has_value();
  }
  return state_.selectedDirectMac().has_value();
}

void RouteChoicePart::clearResolvedAccountRouteMessage(const std::vector<LocalNetworkMac>& visible) {
  const auto host = sessions_.accountRouteFailedHostId.peek();
  if (!host) return;
  for (const auto& mac : visible) {
    if (accountRouteFailureConcernsMac(mac, *host)) {
      state_.lastMessage.set(std::nullopt);
      return;
    }
  }
}

bool RouteChoicePart::accountRouteFailureConcernsMac(const LocalNetworkMac& mac, const std::string& hostId) const {
  auto it = mac.device.capabilities.find("localAccountDirectAccess");
  if (it == mac.device.capabilities.end() || !(it->second == JSONValue::boolean(true))) return false;
  if (const auto& selected = state_.selectedLocalMac.peek(); selected && selected->device.id == mac.device.id)
    return true;
  return mac.device.id == hostId;
}

void RouteChoicePart::updateSelectedLocalHost(const LocalNetworkMac& mac) {
  state_.selectedLocalMac.set(mac);
  state_.selectedDevice.set(mac.device);
}

void RouteChoicePart::leaveSelectedLocalHost() {
  state_.selectedLocalMac.set(std::nullopt);
  const auto& route = state_.selectedDirectMac.peek();
  state_.selectedDevice.set(route ? std::optional<Device>(route->device) : std::nullopt);
  state_.selectedDeviceSnapshot.set(std::nullopt);
}

void RouteChoicePart::offerLocalHost(const LocalNetworkMac& mac) {
  const auto& selected = state_.selectedDevice.peek();
  if (!state_.selectedDirectMac.peek() && (!selected || selected->id == mac.device.id)) {
    state_.selectedDevice.set(mac.device);
    state_.selectedLocalMac.set(mac);
    state_.activeRouteLabel.set("Local");
  }
}

void RouteChoicePart::leaveSelectedSavedRoute(bool dropSnapshot) {
  state_.selectedDirectMac.set(std::nullopt);
  if (dropSnapshot) state_.selectedDeviceSnapshot.set(std::nullopt);
  state_.activeRouteLabel.set("Local");
}

void RouteChoicePart::showSavedRoute(const DirectInternetMac& route, const std::optional<Device>& device) {
  state_.selectedDirectMac.set(route);
  if (device) state_.selectedDevice.set(*device);
  state_.activeRouteLabel.set(std::string(shortTitle(route.routeKind)));
}

void RouteChoicePart::showProbedSavedRoute(const DirectInternetMac& route, const DeviceDetailResponse& detail) {
  state_.selectedLocalMac.set(std::nullopt);
  state_.selectedDirectMac.set(route);
  state_.selectedDevice.set(detail.device);
  state_.selectedDeviceSnapshot.set(detail.snapshot);
  state_.activeRouteLabel.set(std::string(shortTitle(route.routeKind)));
}

void RouteChoicePart::syncRouteDrafts(const std::string& deviceId) {
  routes_.syncRouteDraft(deviceId, DirectAccessRouteKind::privateMesh);
  routes_.syncRouteDraft(deviceId, DirectAccessRouteKind::integratedWireGuard);
}

VantrelAPIClient RouteChoicePart::routeClientFor(const std::string& baseURL) {
  auto identity = credentials_.controllerDeviceIdentity();
  return credentials_.routeClient(baseURL, identity ? std::optional<DeviceIdentity>(*identity) : std::nullopt);
}

// ---- the route in use ----

RouteChoicePart::ControlRouteResolution RouteChoicePart::resolveControlRoute() {
  auto failed = [](ModelError error, std::optional<std::string> label = std::nullopt) {
    return ControlRouteResolution{std::move(label), Unexpected{std::move(error)}};
  };
  if (const auto local = state_.selectedLocalMac.peek()) {
    if (auto allowed = credentials_.requireLegacyLocalPathAllowed(*local); !allowed) return failed(allowed.error());
    auto preferred = controlRouteForLocalMac(*local);
    if (!preferred) return failed(preferred.error());
    if (*preferred) {
      return {std::string(shortTitle((*preferred)->second.routeKind)), std::move((*preferred)->first)};
    }
    VantrelAPIClient client = routeClientFor(local->baseURL);
    auto token = localDirectAccessToken(*local, std::nullopt);
    if (!token) return failed(token.error(), "Local");
    return {"Local", ControlRoute{std::move(client), std::move(*token), ControlRouteKind::localNetwork, std::nullopt}};
  }
  if (const auto route = state_.selectedDirectMac.peek()) {
    ModelError fenced;
    if (!isLocalV2FenceFree(routes_.fences().fenceState(route->device.id, route->device.publicKey), &fenced)) {
      return failed(fenced);
    }
    auto base = route->baseURL();
    if (!base) return failed(ModelError(VantrelRouteError::Kind::invalidDirectInternetURL));
    VantrelAPIClient client = routeClientFor(*base);
    auto token = chosen_.savedRouteAccessToken(*route);
    if (!token) return failed(token.error());
    std::optional<VerifiedPrivateMeshRoute> verified;
    if (route->routeKind == DirectAccessRouteKind::privateMesh) {
      verified = VerifiedPrivateMeshRoute{route->device.id, route->baseURLString};
    }
    return {std::nullopt,
            ControlRoute{std::move(client), std::move(*token), ControlRouteKind::privateRoute, std::move(verified)}};
  }
  return failed(ModelError(VantrelRouteError::Kind::localOnlyRequiresLocalMac));
}

ModelResult<ControlRoute> RouteChoicePart::controlRoute() {
  auto resolved = resolveControlRoute();
  if (resolved.label) state_.activeRouteLabel.set(std::move(*resolved.label));
  return std::move(resolved.route);
}

ModelResult<std::optional<std::pair<ControlRoute, DirectInternetMac>>> RouteChoicePart::controlRouteForLocalMac(
    const LocalNetworkMac& mac) {
  using Found = std::optional<std::pair<ControlRoute, DirectInternetMac>>;
  if (isProven(mac.legacyProofState)) return Found();
  auto saved = routes_.preferredSavedRoute(mac);
  if (!saved) return Found();
  auto base = saved->baseURL();
  if (!base) return Found();
  VantrelAPIClient client = routeClientFor(*base);
  auto token = chosen_.savedRouteAccessToken(*saved);
  if (!token) return Unexpected{token.error()};
  std::optional<VerifiedPrivateMeshRoute> verified;
  if (saved->routeKind == DirectAccessRouteKind::privateMesh) {
    verified = VerifiedPrivateMeshRoute{mac.device.id, saved->baseURLString};
  }
  return Found(std::make_pair(
      ControlRoute{std::move(client), std::move(*token), ControlRouteKind::privateRoute, std::move(verified)}, *saved));
}

ModelResult<std::string> RouteChoicePart::localDirectAccessToken(const LocalNetworkMac& mac,
                                                                 const std::optional<std::string>& pairingCode) {
  if (auto allowed = credentials_.requireLegacyLocalPathAllowed(mac); !allowed) return Unexpected{allowed.error()};
  if (pairingCode) return credentials_.localPairingRequestToken(mac, pairingCode);
  if (isProven(mac.legacyProofState)) {
    if (mac.directAccessTokenSecret && isUsableDirectAccessTokenSecret(trimmedString(*mac.directAccessTokenSecret))) {
      return chosen_.sealedLocalDirectCredential(*mac.directAccessTokenSecret, mac.device.publicKey);
    }
    if (auto saved = routes_.preferredSavedRoute(mac)) {
      return chosen_.sealedLocalDirectCredential(saved->tokenSecret, mac.device.publicKey);
    }
  }
  return chosen_.legacyLocalDirectAccessToken(mac);
}

asio::awaitable<bool> RouteChoicePart::runLocalNetworkFallback(ModelError error, Device device) {
  const auto saved = state_.selectedDirectMac.peek();
  if (!saved || saved->routeKind != DirectAccessRouteKind::privateMesh || !isUnreachableNetworkError(error)) {
    sessions_.reportStartFailure(error);
    co_return false;
  }
  auto found = co_await findReachableLocalMac(device, *saved);
  if (!found) {
    sessions_.reportStartFailure(error);
    co_return false;
  }
  if (auto trusted = credentials_.checkTrustedDeviceKey(found->device); !trusted) {
    sessions_.reportStartFailure(trusted.error());
    co_return false;
  }
  if (auto allowed = credentials_.requireLegacyLocalPathAllowed(*found); !allowed) {
    sessions_.reportStartFailure(allowed.error());
    co_return false;
  }
  state_.selectedLocalMac.set(*found);
  state_.selectedDirectMac.set(std::nullopt);
  state_.selectedDevice.set(found->device);
  state_.activeRouteLabel.set("Local");
  VantrelAPIClient client = routeClientFor(found->baseURL);
  auto token = localDirectAccessToken(*found, std::nullopt);
  if (!token) {
    sessions_.reportStartFailure(token.error());
    co_return false;
  }
  state_.lastMessage.set("Private Mesh was unavailable; trying Local Network.");
  ControlRoute route{std::move(client), std::move(*token), ControlRouteKind::localNetwork, std::nullopt};
  auto opened = co_await sessions_.requestSessionAndWait(std::move(route), found->device, std::nullopt);
  if (!opened) sessions_.reportStartFailure(opened.error());
  co_return opened&&* opened;
}

// ---- the policy ----

std::vector<VantrelConnectionPolicy> RouteChoicePart::connectionPolicyOptions() {
  const auto& policies = VantrelConnectionPolicy::selectablePolicies;
  return {policies.begin(), policies.end()};
}

void RouteChoicePart::storeConnectionPolicy(VantrelConnectionPolicy policy) {
  state_.connectionPolicy.set(policy);
  // Written every time: the stored value follows the last choice even when
  // the observable already held it.
  auto saved = defaults_.setString(StreamSettingsPart::kConnectionPolicyKey, std::string(policy.rawValue()));
  if (auto message = unsavedSettingMessage("The connection policy", saved)) state_.lastMessage.set(std::move(*message));
}

void RouteChoicePart::applyRouteChoice(ConnectionRouteKind kind, const std::string& deviceId) {
  switched_.cancelLostSessionRecovery();
  if (const auto& bound = switched_.localAuthorizationSession();
      bound && !keepsLocalAuthorizationBinding(kind, bound->hostId, deviceId)) {
    switched_.endLocalAuthorizationV2Session();
  }
  if (const auto& session = switched_.currentSession(); session && session->status != sessionStatus::kEnded) {
    const auto current =
        selectionUsesSavedRoute() ? ConnectionRouteKind::privateMesh : ConnectionRouteKind::localNetwork;
    if (!keepsActiveSession(kind, current, session->deviceId, deviceId)) switched_.tearDownActiveSession();
  }
  storeConnectionPolicy(vantrel::connectionPolicy(kind));
}

// ---- choosing and readying ----

asio::awaitable<void> RouteChoicePart::connect(Device device) {
  const auto& selected = state_.selectedDevice.peek();
  const auto& session = sessions_.activeSession.peek();
  if (!selected || selected->id != device.id || (session && session->deviceId != device.id)) {
    co_await selectRoute(device);
  }
  co_await sessions_.startSession();
}

asio::awaitable<void> RouteChoicePart::selectRoute(Device device) {
  const auto candidate = chooseRoute(device.id, hosts_.foundLocalHosts(), routes_.directInternetMacs.peek(),
                                     routes_.preferIntegratedWireGuardUnderlay.peek());
  if (candidate.local) co_return co_await prepareLocalNetworkRoute(*candidate.local, true);
  if (candidate.saved) co_return co_await checkSavedRouteAvailability(*candidate.saved);
  switched_.cancelLostSessionRecovery();
  syncRouteDrafts(device.id);
  state_.selectedDevice.set(device);
  state_.selectedLocalMac.set(std::nullopt);
  state_.selectedDirectMac.set(std::nullopt);
  state_.selectedDeviceSnapshot.set(std::nullopt);
  state_.activeRouteLabel.set("Local");
  storeConnectionPolicy(VantrelConnectionPolicy::directPreferred);
  state_.lastMessage.set(noRouteMessage(device.name));
}

asio::awaitable<void> RouteChoicePart::checkSavedRouteAvailability(DirectInternetMac route) {
  applyRouteChoice(ConnectionRouteKind::privateMesh, route.device.id);
  if (route.routeKind == DirectAccessRouteKind::privateMesh) {
    routes_.privateMeshVerification.mutate([](PrivateMeshRouteVerification& v) { v.provenRoute.reset(); });
  }
  syncRouteDrafts(route.device.id);
  state_.selectedLocalMac.set(std::nullopt);
  state_.selectedDirectMac.set(route);
  state_.selectedDevice.set(route.device);
  state_.activeRouteLabel.set(std::string(shortTitle(route.routeKind)));
  if (route.routeKind == DirectAccessRouteKind::directInternet)
    routes_.directInternetURLString.set(route.baseURLString);

  auto probed = co_await routes_.probeSavedRoute(route);
  ModelStatus trusted = probed ? credentials_.checkTrustedDeviceKey(probed->detail.device) : ModelStatus{};
  if (probed && trusted) {
    const DirectInternetMac stored =
        routes_.storeSavedRoute(probed->route.withDevice(probed->detail.device, routes_.routeTimestamp()));
    state_.selectedDirectMac.set(stored);
    state_.selectedDevice.set(probed->detail.device);
    state_.selectedDeviceSnapshot.set(probed->detail.snapshot);
    if (stored.routeKind == DirectAccessRouteKind::privateMesh) {
      routes_.setPrivateMeshVerification({stored.device.id, stored.baseURLString});
    }
    state_.lastMessage.set(probed->tokenRefreshed ? std::optional(tokenRefreshedMessage(route.routeKind))
                                                  : std::nullopt);
    co_return;
  }
  const ModelError error = probed ? trusted.error() : probed.error();
  if (isCancellationError(error)) co_return;
  auto unavailable = [&](const ModelError& reason) {
    state_.selectedDeviceSnapshot.set(std::nullopt);
    state_.lastMessage.set(savedRouteUnavailableMessage(route.routeKind, reason.localizedDescription()));
  };
  if (!fallsBackToLocalNetwork(route.routeKind, error)) co_return unavailable(error);
  auto found = co_await findReachableLocalMac(route.device, route);
  if (!found) co_return unavailable(error);
  if (auto accepted = credentials_.checkTrustedDeviceKey(found->device); !accepted) {
    if (!isCancellationError(accepted.error())) unavailable(accepted.error());
    co_return;
  }
  co_await prepareLocalNetworkRoute(*found, false);
  state_.lastMessage.set(localNetworkFallbackMessage(found->device.name));
}

asio::awaitable<std::optional<LocalNetworkMac>> RouteChoicePart::findReachableLocalMac(
    std::optional<Device> device, std::optional<DirectInternetMac> route) {
  std::vector<std::string> ids;
  auto addId = [&](const std::string& id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  if (device) addId(device->id);
  if (route) addId(route->device.id);
  if (const auto& selected = state_.selectedDirectMac.peek()) addId(selected->device.id);
  for (const auto& id : ids) {
    auto found = co_await hosts_.findLocalMac(id);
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
  const auto deadline = clock_.now() + kLocalSearchWindow;
  while (true) {
    co_await probe_.probeLocalMac(std::nullopt);
    if (auto found = reachableLocalMacAmong(hosts_.foundLocalHosts(), device, route)) co_return found;
    // A cancelled pause ends the search: the clock would not move on and the
    // loop would spin until the model goes.
    if (!co_await pauseFor(sleeper_, kLocalSearchPause)) co_return std::nullopt;
    if (clock_.now() >= deadline) co_return std::nullopt;
  }
}

ModelResult<std::string> RouteChoicePart::legacyLocalPairingCode(const LocalNetworkMac& mac, bool allowImported) {
  if (chosen_.localAuthorizationV2Path(mac).kind() != VantrelLocalAuthorizationV2Path::Kind::legacy) {
    return std::string();
  }
  const auto& draft = state_.localPairingCodeEntryDraft.peek();
  const auto typed = draft && draft->deviceId == mac.device.id ? std::optional(draft->code) : std::nullopt;
  const auto stored = chosen_.storedLocalPairingCodeText(mac.device.id);
  if (auto chosen =
          chooseLegacyLocalPairingCode(typed, stored, state_.importedLocalPairingCode.peek(), allowImported)) {
    chosen_.storeLocalPairingCode(chosen->code, mac);
    if (chosen->source == LocalPairingCodeSource::imported) state_.importedLocalPairingCode.set(std::nullopt);
    return chosen->code;
  }
  auto physical = chosen_.physicalLocalPairingCode(mac);
  if (!physical) return Unexpected{physical.error()};
  if (!*physical) return std::string();
  chosen_.storeLocalPairingCode(**physical, mac);
  return **physical;
}

asio::awaitable<void> RouteChoicePart::prepareLocalNetworkRoute(LocalNetworkMac mac, bool allowImportedPairingCode) {
  routes_.privateMeshAutofillFailure.set(std::nullopt);
  privateMeshReadinessRequest.set(std::nullopt);
  applyRouteChoice(ConnectionRouteKind::localNetwork, mac.device.id);
  if (const auto& bound = switched_.localAuthorizationSession();
      bound &&
      !(bound->hostId == mac.device.id && mac.device.publicKey && bound->hostIdentityKey == *mac.device.publicKey)) {
    switched_.endLocalAuthorizationV2Session();
  }
  syncRouteDrafts(mac.device.id);
  state_.selectedDevice.set(mac.device);
  state_.selectedLocalMac.set(mac);
  state_.selectedDirectMac.set(std::nullopt);
  refreshActiveRouteLabel(mac);
  // Called for what it stores: the code found is kept for this host, a used
  // imported code is cleared. Nothing it says stops the preparation.
  (void)legacyLocalPairingCode(mac, allowImportedPairingCode);

  auto fail = [&](const ModelError& error) {
    if (isCancellationError(error)) return;
    state_.selectedDeviceSnapshot.set(std::nullopt);
    // Said plainly: nothing is wrong with the host, its owner has decided
    // (or has yet to) on this controller's key.
    if (const auto decision = ownerApprovalDecision(error)) {
      sessions_.showOwnerApprovalDecision(*decision);
      return;
    }
    // The host's screen then offers its Local Pairing section; a fault card
    // above it would send a first-time person to the developers.
    if (isPairingCodeNeededWithoutAccount(error)) {
      state_.lastMessage.set(std::nullopt);
      return;
    }
    const bool accountRoute = isAccountRouteFailure(error) && !isLocalMacUnreachableError(error);
    sessions_.showStatus(localMacInspectionFailureMessage(mac.device.name, error),
                         accountRoute ? std::optional(mac.device.id) : std::nullopt);
  };
  auto prepared = co_await authorization_.prepareLocalAuthorizationV2(mac);
  if (!prepared) co_return fail(prepared.error());
  state_.selectedLocalMac.set(*prepared);
  state_.selectedDevice.set(prepared->device);
  syncRouteDrafts(prepared->device.id);
  if (auto trusted = credentials_.checkTrustedDeviceKey(prepared->device); !trusted) co_return fail(trusted.error());

  tasks_.start([this, mac = *prepared](std::shared_ptr<ModelTask> task) {
    return refreshPrivateMeshAutofillTask(std::move(task), mac);
  });

  if (switched_.localAuthorizationSession()) {
    state_.selectedDeviceSnapshot.set(std::nullopt);
    state_.lastMessage.set(std::string(kCommandChannelReadyMessage));
    co_return;
  }
  auto detail = co_await inspectLocalMac(*prepared);
  if (!detail) co_return fail(detail.error());
  state_.selectedDevice.set(detail->device);
  syncRouteDrafts(detail->device.id);
  state_.selectedDeviceSnapshot.set(detail->snapshot);
  state_.lastMessage.set(std::nullopt);
}

// ---- Private Mesh readiness ----

asio::awaitable<void> RouteChoicePart::refreshPrivateMeshAutofillTask(std::shared_ptr<ModelTask> task,
                                                                      LocalNetworkMac mac) {
  if (task->isCancelled()) co_return;
  // Held for the whole request, as a model operation holds the model.
  auto owner = tasks_.holdOwner();
  if (!owner) co_return;
  co_await refreshPrivateMeshAutofill(std::move(mac));
}

asio::awaitable<void> RouteChoicePart::refreshPrivateMeshAutofill(LocalNetworkMac mac) {
  const std::string id = mac.device.id;
  auto stillSelected = [&] {
    const auto& selected = state_.selectedLocalMac.peek();
    return selected && selected->device.id == id;
  };
  if (!stillSelected()) co_return;
  const PrivateMeshReadinessRequest request{id, randomUUIDString()};
  privateMeshReadinessRequest.set(request);
  if (const auto& failure = routes_.privateMeshAutofillFailure.peek(); failure && failure->deviceId == id) {
    routes_.privateMeshAutofillFailure.set(std::nullopt);
  }
  auto current = [&] { return privateMeshReadinessRequest.peek() == std::optional(request); };

  auto readiness = co_await hosts_.fetchLocalDirectReadiness(mac);
  ModelStatus trusted;
  if (readiness) {
    // A late answer for an older request changes nothing.
    if (!current()) co_return;
    if (readiness->device.id != id) co_return privateMeshReadinessRequest.set(std::nullopt);
    trusted = credentials_.checkTrustedDeviceKey(readiness->device);
    if (trusted) {
      latestPrivateMeshReadiness.set(readiness->privateMesh);
      latestPrivateMeshReadinessDeviceId.set(id);
      // The readiness names only the mesh address; the tunnel draft keeps
      // what the saved route gave it.
      (void)routes_.autofillPrivateMeshAddress(readiness->privateMesh, id, stillSelected());
      if (current()) privateMeshReadinessRequest.set(std::nullopt);
      co_return;
    }
  }
  const ModelError error = readiness ? trusted.error() : readiness.error();
  if (current()) privateMeshReadinessRequest.set(std::nullopt);
  if (!stillSelected() || !trimmedWhitespaceAndNewlines(routes_.privateMeshURLDraft.peek().urlString).empty())
    co_return;
  if (auto text = privateMeshAutofillFailureText(error)) {
    routes_.privateMeshAutofillFailure.set(PrivateMeshAutofillFailure{id, std::move(*text)});
  }
}

// ---- travel readiness ----

TravelReadinessCheck RouteChoicePart::connectionPolicyReadinessCheck() const {
  switch (state_.connectionPolicy.peek()) {
    case VantrelConnectionPolicy::localOnly:
      return {"Policy", TravelReadinessStatus::warning,
              "Travel access needs the same Wi-Fi or another private network.", "wifi"};
    case VantrelConnectionPolicy::directPreferred:
      return {"Policy", TravelReadinessStatus::warning, "Private Mesh routes are preferred and TURN relay is blocked.",
              "point.3.connected.trianglepath.dotted"};
    case VantrelConnectionPolicy::relayAllowed: break;
  }
  return {"Policy", TravelReadinessStatus::warning, "Legacy relay setting is ignored. TURN relay is blocked.",
          "network.slash"};
}

asio::awaitable<DirectInfrastructureReadinessResult> RouteChoicePart::directInfrastructureReadiness(
    std::optional<LocalNetworkMac> mac) {
  if (!mac) {
    co_return DirectInfrastructureReadinessResult{
        {{"Direct Setup Scan", TravelReadinessStatus::untested,
          "Run this while on the same Wi-Fi as the computer to check Private Mesh, IPv6, STUN, and direct security "
          "guardrails.",
          "checklist"}},
        std::nullopt};
  }
  auto blocked = [](const ModelError& error) {
    return DirectInfrastructureReadinessResult{
        {{"Direct Setup Scan", TravelReadinessStatus::blocked, error.localizedDescription(), "checklist"}},
        std::nullopt};
  };
  if (auto allowed = credentials_.requireLegacyLocalPathAllowed(*mac); !allowed) co_return blocked(allowed.error());
  auto readiness = co_await hosts_.fetchLocalDirectReadiness(*mac);
  if (!readiness) co_return blocked(readiness.error());
  co_return DirectInfrastructureReadinessResult{makeDirectInfrastructureReadinessChecks(*readiness),
                                                std::move(*readiness)};
}

asio::awaitable<ModelResult<DeviceDetailResponse>> RouteChoicePart::inspectLocalMac(LocalNetworkMac mac) {
  if (auto allowed = credentials_.requireLegacyLocalPathAllowed(mac); !allowed) co_return Unexpected{allowed.error()};
  auto routed = controlRouteForLocalMac(mac);
  if (!routed) co_return Unexpected{routed.error()};
  Result<DeviceDetailResponse, ControlPlaneError> detail =
      Unexpected{ControlPlaneError(VantrelAPIError::invalidResponse())};
  if (*routed) {
    // A host that must be updated is reached through its saved route.
    auto& [route, saved] = **routed;
    if (const auto& selected = state_.selectedLocalMac.peek(); selected && selected->device.id == mac.device.id) {
      state_.activeRouteLabel.set(std::string(shortTitle(saved.routeKind)));
    }
    detail = co_await route.api.deviceDetail(route.controllerToken, mac.device.id);
  } else {
    auto identity = credentials_.controllerDeviceIdentity();
    auto token = localDirectAccessToken(mac, std::nullopt);
    if (!token) co_return Unexpected{token.error()};
    VantrelAPIClient client = credentials_.routeClient(mac.baseURL, identity ? std::optional(*identity) : std::nullopt);
    detail = co_await client.deviceDetail(std::move(*token), mac.device.id);
  }
  if (!detail) co_return Unexpected{ModelError(detail.error())};
  if (auto trusted = credentials_.checkTrustedDeviceKey(detail->device); !trusted)
    co_return Unexpected{trusted.error()};
  co_return std::move(*detail);
}

asio::awaitable<void> RouteChoicePart::runTravelReadinessCheck(std::optional<Device> given) {
  using S = TravelReadinessStatus;
  if (isTravelReadinessRunning.peek()) co_return;
  isTravelReadinessRunning.set(true);
  const std::optional<Device> device = given ? given : state_.selectedDevice.peek();
  std::optional<LocalNetworkMac> local = routes_.localHostFor(device ? std::optional(device->id) : std::nullopt);
  VantrelMeshAccessInputs inputs;
  inputs.connectionPolicy = state_.connectionPolicy.peek();
  inputs.localNetworkReachable = local.has_value();
  std::vector<TravelReadinessCheck> checks;
  if (!local) {
    checks.push_back(
        {"Local Network", S::untested, "No local Mac is reachable from this network right now.", "wifi.slash"});
  } else if (auto inspected = co_await inspectLocalMac(*local); inspected) {
    checks.push_back({"Local Network", S::ready, "Ready on this Wi-Fi without the coordinator.", "wifi"});
    inputs.localPairingReady = true;
  } else {
    checks.push_back({"Local Network", S::blocked, inspected.error().localizedDescription(), "wifi.exclamationmark"});
  }
  auto direct = co_await directInfrastructureReadiness(local);
  checks.insert(checks.end(), direct.checks.begin(), direct.checks.end());
  if (const auto& r = direct.readiness) {
    const auto& s = r->security;
    inputs.directSecurityReady = r->directAccessTokenAvailable && r->requiresHTTPS &&
                                 s.localPairingRestrictedToLocalPeers && s.localDeviceMetadataRestrictedToLocalPeers &&
                                 s.directAccessUsesSeparateSecret && s.requiresOwnerApprovedControllerKey &&
                                 s.plainHTTPRejectedByController && s.publicDirectAccessRequiresHTTPSProxy &&
                                 s.failedAuthRateLimited;
    inputs.globalIPv6Available = !r->globalIPv6Addresses.empty();
    inputs.stunConfigured = !r->stunURLs.empty();
  }

  const auto mesh = device ? routes_.savedRoute(device->id, DirectAccessRouteKind::privateMesh) : std::nullopt;
  if (!mesh) {
    checks.push_back({"Private Mesh Route", S::untested, "No Private Mesh HTTPS profile is saved for this Mac yet.",
                      "point.3.connected.trianglepath.dotted"});
  } else {
    inputs.privateMeshProfileSaved = true;
    auto probed = co_await routes_.probeSavedRoute(*mesh);
    if (probed) {
      if (!(probed->detail.device == probed->route.device)) {
        routes_.storeSavedRoute(probed->route.withDevice(probed->detail.device, routes_.routeTimestamp()));
      }
      checks.push_back({"Private Mesh Route", S::ready,
                        "Private HTTPS mesh route is reachable without public router ports.",
                        "point.3.connected.trianglepath.dotted"});
      inputs.privateMeshHTTPSReachable = true;
      if (!direct.readiness) inputs.directSecurityReady = true;
    } else {
      checks.push_back({"Private Mesh Route", S::blocked, probed.error().localizedDescription(),
                        "point.3.filled.connected.trianglepath.dotted"});
    }
  }

  auto token = tokens_.read(VantrelTokenKey::controllerToken);
  if (!token) {
    checks.push_back({"Coordinator", S::blocked, ModelError(token.error()).localizedDescription(), "network.slash"});
  } else if (!*token || !device) {
    if (state_.connectionPolicy.peek() == VantrelConnectionPolicy::directPreferred) {
      checks.push_back({"Coordinator", S::blocked, "Coordinator route is not offered for control.", "network.slash"});
    }
  } else if (auto detail = co_await api_.deviceDetail(**token, device->id); !detail) {
    checks.push_back({"Coordinator", S::blocked, ModelError(detail.error()).localizedDescription(), "network.slash"});
  } else if (detail->device.status == "online") {
    checks.push_back({"Coordinator", S::ready, "Paired Mac is online through the coordinator.", "network"});
    inputs.coordinatorReachable = true;
  } else {
    checks.push_back({"Coordinator", S::blocked, "Paired Mac reports " + detail->device.status + ".", "network"});
  }

  checks.push_back(connectionPolicyReadinessCheck());
  if (device) {
    const bool trusted = device->publicKey && !std::string(trimmedWhitespaceAndNewlines(*device->publicKey)).empty();
    checks.push_back(
        trusted
            ? TravelReadinessCheck{"Device Trust", S::ready,
                                   "Commands and fallback frames are encrypted to this computer's key.", "lock.shield"}
            : TravelReadinessCheck{"Device Trust", S::blocked, "The selected computer is missing a trusted public key.",
                                   "lock.slash"});
    inputs.deviceTrusted = trusted;
  }
  checks.insert(checks.begin(), makeAccessPlanReadinessCheck(VantrelMeshAccessPlan::make(inputs)));
  TravelReadinessReport report;
  report.title = travelReadinessTitle(checks);
  report.summary = travelReadinessSummary(checks);
  report.checkedAt = VantrelISO8601::format(clock_.wallNow());
  report.checks = std::move(checks);
  travelReadinessReport.set(std::move(report));
  isTravelReadinessRunning.set(false);
}

std::optional<PrivateMeshServeNotice> RouteChoicePart::privateMeshReadinessNotice(const std::string& deviceId) const {
  std::optional<PrivateMeshReadiness> readiness;
  if (latestPrivateMeshReadinessDeviceId() == std::optional<std::string>(deviceId))
    readiness = latestPrivateMeshReadiness();
  const auto selected = RoutesPart::verifiedPrivateMeshRoute(state_.selectedDirectMac());
  const bool verified =
      selected && selected->deviceId == deviceId && routes_.privateMeshVerification().isProven(*selected);
  return privateMeshServeNotice(readiness, verified);
}

std::optional<std::string> RouteChoicePart::privateMeshServeCommandFor(const std::string& deviceId) const {
  if (latestPrivateMeshReadinessDeviceId() != std::optional<std::string>(deviceId)) return std::nullopt;
  return privateMeshServeCommand(latestPrivateMeshReadiness());
}

std::optional<std::string> RouteChoicePart::privateMeshAutofillFailureMessage() const {
  const auto& failure = routes_.privateMeshAutofillFailure();
  if (!failure) return std::nullopt;
  const auto& local = state_.selectedLocalMac();
  std::optional<std::string> selectedId = local ? std::optional<std::string>(local->device.id) : std::nullopt;
  if (selectedId != std::optional<std::string>(failure->deviceId)) return std::nullopt;
  return failure->message;
}

}  // namespace vantrel
