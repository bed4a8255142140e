#include "agent/local/LocalServiceAnnouncer.h"

#include <utility>

#include "agent/local/LocalNetworkControlPlane.h"
#include "agent/localauth/LocalAuthorizationV2HTTPListener.h"
#include "platform/discovery/ServiceAdvertiser.h"

namespace vantrel {

std::map<std::string, std::string> LocalServiceAnnouncer::txtRecord(const Authorization& authorization) {
  std::map<std::string, std::string> txt{{"version", "1"}, {"platform", "macos"}};
  if (authorization.mode == VantrelLocalAuthorizationRolloutMode::disabled || !authorization.ready) return txt;
  txt["authorizationVersion"] = "2";
  txt["authorizationPort"] = std::to_string(authorization.port.value_or(kLocalAuthorizationV2Port));
  txt["authorizationMode"] = std::string(rawValue(authorization.mode));
  return txt;
}

LocalServiceAnnouncer::LocalServiceAnnouncer(ServiceAdvertiser* advertiser, EnvironmentLookup environment)
    : advertiser_(advertiser), environment_(std::move(environment)) {}

void LocalServiceAnnouncer::announce(const std::string& name, std::uint16_t port, const Authorization& authorization) {
  if (!advertiser_ || bonjourDisabled(environment_)) return;
  advertiser_->advertise(ServiceAdvertisement{name, std::string(kLocalServiceType), port, txtRecord(authorization)});
  announced_ = true;
}

void LocalServiceAnnouncer::withdraw() {
  if (!announced_ || !advertiser_) return;
  advertiser_->withdraw();
  announced_ = false;
}

}  // namespace vantrel
