#include "agent/native/NativeVideoFrameSender.h"

#include <algorithm>
#include <cmath>

#include "core/encoding/Base64.h"
#include "core/json/Json.h"
#include "core/realtime/FrameTelemetry.h"
#include "core/realtime/NativeVideoPacket.h"

namespace vantrel {

namespace {

// Telemetry waits while its channel holds this much.
constexpr std::uint64_t kTelemetryBufferedLimit = 32'768;

std::int64_t millisecondsRounded(std::uint64_t nanoseconds) {
  return static_cast<std::int64_t>(std::llround(static_cast<double>(nanoseconds) / 1'000'000.0));
}

}  // namespace

std::shared_ptr<NativeVideoFrameSender> NativeVideoFrameSender::create(
    SerialQueue& queue, const Clock& clock, const NativeTransportSettings& settings, std::string sessionId,
    NativeScreenStreamQuality quality, bool speedModeEnabled, std::optional<std::int64_t> override) {
  return std::shared_ptr<NativeVideoFrameSender>(
      new NativeVideoFrameSender(queue, clock, settings, std::move(sessionId), quality, speedModeEnabled, override));
}

NativeVideoFrameSender::NativeVideoFrameSender(SerialQueue& queue, const Clock& clock,
                                               const NativeTransportSettings& settings, std::string sessionId,
                                               NativeScreenStreamQuality quality, bool speedModeEnabled,
                                               std::optional<std::int64_t> override)
    : queue_(queue),
      clock_(clock),
      settings_(settings),
      sessionId_(std::move(sessionId)),
      timestampFormatter_(VantrelISO8601::makeFormatter()),
      streamQuality_(quality),
      speedModeEnabled_(speedModeEnabled),
      targetFramesPerSecondOverride_(override),
      currentSendStartedAt_(clock.wallNow()) {}

void NativeVideoFrameSender::postToQueue(std::function<void(NativeVideoFrameSender&)> work) {
  queue_.post([weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

std::uint64_t NativeVideoFrameSender::monotonicNow() const { return uptimeNanoseconds(clock_.now()); }

std::int64_t NativeVideoFrameSender::targetFramesPerSecond() const {
  return nativeCaptureTargetFramesPerSecond(settings_, streamQuality_, speedModeEnabled_,
                                            targetFramesPerSecondOverride_);
}

bool NativeVideoFrameSender::channelOpen() const {
  return nativeVideoDataChannel_ && nativeVideoDataChannel_->readyState() == rtc::DataChannelState::open;
}

// ---- posted calls ----

void NativeVideoFrameSender::setNativeVideoDataChannel(std::shared_ptr<rtc::DataChannel> channel) {
  postToQueue([channel = std::move(channel)](NativeVideoFrameSender& self) {
    self.nativeVideoDataChannel_ = channel;
    if (!self.pumpScheduled_) {
      self.pumpScheduled_ = true;
      self.queue_.post([weak = self.weak_from_this(), generation = self.generation_] {
        auto strong = weak.lock();
        if (!strong || strong->generation_ != generation) return;
        strong->pumpScheduled_ = false;
        strong->pump();
      });
    }
  });
}

void NativeVideoFrameSender::setTelemetryDataChannel(std::shared_ptr<rtc::DataChannel> channel) {
  postToQueue([channel = std::move(channel)](NativeVideoFrameSender& self) { self.telemetryDataChannel_ = channel; });
}

void NativeVideoFrameSender::setKeyFrameRequester(std::function<void()> requester) {
  postToQueue(
      [requester = std::move(requester)](NativeVideoFrameSender& self) { self.keyFrameRequester_ = requester; });
}

void NativeVideoFrameSender::updateStreamSettings(NativeScreenStreamQuality quality, bool speedModeEnabled,
                                                  std::optional<std::int64_t> override) {
  postToQueue([quality, speedModeEnabled, override](NativeVideoFrameSender& self) {
    self.streamQuality_ = quality;
    self.speedModeEnabled_ = speedModeEnabled;
    self.targetFramesPerSecondOverride_ = override;
  });
}

void NativeVideoFrameSender::enqueue(NativeEncodedVideoFrame frame) {
  postToQueue(
      [frame = std::move(frame)](NativeVideoFrameSender& self) mutable { self.enqueueOnQueue(std::move(frame)); });
}

void NativeVideoFrameSender::countDroppedFrame() {
  postToQueue([](NativeVideoFrameSender& self) { ++self.framesDropped_; });
}

void NativeVideoFrameSender::handleNativeVideoChannelStateChange() {
  postToQueue([](NativeVideoFrameSender& self) {
    if (self.awaitingKeyFrame_ || (self.pendingFrames_.empty() && !self.currentFrame_))
      self.requestKeyFrameWithCooldown();
    self.schedulePump(0);
  });
}

void NativeVideoFrameSender::handleBufferedAmountChange(std::weak_ptr<rtc::DataChannel> channel) {
  postToQueue([channel = std::move(channel)](NativeVideoFrameSender& self) {
    auto strong = channel.lock();
    if (!strong || strong != self.nativeVideoDataChannel_ || !self.channelOpen()) return;
    if (!self.currentFrame_ && self.pendingFrames_.empty()) return;
    if (strong->bufferedAmount() <= static_cast<std::uint64_t>(self.settings_.highBufferedBytes)) {
      self.schedulePump(0);
    }
  });
}

void NativeVideoFrameSender::sendTilePacket(Bytes packet) {
  postToQueue([packet = std::move(packet)](NativeVideoFrameSender& self) {
    if (!self.channelOpen()) return;
    if (self.nativeVideoDataChannel_->bufferedAmount() >=
        static_cast<std::uint64_t>(self.settings_.highBufferedBytes)) {
      return;
    }
    // A message above the peer's limit would break the channel.
    if (packet.size() > self.nativeVideoDataChannel_->maxMessageSize()) return;
    self.nativeVideoDataChannel_->send(packet, true);
  });
}

void NativeVideoFrameSender::reset() {
  auto self = shared_from_this();
  queue_.sync([self] {
    self->nativeVideoDataChannel_.reset();
    self->telemetryDataChannel_.reset();
    self->keyFrameRequester_ = nullptr;
    self->pendingFrames_.clear();
    self->clearCurrentFrame();
    self->pumpScheduled_ = false;
    self->framesSent_ = 0;
    self->framesDropped_ = 0;
    self->backpressureDrops_ = 0;
    self->lastFrameTelemetrySentUptimeNs_ = 0;
    self->lastKeyFrameRequestUptimeNs_ = 0;
    self->awaitingKeyFrame_ = false;
    self->keyFrameRetryScheduled_ = false;
    ++self->generation_;
  });
}

// ---- on the queue ----

void NativeVideoFrameSender::enqueueOnQueue(NativeEncodedVideoFrame frame) {
  if (!frame.isKeyFrame && awaitingKeyFrame_) {
    ++framesDropped_;
    requestKeyFrameWithCooldown();
    return;
  }
  if (channelOpen() &&
      nativeVideoDataChannel_->bufferedAmount() >= static_cast<std::uint64_t>(settings_.maxBufferedBytes)) {
    ++backpressureDrops_;
    dropNewFrame();
    return;
  }
  // While closed at most one frame waits.
  const auto limit = channelOpen() ? static_cast<std::size_t>(std::max<std::int64_t>(settings_.maxQueuedFrames, 1)) : 1;
  if (frame.isKeyFrame) {
    // A key frame needs none of the older frames: it takes their place
    // when there is no room for it.
    awaitingKeyFrame_ = false;
    while (pendingFrames_.size() >= limit) {
      pendingFrames_.erase(pendingFrames_.begin());
      ++framesDropped_;
    }
  } else if (pendingFrames_.size() >= limit) {
    // The waiting frames are this one's references: the new one goes.
    dropNewFrame();
    return;
  }
  pendingFrames_.push_back(std::move(frame));
  schedulePump(0);
}

void NativeVideoFrameSender::schedulePump(std::int64_t delayNanoseconds) {
  if (pumpScheduled_) return;
  pumpScheduled_ = true;
  auto run = [weak = weak_from_this(), generation = generation_] {
    auto self = weak.lock();
    if (!self || self->generation_ != generation) return;
    self->pumpScheduled_ = false;
    self->pump();
  };
  if (delayNanoseconds > 0) {
    queue_.postAfter(std::chrono::nanoseconds(delayNanoseconds), std::move(run));
  } else {
    queue_.post(std::move(run));
  }
}

void NativeVideoFrameSender::clearCurrentFrame() {
  currentFrame_.reset();
  currentFragmentIndex_ = 0;
  currentFragmentCount_ = 0;
}

void NativeVideoFrameSender::pump() {
  if (!channelOpen()) {
    if (currentFrame_) dropCurrentFrame();
    trimPendingFrames();
    return;
  }
  const auto maxBuffered = static_cast<std::uint64_t>(settings_.maxBufferedBytes);
  const auto highBuffered = static_cast<std::uint64_t>(settings_.highBufferedBytes);
  const auto maxAge = static_cast<std::uint64_t>(settings_.maxFrameQueueAgeNanoseconds);
  while (true) {
    if (nativeVideoDataChannel_->bufferedAmount() >= maxBuffered) {
      ++backpressureDrops_;
      shedOnBackpressure();
      schedulePump(settings_.sendWaitNanoseconds);
      return;
    }
    if (!currentFrame_) {
      if (pendingFrames_.empty()) return;
      currentFrame_ = std::move(pendingFrames_.front());
      pendingFrames_.erase(pendingFrames_.begin());
      currentFragmentIndex_ = 0;
      currentFragmentCount_ = 0;
      currentSendStartedAt_ = clock_.wallNow();
      currentSendStartedUptimeNs_ = monotonicNow();
      currentSendQueueMilliseconds_ =
          currentSendStartedUptimeNs_ > currentFrame_->encodedUptimeNs
              ? millisecondsRounded(currentSendStartedUptimeNs_ - currentFrame_->encodedUptimeNs)
              : 0;
    }
    auto ageOf = [this](const NativeEncodedVideoFrame& frame) {
      const std::uint64_t now = monotonicNow();
      return now > frame.encodedUptimeNs ? now - frame.encodedUptimeNs : 0;
    };
    if (ageOf(*currentFrame_) > maxAge && keyFrameWaits()) {
      dropCurrentFrame();
      continue;
    }
    const std::size_t fragmentSize = fragmentSizeFor(*currentFrame_);
    const std::size_t payloadSize = currentFrame_->payload.size();
    const auto count =
        static_cast<std::int64_t>(std::max<std::size_t>((payloadSize + fragmentSize - 1) / fragmentSize, 1));
    currentFragmentCount_ = count;
    const std::int64_t frameId = currentFrame_->frameId;
    while (currentFragmentIndex_ < count) {
      if (nativeVideoDataChannel_->bufferedAmount() > highBuffered) {
        schedulePump(settings_.sendWaitNanoseconds);
        return;
      }
      if (ageOf(*currentFrame_) > maxAge && keyFrameWaits()) {
        dropCurrentFrame();
        break;
      }
      auto packet = makePacket(*currentFrame_, currentFragmentIndex_, count);
      if (!packet || !nativeVideoDataChannel_->send(*packet, true)) {
        dropCurrentFrame();
        return;
      }
      ++currentFragmentIndex_;
      if (settings_.fragmentPacingNanoseconds > 0) {
        schedulePump(settings_.fragmentPacingNanoseconds);
        return;
      }
    }
    if (currentFrame_ && currentFrame_->frameId == frameId && currentFragmentIndex_ >= count) {
      ++framesSent_;
      const NativeEncodedVideoFrame done = std::move(*currentFrame_);
      const std::int64_t queueMilliseconds = currentSendQueueMilliseconds_;
      clearCurrentFrame();
      sendFrameTelemetry(done, count, queueMilliseconds, nativeVideoDataChannel_->bufferedAmount());
    }
  }
}

void NativeVideoFrameSender::requestKeyFrameWithCooldown() {
  // Without a channel no peer waits: opening it asks for a key frame when
  // the stream needs one.
  if (!channelOpen()) return;
  const std::uint64_t now = monotonicNow();
  const auto cooldown = static_cast<std::uint64_t>(settings_.keyFrameRequestCooldownNanoseconds);
  if (lastKeyFrameRequestUptimeNs_ != 0 && lastKeyFrameRequestUptimeNs_ <= now &&
      now - lastKeyFrameRequestUptimeNs_ < cooldown) {
    // A stream that waits for its key frame must not wait forever: the
    // request goes when the cooldown ends, also if no frame comes by then.
    if (awaitingKeyFrame_ && !keyFrameRetryScheduled_) {
      keyFrameRetryScheduled_ = true;
      queue_.postAfter(std::chrono::nanoseconds(lastKeyFrameRequestUptimeNs_ + cooldown - now),
                       [weak = weak_from_this(), generation = generation_] {
                         auto self = weak.lock();
                         if (!self || self->generation_ != generation) return;
                         self->keyFrameRetryScheduled_ = false;
                         if (self->awaitingKeyFrame_) self->requestKeyFrameWithCooldown();
                       });
    }
    return;
  }
  lastKeyFrameRequestUptimeNs_ = now;
  if (keyFrameRequester_) keyFrameRequester_();
}

bool NativeVideoFrameSender::keyFrameWaits() const {
  return std::any_of(pendingFrames_.begin(), pendingFrames_.end(), [](const auto& f) { return f.isKeyFrame; });
}

void NativeVideoFrameSender::loseReference() {
  awaitingKeyFrame_ = true;
  requestKeyFrameWithCooldown();
}

void NativeVideoFrameSender::dropNewFrame() {
  ++framesDropped_;
  loseReference();
}

void NativeVideoFrameSender::dropWaitingFramesUntilKeyFrame() {
  const auto key =
      std::find_if(pendingFrames_.begin(), pendingFrames_.end(), [](const auto& f) { return f.isKeyFrame; });
  framesDropped_ += std::distance(pendingFrames_.begin(), key);
  pendingFrames_.erase(pendingFrames_.begin(), key);
  if (pendingFrames_.empty()) loseReference();
}

void NativeVideoFrameSender::shedOnBackpressure() {
  if (currentFrame_) {
    dropCurrentFrame();
    return;
  }
  if (!pendingFrames_.empty()) {
    pendingFrames_.erase(pendingFrames_.begin());
    ++framesDropped_;
    dropWaitingFramesUntilKeyFrame();
    return;
  }
  requestKeyFrameWithCooldown();
}

void NativeVideoFrameSender::dropCurrentFrame() {
  if (!currentFrame_) return;
  clearCurrentFrame();
  ++framesDropped_;
  dropWaitingFramesUntilKeyFrame();
}

void NativeVideoFrameSender::trimPendingFrames() {
  if (pendingFrames_.size() <= 1) return;
  // The newest key frame, else the oldest frame: the one the stream can
  // go on from.
  std::size_t keep = 0;
  for (std::size_t i = pendingFrames_.size(); i-- > 0;) {
    if (pendingFrames_[i].isKeyFrame) {
      keep = i;
      break;
    }
  }
  const bool followersLost = keep + 1 < pendingFrames_.size();
  framesDropped_ += static_cast<std::int64_t>(pendingFrames_.size() - 1);
  NativeEncodedVideoFrame kept = std::move(pendingFrames_[keep]);
  pendingFrames_.clear();
  pendingFrames_.push_back(std::move(kept));
  if (followersLost) loseReference();
}

std::size_t NativeVideoFrameSender::fragmentSizeFor(const NativeEncodedVideoFrame& frame) const {
  auto size = static_cast<std::size_t>(settings_.fragmentBytes);
  const std::uint64_t limit = nativeVideoDataChannel_ ? nativeVideoDataChannel_->maxMessageSize() : 0;
  if (limit == 0) return size;
  // A packet must fit the peer's largest message: room for the header, whose
  // parameter sets go in as base64 or raw.
  std::size_t allowance = 2'048;
  for (const Bytes& set : frame.parameterSets) allowance += set.size() * 2;
  const std::size_t room = limit > allowance ? static_cast<std::size_t>(limit) - allowance : 0;
  return std::max<std::size_t>(std::min(size, room), 1'200);
}

std::optional<Bytes> NativeVideoFrameSender::makePacket(const NativeEncodedVideoFrame& frame, std::int64_t index,
                                                        std::int64_t count) {
  const std::size_t fragmentSize = fragmentSizeFor(frame);
  const std::size_t begin = static_cast<std::size_t>(index) * fragmentSize;
  const std::size_t end = std::min(begin + fragmentSize, frame.payload.size());
  const std::span<const std::uint8_t> fragment(frame.payload.data() + std::min(begin, frame.payload.size()),
                                               end > begin ? end - begin : 0);

  VantrelNativeVideoPacketHeader header;
  const bool hevc = frame.codec == NativeVideoCodec::hevc;
  header.type =
      std::string(hevc ? VantrelNativeVideoPacketType::hevcHvccFrame : VantrelNativeVideoPacketType::h264AvccFrame);
  header.sessionId = sessionId_;
  header.frameId = frame.frameId;
  header.fragmentIndex = index;
  header.fragmentCount = count;
  header.timestampNs = frame.timestampNs;
  header.captureUptimeNs = frame.captureUptimeNs;
  header.capturedAt = timestampFormatter_.format(frame.capturedAt);
  header.width = frame.width;
  header.height = frame.height;
  header.codec = std::string(rawValue(frame.codec));
  header.format = hevc ? "hvcc" : "avcc";
  header.isKeyFrame = frame.isKeyFrame;
  header.quality = std::string(streamQuality_.rawValue());
  if (!settings_.compactWire) {
    for (const Bytes& set : frame.parameterSets) header.parameterSetsBase64.push_back(base64EncodedString(set));
  }
  header.payloadBytes = static_cast<std::int64_t>(frame.payload.size());
  header.encodedAt = timestampFormatter_.format(frame.encodedAt);
  header.encodedUptimeNs = frame.encodedUptimeNs;
  header.encodeDurationMilliseconds = frame.encodeDurationMilliseconds;
  header.sendStartedAt = timestampFormatter_.format(currentSendStartedAt_);
  header.sendStartedUptimeNs = currentSendStartedUptimeNs_;
  header.sendQueueMilliseconds = currentSendQueueMilliseconds_;
  header.nativeFramesSent = framesSent_;
  header.nativeFramesDropped = framesDropped_;
  header.nativeBackpressureDrops = backpressureDrops_;
  header.targetFramesPerSecond = targetFramesPerSecond();
  if (frame.cropRectPixels) {
    header.captureCropX = static_cast<std::int64_t>(frame.cropRectPixels->x);
    header.captureCropY = static_cast<std::int64_t>(frame.cropRectPixels->y);
  }
  if (frame.screenPixelSize) {
    header.captureScreenWidth = static_cast<std::int64_t>(frame.screenPixelSize->width);
    header.captureScreenHeight = static_cast<std::int64_t>(frame.screenPixelSize->height);
  }
  if (settings_.compactWire) {
    return VantrelNativeVideoWire::encodeBinaryHeaderPacket(header, frame.parameterSets, fragment);
  }
  auto packet = VantrelNativeVideoWire::encodeJSONHeaderPacket(header, fragment);
  if (!packet.ok()) return std::nullopt;
  return std::move(packet).value();
}

void NativeVideoFrameSender::sendFrameTelemetry(const NativeEncodedVideoFrame& frame, std::int64_t fragmentCount,
                                                std::int64_t sendQueueMilliseconds, std::uint64_t bufferedAmount) {
  if (!telemetryDataChannel_ || telemetryDataChannel_->readyState() != rtc::DataChannelState::open) return;
  const std::uint64_t interval =
      nativeFrameTelemetryIntervalNanoseconds(settings_, targetFramesPerSecond(), speedModeEnabled_);
  if (lastFrameTelemetrySentUptimeNs_ != 0 && frame.captureUptimeNs > lastFrameTelemetrySentUptimeNs_ &&
      frame.captureUptimeNs - lastFrameTelemetrySentUptimeNs_ < interval) {
    return;
  }
  if (telemetryDataChannel_->bufferedAmount() >= kTelemetryBufferedLimit) return;
  lastFrameTelemetrySentUptimeNs_ = frame.captureUptimeNs;
  VantrelFrameTelemetryMessage message(
      sessionId_, frame.frameId, frame.timestampNs, frame.captureUptimeNs, frame.width, frame.height,
      std::string(streamQuality_.rawValue()), timestampFormatter_.format(frame.capturedAt),
      timestampFormatter_.format(clock_.wallNow()), std::string(rawValue(frame.codec)),
      static_cast<std::int64_t>(frame.payload.size()), fragmentCount, frame.encodeDurationMilliseconds,
      sendQueueMilliseconds, framesSent_, framesDropped_, backpressureDrops_, bufferedAmount);
  auto text = json::encode(message);
  if (!text.ok()) return;
  telemetryDataChannel_->sendText(text.value());
}

}  // namespace vantrel
