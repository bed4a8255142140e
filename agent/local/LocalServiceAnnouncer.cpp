#include "agent/local/LocalServiceAnnouncer.h"

#include <utility>

#include "agent/local/LocalNetworkControlPlane.h"
#include "agent/localauth/LocalAuthorizationV2HTTPListener.h"
#include "platform/discovery/ServiceAdvertiser.h"

namespace vantrel {

namespace {

LocalDiscoveryStatus discoveryOf(AdvertisementState state, const std::string& detail) {
  using S = LocalDiscoveryStatus::State;
  switch (state) {
    case AdvertisementState::established: return {S::advertised, {}};
    case AdvertisementState::failed: return {S::notAdvertised, detail};
    case AdvertisementState::idle:
    case AdvertisementState::registering: break;
  }
  return {S::announcing, {}};
}

}  // namespace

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

void LocalServiceAnnouncer::observe(MainExecutor& main, std::function<void()> changed) {
  changed_ = std::move(changed);
  if (!advertiser_) return;
  std::weak_ptr<LocalServiceAnnouncer*> weak = self_;
  advertiser_->setStateObserver([&main, weak](AdvertisementState state, const std::string& detail) {
    main.post([weak, discovery = discoveryOf(state, detail)] {
      if (auto self = weak.lock()) (*self)->setDiscovery(discovery);
    });
  });
}

void LocalServiceAnnouncer::setDiscovery(LocalDiscoveryStatus discovery) {
  if (discovery == discovery_) return;
  discovery_ = std::move(discovery);
  if (changed_) changed_();
}

void LocalServiceAnnouncer::announce(const std::string& name, std::uint16_t port, const Authorization& authorization) {
  using S = LocalDiscoveryStatus::State;
  if (bonjourDisabled(environment_)) {
    setDiscovery({S::notAdvertised, "announcements are turned off (" + std::string(kDisableBonjourVariable) + "=1)"});
    return;
  }
  if (!advertiser_) {
    setDiscovery({S::notAdvertised, "this agent has no service announcer"});
    return;
  }
  // The advertiser reports how it went, on its own thread.
  advertiser_->advertise(ServiceAdvertisement{name, std::string(kLocalServiceType), port, txtRecord(authorization)});
  announced_ = true;
}

void LocalServiceAnnouncer::withdraw() {
  if (!announced_ || !advertiser_) return;
  advertiser_->withdraw();
  announced_ = false;
}

}  // namespace vantrel
