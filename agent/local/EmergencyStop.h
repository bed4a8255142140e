#pragma once
// Ending every session at once, and the owner's emergency stop: admission
// closed for its duration, every session ended, optionally direct access and
// every controller approval revoked, one audit event, and a reply saying
// what was done. When the approvals cannot be cleared the stop fails closed:
// it keeps its admission lease and says so in the audit log.
//
// Main executor. Include only from async code (asio coroutine types).

#include <asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/local/LocalSessionLifecycle.h"
#include "agent/local/LocalSessions.h"
#include "core/concurrency/Clock.h"
#include "core/model/SecurityAudit.h"
#include "core/storage/TokenStore.h"

namespace vantrel {

class SecurityAuditStore;

// Ends every session of the local authorization host and gives their ids;
// absent when there is no host.
using LocalAuthorizationV2SessionTerminator =
    std::function<asio::awaitable<std::optional<std::vector<std::string>>>(std::string reason)>;

// What ending all sessions works on. Pointers must outlive the call.
struct AllSessionsEnding {
  LocalSessionTable* table = nullptr;
  LocalSessionEndingHooks* endingHooks = nullptr;
  const Clock* clock = nullptr;
  LocalAuthorizationV2SessionTerminator terminateLocalAuthorizationV2;  // unset: no host
};

// Every local authorization session ended with `reason`, each one's held
// input released with the same reason; their ids (none without a host).
asio::awaitable<std::vector<std::string>> terminateLocalAuthorizationV2Sessions(AllSessionsEnding context,
                                                                                std::string reason);

// Ends the active local sessions in ascending id order, one after another,
// then the local authorization sessions; returns the local ids (as they were
// when it began) followed by the others. Never fails.
asio::awaitable<std::vector<std::string>> endAllSessions(AllSessionsEnding context, std::string reason);

struct EmergencyStopRequest {
  bool revokeDirectAccess = false;
  bool endActiveSessions = false;
  std::optional<std::string> reason;
  std::string remoteAddress;  // for the audit event; the store normalises it
  std::string route;
};

inline constexpr std::string_view kEmergencyStopDefaultDetail = "Ended active sessions and revoked Direct access";

// What the stop needs of the plane; it must outlive the stop.
class EmergencyStopServices {
 public:
  virtual ~EmergencyStopServices() = default;

  virtual asio::awaitable<std::vector<std::string>> endAllSessions(std::string reason) = 0;
  virtual TokenStore& tokenStore() = 0;
  virtual SecurityAuditStore& auditStore() = 0;
  virtual const Clock& clock() = 0;
  // Closes controller admission until the lease id is given back.
  virtual std::string acquireControllerAdmissionLease() = 0;
  virtual void releaseControllerAdmissionLease(const std::string& lease) = 0;
  // Empties the approval ledger; false when that failed (the ledger then
  // stays locked down). Notifies the menu either way.
  virtual bool revokeAllControllerApprovals() = 0;
};

// Never fails towards its caller; every inner error is absorbed and the
// reply reports the real end state.
asio::awaitable<SecurityEmergencyStopResponse> emergencyStop(EmergencyStopServices& services,
                                                             EmergencyStopRequest request);

}  // namespace vantrel
