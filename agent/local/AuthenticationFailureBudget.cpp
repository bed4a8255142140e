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

bool LocalPairingLockout::recordWrongPairingCode(std::string_view peer) {
  if (isLocked()) return false;
  ++failures_;
  if (auto found = peerFailures_.find(std::string(peer)); found != peerFailures_.end()) {
    ++found->second;
  } else if (peerFailures_.size() < maxTrackedPeers) {
    peerFailures_.emplace(std::string(peer), 1);
  }
  if (!isLocked()) return false;
  peerFailures_.clear();
  return true;
}

void LocalPairingLockout::noteSuccessfulPairing(std::string_view peer) {
  if (isLocked()) return;
  auto found = peerFailures_.find(std::string(peer));
  if (found == peerFailures_.end()) return;
  failures_ -= found->second;
  peerFailures_.erase(found);
}

void LocalPairingLockout::reset() {
  failures_ = 0;
  peerFailures_.clear();
}

std::string LocalPairingLockout::lockedOutAuditDetail() {
  return "Local pairing disabled after " + std::to_string(threshold) +
         " wrong pairing codes. Reset the local pairing code to turn it back on.";
}

}  // namespace vantrel
