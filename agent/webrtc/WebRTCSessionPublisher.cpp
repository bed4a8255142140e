#include "agent/webrtc/WebRTCSessionPublisher.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <limits>

#include "agent/webrtc/WebRTCScreenTrack.h"
#include "core/concurrency/Runtimes.h"
#include "core/concurrency/Tasks.h"
#include "core/realtime/FrameTelemetry.h"
#include "core/realtime/IceCandidateFilter.h"
#include "platform/rtc/PeerConnectionAwaitables.h"
#include "platform/rtc/SignalPayloads.h"

namespace vantrel {

namespace {

using namespace std::chrono_literals;
using PublisherFailure = SessionSignalFailure;

PublisherFailure failure(WebRTCSessionPublisherError error) {
  return PublisherFailure(std::string(description(error)));
}

std::pair<NativeTransportLiveness, bool> livenessOf(rtc::IceConnectionState state) {
  switch (state) {
    case rtc::IceConnectionState::connected:
    case rtc::IceConnectionState::completed: return {NativeTransportLiveness::healthy, true};
    case rtc::IceConnectionState::disconnected: return {NativeTransportLiveness::degraded, false};
    case rtc::IceConnectionState::failed:
    case rtc::IceConnectionState::closed: return {NativeTransportLiveness::dead, false};
    default: return {NativeTransportLiveness::healthy, false};
  }
}

std::pair<NativeTransportLiveness, bool> livenessOf(rtc::PeerConnectionState state) {
  switch (state) {
    case rtc::PeerConnectionState::connected: return {NativeTransportLiveness::healthy, true};
    case rtc::PeerConnectionState::disconnected: return {NativeTransportLiveness::degraded, false};
    case rtc::PeerConnectionState::failed:
    case rtc::PeerConnectionState::closed: return {NativeTransportLiveness::dead, false};
    default: return {NativeTransportLiveness::healthy, false};
  }
}

constexpr std::uint64_t kTelemetryBufferedLimit = 32'768;

// The field trials go to the factory once per process.
std::optional<std::optional<std::string>>& processFieldTrials() {
  static std::optional<std::optional<std::string>> trials;
  return trials;
}

}  // namespace

std::string_view description(WebRTCSessionPublisherError error) {
  switch (error) {
    case WebRTCSessionPublisherError::peerConnectionUnavailable: return "WebRTC could not create a peer connection.";
    case WebRTCSessionPublisherError::senderUnavailable: return "WebRTC could not add the screen video sender.";
    case WebRTCSessionPublisherError::displayUnavailable: return "ScreenCaptureKit did not expose an active display.";
    case WebRTCSessionPublisherError::remoteDescriptionUnavailable: return "WebRTC did not commit the iPhone answer.";
  }
  return "";
}

// ---- construction ----

std::shared_ptr<WebRTCSessionPublisher> WebRTCSessionPublisher::create(
    VantrelAPIClient api, std::string agentToken, std::string sessionId, VantrelConnectionPolicy policy,
    std::optional<std::string> controllerPublicKey, CommandExecutor& executor,
    std::unique_ptr<LowLatencyInputFastPath> fastPath, std::function<void()> onLowLatencyInputApplied,
    const Environment& environment) {
  auto publisher = std::shared_ptr<WebRTCSessionPublisher>(new WebRTCSessionPublisher(
      std::move(api), std::move(agentToken), std::move(sessionId), policy, std::move(controllerPublicKey), executor,
      std::move(fastPath), std::move(onLowLatencyInputApplied), environment));
  return publisher;
}

WebRTCSessionPublisher::WebRTCSessionPublisher(VantrelAPIClient api, std::string agentToken, std::string sessionId,
                                               VantrelConnectionPolicy policy,
                                               std::optional<std::string> controllerPublicKey,
                                               CommandExecutor& executor,
                                               std::unique_ptr<LowLatencyInputFastPath> fastPath,
                                               std::function<void()> onLowLatencyInputApplied,
                                               const Environment& environment)
    : api_(std::move(api)),
      agentToken_(std::move(agentToken)),
      sessionId_(sessionId),
      connectionPolicy_(policy),
      environment_(environment),
      core_(SessionPublisherCore::create(
          {environment.common.runtimes, environment.common.main, environment.common.clock, environment.common.sleeper,
           environment.common.clipboard, environment.common.environment, DataChannelPublisherKind::webRTC, api_,
           agentToken_, std::move(sessionId), std::move(controllerPublicKey), executor, std::move(fastPath),
           std::move(onLowLatencyInputApplied)},
          SessionSignalIntake(api_, agentToken_, sessionId_, environment.common.main.asioExecutor(),
                              environment.common.clock, environment.common.sleeper,
                              environment.common.allowLinkLocalCandidates,
                              {"mac_signal_poll", "answer_applied",
                               std::string(description(WebRTCSessionPublisherError::remoteDescriptionUnavailable))}))),
      timestampFormatter_(VantrelISO8601::makeFormatter()),
      captureQueue_(common().runtimes.mediaQueue(MediaRole::capture, "vantrel.screen-capture")),
      encoderQueue_(common().runtimes.mediaQueue(MediaRole::encode, "vantrel.webrtc-encoder")),
      encoderOpenQueue_(common().runtimes.mediaQueue(MediaRole::encode, "vantrel.webrtc-encoder-open")),
      encoderSettings_(withWebRTCFrameRate(environment.common.settings, environment.settings.targetFramesPerSecond)) {}

WebRTCSessionPublisher::~WebRTCSessionPublisher() {
  // An owner that let go without stopping: nothing may keep streaming.
  if (captureSource_) captureSource_->stop();
  if (encoder_) encoder_->stop();
  if (peerConnection_) peerConnection_->close();
}

void WebRTCSessionPublisher::postSignal(std::string type, JSONObject payload) {
  core_->signals().post(std::move(type), std::move(payload));
}

// ---- start ----

void WebRTCSessionPublisher::start() {
  std::weak_ptr<WebRTCSessionPublisher> weak = weak_from_this();
  core_->start(
      shared_from_this(), [this](std::uint64_t generation) { return startSession(generation); }, "mac_webrtc_start",
      "The WebRTC session could not start.",
      [weak] {
        if (auto self = weak.lock()) self->stopCaptureAndEncoder();
      });
}

asio::awaitable<void> WebRTCSessionPublisher::startSession(std::uint64_t generation) {
  auto checkStillMine = [this, generation] { core_->checkStillCurrent(generation); };
  const WebRTCTransportSettings& settings = environment_.settings;
  // 1. A fresh start.
  hasStopped_ = false;
  transportLiveness_ = NativeTransportLiveness::healthy;
  transportEverConnected_ = false;
  deadClientReaperPolicy_ = NativeDeadClientReaperPolicy{};
  deadClientReaperPolicy_.connectGraceSeconds = static_cast<double>(settings.deadClientConnectGraceSeconds);
  deadClientReaperPolicy_.disconnectedGraceSeconds = static_cast<double>(settings.deadClientDisconnectGraceSeconds);
  deadClientReaperPolicy_.sendStallGraceSeconds = std::numeric_limits<double>::infinity();

  // 2. Only the ICE servers of the transport description count.
  auto transport = co_await api_.agentSessionTransport(agentToken_, sessionId_);
  checkStillMine();
  if (!transport) throw PublisherFailure(transport.error().description());

  // 3-4. Field trials once per process; the codec.
  if (!processFieldTrials()) processFieldTrials() = webRTCFieldTrials(settings);
  applied_.fieldTrials = *processFieldTrials();
  applied_.offeredCodecs = offeredWebRTCVideoCodecs(supportedWebRTCVideoCodecs(settings), settings);

  // 5-7. The peer connection.
  if (!common().peerConnections) throw failure(WebRTCSessionPublisherError::peerConnectionUnavailable);
  rtc::Configuration configuration;
  for (const auto& server : connectionPolicy_.filterICEServers(transport->iceServers)) {
    configuration.iceServers.push_back(rtc::IceServer{server.urls, server.username, server.credential});
  }
  configuration.localAddresses = common().settings.rtcLocalAddresses;
  configuration.allowLinkLocal = common().allowLinkLocalCandidates;
  std::weak_ptr<WebRTCSessionPublisher> weak = weak_from_this();
  rtc::PeerConnection::Observer observer;
  observer.onIceCandidate = [weak](const rtc::IceCandidate& candidate) {
    if (auto self = weak.lock()) self->core_->signals().postLocalIceCandidate(candidate);
  };
  observer.onIceConnectionStateChange = [weak](rtc::IceConnectionState state) {
    auto [liveness, connected] = livenessOf(state);
    if (auto self = weak.lock()) self->updateLiveness(liveness, connected);
  };
  observer.onConnectionStateChange = [weak](rtc::PeerConnectionState state) {
    auto [liveness, connected] = livenessOf(state);
    auto self = weak.lock();
    if (!self) return;
    self->updateLiveness(liveness, connected);
    // The screen is encoded from the start, and what was sent before the
    // transport's keys were agreed is lost: the peer's first picture is a
    // key frame sent once it can be read.
    if (state == rtc::PeerConnectionState::connected && self->encoder_) {
      self->encoder_->requestKeyFrame();
      self->proveLinkSoon();
    }
  };
  core_->observePhoneAudio(observer);
  auto peer = common().peerConnections->create(configuration, observer);
  if (!peer) throw failure(WebRTCSessionPublisherError::peerConnectionUnavailable);
  peerConnection_ = peer;

  // 8-11. The screen track and what its sender would be given.
  if (!createVideoTrack()) throw failure(WebRTCSessionPublisherError::senderUnavailable);
  // 12. The phone's microphone as a track.
  peerConnection_->addReceiveOnlyAudioTransceiver({"vantrel-phone-audio"});

  // 13-15. The capturer feeds the encoder; the six channels.
  std::weak_ptr<NativeVideoToolboxEncoder> weakEncoder = encoder_;
  ScreenVideoCapturer::Environment captureEnvironment{*captureQueue_,
                                                      common().clock,
                                                      common().sleeper,
                                                      settings,
                                                      common().makeCaptureDevice,
                                                      common().environment,
                                                      common().defaults,
                                                      prepareEncoderForNewSize(weakEncoder)};
  MainExecutor* main = &common().main;
  captureSource_ = ScreenVideoCapturer::make(
      captureEnvironment, streamQuality_,
      [weakEncoder](PixelBuffer buffer, const NativeCapturedFrameTelemetry& telemetry) {
        if (auto encoder = weakEncoder.lock()) encoder->submit(std::move(buffer), telemetry);
      },
      [weak, main](const CapturedFrameTelemetry& telemetry) {
        main->post([weak, telemetry] {
          auto self = weak.lock();
          if (!self) return;
          self->noteCaptureSize(telemetry.width, telemetry.height);
          self->sendFrameTelemetry(telemetry);
        });
      });
  core_->createChannels(*peerConnection_, nullptr);

  // 16. The screen.
  if (auto started = captureSource_->start(); !started.ok()) throw PublisherFailure(started.error());

  // The offer, once the signals of earlier attempts are skipped; then the
  // signals and the clipboard are followed.
  const std::string role = "screen-share-offer";
  const std::string unavailable = std::string(description(WebRTCSessionPublisherError::peerConnectionUnavailable));
  const SessionSignalIntake::Handler handler = signalHandler();
  co_await core_->offer(peer, role, generation, unavailable, handler);
  startDeadClientReaper();
}

bool WebRTCSessionPublisher::createVideoTrack() {
  NativeVideoToolboxEncoder::Options encoderOptions;
  encoderOptions.quality = streamQuality_;
  encoderOptions.openQueue = encoderOpenQueue_.get();
  auto screen =
      addWebRTCScreenTrack(*peerConnection_, webRTCScreenTrackId(sessionId_), *encoderQueue_, common().clock,
                           encoderSettings_, environment_.settings, applied_.offeredCodecs, std::move(encoderOptions));
  if (!screen) return false;
  videoTrack_ = std::move(screen->track);
  encoder_ = std::move(screen->encoder);
  linkProven_ = std::move(screen->linkProven);
  applyQuality(streamQuality_);
  return true;
}

void WebRTCSessionPublisher::applyQuality(ScreenStreamQuality quality) {
  // Another preset captures at another size, learnt again from its frames.
  if (quality != streamQuality_) captureSize_ = {};
  streamQuality_ = quality;
  applied_.sender = webRTCSenderParameters(environment_.settings, quality, applied_.sender.encodings.size());
  applied_.bandwidth = webRTCQualityLimits(environment_.settings, quality);
  applied_.encoderBitRate = webRTCEncoderBitRate(applied_.bandwidth, linkProven_ && linkProven_->load());
  applied_.degradation = webRTCDegradation(applied_.bandwidth.degradation, applied_.encoderBitRate, captureSize_.first,
                                           captureSize_.second, environment_.settings.targetFramesPerSecond);
  // The encoder keeps the preset's rates at any size and spends them on
  // the frames it is given.
  if (encoder_) encoder_->reconfigure(quality, false, applied_.degradation.framesPerSecond);
  if (captureSource_)
    captureSource_->updateQuality(applied_.degradation.captureSize.value_or(quality),
                                  applied_.degradation.framesPerSecond);
}

void WebRTCSessionPublisher::noteCaptureSize(std::int64_t width, std::int64_t height) {
  // A scaled-down capture's frames are not the preset's size.
  if (applied_.degradation.captureSize || captureSize_ == std::pair{width, height}) return;
  captureSize_ = {width, height};
  applyQuality(streamQuality_);
}

void WebRTCSessionPublisher::proveLinkSoon() {
  if (!linkProven_ || linkProven_->load() || linkProofScheduled_) return;
  linkProofScheduled_ = true;
  linkProof_ = common().sleeper.schedule(1s, [weak = weak_from_this()](bool elapsed) {
    auto self = weak.lock();
    if (!self) return;
    self->linkProofScheduled_ = false;
    if (!elapsed || self->hasStopped_ || !self->linkProven_) return;
    self->linkProven_->store(true);
    self->applyQuality(self->streamQuality_);
  });
}

void WebRTCSessionPublisher::stopCaptureAndEncoder() {
  linkProof_.cancel();
  if (captureSource_) captureSource_->stop();
  captureSource_.reset();
  if (encoder_) encoder_->stop();
  encoder_.reset();
}

// ---- stop ----

asio::awaitable<void> WebRTCSessionPublisher::stop() {
  VANTREL_ASSERT_MAIN(common().main);
  auto self = shared_from_this();
  const bool wasStopped = hasStopped_;
  hasStopped_ = true;
  core_->stopTasks();
  stopCaptureAndEncoder();
  videoTrack_.reset();
  core_->finishStop(peerConnection_, "publisher_stopped");
  if (!wasStopped && onDidStop_) onDidStop_();
  co_return;
}

// ---- signalling ----

SessionSignalIntake::Handler WebRTCSessionPublisher::signalHandler() {
  return [weak = weak_from_this()](VantrelSignal signal) -> asio::awaitable<void> {
    if (auto self = weak.lock()) co_await self->handleSignal(std::move(signal));
  };
}

asio::awaitable<void> WebRTCSessionPublisher::handleSignal(VantrelSignal signal) {
  if (!peerConnection_) co_return;
  const std::shared_ptr<StreamingSessionPublisher> self = shared_from_this();
  const bool negotiation = co_await core_->handleNegotiation(self, peerConnection_, signal);
  if (negotiation) co_return;
  if (signal.type == "quality") {
    auto viewportOnly = signal.payload.find("viewportOnly");
    if (viewportOnly != signal.payload.end() && viewportOnly->second.asBool() == true) co_return;
    ScreenStreamQuality quality = ScreenStreamQuality::native;
    auto named = signal.payload.find("quality");
    if (named != signal.payload.end() && named->second.asString()) {
      quality = ScreenStreamQuality::fromRawValue(*named->second.asString()).value_or(quality);
    }
    applyQuality(quality);
  }
}

void WebRTCSessionPublisher::updateLiveness(NativeTransportLiveness liveness, bool connected) {
  if (hasStopped_) return;
  transportLiveness_ = liveness;
  transportEverConnected_ = transportEverConnected_ || connected;
  if (liveness != NativeTransportLiveness::healthy) evaluateDeadClient();
}

// ---- channels ----

void WebRTCSessionPublisher::sendFrameTelemetry(const CapturedFrameTelemetry& telemetry) {
  auto telemetryChannel = core_->channel(VantrelDataChannelLabel::telemetry);
  if (!telemetryChannel || telemetryChannel->readyState() != rtc::DataChannelState::open) return;
  const std::uint64_t interval = webRTCFrameTelemetryIntervalNanoseconds(environment_.settings);
  if (lastFrameTelemetrySentUptimeNs_ != 0 && telemetry.captureUptimeNs > lastFrameTelemetrySentUptimeNs_ &&
      telemetry.captureUptimeNs - lastFrameTelemetrySentUptimeNs_ < interval) {
    return;
  }
  if (telemetryChannel->bufferedAmount() >= kTelemetryBufferedLimit) return;
  lastFrameTelemetrySentUptimeNs_ = telemetry.captureUptimeNs;
  const std::string now = timestampFormatter_.format(common().clock.wallNow());
  VantrelFrameTelemetryMessage message(
      sessionId_, telemetry.frameId, telemetry.frameTimestampNs, telemetry.captureUptimeNs, telemetry.width,
      telemetry.height, std::string(streamQuality_.rawValue()), timestampFormatter_.format(telemetry.capturedAt), now);
  auto encoded = json::encode(message);
  if (encoded.ok()) telemetryChannel->sendText(encoded.value());
}

// ---- reaper ----

void WebRTCSessionPublisher::startDeadClientReaper() {
  if (!environment_.settings.deadClientReaper) return;
  core_->startReaperLoop(std::chrono::seconds(environment_.settings.deadClientPollSeconds), [weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && !self->hasStopped_ && self->peerConnection_) self->evaluateDeadClient();
  });
}

void WebRTCSessionPublisher::evaluateDeadClient() {
  if (!environment_.settings.deadClientReaper) return;
  const double now = static_cast<double>(uptimeNanoseconds(common().clock.now())) / 1e9;
  // No send-stall rule here: nothing is ever buffered against it.
  auto reason = deadClientReaperPolicy_.evaluate(transportLiveness_, transportEverConnected_, 0, 1, now);
  if (!reason || hasStopped_) return;
  hasStopped_ = true;
  core_->reap(weak_from_this(), "webrtc_dead_client_" + std::string(rawValue(*reason)));
}

}  // namespace vantrel
