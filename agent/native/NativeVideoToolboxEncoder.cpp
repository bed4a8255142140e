#include "agent/native/NativeVideoToolboxEncoder.h"

#include <cmath>

#include "platform/media/NalUnits.h"

namespace vantrel {

std::shared_ptr<NativeVideoToolboxEncoder> NativeVideoToolboxEncoder::create(SerialQueue& queue, const Clock& clock,
                                                                             const NativeTransportSettings& settings,
                                                                             Options options,
                                                                             FrameDropped onFrameDropped,
                                                                             FrameEncoded onFrameEncoded) {
  return std::shared_ptr<NativeVideoToolboxEncoder>(new NativeVideoToolboxEncoder(
      queue, clock, settings, std::move(options), std::move(onFrameDropped), std::move(onFrameEncoded)));
}

NativeVideoToolboxEncoder::NativeVideoToolboxEncoder(SerialQueue& queue, const Clock& clock,
                                                     const NativeTransportSettings& settings, Options options,
                                                     FrameDropped onFrameDropped, FrameEncoded onFrameEncoded)
    : queue_(queue),
      clock_(clock),
      settings_(settings),
      onFrameDropped_(std::move(onFrameDropped)),
      onFrameEncoded_(std::move(onFrameEncoded)),
      opener_(options.opener ? std::move(options.opener) : Opener(&VideoEncoder::open)),
      bitRateFor_(std::move(options.bitRateFor)),
      h264Profile_(std::move(options.h264Profile)),
      quality_(options.quality),
      speedModeEnabled_(options.speedModeEnabled),
      targetFramesPerSecondOverride_(options.targetFramesPerSecondOverride),
      preferredCodecs_(std::move(options.preferredCodecs)),
      softwareHEVC_(options.softwareHEVC),
      openQueue_(options.openQueue) {}

std::int64_t NativeVideoToolboxEncoder::queuedEncodeWorkItems() const {
  std::lock_guard lock(stateLock_);
  return queuedEncodeWorkItems_;
}

void NativeVideoToolboxEncoder::submit(PixelBuffer buffer, NativeCapturedFrameTelemetry telemetry) {
  {
    std::lock_guard lock(stateLock_);
    if (queuedEncodeWorkItems_ >= settings_.maxEncoderQueuedFrames) {
      // Reported outside the lock.
    } else {
      ++queuedEncodeWorkItems_;
      queue_.post([weak = weak_from_this(), buffer = std::move(buffer), telemetry = std::move(telemetry)] {
        if (auto self = weak.lock()) self->encode(buffer, telemetry);
      });
      return;
    }
  }
  if (onFrameDropped_) onFrameDropped_();
}

void NativeVideoToolboxEncoder::lowerQueued() {
  std::lock_guard lock(stateLock_);
  if (queuedEncodeWorkItems_ > 0) --queuedEncodeWorkItems_;
}

std::int64_t NativeVideoToolboxEncoder::bitRate(std::int64_t width, std::int64_t height) const {
  if (bitRateFor_) return bitRateFor_(quality_);
  return nativeBitRate(settings_, quality_, width, height, targetFramesPerSecond());
}

std::int64_t NativeVideoToolboxEncoder::targetFramesPerSecond() const {
  return nativeCaptureTargetFramesPerSecond(settings_, quality_, speedModeEnabled_, targetFramesPerSecondOverride_);
}

void NativeVideoToolboxEncoder::encode(const PixelBuffer& buffer, const NativeCapturedFrameTelemetry& telemetry) {
  if (!buffer || !makeSession(buffer->width, buffer->height).ok() || !session_ || !activeCodec_) {
    // A session that cannot be made drops the frame quietly; the next one
    // tries again.
    lowerQueued();
    return;
  }
  {
    std::unique_lock lock(stateLock_);
    if (inFlightEncodeFrames_ >= settings_.maxEncoderInflightFrames) {
      lock.unlock();
      if (onFrameDropped_) onFrameDropped_();
      lowerQueued();
      return;
    }
    ++inFlightEncodeFrames_;
  }
  const std::int64_t presentation = nextPresentation_++;
  const std::uint64_t started = uptimeNanoseconds(clock_.now());
  const bool forced = forceNextKeyFrame_.exchange(false);
  contexts_[presentation] = FrameContext{telemetry, *activeCodec_, started};

  const bool repeat = !forced && buffer == lastPicture_;
  auto units =
      repeat ? session_->encodeUnchanged(*buffer, presentation) : session_->encode(*buffer, presentation, forced);
  lastPicture_ = buffer;
  if (session_->lastFailed()) {
    lastPicture_.reset();
    contexts_.erase(presentation);
    {
      std::lock_guard lock(stateLock_);
      if (inFlightEncodeFrames_ > 0) --inFlightEncodeFrames_;
    }
    if (onFrameDropped_) onFrameDropped_();
    // The stream restarts cleanly with the next frame.
    forceNextKeyFrame_ = true;
  }
  for (auto& unit : units) handleOutput(std::move(unit));
  lowerQueued();
}

void NativeVideoToolboxEncoder::handleOutput(EncodedAccessUnit unit) {
  {
    std::lock_guard lock(stateLock_);
    if (inFlightEncodeFrames_ > 0) --inFlightEncodeFrames_;
  }
  auto it = contexts_.find(unit.pts);
  if (it == contexts_.end()) return;
  const FrameContext context = std::move(it->second);
  contexts_.erase(contexts_.begin(), std::next(it));

  const std::uint64_t encodedUptimeNs = uptimeNanoseconds(clock_.now());
  auto split = NalUnits::fromAnnexB(videoCodec(context.codec), unit.annexB);
  if (split.sample.empty()) {
    if (onFrameDropped_) onFrameDropped_();
    return;
  }
  // libx264 and libx265 write the sets before each IDR only; later frames
  // carry the ones in force.
  if (!split.parameterSets.empty()) lastParameterSets_ = split.parameterSets;

  NativeEncodedVideoFrame frame;
  frame.frameId = context.telemetry.frameId;
  frame.timestampNs = context.telemetry.timestampNs;
  frame.captureUptimeNs = context.telemetry.captureUptimeNs;
  frame.capturedAt = context.telemetry.capturedAt;
  frame.width = context.telemetry.width;
  frame.height = context.telemetry.height;
  frame.cropRectPixels = context.telemetry.cropRectPixels;
  frame.screenPixelSize = context.telemetry.screenPixelSize;
  frame.codec = context.codec;
  frame.isKeyFrame = unit.isKeyFrame;
  if (unit.isKeyFrame || !settings_.parameterSetsKeyFrameOnly) frame.parameterSets = lastParameterSets_;
  frame.payload = std::move(split.sample);
  frame.encodedAt = clock_.wallNow();
  frame.encodedUptimeNs = encodedUptimeNs;
  frame.encodeDurationMilliseconds =
      encodedUptimeNs > context.encodeStartedUptimeNs
          ? static_cast<std::int64_t>(
                std::llround(static_cast<double>(encodedUptimeNs - context.encodeStartedUptimeNs) / 1'000'000.0))
          : 0;
  if (onFrameEncoded_) onFrameEncoded_(std::move(frame));
}

std::vector<NativeVideoToolboxEncoder::Candidate> NativeVideoToolboxEncoder::candidates(int width, int height) const {
  std::vector<Candidate> out;
  for (NativeVideoCodec codec : preferredCodecs_) {
    VideoEncoderSettings encoderSettings;
    encoderSettings.codec = videoCodec(codec);
    encoderSettings.hardwareOnly = codec == NativeVideoCodec::hevc && !softwareHEVC_;
    encoderSettings.width = width;
    encoderSettings.height = height;
    encoderSettings.framesPerSecond = static_cast<int>(targetFramesPerSecond());
    encoderSettings.bitRate = bitRate(width, height);
    if (settings_.disableDataRateLimits) encoderSettings.rateWindowSeconds.reset();
    encoderSettings.keyFrameInterval = static_cast<int>(
        nativeMaxKeyFrameInterval(settings_, quality_, speedModeEnabled_, targetFramesPerSecondOverride_));
    encoderSettings.preset = nativeEncoderPresetName(settings_);
    if (codec == NativeVideoCodec::h264)
      encoderSettings.profile = h264Profile_ ? h264Profile_ : nativeH264ProfileName(settings_);
    encoderSettings.threads = static_cast<int>(settings_.encoderThreads);
    out.push_back({codec, std::move(encoderSettings)});
  }
  return out;
}

NativeVideoToolboxEncoder::Opened NativeVideoToolboxEncoder::openFirst(const Opener& opener,
                                                                       const std::vector<Candidate>& candidates) {
  for (const Candidate& candidate : candidates) {
    auto opened = opener(candidate.settings);
    if (!opened.ok()) continue;
    Opened session{std::move(opened).value(), candidate.codec};
    session.encoder->warmUp();
    return session;
  }
  return {};
}

Status<NativeVideoToolboxPublisherError> NativeVideoToolboxEncoder::makeSession(int width, int height) {
  if (session_ && width_ == width && height_ == height) return {};
  if (standby_.encoder && standby_.encoder->settings().width == width &&
      standby_.encoder->settings().height == height) {
    adopt(std::exchange(standby_, {}));
    return {};
  }
  forgetStandby();
  if (session_) invalidateSession();
  width_ = width;
  height_ = height;
  Opened opened = openFirst(opener_, candidates(width, height));
  if (!opened.encoder)
    return Unexpected{NativeVideoToolboxPublisherError::encoderUnavailable(preferredCodecs_.empty() ? 0 : -1)};
  adopt(std::move(opened));
  return {};
}

void NativeVideoToolboxEncoder::adopt(Opened opened) {
  if (session_) invalidateSession();
  width_ = opened.encoder->settings().width;
  height_ = opened.encoder->settings().height;
  session_ = std::move(opened.encoder);
  activeCodec_ = opened.codec;
  // A session opened ahead has the rate of the moment it was asked for, which
  // may have changed while it opened (a WebRTC link proven meanwhile).
  updateRate();
}

void NativeVideoToolboxEncoder::forgetStandby() {
  standby_ = {};
  ++standbyGeneration_;
}

bool NativeVideoToolboxEncoder::openBeside(int width, int height, std::function<void()> ready) {
  if (!openQueue_) return false;
  forgetStandby();
  const std::uint64_t generation = standbyGeneration_;
  openQueue_->post([weak = weak_from_this(), opener = opener_, candidates = candidates(width, height), generation,
                    queue = &queue_, ready = std::move(ready)] {
    auto opened = std::make_shared<Opened>(openFirst(opener, candidates));
    if (!weak.lock()) return;
    queue->post([weak, opened, generation, ready] {
      auto self = weak.lock();
      // A newer request (or a stop) made this one stale.
      if (self && generation == self->standbyGeneration_ && opened->encoder) {
        const auto& made = opened->encoder->settings();
        // Same size: it takes over at once; another waits for its first frame.
        if (self->session_ && self->width_ == made.width && self->height_ == made.height) {
          self->adopt(std::move(*opened));
        } else {
          self->standby_ = std::move(*opened);
        }
      }
      if (ready) ready();
    });
  });
  return true;
}

void NativeVideoToolboxEncoder::replaceSession() {
  if (!session_) return;
  if (openBeside(static_cast<int>(width_), static_cast<int>(height_), nullptr)) return;
  const auto width = static_cast<int>(width_);
  const auto height = static_cast<int>(height_);
  invalidateSession();
  // Here rather than with the next frame, which would wait for it.
  (void)makeSession(width, height);
}

void NativeVideoToolboxEncoder::invalidateSession() {
  // Output is synchronous, so nothing is pending inside the session.
  session_.reset();
  lastPicture_.reset();
  contexts_.clear();
  lastParameterSets_.clear();
  width_ = 0;
  height_ = 0;
  activeCodec_.reset();
}

void NativeVideoToolboxEncoder::updateRate() {
  if (!session_) return;
  const std::int64_t rate = bitRate(width_, height_);
  if (rate == session_->settings().bitRate) return;
  // libx265 cannot change its rate in place: a new session (starting with a
  // key frame) at the new rate replaces it.
  if (!session_->changeBitRate(rate)) replaceSession();
}

void NativeVideoToolboxEncoder::reconfigure(NativeScreenStreamQuality quality, bool speedModeEnabled,
                                            std::optional<std::int64_t> override) {
  queue_.post([weak = weak_from_this(), quality, speedModeEnabled, override] {
    auto self = weak.lock();
    if (!self) return;
    const std::int64_t before = self->targetFramesPerSecond();
    // A session opened ahead with the old settings would bring them back.
    if (quality != self->quality_ || speedModeEnabled != self->speedModeEnabled_ ||
        override != self->targetFramesPerSecondOverride_) {
      self->forgetStandby();
    }
    self->quality_ = quality;
    self->speedModeEnabled_ = speedModeEnabled;
    self->targetFramesPerSecondOverride_ = override;
    if (self->targetFramesPerSecond() != before) {
      self->replaceSession();
    } else {
      self->updateRate();
    }
  });
}

void NativeVideoToolboxEncoder::prepare(int width, int height, std::function<void()> ready) {
  queue_.post([weak = weak_from_this(), width, height, ready = std::move(ready)] {
    auto self = weak.lock();
    if (!self || width <= 0 || height <= 0 || (self->session_ && self->width_ == width && self->height_ == height)) {
      if (ready) ready();
      return;
    }
    // A live session goes on with the frames of its size meanwhile.
    if (self->session_ && self->openBeside(width, height, ready)) return;
    (void)self->makeSession(width, height);
    if (ready) ready();
  });
}

void NativeVideoToolboxEncoder::requestKeyFrame() {
  // A flag, not a task: a controller's flood of requests queues nothing
  // behind the frames.
  forceNextKeyFrame_.store(true);
}

void NativeVideoToolboxEncoder::useCodec(NativeVideoCodec codec) {
  queue_.post([weak = weak_from_this(), codec] {
    auto self = weak.lock();
    if (!self) return;
    self->preferredCodecs_ = {codec};
    self->forgetStandby();
    // Not opened beside the live one: its frames would go out meanwhile.
    if (self->activeCodec_ && *self->activeCodec_ != codec) self->invalidateSession();
  });
}

void NativeVideoToolboxEncoder::stop() {
  auto self = shared_from_this();
  queue_.sync([self] {
    self->invalidateSession();
    self->forgetStandby();
  });
  std::lock_guard lock(stateLock_);
  queuedEncodeWorkItems_ = 0;
  inFlightEncodeFrames_ = 0;
}

std::function<void(std::int64_t width, std::int64_t height, std::function<void()> begin)> prepareEncoderForNewSize(
    std::weak_ptr<NativeVideoToolboxEncoder> encoder) {
  return [encoder = std::move(encoder)](std::int64_t width, std::int64_t height, std::function<void()> begin) {
    auto strong = encoder.lock();
    if (!strong) {
      begin();
      return;
    }
    strong->prepare(static_cast<int>(width), static_cast<int>(height), std::move(begin));
  };
}

}  // namespace vantrel
