#include "agent/local/UpdateRoutes.h"

#include <string>
#include <utility>

#include "agent/local/LocalIdentifiers.h"
#include "agent/local/SecurityAuditStore.h"

namespace vantrel {

namespace {

constexpr std::string_view kCheckAction = "update_check";
constexpr std::string_view kInstallAction = "update_install";

asio::awaitable<LocalRouteReply> answer(UpdateRouteHooksRef hooks, const LocalHTTPRequest& request, bool install) {
  auto auth = co_await requireAuthorizedController(hooks->authorizeController, request);
  // Keeps the service (and its coordinator) for the whole discovery.
  std::shared_ptr<const MacAgentUpdateService> service = hooks->updateService;
  auto discovering = service->manualDeliveryCoordinator->discover();
  const MacAgentManualDeliveryDiscovery discovery = co_await std::move(discovering);
  // Resumed on the main actor: the audit store lives there.
  MacAgentUpdateServiceResponse reply = service->response(discovery, install);
  recordUpdateRouteEvent(*hooks->auditStore, request, auth, install ? kInstallAction : kCheckAction, reply);
  co_return LocalRouteReply::of(200, std::move(reply));
}

}  // namespace

asio::awaitable<LocalRouteReply> handleUpdateCheck(UpdateRouteHooksRef hooks, const LocalHTTPRequest& request) {
  return answer(std::move(hooks), request, false);
}

asio::awaitable<LocalRouteReply> handleUpdateInstall(UpdateRouteHooksRef hooks, const LocalHTTPRequest& request) {
  return answer(std::move(hooks), request, true);
}

void recordUpdateRouteEvent(SecurityAuditStore& store, const LocalHTTPRequest& request, const LocalControllerAuth& auth,
                            std::string_view action, const MacAgentUpdateServiceResponse& reply) {
  std::string detail = "Mac agent update " + reply.status + "; update=";
  detail += reply.update ? reply.update->version + " (" + reply.update->build + ")" : std::string("none");
  store.record(auth.remoteAddress, auth.routeName, request.method, request.path,
               std::string(action) + "_" + reply.status, std::move(detail), localControllerId(auth.publicKey));
}

void installUpdateRoutes(LocalRouteDispatcher& dispatcher, const UpdateRouteHooksRef& hooks) {
  dispatcher.setHandler(LocalRoute::localUpdate, [hooks](const LocalHTTPRequest& request, const LocalRouteMatch&) {
    return handleUpdateCheck(hooks, request);
  });
  dispatcher.setHandler(
      LocalRoute::localUpdateInstall,
      [hooks](const LocalHTTPRequest& request, const LocalRouteMatch&) { return handleUpdateInstall(hooks, request); });
}

}  // namespace vantrel
