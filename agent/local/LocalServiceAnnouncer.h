#pragma once
// The local control plane's DNS-SD announcement: the one place that builds
// the TXT record and hands it to the advertiser. Main actor only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/localauth/LocalAuthorizationV2.h"
#include "core/util/Environment.h"

namespace vantrel {

class ServiceAdvertiser;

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

  // Announces `name` on `port`, replacing what was announced; nothing while
  // announcements are turned off (VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR=1).
  void announce(const std::string& name, std::uint16_t port, const Authorization& authorization);
  // Takes the announcement back; nothing when none is out.
  void withdraw();

 private:
  ServiceAdvertiser* advertiser_;
  EnvironmentLookup environment_;
  bool announced_ = false;
};

}  // namespace vantrel
