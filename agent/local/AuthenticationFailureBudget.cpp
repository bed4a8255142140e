#include "agent/local/AuthenticationFailureBudget.h"

#include <algorithm>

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

std::int64_t LocalPairingLockout::failures() const {
  if (locked_ || failures_ == 0) return failures_;
  const auto forgotten = (clock_.now() - decayedAt_) / decayInterval;
  return std::max<std::int64_t>(0, failures_ - static_cast<std::int64_t>(forgotten));
}

void LocalPairingLockout::decay() {
  if (locked_) return;
  const Clock::Instant now = clock_.now();
  if (failures_ == 0) {
    decayedAt_ = now;
    return;
  }
  const auto forgotten = static_cast<std::int64_t>((now - decayedAt_) / decayInterval);
  if (forgotten <= 0) return;
  failures_ = std::max<std::int64_t>(0, failures_ - forgotten);
  decayedAt_ += forgotten * std::chrono::duration_cast<Clock::Instant::duration>(decayInterval);
  if (failures_ == 0) {
    decayedAt_ = now;
    peerFailures_.clear();
    return;
  }
  // No peer can take back more than is left.
  for (auto& [peer, count] : peerFailures_) count = std::min(count, failures_);
}

bool LocalPairingLockout::recordWrongPairingCode(std::string_view peer) {
  if (locked_) return false;
  decay();
  ++failures_;
  if (auto found = peerFailures_.find(std::string(peer)); found != peerFailures_.end()) {
    ++found->second;
  } else if (peerFailures_.size() < maxTrackedPeers) {
    peerFailures_.emplace(std::string(peer), 1);
  }
  if (failures_ < threshold) return false;
  locked_ = true;
  peerFailures_.clear();
  return true;
}

void LocalPairingLockout::noteSuccessfulPairing(std::string_view peer) {
  if (locked_) return;
  decay();
  auto found = peerFailures_.find(std::string(peer));
  if (found == peerFailures_.end()) return;
  failures_ = std::max<std::int64_t>(0, failures_ - found->second);
  peerFailures_.erase(found);
}

void LocalPairingLockout::reset() {
  failures_ = 0;
  locked_ = false;
  decayedAt_ = clock_.now();
  peerFailures_.clear();
}

std::string LocalPairingLockout::lockedOutAuditDetail() {
  return "Local pairing disabled after " + std::to_string(threshold) +
         " wrong pairing codes. Reset the local pairing code to turn it back on.";
}

}  // namespace vantrel
