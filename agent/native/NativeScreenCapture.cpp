#include "agent/native/NativeScreenCapture.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

std::shared_ptr<NativeScreenCapture> NativeScreenCapture::create(SerialQueue& queue, const Clock& clock,
                                                                 const NativeTransportSettings& settings,
                                                                 Options options, FrameHandler onFrame) {
  options.followsDamage = true;
  return std::shared_ptr<NativeScreenCapture>(
      new NativeScreenCapture(queue, clock, settings, std::move(options), std::move(onFrame)));
}

std::shared_ptr<NativeScreenCapture> NativeAVFoundationScreenCapture::create(SerialQueue& queue, const Clock& clock,
                                                                             const NativeTransportSettings& settings,
                                                                             Options options, FrameHandler onFrame) {
  options.followsDamage = false;
  return std::shared_ptr<NativeScreenCapture>(
      new NativeAVFoundationScreenCapture(queue, clock, settings, std::move(options), std::move(onFrame)));
}

bool selectsPollingCaptureBackend(const NativeTransportSettings& settings) {
  return settings.captureBackend == "avfoundation";
}

NativeScreenCapture::NativeScreenCapture(SerialQueue& queue, const Clock& clock,
                                         const NativeTransportSettings& settings, Options options, FrameHandler onFrame)
    : queue_(queue),
      clock_(clock),
      settings_(settings),
      options_(std::move(options)),
      onFrame_(std::move(onFrame)),
      quality_(options_.quality),
      speedModeEnabled_(options_.speedModeEnabled),
      targetFramesPerSecondOverride_(options_.targetFramesPerSecondOverride) {}

std::int64_t NativeScreenCapture::targetFramesPerSecond() const {
  return nativeCaptureTargetFramesPerSecond(settings_, quality_, speedModeEnabled_, targetFramesPerSecondOverride_);
}

Status<NativeVideoToolboxPublisherError> NativeScreenCapture::start() {
  Status<NativeVideoToolboxPublisherError> outcome;
  auto self = shared_from_this();
  queue_.sync([self, &outcome] {
    if (self->device_) return;
    auto device = self->options_.makeDevice ? self->options_.makeDevice() : nullptr;
    if (!device) {
      outcome =
          Unexpected{NativeVideoToolboxPublisherError(NativeVideoToolboxPublisherError::Kind::displayUnavailable)};
      return;
    }
    self->device_ = std::move(device);
    self->refreshFullPixelSize();
    self->deliveredSinceStart_ = false;

    const EnvironmentLookup environment =
        self->options_.environment ? self->options_.environment : processEnvironment();
    const auto keepWarm = nativeKeepWarmConfiguration(
        environment, storedNativeIdleKeepWarmMode(self->options_.defaults), self->settings_.lowLatencyRateControl);
    std::weak_ptr<NativeScreenCapture> weak = self;
    self->keepWarm_ = NativeCaptureKeepWarm::create(
        keepWarm.enabled, self->queue_,
        [weak](PixelBuffer buffer, std::optional<NativeRect> crop, std::optional<NativeSize> size) {
          if (auto capture = weak.lock()) capture->emitKeepWarmFrame(std::move(buffer), crop, size);
        },
        self->targetFramesPerSecond(), keepWarm.floorFramesPerSecond);
    self->keepWarm_->start();

    if (self->options_.followsDamage) {
      if (auto forced = forcedZoomViewport(self->settings_)) self->requestedViewport_ = forced;
      if (self->requestedViewport_) self->replanCrop();
    }
    const std::uint64_t generation = ++self->generation_;
    auto begin = [weak, generation] {
      auto capture = weak.lock();
      if (!capture) return;
      capture->queue_.post([weak, generation] {
        auto capture = weak.lock();
        if (!capture) return;
        capture->nextTick_ = capture->clock_.now();
        capture->watchDamage(generation);
        capture->tick(generation, capture->tickSerial_);
      });
    };
    if (self->options_.beforeNewSize) {
      const auto [width, height] = self->frameSize();
      self->options_.beforeNewSize(width, height, begin);
    } else {
      begin();
    }
  });
  return outcome;
}

std::pair<std::int64_t, std::int64_t> NativeScreenCapture::fullPixelSize(NativeScreenStreamQuality quality) const {
  const PixelRect display = device_->mainDisplay();
  return nativeCapturePixelSize(display.width, display.height, quality);
}

void NativeScreenCapture::refreshFullPixelSize() {
  if (!device_) return;
  const auto [w, h] = fullPixelSize(quality_);
  cropState_.setFullPixelSize(NativeSize{static_cast<double>(w), static_cast<double>(h)});
}

std::pair<std::int64_t, std::int64_t> NativeScreenCapture::frameSize() const {
  if (const std::optional<NativeRect> crop = cropState_.activeCropPixels()) {
    return {static_cast<std::int64_t>(crop->width), static_cast<std::int64_t>(crop->height)};
  }
  const NativeSize full = cropState_.fullPixelSize();
  return {static_cast<std::int64_t>(full.width), static_cast<std::int64_t>(full.height)};
}

SerialQueue::Duration NativeScreenCapture::framePeriod() const {
  // Without a refresh of its own, "native refresh" polls at the highest rate
  // the transport knows.
  const std::int64_t fps = settings_.captureNativeRefresh ? 120 : targetFramesPerSecond();
  return std::chrono::nanoseconds(1'000'000'000 / std::max<std::int64_t>(fps, 1));
}

void NativeScreenCapture::scheduleTick(std::uint64_t generation) {
  const auto now = clock_.now();
  nextTick_ += framePeriod();
  // A late tick does not try to catch up with the ones it missed.
  if (nextTick_ < now) nextTick_ = now;
  queue_.postAfter(nextTick_ - now, [weak = weak_from_this(), generation, serial = tickSerial_] {
    if (auto capture = weak.lock()) capture->tick(generation, serial);
  });
}

void NativeScreenCapture::tick(std::uint64_t generation, std::uint64_t serial) {
  if (generation != generation_ || serial != tickSerial_ || !device_) return;
  captureOnce();
  scheduleTick(generation);
}

void NativeScreenCapture::watchDamage(std::uint64_t generation) {
  // A stop queued before the start's first tick has already let the device go.
  if (generation != generation_ || !device_ || !options_.followsDamage || damageWatch_) return;
  const int descriptor = device_->eventDescriptor();
  if (descriptor < 0) return;
  damageWatch_ = queue_.watchReadable(descriptor, [weak = weak_from_this(), generation] {
    if (auto capture = weak.lock()) capture->damageArrived(generation);
  });
}

void NativeScreenCapture::damageArrived(std::uint64_t generation) {
  if (generation != generation_ || !device_ || !device_->takeDamageEvents()) return;
  // A change on a still screen is grabbed now rather than at the next tick,
  // within the frame-rate cap: inside a period of the last grab the next
  // tick takes it.
  const auto now = clock_.now();
  const auto period = framePeriod();
  if (lastGrab_ && now - *lastGrab_ < period) {
    // An animation painted at the frame rate itself changes the screen at
    // the same point of every period; when that point is early in the
    // period, each of its pictures would wait more than half a period for
    // its tick. The ticks move instead to just after the next picture (this
    // one is passed over), at most once a second so that a screen painted
    // faster than the frame rate loses no more than a frame a second.
    if (now - *lastGrab_ < period / 2 && (!lastRephase_ || now - *lastRephase_ >= std::chrono::seconds(1))) {
      lastRephase_ = now;
      ++tickSerial_;
      nextTick_ = now + period / 8;
      scheduleTick(generation);
    }
    return;
  }
  captureOnce();
  // The ticks go on a period after this grab.
  ++tickSerial_;
  nextTick_ = now;
  scheduleTick(generation);
}

void NativeScreenCapture::captureOnce() {
  const PixelRect display = device_->mainDisplay();
  const NativeSize full = cropState_.fullPixelSize();
  const std::optional<NativeRect> crop = cropState_.activeCropPixels();
  PixelRect region{0, 0, display.width, display.height};
  auto [width, height] = frameSize();
  if (crop) {
    // Crops exist under "native" only, where the full size is the display's.
    region = PixelRect{static_cast<int>(crop->x), static_cast<int>(crop->y), static_cast<int>(crop->width),
                       static_cast<int>(crop->height)};
  }
  CapturedPixels pixels;
  std::vector<PixelRect> damage;
  const bool onlyIfDamaged = options_.followsDamage && deliveredSinceStart_;
  // At the screen's own scale a change needs only its part grabbed and
  // converted; the rest comes from the last frame.
  PixelBuffer base = lastFrame_;
  if (!onlyIfDamaged || !base || !base->sameSize(static_cast<int>(width), static_cast<int>(height)) ||
      region.width != width || region.height != height) {
    base.reset();
  }
  const CaptureStatus status = base ? device_->captureDamagedPart(region, pixels, damage)
                                    : device_->capture(region, onlyIfDamaged, pixels, damage);
  if (status == CaptureStatus::reinit) {
    // The display changed: new sizes, and any crop starts over.
    cropPlanner_.reset();
    cropState_.setActiveCropPixels(std::nullopt);
    refreshFullPixelSize();
    deliveredSinceStart_ = false;
    if (keepWarm_) keepWarm_->forgetFrame();
    if (quality_ == NativeScreenStreamQuality::native && requestedViewport_) replanCrop();
    return;
  }
  if (status != CaptureStatus::ok) return;
  lastGrab_ = clock_.now();

  ++frameCounter_;
  const std::uint64_t uptime = uptimeNanoseconds(clock_.now());
  const auto date = clock_.wallNow();
  auto geometry = cropState_.frameGeometry(width, height);
  if (std::holds_alternative<NativeCaptureCropState::Unknown>(geometry)) return;
  auto buffer = pool_->acquire(static_cast<int>(width), static_cast<int>(height));
  if (!buffer) return;
  const bool part = base && (pixels.width != width || pixels.height != height);
  if (part) {
    std::copy(base->storage.begin(), base->storage.end(), buffer->storage.begin());
    if (!scaler_.convertPart(pixels.bgrx, pixels.stride, PixelRect{pixels.x, pixels.y, pixels.width, pixels.height},
                             *buffer)) {
      // Its damage is spent: the next grab is whole.
      deliveredSinceStart_ = false;
      return;
    }
  } else if (!scaler_.convert(pixels.bgrx, pixels.stride, pixels.width, pixels.height, *buffer)) {
    return;
  }
  deliveredSinceStart_ = true;

  NativeCapturedFrameTelemetry telemetry;
  telemetry.frameId = frameCounter_;
  telemetry.timestampNs = static_cast<std::int64_t>(uptime);
  telemetry.captureUptimeNs = uptime;
  telemetry.capturedAt = date;
  telemetry.width = width;
  telemetry.height = height;
  if (settings_.tileLane && options_.followsDamage)
    telemetry.dirtyRectsPixels = dirtyRects(damage, region, width, height);
  if (auto* cropped = std::get_if<NativeCaptureCropState::Cropped>(&geometry)) {
    telemetry.cropRectPixels = cropped->crop;
    telemetry.screenPixelSize = full;
  }
  PixelBuffer shared = std::move(buffer);
  lastFrame_ = shared;
  if (keepWarm_) keepWarm_->recordFrame(shared, telemetry.cropRectPixels, telemetry.screenPixelSize);
  onFrame_(std::move(shared), telemetry);
}

std::optional<std::vector<NativeRect>> NativeScreenCapture::dirtyRects(const std::vector<PixelRect>& damage,
                                                                       const PixelRect& region, std::int64_t width,
                                                                       std::int64_t height) const {
  if (damage.empty()) return std::nullopt;
  // Display pixels to buffer pixels: a crop is 1:1 from its origin; a full
  // frame is scaled to the capture size.
  const double scaleX = static_cast<double>(width) / static_cast<double>(std::max<std::int64_t>(region.width, 1));
  const double scaleY = static_cast<double>(height) / static_cast<double>(std::max<std::int64_t>(region.height, 1));
  const NativeRect bounds{0, 0, static_cast<double>(width), static_cast<double>(height)};
  std::vector<NativeRect> out;
  for (const PixelRect& d : damage) {
    NativeRect r{(d.x - region.x) * scaleX, (d.y - region.y) * scaleY, d.width * scaleX, d.height * scaleY};
    r = r.intersection(bounds);
    const double x0 = std::floor(r.x);
    const double y0 = std::floor(r.y);
    const double x1 = std::ceil(r.maxX());
    const double y1 = std::ceil(r.maxY());
    if (r.isEmpty() || x1 - x0 < 1 || y1 - y0 < 1) continue;
    out.push_back(NativeRect{x0, y0, x1 - x0, y1 - y0});
  }
  if (out.empty()) return std::nullopt;
  return out;
}

void NativeScreenCapture::emitKeepWarmFrame(PixelBuffer buffer, std::optional<NativeRect> crop,
                                            std::optional<NativeSize> screenSize) {
  if (!device_ || !buffer) return;
  ++frameCounter_;
  const std::uint64_t uptime = uptimeNanoseconds(clock_.now());
  NativeCapturedFrameTelemetry telemetry;
  telemetry.frameId = frameCounter_;
  telemetry.timestampNs = static_cast<std::int64_t>(uptime);
  telemetry.captureUptimeNs = uptime;
  telemetry.capturedAt = clock_.wallNow();
  telemetry.width = buffer->width;
  telemetry.height = buffer->height;
  telemetry.cropRectPixels = crop;
  telemetry.screenPixelSize = screenSize;
  onFrame_(std::move(buffer), telemetry);
}

void NativeScreenCapture::reconfigure(NativeScreenStreamQuality quality, bool speedModeEnabled,
                                      std::optional<std::int64_t> override) {
  queue_.post([weak = weak_from_this(), quality, speedModeEnabled, override] {
    auto self = weak.lock();
    if (!self) return;
    const std::uint64_t generation = ++self->settingsGeneration_;
    auto apply = [weak, generation, quality, speedModeEnabled, override] {
      auto self = weak.lock();
      if (self && self->settingsGeneration_ == generation)
        self->applyStreamSettings(quality, speedModeEnabled, override);
    };
    if (!self->device_ || !self->options_.beforeNewSize || self->cropState_.activeCropPixels()) {
      apply();
      return;
    }
    const auto [width, height] = self->fullPixelSize(quality);
    if (std::pair<std::int64_t, std::int64_t>(width, height) == self->frameSize()) {
      apply();
      return;
    }
    // The old preset's frames go on while the consumer readies the new size.
    self->options_.beforeNewSize(width, height, [weak, apply] {
      if (auto self = weak.lock()) self->queue_.post(apply);
    });
  });
}

void NativeScreenCapture::applyStreamSettings(NativeScreenStreamQuality quality, bool speedModeEnabled,
                                              std::optional<std::int64_t> override) {
  quality_ = quality;
  speedModeEnabled_ = speedModeEnabled;
  targetFramesPerSecondOverride_ = override;
  if (keepWarm_) keepWarm_->updateTargetFramesPerSecond(targetFramesPerSecond());
  if (quality != NativeScreenStreamQuality::native) {
    cropPlanner_.reset();
    cropState_.setActiveCropPixels(std::nullopt);
  }
  if (!device_) return;
  refreshFullPixelSize();
  // A new size starts with a whole frame whatever the damage says, and
  // nothing of the old size is repeated meanwhile.
  deliveredSinceStart_ = false;
  if (keepWarm_) keepWarm_->forgetFrame();
  if (quality == NativeScreenStreamQuality::native && requestedViewport_) replanCrop();
}

bool NativeScreenCapture::updateViewport(std::optional<NativeRect> viewport) {
  if (!options_.followsDamage || !settings_.zoomAwareCapture || forcedZoomViewport(settings_)) return false;
  queue_.post([weak = weak_from_this(), viewport] {
    auto self = weak.lock();
    if (!self) return;
    self->requestedViewport_ = viewport;
    self->replanCrop();
  });
  return true;
}

void NativeScreenCapture::setCropChangeHandler(std::function<void()> handler) {
  if (!options_.followsDamage) return;
  queue_.post([weak = weak_from_this(), handler = std::move(handler)] {
    if (auto self = weak.lock()) self->onCropChange_ = handler;
  });
}

void NativeScreenCapture::replanCrop() {
  if (!device_ || quality_ != NativeScreenStreamQuality::native) return;
  const NativeSize full = cropState_.fullPixelSize();
  if (!std::isfinite(full.width) || !std::isfinite(full.height) || full.width <= 1 || full.height <= 1) return;
  if (!cropPlanner_ || !(cropPlanner_->screenPixelSize() == full)) cropPlanner_.emplace(full, settings_);
  if (!cropPlanner_->plan(requestedViewport_, uptimeNanoseconds(clock_.now()))) return;
  cropState_.setActiveCropPixels(cropPlanner_->cropRectPixels());
  deliveredSinceStart_ = false;
  if (keepWarm_) keepWarm_->forgetFrame();
  if (onCropChange_) onCropChange_();
}

void NativeScreenCapture::stop() {
  auto self = shared_from_this();
  queue_.sync([self] {
    if (!self->device_) return;
    ++self->generation_;
    self->cropPlanner_.reset();
    self->cropState_.setActiveCropPixels(std::nullopt);
    if (self->keepWarm_) self->keepWarm_->stop();
    self->keepWarm_.reset();
    // The watch reads the device's descriptor: it goes first.
    self->damageWatch_.reset();
    self->lastGrab_.reset();
    self->lastRephase_.reset();
    self->lastFrame_.reset();
    self->device_.reset();
  });
}

}  // namespace vantrel
