#pragma once
// The replay ids of accepted encrypted commands. An id is remembered until
// the command it belongs to could no longer pass the age check: 120 s after
// it was accepted or after its own sentAt, whichever is later (a command
// dated 30 s ahead stays fresh for 150 s after acceptance).
//
// The cache is bounded by count too. When full, the entry that would expire
// first is dropped and its sentAt becomes a floor: commands dated at or before
// the floor are refused as too old, so a dropped id can never be replayed.
// Not thread-safe: the sealed-command reader that holds it guards it.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

namespace vantrel {

class EncryptedCommandReplayCache {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  using Duration = std::chrono::system_clock::duration;

  static constexpr std::size_t kDefaultMaxEntries = 16'384;

  enum class Verdict { accepted, replayed, tooOld };

  explicit EncryptedCommandReplayCache(Duration maxAge = std::chrono::seconds(120),
                                       std::size_t maxEntries = kDefaultMaxEntries);

  // Drops expired entries, then judges `key`; an accepted key is stored.
  Verdict admit(const std::string& key, WallTime sentAt, WallTime now);

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    WallTime sentAt;
    std::multimap<WallTime, std::string>::iterator byExpiry;
  };
  void prune(WallTime now);

  Duration maxAge_;
  std::size_t maxEntries_;
  std::unordered_map<std::string, Entry> entries_;
  std::multimap<WallTime, std::string> expiries_;  // expiry -> key
  std::optional<WallTime> floor_;
};

}  // namespace vantrel
