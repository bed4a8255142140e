#pragma once
// Proving a host credential is not enough: the controller's key must also be
// approved by the owner, per credential. The gate looks the key up in the
// credential's ledger bucket, lets an approved key through, queues a key the
// bucket does not know for the owner (one audit event, one notice) and turns
// every other state into a 403 reason.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/local/LocalHTTPResponse.h"
#include "agent/local/LocalIdentifiers.h"
#include "agent/local/LocalSecurityAuditSink.h"
#include "core/approval/ControllerApproval.h"
#include "core/util/Result.h"

namespace vantrel {

// 401 for a key that is no P-256 public key: never queued for the owner.
inline constexpr std::string_view kInvalidControllerPublicKey = "invalid_controller_public_key";

// A controller key named in a request body, before the gate: 400
// "missing_controller_public_key" when blank, 400 "invalid_controller_public_key"
// when the trimmed text is no P-256 public key; nothing when it is one.
std::optional<LocalHTTPError> bodyPublicKeyRefusal(std::string_view publicKey);

// 403 with "controller_key_awaiting_owner_approval",
// "controller_approval_queue_full", "controller_approvals_unreadable", or
// "controller_key_refused" for any other decision.
LocalHTTPError approvalRefusalError(const VantrelControllerApprovalDecision& decision);

// A ledger error that is not a decision: answered 500 "internal_error", its
// description logged.
LocalHTTPError ledgerFailure(const VantrelControllerApprovalError& error);

// Where the request came from, for the pending-approval audit event.
struct ApprovalAuditContext {
  std::string method;
  std::string path;
  std::string routeName;
  std::string controllerId;
  // "local pairing code", "direct-access secret" or "account".
  std::string placeNoun;
};

class ControllerApprovalGate {
 public:
  // Why the lockout check could not answer.
  struct LookupError {
    enum class Kind { ledgerUnreadable, ledger };
    Kind kind;
    std::optional<VantrelControllerApprovalError> cause;  // for Kind::ledger
  };

  // The ledger's store and clock must outlive the gate. `onApprovalsChange`
  // runs after a key has been queued and audited.
  ControllerApprovalGate(VantrelControllerApproval ledger, LocalSecurityAuditSink audit,
                         std::function<void()> onApprovalsChange)
      : ledger_(ledger), audit_(std::move(audit)), onApprovalsChange_(std::move(onApprovalsChange)) {}

  // The approval credential id (bucket id) when the key is approved under
  // this credential; otherwise the refusal. Ledger and salt errors come back
  // as 500 "internal_error".
  Result<std::string, LocalHTTPError> checkOwnerApproval(VantrelControllerApproval::CredentialKind kind,
                                                         std::string_view secret, std::string_view controllerPublicKey,
                                                         std::string_view firstSeenAddress,
                                                         const ApprovalAuditContext& context) const;

  // Whether the key is approved under the current pairing code (absent code:
  // false), for the pairing lockout.
  Result<bool, LookupError> isApprovedUnderLocalPairingCode(std::string_view controllerPublicKey,
                                                            const std::optional<std::string>& pairingCode) const;

  // "Controller key <fingerprint> is waiting for owner approval on this
  // <place noun>."
  static std::string pendingApprovalDetail(std::string_view fingerprint, std::string_view placeNoun);

  const VantrelControllerApproval& ledger() const { return ledger_; }

 private:
  VantrelControllerApproval ledger_;
  LocalSecurityAuditSink audit_;
  std::function<void()> onApprovalsChange_;
};

}  // namespace vantrel
