#include "agent/local/AuthenticationFailureBudget.h"

namespace vantrel {

std::string auditDetailForAttempt(std::string_view reason, std::int64_t attempt) {
  std::string detail(reason);
  if (attempt >= 2) detail += " (attempt " + std::to_string(attempt) + ")";
  return detail;
}

AuthAuditSignature authFailedSignature(std::string_view reason) {
  return AuthAuditSignature::failure("auth_failed|" + std::string(reason));
}

AuthAuditSignature rateLimitedSignature(std::string_view reason) {
  return AuthAuditSignature::failure("rate_limited|" + std::string(reason));
}

bool LocalPairingLockout::recordWrongPairingCode() {
  if (isLocked()) return false;
  ++failures_;
  return failures_ == threshold;
}

void LocalPairingLockout::noteSuccessfulPairing() {
  if (!isLocked()) failures_ = 0;
}

std::string LocalPairingLockout::lockedOutAuditDetail() {
  return "Local pairing disabled after " + std::to_string(threshold) +
         " wrong pairing codes. Reset the local pairing code to turn it back on.";
}

}  // namespace vantrel
