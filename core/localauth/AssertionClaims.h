#pragma once
// What a controller claims its hosted assertion says: sent to the host inside
// an enrollment request and passed on by the host when it redeems. The same
// record has two JSON forms: the exchange writes `expiresAt` as a number of
// seconds since 2001-01-01T00:00:00Z (fraction allowed), the hosted API as an
// ISO 8601 date-time with whole seconds.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/Json.h"
#include "core/localauth/LocalAuthorizationV2.h"

namespace vantrel {

struct VantrelLocalAuthorizationAssertionClaims {
  std::int64_t protocolVersion = VantrelLocalAuthorizationV2::protocolVersion;
  std::string purpose{VantrelLocalAuthorizationV2::enrollmentPurpose};
  std::string hostId;
  std::string hostIdentityKey;
  std::string controllerId;
  std::string controllerIdentityKey;
  std::string controllerProof;
  std::string ceremonyId;
  std::string challenge;
  std::string assertionId;
  std::chrono::system_clock::time_point expiresAt;

  // The exchange form (seconds since 2001 as a JSON number).
  static VantrelLocalAuthorizationAssertionClaims fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  // The hosted API's form (ISO 8601, whole seconds, no fraction accepted).
  static VantrelLocalAuthorizationAssertionClaims fromHostedJSON(const json::ObjectReader& r);
  void toHostedJSON(const json::ObjectWriter& w) const;

  friend bool operator==(const VantrelLocalAuthorizationAssertionClaims&,
                         const VantrelLocalAuthorizationAssertionClaims&) = default;
};

// The ten-item transcript the controller signs into `controllerProof` before
// it asks for an assertion, and the host checks before it redeems.
std::vector<std::string> assertionProofTranscript(std::int64_t protocolVersion, std::string_view purpose,
                                                  std::string_view hostId, std::string_view hostIdentityKey,
                                                  std::string_view controllerId, std::string_view controllerIdentityKey,
                                                  std::string_view ceremonyId, std::string_view challenge);
std::vector<std::string> assertionProofTranscript(const VantrelLocalAuthorizationAssertionClaims& claims);

}  // namespace vantrel
