#pragma once
// Bounds of signal transport, and the page size that one API client adapts
// so that a page of signals stays under the reply bound.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace vantrel {

struct VantrelSignalTransportPolicy {
  static constexpr std::size_t maxPageResponseBytes = 1'048'576;
  static constexpr std::int64_t defaultPageLimit = 100;
  static constexpr std::size_t maxLineBytes = 65'536;
  static constexpr std::int64_t maxEventBytes = 524'288;
  static constexpr std::int64_t maxStreamBytes = 4'194'304;
};

// Shared by every copy of a client, so all its page reads (agent and
// controller, every session) adapt one limit. Each call is one atomic step.
class VantrelSignalPageSizePolicy {
 public:
  VantrelSignalPageSizePolicy() = default;
  explicit VantrelSignalPageSizePolicy(std::int64_t limit) : limit_(limit < 1 ? 1 : limit) {}
  VantrelSignalPageSizePolicy(const VantrelSignalPageSizePolicy&) = delete;
  VantrelSignalPageSizePolicy& operator=(const VantrelSignalPageSizePolicy&) = delete;

  std::int64_t currentLimit() const {
    std::lock_guard lock(mutex_);
    return limit_;
  }

  // Halves the limit (rounding down) and returns it; at 1 nothing changes and
  // there is no new limit.
  std::optional<std::int64_t> halveAfterOversizedPage() {
    std::lock_guard lock(mutex_);
    if (limit_ < 2) return std::nullopt;
    limit_ /= 2;
    return limit_;
  }

  // A page shorter than the limit shows the reader caught up: back to 100.
  void resetIfAbove(std::int64_t count) {
    std::lock_guard lock(mutex_);
    if (limit_ > count) limit_ = VantrelSignalTransportPolicy::defaultPageLimit;
  }

 private:
  mutable std::mutex mutex_;
  std::int64_t limit_ = VantrelSignalTransportPolicy::defaultPageLimit;
};

}  // namespace vantrel
