#pragma once
// A browser that opens the web console pairs once: it sends the host's
// pairing code with the public key it keeps for itself, and once the owner
// has approved that key under the pairing code it gets the host's record
// and, when the host has one, the direct-access configuration it authorizes
// its later calls with. The code travels in the body, not as a bearer token,
// but shares the pairing budget, lockout and approval gate of the pairing
// token. Pairing does not look at controller admission.
//
// Main executor. Include only from async code (asio coroutine types).

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/host/PeerAddress.h"
#include "agent/local/AuthenticationFailureBudget.h"
#include "agent/local/ControllerApprovalGate.h"
#include "agent/local/DirectAccessRoutes.h"
#include "agent/local/LocalHTTPRequest.h"
#include "agent/local/LocalHTTPResponse.h"
#include "agent/local/LocalReplyRecords.h"
#include "agent/local/LocalRequestAuthorization.h"
#include "agent/local/LocalRouteTable.h"
#include "agent/local/LocalSecurityAuditSink.h"

namespace vantrel {

namespace webPairingCode {
inline constexpr std::string_view kRequiresLocalOrPrivateMeshHTTPS = "web_pairing_requires_local_or_private_mesh_https";
inline constexpr std::string_view kInvalidWebPairingCode = "invalid_web_pairing_code";
inline constexpr std::string_view kTooManyWebPairingFailures = "too_many_web_pairing_failures";
inline constexpr std::string_view kLocalPairingLockedOut = "local_pairing_locked_out";
inline constexpr std::string_view kWebPairedOutcome = "web_paired";
inline constexpr std::string_view kPairedDetail = "Browser controller paired for private web console";
inline constexpr std::string_view kPairedWithoutDirectAccessDetail =
    "Browser controller paired for private web console. Direct access was not issued because no Direct route "
    "exists on this Mac.";
}  // namespace webPairingCode

// What web pairing needs of the control plane. Every member must be set;
// pointers must outlive the handler.
struct WebPairingHooks {
  TrustedProxyAddresses trustedProxyAddresses;
  // Shared with the controller authorization: the same budgets, wrong-code
  // count and audit procedures.
  LocalAuthFailureBudgets* budgets = nullptr;
  LocalPairingLockout* pairingLockout = nullptr;
  LocalRequestAuthorizer* authorizer = nullptr;
  const ControllerApprovalGate* approvalGate = nullptr;
  // The pairing code on offer (absent while none is).
  std::function<std::optional<std::string>()> pairingCode;
  LocalSecurityAuditSink audit;
  // Clock, permissions, host record and the existing configuration (never
  // issued here).
  DirectAccessServicesRef directAccess;
};

using WebPairingHooksRef = std::shared_ptr<const WebPairingHooks>;

// The pairing, or the refusal as a thrown LocalHTTPError. Without a pairing
// code on offer every code is wrong, the empty one included.
asio::awaitable<WebPairResponse> pairWebController(WebPairingHooksRef hooks, const LocalHTTPRequest& request,
                                                   WebPairRequest payload);

// POST /v1/web/pair: decodes the body ("invalid_json_body") and pairs.
asio::awaitable<LocalRouteReply> handleWebPair(WebPairingHooksRef hooks, const LocalHTTPRequest& request);

LocalRouteHandler webPairingRouteHandler(WebPairingHooksRef hooks);
void installWebPairingRoutes(LocalRouteDispatcher& dispatcher, const WebPairingHooksRef& hooks);

}  // namespace vantrel
