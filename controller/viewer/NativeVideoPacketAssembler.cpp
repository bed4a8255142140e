#include "controller/viewer/NativeVideoPacketAssembler.h"

#include <chrono>
#include <limits>
#include <utility>

namespace vantrel {

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

std::int64_t saturatingSubtract(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

MacNativeVideoPacketAssembler::MacNativeVideoPacketAssembler(std::int64_t maxLiveFrameLag, const Clock& clock)
    : maxLiveFrameLag_(maxLiveFrameLag), clock_(clock) {}

void MacNativeVideoPacketAssembler::reset() {
  assemblies_.clear();
  latestCompletedFrameId_.reset();
  storedBytes_ = 0;
}

std::vector<std::int64_t> MacNativeVideoPacketAssembler::framesInProgress() const {
  std::vector<std::int64_t> ids;
  ids.reserve(assemblies_.size());
  for (const auto& [id, assembly] : assemblies_) ids.push_back(id);
  return ids;
}

void MacNativeVideoPacketAssembler::drop(std::map<std::int64_t, FrameAssembly>::iterator it) {
  storedBytes_ -= it->second.bytes;
  assemblies_.erase(it);
}

std::optional<MacNativeVideoFrameAssemblyResult> MacNativeVideoPacketAssembler::ingest(
    const VantrelNativeVideoPacketHeader& header, const Bytes& payload) {
  return ingest(header, Bytes(payload));
}

std::optional<MacNativeVideoFrameAssemblyResult> MacNativeVideoPacketAssembler::ingest(
    const VantrelNativeVideoPacketHeader& header, Bytes&& payload) {
  const std::int64_t frameId = header.frameId;
  if (header.fragmentCount < 1 || header.fragmentCount > kMaxFragmentsPerFrame) return std::nullopt;
  if (header.fragmentIndex < 0 || header.fragmentIndex >= header.fragmentCount) return std::nullopt;
  if (payload.empty() || payload.size() > kMaxFrameBytes) return std::nullopt;
  if (latestCompletedFrameId_ && saturatingAdd(frameId, maxLiveFrameLag_) < *latestCompletedFrameId_) {
    return std::nullopt;
  }

  // Only frames inside the window behind this one stay; newer ones are kept.
  const std::int64_t oldestKept = saturatingSubtract(frameId, maxLiveFrameLag_);
  while (!assemblies_.empty() && assemblies_.begin()->first < oldestKept) drop(assemblies_.begin());

  auto it = assemblies_.find(frameId);
  if (it == assemblies_.end()) {
    it = assemblies_.emplace(frameId, FrameAssembly{header, clock_.wallNow(), {}, 0}).first;
  }
  FrameAssembly& assembly = it->second;
  assembly.header = header;
  auto& slot = assembly.fragments[header.fragmentIndex];
  assembly.bytes -= slot.size();
  storedBytes_ -= slot.size();
  assembly.bytes += payload.size();
  storedBytes_ += payload.size();
  slot = std::move(payload);

  if (assembly.bytes > kMaxFrameBytes) {
    drop(it);
    return std::nullopt;
  }
  // Over the total: the oldest other frames go first.
  for (auto other = assemblies_.begin(); storedBytes_ > kMaxStoredBytes && other != assemblies_.end();) {
    other = other->first == frameId ? std::next(other) : (drop(other), assemblies_.begin());
  }

  const auto count = static_cast<std::size_t>(header.fragmentCount);
  if (assembly.fragments.size() != count) return std::nullopt;
  // Fragments stored under another count may leave a hole; the frame then
  // waits until the window moves past it.
  if (assembly.fragments.begin()->first != 0 || assembly.fragments.rbegin()->first != header.fragmentCount - 1) {
    return std::nullopt;
  }

  MacNativeVideoFrameAssemblyResult result;
  result.header = header;
  result.payload.reserve(assembly.bytes);
  for (const auto& [index, bytes] : assembly.fragments)
    result.payload.insert(result.payload.end(), bytes.begin(), bytes.end());
  const auto elapsed = clock_.wallNow() - assembly.startedAt;
  result.packetAssemblyMilliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  drop(it);
  latestCompletedFrameId_ = latestCompletedFrameId_ ? std::max(*latestCompletedFrameId_, frameId) : frameId;
  return result;
}

}  // namespace vantrel
