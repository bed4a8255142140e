#pragma once
// Creating and ending local sessions: the steps in their order, with the
// parts owned elsewhere (direct-access secret, approval gate and admission,
// publishers, held input, the first-session report, the runtime status)
// reached through hooks the control plane implements.
//
// Include only from async code (pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>

#include "agent/commands/InputHoldRegistry.h"
#include "agent/local/LocalSessions.h"
#include "core/concurrency/Clock.h"
#include "core/util/Result.h"
#include "platform/permissions/PermissionState.h"

namespace vantrel {

// A refusal with the HTTP status and reason code the route answers with.
struct LocalSessionFailure {
  int status = 500;
  std::string reason;
  friend bool operator==(const LocalSessionFailure&, const LocalSessionFailure&) = default;
};

// What ending a session needs of the control plane. Main executor.
class LocalSessionEndingHooks {
 public:
  virtual ~LocalSessionEndingHooks() = default;
  // Removes the session's WebRTC and native publishers from their tables,
  // then awaits their stop.
  virtual asio::awaitable<void> stopPublishers(std::string sessionId) = 0;
  // Releases what the session's controller still holds down (marking the
  // session released) and forgets its gamepad streams.
  virtual InputHoldRelease releaseHeldInput(const std::string& sessionId, const std::string& reason) = 0;
  virtual std::string currentOwnerId() = 0;
  // The host identity's public key text; absent when it cannot be read.
  virtual std::optional<std::string> hostPublicKey() = 0;
  // Starts (does not await) the first-session report of an active session
  // that ended; `reason` as given to the end, absent when none was.
  virtual void scheduleFirstSessionReport(std::string ownerId, bool accepted, bool inputApplied,
                                          std::optional<std::string> reason, std::string endedAt) = 0;
  virtual void refreshRuntimeStatus() = 0;
};

// What creating a session needs besides; built per request around the
// request's authorization.
class LocalSessionCreationHooks {
 public:
  virtual ~LocalSessionCreationHooks() = default;
  // Direct access only: the stored secret still equals the credential
  // (constant-time); otherwise 401 "invalid_direct_access_token".
  virtual Status<LocalSessionFailure> checkDirectAccess() = 0;
  // The host's permissions, refreshed.
  virtual asio::awaitable<PermissionState> currentPermissions() = 0;
  virtual std::string agentVersion() = 0;
  // Runs `registration` under the approval gate and the admission check;
  // false when the key is not approved. Admission changes and gate errors
  // come back as failures.
  virtual Result<bool, LocalSessionFailure> registerIfApproved(const std::function<void()>& registration) = 0;
  virtual void startStreamingPublisher(const RemoteSession& session) = 0;
};

inline constexpr std::string_view kInputHoldReleasedLinePrefix = "VANTREL_INPUT_HOLD_RELEASED ";
// Said on standard error when an active session ends: "id=... reason=...".
inline constexpr std::string_view kSessionEndedLinePrefix = "VANTREL_LOCAL_SESSION_ENDED ";

// Ends one session (active, ended or unknown) and returns its ended record.
// Never fails. Suspends only while publishers stop.
asio::awaitable<RemoteSession> endLocalSession(LocalSessionTable& table, LocalSessionEndingHooks& hooks,
                                               const Clock& clock, std::string sessionId,
                                               std::optional<std::string> reason);

// Creates, supersedes every other local session, registers and starts the
// new one; its record, or the refusal.
asio::awaitable<Result<RemoteSession, LocalSessionFailure>> createLocalSession(LocalSessionTable& table,
                                                                               LocalSessionEndingHooks& endingHooks,
                                                                               LocalSessionCreationHooks& hooks,
                                                                               const Clock& clock,
                                                                               LocalSessionRequest request);

}  // namespace vantrel
