// Local discovery: the browser, its watchdog, the early and direct fallback
// probes, the dns-sd fallback, and the split of found hosts.
#include "controller/model/LocalDiscoveryPart.h"

#include <algorithm>
#include <set>

#include "controller/model/SupportRoutines.h"
#include "controller/routes/DeviceProbe.h"
#include "controller/routes/DnsSdFallback.h"
#include "controller/routes/HostURL.h"
#include "controller/routes/ModelError.h"
#include "controller/routes/Ordering.h"
#include "core/approval/KeyPinning.h"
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

LocalDiscoveryPart::~LocalDiscoveryPart() {
  *alive_ = false;
  dropLocalNetworkBrowser();
}

void LocalDiscoveryPart::load() {
  localNetworkDiscoveryEnabled.set(defaults_.getBool(kLocalNetworkEnabledKey).value_or(true));
}

void LocalDiscoveryPart::stampDiscoveryEvent() { lastEventAt_ = services_.browser.clock->now(); }

void LocalDiscoveryPart::setLocalNetworkDiscoveryEnabled(bool enabled) {
  if (enabled == localNetworkDiscoveryEnabled.peek()) return;
  localNetworkDiscoveryEnabled.set(enabled);
  const auto saved = defaults_.setBool(kLocalNetworkEnabledKey, enabled);
  if (enabled) {
    lastMessage_.set(std::nullopt);
    startLocalNetworkDiscovery();
  } else {
    stopLocalNetworkDiscovery();
    if (selection_.selectedLocalHost()) selection_.leaveSelectedLocalHost();
    lastMessage_.set(std::nullopt);
  }
  if (auto message = unsavedSettingMessage("The local network switch", saved)) lastMessage_.set(std::move(*message));
}

void LocalDiscoveryPart::startLocalNetworkDiscovery() {
  if (!localNetworkDiscoveryEnabled.peek() || browser_) return;
  auto browser = std::make_shared<LocalNetworkDeviceBrowser>(services_.browser);
  // The part drops these callbacks before the browser goes, so they never outlive it.
  browser->onDevicesChanged = [this](const std::vector<LocalNetworkMac>& macs) {
    if (auto owner = tasks_.holdOwner()) handleDiscoveredLocalMacs(macs);
  };
  browser->onError = [this](const std::string& text) {
    if (auto owner = tasks_.holdOwner()) handleLocalDiscoveryError(text);
  };
  browser_ = browser;
  browser->start();
  armLocalNetworkDiscoveryWatchdog();
  scheduleEarlyLocalNetworkProbes();
}

// Its callbacks go first, so the empty list that stopping publishes reaches nobody.
void LocalDiscoveryPart::dropLocalNetworkBrowser() {
  if (!browser_) return;
  browser_->onDevicesChanged = nullptr;
  browser_->onError = nullptr;
  browser_->stop();
  browser_.reset();
}

void LocalDiscoveryPart::stopLocalNetworkDiscovery() {
  if (watchdogTask_) watchdogTask_->cancel();
  watchdogTask_.reset();
  dropLocalNetworkBrowser();
  stampDiscoveryEvent();
  lastDiscoveryError_.reset();
  fallbackProbeInFlight_ = false;
  discovered_.clear();
  localNetworkMacs.set({});
  localNetworkHiddenMacs.set({});
  localNetworkHiddenMacCount.set(0);
}

void LocalDiscoveryPart::restartLocalNetworkDiscovery() {
  if (!localNetworkDiscoveryEnabled.peek()) return;
  if (browser_) {
    dropLocalNetworkBrowser();
    stampDiscoveryEvent();
  }
  startLocalNetworkDiscovery();
}

void LocalDiscoveryPart::handleDiscoveredLocalMacs(const std::vector<LocalNetworkMac>& macs) {
  lastDiscoveryError_.reset();
  std::vector<LocalNetworkMac> kept;
  auto own = trimmedKeyText(rules_.controllerPublicKeyBase64URL());
  for (const auto& mac : macs) {
    if (own && mac.device.publicKey && std::string(trimmedWhitespaceAndNewlines(*mac.device.publicKey)) == *own)
      continue;
    kept.push_back(mac);
  }
  stampDiscoveryEvent();
  // Kept as what discovery found, so an account refresh or sign-out that
  // reconciles this list does not wipe the hosts Bonjour just listed.
  discovered_ = kept;
  localNetworkMacs.set(kept);
  if (const auto& selected = selection_.selectedLocalHost()) {
    for (const auto& mac : kept) {
      if (mac.device.id == selected->device.id) {
        selection_.updateSelectedLocalHost(mac);
        break;
      }
    }
  }
}

void LocalDiscoveryPart::handleLocalDiscoveryError(const std::string& text) {
  if (!services_.errorReportingEnabled) return;
  stampDiscoveryEvent();
  if (isPerServiceText(text) && !localNetworkMacs.peek().empty()) {
    if (const auto& message = lastMessage_.peek(); message && isPerServiceText(*message)) {
      lastMessage_.set(std::nullopt);
    }
    return;
  }
  // While the daemon is away the browser fails again every second: the same
  // words again do not take the place of a newer message the person has yet
  // to read, such as a setup link's outcome.
  const bool repeated = lastDiscoveryError_ == text;
  lastDiscoveryError_ = text;
  if (!repeated || !lastMessage_.peek()) lastMessage_.set(text);
  tasks_.start([this](std::shared_ptr<ModelTask> task) { return restartAfterError(std::move(task)); });
}

// Past each suspension a task checks its cancellation (the model's end) before
// it touches the part.
asio::awaitable<void> LocalDiscoveryPart::restartAfterError(std::shared_ptr<ModelTask> task) {
  if (task->isCancelled()) co_return;
  const bool slept = co_await pauseFor(sleeper_, std::chrono::seconds(1));
  if (!slept || task->isCancelled()) co_return;
  auto owner = tasks_.holdOwner();
  if (!owner || !localNetworkDiscoveryEnabled.peek() || !localNetworkMacs.peek().empty()) co_return;
  restartLocalNetworkDiscovery();
}

void LocalDiscoveryPart::armLocalNetworkDiscoveryWatchdog() {
  if (watchdogTask_) return;
  watchdogTask_ = tasks_.start(
      [this](std::shared_ptr<ModelTask> task) { return runLocalNetworkDiscoveryWatchdog(std::move(task)); });
}

asio::awaitable<void> LocalDiscoveryPart::runLocalNetworkDiscoveryWatchdog(std::shared_ptr<ModelTask> task) {
  while (!task->isCancelled()) {
    if (!co_await pauseFor(sleeper_, std::chrono::seconds(3)) || task->isCancelled()) co_return;
    auto owner = tasks_.holdOwner();
    if (!owner) co_return;
    if (localNetworkDiscoveryEnabled.peek() && !selection_.hasSession() && localNetworkMacs.peek().empty()) {
      const double quiet = std::chrono::duration<double>(services_.browser.clock->now() - lastEventAt_).count();
      if (quiet >= 3.0) co_await probeLocalMac(std::nullopt);
      if (task->isCancelled()) co_return;
      if (localNetworkMacs.peek().empty() && quiet >= 7.0) restartLocalNetworkDiscovery();
    }
  }
}

void LocalDiscoveryPart::scheduleEarlyLocalNetworkProbes() {
  for (auto delay : {std::chrono::milliseconds(250), std::chrono::milliseconds(1500)}) {
    tasks_.start([this, delay](std::shared_ptr<ModelTask> task) { return probeEarly(std::move(task), delay); });
  }
}

asio::awaitable<void> LocalDiscoveryPart::probeEarly(std::shared_ptr<ModelTask> task, std::chrono::milliseconds delay) {
  if (task->isCancelled()) co_return;
  if (!co_await pauseFor(sleeper_, delay) || task->isCancelled()) co_return;
  auto owner = tasks_.holdOwner();
  if (!owner || !localNetworkDiscoveryEnabled.peek()) co_return;
  co_await probeLocalMac(std::nullopt);
}

std::vector<Device> LocalDiscoveryPart::fallbackProbeCandidates() {
  auto own = rules_.controllerPublicKeyBase64URL();
  std::set<std::string> seen;
  std::vector<Device> list;
  for (const auto& device : selection_.knownHosts()) appendDeviceUnlessKeyMatches(device, own, seen, list);
  return list;
}

asio::awaitable<void> LocalDiscoveryPart::probeLocalMac(std::optional<std::string> deviceId) {
  auto alive = alive_;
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
    auto probed = co_await probeDevice(*url, services_.browser.probeTransport);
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

asio::awaitable<std::optional<LocalNetworkMac>> LocalDiscoveryPart::findLocalMac(std::string deviceId) {
  auto search = [&]() -> std::optional<LocalNetworkMac> {
    for (const auto& mac : localNetworkMacs.peek()) {
      if (mac.device.id == deviceId) return mac;
    }
    return std::nullopt;
  };
  if (const auto& selected = selection_.selectedLocalHost(); selected && selected->device.id == deviceId)
    co_return selected;
  if (auto found = search()) co_return found;
  co_await probeLocalMac(deviceId);
  if (auto found = search()) co_return found;
  const auto deadline = services_.browser.clock->now() + std::chrono::seconds(5);
  while (true) {
    const bool beforeDeadline = services_.browser.clock->now() < deadline;
    if (auto found = search()) co_return found;
    if (!beforeDeadline) co_return std::nullopt;
    // A cancelled pause returns at once: waiting on would spin to the deadline.
    if (!co_await pauseFor(sleeper_, std::chrono::milliseconds(250))) co_return std::nullopt;
  }
}

void LocalDiscoveryPart::adoptProbedLocalMac(const LocalNetworkMac& probed) {
  if (devicePublicKeyMatches(probed.device, rules_.controllerPublicKeyBase64URL())) return;
  LocalNetworkMac mac = probed;
  // A probe (or the command-line fallback) cannot see the version-2
  // endpoint the host's advertisement carries: a host the browser found keeps
  // it, or its pairing would ask for an update it does not need.
  if (!mac.localAuthorizationV2URL) {
    for (const auto& known : discovered_) {
      if (known.device.id != mac.device.id || !known.localAuthorizationV2URL) continue;
      mac.localAuthorizationV2URL = known.localAuthorizationV2URL;
      mac.localAuthorizationV2Mode = known.localAuthorizationV2Mode;
    }
  }
  std::vector<LocalNetworkMac> list;
  for (const auto& existing : localNetworkMacs.peek()) {
    if (hasDifferentDeviceId(existing, mac.device.id)) list.push_back(existing);
  }
  // The browser's bound on hosts never paired holds for what a probe finds
  // too: a crowd answering with new keys must not grow the list.
  if (list.size() >= LocalNetworkDeviceBrowser::kMaxUnpairedHosts) {
    TokenStore* tokens = services_.browser.tokenStore.get();
    if (!LocalNetworkDeviceBrowser::isPairedHost(tokens, mac) &&
        std::ranges::count_if(list, [&](const LocalNetworkMac& known) {
          return !LocalNetworkDeviceBrowser::isPairedHost(tokens, known);
        }) >= static_cast<std::ptrdiff_t>(LocalNetworkDeviceBrowser::kMaxUnpairedHosts)) {
      return;
    }
  }
  list.push_back(mac);
  sortLocalMacs(list);
  reconcileLocalNetworkMacs(list);
  stampDiscoveryEvent();
  selection_.offerLocalHost(mac);
}

asio::awaitable<void> LocalDiscoveryPart::lookUpBonjourEndpoints() {
  auto alive = alive_;
  if (!services_.childExits) co_return;
  const std::string program = defaults_.getString(kDnsSdProgramDefaultsKey).value_or(std::string(kDefaultDnsSdProgram));
  auto endpoints = std::make_shared<std::vector<VantrelBonjourEndpoint>>(
      co_await dnsSdBonjourEndpoints(*services_.childExits, program, 2.0));
  if (!*alive) co_return;
  // As many as the browser follows; the tool lists whatever the network announces.
  if (endpoints->size() > LocalNetworkDeviceBrowser::kMaxServices)
    endpoints->resize(LocalNetworkDeviceBrowser::kMaxServices);
  for (const auto& endpoint : *endpoints) {
    auto url = localHTTPURL(endpoint.address.value_or(endpoint.hostName), endpoint.port);
    if (!url) continue;
    auto probed = co_await probeDevice(*url, services_.browser.probeTransport);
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

void LocalDiscoveryPart::reconcileLocalNetworkMacs(const std::vector<LocalNetworkMac>& macs) {
  discovered_ = macs;
  selection_.mergeSavedRouteHostProtocols(macs);
  std::vector<LocalNetworkMac> visible, hidden;
  std::set<std::string> visibleIds;
  for (const auto& mac : macs) {
    if (rules_.isLocalMacVisible(mac)) {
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
    if (const auto& message = lastMessage_.peek(); message && isPerServiceText(*message)) {
      lastMessage_.set(std::nullopt);
    }
    selection_.clearResolvedAccountRouteMessage(visible);
  }
  if (const auto& selected = selection_.selectedLocalHost();
      selected && !visibleIds.count(selected->device.id) && !selection_.hasSession()) {
    selection_.leaveSelectedLocalHost();
  }
}

}  // namespace vantrel
