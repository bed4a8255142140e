#include "agent/local/LocalSessionLifecycle.h"

#include <cstdio>

#include "agent/local/LocalSessionRoutes.h"
#include "core/model/LocalControlPlane.h"
#include "core/util/ISO8601.h"
#include "core/util/LineText.h"

namespace vantrel {

asio::awaitable<RemoteSession> endLocalSession(LocalSessionTable& table, LocalSessionEndingHooks& hooks,
                                               const Clock& clock, std::string sessionId,
                                               std::optional<std::string> reason) {
  // Removed before the first suspension, so a concurrent end of the same id
  // continues from the ended table and never reports twice.
  LocalSessionTable::Ending ending = table.beginEnd(sessionId);
  co_await hooks.stopPublishers(sessionId);
  table.forgetFallbackFrameSettings(sessionId);

  const std::string effectiveReason = reason.value_or(std::string(localControlPlane::kSessionEnded));
  const InputHoldRelease release = hooks.releaseHeldInput(sessionId, effectiveReason);
  if (release.releasedAny()) {
    std::fprintf(stderr, "%.*s%s\n", static_cast<int>(kInputHoldReleasedLinePrefix.size()),
                 kInputHoldReleasedLinePrefix.data(), release.logSummary().c_str());
  }

  const std::string endedAt = VantrelISO8601::format(clock.wallNow());
  RemoteSession record;
  if (ending.base) {
    record = std::move(*ending.base);
    record.status = "ended";
    record.endedAt = endedAt;
  } else {
    auto hostKey = hooks.hostPublicKey();
    record = unknownEndedSession(sessionId, hooks.currentOwnerId(),
                                 hostKey ? std::optional<std::string>(localDeviceId(*hostKey)) : std::nullopt, endedAt);
  }
  const bool inputApplied = table.finishEnd(record);
  if (ending.wasActive) {
    // The owner's one trace of why a controller lost its session: the
    // reaper, the controller or a newer session ended it.
    std::fprintf(stderr, "%.*sid=%s reason=%s\n", static_cast<int>(kSessionEndedLinePrefix.size()),
                 kSessionEndedLinePrefix.data(), escapedLineText(sessionId).c_str(),
                 escapedLineText(effectiveReason).c_str());
    // The publisher's own "disconnected" signal may land after the end. The
    // end itself posts none: the reason stays the host's, and a controller
    // reads the publisher's stop, never the end's reason, from that signal.
    table.openClosingWindow(sessionId, clock.now());
    hooks.scheduleFirstSessionReport(record.ownerId, record.acceptedAt.has_value(), inputApplied, reason, endedAt);
  }
  hooks.refreshRuntimeStatus();
  co_return record;
}

asio::awaitable<Result<RemoteSession, LocalSessionFailure>> createLocalSession(LocalSessionTable& table,
                                                                               LocalSessionEndingHooks& endingHooks,
                                                                               LocalSessionCreationHooks& hooks,
                                                                               const Clock& clock,
                                                                               LocalSessionRequest request) {
  using Failed = Result<RemoteSession, LocalSessionFailure>;
  if (request.directAccess) {
    if (auto checked = hooks.checkDirectAccess(); !checked.ok()) co_return Failed(Unexpected{checked.error()});
  }
  const PermissionState permissions = co_await hooks.currentPermissions();
  if (auto reason = permissions.requiredPermissionsReason())
    co_return Failed(Unexpected{LocalSessionFailure{403, *reason}});

  const std::string createdAt = VantrelISO8601::format(clock.wallNow());
  const std::string id = newLocalSessionId();
  const LocalSessionTransportDecision decision = decideLocalSessionTransport(request.metadata);
  auto hostKey = endingHooks.hostPublicKey();
  if (!hostKey) co_return Failed(Unexpected{LocalSessionFailure{500, "host_identity_unavailable"}});
  RemoteSession session = makeLocalSession(request, decision, id, endingHooks.currentOwnerId(), localDeviceId(*hostKey),
                                           createdAt, hooks.agentVersion());

  // Every session active now is older than this one.
  for (const auto& older : table.activeSessionIds()) {
    if (older == id) continue;
    co_await endLocalSession(table, endingHooks, clock, older,
                             std::string(localControlPlane::kSupersededByNewerLocalSession));
  }
  // The secret may have been rotated or revoked while the old sessions ended.
  if (request.directAccess) {
    if (auto checked = hooks.checkDirectAccess(); !checked.ok()) co_return Failed(Unexpected{checked.error()});
  }

  auto registered = hooks.registerIfApproved([&] { table.registerSession(session); });
  if (!registered.ok()) co_return Failed(Unexpected{registered.error()});
  if (!*registered) co_return Failed(Unexpected{LocalSessionFailure{403, "controller_key_not_approved"}});

  if (decision.explicitJPEGRequest) {
    table.setFallbackFrameSettings(id, kExplicitJPEGFrameSettings);
  } else {
    if (isDesktopController(session.metadata)) {
      table.setFallbackFrameSettings(id, makeFallbackFrameSettings(session.metadata));
    }
    hooks.startStreamingPublisher(session);
  }
  endingHooks.refreshRuntimeStatus();
  co_return session;
}

}  // namespace vantrel
