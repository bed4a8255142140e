#pragma once
// Rebuilds whole encoded frames from the fragments of the unordered native
// video channel, in arrival order, within a live window of frame ids. A frame
// that falls out of the window is forgotten: the renderer's gap and decode
// checks ask the host for a key frame instead of waiting for it.
//
// Not thread-safe: the renderer calls it only from its packet queue.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "core/concurrency/Clock.h"
#include "core/realtime/NativeVideoPacket.h"
#include "core/util/Bytes.h"

namespace vantrel {

struct MacNativeVideoFrameAssemblyResult {
  VantrelNativeVideoPacketHeader header;  // of the fragment that completed the frame
  Bytes payload;                          // fragments 0 ... count - 1, concatenated
  std::optional<std::int64_t> packetAssemblyMilliseconds;
  friend bool operator==(const MacNativeVideoFrameAssemblyResult&, const MacNativeVideoFrameAssemblyResult&) = default;
};

class MacNativeVideoPacketAssembler {
 public:
  // A faulty or hostile host must not exhaust memory: fragments of a frame
  // with more than this many are refused, and a frame whose stored bytes pass
  // the per-frame bound, or frames that together pass the total, are dropped
  // (oldest first; the renderer then asks for a key frame).
  static constexpr std::int64_t kMaxFragmentsPerFrame = 4096;
  static constexpr std::size_t kMaxFrameBytes = 16u << 20;
  static constexpr std::size_t kMaxStoredBytes = 64u << 20;

  explicit MacNativeVideoPacketAssembler(std::int64_t maxLiveFrameLag, const Clock& clock = SystemClock::shared());

  // The completed frame when this fragment completes one; every rejection and
  // every incomplete frame gives nothing.
  std::optional<MacNativeVideoFrameAssemblyResult> ingest(const VantrelNativeVideoPacketHeader& header,
                                                          const Bytes& payload);
  std::optional<MacNativeVideoFrameAssemblyResult> ingest(const VantrelNativeVideoPacketHeader& header,
                                                          Bytes&& payload);

  // Forgets every frame in progress and the latest completed id.
  void reset();

  std::optional<std::int64_t> latestCompletedFrameId() const { return latestCompletedFrameId_; }
  std::int64_t maxLiveFrameLag() const { return maxLiveFrameLag_; }
  // Frame ids in progress, oldest first, and the bytes they hold.
  std::vector<std::int64_t> framesInProgress() const;
  std::size_t storedBytes() const { return storedBytes_; }

 private:
  struct FrameAssembly {
    VantrelNativeVideoPacketHeader header;
    Clock::WallTime startedAt;
    std::map<std::int64_t, Bytes> fragments;
    std::size_t bytes = 0;
  };

  void drop(std::map<std::int64_t, FrameAssembly>::iterator it);

  std::map<std::int64_t, FrameAssembly> assemblies_;
  std::optional<std::int64_t> latestCompletedFrameId_;
  std::int64_t maxLiveFrameLag_;
  const Clock& clock_;
  std::size_t storedBytes_ = 0;
};

// Signed 64-bit sums and differences clamped to the type's range: frame ids
// near either end must not wrap the window arithmetic.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);
std::int64_t saturatingSubtract(std::int64_t a, std::int64_t b);

}  // namespace vantrel
