#pragma once
// The host's check of one request that carries a sealed local credential:
// shape, time window, request proof, opening, then the local control plane's
// two checks (is this secret current, is this nonce fresh). The secret check
// runs again after the nonce has been recorded, so a code reset while the
// nonce was being stored still refuses the request.
//
// Include only from async code (pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/concurrency/Clock.h"
#include "core/identity/DeviceIdentity.h"
#include "core/identity/LocalCredentialError.h"
#include "core/localauth/SealedLocalCredentials.h"
#include "core/util/Result.h"

namespace vantrel {

// Why one of the control plane's checks could not answer (its store failed).
struct LocalCredentialCheckFailure {
  std::string description;
  friend bool operator==(const LocalCredentialCheckFailure&, const LocalCredentialCheckFailure&) = default;
};

using LocalCredentialCheckResult = Result<bool, LocalCredentialCheckFailure>;

struct SealedCredentialChecks {
  // True when `secret` is the host's current secret of that kind.
  std::function<asio::awaitable<LocalCredentialCheckResult>(VantrelLocalSealedCredentialKind kind, std::string secret,
                                                            std::string controllerKey)>
      credentialIsCurrent;
  // True when the nonce was not seen before; records it until `expiresAt`.
  std::function<asio::awaitable<LocalCredentialCheckResult>(std::string controllerKey, std::string nonce,
                                                            Clock::WallTime expiresAt)>
      recordFreshNonce;
};

// One request as the host received it.
struct SealedCredentialRequest {
  std::string credential;  // the bearer token
  std::string method;
  std::string target;  // path and query exactly as in the request line
  std::string body;
  std::optional<std::string> nonce;
  std::optional<std::string> issuedAt;
  std::optional<std::string> proof;
};

using SealedCredentialAuthenticationFailure =
    std::variant<VantrelLocalSealedCredentialAuthenticationError, LocalCredentialCheckFailure>;

// Issued-at may lie this far before or after the host's clock, ends included.
inline constexpr std::chrono::seconds kSealedRequestMaximumAge{270};
inline constexpr std::chrono::seconds kSealedRequestMaximumSkew{30};

// Runs on the caller's executor; the checks' failures pass through as they
// are. The clock is read once, before the window test.
asio::awaitable<Result<VantrelAuthenticatedLocalSealedCredential, SealedCredentialAuthenticationFailure>>
authenticateSealedCredential(SealedCredentialRequest request, const DeviceIdentity& host, const Clock& clock,
                             SealedCredentialChecks checks);

}  // namespace vantrel
