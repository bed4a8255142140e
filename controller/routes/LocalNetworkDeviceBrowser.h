#pragma once
// Finds hosts on the local network: browses "_vantrel._tcp" through the
// platform's DNS-SD browser, resolves each service, probes the host (or its
// local authorization server, for a host that requires version 2) and keeps
// the proven hosts by service, published as one sorted list on every
// change. A service that goes away is dropped after a 2 s debounce, unless
// it came back or still answers the device probe. Main actor only.

#include <asio/any_io_executor.hpp>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "controller/routes/DeviceProbe.h"
#include "controller/routes/RouteRecords.h"
#include "core/concurrency/Clock.h"
#include "core/concurrency/MainExecutor.h"
#include "core/storage/TokenStore.h"
#include "platform/discovery/ServiceBrowser.h"

namespace vantrel {

struct LocalAuthorizationV2Endpoint {
  std::string url;
  VantrelLocalAuthorizationRolloutMode mode;
};

class LocalNetworkDeviceBrowser : public std::enable_shared_from_this<LocalNetworkDeviceBrowser> {
 public:
  static constexpr std::string_view kServiceType = "_vantrel._tcp";
  static constexpr std::string_view kDomain = "local";
  static constexpr std::chrono::seconds kRemovalDebounce{2};
  static constexpr std::chrono::seconds kResolveTimeout{5};
  // What one network can make the controller keep: the services it follows
  // (more are not looked at until one goes) and the hosts it lists that were
  // never paired (no pinned key; more are not listed). Paired hosts are
  // always listed.
  static constexpr std::size_t kMaxServices = 64;
  static constexpr std::size_t kMaxUnpairedHosts = 16;
  // Services probed at once; the others wait their turn.
  static constexpr int kMaxProbesInFlight = 4;

  struct Dependencies {
    MainExecutor* main = nullptr;
    Sleeper* sleeper = nullptr;
    const Clock* clock = nullptr;
    std::shared_ptr<HttpTransport> probeTransport;
    std::shared_ptr<TokenStore> tokenStore;
    std::function<std::unique_ptr<ServiceBrowser>()> makeServiceBrowser;
  };

  explicit LocalNetworkDeviceBrowser(Dependencies dependencies);
  ~LocalNetworkDeviceBrowser();

  std::function<void(const std::vector<LocalNetworkMac>&)> onDevicesChanged;
  std::function<void(const std::string&)> onError;

  void start();
  void stop();
  bool browsing() const { return static_cast<bool>(browser_); }

  // The service key: domain "|" type "|" name.
  static std::string serviceKey(const BrowsedService& service);
  // The first IPv4 address, else the first address.
  static std::optional<std::string> preferredAddressString(const std::vector<std::string>& addresses);
  static std::optional<LocalAuthorizationV2Endpoint> localAuthorizationV2Endpoint(
      const std::optional<std::map<std::string, std::optional<std::string>>>& txt, const std::string& hostName,
      const std::vector<std::string>& addresses, int servicePort);
  // The resolved host name (trimmed, one trailing dot dropped), or the
  // service name with "-" for spaces and ".local" appended.
  static std::string resolvedHostName(const std::string& reported, const std::string& serviceName);
  // Whether the host's key is the one pinned for it at pairing.
  static bool isPairedHost(TokenStore* tokenStore, const LocalNetworkMac& mac);

  // Inspects a resolved service: the device probe, or the discovery probe
  // for a host that requires version 2. No value when the browser is gone.
  static asio::awaitable<ModelResult<std::optional<LocalNetworkMac>>> inspectResolvedService(
      std::string serviceName, int port, std::string hostName, std::string baseURL,
      std::optional<LocalAuthorizationV2Endpoint> endpoint, std::weak_ptr<LocalNetworkDeviceBrowser> browser,
      std::shared_ptr<HttpTransport> transport);

 private:
  void handleFound(const BrowsedService& service);
  void handleRemoved(const BrowsedService& service);
  void handleResolved(const ResolvedService& resolved);
  void handleResolveFailed(const BrowsedService& service, const std::string& reason);
  void handleBrowseFailed(const std::string& reason);
  asio::awaitable<void> confirmRemoval(std::string key, std::shared_ptr<bool> cancelled);
  void publish();
  void finishInspection(const std::string& key, const std::string& serviceName,
                        ModelResult<std::optional<LocalNetworkMac>> result);
  // Whether the host found under `key` may be listed, counting it as
  // unpaired when it is.
  bool admit(const std::string& key, const LocalNetworkMac& mac);
  void forget(const std::string& key);

  Dependencies deps_;
  std::unique_ptr<ServiceBrowser> browser_;
  std::map<std::string, BrowsedService> servicesByKey_;
  std::map<std::string, LocalNetworkMac> macsByKey_;
  std::set<std::string> unpairedKeys_;
  std::deque<ResolvedService> waitingResolves_;
  int inspecting_ = 0;
  std::map<std::string, std::pair<SleepHandle, std::shared_ptr<bool>>> removalTasksByKey_;
};

}  // namespace vantrel
