#pragma once
// Local discovery of the controller model: the DNS-SD browser and its
// watchdog, the early and direct fallback probes, the dns-sd fallback, and
// the found hosts split into those shown and those hidden. Main actor only;
// its operations run inside a model operation or one of its tasks, which
// keep the model alive.

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/model/Observation.h"
#include "controller/model/TaskStarter.h"
#include "controller/routes/LocalNetworkDeviceBrowser.h"
#include "controller/routes/RouteRecords.h"
#include "core/concurrency/Clock.h"
#include "core/model/Devices.h"
#include "core/settings/SettingsStore.h"
#include "core/util/Environment.h"

namespace asio {
class io_context;
}

namespace vantrel {

// The local host name a device answers under on this network, or absent.
std::optional<std::string> bonjourLocalHostName(const Device& device, const EnvironmentLookup& environment);

// Told when the account changes: the found hosts are split again by its
// rule. Discovery implements it; the account holds it.
class AccountChangeListener {
 public:
  virtual ~AccountChangeListener() = default;
  virtual void accountChanged() = 0;
};

// Which found hosts are shown, and this controller's own key (its own Mac is
// never listed). The credentials implement it.
class FoundHostRules {
 public:
  virtual ~FoundHostRules() = default;
  virtual std::optional<std::string> controllerPublicKeyBase64URL() = 0;
  // Shown: paired, with a saved route, or of this account; else hidden.
  virtual bool isLocalMacVisible(const LocalNetworkMac& mac) = 0;
};

// The selection as discovery reads and moves it. The route choice, which
// keeps the selection, implements it.
class LocalHostSelection {
 public:
  virtual ~LocalHostSelection() = default;
  // The hosts a fallback probe tries, in order: the selected one, its saved
  // route's, every saved route's, the account's.
  virtual std::vector<Device> knownHosts() const = 0;
  // The saved routes learn what the found hosts speak.
  virtual void mergeSavedRouteHostProtocols(const std::vector<LocalNetworkMac>& macs) = 0;
  // A message about a missing account route goes once its host is shown.
  virtual void clearResolvedAccountRouteMessage(const std::vector<LocalNetworkMac>& visible) = 0;
  virtual bool hasSession() const = 0;
  virtual const std::optional<LocalNetworkMac>& selectedLocalHost() const = 0;
  // The selected host as found again.
  virtual void updateSelectedLocalHost(const LocalNetworkMac& mac) = 0;
  // The selection leaves the local host for its saved route, if any.
  virtual void leaveSelectedLocalHost() = 0;
  // A probed host is chosen when nothing else is.
  virtual void offerLocalHost(const LocalNetworkMac& mac) = 0;
};

// Probes the network for hosts the browser has not found. Discovery
// implements it; the route choice searches with it.
class LocalHostProbe {
 public:
  virtual ~LocalHostProbe() = default;
  // Only the host with `deviceId` when given, and not once it is listed.
  virtual asio::awaitable<void> probeLocalMac(std::optional<std::string> deviceId) = 0;
};

struct LocalDiscoveryServices {
  // What each browser is made with; its clock and probe transport serve the
  // fallback probes too.
  LocalNetworkDeviceBrowser::Dependencies browser;
  // Where the dns-sd fallback's exit arrives; absent: no dns-sd fallback.
  asio::io_context* childExits = nullptr;
  bool errorReportingEnabled = true;
};

class LocalDiscoveryPart : public AccountChangeListener, public LocalHostProbe {
  // First: the properties below register with it.
  ObservationRegistrar& registrar_;
  FoundHostRules& rules_;
  LocalHostSelection& selection_;
  Sleeper& sleeper_;
  ModelTaskStarter& tasks_;
  Observable<std::optional<std::string>>& lastMessage_;
  SettingsStore& defaults_;
  EnvironmentLookup environment_;
  LocalDiscoveryServices services_;

 public:
  static constexpr std::string_view kLocalNetworkEnabledKey = "vantrel.localNetwork.enabled.v1";
  static constexpr int kLocalNetworkFallbackProbePort = 57852;

  LocalDiscoveryPart(ObservationRegistrar& registrar, FoundHostRules& rules, LocalHostSelection& selection,
                     Sleeper& sleeper, ModelTaskStarter& tasks, Observable<std::optional<std::string>>& lastMessage,
                     SettingsStore& defaults, EnvironmentLookup environment, LocalDiscoveryServices services)
      : registrar_(registrar),
        rules_(rules),
        selection_(selection),
        sleeper_(sleeper),
        tasks_(tasks),
        lastMessage_(lastMessage),
        defaults_(defaults),
        environment_(std::move(environment)),
        services_(std::move(services)) {}
  ~LocalDiscoveryPart();
  LocalDiscoveryPart(const LocalDiscoveryPart&) = delete;
  LocalDiscoveryPart& operator=(const LocalDiscoveryPart&) = delete;

  Observable<bool> localNetworkDiscoveryEnabled{registrar_, "localNetworkDiscoveryEnabled", true};
  Observable<std::vector<LocalNetworkMac>> localNetworkMacs{registrar_, "localNetworkMacs", {}};
  Observable<std::vector<LocalNetworkMac>> localNetworkHiddenMacs{registrar_, "localNetworkHiddenMacs", {}};
  Observable<int> localNetworkHiddenMacCount{registrar_, "localNetworkHiddenMacCount", 0};

  // Reads the stored switch.
  void load();
  void setLocalNetworkDiscoveryEnabled(bool enabled);
  void startLocalNetworkDiscovery();
  void stopLocalNetworkDiscovery();
  void restartLocalNetworkDiscovery();
  asio::awaitable<void> probeLocalMac(std::optional<std::string> deviceId) override;
  asio::awaitable<std::optional<LocalNetworkMac>> findLocalMac(std::string deviceId);
  void handleDiscoveredLocalMacs(const std::vector<LocalNetworkMac>& macs);
  void handleLocalDiscoveryError(const std::string& text);
  void adoptProbedLocalMac(const LocalNetworkMac& mac);
  std::vector<Device> fallbackProbeCandidates();
  asio::awaitable<void> lookUpBonjourEndpoints();
  // Splits `macs` into the shown and the hidden, as found.
  void reconcileLocalNetworkMacs(const std::vector<LocalNetworkMac>& macs);
  const std::vector<LocalNetworkMac>& discoveredLocalNetworkMacs() const { return discovered_; }
  void accountChanged() override { reconcileLocalNetworkMacs(discovered_); }
  bool localNetworkBrowserRunning() const { return static_cast<bool>(browser_); }
  bool localNetworkFallbackProbeInFlight() const { return fallbackProbeInFlight_; }

 private:
  void dropLocalNetworkBrowser();
  void armLocalNetworkDiscoveryWatchdog();
  asio::awaitable<void> runLocalNetworkDiscoveryWatchdog(std::shared_ptr<ModelTask> task);
  asio::awaitable<void> restartAfterError(std::shared_ptr<ModelTask> task);
  void scheduleEarlyLocalNetworkProbes();
  asio::awaitable<void> probeEarly(std::shared_ptr<ModelTask> task, std::chrono::milliseconds delay);
  void stampDiscoveryEvent();

  std::shared_ptr<LocalNetworkDeviceBrowser> browser_;
  // As found: an account change reconciles this list again.
  std::vector<LocalNetworkMac> discovered_;
  std::shared_ptr<ModelTask> watchdogTask_;
  Clock::Instant lastEventAt_{};
  // The browser's last failure, until it lists hosts again or stops.
  std::optional<std::string> lastDiscoveryError_;
  bool fallbackProbeInFlight_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantrel
