#include "core/localauth/Ceremonies.h"

#include <algorithm>
#include <cmath>

#include "core/encoding/Base64.h"
#include "core/identity/Digest.h"

namespace vantrel {

namespace {

using std::chrono::duration;
using std::chrono::duration_cast;
using std::chrono::seconds;

constexpr std::size_t kRawIdSize = 8 + LocalAuthorizationCeremonyIssuer::randomByteCount;
constexpr double kLatestExpirySeconds = 1'000'000'000'000.0;

// The wall clock counts nanoseconds in 64 bits, so dates stop in 2262.
constexpr std::uint64_t kLatestRepresentableSeconds =
    static_cast<std::uint64_t>(std::chrono::floor<seconds>(Clock::WallTime::max()).time_since_epoch().count()) - 1;

double secondsSince1970(Clock::WallTime time) {
  return duration_cast<duration<double>>(time.time_since_epoch()).count();
}

}  // namespace

LocalAuthorizationCeremonyIssuer::LocalAuthorizationCeremonyIssuer() {
  Bytes random = secureRandomBytes(secret_.bytes.size());
  std::copy(random.begin(), random.end(), secret_.bytes.begin());
}

Bytes LocalAuthorizationCeremonyIssuer::challengeMAC(std::string_view ceremonyId) const {
  Bytes transcript = encodeTranscript(
      {std::string(VantrelLocalAuthorizationV2::domainTag), "ceremony-challenge", std::string(ceremonyId)});
  Bytes key(secret_.bytes.begin(), secret_.bytes.end());
  SHA256Digest mac = hmacSHA256(key, transcript.data(), transcript.size());
  return Bytes(mac.begin(), mac.end());
}

LocalAuthorizationResult<LocalAuthorizationCeremonyIssuer::Issued> LocalAuthorizationCeremonyIssuer::issue(
    const Bytes& randomBytes, Clock::WallTime now) const {
  if (randomBytes.size() != randomByteCount) return authorizationFailure();
  const double t = secondsSince1970(now) + lifetimeSeconds;
  if (!(t > 0.0 && t < kLatestExpirySeconds)) return authorizationFailure();
  const auto s = static_cast<std::uint64_t>(t);  // toward zero: a ceremony lives 59 to 60 s
  if (s > kLatestRepresentableSeconds) return authorizationFailure();

  Bytes raw;
  raw.reserve(kRawIdSize);
  for (int shift = 56; shift >= 0; shift -= 8) raw.push_back(static_cast<std::uint8_t>(s >> shift));
  raw.insert(raw.end(), randomBytes.begin(), randomBytes.end());

  Issued issued;
  issued.ceremonyId = std::string(idPrefix) + base64URLEncodedString(raw);
  issued.challenge = base64URLEncodedString(challengeMAC(issued.ceremonyId));
  issued.expiresAt = Clock::WallTime(seconds(static_cast<std::int64_t>(s)));
  return issued;
}

std::optional<Clock::WallTime> LocalAuthorizationCeremonyIssuer::verify(std::string_view ceremonyId,
                                                                        std::string_view challenge,
                                                                        Clock::WallTime now) const {
  if (!ceremonyId.starts_with(idPrefix)) return std::nullopt;
  auto raw = dataFromBase64URL(ceremonyId.substr(idPrefix.size()));
  if (!raw || raw->size() != kRawIdSize) return std::nullopt;
  auto presented = dataFromBase64URL(challenge);
  if (!presented) return std::nullopt;
  if (!constantTimeEquals(*presented, challengeMAC(ceremonyId))) return std::nullopt;

  std::uint64_t s = 0;
  for (std::size_t i = 0; i < 8; ++i) s = (s << 8) | (*raw)[i];
  // Only ids this issuer wrote get here, and it never writes an unrepresentable expiry.
  if (s > kLatestRepresentableSeconds) return std::nullopt;
  const Clock::WallTime expiry{seconds(static_cast<std::int64_t>(s))};
  if (expiry > now) return expiry;
  return std::nullopt;
}

bool LocalAuthorizationConsumedCeremonyTable::isConsumed(std::string_view ceremonyId) const {
  return expiries_.find(ceremonyId) != expiries_.end();
}

bool LocalAuthorizationConsumedCeremonyTable::hasRoom(std::string_view ceremonyId) const {
  return isConsumed(ceremonyId) || expiries_.size() < limit_;
}

void LocalAuthorizationConsumedCeremonyTable::consume(const std::string& ceremonyId, Clock::WallTime expiry) {
  if (!hasRoom(ceremonyId)) return;
  expiries_.insert_or_assign(ceremonyId, expiry);
}

void LocalAuthorizationConsumedCeremonyTable::pruneExpired(Clock::WallTime now) {
  std::erase_if(expiries_, [now](const auto& entry) { return !(entry.second > now); });
}

bool LocalAuthorizationRedemptionBudget::canSpend(std::string_view peer, Clock::Instant now) const {
  const Clock::Instant cutoff = now - window_;
  std::size_t peerCount = 0;
  std::size_t hostCount = 0;
  for (const auto& [name, times] : spends_) {
    const auto live = static_cast<std::size_t>(
        std::count_if(times.begin(), times.end(), [cutoff](Clock::Instant t) { return t > cutoff; }));
    hostCount += live;
    if (name == peer) peerCount = live;
  }
  return peerCount < perPeerLimit_ && hostCount < hostLimit_;
}

void LocalAuthorizationRedemptionBudget::spend(const std::string& peer, Clock::Instant now) {
  const Clock::Instant cutoff = now - window_;
  auto& times = spends_[peer];
  std::erase_if(times, [cutoff](Clock::Instant t) { return !(t > cutoff); });
  times.push_back(now);
}

void LocalAuthorizationRedemptionBudget::forgetPeer(std::string_view peer) {
  auto found = spends_.find(peer);
  if (found != spends_.end()) spends_.erase(found);
}

void LocalAuthorizationRedemptionBudget::prune(Clock::Instant now) {
  const Clock::Instant cutoff = now - window_;
  for (auto it = spends_.begin(); it != spends_.end();) {
    std::erase_if(it->second, [cutoff](Clock::Instant t) { return !(t > cutoff); });
    it = it->second.empty() ? spends_.erase(it) : std::next(it);
  }
}

std::size_t LocalAuthorizationRedemptionBudget::recordedSpends(std::string_view peer) const {
  auto found = spends_.find(peer);
  return found == spends_.end() ? 0 : found->second.size();
}

LocalAuthorizationResult<Clock::WallTime> checkCeremony(const LocalAuthorizationCeremonyIssuer& issuer,
                                                        const LocalAuthorizationConsumedCeremonyTable& consumed,
                                                        std::string_view ceremonyId, std::string_view challenge,
                                                        Clock::WallTime now) {
  auto expiry = issuer.verify(ceremonyId, challenge, now);
  if (!expiry || consumed.isConsumed(ceremonyId)) return authorizationFailure();
  return *expiry;
}

}  // namespace vantrel
