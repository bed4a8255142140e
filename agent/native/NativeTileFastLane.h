#pragma once
// Small screen changes as JPEG tiles ahead of the video: when a captured
// frame changed only in a few small rectangles, each is cut from the frame,
// JPEG-encoded and sent at once as a "VNT1" packet through the frame sender.
// The frame still goes to the encoder; tiles never replace the video. Off
// unless VANTREL_NATIVE_TILE_LANE is on.

#include <cstdint>
#include <memory>
#include <mutex>

#include "agent/native/NativeTransportConfiguration.h"
#include "agent/native/NativeVideoFrameSender.h"
#include "agent/native/NativeVideoTypes.h"
#include "core/concurrency/Clock.h"
#include "core/concurrency/SerialQueue.h"
#include "platform/media/FrameScaler.h"
#include "platform/media/VideoFrame.h"

namespace vantrel {

class NativeTileFastLane : public std::enable_shared_from_this<NativeTileFastLane> {
 public:
  // Hands finished packets to `send` (the sender's sendTilePacket).
  using SendTile = std::function<void(Bytes packet)>;

  static std::shared_ptr<NativeTileFastLane> create(SerialQueue& queue, const Clock& clock,
                                                    const NativeTransportSettings& settings, SendTile send);

  // On the capture's thread: admission, then the tile job on the lane's queue.
  // True when the frame was taken for tiling.
  bool submit(PixelBuffer buffer, const NativeCapturedFrameTelemetry& telemetry);

 private:
  NativeTileFastLane(SerialQueue& queue, const Clock& clock, const NativeTransportSettings& settings, SendTile send);
  void encodeTiles(const PixelBuffer& buffer, const NativeCapturedFrameTelemetry& telemetry);

  SerialQueue& queue_;
  const Clock& clock_;
  const NativeTransportSettings& settings_;
  const SendTile send_;
  std::mutex stateLock_;
  std::int64_t inFlightEncodes_ = 0;
  FrameScaler scaler_;  // on the queue
};

}  // namespace vantrel
