#include "agent/local/LocalSessionCreationRoutes.h"

#include "agent/local/LocalIdentifiers.h"
#include "agent/local/SecurityAuditStore.h"
#include "core/model/Sessions.h"

namespace vantrel {

namespace {

LocalHTTPErrorKind errorKind(int status) {
  switch (status) {
    case 400: return LocalHTTPErrorKind::badRequest;
    case 401: return LocalHTTPErrorKind::unauthorized;
    case 403: return LocalHTTPErrorKind::forbidden;
    case 404: return LocalHTTPErrorKind::notFound;
    case 409: return LocalHTTPErrorKind::conflict;
    case 426: return LocalHTTPErrorKind::upgradeRequired;
    default: return LocalHTTPErrorKind::internalServerError;
  }
}

}  // namespace

LocalHTTPError localSessionFailureError(const LocalSessionFailure& failure) {
  return LocalHTTPError(errorKind(failure.status), failure.reason);
}

asio::awaitable<LocalRouteReply> handleCreateLocalSession(std::shared_ptr<const LocalSessionCreationContext> context,
                                                          const LocalHTTPRequest& request, const LocalRouteMatch&) {
  const LocalControllerAuth auth = co_await requireAuthorizedController(context->authorizeController, request);
  auto payload = decodeLocalJSONBody<CreateSessionPayload>(request);
  LocalSessionRequest creation;
  creation.transportMode = payload.transportMode;
  creation.metadata = payload.metadata;
  creation.controllerPublicKey = auth.publicKey;
  creation.directAccess = auth.kind == LocalControllerAuth::Kind::directAccess;
  creation.routeName = creation.directAccess ? auth.routeName : std::string("local-network");
  std::unique_ptr<LocalSessionCreationHooks> hooks = context->hooksFor(auth);
  auto created =
      co_await createLocalSession(*context->sessions, *context->ending, *hooks, *context->clock, std::move(creation));
  if (!created) throw localSessionFailureError(created.error());
  if (context->audit) {
    context->audit->record(auth.remoteAddress, auth.routeName, request.method, request.path, "session_started",
                           std::string("Controller session started"), localControllerId(auth.publicKey), created->id);
  }
  co_return LocalRouteReply::of(201, SessionResponse{std::move(created).value()});
}

asio::awaitable<LocalRouteReply> handleLocalSession(std::shared_ptr<const LocalSessionCreationContext> context,
                                                    const LocalHTTPRequest& request, const LocalRouteMatch& match) {
  const LocalControllerAuth auth = co_await requireAuthorizedController(context->authorizeController, request);
  auto found = context->sessions->lookupOwned(match.id, localControllerId(auth.publicKey));
  if (!found) throw LocalHTTPError::notFound(std::string(reasonCode(found.error())));
  co_return LocalRouteReply::of(200, SessionResponse{std::move(found).value()});
}

void registerLocalSessionCreationRoutes(LocalRouteDispatcher& dispatcher,
                                        std::shared_ptr<const LocalSessionCreationContext> context) {
  dispatcher.setHandler(LocalRoute::createSession,
                        [context](const LocalHTTPRequest& request, const LocalRouteMatch& match) {
                          return handleCreateLocalSession(context, request, match);
                        });
  dispatcher.setHandler(LocalRoute::controllerSession,
                        [context](const LocalHTTPRequest& request, const LocalRouteMatch& match) {
                          return handleLocalSession(context, request, match);
                        });
}

}  // namespace vantrel
