#include "agent/commands/EncryptedCommandReplayCache.h"

#include <algorithm>

namespace vantrel {

EncryptedCommandReplayCache::EncryptedCommandReplayCache(Duration maxAge, std::size_t maxEntries)
    : maxAge_(maxAge), maxEntries_(std::max<std::size_t>(maxEntries, 1)) {}

void EncryptedCommandReplayCache::prune(WallTime now) {
  // An entry stays while now - expiry base <= maxAge, i.e. expiry >= now.
  auto end = expiries_.lower_bound(now);
  for (auto it = expiries_.begin(); it != end; ++it) entries_.erase(it->second);
  expiries_.erase(expiries_.begin(), end);
}

EncryptedCommandReplayCache::Verdict EncryptedCommandReplayCache::admit(const std::string& key, WallTime sentAt,
                                                                        WallTime now) {
  prune(now);
  if (entries_.contains(key)) return Verdict::replayed;
  if (floor_ && sentAt <= *floor_) return Verdict::tooOld;

  if (entries_.size() >= maxEntries_) {
    auto oldest = expiries_.begin();
    auto dropped = entries_.find(oldest->second);
    floor_ = std::max(floor_.value_or(dropped->second.sentAt), dropped->second.sentAt);
    entries_.erase(dropped);
    expiries_.erase(oldest);
  }
  auto byExpiry = expiries_.emplace(std::max(now, sentAt) + maxAge_, key);
  entries_.emplace(key, Entry{sentAt, byExpiry});
  return Verdict::accepted;
}

}  // namespace vantrel
