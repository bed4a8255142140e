#include "controller/routes/LocalNetworkDeviceBrowser.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "controller/routes/HostURL.h"
#include "controller/routes/LocalAuthorizationStores.h"
#include "controller/routes/Ordering.h"
#include "core/approval/KeyPinning.h"
#include "core/concurrency/OwnedTask.h"
#include "core/util/ISO8601.h"
#include "core/util/Text.h"

namespace vantrel {

LocalNetworkDeviceBrowser::LocalNetworkDeviceBrowser(Dependencies dependencies) : deps_(std::move(dependencies)) {}

LocalNetworkDeviceBrowser::~LocalNetworkDeviceBrowser() {
  for (auto& [key, task] : removalTasksByKey_) {
    *task.second = true;
    task.first.cancel();
  }
  if (browser_) browser_->stop();
}

std::string LocalNetworkDeviceBrowser::serviceKey(const BrowsedService& service) {
  return service.domain + "|" + service.type + "|" + service.name;
}

void LocalNetworkDeviceBrowser::start() {
  if (browser_) return;
  browser_ = deps_.makeServiceBrowser ? deps_.makeServiceBrowser() : nullptr;
  if (!browser_) {
    handleBrowseFailed("the Avahi daemon is not reachable");
    return;
  }
  std::weak_ptr<LocalNetworkDeviceBrowser> weak = weak_from_this();
  ServiceBrowser::Events events;
  events.found = [weak](const BrowsedService& s) {
    if (auto self = weak.lock()) self->handleFound(s);
  };
  events.removed = [weak](const BrowsedService& s) {
    if (auto self = weak.lock()) self->handleRemoved(s);
  };
  events.resolved = [weak](const ResolvedService& r) {
    if (auto self = weak.lock()) self->handleResolved(r);
  };
  events.resolveFailed = [weak](const BrowsedService& s, const std::string& reason) {
    if (auto self = weak.lock()) self->handleResolveFailed(s, reason);
  };
  events.browseFailed = [weak](const std::string& reason) {
    if (auto self = weak.lock()) self->handleBrowseFailed(reason);
  };
  browser_->start(std::string(kServiceType), std::string(kDomain), std::move(events), *deps_.main);
}

void LocalNetworkDeviceBrowser::stop() {
  if (browser_) browser_->stop();
  browser_.reset();
  for (auto& [key, task] : removalTasksByKey_) {
    *task.second = true;
    task.first.cancel();
  }
  servicesByKey_.clear();
  macsByKey_.clear();
  unpairedKeys_.clear();
  waitingResolves_.clear();
  removalTasksByKey_.clear();
  if (onDevicesChanged) onDevicesChanged({});
}

void LocalNetworkDeviceBrowser::handleFound(const BrowsedService& service) {
  VANTREL_ASSERT_MAIN(*deps_.main);
  const std::string key = serviceKey(service);
  if (auto it = removalTasksByKey_.find(key); it != removalTasksByKey_.end()) {
    *it->second.second = true;
    it->second.first.cancel();
    removalTasksByKey_.erase(it);
  }
  if (!servicesByKey_.count(key) && servicesByKey_.size() >= kMaxServices) return;
  servicesByKey_[key] = service;
  if (browser_) browser_->resolve(service, std::chrono::duration_cast<std::chrono::milliseconds>(kResolveTimeout));
}

void LocalNetworkDeviceBrowser::handleRemoved(const BrowsedService& service) {
  VANTREL_ASSERT_MAIN(*deps_.main);
  const std::string key = serviceKey(service);
  servicesByKey_.erase(key);
  if (auto it = removalTasksByKey_.find(key); it != removalTasksByKey_.end()) {
    *it->second.second = true;
    it->second.first.cancel();
    removalTasksByKey_.erase(it);
  }
  auto cancelled = std::make_shared<bool>(false);
  std::weak_ptr<LocalNetworkDeviceBrowser> weak = weak_from_this();
  MainExecutor* main = deps_.main;
  SleepHandle handle = deps_.sleeper->schedule(kRemovalDebounce, [weak, key, cancelled, main](bool elapsed) {
    if (!elapsed) return;
    main->post([weak, key, cancelled, main] {
      auto self = weak.lock();
      if (!self || *cancelled) return;
      asio::co_spawn(main->asioExecutor(), ownedTask(self, &LocalNetworkDeviceBrowser::confirmRemoval, key, cancelled),
                     asio::detached);
    });
  });
  removalTasksByKey_[key] = {handle, cancelled};
}

asio::awaitable<void> LocalNetworkDeviceBrowser::confirmRemoval(std::string key, std::shared_ptr<bool> cancelled) {
  std::weak_ptr<LocalNetworkDeviceBrowser> weak = weak_from_this();
  if (servicesByKey_.count(key)) co_return;  // it came back
  if (auto it = macsByKey_.find(key); it != macsByKey_.end()) {
    const std::string baseURL = it->second.baseURL;
    auto transport = deps_.probeTransport;
    auto probe = co_await probeDevice(baseURL, transport);
    auto self = weak.lock();
    if (!self || *cancelled) co_return;
    if (probe) {
      self->removalTasksByKey_.erase(key);
      co_return;
    }
  }
  auto self = weak.lock();
  if (!self || *cancelled) co_return;
  self->forget(key);
  self->removalTasksByKey_.erase(key);
  self->publish();
}

std::string LocalNetworkDeviceBrowser::resolvedHostName(const std::string& reported, const std::string& serviceName) {
  std::string host(trimmedWhitespaceAndNewlines(reported));
  if (host.empty()) {
    host = serviceName;
    for (char& c : host) {
      if (c == ' ') c = '-';
    }
    host += ".local";
  }
  if (host.ends_with('.')) host.pop_back();
  return host;
}

std::optional<std::string> LocalNetworkDeviceBrowser::preferredAddressString(
    const std::vector<std::string>& addresses) {
  if (addresses.empty()) return std::nullopt;
  for (const auto& address : addresses) {
    if (address.find(':') == std::string::npos) return address;
  }
  return addresses.front();
}

std::optional<LocalAuthorizationV2Endpoint> LocalNetworkDeviceBrowser::localAuthorizationV2Endpoint(
    const std::optional<std::map<std::string, std::optional<std::string>>>& txt, const std::string& hostName,
    const std::vector<std::string>& addresses, int servicePort) {
  if (!txt || txt->empty()) return std::nullopt;
  auto valueOf = [&](const char* key) -> std::optional<std::string> {
    auto it = txt->find(key);
    if (it == txt->end() || !it->second || !isValidUTF8(*it->second)) return std::nullopt;
    return *it->second;
  };
  std::optional<long long> port = servicePort;
  if (auto it = txt->find("authorizationPort"); it != txt->end() && it->second && isValidUTF8(*it->second)) {
    const std::string& text = *it->second;
    std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    port.reset();
    if (i < text.size() && text.size() - i <= 9) {
      long long value = 0;
      bool digits = true;
      for (std::size_t j = i; j < text.size(); ++j) {
        if (text[j] < '0' || text[j] > '9')
          digits = false;
        else
          value = value * 10 + (text[j] - '0');
      }
      if (digits) port = text[0] == '-' ? -value : value;
    }
  }
  if (valueOf("authorizationVersion") != std::optional<std::string>("2")) return std::nullopt;
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  auto modeText = valueOf("authorizationMode");
  if (!modeText) return std::nullopt;
  auto mode = rolloutModeFromRawValue(*modeText);
  if (!mode || *mode == VantrelLocalAuthorizationRolloutMode::disabled) return std::nullopt;
  auto url = localHTTPURL(preferredAddressString(addresses).value_or(hostName), static_cast<int>(*port));
  if (!url) return std::nullopt;
  return LocalAuthorizationV2Endpoint{*url, *mode};
}

void LocalNetworkDeviceBrowser::handleResolved(const ResolvedService& resolved) {
  VANTREL_ASSERT_MAIN(*deps_.main);
  const std::string key = serviceKey(resolved.service);
  if (resolved.port < 1) return;
  // A few probes at a time: a crowd of services is looked at in turn, its
  // answers spread out instead of arriving all at once.
  if (inspecting_ >= kMaxProbesInFlight) {
    std::erase_if(waitingResolves_, [&](const ResolvedService& waiting) { return serviceKey(waiting.service) == key; });
    waitingResolves_.push_back(resolved);
    return;
  }
  const std::string hostName = resolvedHostName(resolved.hostName, resolved.service.name);
  // Names from the network become URLs only through their parts.
  auto baseURL = localHTTPURL(preferredAddressString(resolved.addresses).value_or(hostName), resolved.port);
  if (!baseURL) return;
  auto endpoint = localAuthorizationV2Endpoint(resolved.txt, hostName, resolved.addresses, resolved.port);
  std::weak_ptr<LocalNetworkDeviceBrowser> weak = weak_from_this();
  auto transport = deps_.probeTransport;
  const std::string serviceName = resolved.service.name;
  const int port = resolved.port;
  ++inspecting_;
  asio::co_spawn(
      deps_.main->asioExecutor(),
      [weak, key, serviceName, port, hostName, base = *baseURL, endpoint, transport]() -> asio::awaitable<void> {
        auto result = co_await inspectResolvedService(serviceName, port, hostName, base, endpoint, weak, transport);
        auto self = weak.lock();
        if (!self) co_return;
        self->finishInspection(key, serviceName, std::move(result));
        --self->inspecting_;
        if (self->browser_ && !self->waitingResolves_.empty()) {
          ResolvedService next = std::move(self->waitingResolves_.front());
          self->waitingResolves_.pop_front();
          self->handleResolved(next);
        }
      },
      asio::detached);
}

void LocalNetworkDeviceBrowser::finishInspection(const std::string& key, const std::string& serviceName,
                                                 ModelResult<std::optional<LocalNetworkMac>> result) {
  if (!browser_) return;
  if (!result) {
    if (onError) onError("Could not inspect local Mac " + serviceName + ": " + result.error().localizedDescription());
    return;
  }
  if (!*result || !admit(key, **result)) return;
  macsByKey_[key] = std::move(**result);
  publish();
}

asio::awaitable<ModelResult<std::optional<LocalNetworkMac>>> LocalNetworkDeviceBrowser::inspectResolvedService(
    std::string serviceName, int port, std::string hostName, std::string baseURL,
    std::optional<LocalAuthorizationV2Endpoint> endpoint, std::weak_ptr<LocalNetworkDeviceBrowser> browser,
    std::shared_ptr<HttpTransport> transport) {
  using Mode = VantrelLocalAuthorizationRolloutMode;
  if (!endpoint || endpoint->mode != Mode::requireV2) {
    auto probed = co_await probeDevice(baseURL, transport);
    if (!probed) co_return Unexpected{probed.error()};
    LocalNetworkMac mac;
    mac.device = std::move(probed->device);
    mac.baseURL = baseURL;
    mac.serviceName = serviceName;
    mac.hostName = hostName;
    mac.port = port;
    if (endpoint) {
      mac.localAuthorizationV2URL = endpoint->url;
      mac.localAuthorizationV2Mode = endpoint->mode;
    }
    mac.legacyProofState = probed->proofState;
    co_return std::optional<LocalNetworkMac>(std::move(mac));
  }
  auto discovered = co_await discoverLocalAuthorizationV2Host(endpoint->url, transport);
  if (!discovered) co_return Unexpected{discovered.error()};
  auto self = browser.lock();
  if (!self) co_return std::optional<LocalNetworkMac>();
  auto pinned = VantrelKeyPinning(*self->deps_.tokenStore).pinnedDeviceKey(discovered->hostId);
  if (!pinned) co_return Unexpected{ModelError(pinned.error())};
  if (!*pinned || **pinned != discovered->hostIdentityKey) {
    co_return Unexpected{ModelError(VantrelLocalAuthorizationError::pairingRequired)};
  }
  if (!sameLocalAuthorizationOrigin(discovered->authorizationURL, endpoint->url)) {
    co_return Unexpected{ModelError(VantrelLocalAuthorizationError::pairingRequired)};
  }
  if (discovered->protocolVersion != 2 || discovered->rolloutMode != Mode::requireV2 ||
      discovered->protocolFloor != 2) {
    co_return Unexpected{ModelError(VantrelLocalAuthorizationError::updateRequired)};
  }
  const std::string now = VantrelISO8601::format(self->deps_.clock->wallNow());
  LocalNetworkMac mac;
  mac.device.id = discovered->hostId;
  mac.device.ownerId = "local-owner";
  mac.device.name = serviceName;
  mac.device.hostname = hostName;
  mac.device.platform = "macos";
  mac.device.publicKey = discovered->hostIdentityKey;
  mac.device.capabilities = {{"localAuthorizationV2", JSONValue::boolean(true)}};
  mac.device.status = "online";
  mac.device.createdAt = now;
  mac.device.updatedAt = now;
  mac.device.lastSeenAt = now;
  mac.baseURL = endpoint->url;
  mac.serviceName = serviceName;
  mac.hostName = hostName;
  mac.port = port;
  mac.localAuthorizationV2URL = endpoint->url;
  mac.localAuthorizationV2Mode = discovered->rolloutMode;
  mac.legacyProofState = VantrelLegacyHostProofState::proven;
  co_return std::optional<LocalNetworkMac>(std::move(mac));
}

void LocalNetworkDeviceBrowser::handleResolveFailed(const BrowsedService& service, const std::string& reason) {
  if (onError) onError("Could not resolve local Mac " + service.name + ": " + reason);
}

void LocalNetworkDeviceBrowser::handleBrowseFailed(const std::string& reason) {
  if (onError) onError("Local discovery unavailable: " + reason);
}

bool LocalNetworkDeviceBrowser::isPairedHost(TokenStore* tokenStore, const LocalNetworkMac& mac) {
  if (!tokenStore || !mac.device.publicKey) return false;
  auto matches = VantrelKeyPinning(*tokenStore).matchesPinnedDeviceKey(mac.device.id, *mac.device.publicKey);
  return matches && *matches;
}

bool LocalNetworkDeviceBrowser::admit(const std::string& key, const LocalNetworkMac& mac) {
  if (isPairedHost(deps_.tokenStore.get(), mac)) {
    unpairedKeys_.erase(key);
    return true;
  }
  if (!unpairedKeys_.count(key) && unpairedKeys_.size() >= kMaxUnpairedHosts) return false;
  unpairedKeys_.insert(key);
  return true;
}

void LocalNetworkDeviceBrowser::forget(const std::string& key) {
  macsByKey_.erase(key);
  unpairedKeys_.erase(key);
}

void LocalNetworkDeviceBrowser::publish() {
  std::vector<LocalNetworkMac> macs;
  for (const auto& [key, mac] : macsByKey_) macs.push_back(mac);
  sortLocalMacs(macs);
  if (onDevicesChanged) onDevicesChanged(macs);
}

}  // namespace vantrel
