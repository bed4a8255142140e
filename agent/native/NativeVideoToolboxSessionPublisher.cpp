#include "agent/native/NativeVideoToolboxSessionPublisher.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <deque>
#include <stdexcept>

#include "agent/native/SessionSignalIntake.h"
#include "core/concurrency/Runtimes.h"
#include "core/concurrency/Tasks.h"
#include "core/realtime/IceCandidateFilter.h"
#include "platform/rtc/PeerConnectionAwaitables.h"
#include "platform/rtc/SignalPayloads.h"

namespace vantrel {

namespace {

using namespace std::chrono_literals;

using PublisherFailure = SessionSignalFailure;
const std::string* metadataText(const JSONObject& metadata, const char* key) {
  auto it = metadata.find(key);
  if (it == metadata.end()) return nullptr;
  const std::string* text = it->second.asString();
  return text && !text->empty() ? text : nullptr;
}

std::vector<std::string> metadataTexts(const JSONObject& metadata, const char* key) {
  std::vector<std::string> out;
  auto it = metadata.find(key);
  if (it == metadata.end() || !it->second.asArray()) return out;
  for (const JSONValue& value : *it->second.asArray()) {
    if (const std::string* text = value.asString(); text && !text->empty()) out.push_back(*text);
  }
  return out;
}

std::optional<double> number(const JSONObject& payload, const char* key) {
  auto it = payload.find(key);
  if (it == payload.end()) return std::nullopt;
  return it->second.asNumber();
}

std::optional<bool> boolean(const JSONObject& payload, const char* key) {
  auto it = payload.find(key);
  if (it == payload.end()) return std::nullopt;
  return it->second.asBool();
}

// The viewport keys of a "quality" signal: four finite numbers, positive size.
std::optional<NativeRect> parseViewport(const JSONObject& payload) {
  auto x = number(payload, "viewportX");
  auto y = number(payload, "viewportY");
  auto width = number(payload, "viewportWidth");
  auto height = number(payload, "viewportHeight");
  if (!x || !y || !width || !height) return std::nullopt;
  return validViewport(*x, *y, *width, *height);
}

std::vector<rtc::IceServer> iceServersFor(const std::vector<VantrelICEServer>& servers,
                                          VantrelConnectionPolicy policy) {
  std::vector<rtc::IceServer> out;
  for (const auto& server : policy.filterICEServers(servers)) {
    out.push_back(rtc::IceServer{server.urls, server.username, server.credential});
  }
  return out;
}

NativeTransportLiveness livenessOf(rtc::IceConnectionState state) {
  switch (state) {
    case rtc::IceConnectionState::failed:
    case rtc::IceConnectionState::closed: return NativeTransportLiveness::dead;
    case rtc::IceConnectionState::disconnected: return NativeTransportLiveness::degraded;
    default: return NativeTransportLiveness::healthy;
  }
}

NativeTransportLiveness livenessOf(rtc::PeerConnectionState state) {
  switch (state) {
    case rtc::PeerConnectionState::failed:
    case rtc::PeerConnectionState::closed: return NativeTransportLiveness::dead;
    case rtc::PeerConnectionState::disconnected: return NativeTransportLiveness::degraded;
    default: return NativeTransportLiveness::healthy;
  }
}

}  // namespace

// ---- construction ----

std::shared_ptr<NativeVideoToolboxSessionPublisher> NativeVideoToolboxSessionPublisher::create(
    VantrelAPIClient api, std::string agentToken, const RemoteSession& session, CommandExecutor& executor,
    std::unique_ptr<LowLatencyInputFastPath> fastPath, std::function<void()> onLowLatencyInputApplied,
    const Environment& environment) {
  auto publisher = std::shared_ptr<NativeVideoToolboxSessionPublisher>(
      new NativeVideoToolboxSessionPublisher(std::move(api), std::move(agentToken), session, environment));
  std::weak_ptr<NativeVideoToolboxSessionPublisher> weak = publisher;
  auto requestKeyFrame = [weak] {
    if (auto self = weak.lock(); self && self->encoder_) self->encoder_->requestKeyFrame();
  };
  NativeVideoToolboxSessionPublisher& created = *publisher;
  created.core_ = SessionPublisherCore::create(
      {environment.runtimes, environment.main, environment.clock, environment.sleeper, environment.clipboard,
       environment.environment, DataChannelPublisherKind::nativeVideo, created.api_, created.agentToken_,
       created.sessionId_, created.controllerPublicKey_, executor, std::move(fastPath),
       std::move(onLowLatencyInputApplied), std::move(requestKeyFrame)},
      SessionSignalIntake(created.api_, created.agentToken_, created.sessionId_, environment.main.asioExecutor(),
                          environment.clock, environment.sleeper, environment.allowLinkLocalCandidates,
                          {"mac_native_signal_poll", "native_answer_applied",
                           std::string(NativeVideoToolboxPublisherError(
                                           NativeVideoToolboxPublisherError::Kind::remoteDescriptionUnavailable)
                                           .description())}));
  return publisher;
}

NativeVideoToolboxSessionPublisher::NativeVideoToolboxSessionPublisher(VantrelAPIClient api, std::string agentToken,
                                                                       const RemoteSession& session,
                                                                       const Environment& environment)
    : api_(std::move(api)),
      agentToken_(std::move(agentToken)),
      sessionId_(session.id),
      environment_(environment),
      connectionPolicy_(VantrelConnectionPolicy::parse(
          metadataText(session.metadata, "connectionPolicy")
              ? std::optional<std::string_view>(*metadataText(session.metadata, "connectionPolicy"))
              : std::nullopt)),
      controllerPublicKey_(metadataText(session.metadata, "controllerPublicKey")
                               ? std::optional<std::string>(*metadataText(session.metadata, "controllerPublicKey"))
                               : std::nullopt),
      controllerCodecs_(
          metadataTexts(session.metadata, "nativeVideoCodecs").empty()
              ? std::vector<NativeVideoCodec>{}
              : negotiateNativeVideoCodecs(metadataTexts(session.metadata, "nativeVideoCodecs"),
                                           environment.environment ? environment.environment : processEnvironment())),
      captureQueue_(environment_.runtimes.mediaQueue(MediaRole::capture, "vantrel.native-screen-capture")),
      encoderQueue_(environment_.runtimes.mediaQueue(MediaRole::encode, "vantrel.native-videotoolbox-encoder")),
      encoderOpenQueue_(environment_.runtimes.mediaQueue(MediaRole::encode, "vantrel.native-encoder-open")),
      senderQueue_(environment_.runtimes.mediaQueue(MediaRole::send, "vantrel.native-video-sender")),
      tileQueue_(environment_.runtimes.mediaQueue(MediaRole::tiles, "vantrel.native-tile-lane")),
      deadClientReaperPolicy_(NativeDeadClientReaperPolicy::from(environment.settings)) {
  if (const std::string* quality = metadataText(session.metadata, "quality")) {
    streamQuality_ = NativeScreenStreamQuality::fromRawValue(*quality).value_or(NativeScreenStreamQuality::native);
  }
  speedModeEnabled_ = boolean(session.metadata, "nativeSpeedMode").value_or(false);
  if (auto fps = number(session.metadata, "nativeSourceTargetFramesPerSecond")) {
    targetFramesPerSecondOverride_ = frameRateOverrideFromNumber(*fps);
  }
  nativeFrameSender_ =
      NativeVideoFrameSender::create(*senderQueue_, environment_.clock, environment_.settings, sessionId_,
                                     streamQuality_, speedModeEnabled_, targetFramesPerSecondOverride_);
}

NativeVideoToolboxSessionPublisher::~NativeVideoToolboxSessionPublisher() {
  // An owner that let go without stopping: nothing may keep streaming.
  if (captureSource_) captureSource_->stop();
  if (encoder_) encoder_->stop();
  if (peerConnection_) peerConnection_->close();
}

void NativeVideoToolboxSessionPublisher::postSignal(std::string type, JSONObject payload) {
  core_->signals().post(std::move(type), std::move(payload));
}

// ---- start ----

void NativeVideoToolboxSessionPublisher::start() {
  std::weak_ptr<NativeVideoToolboxSessionPublisher> weak = weak_from_this();
  core_->start(
      shared_from_this(), [this](std::uint64_t generation) { return startSession(generation); },
      "mac_native_videotoolbox_start", "The native video session could not start.",
      [weak] {
        if (auto self = weak.lock()) self->stopCaptureAndEncoder();
      });
}

asio::awaitable<void> NativeVideoToolboxSessionPublisher::startSession(std::uint64_t generation) {
  auto checkStillMine = [this, generation] { core_->checkStillCurrent(generation); };
  // 1. A fresh start.
  hasStopped_ = false;
  transportLiveness_ = NativeTransportLiveness::healthy;
  videoChannelEverOpened_ = false;
  deadClientReaperPolicy_ = NativeDeadClientReaperPolicy::from(environment_.settings);

  // 2. The session's transport description.
  auto transport = co_await api_.agentSessionTransport(agentToken_, sessionId_);
  checkStillMine();
  if (!transport) throw PublisherFailure(transport.error().description());

  // 3-6. The peer connection.
  if (!environment_.peerConnections) {
    throw PublisherFailure(
        NativeVideoToolboxPublisherError(NativeVideoToolboxPublisherError::Kind::peerConnectionUnavailable)
            .description());
  }
  rtc::Configuration configuration;
  configuration.iceServers = iceServersFor(transport->iceServers, connectionPolicy_);
  configuration.localAddresses = environment_.settings.rtcLocalAddresses;
  configuration.allowLinkLocal = environment_.allowLinkLocalCandidates;
  std::weak_ptr<NativeVideoToolboxSessionPublisher> weak = weak_from_this();
  rtc::PeerConnection::Observer observer;
  observer.onIceCandidate = [weak](const rtc::IceCandidate& candidate) {
    if (auto self = weak.lock()) self->core_->signals().postLocalIceCandidate(candidate);
  };
  observer.onIceConnectionStateChange = [weak](rtc::IceConnectionState state) {
    if (auto self = weak.lock()) self->updateLiveness(livenessOf(state));
  };
  observer.onConnectionStateChange = [weak](rtc::PeerConnectionState state) {
    if (auto self = weak.lock()) self->updateLiveness(livenessOf(state));
  };
  core_->observePhoneAudio(observer);
  peerConnection_ = environment_.peerConnections->create(configuration, observer);
  if (!peerConnection_) {
    throw PublisherFailure(
        NativeVideoToolboxPublisherError(NativeVideoToolboxPublisherError::Kind::peerConnectionUnavailable)
            .description());
  }

  // 7. The phone's microphone may come as a track.
  peerConnection_->addReceiveOnlyAudioTransceiver({"vantrel-phone-audio"});
  // 8. The seven channels.
  createChannels();
  // 9-14. Encoder, sender, tile lane and capture.
  createMediaPipeline();

  // 15. The screen.
  if (auto started = captureSource_->start(); !started.ok()) throw PublisherFailure(started.error().description());

  // The offer, once the signals of earlier attempts are skipped; then the
  // signals and the clipboard are followed.
  const std::string role = "native-videotoolbox-offer";
  const std::string unavailable =
      std::string(NativeVideoToolboxPublisherError(NativeVideoToolboxPublisherError::Kind::peerConnectionUnavailable)
                      .description());
  const SessionSignalIntake::Handler handler = signalHandler();
  const std::shared_ptr<rtc::PeerConnection> peer = peerConnection_;
  co_await core_->offer(peer, role, generation, unavailable, handler);
  startDeadClientReaper();
}

void NativeVideoToolboxSessionPublisher::createChannels() {
  std::weak_ptr<NativeVideoToolboxSessionPublisher> weak = weak_from_this();
  const bool wakeOnBufferedAmount = environment_.settings.bufferedAmountCallbackWake;
  auto onStateChange = [weak](const std::string& label, rtc::DataChannelState state) {
    if (auto self = weak.lock()) self->handleDataChannelStateChange(label, state);
  };
  auto extend = [this, weak, wakeOnBufferedAmount](const std::string& label,
                                                   const std::shared_ptr<rtc::DataChannel>& created,
                                                   rtc::DataChannel::Observer& observer) {
    if (label == VantrelDataChannelLabel::nativeVideo && wakeOnBufferedAmount) {
      observer.onBufferedAmountLow = [weak, weakChannel = std::weak_ptr<rtc::DataChannel>(created)](std::uint64_t) {
        if (auto self = weak.lock()) self->nativeFrameSender_->handleBufferedAmountChange(weakChannel);
      };
    }
    if (label == VantrelDataChannelLabel::nativeVideo) nativeFrameSender_->setNativeVideoDataChannel(created);
    if (label == VantrelDataChannelLabel::telemetry) nativeFrameSender_->setTelemetryDataChannel(created);
  };
  core_->createChannels(*peerConnection_, onStateChange, extend);
}

void NativeVideoToolboxSessionPublisher::createMediaPipeline() {
  const NativeTransportSettings& settings = environment_.settings;
  const EnvironmentLookup environment = environment_.environment ? environment_.environment : processEnvironment();
  std::weak_ptr<NativeVideoFrameSender> weakSender = nativeFrameSender_;

  NativeVideoToolboxEncoder::Options encoderOptions;
  encoderOptions.quality = streamQuality_;
  encoderOptions.speedModeEnabled = speedModeEnabled_;
  encoderOptions.targetFramesPerSecondOverride = targetFramesPerSecondOverride_;
  encoderOptions.preferredCodecs =
      controllerCodecs_.empty() ? preferredNativeVideoCodecs(environment) : controllerCodecs_;
  encoderOptions.softwareHEVC = nativeSoftwareHEVCNamed(environment);
  encoderOptions.openQueue = encoderOpenQueue_.get();
  auto encoder = NativeVideoToolboxEncoder::create(
      *encoderQueue_, environment_.clock, settings, std::move(encoderOptions),
      [weakSender] {
        if (auto sender = weakSender.lock()) sender->countDroppedFrame();
      },
      [weakSender](NativeEncodedVideoFrame frame) {
        if (auto sender = weakSender.lock()) sender->enqueue(std::move(frame));
      });
  std::weak_ptr<NativeVideoToolboxEncoder> weakEncoder = encoder;
  auto requestKeyFrame = [weakEncoder] {
    if (auto encoder = weakEncoder.lock()) encoder->requestKeyFrame();
  };
  nativeFrameSender_->setKeyFrameRequester(requestKeyFrame);
  tileLane_ = NativeTileFastLane::create(*tileQueue_, environment_.clock, settings, [weakSender](Bytes packet) {
    if (auto sender = weakSender.lock()) sender->sendTilePacket(std::move(packet));
  });

  std::weak_ptr<NativeTileFastLane> weakLane = tileLane_;
  auto onFrame = [weakLane, weakEncoder](PixelBuffer buffer, const NativeCapturedFrameTelemetry& telemetry) {
    if (auto lane = weakLane.lock()) lane->submit(buffer, telemetry);
    if (auto encoder = weakEncoder.lock()) encoder->submit(std::move(buffer), telemetry);
  };
  NativeScreenCapture::Options captureOptions;
  captureOptions.quality = streamQuality_;
  captureOptions.speedModeEnabled = speedModeEnabled_;
  captureOptions.targetFramesPerSecondOverride = targetFramesPerSecondOverride_;
  captureOptions.environment = environment;
  captureOptions.defaults = environment_.defaults;
  captureOptions.beforeNewSize = prepareEncoderForNewSize(weakEncoder);
  const bool polling = selectsPollingCaptureBackend(settings);
  auto makeDevice = environment_.makeCaptureDevice;
  captureOptions.makeDevice = [makeDevice, polling]() -> std::unique_ptr<ScreenCaptureDevice> {
    return makeDevice ? makeDevice(!polling) : nullptr;
  };
  auto capture = polling ? NativeAVFoundationScreenCapture::create(*captureQueue_, environment_.clock, settings,
                                                                   std::move(captureOptions), onFrame)
                         : NativeScreenCapture::create(*captureQueue_, environment_.clock, settings,
                                                       std::move(captureOptions), onFrame);
  encoder_ = encoder;
  captureSource_ = capture;
  captureSource_->setCropChangeHandler(requestKeyFrame);
}

void NativeVideoToolboxSessionPublisher::stopCaptureAndEncoder() {
  if (captureSource_) captureSource_->stop();
  captureSource_.reset();
  if (encoder_) encoder_->stop();
  encoder_.reset();
}

// ---- stop ----

asio::awaitable<void> NativeVideoToolboxSessionPublisher::stop() {
  VANTREL_ASSERT_MAIN(environment_.main);
  // Keeps the publisher through the steps below, whoever dropped it.
  auto self = shared_from_this();
  const bool wasStopped = hasStopped_;
  hasStopped_ = true;
  core_->stopTasks();
  stopCaptureAndEncoder();
  nativeFrameSender_->reset();
  tileLane_.reset();
  core_->finishStop(peerConnection_, "native_publisher_stopped");
  if (!wasStopped && onDidStop_) onDidStop_();
  co_return;
}

// ---- signalling ----

SessionSignalIntake::Handler NativeVideoToolboxSessionPublisher::signalHandler() {
  return [weak = weak_from_this()](VantrelSignal signal) -> asio::awaitable<void> {
    if (auto self = weak.lock()) co_await self->handleSignal(std::move(signal));
  };
}

asio::awaitable<void> NativeVideoToolboxSessionPublisher::handleSignal(VantrelSignal signal) {
  if (!peerConnection_) co_return;
  const std::shared_ptr<StreamingSessionPublisher> self = shared_from_this();
  const bool negotiation = co_await core_->handleNegotiation(self, peerConnection_, signal);
  if (negotiation) co_return;
  if (signal.type == "quality") {
    co_await applyQuality(signal.payload);
  }
}

asio::awaitable<void> NativeVideoToolboxSessionPublisher::applyQuality(const JSONObject& payload) {
  const bool speedMode = boolean(payload, "nativeSpeedMode").value_or(speedModeEnabled_);
  // A frame-rate number no integer holds (not finite, or beyond 64 bits) is
  // ignored rather than cast.
  std::optional<std::int64_t> override = targetFramesPerSecondOverride_;
  if (auto fps = number(payload, "targetFramesPerSecond"); fps && frameRateOverrideFromNumber(*fps)) {
    override = frameRateOverrideFromNumber(*fps);
  } else if (auto source = number(payload, "nativeSourceTargetFramesPerSecond");
             source && frameRateOverrideFromNumber(*source)) {
    override = frameRateOverrideFromNumber(*source);
  }
  if (boolean(payload, "viewportOnly") == true) {
    applyViewport(payload);
    co_return;
  }
  NativeScreenStreamQuality quality = NativeScreenStreamQuality::native;
  auto named = payload.find("quality");
  if (named != payload.end() && named->second.asString()) {
    quality = NativeScreenStreamQuality::fromRawValue(*named->second.asString()).value_or(quality);
  }
  applyNativeStreamSettings(quality, speedMode, override);
  applyViewport(payload);
}

void NativeVideoToolboxSessionPublisher::applyViewport(const JSONObject& payload) {
  auto viewport = parseViewport(payload);
  if (!viewport || !captureSource_ || !captureSource_->updateViewport(viewport)) return;
  if (onViewportApplied_) onViewportApplied_(*viewport);
}

void NativeVideoToolboxSessionPublisher::applyNativeStreamSettings(NativeScreenStreamQuality quality, bool speedMode,
                                                                   std::optional<std::int64_t> override) {
  streamQuality_ = quality;
  speedModeEnabled_ = speedMode;
  targetFramesPerSecondOverride_ = override;
  nativeFrameSender_->updateStreamSettings(quality, speedMode, override);
  if (encoder_) encoder_->reconfigure(quality, speedMode, override);
  if (captureSource_) captureSource_->reconfigure(quality, speedMode, override);
}

void NativeVideoToolboxSessionPublisher::updateLiveness(NativeTransportLiveness liveness) {
  if (hasStopped_) return;
  transportLiveness_ = liveness;
  if (liveness != NativeTransportLiveness::healthy) evaluateDeadClient();
}

// ---- channels ----

void NativeVideoToolboxSessionPublisher::handleDataChannelStateChange(const std::string& label,
                                                                      rtc::DataChannelState state) {
  if (label == VantrelDataChannelLabel::nativeVideo &&
      (state == rtc::DataChannelState::closing || state == rtc::DataChannelState::closed)) {
    if (hasStopped_) return;
    // A controller that closes its live view says "disconnected" first, but
    // on a loaded host the channel's close can overtake that word: it is
    // read before the close counts as a dead client, which ends the session.
    core_->readSignalsThen([weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self || self->hasStopped_) return;
      self->transportLiveness_ = NativeTransportLiveness::dead;
      self->evaluateDeadClient();
    });
    return;
  }
  if (state != rtc::DataChannelState::open) return;
  if (label == VantrelDataChannelLabel::nativeVideo) {
    videoChannelEverOpened_ = true;
    nativeFrameSender_->handleNativeVideoChannelStateChange();
  }
}

// ---- reaper ----

double NativeVideoToolboxSessionPublisher::uptimeSeconds() const {
  return static_cast<double>(uptimeNanoseconds(environment_.clock.now())) / 1e9;
}

void NativeVideoToolboxSessionPublisher::startDeadClientReaper() {
  if (!environment_.settings.deadClientReaper) return;
  core_->startReaperLoop(std::chrono::seconds(environment_.settings.deadClientPollSeconds), [weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && !self->hasStopped_ && self->peerConnection_) self->evaluateDeadClient();
  });
}

void NativeVideoToolboxSessionPublisher::evaluateDeadClient() {
  if (!environment_.settings.deadClientReaper) return;
  const auto videoChannel = core_->channel(VantrelDataChannelLabel::nativeVideo);
  const std::uint64_t buffered = videoChannel ? videoChannel->bufferedAmount() : 0;
  auto reason = deadClientReaperPolicy_.evaluate(transportLiveness_, videoChannelEverOpened_, buffered,
                                                 static_cast<std::uint64_t>(environment_.settings.highBufferedBytes),
                                                 uptimeSeconds());
  if (!reason || hasStopped_) return;
  // Set first: the stop below then calls no onDidStop, and no second reap
  // starts.
  hasStopped_ = true;
  core_->reap(weak_from_this(), deadClientEndReason(*reason));
}

}  // namespace vantrel
