#pragma once
// The local control plane's DNS-SD announcement: the one place that builds
// the TXT record, hands it to the advertiser and knows whether the network
// has really been told. Main actor only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/concurrency/MainExecutor.h"
#include "core/localauth/LocalAuthorizationV2.h"
#include "core/util/Environment.h"

namespace vantrel {

class ServiceAdvertiser;

// Whether controllers on this network can find the host: not yet known, yes,
// or no and why (no Avahi, announcements turned off, a failed registration).
struct LocalDiscoveryStatus {
  enum class State { announcing, advertised, notAdvertised };
  State state = State::announcing;
  std::string reason;  // when not advertised
  friend bool operator==(const LocalDiscoveryStatus&, const LocalDiscoveryStatus&) = default;
};

class LocalServiceAnnouncer {
 public:
  // What the record says of the version-2 listener.
  struct Authorization {
    VantrelLocalAuthorizationRolloutMode mode = VantrelLocalAuthorizationRolloutMode::disabled;
    bool ready = false;
    // The bound port; absent until the listener has one.
    std::optional<std::uint16_t> port;
  };
  // "version" 1 and "platform" "macos"; once version 2 is ready (and not
  // disabled) also its version, port and mode.
  static std::map<std::string, std::string> txtRecord(const Authorization& authorization);

  // Null advertiser: nothing is ever announced.
  LocalServiceAnnouncer(ServiceAdvertiser* advertiser, EnvironmentLookup environment);
  LocalServiceAnnouncer(const LocalServiceAnnouncer&) = delete;
  LocalServiceAnnouncer& operator=(const LocalServiceAnnouncer&) = delete;

  // Follows the advertiser's reports, handed from its thread to `main`;
  // `changed` runs there after each change of discovery().
  void observe(MainExecutor& main, std::function<void()> changed);

  // Announces `name` on `port`, replacing what was announced; nothing while
  // announcements are turned off (VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR=1).
  void announce(const std::string& name, std::uint16_t port, const Authorization& authorization);
  // Takes the announcement back; nothing when none is out.
  void withdraw();

  const LocalDiscoveryStatus& discovery() const { return discovery_; }

 private:
  void setDiscovery(LocalDiscoveryStatus discovery);

  ServiceAdvertiser* advertiser_;
  EnvironmentLookup environment_;
  bool announced_ = false;
  LocalDiscoveryStatus discovery_;
  std::function<void()> changed_;
  // The advertiser's observer outlives the announcer (a later plane may have
  // set its own by then); what it queues checks this first.
  std::shared_ptr<LocalServiceAnnouncer*> self_ = std::make_shared<LocalServiceAnnouncer*>(this);
};

}  // namespace vantrel
