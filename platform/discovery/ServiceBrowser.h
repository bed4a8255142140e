#pragma once
// Finding DNS-SD services on the local network through Avahi: a browse of one service type that reports services
// as they appear and go, and a resolve of one found service into its host
// name, addresses, port and TXT record.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/MainExecutor.h"

namespace vantrel {

// One announced service; the three names identify it.
struct BrowsedService {
  std::string name;    // instance name, unescaped
  std::string type;    // "_vantrel._tcp"
  std::string domain;  // "local"
  friend bool operator==(const BrowsedService&, const BrowsedService&) = default;
  friend auto operator<=>(const BrowsedService&, const BrowsedService&) = default;
};

struct ResolvedService {
  BrowsedService service;
  std::string hostName;                // as the network reports it, e.g. "office-mac.local"
  std::vector<std::string> addresses;  // textual IPv4 and IPv6 addresses, in the order reported
  std::uint16_t port = 0;
  // TXT keys with their raw values (absent: the key has no "=").
  std::optional<std::map<std::string, std::optional<std::string>>> txt;
};

class ServiceBrowser {
 public:
  struct Events {
    std::function<void(const BrowsedService&)> found;
    std::function<void(const BrowsedService&)> removed;
    std::function<void(const ResolvedService&)> resolved;
    std::function<void(const BrowsedService&, const std::string& reason)> resolveFailed;
    std::function<void(const std::string& reason)> browseFailed;
  };

  ServiceBrowser() = default;
  ServiceBrowser(const ServiceBrowser&) = delete;
  ServiceBrowser& operator=(const ServiceBrowser&) = delete;
  // Stops; no event is delivered after the destructor returns.
  virtual ~ServiceBrowser() = default;

  // Events are posted to `main` (which outlives the browser) and run there.
  // Starting a running browser does nothing.
  virtual void start(const std::string& type, const std::string& domain, Events events, MainExecutor& main) = 0;
  virtual void stop() = 0;
  // Resolves a found service once; gives up after `timeout` with resolveFailed.
  virtual void resolve(const BrowsedService& service, std::chrono::milliseconds timeout) = 0;
};

// Avahi through libavahi-client; absent when no client could be created.
std::unique_ptr<ServiceBrowser> makeAvahiServiceBrowser();

}  // namespace vantrel
