#pragma once
// Keeps frames flowing while the screen is still: XDamage reports nothing
// for an unchanged screen and the capture then delivers nothing, so on each
// tick without a real frame since the last one the last buffer is submitted
// again, at a floor rate. Lives on the capture's serial queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "agent/native/NativeVideoTypes.h"
#include "core/concurrency/SerialQueue.h"
#include "platform/media/VideoFrame.h"

namespace vantrel {

class NativeCaptureKeepWarm : public std::enable_shared_from_this<NativeCaptureKeepWarm> {
 public:
  using Filler =
      std::function<void(PixelBuffer buffer, std::optional<NativeRect> crop, std::optional<NativeSize> screenSize)>;

  static std::shared_ptr<NativeCaptureKeepWarm> create(bool enabled, SerialQueue& queue, Filler onFiller,
                                                       std::int64_t targetFramesPerSecond,
                                                       std::optional<std::int64_t> floorFramesPerSecond);

  // 10^10 / (11 r) with r = max(1, min(target, floor or target)): ticks at
  // 1.1 times the rate.
  static std::uint64_t intervalNanoseconds(std::int64_t targetFramesPerSecond,
                                           std::optional<std::int64_t> floorFramesPerSecond);

  // On the queue, for every real frame delivered.
  void recordFrame(PixelBuffer buffer, std::optional<NativeRect> crop, std::optional<NativeSize> screenSize);
  // On the queue: the last frame is of a size no longer captured, and a
  // repeat of it would take the consumer back to that size.
  void forgetFrame();
  // Posted to the queue.
  void start();
  void updateTargetFramesPerSecond(std::int64_t targetFramesPerSecond);
  void stop();

  // On the queue (tests).
  bool enabled() const { return enabled_; }
  std::uint64_t interval() const { return intervalNanoseconds_; }
  bool armed() const { return armed_; }
  bool hasLastBuffer() const { return lastPixelBuffer_ != nullptr; }

 private:
  NativeCaptureKeepWarm(bool enabled, SerialQueue& queue, Filler onFiller, std::int64_t target,
                        std::optional<std::int64_t> floor);
  void arm();
  void scheduleTick();
  void tick(std::uint64_t generation);

  const bool enabled_;
  SerialQueue& queue_;
  const Filler onFiller_;
  const std::optional<std::int64_t> floorFramesPerSecondOverride_;
  std::uint64_t intervalNanoseconds_;
  bool armed_ = false;
  std::uint64_t generation_ = 0;
  PixelBuffer lastPixelBuffer_;
  std::optional<NativeRect> lastCropRectPixels_;
  std::optional<NativeSize> lastScreenPixelSize_;
  bool frameDeliveredSinceTick_ = false;
};

}  // namespace vantrel
