#pragma once
// What a controller learns of a host: the discovery answer (who the host is,
// which protocol and rollout stage it runs, which enrollment ceremony is
// open) and, after enrollment, the record it keeps of the host.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/Json.h"
#include "core/localauth/LocalAuthorizationV2.h"

namespace vantrel {

namespace LocalAuthorizationV2Routes {
inline constexpr std::string_view discovery = "/v2/authorization/discovery";
inline constexpr std::string_view exchange = "/v2/authorization/exchange";
inline constexpr std::string_view attempt = "/v2/authorization/attempt";
}  // namespace LocalAuthorizationV2Routes

// The JSON answer of discovery. Every key is required; `expiresAt` is an
// ISO 8601 date-time with whole seconds (a fraction is refused).
struct VantrelDiscoveredHost {
  std::string hostId;
  std::string hostIdentityKey;
  std::string authorizationURL;
  std::int64_t protocolVersion = VantrelLocalAuthorizationV2::protocolVersion;
  VantrelLocalAuthorizationRolloutMode rolloutMode = VantrelLocalAuthorizationRolloutMode::advertise;
  std::int64_t protocolFloor = 0;
  std::string ceremonyId;
  std::string challenge;
  std::chrono::system_clock::time_point expiresAt;
  bool manualPairingAvailable = false;

  static VantrelDiscoveredHost fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelDiscoveredHost&, const VantrelDiscoveredHost&) = default;
};

// What the controller keeps of a host after enrolling with it; never encoded.
struct VantrelAuthorizedHost {
  std::string hostId;
  std::string hostIdentityKey;
  std::string controllerId;
  std::string controllerIdentityKey;
  std::string enrollmentId;
  std::string authorizationURL;
  std::int64_t protocolVersion = VantrelLocalAuthorizationV2::protocolVersion;
  VantrelLocalAuthorizationRolloutMode rolloutMode = VantrelLocalAuthorizationRolloutMode::advertise;
  std::int64_t protocolFloor = 0;
  friend bool operator==(const VantrelAuthorizedHost&, const VantrelAuthorizedHost&) = default;
};

// The request URL of a route under a base URL: http or https only (scheme
// compared lower-cased), no user or password; anything else is
// authorizationFailed. The route is appended to the base URL's path.
LocalAuthorizationResult<std::string> localAuthorizationRouteURL(std::string_view baseURL, std::string_view route);

}  // namespace vantrel
