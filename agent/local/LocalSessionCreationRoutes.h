#pragma once
// Opening and reading a local session over the local API: the controller is
// authorized, the body decoded, the session created (superseding any other)
// and the start audited; reading gives the caller's own session, active or
// ended. Main executor. Include only from async code.

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>

#include "agent/local/LocalHTTPRequest.h"
#include "agent/local/LocalHTTPResponse.h"
#include "agent/local/LocalRequestAuthorization.h"
#include "agent/local/LocalRouteTable.h"
#include "agent/local/LocalSessionLifecycle.h"
#include "agent/local/LocalSessions.h"
#include "core/concurrency/Clock.h"

namespace vantrel {

class SecurityAuditStore;

struct LocalSessionCreationContext {
  LocalSessionTable* sessions = nullptr;
  LocalSessionEndingHooks* ending = nullptr;
  const Clock* clock = nullptr;
  SecurityAuditStore* audit = nullptr;
  LocalControllerAuthorization authorizeController;
  // The plane's side of creation for one authorized controller.
  std::function<std::unique_ptr<LocalSessionCreationHooks>(const LocalControllerAuth&)> hooksFor;
};

// A creation refusal as the error reply it becomes.
LocalHTTPError localSessionFailureError(const LocalSessionFailure& failure);

// POST /v1/controllers/sessions: 201 with the new session.
asio::awaitable<LocalRouteReply> handleCreateLocalSession(std::shared_ptr<const LocalSessionCreationContext> context,
                                                          const LocalHTTPRequest& request,
                                                          const LocalRouteMatch& match);
// GET /v1/controllers/sessions/{id}: the caller's own session.
asio::awaitable<LocalRouteReply> handleLocalSession(std::shared_ptr<const LocalSessionCreationContext> context,
                                                    const LocalHTTPRequest& request, const LocalRouteMatch& match);

void registerLocalSessionCreationRoutes(LocalRouteDispatcher& dispatcher,
                                        std::shared_ptr<const LocalSessionCreationContext> context);

}  // namespace vantrel
