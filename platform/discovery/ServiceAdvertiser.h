#pragma once
// Announcing one DNS-SD service on the local network through Avahi.
// Advertising again replaces what was announced.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

struct ServiceAdvertisement {
  std::string name;  // instance name; a collision on the network renames it
  std::string type;  // "_vantrel._tcp"
  std::uint16_t port = 0;
  std::map<std::string, std::string> txt;
  friend bool operator==(const ServiceAdvertisement&, const ServiceAdvertisement&) = default;
};

// failed: not announced, with the reason as detail; the advertiser goes on
// trying where it can (a daemon that comes back reports established).
enum class AdvertisementState { idle, registering, established, failed };

class ServiceAdvertiser {
 public:
  using StateObserver = std::function<void(AdvertisementState, const std::string& detail)>;

  ServiceAdvertiser() = default;
  ServiceAdvertiser(const ServiceAdvertiser&) = delete;
  ServiceAdvertiser& operator=(const ServiceAdvertiser&) = delete;
  virtual ~ServiceAdvertiser() = default;

  // Starts (or changes) the announcement. When only the TXT record changed
  // the record is updated in place. Safe from any thread; never blocks on
  // the network. Without a running daemon the announcement waits for one.
  virtual void advertise(const ServiceAdvertisement& advertisement) = 0;
  // Removes the announcement; nothing when there is none.
  virtual void withdraw() = 0;
  // Called from the advertiser's own thread, or from inside advertise() and
  // withdraw(); it must not call back into the advertiser.
  virtual void setStateObserver(StateObserver observer) = 0;
};

// Avahi through libavahi-client; absent when no client could be created at
// all, with why in `whyNot` (the daemon going away later is handled inside).
std::unique_ptr<ServiceAdvertiser> makeAvahiServiceAdvertiser(std::string* whyNot = nullptr);
// Announces nothing: every advertise() reports failed with `reason`.
std::unique_ptr<ServiceAdvertiser> makeUnavailableServiceAdvertiser(std::string reason);

}  // namespace vantrel
