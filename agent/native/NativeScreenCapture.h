#pragma once
// The native transport's screen source: grabs the main display at the
// preset's size and rate on its own serial queue and hands each frame (a
// YUV buffer and its telemetry) to one frame handler. Two backends behind
// one interface: NativeScreenCapture follows XDamage (a still screen
// delivers nothing; the keep-warm fills in), reports dirty rectangles and
// crops around a zoomed controller's viewport; NativeAVFoundationScreenCapture
// polls plain grabs at the frame rate, never crops and ignores viewports.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/native/NativeCaptureCrop.h"
#include "agent/native/NativeCaptureKeepWarm.h"
#include "agent/native/NativeTransportConfiguration.h"
#include "agent/native/NativeVideoTypes.h"
#include "core/concurrency/Clock.h"
#include "core/concurrency/SerialQueue.h"
#include "core/util/Environment.h"
#include "core/util/Result.h"
#include "platform/media/FrameScaler.h"
#include "platform/media/VideoFrame.h"
#include "platform/x11/ScreenCaptureDevice.h"

namespace vantrel {

class SettingsStore;

class NativeScreenCapturing {
 public:
  using FrameHandler = std::function<void(PixelBuffer buffer, const NativeCapturedFrameTelemetry& telemetry)>;
  // Told the size of the frames to come before the first of them is
  // grabbed: the first frame's once the screen is open, and a new preset's.
  // They come once it calls `begin` (from any thread); until then the grabs
  // wait (at start) or keep the old preset.
  using BeforeNewSize = std::function<void(std::int64_t width, std::int64_t height, std::function<void()> begin)>;

  virtual ~NativeScreenCapturing() = default;
  // Begins capturing; nothing when already capturing. Waits for the device.
  virtual Status<NativeVideoToolboxPublisherError> start() = 0;
  virtual void reconfigure(NativeScreenStreamQuality quality, bool speedModeEnabled,
                           std::optional<std::int64_t> targetFramesPerSecondOverride) = 0;
  // Normalised display coordinates; absent: the controller is not zoomed.
  // False when this capture does not follow viewports (the polling backend,
  // zoom-aware capture off, a forced viewport): the viewport is ignored.
  virtual bool updateViewport(std::optional<NativeRect> viewport) = 0;
  // Called (on the capture's queue) after every applied crop change.
  virtual void setCropChangeHandler(std::function<void()> handler) = 0;
  // Stops capturing and the keep-warm; waits for the queue.
  virtual void stop() = 0;
};

class NativeScreenCapture : public NativeScreenCapturing, public std::enable_shared_from_this<NativeScreenCapture> {
 public:
  using DeviceFactory = std::function<std::unique_ptr<ScreenCaptureDevice>()>;

  struct Options {
    NativeScreenStreamQuality quality = NativeScreenStreamQuality::native;
    bool speedModeEnabled = false;
    std::optional<std::int64_t> targetFramesPerSecondOverride;
    // Damage tracking, dirty rectangles, viewports and crops: the default
    // backend. Off: the polling backend.
    bool followsDamage = true;
    DeviceFactory makeDevice;
    // The environment and stored defaults for the keep-warm, read at start.
    EnvironmentLookup environment;
    const SettingsStore* defaults = nullptr;
    // Unset: at once.
    BeforeNewSize beforeNewSize;
  };

  // The queue (the capture's own), clock and settings must outlive it.
  static std::shared_ptr<NativeScreenCapture> create(SerialQueue& queue, const Clock& clock,
                                                     const NativeTransportSettings& settings, Options options,
                                                     FrameHandler onFrame);

  Status<NativeVideoToolboxPublisherError> start() override;
  void reconfigure(NativeScreenStreamQuality quality, bool speedModeEnabled,
                   std::optional<std::int64_t> targetFramesPerSecondOverride) override;
  bool updateViewport(std::optional<NativeRect> viewport) override;
  void setCropChangeHandler(std::function<void()> handler) override;
  void stop() override;

  // The crop state shared with the sample path (tests read it).
  const NativeCaptureCropState& cropState() const { return cropState_; }

 protected:
  NativeScreenCapture(SerialQueue& queue, const Clock& clock, const NativeTransportSettings& settings, Options options,
                      FrameHandler onFrame);

 private:
  std::int64_t targetFramesPerSecond() const;
  // The device's main display scaled to a preset (the device must be open).
  std::pair<std::int64_t, std::int64_t> fullPixelSize(NativeScreenStreamQuality quality) const;
  void refreshFullPixelSize();
  // The next grab's size: the crop's when one is in force.
  std::pair<std::int64_t, std::int64_t> frameSize() const;
  void applyStreamSettings(NativeScreenStreamQuality quality, bool speedModeEnabled,
                           std::optional<std::int64_t> override);
  SerialQueue::Duration framePeriod() const;
  void scheduleTick(std::uint64_t generation);
  void tick(std::uint64_t generation, std::uint64_t serial);
  void watchDamage(std::uint64_t generation);
  void damageArrived(std::uint64_t generation);
  void captureOnce();
  void emitKeepWarmFrame(PixelBuffer buffer, std::optional<NativeRect> crop, std::optional<NativeSize> screenSize);
  void replanCrop();
  std::optional<std::vector<NativeRect>> dirtyRects(const std::vector<PixelRect>& damage, const PixelRect& region,
                                                    std::int64_t width, std::int64_t height) const;

  SerialQueue& queue_;
  const Clock& clock_;
  const NativeTransportSettings& settings_;
  Options options_;
  const FrameHandler onFrame_;

  // On the queue.
  std::unique_ptr<ScreenCaptureDevice> device_;
  NativeScreenStreamQuality quality_;
  bool speedModeEnabled_;
  std::optional<std::int64_t> targetFramesPerSecondOverride_;
  std::int64_t frameCounter_ = 0;
  NativeCaptureCropState cropState_;
  std::optional<ZoomCropPlanner> cropPlanner_;
  std::optional<NativeRect> requestedViewport_;
  std::function<void()> onCropChange_;
  std::shared_ptr<NativeCaptureKeepWarm> keepWarm_;
  std::uint64_t generation_ = 0;
  // Bumped by each reconfigure: one that waited for its new size is
  // dropped when a later one came meanwhile.
  std::uint64_t settingsGeneration_ = 0;
  bool deliveredSinceStart_ = false;
  Clock::Instant nextTick_;
  // Bumped when a grab on a damage event sets the ticks' phase anew.
  std::uint64_t tickSerial_ = 0;
  std::optional<Clock::Instant> lastGrab_;
  // When the ticks last moved to follow a screen painted at the frame rate.
  std::optional<Clock::Instant> lastRephase_;
  std::shared_ptr<void> damageWatch_;
  // The last frame grabbed, which a grab of a changed part starts from.
  PixelBuffer lastFrame_;
  std::shared_ptr<VideoFramePool> pool_ = VideoFramePool::create();
  FrameScaler scaler_;
};

// The polling backend (VANTREL_NATIVE_CAPTURE_BACKEND "avfoundation").
class NativeAVFoundationScreenCapture final : public NativeScreenCapture {
 public:
  static std::shared_ptr<NativeScreenCapture> create(SerialQueue& queue, const Clock& clock,
                                                     const NativeTransportSettings& settings, Options options,
                                                     FrameHandler onFrame);

 private:
  using NativeScreenCapture::NativeScreenCapture;
};

// "avfoundation" (trimmed, any case) selects the polling backend.
bool selectsPollingCaptureBackend(const NativeTransportSettings& settings);

}  // namespace vantrel
