#include "agent/host/FirstSessionActivationReporter.h"

#include <exception>

#include "core/util/Text.h"

namespace vantrel {

bool NotifyOnce::fire() {
  std::lock_guard guard(lock_);
  const bool first = !fired_;
  fired_ = true;
  return first;
}

bool isFailureEndReason(std::string_view reason) {
  const std::string lowered = asciiLowercased(reason);
  for (std::string_view word : {"dead_client", "revoked", "failed", "failure", "error", "permission", "timeout"}) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

FirstSessionActivationReporter::FirstSessionActivationReporter(TokenStore& tokenStore, Report report)
    : tokenStore_(tokenStore), report_(std::move(report)) {}

std::optional<std::string> FirstSessionActivationReporter::storedValue(VantrelTokenKey key) const {
  auto value = tokenStore_.read(key);
  if (!value || !value->has_value()) return std::nullopt;
  std::string_view trimmed = trimmedWhitespaceAndNewlines(**value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

asio::awaitable<void> FirstSessionActivationReporter::report(std::string ownerId, bool accepted,
                                                             bool remoteInputApplied,
                                                             std::optional<std::string> endReason,
                                                             std::string occurredAt) {
  if (!accepted || !remoteInputApplied) co_return;
  if (endReason && !endReason->empty() && isFailureEndReason(*endReason)) co_return;
  auto token = storedValue(VantrelTokenKey::authSessionToken);
  if (!token) co_return;
  const std::string owner(trimmedWhitespaceAndNewlines(ownerId));
  if (owner.empty()) co_return;
  if (storedValue(VantrelTokenKey::firstSessionReportedOwnerId) == owner) co_return;
  if (inFlight_) co_return;

  inFlight_ = true;
  bool recorded = false;
  try {
    recorded = co_await report_(std::move(*token), std::move(occurredAt));
  } catch (const std::exception&) {
    recorded = false;
  }
  if (recorded) (void)tokenStore_.write(owner, VantrelTokenKey::firstSessionReportedOwnerId);
  inFlight_ = false;
}

}  // namespace vantrel
