#include "agent/local/ControllerApprovalGate.h"

#include "core/approval/KeyFingerprint.h"
#include "core/identity/DeviceIdentity.h"
#include "core/model/LocalControlPlane.h"
#include "core/util/Text.h"

namespace vantrel {

namespace {
using DecisionKind = VantrelControllerApprovalDecision::Kind;
}  // namespace

LocalHTTPError approvalRefusalError(const VantrelControllerApprovalDecision& decision) {
  switch (decision.kind()) {
    case DecisionKind::awaitingOwnerApproval:
      return LocalHTTPError::forbidden("controller_key_awaiting_owner_approval");
    case DecisionKind::queueFull: return LocalHTTPError::forbidden("controller_approval_queue_full");
    case DecisionKind::ledgerUnreadable: return LocalHTTPError::forbidden("controller_approvals_unreadable");
    default: return LocalHTTPError::forbidden("controller_key_refused");
  }
}

std::optional<LocalHTTPError> bodyPublicKeyRefusal(std::string_view publicKey) {
  const std::string_view key = trimmedWhitespaceAndNewlines(publicKey);
  if (key.empty()) return LocalHTTPError::badRequest(std::string(localControlPlane::kMissingControllerPublicKey));
  if (!isValidP256PublicKeyText(key)) return LocalHTTPError::badRequest(std::string(kInvalidControllerPublicKey));
  return std::nullopt;
}

LocalHTTPError ledgerFailure(const VantrelControllerApprovalError& error) {
  // The description may name the store, a bucket or a path.
  return internalFailure(error.description());
}

std::string ControllerApprovalGate::pendingApprovalDetail(std::string_view fingerprint, std::string_view placeNoun) {
  return "Controller key " + std::string(fingerprint) + " is waiting for owner approval on this " +
         std::string(placeNoun) + ".";
}

Result<std::string, LocalHTTPError> ControllerApprovalGate::checkOwnerApproval(
    VantrelControllerApproval::CredentialKind kind, std::string_view secret, std::string_view controllerPublicKey,
    std::string_view firstSeenAddress, const ApprovalAuditContext& context) const {
  // The ledger refuses a blank key with an error of its own, which is no answer for a peer.
  if (trimmedWhitespaceAndNewlines(controllerPublicKey).empty())
    return Unexpected{LocalHTTPError::unauthorized(std::string(kInvalidControllerPublicKey))};
  // Salt, lockdown marker and ledger: one look for changes made elsewhere.
  const TokenStoreReadRun together = ledger_.store().readTogether();
  auto id = ledger_.credentialIdentity(kind, secret);
  if (!id) return Unexpected{ledgerFailure(id.error())};
  auto decision = ledger_.decision(*id, controllerPublicKey);
  if (!decision) return Unexpected{ledgerFailure(decision.error())};
  if (decision->kind() == DecisionKind::approved) return *id;
  if (decision->kind() != DecisionKind::unknown) return Unexpected{approvalRefusalError(*decision)};

  // Only a key that could ever sign or seal is put before the owner.
  if (!isValidP256PublicKeyText(trimmedWhitespaceAndNewlines(controllerPublicKey)))
    return Unexpected{LocalHTTPError::unauthorized(std::string(kInvalidControllerPublicKey))};
  auto admission = ledger_.admit(*id, controllerPublicKey, firstSeenAddress);
  if (!admission) return Unexpected{ledgerFailure(admission.error())};
  const VantrelControllerApprovalDecision& result = admission->decision;
  if (admission->recorded && result.kind() == DecisionKind::awaitingOwnerApproval) {
    if (audit_) {
      audit_(LocalSecurityAuditEntry{std::string(firstSeenAddress), context.routeName, context.method, context.path,
                                     "controller_key_pending_approval",
                                     pendingApprovalDetail(result.fingerprint().value_or(""), context.placeNoun),
                                     context.controllerId});
    }
    if (onApprovalsChange_) onApprovalsChange_();
  }
  if (result.kind() == DecisionKind::approved) return *id;
  return Unexpected{approvalRefusalError(result)};
}

Result<bool, ControllerApprovalGate::LookupError> ControllerApprovalGate::isApprovedUnderLocalPairingCode(
    std::string_view controllerPublicKey, const std::optional<std::string>& pairingCode) const {
  const std::string_view key = trimmedWhitespaceAndNewlines(controllerPublicKey);
  if (key.empty() || !pairingCode) return false;
  const TokenStoreReadRun together = ledger_.store().readTogether();
  auto id = ledger_.credentialIdentity(VantrelControllerApproval::CredentialKind::localPairingCode, *pairingCode);
  if (!id) return Unexpected{LookupError{LookupError::Kind::ledger, id.error()}};
  auto decision = ledger_.decision(*id, key);
  if (!decision) return Unexpected{LookupError{LookupError::Kind::ledger, decision.error()}};
  if (decision->kind() == DecisionKind::ledgerUnreadable)
    return Unexpected{LookupError{LookupError::Kind::ledgerUnreadable, {}}};
  return decision->kind() == DecisionKind::approved;
}

}  // namespace vantrel
