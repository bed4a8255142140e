#pragma once
// The WebRTC transport's screen source: the shared X11 capture (damage
// driven, or plain polling for the "avfoundation" backend) turned into
// frames for the track's encoder, counted, stamped on one monotonic clock
// and sampled for frame telemetry. The damage-driven capturer falls back to
// 30-per-second snapshots when nothing arrived 850 ms after its start, and
// ends them as soon as its own stream delivers.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "agent/native/NativeScreenCapture.h"
#include "agent/webrtc/WebRTCStreamQuality.h"
#include "core/concurrency/Clock.h"
#include "core/concurrency/SerialQueue.h"

namespace vantrel {

// The shared capture's and encoder's settings at this transport's frame
// rate cap, whatever the preset.
NativeTransportSettings withWebRTCFrameRate(NativeTransportSettings settings, std::int64_t framesPerSecond);

struct CapturedFrameTelemetry {
  std::int64_t frameId = 0;
  std::int64_t frameTimestampNs = 0;
  std::uint64_t captureUptimeNs = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::chrono::system_clock::time_point capturedAt;
};

class ScreenVideoCapturer {
 public:
  // Every delivered frame, for the encoder, on the capture queue.
  using FrameHandler = NativeScreenCapturing::FrameHandler;
  // Sampled frames (at most one per telemetry interval), on the capture queue.
  using TelemetryHandler = std::function<void(const CapturedFrameTelemetry& telemetry)>;

  struct Environment {
    SerialQueue& queue;  // the capture's own
    const Clock& clock;
    Sleeper& sleeper;
    const WebRTCTransportSettings& settings;
    // A screen device, damage tracking on or off.
    std::function<std::unique_ptr<ScreenCaptureDevice>(bool trackDamage)> makeDevice;
    EnvironmentLookup environment;
    const SettingsStore* defaults = nullptr;
    // The stream's first grab waits for it (the snapshot fallback's does not).
    NativeScreenCapturing::BeforeNewSize beforeNewSize;
  };

  // The "avfoundation" backend polls; every other one follows damage.
  static std::shared_ptr<ScreenVideoCapturer> make(const Environment& environment, ScreenStreamQuality quality,
                                                   FrameHandler onFrame, TelemetryHandler onTelemetry);

  virtual ~ScreenVideoCapturer() = default;
  // A second start while running does nothing; a failure leaves nothing
  // running.
  virtual Status<std::string> start() = 0;
  // The preset's capture size at `framesPerSecond` (absent: the
  // transport's frame rate cap).
  virtual void updateQuality(ScreenStreamQuality quality, std::optional<std::int64_t> framesPerSecond) = 0;
  // Never fails; the counters stay.
  virtual void stop() = 0;

  // For tests and status.
  virtual std::int64_t frameCounter() const = 0;
  virtual bool snapshotFallbackRunning() const = 0;
};

}  // namespace vantrel
