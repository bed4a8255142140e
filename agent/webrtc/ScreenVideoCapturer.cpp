#include "agent/webrtc/ScreenVideoCapturer.h"

#include <mutex>
#include <optional>
#include <utility>

namespace vantrel {

namespace {

using namespace std::chrono_literals;

constexpr auto kSnapshotFallbackDelay = 850ms;
constexpr std::int64_t kSnapshotFramesPerSecond = 30;

NativeTransportSettings captureSettings(const WebRTCTransportSettings& settings, std::int64_t framesPerSecond) {
  NativeTransportSettings native = withWebRTCFrameRate(NativeTransportSettings::process(), framesPerSecond);
  native.captureQueueDepth = settings.captureQueueDepth;
  native.captureNativeRefresh = settings.captureNativeRefresh;
  // Crops belong to the native transport's zoomed viewports.
  native.zoomAwareCapture = false;
  return native;
}

class X11ScreenVideoCapturer final : public ScreenVideoCapturer,
                                     public std::enable_shared_from_this<X11ScreenVideoCapturer> {
 public:
  X11ScreenVideoCapturer(const Environment& environment, ScreenStreamQuality quality, FrameHandler onFrame,
                         TelemetryHandler onTelemetry, bool polling)
      : environment_(environment),
        streamSettings_(captureSettings(environment.settings, environment.settings.targetFramesPerSecond)),
        snapshotSettings_(captureSettings(
            environment.settings, std::min(environment.settings.targetFramesPerSecond, kSnapshotFramesPerSecond))),
        telemetryIntervalNs_(webRTCFrameTelemetryIntervalNanoseconds(environment.settings)),
        quality_(quality),
        onFrame_(std::move(onFrame)),
        onTelemetry_(std::move(onTelemetry)),
        polling_(polling) {}

  ~X11ScreenVideoCapturer() override { stop(); }

  Status<std::string> start() override {
    if (stream_) return {};
    auto capture = makeCapture(!polling_, streamSettings_, /*snapshot=*/false);
    if (auto started = capture->start(); !started.ok()) {
      capture->stop();
      return Unexpected{std::string(kDisplayUnavailable)};
    }
    stream_ = capture;
    if (!polling_) scheduleSnapshotFallback();
    return {};
  }

  void updateQuality(ScreenStreamQuality quality, std::optional<std::int64_t> framesPerSecond) override {
    quality_ = quality;
    if (stream_) stream_->reconfigure(quality, false, framesPerSecond);
    std::lock_guard lock(snapshotMutex_);
    // The snapshots' own rate is below any the stream drops to.
    if (snapshot_) snapshot_->reconfigure(quality, false, std::nullopt);
  }

  void stop() override {
    fallbackCheck_.cancel();
    stopSnapshots();
    if (auto stream = std::exchange(stream_, nullptr)) stream->stop();
  }

  std::int64_t frameCounter() const override { return frameCounter_.load(); }
  bool snapshotFallbackRunning() const override {
    std::lock_guard lock(snapshotMutex_);
    return snapshot_ != nullptr;
  }

 private:
  static constexpr std::string_view kDisplayUnavailable = "The X display did not expose an active screen.";

  std::shared_ptr<NativeScreenCapture> makeCapture(bool trackDamage, const NativeTransportSettings& settings,
                                                   bool snapshot) {
    NativeScreenCapture::Options options;
    options.quality = quality_;
    options.followsDamage = trackDamage;
    options.environment = environment_.environment;
    options.defaults = environment_.defaults;
    if (!snapshot) options.beforeNewSize = environment_.beforeNewSize;
    auto makeDevice = environment_.makeDevice;
    options.makeDevice = [makeDevice, trackDamage]() -> std::unique_ptr<ScreenCaptureDevice> {
      return makeDevice ? makeDevice(trackDamage) : nullptr;
    };
    std::weak_ptr<X11ScreenVideoCapturer> weak = weak_from_this();
    auto onFrame = [weak, snapshot](PixelBuffer buffer, const NativeCapturedFrameTelemetry& telemetry) {
      if (auto self = weak.lock()) self->deliver(std::move(buffer), telemetry, snapshot);
    };
    return trackDamage ? NativeScreenCapture::create(environment_.queue, environment_.clock, settings,
                                                     std::move(options), onFrame)
                       : NativeAVFoundationScreenCapture::create(environment_.queue, environment_.clock, settings,
                                                                 std::move(options), onFrame);
  }

  void scheduleSnapshotFallback() {
    fallbackCheck_.cancel();
    std::weak_ptr<X11ScreenVideoCapturer> weak = weak_from_this();
    fallbackCheck_ = environment_.sleeper.schedule(kSnapshotFallbackDelay, [weak](bool elapsed) {
      if (!elapsed) return;
      if (auto self = weak.lock()) self->startSnapshotFallbackIfNeeded();
    });
  }

  // Main actor, as start and stop are.
  void startSnapshotFallbackIfNeeded() {
    if (frameCounter_.load() != 0 || snapshotFallbackRunning() || !stream_) return;
    // Started outside the lock: the start waits for the capture queue, where
    // the stream's deliveries take the lock.
    auto snapshot = makeCapture(false, snapshotSettings_, /*snapshot=*/true);
    if (!snapshot->start().ok()) {
      snapshot->stop();
      return;
    }
    std::lock_guard lock(snapshotMutex_);
    snapshot_ = std::move(snapshot);
  }

  void stopSnapshots() {
    std::shared_ptr<NativeScreenCapture> snapshot;
    {
      std::lock_guard lock(snapshotMutex_);
      snapshot = std::move(snapshot_);
    }
    if (snapshot) snapshot->stop();
  }

  // On the capture queue (both sources share it).
  void deliver(PixelBuffer buffer, const NativeCapturedFrameTelemetry& captured, bool fromSnapshot) {
    const std::pair<std::int64_t, std::int64_t> size{buffer ? buffer->width : captured.width,
                                                     buffer ? buffer->height : captured.height};
    if (!fromSnapshot && snapshotFallbackRunning()) {
      // A new preset reaches the snapshots at once and the stream only once
      // the encoder is ready for its size: until the stream catches up its
      // frames are of the size the snapshots left, and would take the
      // encoder back to it and forth again, a key frame each way.
      if (lastSnapshotSize_ && *lastSnapshotSize_ != size) return;
      // The stream has come up: one source and one clock from here on.
      stopSnapshots();
    } else if (fromSnapshot && !snapshotFallbackRunning()) {
      return;
    }
    if (fromSnapshot) lastSnapshotSize_ = size;
    // The encoder never sees time run backwards, whichever source spoke.
    std::uint64_t t = captured.captureUptimeNs;
    if (t <= lastDeliveredUptimeNs_) t = lastDeliveredUptimeNs_ + 1;
    lastDeliveredUptimeNs_ = t;
    const std::int64_t id = ++frameCounter_;

    NativeCapturedFrameTelemetry forEncoder = captured;
    forEncoder.frameId = id;
    forEncoder.captureUptimeNs = t;
    forEncoder.timestampNs = static_cast<std::int64_t>(t);
    const bool report = lastTelemetryUptimeNs_ == 0 || t - lastTelemetryUptimeNs_ >= telemetryIntervalNs_;
    if (report) lastTelemetryUptimeNs_ = t;
    onFrame_(std::move(buffer), forEncoder);
    if (report && onTelemetry_) {
      onTelemetry_({id, static_cast<std::int64_t>(t), t, size.first, size.second, captured.capturedAt});
    }
  }

  const Environment environment_;
  const NativeTransportSettings streamSettings_;
  const NativeTransportSettings snapshotSettings_;
  const std::uint64_t telemetryIntervalNs_;
  ScreenStreamQuality quality_;
  const FrameHandler onFrame_;
  const TelemetryHandler onTelemetry_;
  const bool polling_;

  // Main actor.
  std::shared_ptr<NativeScreenCapture> stream_;
  SleepHandle fallbackCheck_;

  mutable std::mutex snapshotMutex_;
  std::shared_ptr<NativeScreenCapture> snapshot_;

  // Capture queue; the counter is read anywhere.
  std::atomic<std::int64_t> frameCounter_{0};
  std::uint64_t lastDeliveredUptimeNs_ = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> lastSnapshotSize_;
  std::uint64_t lastTelemetryUptimeNs_ = 0;
};

}  // namespace

NativeTransportSettings withWebRTCFrameRate(NativeTransportSettings settings, std::int64_t framesPerSecond) {
  settings.targetFramesPerSecond = framesPerSecond;
  settings.nativeSourceTargetFramesPerSecond = framesPerSecond;
  return settings;
}

std::shared_ptr<ScreenVideoCapturer> ScreenVideoCapturer::make(const Environment& environment,
                                                               ScreenStreamQuality quality, FrameHandler onFrame,
                                                               TelemetryHandler onTelemetry) {
  return std::make_shared<X11ScreenVideoCapturer>(environment, quality, std::move(onFrame), std::move(onTelemetry),
                                                  environment.settings.avFoundationCaptureBackend);
}

}  // namespace vantrel
