#pragma once
// The update routes of the local API: an authorized controller asks whether a
// newer agent is available, or asks for it to be installed. Both run the
// update service's discovery afresh, answer 200 with the service's reply
// (failures included) and record one audit event per call; nothing is kept
// between calls, so a second install request answers as the first.
//
// Main executor. Include only from async code (asio coroutine types).

#include <asio/awaitable.hpp>
#include <memory>
#include <string_view>

#include "agent/local/LocalHTTPRequest.h"
#include "agent/local/LocalHTTPResponse.h"
#include "agent/local/LocalRequestAuthorization.h"
#include "agent/local/LocalRouteTable.h"
#include "agent/update/UpdateService.h"

namespace vantrel {

class SecurityAuditStore;

struct UpdateRouteHooks {
  // The controller behind the request, or the refusal the route answers.
  LocalControllerAuthorization authorizeController;
  SecurityAuditStore* auditStore = nullptr;  // must outlive the handlers
  std::shared_ptr<const MacAgentUpdateService> updateService;
};

using UpdateRouteHooksRef = std::shared_ptr<const UpdateRouteHooks>;

// GET /v1/local/update
asio::awaitable<LocalRouteReply> handleUpdateCheck(UpdateRouteHooksRef hooks, const LocalHTTPRequest& request);
// POST /v1/local/update/install
asio::awaitable<LocalRouteReply> handleUpdateInstall(UpdateRouteHooksRef hooks, const LocalHTTPRequest& request);

// The audit event of one call: `action` ("update_check" or "update_install")
// and the reply's status make its outcome.
void recordUpdateRouteEvent(SecurityAuditStore& store, const LocalHTTPRequest& request, const LocalControllerAuth& auth,
                            std::string_view action, const MacAgentUpdateServiceResponse& reply);

// Plugs both into the dispatcher.
void installUpdateRoutes(LocalRouteDispatcher& dispatcher, const UpdateRouteHooksRef& hooks);

}  // namespace vantrel
