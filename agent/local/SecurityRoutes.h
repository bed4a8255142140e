#pragma once
// The security routes of the local API: read the audit log, block and
// unblock a peer address, change the log's retention (plainly, or only when
// nobody changed it meanwhile) and trigger the emergency stop. Each handler
// authorizes the controller first (either credential kind), then decodes its
// body; every audit reply is the store's snapshot taken after the change.
//
// Main executor. Include only from async code (asio coroutine types).

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>

#include "agent/host/PeerAddress.h"
#include "agent/local/EmergencyStop.h"
#include "agent/local/LocalHTTPRequest.h"
#include "agent/local/LocalHTTPResponse.h"
#include "agent/local/LocalRequestAuthorization.h"
#include "agent/local/LocalRouteTable.h"
#include "core/model/SecurityAudit.h"
#include "core/util/Result.h"

namespace vantrel {

class SecurityAuditStore;

struct SecurityRouteHooks {
  // The controller behind the request, or the refusal the route answers.
  LocalControllerAuthorization authorizeController;
  SecurityAuditStore* auditStore = nullptr;  // must outlive the handlers
  TrustedProxyAddresses trustedProxyAddresses;
  std::function<asio::awaitable<SecurityEmergencyStopResponse>(EmergencyStopRequest)> emergencyStop;
};

using SecurityRouteHooksRef = std::shared_ptr<const SecurityRouteHooks>;

// GET /v1/controllers/security/events
asio::awaitable<LocalRouteReply> handleSecurityEvents(SecurityRouteHooksRef hooks, const LocalHTTPRequest& request);
// POST /v1/controllers/security/blocks
asio::awaitable<LocalRouteReply> handleSecurityBlock(SecurityRouteHooksRef hooks, const LocalHTTPRequest& request);
// POST /v1/controllers/security/blocks/remove
asio::awaitable<LocalRouteReply> handleSecurityUnblock(SecurityRouteHooksRef hooks, const LocalHTTPRequest& request);
// POST /v1/controllers/security/retention
asio::awaitable<LocalRouteReply> handleSecurityRetention(SecurityRouteHooksRef hooks, const LocalHTTPRequest& request);
// POST /v1/controllers/security/retention/conditional: 409
// "retention_policy_changed" when the policy is no longer `expected`.
asio::awaitable<LocalRouteReply> handleConditionalSecurityRetention(SecurityRouteHooksRef hooks,
                                                                    const LocalHTTPRequest& request);
// POST /v1/controllers/security/emergency-stop
asio::awaitable<LocalRouteReply> handleSecurityEmergencyStop(SecurityRouteHooksRef hooks,
                                                             const LocalHTTPRequest& request);

// The handler of one security route; empty for any other route.
LocalRouteHandler securityRouteHandler(LocalRoute route, SecurityRouteHooksRef hooks);
// Plugs all six into the dispatcher.
void installSecurityRoutes(LocalRouteDispatcher& dispatcher, const SecurityRouteHooksRef& hooks);

}  // namespace vantrel
