// Local discovery (the browser, its watchdog, the early and direct fallback
// probes, the dns-sd fallback) and the account-based split of found hosts.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "controller/model/Ordering.h"
#include "controller/model/VantrelAppModel.h"
#include "controller/routes/DnsSdFallback.h"
#include "controller/routes/HostURL.h"
#include "core/concurrency/IoRuntime.h"
#include "core/concurrency/RunOn.h"
#include "core/concurrency/Tasks.h"
#include "core/util/Text.h"

namespace vantrel {
namespace {

constexpr std::string_view kInspectPrefix = "Could not inspect local Mac ";
constexpr std::string_view kResolvePrefix = "Could not resolve local Mac ";

bool isPerServiceText(std::string_view text) {
  return text.starts_with(kInspectPrefix) || text.starts_with(kResolvePrefix);
}

std::optional<std::string> benchmarkDeviceHostName(const Device& device, const EnvironmentLookup& environment) {
  auto read = [&](const char* name) -> std::optional<std::string> {
    auto value = environment(name);
    if (!value) return std::nullopt;
    return std::string(trimmedWhitespaceAndNewlines(*value));
  };
  auto id = read("VANTREL_BENCHMARK_DEVICE_ID");
  auto name = read("VANTREL_BENCHMARK_DEVICE_NAME");
  const bool matches = (id && !id->empty() && *id == device.id) || (name && !name->empty() && *name == device.name);
  if (!matches) return std::nullopt;
  return read("VANTREL_BENCHMARK_DEVICE_HOSTNAME");
}

}  // namespace

std::optional<std::string> bonjourLocalHostName(const Device& device, const EnvironmentLookup& environment) {
  std::string host = device.hostname ? std::string(trimmedWhitespaceAndNewlines(*device.hostname)) : std::string();
  if (host.empty()) host = benchmarkDeviceHostName(device, environment).value_or("");
  if (host.empty()) return std::nullopt;
  if (host.ends_with('.')) host.pop_back();
  const std::string lower = asciiLowercased(host);
  if (lower.ends_with(".local")) return host;
  if (lower.ends_with(kPrivateMeshNameSuffix)) {
    for (std::string_view label : splitKeepingEmpty(host, '.')) {
      if (!label.empty()) return std::string(label) + ".local";
    }
    return std::nullopt;
  }
  if (host.find('.') != std::string::npos) return std::nullopt;
  return host + ".local";
}

void VantrelAppModel::stampDiscoveryEvent() { localNetworkDiscoveryLastEventAt_ = deps_.clock->now(); }

void VantrelAppModel::setLocalNetworkDiscoveryEnabled(bool enabled) {
  if (enabled == localNetworkDiscoveryEnabled.peek()) return;
  localNetworkDiscoveryEnabled.set(enabled);
  (void)defaults_.setBool(kLocalNetworkEnabledKey, enabled);
  if (enabled) {
    lastMessage.set(std::nullopt);
    startLocalNetworkDiscovery();
    return;
  }
  stopLocalNetworkDiscovery();
  if (selectedLocalMac.peek()) {
    selectedLocalMac.set(std::nullopt);
    const auto& route = selectedDirectMac.peek();
    selectedDevice.set(route ? std::optional<Device>(route->device) : std::nullopt);
    selectedDeviceSnapshot.set(std::nullopt);
  }
  lastMessage.set(std::nullopt);
}

void VantrelAppModel::startLocalNetworkDiscovery() {
  if (!localNetworkDiscoveryEnabled.peek() || localNetworkBrowser_) return;
  LocalNetworkDeviceBrowser::Dependencies browserDeps{deps_.main,           deps_.sleeper, deps_.clock,
                                                      deps_.probeTransport, tokenStore_,   deps_.makeServiceBrowser};
  auto browser = std::make_shared<LocalNetworkDeviceBrowser>(std::move(browserDeps));
  std::weak_ptr<VantrelAppModel> weak = weak_from_this();
  browser->onDevicesChanged = [weak](const std::vector<LocalNetworkMac>& macs) {
    if (auto self = weak.lock()) self->handleDiscoveredLocalMacs(macs);
  };
  browser->onError = [weak](const std::string& text) {
    if (auto self = weak.lock()) self->handleLocalDiscoveryError(text);
  };
  localNetworkBrowser_ = browser;
  browser->start();
  armLocalNetworkDiscoveryWatchdog();
  scheduleEarlyLocalNetworkProbes();
}

// Its callbacks go first, so the empty list that stopping publishes reaches nobody.
void VantrelAppModel::dropLocalNetworkBrowser() {
  if (!localNetworkBrowser_) return;
  localNetworkBrowser_->onDevicesChanged = nullptr;
  localNetworkBrowser_->onError = nullptr;
  localNetworkBrowser_->stop();
  localNetworkBrowser_.reset();
}

void VantrelAppModel::stopLocalNetworkDiscovery() {
  if (watchdogCancelled_) *watchdogCancelled_ = true;
  watchdogCancelled_.reset();
  dropLocalNetworkBrowser();
  stampDiscoveryEvent();
  fallbackProbeInFlight_ = false;
  discoveredLocalNetworkMacs_.clear();
  localNetworkMacs.set({});
  localNetworkHiddenMacs.set({});
  localNetworkHiddenMacCount.set(0);
}

void VantrelAppModel::restartLocalNetworkDiscovery() {
  if (!localNetworkDiscoveryEnabled.peek()) return;
  if (localNetworkBrowser_) {
    dropLocalNetworkBrowser();
    stampDiscoveryEvent();
  }
  startLocalNetworkDiscovery();
}

void VantrelAppModel::handleDiscoveredLocalMacs(const std::vector<LocalNetworkMac>& macs) {
  std::vector<LocalNetworkMac> kept;
  auto own = trimmedKeyText(controllerPublicKeyBase64URL());
  for (const auto& mac : macs) {
    if (own && mac.device.publicKey && std::string(trimmedWhitespaceAndNewlines(*mac.device.publicKey)) == *own)
      continue;
    kept.push_back(mac);
  }
  stampDiscoveryEvent();
  // Kept as what discovery found, so an account refresh or sign-out that
  // reconciles this list does not wipe the hosts Bonjour just listed.
  discoveredLocalNetworkMacs_ = kept;
  localNetworkMacs.set(kept);
  if (const auto& selected = selectedLocalMac.peek()) {
    for (const auto& mac : kept) {
      if (mac.device.id == selected->device.id) {
        selectedLocalMac.set(mac);
        selectedDevice.set(mac.device);
        break;
      }
    }
  }
}

void VantrelAppModel::handleLocalDiscoveryError(const std::string& text) {
  if (!deps_.localDiscoveryErrorReportingEnabled) return;
  stampDiscoveryEvent();
  if (isPerServiceText(text) && !localNetworkMacs.peek().empty()) {
    if (const auto& message = lastMessage.peek(); message && isPerServiceText(*message)) lastMessage.set(std::nullopt);
    return;
  }
  lastMessage.set(text);
  std::weak_ptr<VantrelAppModel> weak = weak_from_this();
  spawn([](std::weak_ptr<VantrelAppModel> weak) -> asio::awaitable<void> {
    auto self = weak.lock();
    if (!self) co_return;
    const bool slept = co_await self->sleep(std::chrono::seconds(1));
    if (!slept || !self->localNetworkDiscoveryEnabled.peek() || !self->localNetworkMacs.peek().empty()) co_return;
    self->restartLocalNetworkDiscovery();
  }(weak));
}

void VantrelAppModel::armLocalNetworkDiscoveryWatchdog() {
  if (watchdogCancelled_) return;
  watchdogCancelled_ = std::make_shared<bool>(false);
  spawn(runLocalNetworkDiscoveryWatchdog());
}

asio::awaitable<void> VantrelAppModel::runLocalNetworkDiscoveryWatchdog() {
  std::weak_ptr<VantrelAppModel> weak = weak_from_this();
  std::shared_ptr<bool> cancelled = watchdogCancelled_;
  Sleeper* sleeper = deps_.sleeper;
  while (!*cancelled) {
    try {
      co_await sleepFor(*sleeper, std::chrono::seconds(3));
    } catch (const std::system_error&) {
      co_return;
    }
    if (*cancelled) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    if (self->localNetworkDiscoveryEnabled.peek() && !self->activeSession.peek() &&
        self->localNetworkMacs.peek().empty()) {
      const double quiet =
          std::chrono::duration<double>(self->deps_.clock->now() - self->localNetworkDiscoveryLastEventAt_).count();
      if (quiet >= 3.0) co_await self->probeLocalMac(std::nullopt);
      if (*cancelled) co_return;
      if (self->localNetworkMacs.peek().empty() && quiet >= 7.0) self->restartLocalNetworkDiscovery();
    }
  }
}

void VantrelAppModel::scheduleEarlyLocalNetworkProbes() {
  std::weak_ptr<VantrelAppModel> weak = weak_from_this();
  for (auto delay : {std::chrono::milliseconds(250), std::chrono::milliseconds(1500)}) {
    spawn([](std::weak_ptr<VantrelAppModel> weak, std::chrono::milliseconds delay) -> asio::awaitable<void> {
      auto self = weak.lock();
      if (!self) co_return;
      Sleeper* sleeper = self->deps_.sleeper;
      self.reset();
      try {
        co_await sleepFor(*sleeper, delay);
      } catch (const std::system_error&) {
        co_return;
      }
      self = weak.lock();
      if (!self || !self->localNetworkDiscoveryEnabled.peek()) co_return;
      co_await self->probeLocalMac(std::nullopt);
    }(weak, delay));
  }
}

std::vector<Device> VantrelAppModel::fallbackProbeCandidates() {
  auto own = controllerPublicKeyBase64URL();
  std::set<std::string> seen;
  std::vector<Device> list;
  appendDeviceUnlessKeyMatches(selectedDevice.peek(), own, seen, list);
  if (const auto& route = selectedDirectMac.peek()) appendDeviceUnlessKeyMatches(route->device, own, seen, list);
  for (const auto& route : directInternetMacs.peek()) appendDeviceUnlessKeyMatches(route.device, own, seen, list);
  for (const auto& device : devices.peek()) appendDeviceUnlessKeyMatches(device, own, seen, list);
  return list;
}

asio::awaitable<void> VantrelAppModel::probeLocalMac(std::optional<std::string> deviceId) {
  auto alive = alive_;
  auto self = shared_from_this();
  if (!localNetworkDiscoveryEnabled.peek()) co_return;
  auto listed = [&](const std::string& id) {
    for (const auto& mac : localNetworkMacs.peek()) {
      if (mac.device.id == id) return true;
    }
    return false;
  };
  if (deviceId && listed(*deviceId)) co_return;
  if (fallbackProbeInFlight_) co_return;
  std::vector<Device> candidates = fallbackProbeCandidates();
  if (deviceId) std::erase_if(candidates, [&](const Device& d) { return d.id != *deviceId; });
  if (candidates.empty()) {
    if (deviceId) co_return;
    fallbackProbeInFlight_ = true;
    co_await lookUpBonjourEndpoints();
    fallbackProbeInFlight_ = false;
    co_return;
  }
  fallbackProbeInFlight_ = true;
  for (const Device& candidate : candidates) {
    if (deviceId && listed(*deviceId)) {
      fallbackProbeInFlight_ = false;
      co_return;
    }
    auto host = bonjourLocalHostName(candidate, environment_);
    if (!host) continue;
    auto url = localHTTPURL(*host, kLocalNetworkFallbackProbePort);
    if (!url) continue;
    auto probed = co_await probeDevice(*url, deps_.probeTransport);
    if (!*alive) co_return;
    if (!probed) continue;
    bool accepted = probed->device.id == candidate.id;
    if (!accepted) {
      if (probed->device.publicKey && candidate.publicKey) {
        accepted = *probed->device.publicKey == *candidate.publicKey;
      } else {
        accepted = deviceHostsMatch(probed->device, candidate);
      }
    }
    if (!accepted) continue;
    LocalNetworkMac mac = localNetworkMac(*probed, *url, *host, kLocalNetworkFallbackProbePort);
    adoptProbedLocalMac(mac);
    if (deviceId) {
      fallbackProbeInFlight_ = false;
      co_return;
    }
  }
  if (!deviceId) co_await lookUpBonjourEndpoints();
  fallbackProbeInFlight_ = false;
}

asio::awaitable<std::optional<LocalNetworkMac>> VantrelAppModel::findLocalMac(std::string deviceId) {
  auto self = shared_from_this();
  auto search = [&]() -> std::optional<LocalNetworkMac> {
    for (const auto& mac : localNetworkMacs.peek()) {
      if (mac.device.id == deviceId) return mac;
    }
    return std::nullopt;
  };
  if (const auto& selected = selectedLocalMac.peek(); selected && selected->device.id == deviceId) co_return selected;
  if (auto found = search()) co_return found;
  co_await probeLocalMac(deviceId);
  if (auto found = search()) co_return found;
  const auto deadline = deps_.clock->now() + std::chrono::seconds(5);
  while (true) {
    const bool beforeDeadline = deps_.clock->now() < deadline;
    if (auto found = search()) co_return found;
    if (!beforeDeadline) co_return std::nullopt;
    (void)co_await sleep(std::chrono::milliseconds(250));
  }
}

void VantrelAppModel::adoptProbedLocalMac(const LocalNetworkMac& mac) {
  if (devicePublicKeyMatches(mac.device, controllerPublicKeyBase64URL())) return;
  std::vector<LocalNetworkMac> list;
  for (const auto& existing : localNetworkMacs.peek()) {
    if (hasDifferentDeviceId(existing, mac.device.id)) list.push_back(existing);
  }
  list.push_back(mac);
  sortLocalMacs(list);
  reconcileLocalNetworkMacs(list);
  stampDiscoveryEvent();
  const auto& selected = selectedDevice.peek();
  if (!selectedDirectMac.peek() && (!selected || selected->id == mac.device.id)) {
    selectedDevice.set(mac.device);
    selectedLocalMac.set(mac);
    activeRouteLabel.set("Local");
  }
}

asio::awaitable<void> VantrelAppModel::lookUpBonjourEndpoints() {
  auto alive = alive_;
  if (!deps_.blockingWork) co_return;
  const std::string program = defaults_.getString(kDnsSdProgramDefaultsKey).value_or(std::string(kDefaultDnsSdProgram));
  // The tool blocks its thread for the run time.
  auto looking = runOn<std::vector<VantrelBonjourEndpoint>>(deps_.blockingWork->executor(),
                                                            [program] { return dnsSdBonjourEndpoints(program, 2.0); });
  auto found = co_await std::move(looking);
  auto endpoints = std::make_shared<std::vector<VantrelBonjourEndpoint>>(std::move(found));
  if (!*alive) co_return;
  for (const auto& endpoint : *endpoints) {
    auto url = localHTTPURL(endpoint.hostName, endpoint.port);
    if (!url) continue;
    auto probed = co_await probeDevice(*url, deps_.probeTransport);
    if (!*alive) co_return;
    if (!probed) continue;
    LocalNetworkMac mac;
    mac.device = probed->device;
    mac.baseURL = *url;
    mac.serviceName = endpoint.serviceName;
    mac.hostName = endpoint.hostName;
    mac.port = endpoint.port;
    mac.legacyProofState = probed->proofState;
    adoptProbedLocalMac(mac);
  }
}

// ---- account-based local access ----

void VantrelAppModel::reconcileLocalNetworkMacs(const std::vector<LocalNetworkMac>& macs) {
  discoveredLocalNetworkMacs_ = macs;
  mergeSavedRouteHostProtocols(macs);
  std::vector<LocalNetworkMac> visible, hidden;
  std::set<std::string> visibleIds;
  for (const auto& mac : macs) {
    if (isLocalMacVisible(mac)) {
      visible.push_back(mac);
      visibleIds.insert(mac.device.id);
    }
  }
  for (const auto& mac : macs) {
    if (!visibleIds.count(mac.device.id)) hidden.push_back(mac);
  }
  localNetworkMacs.set(visible);
  localNetworkHiddenMacCount.set(static_cast<int>(hidden.size()));
  localNetworkHiddenMacs.set(std::move(hidden));
  if (!visible.empty()) {
    if (const auto& message = lastMessage.peek(); message && isPerServiceText(*message)) lastMessage.set(std::nullopt);
    clearResolvedAccountRouteMessage(visible);
  }
  if (const auto& selected = selectedLocalMac.peek();
      selected && !visibleIds.count(selected->device.id) && !activeSession.peek()) {
    selectedLocalMac.set(std::nullopt);
    const auto& route = selectedDirectMac.peek();
    selectedDevice.set(route ? std::optional<Device>(route->device) : std::nullopt);
    selectedDeviceSnapshot.set(std::nullopt);
  }
}

bool VantrelAppModel::isLocalMacVisible(const LocalNetworkMac& mac) {
  if (mac.directAccessTokenSecret && isUsableDirectAccessTokenSecret(*mac.directAccessTokenSecret)) return true;
  for (const auto& route : directInternetMacs.peek()) {
    if (route.device.id == mac.device.id) return true;
  }
  if (auto credential = legacyLocalPairingCredential(mac); credential && *credential) return true;
  auto owner = accountOwnerId();
  if (!owner) return true;
  const std::string macOwner(trimmedWhitespaceAndNewlines(mac.device.ownerId));
  return macOwner == "local-owner" || macOwner == *owner;
}

void VantrelAppModel::mergeSavedRouteHostProtocols(const std::vector<LocalNetworkMac>& macs) {
  bool changed = false;
  std::vector<DirectInternetMac> routes = directInternetMacs.peek();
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
  directInternetMacs.set(std::move(routes));
  persistDirectInternetMacs();
  if (const auto& selected = selectedDirectMac.peek()) {
    for (const auto& route : directInternetMacs.peek()) {
      if (route.id() == selected->id()) {
        selectedDirectMac.set(route);
        break;
      }
    }
  }
  if (const auto& local = selectedLocalMac.peek()) refreshActiveRouteLabel(*local);
}

void VantrelAppModel::refreshActiveRouteLabel(const LocalNetworkMac& mac) {
  if (isProven(mac.legacyProofState)) {
    activeRouteLabel.set("Local");
    return;
  }
  auto route = preferredSavedRoute(mac);
  activeRouteLabel.set(route ? std::string(shortTitle(route->routeKind)) : "Local");
}

void VantrelAppModel::clearResolvedAccountRouteMessage(const std::vector<LocalNetworkMac>& visible) {
  const auto message = lastMessage.peek();
  if (!message || !isAccountRouteMissingFailure(message)) return;
  for (const auto& mac : visible) {
    if (accountRouteMessageConcernsMac(mac, *message)) {
      lastMessage.set(std::nullopt);
      return;
    }
  }
}

bool VantrelAppModel::accountRouteMessageConcernsMac(const LocalNetworkMac& mac, const std::string& message) const {
  auto it = mac.device.capabilities.find("localAccountDirectAccess");
  if (it == mac.device.capabilities.end() || !(it->second == JSONValue::boolean(true))) return false;
  if (const auto& selected = selectedLocalMac.peek(); selected && selected->device.id == mac.device.id) return true;
  return message.find(mac.device.name) != std::string::npos || message.find(mac.hostName) != std::string::npos;
}

ModelResult<std::optional<std::string>> VantrelAppModel::physicalLocalPairingCode(const LocalNetworkMac& mac) {
  auto text = localPairingCodes_.value(physicalLocalPairingCodeKey(mac));
  if (!text) return std::optional<std::string>();
  std::string code(trimmedWhitespaceAndNewlines(*text));
  if (!isLocalPairingCodeText(code)) return std::optional<std::string>();
  auto enrolled = VantrelLocalDeviceEnrollment(*tokenStore_).isDeviceKeyEnrolled(code, mac.device.publicKey);
  if (!enrolled) return Unexpected{ModelError(enrolled.error())};
  return *enrolled ? std::optional<std::string>(code) : std::nullopt;
}

ModelResult<std::optional<std::string>> VantrelAppModel::legacyLocalPairingCredential(const LocalNetworkMac& mac) {
  auto path = localAuthorizationV2Path(mac);
  if (path.kind() != VantrelLocalAuthorizationV2Path::Kind::legacy) return std::optional<std::string>();
  auto text = localPairingCodes_.value(std::string(kLocalPairingCodePrefix) + mac.device.id);
  std::string code(trimmedWhitespaceAndNewlines(text.value_or("")));
  if (isLocalPairingCodeText(code)) return std::optional<std::string>(code);
  return physicalLocalPairingCode(mac);
}

std::optional<std::string> VantrelAppModel::accountOwnerId() {
  if (const auto& snapshot = accountSnapshot.peek(); snapshot && snapshot->owner) {
    std::string id(trimmedWhitespaceAndNewlines(snapshot->owner->id));
    if (!id.empty()) return id;
  }
  auto stored = tokenStore_->read(VantrelTokenKey::accountOwnerId);
  if (stored && *stored) {
    std::string id(trimmedWhitespaceAndNewlines(**stored));
    if (!id.empty()) return id;
  }
  return std::nullopt;
}

void VantrelAppModel::persistDirectInternetMacs() {
  // The routes kept aside (fenced hosts) go back to storage unless the list
  // now holds a route of the same id.
  std::vector<DirectInternetMac> all = directInternetMacs.peek();
  std::set<std::string> ids;
  for (const auto& route : all) ids.insert(route.id());
  for (const auto& route : routesKeptAside_) {
    if (!ids.count(route.id())) all.push_back(route);
  }
  savedRouteStore_.save(all, unreadableRoutes_);
}

}  // namespace vantrel
