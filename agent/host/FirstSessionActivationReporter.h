#pragma once
// Tells the hosted control plane once per account owner that this host served
// a first real session: accepted, with remote input applied, and not ended by
// a failure. NotifyOnce is the one-shot flag each publisher uses to announce
// its first applied low-latency input.
//
// Include only from async code (pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/storage/TokenStore.h"

namespace vantrel {

class NotifyOnce {
 public:
  // True for the first call only, whichever thread makes it.
  bool fire();

 private:
  std::mutex lock_;
  bool fired_ = false;
};

// The end reason disqualifies the session: it names a dead client, a
// revocation, a failure, an error, a permission or a timeout (any case).
bool isFailureEndReason(std::string_view reason);

// Confined to the main actor; calls run one at a time up to their network
// wait, and a call that finds a report in flight does nothing.
class FirstSessionActivationReporter {
 public:
  // Sends the report with the account session token and the event time;
  // true when the control plane recorded it. Failures are swallowed.
  using Report = std::function<asio::awaitable<bool>(std::string sessionToken, std::string occurredAt)>;

  // The store must outlive the reporter.
  FirstSessionActivationReporter(TokenStore& tokenStore, Report report);

  // The stored value trimmed; absent when missing, blank or unreadable.
  std::optional<std::string> storedValue(VantrelTokenKey key) const;

  asio::awaitable<void> report(std::string ownerId, bool accepted, bool remoteInputApplied,
                               std::optional<std::string> endReason, std::string occurredAt);

  bool inFlight() const { return inFlight_; }

 private:
  TokenStore& tokenStore_;
  Report report_;
  bool inFlight_ = false;
};

}  // namespace vantrel
