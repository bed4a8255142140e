#pragma once
// Guessing credentials on the local API is slowed per client host and scope:
// at most `limit` failures inside a sliding window, after which that host and
// scope is refused whatever it presents until old failures age out. The same
// entries carry audit ladders, so a repeated outcome is written to the audit
// log only on its 1st, 2nd, 4th, 8th ... occurrence.
//
// Times are monotonic instants so a change of the wall clock neither lifts
// nor extends a refusal.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/concurrency/Clock.h"

namespace vantrel {

// What a ladder counts: one failure reason ("auth_failed|<reason>",
// "rate_limited|<reason>"), successes, or refusals of a blocked peer.
class AuthAuditSignature {
 public:
  enum class Kind { failure, success, blocked };

  static AuthAuditSignature failure(std::string text) { return {Kind::failure, std::move(text)}; }
  static AuthAuditSignature success() { return {Kind::success, {}}; }
  static AuthAuditSignature blocked() { return {Kind::blocked, {}}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  friend bool operator==(const AuthAuditSignature&, const AuthAuditSignature&) = default;

 private:
  AuthAuditSignature(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

struct AuthAuditSignatureHash {
  std::size_t operator()(const AuthAuditSignature& s) const noexcept {
    return std::hash<std::string>{}(s.text()) ^ (static_cast<std::size_t>(s.kind()) * 0x9e3779b97f4a7c15ull);
  }
};

// Which credential a failure counts against. Budgets of different scopes of
// one host are independent.
enum class AuthFailureScope {
  pairingCode,
  accountLocalController,
  directAccessController,
  unclassifiedController,
  blockedPeer
};

struct AuthFailureKey {
  std::string peer;  // the effective client host
  AuthFailureScope scope = AuthFailureScope::unclassifiedController;
  friend bool operator==(const AuthFailureKey&, const AuthFailureKey&) = default;
};

struct AuthFailureKeyHash {
  std::size_t operator()(const AuthFailureKey& k) const noexcept {
    return std::hash<std::string>{}(k.peer) * 31u + static_cast<std::size_t>(k.scope);
  }
};

// "<reason>" for attempt 1, "<reason> (attempt <n>)" after that.
std::string auditDetailForAttempt(std::string_view reason, std::int64_t attempt);

// "auth_failed|<reason>" and "rate_limited|<reason>".
AuthAuditSignature authFailedSignature(std::string_view reason);
AuthAuditSignature rateLimitedSignature(std::string_view reason);

template <class Key, class Hash = std::hash<Key>>
class AuthFailureBudgets {
 public:
  using Instant = Clock::Instant;
  using Seconds = std::chrono::duration<double>;

  struct Ladder {
    std::int64_t attempts = 0;
    Instant lastAt{};
  };
  struct Entry {
    std::vector<Instant> failures;  // in the order recorded
    std::unordered_map<AuthAuditSignature, Ladder, AuthAuditSignatureHash> ladders;
  };

  std::int64_t limit;
  double windowSeconds;
  std::size_t sweepThreshold;
  double sweepIntervalSeconds;
  std::unordered_map<Key, Entry, Hash> entries;
  std::optional<Instant> lastSweptAt;

  AuthFailureBudgets(std::int64_t limit, double windowSeconds, std::size_t sweepThreshold, double sweepIntervalSeconds)
      : limit(limit),
        windowSeconds(windowSeconds),
        sweepThreshold(sweepThreshold),
        sweepIntervalSeconds(sweepIntervalSeconds) {}

  // The local API's budgets: 12 failures per 300 s, swept above 512 entries
  // at most once a second.
  static AuthFailureBudgets standard() { return AuthFailureBudgets(12, 300, 512, 1); }

  // Whether `key` may still try. Records nothing.
  bool hasBudget(const Key& key, Instant now) const {
    auto found = entries.find(key);
    if (found == entries.end()) return limit > 0;
    const Instant from = now - window();
    std::int64_t count = 0;
    for (const Instant& at : found->second.failures)
      if (at >= from) ++count;
    return count < limit;
  }

  void recordFailure(const Key& key, Instant now) {
    Entry& entry = entries[key];
    const Instant from = now - window();
    std::erase_if(entry.failures, [&](const Instant& at) { return at < from; });
    entry.failures.push_back(now);
    sweep(now);
  }

  // Forgets the failures and failure ladders; success and blocked ladders
  // stay so their audit thinning goes on.
  void clearFailures(const Key& key) {
    auto found = entries.find(key);
    if (found == entries.end()) return;
    Entry& entry = found->second;
    entry.failures.clear();
    std::erase_if(entry.ladders,
                  [](const auto& item) { return item.first.kind() == AuthAuditSignature::Kind::failure; });
    if (entry.ladders.empty()) entries.erase(found);
  }

  // Advances the ladder of `signature`; the attempt number when this attempt
  // is to be audited (a power of two). The count restarts at 1 after a pause
  // of a whole window.
  std::optional<std::int64_t> nextAuditAttempt(const Key& key, const AuthAuditSignature& signature, Instant now) {
    Entry& entry = entries[key];
    auto found = entry.ladders.find(signature);
    std::int64_t attempts = 1;
    if (found != entry.ladders.end() && now - found->second.lastAt < window()) attempts = found->second.attempts + 1;
    entry.ladders[signature] = Ladder{attempts, now};
    sweep(now);
    if ((attempts & (attempts - 1)) == 0) return attempts;
    return std::nullopt;
  }

  // Drops entries wholly older than the window; only above the threshold and
  // at most once per sweep interval.
  void sweep(Instant now) {
    if (entries.size() <= sweepThreshold) return;
    if (lastSweptAt && now - *lastSweptAt < interval()) return;
    lastSweptAt = now;
    const Instant cutoff = now - window();
    std::erase_if(entries, [&](const auto& item) {
      for (const Instant& at : item.second.failures)
        if (at >= cutoff) return false;
      for (const auto& ladder : item.second.ladders)
        if (ladder.second.lastAt >= cutoff) return false;
      return true;
    });
  }

 private:
  Clock::Instant::duration window() const {
    return std::chrono::duration_cast<Clock::Instant::duration>(Seconds(windowSeconds));
  }
  Clock::Instant::duration interval() const {
    return std::chrono::duration_cast<Clock::Instant::duration>(Seconds(sweepIntervalSeconds));
  }
};

using LocalAuthFailureBudgets = AuthFailureBudgets<AuthFailureKey, AuthFailureKeyHash>;

// The global count of wrong local pairing codes since the code was last
// reset. From 100 on, the pairing code only works for keys the owner already
// approved under it, until the code is reset. Kept in memory: a new control
// plane starts unlocked. Every wrong code counts one, however slowly it came.
//
// A success before the lock takes back only the wrong codes its own peer
// sent: a paired device that polls with the right code must not wipe out the
// guesses of others, or a guesser spread over many addresses could try codes
// for ever.
class LocalPairingLockout {
 public:
  static constexpr std::int64_t threshold = 100;
  // Peers whose wrong codes are remembered for forgiving; the wrong codes of
  // peers beyond it still count, they just cannot be forgiven.
  static constexpr std::size_t maxTrackedPeers = 1024;

  std::int64_t failures() const { return failures_; }
  bool isLocked() const { return failures_ >= threshold; }

  // Counts one wrong code from `peer`; true only for the step that reaches
  // the threshold (the caller audits and publishes the lock then). Nothing
  // changes once locked.
  bool recordWrongPairingCode(std::string_view peer = {});
  // A successful pairing from `peer` takes back that peer's wrong codes.
  void noteSuccessfulPairing(std::string_view peer = {});
  // A new pairing code lifts the lock.
  void reset();

  // "Local pairing disabled after 100 wrong pairing codes. Reset the local
  // pairing code to turn it back on."
  static std::string lockedOutAuditDetail();

 private:
  std::int64_t failures_ = 0;
  std::unordered_map<std::string, std::int64_t> peerFailures_;
};

}  // namespace vantrel
