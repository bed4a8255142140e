#pragma once
// A memory token store whose reads, writes and removals can be made to fail
// per key, and which counts writes, so tests can reach every failure path.

#include <atomic>
#include <mutex>
#include <set>

#include "core/storage/TokenStore.h"

namespace vantrel::testing {

class FaultyTokenStore final : public TokenStore {
 public:
  Result<std::optional<std::string>, TokenStoreError> read(VantrelTokenKey key) override {
    if (fails(failingReads, key)) return Unexpected{TokenStoreError::io("read failed")};
    return inner.read(key);
  }
  Status<TokenStoreError> write(std::string_view value, VantrelTokenKey key) override {
    if (fails(failingWrites, key)) return Unexpected{TokenStoreError::io("write failed")};
    ++writes;
    return inner.write(value, key);
  }
  Status<TokenStoreError> remove(VantrelTokenKey key) override {
    if (fails(failingRemovals, key)) return Unexpected{TokenStoreError::io("remove failed")};
    ++writes;
    return inner.remove(key);
  }

  // Direct access that bypasses the faults and the write count.
  std::optional<std::string> peek(VantrelTokenKey key) { return inner.read(key).value(); }
  void put(VantrelTokenKey key, std::string_view value) { (void)inner.write(value, key); }

  void failReads(VantrelTokenKey key, bool on = true) { toggle(failingReads, key, on); }
  void failWrites(VantrelTokenKey key, bool on = true) { toggle(failingWrites, key, on); }
  void failRemovals(VantrelTokenKey key, bool on = true) { toggle(failingRemovals, key, on); }

  std::atomic<int> writes{0};

 private:
  bool fails(const std::set<VantrelTokenKey>& set, VantrelTokenKey key) {
    std::lock_guard lock(mutex);
    return set.contains(key);
  }
  void toggle(std::set<VantrelTokenKey>& set, VantrelTokenKey key, bool on) {
    std::lock_guard lock(mutex);
    if (on)
      set.insert(key);
    else
      set.erase(key);
  }

  std::mutex mutex;
  std::set<VantrelTokenKey> failingReads, failingWrites, failingRemovals;
  MemoryTokenStore inner;
};

}  // namespace vantrel::testing
