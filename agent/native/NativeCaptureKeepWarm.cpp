#include "agent/native/NativeCaptureKeepWarm.h"

#include <algorithm>

namespace vantrel {

std::shared_ptr<NativeCaptureKeepWarm> NativeCaptureKeepWarm::create(bool enabled, SerialQueue& queue, Filler onFiller,
                                                                     std::int64_t targetFramesPerSecond,
                                                                     std::optional<std::int64_t> floorFramesPerSecond) {
  return std::shared_ptr<NativeCaptureKeepWarm>(
      new NativeCaptureKeepWarm(enabled, queue, std::move(onFiller), targetFramesPerSecond, floorFramesPerSecond));
}

NativeCaptureKeepWarm::NativeCaptureKeepWarm(bool enabled, SerialQueue& queue, Filler onFiller, std::int64_t target,
                                             std::optional<std::int64_t> floor)
    : enabled_(enabled),
      queue_(queue),
      onFiller_(std::move(onFiller)),
      floorFramesPerSecondOverride_(floor),
      intervalNanoseconds_(intervalNanoseconds(target, floor)) {}

std::uint64_t NativeCaptureKeepWarm::intervalNanoseconds(std::int64_t targetFramesPerSecond,
                                                         std::optional<std::int64_t> floorFramesPerSecond) {
  const std::int64_t rate =
      std::max<std::int64_t>(1, std::min(targetFramesPerSecond, floorFramesPerSecond.value_or(targetFramesPerSecond)));
  return 10'000'000'000ULL / (11ULL * static_cast<std::uint64_t>(rate));
}

void NativeCaptureKeepWarm::recordFrame(PixelBuffer buffer, std::optional<NativeRect> crop,
                                        std::optional<NativeSize> screenSize) {
  if (!enabled_) return;
  lastPixelBuffer_ = std::move(buffer);
  lastCropRectPixels_ = crop;
  lastScreenPixelSize_ = screenSize;
  frameDeliveredSinceTick_ = true;
}

void NativeCaptureKeepWarm::forgetFrame() {
  lastPixelBuffer_.reset();
  lastCropRectPixels_.reset();
  lastScreenPixelSize_.reset();
}

void NativeCaptureKeepWarm::start() {
  queue_.post([weak = weak_from_this()] {
    if (auto self = weak.lock(); self && self->enabled_) self->arm();
  });
}

void NativeCaptureKeepWarm::updateTargetFramesPerSecond(std::int64_t targetFramesPerSecond) {
  queue_.post([weak = weak_from_this(), targetFramesPerSecond] {
    auto self = weak.lock();
    if (!self) return;
    self->intervalNanoseconds_ = intervalNanoseconds(targetFramesPerSecond, self->floorFramesPerSecondOverride_);
    if (self->armed_) self->arm();
  });
}

void NativeCaptureKeepWarm::stop() {
  queue_.post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    ++self->generation_;
    self->armed_ = false;
    self->lastPixelBuffer_.reset();
    self->frameDeliveredSinceTick_ = false;
  });
}

void NativeCaptureKeepWarm::arm() {
  // A new generation silences the ticks of the previous timer.
  ++generation_;
  armed_ = enabled_;
  if (armed_) scheduleTick();
}

void NativeCaptureKeepWarm::scheduleTick() {
  queue_.postAfter(std::chrono::nanoseconds(intervalNanoseconds_), [weak = weak_from_this(), generation = generation_] {
    if (auto self = weak.lock()) self->tick(generation);
  });
}

void NativeCaptureKeepWarm::tick(std::uint64_t generation) {
  if (generation != generation_ || !armed_) return;
  scheduleTick();
  const bool delivered = std::exchange(frameDeliveredSinceTick_, false);
  if (enabled_ && !delivered && lastPixelBuffer_)
    onFiller_(lastPixelBuffer_, lastCropRectPixels_, lastScreenPixelSize_);
}

}  // namespace vantrel
