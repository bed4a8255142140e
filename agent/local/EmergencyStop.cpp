#include "agent/local/EmergencyStop.h"

#include <algorithm>
#include <utility>

#include "agent/local/LocalRequestAuthorization.h"
#include "agent/local/SecurityAuditStore.h"
#include "core/util/ISO8601.h"

namespace vantrel {

asio::awaitable<std::vector<std::string>> terminateLocalAuthorizationV2Sessions(AllSessionsEnding context,
                                                                                std::string reason) {
  if (!context.terminateLocalAuthorizationV2) co_return std::vector<std::string>{};
  auto ended = co_await context.terminateLocalAuthorizationV2(reason);
  if (!ended) co_return std::vector<std::string>{};
  for (const auto& id : *ended) context.endingHooks->releaseHeldInput(id, reason);
  co_return std::move(*ended);
}

asio::awaitable<std::vector<std::string>> endAllSessions(AllSessionsEnding context, std::string reason) {
  std::vector<std::string> ids = context.table->activeSessionIds();
  std::sort(ids.begin(), ids.end());
  for (const auto& id : ids) {
    std::optional<std::string> endingReason = reason;
    (void)co_await endLocalSession(*context.table, *context.endingHooks, *context.clock, id, std::move(endingReason));
  }
  auto others = co_await terminateLocalAuthorizationV2Sessions(context, reason);
  ids.insert(ids.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
  co_return ids;
}

asio::awaitable<SecurityEmergencyStopResponse> emergencyStop(EmergencyStopServices& services,
                                                             EmergencyStopRequest request) {
  SecurityEmergencyStopResponse response;
  response.executedAt = VantrelISO8601::format(services.clock().wallNow());
  std::vector<std::string> ended;
  bool failedClosed = false;

  if (request.revokeDirectAccess || request.endActiveSessions) {
    const std::string lease = services.acquireControllerAdmissionLease();
    const std::string reason = request.reason.value_or(std::string(securityAudit::sentReason::kDefaultEmergencyStop));

    auto first = co_await services.endAllSessions(reason);
    ended.insert(ended.end(), first.begin(), first.end());

    if (request.revokeDirectAccess) {
      (void)services.tokenStore().remove(VantrelTokenKey::directAccessSecret);
      const bool cleared = services.revokeAllControllerApprovals();
      // A session that began while the first pass waited ends here.
      auto second = co_await services.endAllSessions(reason);
      ended.insert(ended.end(), second.begin(), second.end());
      failedClosed = !cleared;
    }

    // On the failed-closed path the lease is kept for good: admission stays
    // shut while the approvals are in an unknown state.
    if (!failedClosed) services.releaseControllerAdmissionLease(lease);
  }

  if (failedClosed) {
    services.auditStore().record(request.remoteAddress, request.route, "POST", securityAudit::kEmergencyStopPath,
                                 securityAudit::outcome::kEmergencyStopControllerRevocationFailedClosed,
                                 std::string(securityAudit::detail::kControllerRevocationFailedClosed));
  } else {
    services.auditStore().record(request.remoteAddress, request.route, "POST", securityAudit::kEmergencyStopPath,
                                 securityAudit::outcome::kEmergencyStop,
                                 request.reason.value_or(std::string(kEmergencyStopDefaultDetail)));
  }

  auto secret = currentDirectAccessSecret(services.tokenStore());
  response.directAccessTokenAvailable = secret.ok() && secret->has_value();
  std::sort(ended.begin(), ended.end());
  ended.erase(std::unique(ended.begin(), ended.end()), ended.end());
  response.endedSessionIds = std::move(ended);
  response.audit = services.auditStore().response(SecurityAuditStore::kSnapshotLimit);
  co_return response;
}

}  // namespace vantrel
