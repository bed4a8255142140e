#include "agent/local/SecurityRoutes.h"

#include <array>
#include <utility>

#include "agent/local/LocalPeerPolicy.h"
#include "agent/local/SecurityAuditStore.h"

namespace vantrel {

namespace {

asio::awaitable<LocalControllerAuth> authorize(const SecurityRouteHooks& hooks, const LocalHTTPRequest& request) {
  return requireAuthorizedController(hooks.authorizeController, request);
}

LocalRouteReply snapshotReply(const SecurityRouteHooks& hooks) {
  return LocalRouteReply::of(200, hooks.auditStore->response(SecurityAuditStore::kSnapshotLimit));
}

// The store clamps and persists; the event names who asked.
LocalRouteReply updateRetention(const SecurityRouteHooks& hooks, const LocalHTTPRequest& request,
                                std::optional<std::int64_t> maxEvents, std::optional<std::int64_t> retentionDays) {
  hooks.auditStore->updateRetention(maxEvents, retentionDays);
  LocalPeerView peer(request, hooks.trustedProxyAddresses);
  hooks.auditStore->record(peer.effectiveClient(), auditRouteName(request, hooks.trustedProxyAddresses), request.method,
                           request.path, securityAudit::outcome::kRetentionUpdated,
                           std::string(securityAudit::detail::kRetentionUpdated));
  return snapshotReply(hooks);
}

}  // namespace

asio::awaitable<LocalRouteReply> handleSecurityEvents(SecurityRouteHooksRef hooks, const LocalHTTPRequest& request) {
  (void)co_await authorize(*hooks, request);
  co_return snapshotReply(*hooks);
}

asio::awaitable<LocalRouteReply> handleSecurityBlock(SecurityRouteHooksRef hooks, const LocalHTTPRequest& request) {
  (void)co_await authorize(*hooks, request);
  auto payload = decodeLocalJSONBody<SecurityBlockPayload>(request);
  hooks->auditStore->block(payload.ipAddress, payload.durationSeconds, std::move(payload.reason));
  co_return snapshotReply(*hooks);
}

asio::awaitable<LocalRouteReply> handleSecurityUnblock(SecurityRouteHooksRef hooks, const LocalHTTPRequest& request) {
  (void)co_await authorize(*hooks, request);
  auto payload = decodeLocalJSONBody<SecurityUnblockPayload>(request);
  hooks->auditStore->unblock(payload.ipAddress);
  co_return snapshotReply(*hooks);
}

asio::awaitable<LocalRouteReply> handleSecurityRetention(SecurityRouteHooksRef hooks, const LocalHTTPRequest& request) {
  (void)co_await authorize(*hooks, request);
  auto payload = decodeLocalJSONBody<SecurityRetentionPayload>(request);
  co_return updateRetention(*hooks, request, payload.maxEvents, payload.retentionDays);
}

asio::awaitable<LocalRouteReply> handleConditionalSecurityRetention(SecurityRouteHooksRef hooks,
                                                                    const LocalHTTPRequest& request) {
  (void)co_await authorize(*hooks, request);
  auto payload = decodeLocalJSONBody<ConditionalSecurityRetentionPayload>(request);
  if (hooks->auditStore->retention() != payload.expected)
    throw LocalHTTPError::conflict(std::string(securityAudit::kRetentionPolicyChangedError));
  co_return updateRetention(*hooks, request, payload.maxEvents, payload.retentionDays);
}

asio::awaitable<LocalRouteReply> handleSecurityEmergencyStop(SecurityRouteHooksRef hooks,
                                                             const LocalHTTPRequest& request) {
  auto auth = co_await authorize(*hooks, request);
  auto payload = decodeLocalJSONBody<SecurityEmergencyStopPayload>(request);
  EmergencyStopRequest stop{payload.revokeDirectAccess, payload.endActiveSessions, std::move(payload.reason),
                            auth.remoteAddress, auth.routeName};
  auto response = co_await hooks->emergencyStop(std::move(stop));
  co_return LocalRouteReply::of(200, std::move(response));
}

LocalRouteHandler securityRouteHandler(LocalRoute route, SecurityRouteHooksRef hooks) {
  using Handler = asio::awaitable<LocalRouteReply> (*)(SecurityRouteHooksRef, const LocalHTTPRequest&);
  Handler handler = nullptr;
  switch (route) {
    case LocalRoute::securityEvents: handler = &handleSecurityEvents; break;
    case LocalRoute::securityBlocks: handler = &handleSecurityBlock; break;
    case LocalRoute::securityBlocksRemove: handler = &handleSecurityUnblock; break;
    case LocalRoute::securityRetention: handler = &handleSecurityRetention; break;
    case LocalRoute::securityRetentionConditional: handler = &handleConditionalSecurityRetention; break;
    case LocalRoute::securityEmergencyStop: handler = &handleSecurityEmergencyStop; break;
    default: return {};
  }
  return [handler, hooks = std::move(hooks)](const LocalHTTPRequest& request, const LocalRouteMatch&) {
    return handler(hooks, request);
  };
}

void installSecurityRoutes(LocalRouteDispatcher& dispatcher, const SecurityRouteHooksRef& hooks) {
  constexpr std::array kRoutes{LocalRoute::securityEvents,
                               LocalRoute::securityBlocks,
                               LocalRoute::securityBlocksRemove,
                               LocalRoute::securityRetention,
                               LocalRoute::securityRetentionConditional,
                               LocalRoute::securityEmergencyStop};
  for (LocalRoute route : kRoutes) dispatcher.setHandler(route, securityRouteHandler(route, hooks));
}

}  // namespace vantrel
