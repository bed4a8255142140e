// The saved routes: the stored list, saving a route with the host's
// direct-access configuration and probing it, the token's rotation and
// revocation, and the route address drafts.
#include "controller/model/RoutesPart.h"

#include <algorithm>
#include <set>
#include <utility>

#include "controller/model/RouteChoice.h"
#include "controller/model/SupportRoutines.h"
#include "controller/routes/Ordering.h"
#include "core/identity/LocalPairingRequestProof.h"
#include "core/localauth/SealedLocalCredentials.h"
#include "core/util/ISO8601.h"
#include "core/util/Text.h"
#include "core/util/URL.h"
#include "core/util/URLEncoding.h"

namespace vantrel {

bool isLocalV2FenceFree(VantrelLocalAuthorizationV2FenceState state, ModelError* error) {
  switch (state) {
    case VantrelLocalAuthorizationV2FenceState::none: return true;
    case VantrelLocalAuthorizationV2FenceState::identityMismatch:
      *error = ModelError(VantrelLocalAuthorizationError::pairingRequired);
      return false;
    case VantrelLocalAuthorizationV2FenceState::match:
    case VantrelLocalAuthorizationV2FenceState::unavailable:
      *error = ModelError(VantrelLocalAuthorizationError::updateRequired);
      return false;
  }
  return false;
}

RoutesPart::RoutesPart(ObservationRegistrar& registrar, SavedRouteSelection& selection, RevokedRouteSession& revoked,
                       RouteCredentials& credentials, LocalHostAccess& hosts,
                       Observable<std::optional<std::string>>& lastMessage, SettingsStore& defaults, TokenStore& tokens,
                       EnvironmentLookup environment, const VantrelLocalAuthorizationV2LegacyFenceStore& fences,
                       const Clock& clock)
    : registrar_(registrar),
      selection_(selection),
      revoked_(revoked),
      credentials_(credentials),
      hosts_(hosts),
      lastMessage_(lastMessage),
      defaults_(defaults),
      fences_(fences),
      clock_(clock),
      store_(defaults, tokens, std::move(environment)) {
  preferIntegratedWireGuardUnderlay.setFollowUp([this] {
    const auto saved = defaults_.setBool(kIntegratedWireGuardUnderlayKey, preferIntegratedWireGuardUnderlay.peek());
    if (auto message = unsavedSettingMessage("The tunnel preference", saved)) lastMessage_.set(std::move(*message));
  });
}

bool RoutesPart::keepsRoute(const DirectInternetMac& route) const {
  return fences_.fenceState(route.device.id, route.device.publicKey) == VantrelLocalAuthorizationV2FenceState::none;
}

void RoutesPart::load() {
  if (auto stored = store_.load()) {
    std::vector<DirectInternetMac> kept;
    for (auto& route : stored->routes) {
      if (keepsRoute(route)) {
        kept.push_back(std::move(route));
      } else {
        routesKeptAside_.push_back(std::move(route));
      }
    }
    unreadableRoutes_ = std::move(stored->unreadable);
    directInternetMacs.set(std::move(kept));
  }
  preferIntegratedWireGuardUnderlay.set(defaults_.getBool(kIntegratedWireGuardUnderlayKey).value_or(false));
}

void RoutesPart::persist() {
  // The routes kept aside (fenced hosts) go back to storage unless the list
  // now holds a route of the same id.
  std::vector<DirectInternetMac> all = directInternetMacs.peek();
  std::set<std::string> ids;
  for (const auto& route : all) ids.insert(route.id());
  for (const auto& route : routesKeptAside_) {
    if (!ids.count(route.id())) all.push_back(route);
  }
  store_.save(all, unreadableRoutes_);
}

void RoutesPart::replaceSavedRoutes(std::vector<DirectInternetMac> routes) {
  directInternetMacs.set(std::move(routes));
  persist();
}

std::string RoutesPart::routeTimestamp() const { return VantrelISO8601::format(clock_.wallNow()); }

// ---- the list ----

std::optional<DirectInternetMac> RoutesPart::savedRoute(const std::string& deviceId, DirectAccessRouteKind kind) const {
  for (const auto& route : directInternetMacs()) {
    if (route.device.id == deviceId && route.routeKind == kind) return route;
  }
  return std::nullopt;
}

std::optional<DirectInternetMac> RoutesPart::underlayOrderedSavedRoute(const std::string& deviceId) const {
  const bool tunnelFirst = preferIntegratedWireGuardUnderlay.peek();
  const auto first = tunnelFirst ? DirectAccessRouteKind::integratedWireGuard : DirectAccessRouteKind::privateMesh;
  const auto second = tunnelFirst ? DirectAccessRouteKind::privateMesh : DirectAccessRouteKind::integratedWireGuard;
  if (auto route = savedRoute(deviceId, first)) return route;
  return savedRoute(deviceId, second);
}

std::optional<DirectInternetMac> RoutesPart::preferredSavedRoute(const LocalNetworkMac& mac) const {
  std::vector<DirectInternetMac> candidates;
  for (const auto& route : directInternetMacs()) {
    if (isUsableSavedRoute(route, mac.device)) candidates.push_back(route);
  }
  std::stable_sort(candidates.begin(), candidates.end(), savedRouteRecencyOrder);
  auto firstOf = [&](DirectAccessRouteKind kind) -> std::optional<DirectInternetMac> {
    for (const auto& route : candidates) {
      if (route.routeKind == kind) return route;
    }
    return std::nullopt;
  };
  if (preferIntegratedWireGuardUnderlay()) {
    if (auto route = firstOf(DirectAccessRouteKind::integratedWireGuard)) return route;
  }
  if (auto route = firstOf(DirectAccessRouteKind::privateMesh)) return route;
  return firstOf(DirectAccessRouteKind::integratedWireGuard);
}

std::vector<DirectInternetMac> RoutesPart::routesOfKind(DirectAccessRouteKind kind) const {
  std::vector<DirectInternetMac> out;
  for (const auto& route : directInternetMacs()) {
    if (route.routeKind == kind) out.push_back(route);
  }
  return out;
}

DirectInternetMac RoutesPart::storeSavedRoute(const DirectInternetMac& route) {
  DirectInternetMac stored;
  directInternetMacs.set(withSavedRoute(directInternetMacs.peek(), route, &stored));
  persist();
  return stored;
}

void RoutesPart::refreshSavedRoutesForDevice(const Device& device, const std::string& tokenSecret,
                                             const std::string& timestamp, DirectAccessHostProtocol protocol) {
  const auto routes = directInternetMacs.peek();
  for (std::size_t i = 0; i < routes.size(); ++i) {
    if (routes[i].device.id != device.id) continue;
    directInternetMacs.mutate([&](std::vector<DirectInternetMac>& list) {
      list[i] = list[i].withTokenSecret(tokenSecret, device, timestamp, combined(list[i].hostProtocol, protocol));
    });
  }
  persist();
}

DirectInternetMac RoutesPart::renewSavedRoute(const DirectInternetMac& route, const DirectAccessConfigResponse& config,
                                              bool localProven) {
  const std::string now = routeTimestamp();
  // A route never moves back from localV2.
  const auto protocol = (route.hostProtocol == DirectAccessHostProtocol::localV2 || localProven)
                            ? DirectAccessHostProtocol::localV2
                            : DirectAccessHostProtocol::prooflessLegacy;
  refreshSavedRoutesForDevice(config.device, config.tokenSecret, now, protocol);
  DirectInternetMac renewed = route;
  renewed.device = config.device;
  renewed.tokenSecret = config.tokenSecret;
  renewed.updatedAt = now;
  renewed.hostProtocol = protocol;
  return storeSavedRoute(renewed);
}

void RoutesPart::removeSavedRoute(const DirectInternetMac& route) {
  auto routes = directInternetMacs.peek();
  removeSavedRoutesMatching(routes, route);
  replaceSavedRoutes(std::move(routes));
  if (const auto& selected = selection_.selectedSavedRoute();
      selected && selected->device.id == route.device.id && selected->routeKind == route.routeKind) {
    selection_.leaveSelectedSavedRoute(true);
  }
  lastMessage_.set(std::string(title(route.routeKind)) + " route removed from this iPhone.");
}

void RoutesPart::forgetSavedRoutesOf(const std::string& deviceId) {
  auto routes = directInternetMacs.peek();
  std::erase_if(routes, [&](const DirectInternetMac& route) { return route.device.id == deviceId; });
  replaceSavedRoutes(std::move(routes));
  clearSelectedSavedRoute();
}

void RoutesPart::clearSelectedSavedRoute() {
  selection_.leaveSelectedSavedRoute(false);
  directInternetURLString.set("");
  setIntegratedWireGuardURLString("");
  setPrivateMeshURLString("");
}

// ---- upkeep over the local network ----

std::optional<LocalNetworkMac> RoutesPart::localHostFor(const std::optional<std::string>& deviceId) const {
  if (const auto& local = selection_.selectedLocalHost()) return local;
  if (!deviceId) return std::nullopt;
  for (const auto& mac : hosts_.foundLocalHosts()) {
    if (mac.device.id == *deviceId) return mac;
  }
  return std::nullopt;
}

void RoutesPart::reportMaintenanceFailure(std::string_view prefix, const ModelError& error) {
  if (!isCancellationError(error)) lastMessage_.set(std::string(prefix) + error.localizedDescription());
}

std::optional<RoutesPart::LocalMaintenance> RoutesPart::localMaintenanceTarget(const DirectInternetMac& route,
                                                                               std::string_view offNetworkMessage,
                                                                               std::string_view prefix) {
  auto local = localHostFor(route.device.id);
  if (!local) {
    lastMessage_.set(std::string(offNetworkMessage));
    return std::nullopt;
  }
  if (auto allowed = credentials_.requireLegacyLocalPathAllowed(*local); !allowed) {
    reportMaintenanceFailure(prefix, allowed.error());
    return std::nullopt;
  }
  auto identity = credentials_.controllerDeviceIdentity();
  VantrelAPIClient client =
      credentials_.routeClient(local->baseURL, identity ? std::optional(*identity) : std::nullopt);
  auto token = credentials_.localPairingRequestToken(*local, std::nullopt);
  if (!token) {
    reportMaintenanceFailure(prefix, token.error());
    return std::nullopt;
  }
  return LocalMaintenance{std::move(*local), std::move(client), std::move(*token)};
}

asio::awaitable<void> RoutesPart::rotateDirectToken(std::optional<Device> device) {
  if (isDirectAccessMutationRunning.peek()) co_return;
  if (revoked_.isSessionLive()) {
    lastMessage_.set("End the active session before rotating the Direct token.");
    co_return;
  }
  BusyFlag busy(isDirectAccessMutationRunning);
  const std::optional<Device> target = device ? device : selection_.selectedHostDevice();
  std::optional<DirectInternetMac> route;
  if (target) route = underlayOrderedSavedRoute(target->id);
  if (!route) route = selection_.selectedSavedRoute();
  if (!route) {
    lastMessage_.set("Save a Private Mesh route before rotating its token.");
    co_return;
  }
  constexpr std::string_view prefix = "Could not rotate Direct token: ";
  auto maintenance = localMaintenanceTarget(
      *route, "Token rotation must be done while this iPhone is on the same Wi-Fi as the Mac.", prefix);
  if (!maintenance) co_return;
  auto fail = [&](const ModelError& error) { reportMaintenanceFailure(prefix, error); };
  std::string token = maintenance->token;
  auto sealed = co_await maintenance->client.rotateLocalDirectAccess(std::move(token));
  if (!sealed) co_return fail(ModelError(sealed.error()));
  auto config = credentials_.openLegacyDirectAccessConfig(EncryptedDirectAccessConfigResponse{std::move(*sealed)},
                                                          maintenance->token, maintenance->mac);
  if (!config) co_return fail(config.error());
  if (auto trusted = credentials_.checkTrustedDeviceKey(config->device); !trusted) co_return fail(trusted.error());
  const DirectInternetMac stored = renewSavedRoute(*route, *config, isProven(maintenance->mac.legacyProofState));
  if (const auto selected = selection_.selectedHostDevice(); selected && selected->id == route->device.id) {
    selection_.showSavedRoute(stored, config->device);
    lastMessage_.set(
        "Direct token rotated. Other saved routes for this Mac were updated on this iPhone; other phones must "
        "re-save access from local Wi-Fi.");
  }
}

asio::awaitable<void> RoutesPart::revokeRouteAccess(DirectInternetMac route) {
  if (isDirectAccessMutationRunning.peek()) co_return;
  BusyFlag busy(isDirectAccessMutationRunning);
  constexpr std::string_view prefix = "Could not revoke route access: ";
  auto target = localMaintenanceTarget(
      route, "Direct access can only be revoked while this iPhone is on the same Wi-Fi as the Mac.", prefix);
  if (!target) co_return;
  std::string token = target->token;
  auto answer = co_await target->client.revokeLocalDirectAccess(std::move(token));
  if (!answer) co_return reportMaintenanceFailure(prefix, ModelError(answer.error()));
  if (auto trusted = credentials_.checkTrustedDeviceKey(answer->device); !trusted) {
    co_return reportMaintenanceFailure(prefix, trusted.error());
  }
  auto routes = directInternetMacs.peek();
  removeSavedRoutesOfDevice(routes, route);
  replaceSavedRoutes(std::move(routes));
  if (const auto& selected = selection_.selectedSavedRoute(); selected && selected->device.id == route.device.id) {
    clearSelectedSavedRoute();
  }
  revoked_.dropSavedRouteSession(route.device.id);
  const auto ended = answer->endedSessionIds.size();
  lastMessage_.set(ended == 0
                       ? "Route access revoked on the Mac. Saved Private Mesh routes must be created again from "
                         "local Wi-Fi."
                       : "Route access revoked on the Mac and " + std::to_string(ended) + " active session ended.");
}

// ---- saving and probing ----

std::optional<VerifiedPrivateMeshRoute> RoutesPart::verifiedPrivateMeshRoute(
    const std::optional<DirectInternetMac>& selected) {
  if (!selected || selected->routeKind != DirectAccessRouteKind::privateMesh) return std::nullopt;
  return VerifiedPrivateMeshRoute{selected->device.id, selected->baseURLString};
}

void RoutesPart::setPrivateMeshVerification(const VerifiedPrivateMeshRoute& route) {
  auto selected = verifiedPrivateMeshRoute(selection_.selectedSavedRoute());
  privateMeshVerification.mutate([&](PrivateMeshRouteVerification& v) { v.record(route, selected); });
}

asio::awaitable<void> RoutesPart::saveDirectAccessRoute(DirectAccessRouteKind kind, std::optional<Device> device) {
  const std::string kindTitle(title(kind));
  if (kind == DirectAccessRouteKind::directInternet) {
    lastMessage_.set("Direct Internet has been removed. Use Private Mesh.");
    co_return;
  }
  auto report = [&](const ModelError& error) {
    if (isCancellationError(error)) return;
    if (const auto* route = error.as<VantrelRouteError>()) {
      lastMessage_.set(route->errorDescription());
    } else {
      lastMessage_.set("Could not save " + kindTitle + " route: " + error.localizedDescription());
    }
  };
  const PrivateMeshRouteDraft remembered = draftPropertyFor(kind).peek();
  auto address = normalizedPrivateRouteURL(remembered.urlString);
  if (!address) {
    report(address.error());
    co_return;
  }
  std::optional<Device> target = device ? device : selection_.selectedHostDevice();
  if (target && (!remembered.ownerDeviceId || *remembered.ownerDeviceId != target->id)) {
    lastMessage_.set("Reselect " + target->name + " over Local Network before saving its " + kindTitle +
                     " route: the address shown was collected for a different Mac.");
    co_return;
  }
  std::optional<LocalNetworkMac> local = localHostFor(target ? std::optional(target->id) : std::nullopt);
  if (!local) {
    report(ModelError(VantrelRouteError::Kind::missingDirectAccessToken));
    co_return;
  }
  if (auto allowed = credentials_.requireLegacyLocalPathAllowed(*local); !allowed) {
    report(allowed.error());
    co_return;
  }
  isDirectAccessMutationRunning.set(true);
  auto config = co_await hosts_.obtainDirectAccessConfig(*local);
  isDirectAccessMutationRunning.set(false);
  if (!config) {
    report(config.error());
    co_return;
  }
  const std::string timestamp = routeTimestamp();
  const bool proven = isProven(local->legacyProofState);
  std::optional<DirectInternetMac> existing = savedRoute(config->device.id, kind);
  const auto candidate = proven ? DirectAccessHostProtocol::localV2 : DirectAccessHostProtocol::prooflessLegacy;
  const auto protocol = existing ? combined(candidate, existing->hostProtocol) : candidate;
  refreshSavedRoutesForDevice(config->device, config->tokenSecret, timestamp, protocol);
  DirectInternetMac route{
      config->device, *address, config->tokenSecret, existing ? existing->createdAt : timestamp, timestamp,
      kind,           protocol};
  if (auto current = savedRoute(config->device.id, kind))
    route.hostProtocol = combined(route.hostProtocol, current->hostProtocol);
  DirectInternetMac stored = storeSavedRoute(route);
  const auto selected = selection_.selectedHostDevice();
  if (selected && selected->id == config->device.id) {
    const auto& draft = draftPropertyFor(kind).peek();
    if (draft.ownerDeviceId == std::optional<std::string>(config->device.id) &&
        draft.urlString == remembered.urlString) {
      setRouteDraft(*address, kind, config->device.id);
    }
    if (kind == DirectAccessRouteKind::privateMesh) {
      privateMeshVerification.mutate([](PrivateMeshRouteVerification& v) { v.provenRoute.reset(); });
    }
    selection_.showSavedRoute(stored, std::nullopt);
  }
  auto host = splitURL(*address);
  lastMessage_.set(kindTitle + " route saved. Use HTTPS to " + (host && host->host ? *host->host : *address) +
                   "; never expose the plain local port.");
}

void RoutesPart::saveDirectInternetRoute() {
  lastMessage_.set("Direct Internet has been removed. Use Private Mesh for no-public-port access away from home.");
}

asio::awaitable<ModelResult<SavedRouteProbe>> RoutesPart::probeSavedRoute(DirectInternetMac route) {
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

asio::awaitable<ModelResult<DirectInternetMac>> RoutesPart::refreshSavedRouteToken(DirectInternetMac route) {
  auto local = co_await hosts_.findLocalMac(route.device.id);
  if (!local) co_return Unexpected{ModelError(VantrelRouteError::Kind::missingDirectAccessToken)};
  if (auto allowed = credentials_.requireLegacyLocalPathAllowed(*local); !allowed)
    co_return Unexpected{allowed.error()};
  auto readiness = co_await hosts_.fetchLocalDirectReadiness(*local);
  if (!readiness) co_return Unexpected{readiness.error()};
  if (!readiness->directAccessTokenAvailable) {
    co_return Unexpected{ModelError(VantrelRouteError::Kind::directAccessRevokedOnMac)};
  }
  auto config = co_await hosts_.obtainDirectAccessConfig(*local);
  if (!config) co_return Unexpected{config.error()};
  co_return renewSavedRoute(route, *config, isProven(local->legacyProofState));
}

asio::awaitable<ModelResult<DeviceDetailResponse>> RoutesPart::fetchSavedRouteDeviceDetail(DirectInternetMac route) {
  ModelError fenced;
  if (!isLocalV2FenceFree(fences_.fenceState(route.device.id, route.device.publicKey), &fenced)) {
    co_return Unexpected{fenced};
  }
  if (!route.baseURL()) co_return Unexpected{ModelError(VantrelRouteError::Kind::invalidDirectInternetURL)};
  // The route's own probe: the host's record and snapshot through the route
  // with the route's token.
  auto identity = credentials_.controllerDeviceIdentity();
  if (!identity) co_return Unexpected{identity.error()};
  // The route's token never travels in the clear: it is sealed for the
  // host's key, and the request is signed with the controller's.
  std::string credential = route.tokenSecret;
  if (route.device.publicKey) {
    auto sealed = sealDirectCredential(route.tokenSecret, randomBase64URLNonce(), *identity, *route.device.publicKey);
    if (sealed) credential = std::move(*sealed);
  }
  VantrelAPIClient client = credentials_.routeClient(route.baseURLString, *identity);
  auto detail = co_await client.deviceDetail(std::move(credential), route.device.id);
  if (!detail) co_return Unexpected{ModelError(detail.error())};
  if (auto checked = credentials_.checkTrustedDeviceKey(detail->device); !checked)
    co_return Unexpected{checked.error()};
  co_return std::move(*detail);
}

asio::awaitable<void> RoutesPart::testPrivateMeshRoute(std::optional<DirectInternetMac> given) {
  std::optional<DirectInternetMac> route = given ? given : selection_.selectedSavedRoute();
  if (!route) {
    if (const auto device = selection_.selectedHostDevice()) route = underlayOrderedSavedRoute(device->id);
  }
  if (!route) {
    lastMessage_.set("Save Private Mesh access for this Mac first.");
    co_return;
  }
  const std::string kindTitle(title(route->routeKind));
  if (route->routeKind == DirectAccessRouteKind::privateMesh) {
    privateMeshVerification.mutate([](PrivateMeshRouteVerification& v) { v.provenRoute.reset(); });
  }
  auto probed = co_await probeSavedRoute(*route);
  if (!probed) {
    if (!isCancellationError(probed.error())) {
      lastMessage_.set(kindTitle + " route failed: " + probed.error().localizedDescription());
    }
    co_return;
  }
  const DeviceDetailResponse* detail = &probed->detail;
  DirectInternetMac stored = storeSavedRoute(probed->route.withDevice(detail->device, routeTimestamp()));
  const auto selected = selection_.selectedHostDevice();
  if (!selected || selected->id != route->device.id) co_return;
  selection_.showProbedSavedRoute(stored, *detail);
  if (stored.routeKind == DirectAccessRouteKind::privateMesh) {
    setPrivateMeshVerification({stored.device.id, stored.baseURLString});
  }
  lastMessage_.set(kindTitle + " route is reachable over HTTPS.");
}

// ---- drafts ----

ModelResult<std::string> RoutesPart::normalizedPrivateRouteURL(std::string_view text) {
  const std::string t = trimmedString(text);
  auto refuse = [&]() -> ModelResult<std::string> {
    return Unexpected{ModelError(asciiLowercased(t).starts_with("http://")
                                     ? VantrelRouteError::Kind::directInternetRequiresHTTPS
                                     : VantrelRouteError::Kind::invalidDirectInternetURL)};
  };
  if (t.empty()) return refuse();
  auto parts = splitURL(t);
  if (!parts || asciiLowercased(parts->scheme) != "https" || !parts->host || parts->host->empty()) return refuse();
  if (parts->query || parts->fragment) return refuse();
  const std::size_t authorityStart = t.find("//") + 2;
  const std::string_view authority =
      std::string_view(t).substr(authorityStart, t.find_first_of("/?#", authorityStart) - authorityStart);
  if (authority.find('@') != std::string_view::npos) return refuse();
  std::string url = "https://" + std::string(authority);
  if (parts->path != "/") url += parts->path;
  if (!splitURL(url)) return Unexpected{ModelError(VantrelRouteError::Kind::invalidDirectInternetURL)};
  return url;
}

Observable<PrivateMeshRouteDraft>& RoutesPart::draftPropertyFor(DirectAccessRouteKind kind) {
  return kind == DirectAccessRouteKind::integratedWireGuard ? integratedWireGuardURLDraft : privateMeshURLDraft;
}

void RoutesPart::setPrivateMeshURLString(std::string text) {
  privateMeshURLDraft.mutate([&](PrivateMeshRouteDraft& draft) {
    draft.urlString = text;
    if (draft.autofilledURLString && *draft.autofilledURLString != text) draft.autofilledURLString.reset();
  });
  if (!trimmedWhitespaceAndNewlines(text).empty()) privateMeshAutofillFailure.set(std::nullopt);
}

void RoutesPart::setIntegratedWireGuardURLString(std::string text) {
  integratedWireGuardURLDraft.mutate([&](PrivateMeshRouteDraft& draft) {
    draft.urlString = text;
    if (draft.autofilledURLString && *draft.autofilledURLString != text) draft.autofilledURLString.reset();
  });
}

void RoutesPart::syncRouteDraft(const std::string& deviceId, DirectAccessRouteKind kind) {
  if (kind == DirectAccessRouteKind::directInternet) return;
  auto saved = savedRoute(deviceId, kind);
  std::optional<std::string> address = saved ? std::optional<std::string>(saved->baseURLString) : std::nullopt;
  draftPropertyFor(kind).mutate([&](PrivateMeshRouteDraft& draft) { draft.syncOwner(deviceId, address); });
}

void RoutesPart::setRouteDraft(std::string text, DirectAccessRouteKind kind, std::optional<std::string> ownerId) {
  if (kind == DirectAccessRouteKind::directInternet) {
    directInternetURLString.set(std::move(text));
    return;
  }
  draftPropertyFor(kind).set(PrivateMeshRouteDraft{std::move(text), std::move(ownerId), std::nullopt});
}

void RoutesPart::applyImportedRouteURL(std::string text, DirectAccessRouteKind kind) {
  const auto selected = selection_.selectedHostDevice();
  setRouteDraft(std::move(text), kind, selected ? std::optional<std::string>(selected->id) : std::nullopt);
  if (kind == DirectAccessRouteKind::privateMesh) privateMeshAutofillFailure.set(std::nullopt);
}

bool RoutesPart::autofillPrivateMeshAddress(const std::optional<PrivateMeshReadiness>& readiness,
                                            const std::string& deviceId, bool allowed) {
  if (!allowed) return false;
  if (!trimmedWhitespaceAndNewlines(privateMeshURLDraft.peek().urlString).empty() ||
      savedRoute(deviceId, DirectAccessRouteKind::privateMesh)) {
    return false;
  }
  if (!readiness || !readiness->tailscaleInterfaceDetected()) return false;
  auto address = readiness->suggestedRouteURL();
  if (!address) return false;
  privateMeshURLDraft.set(PrivateMeshRouteDraft{*address, deviceId, *address});
  privateMeshAutofillFailure.set(std::nullopt);
  return true;
}

PrivateMeshSaveState RoutesPart::privateMeshDraftValidity(const Device& device,
                                                          const std::optional<LocalNetworkMac>& local) const {
  const auto& draft = privateMeshURLDraft();
  return privateMeshSaveState(local && local->device.id == device.id,
                              draft.ownerDeviceId && *draft.ownerDeviceId == device.id, draft.urlString);
}

std::optional<std::string> RoutesPart::privateMeshAddressNotice(const Device& device,
                                                                const std::optional<LocalNetworkMac>& local) const {
  const auto state = privateMeshDraftValidity(device, local);
  if (state == PrivateMeshSaveState::ready) return std::nullopt;
  if (auto saved = savedRoute(device.id, DirectAccessRouteKind::privateMesh);
      saved && trimmedString(privateMeshURLDraft().urlString) == saved->baseURLString) {
    return std::nullopt;
  }
  if (state == PrivateMeshSaveState::needsAddress) {
    return "No mesh address yet. Sign in to Tailscale on the Mac and its address fills in here, or paste the Mac's "
           "https address yourself.";
  }
  return "Connect to this Mac over Local Network first. Saving a mesh route needs the Mac to hand over its access "
         "token, which only happens while you are on the same network as the Mac.";
}

bool RoutesPart::importSetupCode(std::string_view text) {
  const std::string t = trimmedString(text);
  if (t.empty()) {
    lastMessage_.set("Setup code is empty.");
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
          credentials_.importLocalPairingCode(code);
          storedCode = true;
        }
      }
      if (auto address = find({"url", "baseurl"})) {
        if (auto normalized = normalizedPrivateRouteURL(*address)) {
          const std::string kindText = asciiLowercased(find({"kind", "route"}).value_or("private-mesh"));
          auto kind = routeKindFromRawValue(kindText);
          if (kind == DirectAccessRouteKind::directInternet) {
            lastMessage_.set("Direct Internet setup codes are retired. Use Private Mesh setup instead.");
            return false;
          }
          const auto chosen = kind == DirectAccessRouteKind::integratedWireGuard
                                  ? DirectAccessRouteKind::integratedWireGuard
                                  : DirectAccessRouteKind::privateMesh;
          applyImportedRouteURL(*normalized, chosen);
          lastMessage_.set(std::string(title(chosen)) +
                           " setup code loaded. Save the route while on the same Wi-Fi as the Mac.");
          return true;
        }
      }
      if (storedCode) {
        lastMessage_.set("Local pairing code loaded. Open the local Mac and save a route from the Mac detail screen.");
        return true;
      }
    }
  }
  auto address = normalizedPrivateRouteURL(t);
  if (!address) {
    lastMessage_.set("Setup code not recognized. Use a Vantrel setup QR or an HTTPS Private Mesh URL.");
    return false;
  }
  applyImportedRouteURL(*address, DirectAccessRouteKind::privateMesh);
  lastMessage_.set("Private Mesh URL loaded. Save the route while on the same Wi-Fi as the Mac.");
  return true;
}

}  // namespace vantrel
