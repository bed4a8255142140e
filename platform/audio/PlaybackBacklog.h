#pragma once
// Audio a playback stream holds until the sound server asks for it: whole
// frames, first in first out, never more than a fixed number of bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantrel::audio {

class PlaybackBacklog {
 public:
  PlaybackBacklog(std::size_t maxBytes, std::size_t frameBytes)
      : maxBytes_(maxBytes / frameBytes * frameBytes), frameBytes_(frameBytes) {}

  // Keeps the whole frames of `bytes` that fit under the bound and returns
  // how many bytes that was; the rest is dropped, so what already waits
  // keeps its place.
  std::size_t push(std::span<const std::uint8_t> bytes) {
    const std::size_t room = maxBytes_ - size();
    const std::size_t kept = std::min(bytes.size(), room) / frameBytes_ * frameBytes_;
    if (start_ > 0 && start_ + size() + kept > bytes_.capacity()) {
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(start_));
      start_ = 0;
    }
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kept));
    return kept;
  }

  // The oldest whole frames, at most `limit` bytes; valid until the next
  // push or pop.
  std::span<const std::uint8_t> front(std::size_t limit) const {
    const std::size_t count = std::min(limit, size()) / frameBytes_ * frameBytes_;
    return {bytes_.data() + start_, count};
  }

  void pop(std::size_t count) {
    start_ += std::min(count, size());
    if (start_ == bytes_.size()) {
      bytes_.clear();
      start_ = 0;
    }
  }

  std::size_t size() const { return bytes_.size() - start_; }

 private:
  const std::size_t maxBytes_;
  const std::size_t frameBytes_;
  std::vector<std::uint8_t> bytes_;
  std::size_t start_ = 0;
};

}  // namespace vantrel::audio
