#pragma once
// The host's enrollment ceremonies, the table of consumed ones, and the
// budget of assertion redemptions. A ceremony is self-describing (its expiry
// is inside the id, its challenge a MAC under the host's secret), so the host
// keeps no list of issued ones; the consumed table makes each usable once.
//
// All three are plain values inside the host actor: no locks, never
// persisted. Ceremony dates come from the wall clock, budget times from the
// monotonic clock (core/concurrency/Clock.h).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/Clock.h"
#include "core/identity/SessionCrypto.h"
#include "core/localauth/LocalAuthorizationV2.h"
#include "core/util/Bytes.h"

namespace vantrel {

class LocalAuthorizationCeremonyIssuer {
 public:
  static constexpr std::string_view idPrefix = "ceremony_";
  static constexpr std::size_t randomByteCount = 16;
  static constexpr double lifetimeSeconds = 60.0;

  struct Issued {
    std::string ceremonyId;
    std::string challenge;
    Clock::WallTime expiresAt;  // whole seconds
    friend bool operator==(const Issued&, const Issued&) = default;
  };

  // A fresh secret from the system's secure random source.
  LocalAuthorizationCeremonyIssuer();
  explicit LocalAuthorizationCeremonyIssuer(SymmetricKey secret) : secret_(secret) {}

  // Fails (authorizationFailed) unless `randomBytes` holds exactly 16 bytes
  // and now + 60 s lies strictly between 0 and 10^12 seconds since 1970.
  LocalAuthorizationResult<Issued> issue(const Bytes& randomBytes, Clock::WallTime now) const;

  // The expiry of a genuine, unexpired ceremony; nothing otherwise.
  std::optional<Clock::WallTime> verify(std::string_view ceremonyId, std::string_view challenge,
                                        Clock::WallTime now) const;

  double lifetime() const { return lifetimeSeconds; }

 private:
  Bytes challengeMAC(std::string_view ceremonyId) const;
  SymmetricKey secret_;
};

class LocalAuthorizationConsumedCeremonyTable {
 public:
  static constexpr std::size_t defaultLimit = 1024;

  explicit LocalAuthorizationConsumedCeremonyTable(std::size_t limit = defaultLimit) : limit_(limit) {}

  bool isConsumed(std::string_view ceremonyId) const;
  // Already held, or fewer than `limit` held.
  bool hasRoom(std::string_view ceremonyId) const;
  // Records the id when hasRoom; otherwise leaves the table unchanged.
  void consume(const std::string& ceremonyId, Clock::WallTime expiry);
  // Keeps only entries expiring later than now.
  void pruneExpired(Clock::WallTime now);
  // The host's full reset.
  void removeAll() { expiries_.clear(); }

  std::size_t limit() const { return limit_; }
  std::size_t count() const { return expiries_.size(); }

 private:
  std::size_t limit_;
  std::map<std::string, Clock::WallTime, std::less<>> expiries_;
};

class LocalAuthorizationRedemptionBudget {
 public:
  static constexpr std::size_t defaultPerPeerLimit = 12;
  static constexpr std::size_t defaultHostLimit = 32;
  static constexpr std::chrono::seconds defaultWindow{300};

  LocalAuthorizationRedemptionBudget() = default;
  LocalAuthorizationRedemptionBudget(std::size_t perPeerLimit, std::size_t hostLimit, Clock::Instant::duration window)
      : perPeerLimit_(perPeerLimit), hostLimit_(hostLimit), window_(window) {}

  // Whether one more redemption by `peer` fits now; changes nothing.
  bool canSpend(std::string_view peer, Clock::Instant now) const;
  // Drops the peer's times that left the window, then records now.
  void spend(const std::string& peer, Clock::Instant now);
  void forgetPeer(std::string_view peer);
  // Drops every time that left the window, and peers left without times.
  void prune(Clock::Instant now);

  std::size_t perPeerLimit() const { return perPeerLimit_; }
  std::size_t hostLimit() const { return hostLimit_; }
  Clock::Instant::duration window() const { return window_; }
  // Recorded times of one peer (live or not yet pruned).
  std::size_t recordedSpends(std::string_view peer) const;
  std::size_t peerCount() const { return spends_.size(); }

 private:
  std::size_t perPeerLimit_ = defaultPerPeerLimit;
  std::size_t hostLimit_ = defaultHostLimit;
  Clock::Instant::duration window_ = defaultWindow;
  std::map<std::string, std::vector<Clock::Instant>, std::less<>> spends_;
};

// The host's ceremony check: genuine, unexpired and not consumed; gives the
// expiry. Consumes nothing. Every refusal is authorizationFailed.
LocalAuthorizationResult<Clock::WallTime> checkCeremony(const LocalAuthorizationCeremonyIssuer& issuer,
                                                        const LocalAuthorizationConsumedCeremonyTable& consumed,
                                                        std::string_view ceremonyId, std::string_view challenge,
                                                        Clock::WallTime now);

}  // namespace vantrel
