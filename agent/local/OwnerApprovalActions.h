#pragma once
// The owner's side of the controller-approval ledger: the host's current
// credentials named as ledger buckets, the waiting and approved keys for the
// status menu, the approve, refuse and revoke actions with their audit
// events, the import of keys trusted before owner approval existed, and the
// facts that gate every action (is any session active, which local
// authorization sessions are open).
//
// Confined to the main executor, except the session tracker, which has its
// own lock because the local authorization host reports from its own queue.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/approval/ControllerApproval.h"
#include "core/concurrency/Clock.h"
#include "core/concurrency/MainExecutor.h"
#include "core/storage/TokenStore.h"
#include "core/util/Result.h"

namespace vantrel {

class SecurityAuditStore;

// One current host credential as a ledger bucket; built fresh on each call.
struct ApprovalCredential {
  std::string id;
  VantrelControllerApproval::CredentialKind kind;
  friend bool operator==(const ApprovalCredential&, const ApprovalCredential&) = default;
};

struct PendingControllerSummary {
  std::string credentialId;
  std::string credentialKind;  // display text of the kind
  std::string fingerprint;
  std::string firstSeenAt;
  std::string firstSeenAddress;
  friend bool operator==(const PendingControllerSummary&, const PendingControllerSummary&) = default;
};

struct ApprovedControllerSummary {
  std::string credentialId;
  std::string credentialKind;
  std::string fingerprint;
  std::optional<std::string> label;
  std::string approvedAt;  // the record's firstSeenAt when it has none
  friend bool operator==(const ApprovedControllerSummary&, const ApprovedControllerSummary&) = default;
};

enum class ControllerApprovalActionError { sessionActive, notFound, ledgerUnreadable };
std::string_view description(ControllerApprovalActionError error);

// Why an owner action failed: its own case, and for ledgerUnreadable the
// ledger's error as it came (lockdown, unreadable ledger, store failure).
struct ControllerApprovalActionFailure {
  ControllerApprovalActionError kind;
  std::optional<VantrelControllerApprovalError> ledgerError;
};

// The open local authorization (version 2) sessions, shared between the
// host's observer and the main executor.
class LocalAuthorizationV2SessionTracker {
 public:
  void update(const std::string& sessionId, bool ended);
  bool isEmpty() const;
  std::set<std::string> sessionIds() const;

 private:
  mutable std::mutex lock_;
  std::set<std::string> sessionIds_;
};

// What a local authorization session that ended still needs from the plane.
struct LocalAuthorizationV2SessionEffects {
  // Releases what the session holds down with the reason, then forgets its
  // gamepad streams.
  std::function<void(const std::string& sessionId, std::string_view reason)> releaseSession;
  std::function<void()> refreshRuntimeStatus;
};

inline constexpr std::string_view kLocalAuthorizationV2SessionEndedReason = "local_authorization_v2_session_ended";

// The session observer given to the local authorization host: updates the
// tracker at once (on the caller's thread), then on the main executor
// releases an ended session's input and refreshes the status; that part is
// skipped when `effects` is gone by then.
std::function<void(std::string sessionId, bool ended)> makeLocalAuthorizationV2SessionObserver(
    std::shared_ptr<LocalAuthorizationV2SessionTracker> tracker,
    std::weak_ptr<const LocalAuthorizationV2SessionEffects> effects, MainExecutor& main);

// What the host reports when a controller key starts waiting for approval.
struct ControllerApprovalPendingEvent {
  std::string controllerId;
  std::string credentialId;
  std::string fingerprint;
  std::string firstSeenAddress;
};

// The plane's live values the approval actions read, and who hears of a
// change to the approvals.
class OwnerApprovalContext {
 public:
  virtual ~OwnerApprovalContext() = default;

  // The in-memory pairing code; absent when there is none.
  virtual std::optional<std::string> pairingCode() = 0;
  // Active local sessions exist.
  virtual bool hasLocalSessions() = 0;
  virtual bool isHostControlledExternally() = 0;
  virtual void onControllerApprovalsChange() = 0;
};

class OwnerApprovalActions : public std::enable_shared_from_this<OwnerApprovalActions> {
 public:
  using Outcome = Status<ControllerApprovalActionFailure>;

  // The store, audit store, tracker and clock must outlive the actions.
  // Without a context there is no in-memory code, no local session, no
  // outside control and no one to tell of changes.
  OwnerApprovalActions(TokenStore& tokenStore, SecurityAuditStore& auditStore,
                       std::shared_ptr<LocalAuthorizationV2SessionTracker> tracker,
                       std::shared_ptr<OwnerApprovalContext> context, const Clock& clock = SystemClock::shared());

  static constexpr std::string_view kLegacyCredentialId = VantrelControllerApproval::legacyImportedCredentialId;

  // Pairing code, direct-access secret, account owner, legacy; a source that
  // fails or is missing contributes nothing.
  std::vector<ApprovalCredential> currentApprovalCredentials() const;
  // The same sources without the legacy bucket.
  std::set<std::string> liveApprovalCredentialIdentities() const;
  // Keeps only the live buckets (and the legacy one); errors are ignored.
  void pruneApprovalBuckets() const;

  // Read from the ledger on each call; a bucket that cannot be read lists no rows.
  std::vector<PendingControllerSummary> pendingControllerSummaries() const;
  std::vector<ApprovedControllerSummary> approvedControllerSummaries() const;

  bool hasActiveSessions() const;
  Outcome requireNoActiveSessions() const;

  // No action changes anything while a session is active; the check runs
  // again inside the ledger lock.
  Outcome approveControllerKey(std::string_view credentialId, std::string_view fingerprint,
                               std::optional<std::string> label = std::nullopt);
  Outcome refuseControllerKey(std::string_view credentialId, std::string_view fingerprint);
  Outcome revokeControllerKey(std::string_view credentialId, std::string_view fingerprint);
  // Refuses every key waiting under a current credential, each audited as a
  // single refusal. Waiting keys never expire, so whoever learnt the pairing
  // code could otherwise hold the queue full until each is refused by hand.
  // Gives how many were refused; a key gone meanwhile is skipped.
  Result<std::size_t, ControllerApprovalActionFailure> refuseAllPendingControllers();

  // Carries keys pinned or enrolled by older versions forward as approved.
  // Never fails; returns how many keys the ledger added.
  std::size_t importLegacyControllerKeys();

  // Empties the ledger behind its lockdown; true when that succeeded. The
  // change callback runs either way.
  bool revokeAllControllerApprovals();

  // Records the key-waiting event and notifies. Main executor.
  void controllerApprovalPending(const ControllerApprovalPendingEvent& event);
  // The approval observer for the local authorization host: hops to the main
  // executor and does nothing there when these actions are gone.
  static std::function<void(ControllerApprovalPendingEvent)> makeApprovalObserver(
      std::weak_ptr<OwnerApprovalActions> actions, MainExecutor& main);

  const VantrelControllerApproval& ledger() const { return ledger_; }

 private:
  enum class Action { approve, refuse, revoke };
  Outcome perform(Action action, std::string_view credentialId, std::string_view fingerprint,
                  std::optional<std::string> label);
  std::optional<std::string> storedPairingCode() const;
  void notifyApprovalsChange() const;

  TokenStore& tokenStore_;
  SecurityAuditStore& auditStore_;
  std::shared_ptr<LocalAuthorizationV2SessionTracker> tracker_;
  std::shared_ptr<OwnerApprovalContext> context_;
  const Clock& clock_;
  VantrelControllerApproval ledger_;
};

}  // namespace vantrel
