#pragma once
// The records of the hosted control plane's one-time enrollment assertions:
// a controller has an assertion issued for one host, one ceremony and its
// own key, hands it with its claims to the host, and the host redeems it
// once. Dates travel as whole-second ISO 8601 texts; a fraction is refused.
// The claims record itself lives with the enrollment messages
// (AssertionClaims.h); here it travels in its hosted form.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/Json.h"
#include "core/localauth/AssertionClaims.h"

namespace vantrel {

struct VantrelLocalAuthorizationAssertionIssueRequest {
  std::int64_t protocolVersion = 2;
  std::string purpose;
  std::string hostId;
  std::string hostIdentityKey;
  std::string controllerId;
  std::string controllerIdentityKey;
  std::string controllerProof;
  std::string ceremonyId;
  std::string challenge;

  static VantrelLocalAuthorizationAssertionIssueRequest fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelLocalAuthorizationAssertionIssueRequest&,
                         const VantrelLocalAuthorizationAssertionIssueRequest&) = default;
};

struct VantrelLocalAuthorizationAssertionIssueResponse {
  std::string assertion;  // opaque to both peers
  std::string assertionId;
  std::chrono::system_clock::time_point expiresAt;
  std::string redemptionWitness;

  static VantrelLocalAuthorizationAssertionIssueResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelLocalAuthorizationAssertionIssueResponse&,
                         const VantrelLocalAuthorizationAssertionIssueResponse&) = default;
};

struct VantrelLocalAuthorizationAssertionRedemptionRequest {
  std::string assertion;
  VantrelLocalAuthorizationAssertionClaims claims;

  static VantrelLocalAuthorizationAssertionRedemptionRequest fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelLocalAuthorizationAssertionRedemptionRequest&,
                         const VantrelLocalAuthorizationAssertionRedemptionRequest&) = default;
};

struct VantrelLocalAuthorizationAssertionRedemptionResponse {
  bool authorized = false;
  std::string assertionId;
  std::string ownerId;
  std::string redemptionWitness;

  static VantrelLocalAuthorizationAssertionRedemptionResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelLocalAuthorizationAssertionRedemptionResponse&,
                         const VantrelLocalAuthorizationAssertionRedemptionResponse&) = default;
};

namespace assertionRoutes {
inline constexpr std::string_view issue = "/v1/account/local-authorization/v2/assertions";
inline constexpr std::string_view redeem = "/v1/account/local-authorization/v2/assertions/redeem";
}  // namespace assertionRoutes

}  // namespace vantrel
