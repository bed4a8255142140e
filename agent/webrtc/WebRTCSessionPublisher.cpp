#include "agent/webrtc/WebRTCSessionPublisher.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <limits>

#include "agent/native/SessionSignalIntake.h"
#include "core/concurrency/Tasks.h"
#include "core/realtime/FrameTelemetry.h"
#include "core/realtime/IceCandidateFilter.h"
#include "platform/media/NalUnits.h"
#include "platform/rtc/PeerConnectionAwaitables.h"
#include "platform/rtc/SignalPayloads.h"

namespace vantrel {

namespace {

using namespace std::chrono_literals;
using PublisherFailure = SessionSignalFailure;

struct StartCancelled {};

bool isCancellation(const std::system_error& error) { return error.code() == asio::error::operation_aborted; }

asio::awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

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

constexpr std::uint64_t kMacAudioBufferedLimit = 196'608;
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

// ---- task slots ----

struct WebRTCSessionPublisher::TaskSlot {
  std::shared_ptr<asio::cancellation_signal> signal;
  bool active = false;
};

void WebRTCSessionPublisher::spawn(TaskSlot& slot, asio::awaitable<void> body) {
  slot.signal = std::make_shared<asio::cancellation_signal>();
  slot.active = true;
  auto signal = slot.signal;
  asio::co_spawn(common().main.asioExecutor(), std::move(body),
                 asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
}

void WebRTCSessionPublisher::cancel(TaskSlot& slot) {
  if (slot.active && slot.signal) slot.signal->emit(asio::cancellation_type::terminal);
  slot.active = false;
}

// ---- the channels' side ----

class WebRTCSessionPublisher::ChannelContext final : public DataChannelHostContext {
 public:
  ChannelContext(std::weak_ptr<WebRTCSessionPublisher> publisher, std::string sessionId,
                 std::optional<std::string> pinnedKey, std::shared_ptr<MacIncomingPhoneAudioRenderer> renderer,
                 const Clock& clock)
      : publisher_(std::move(publisher)),
        sessionId_(std::move(sessionId)),
        pinnedKey_(std::move(pinnedKey)),
        renderer_(std::move(renderer)),
        clock_(clock) {}

  std::string hostSessionId() const override { return sessionId_; }
  std::optional<std::string> pinnedControllerPublicKey() const override { return pinnedKey_; }
  void requestKeyFrame() override {}
  void setMacAudioStreaming(bool enabled) override {
    if (auto self = publisher_.lock()) self->applyMacAudioControl(enabled);
  }
  void phoneMicrophoneData(std::string_view bytes) override {
    auto packet = VantrelMacAudioPacket::decode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!packet) return;
    if (auto buffer = MacIncomingPhoneAudioRenderer::makePCMBuffer(*packet)) renderer_->render(*buffer);
  }
  bool sendOnCommandsChannel(const std::string& text) override {
    auto self = publisher_.lock();
    if (!self || !self->commandDataChannel_ || self->commandDataChannel_->readyState() != rtc::DataChannelState::open) {
      return false;
    }
    return self->commandDataChannel_->sendText(text);
  }
  std::chrono::system_clock::time_point now() override { return clock_.wallNow(); }

 private:
  std::weak_ptr<WebRTCSessionPublisher> publisher_;
  const std::string sessionId_;
  const std::optional<std::string> pinnedKey_;
  std::shared_ptr<MacIncomingPhoneAudioRenderer> renderer_;
  const Clock& clock_;
};

// ---- construction ----

std::shared_ptr<WebRTCSessionPublisher> WebRTCSessionPublisher::create(
    VantrelAPIClient api, std::string agentToken, std::string sessionId, VantrelConnectionPolicy policy,
    std::optional<std::string> controllerPublicKey, CommandExecutor& executor,
    std::unique_ptr<LowLatencyInputFastPath> fastPath, std::function<void()> onLowLatencyInputApplied,
    const Environment& environment) {
  auto publisher = std::shared_ptr<WebRTCSessionPublisher>(new WebRTCSessionPublisher(
      std::move(api), std::move(agentToken), std::move(sessionId), policy, std::move(controllerPublicKey), executor,
      std::move(fastPath), std::move(onLowLatencyInputApplied), environment));
  publisher->channelContext_ =
      std::make_shared<ChannelContext>(publisher, publisher->sessionId_, publisher->controllerPublicKey_,
                                       publisher->phoneAudioRenderer_, environment.common.clock);
  publisher->dataChannelHandler_ = std::make_unique<DataChannelHostHandler>(
      DataChannelPublisherKind::webRTC, *publisher->channelContext_, executor, *publisher->lowLatencyInputFastPath_);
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
      sessionId_(std::move(sessionId)),
      connectionPolicy_(policy),
      controllerPublicKey_(std::move(controllerPublicKey)),
      commandExecutor_(executor),
      lowLatencyInputFastPath_(std::move(fastPath)),
      onLowLatencyInputApplied_(std::move(onLowLatencyInputApplied)),
      environment_(environment),
      signals_(api_, agentToken_, sessionId_, environment.common.main.asioExecutor(), environment.common.clock,
               environment.common.sleeper, environment.common.allowLinkLocalCandidates,
               {"mac_signal_poll", "answer_applied",
                std::string(description(WebRTCSessionPublisherError::remoteDescriptionUnavailable))}),
      timestampFormatter_(VantrelISO8601::makeFormatter()),
      startTask_(std::make_unique<TaskSlot>()),
      signalTask_(std::make_unique<TaskSlot>()),
      signalPollTask_(std::make_unique<TaskSlot>()),
      clipboardTask_(std::make_unique<TaskSlot>()),
      deadClientReaperTask_(std::make_unique<TaskSlot>()),
      phoneAudioRenderer_(std::make_shared<MacIncomingPhoneAudioRenderer>(makeMacVirtualMicrophoneSink(
          environment.common.environment ? environment.common.environment : processEnvironment()))) {}

WebRTCSessionPublisher::~WebRTCSessionPublisher() {
  // An owner that let go without stopping: nothing may keep streaming.
  if (captureSource_) captureSource_->stop();
  if (encoder_) encoder_->stop();
  if (peerConnection_) peerConnection_->close();
}

std::shared_ptr<rtc::DataChannel>& WebRTCSessionPublisher::channel(std::string_view label) {
  namespace L = VantrelDataChannelLabel;
  if (label == L::clipboard) return clipboardDataChannel_;
  if (label == L::commands) return commandDataChannel_;
  if (label == L::input) return inputDataChannel_;
  if (label == L::telemetry) return telemetryDataChannel_;
  if (label == L::macAudio) return macAudioDataChannel_;
  return phoneMicrophoneDataChannel_;
}

void WebRTCSessionPublisher::postSignal(std::string type, JSONObject payload) {
  signals_.post(std::move(type), std::move(payload));
}

// ---- start ----

void WebRTCSessionPublisher::start() {
  VANTREL_ASSERT_MAIN(common().main);
  if (startTask_->active) return;
  spawn(*startTask_, runStartTask(weak_from_this()));
}

asio::awaitable<void> WebRTCSessionPublisher::runStartTask(std::weak_ptr<WebRTCSessionPublisher> weak) {
  auto self = weak.lock();
  if (!self) co_return;
  const std::uint64_t generation = self->generation_;
  std::string message;
  try {
    co_await self->startSession(generation);
    co_return;
  } catch (const StartCancelled&) {
    co_return;
  } catch (const std::system_error& error) {
    if (isCancellation(error)) co_return;
    message = "The WebRTC session could not start.";
  } catch (const PublisherFailure& error) {
    message = error.what();
  }
  if (self->generation_ != generation) co_return;
  // Nothing else would ever stop a capture and an encoder a failed start
  // left running.
  self->stopMediaAfterFailedStart();
  self->postSignal("error",
                   {{"phase", JSONValue::string("mac_webrtc_start")}, {"message", JSONValue::string(message)}});
}

asio::awaitable<void> WebRTCSessionPublisher::startSession(std::uint64_t generation) {
  auto checkStillMine = [this, generation] {
    if (generation_ != generation) throw StartCancelled{};
  };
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
  applied_.preferredCodec = preferredWebRTCVideoCodec(supportedWebRTCVideoCodecs(), settings);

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
    if (auto self = weak.lock()) self->signals_.postLocalIceCandidate(candidate);
  };
  observer.onIceConnectionStateChange = [weak](rtc::IceConnectionState state) {
    auto [liveness, connected] = livenessOf(state);
    if (auto self = weak.lock()) self->updateLiveness(liveness, connected);
  };
  observer.onConnectionStateChange = [weak](rtc::PeerConnectionState state) {
    auto [liveness, connected] = livenessOf(state);
    if (auto self = weak.lock()) self->updateLiveness(liveness, connected);
  };
  observer.onRemoteAudioTrack = [weak](const std::string& trackId) {
    if (auto self = weak.lock()) self->phoneAudioTrack_ = trackId;
  };
  // The phone's track goes to the renderer straight from the streaming
  // thread, as its packets do from the channel's.
  observer.onRemoteAudioSamples = [renderer = phoneAudioRenderer_](std::span<const std::uint8_t> samples,
                                                                   int channels) {
    if (channels < 1 || channels > 8) return;
    VantrelMacAudioPacket::Decoded decoded{};
    decoded.channels = channels;
    decoded.sampleRate = 48'000;
    decoded.frameCount = static_cast<std::int64_t>(samples.size() / (static_cast<std::size_t>(channels) * 2));
    decoded.pcm16InterleavedLittleEndian.assign(
        samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(decoded.frameCount * channels * 2));
    if (auto buffer = MacIncomingPhoneAudioRenderer::makePCMBuffer(decoded)) renderer->render(*buffer);
  };
  auto peer = common().peerConnections->create(configuration, observer);
  if (!peer) throw failure(WebRTCSessionPublisherError::peerConnectionUnavailable);
  peerConnection_ = peer;

  // 8-11. The screen track and what its sender would be given.
  if (!createVideoTrack()) throw failure(WebRTCSessionPublisherError::senderUnavailable);
  // 12. The phone's microphone as a track.
  peerConnection_->addReceiveOnlyAudioTransceiver({"vantrel-phone-audio"});

  // 13-15. The capturer feeds the encoder; the six channels.
  std::weak_ptr<NativeVideoToolboxEncoder> weakEncoder = encoder_;
  ScreenVideoCapturer::Environment captureEnvironment{
      captureQueue_,        common().clock,   common().sleeper, settings, common().makeCaptureDevice,
      common().environment, common().defaults};
  MainExecutor* main = &common().main;
  captureSource_ = ScreenVideoCapturer::make(
      captureEnvironment, streamQuality_,
      [weakEncoder](PixelBuffer buffer, const NativeCapturedFrameTelemetry& telemetry) {
        if (auto encoder = weakEncoder.lock()) encoder->submit(std::move(buffer), telemetry);
      },
      [weak, main](const CapturedFrameTelemetry& telemetry) {
        main->post([weak, telemetry] {
          if (auto self = weak.lock()) self->sendFrameTelemetry(telemetry);
        });
      });
  createChannels();

  // 16. The screen.
  if (auto started = captureSource_->start(); !started.ok()) throw PublisherFailure(started.error());

  // 17-18. The offer.
  const rtc::MadeDescription offer = co_await rtc::createOffer(peer);
  checkStillMine();
  if (!offer.description) throw failure(WebRTCSessionPublisherError::peerConnectionUnavailable);
  const rtc::SessionDescription& local = *offer.description;
  const std::string localError = co_await rtc::setLocalDescription(peer, local);
  checkStillMine();
  if (!localError.empty()) throw PublisherFailure(localError);

  // 19. Answers and candidates of earlier attempts are not taken up again.
  co_await signals_.skipStoredSignals();
  checkStillMine();

  // 20. The offer goes out; a failed post is not the end.
  JSONObject payload = rtc::signalPayloadForSessionDescription(local);
  payload["role"] = JSONValue::string("screen-share-offer");
  const std::string offerType = "offer";
  (void)co_await api_.sendAgentSignal(agentToken_, sessionId_, offerType, std::move(payload));
  checkStillMine();

  // 21.
  startSignalTasks();
  if (!clipboardTask_->active) spawn(*clipboardTask_, runClipboardWatcher(weak_from_this()));
  startDeadClientReaper();
}

bool WebRTCSessionPublisher::createVideoTrack() {
  const WebRTCTransportSettings& settings = environment_.settings;
  rtc::VideoTrackOptions options;
  options.framesPerSecond = static_cast<int>(settings.targetFramesPerSecond);
  // webrtcbin names the track itself; the stream id is ours.
  options.streamIds = {"vantrel-screen"};
  std::vector<NativeVideoCodec> codecs;
  std::optional<std::string> h264Profile = "baseline";
  if (applied_.preferredCodec && applied_.preferredCodec->name == "H265") {
    options.codec = rtc::VideoTrackCodec::h265;
    codecs = {NativeVideoCodec::hevc};
  } else {
    const auto profile = applied_.preferredCodec ? applied_.preferredCodec->parameters.find("profile-level-id")
                                                 : std::map<std::string, std::string>::const_iterator{};
    if (applied_.preferredCodec && profile != applied_.preferredCodec->parameters.end()) {
      options.h264ProfileLevelId = profile->second;
      if (profile->second.rfind("64", 0) == 0) h264Profile = "high";
    }
    codecs = {NativeVideoCodec::h264};
  }
  videoTrack_ = peerConnection_->addVideoTrack(options);
  if (!videoTrack_) return false;

  NativeVideoToolboxEncoder::Options encoderOptions;
  encoderOptions.quality = streamQuality_;
  encoderOptions.preferredCodecs = codecs;
  encoderOptions.h264Profile = h264Profile;
  // webrtcbin has no bandwidth estimator: the preset's maximum is the rate.
  const WebRTCTransportSettings* tuning = &settings;
  encoderOptions.bitRateFor = [tuning](NativeScreenStreamQuality quality) {
    return webRTCQualityLimits(*tuning, quality).rtpMax;
  };
  std::weak_ptr<rtc::VideoTrackSource> weakTrack = videoTrack_;
  encoder_ = NativeVideoToolboxEncoder::create(
      encoderQueue_, common().clock, common().settings, std::move(encoderOptions), [] {},
      [weakTrack](NativeEncodedVideoFrame frame) {
        auto track = weakTrack.lock();
        if (!track) return;
        if (auto annexB =
                NalUnits::toAnnexB(frame.isKeyFrame ? frame.parameterSets : std::vector<Bytes>{}, frame.payload)) {
          track->pushAccessUnit(*annexB, frame.captureUptimeNs);
        }
      });
  applyQuality(streamQuality_);
  return true;
}

void WebRTCSessionPublisher::applyQuality(ScreenStreamQuality quality) {
  streamQuality_ = quality;
  applied_.sender = webRTCSenderParameters(environment_.settings, quality, applied_.sender.encodings.size());
  applied_.bandwidth = webRTCQualityLimits(environment_.settings, quality);
  applied_.encoderBitRate = applied_.bandwidth.rtpMax;
  if (encoder_) encoder_->reconfigure(quality, false, std::nullopt);
  if (captureSource_) captureSource_->updateQuality(quality);
}

void WebRTCSessionPublisher::createChannels() {
  std::weak_ptr<WebRTCSessionPublisher> weak = weak_from_this();
  MainExecutor* main = &common().main;
  for (const DataChannelOptions& options : dataChannelsOpenedBy(DataChannelPublisherKind::webRTC)) {
    rtc::DataChannelOptions init;
    init.ordered = options.ordered;
    init.maxRetransmits = options.maxRetransmits;
    if (options.protocol) init.protocol = std::string(*options.protocol);
    const std::string label(options.label);
    auto created = peerConnection_->createDataChannel(label, init);
    channel(label) = created;
    if (created) {
      rtc::DataChannel::Observer observer;
      observer.onStateChange = [weak, label](rtc::DataChannelState state) {
        if (auto self = weak.lock()) self->handleDataChannelStateChange(label, state);
      };
      // On the signalling thread: input and microphone packets are taken
      // here, the rest goes to the main actor.
      observer.onMessage = [weak, label, main](std::span<const std::uint8_t> bytes, bool isBinary) {
        auto self = weak.lock();
        if (!self) return;
        const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        switch (self->dataChannelHandler_->receive(label, isBinary, view)) {
          case DataChannelHostHandler::Disposition::lowLatencyInputTaken:
            if (self->lowLatencyInputAppliedOnce_.fire() && self->onLowLatencyInputApplied_) {
              self->onLowLatencyInputApplied_();
            }
            break;
          case DataChannelHostHandler::Disposition::handleOnMainActor:
            main->post([weak, text = std::string(view)] {
              if (auto publisher = weak.lock()) publisher->dataChannelHandler_->handleText(text);
            });
            break;
          case DataChannelHostHandler::Disposition::done: break;
        }
        // The last reference is dropped on the main actor.
        main->post([self = std::move(self)] {});
      };
      created->setObserver(observer);
    }
    if (label == VantrelDataChannelLabel::macAudio) {
      macAudioStreamer_ = makeMacSystemAudioDataChannelStreamer([weak](Bytes packet) {
        if (auto self = weak.lock()) self->sendMacAudioPacket(std::move(packet));
      });
    }
  }
}

void WebRTCSessionPublisher::stopMediaAfterFailedStart() {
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
  ++generation_;
  for (TaskSlot* slot : {deadClientReaperTask_.get(), startTask_.get(), signalTask_.get(), signalPollTask_.get(),
                         clipboardTask_.get()}) {
    cancel(*slot);
  }
  if (captureSource_) captureSource_->stop();
  captureSource_.reset();
  if (encoder_) encoder_->stop();
  encoder_.reset();
  videoTrack_.reset();
  for (auto* field : {&clipboardDataChannel_, &commandDataChannel_, &inputDataChannel_, &telemetryDataChannel_,
                      &macAudioDataChannel_, &phoneMicrophoneDataChannel_}) {
    if (*field) {
      (*field)->setObserver({});
      (*field)->close();
      field->reset();
    }
  }
  if (macAudioStreamer_) macAudioStreamer_->stop();
  macAudioStreamer_.reset();
  phoneAudioTrack_.reset();
  phoneAudioRenderer_->stop();
  if (peerConnection_) peerConnection_->close();
  peerConnection_.reset();
  signals_.reset();
  postSignal("disconnected", {{"reason", JSONValue::string("publisher_stopped")}});
  if (!wasStopped && onDidStop_) onDidStop_();
  co_return;
}

// ---- signalling ----

void WebRTCSessionPublisher::startSignalTasks() {
  if (signalTask_->active) return;
  spawn(*signalTask_, runSignalTask(weak_from_this()));
  cancel(*signalPollTask_);
  spawn(*signalPollTask_, runSignalPollLoop(weak_from_this()));
}

SessionSignalIntake::Handler WebRTCSessionPublisher::signalHandler() {
  return [weak = weak_from_this()](VantrelSignal signal) -> asio::awaitable<void> {
    if (auto self = weak.lock()) co_await self->handleSignal(std::move(signal));
  };
}

asio::awaitable<void> WebRTCSessionPublisher::handleSignalPage() {
  auto self = shared_from_this();
  // Named, not a temporary of the co_await expression (GCC 12 destroys
  // those twice).
  const SessionSignalIntake::Handler handler = signalHandler();
  co_await signals_.handlePage(handler);
}

asio::awaitable<void> WebRTCSessionPublisher::runSignalTask(std::weak_ptr<WebRTCSessionPublisher> weak) {
  try {
    Sleeper* sleeper = nullptr;
    asio::any_io_executor executor;
    if (auto self = weak.lock()) {
      co_await self->handleSignalPage();
      sleeper = &self->common().sleeper;
      executor = self->common().main.asioExecutor();
    }
    if (!sleeper) co_return;
    const std::function<SessionSignalIntake::Locked()> lock = [weak]() -> SessionSignalIntake::Locked {
      auto self = weak.lock();
      if (!self) return {};
      return {self, &self->signals_, self->signalHandler()};
    };
    co_await SessionSignalIntake::followEventStream(lock, *sleeper, executor);
  } catch (const std::system_error& error) {
    if (!isCancellation(error)) throw;
  }
}

asio::awaitable<void> WebRTCSessionPublisher::runSignalPollLoop(std::weak_ptr<WebRTCSessionPublisher> weak) {
  Sleeper* sleeper = nullptr;
  if (auto self = weak.lock()) sleeper = &self->common().sleeper;
  if (!sleeper) co_return;
  try {
    while (!(co_await cancelled())) {
      if (auto self = weak.lock()) co_await self->handleSignalPage();
      co_await sleepFor(*sleeper, 100ms);
    }
  } catch (const std::system_error& error) {
    if (!isCancellation(error)) throw;
  }
}

asio::awaitable<void> WebRTCSessionPublisher::handleSignal(VantrelSignal signal) {
  if (!peerConnection_) co_return;
  const std::string& type = signal.type;
  auto self = shared_from_this();
  if (type == "answer") {
    const std::uint64_t generation = generation_;
    const std::function<bool()> stillCurrent = [this, generation] { return generation_ == generation; };
    co_await signals_.applyAnswer(peerConnection_, signal.payload, stillCurrent);
  } else if (type == "ice") {
    co_await signals_.addRemoteCandidate(peerConnection_, signal.payload);
  } else if (type == "disconnected") {
    co_await stop();
  } else if (type == "quality") {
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

void WebRTCSessionPublisher::handleDataChannelStateChange(const std::string& label, rtc::DataChannelState state) {
  if (state == rtc::DataChannelState::open && label == VantrelDataChannelLabel::clipboard) sendClipboardUpdate(true);
}

asio::awaitable<void> WebRTCSessionPublisher::runClipboardWatcher(std::weak_ptr<WebRTCSessionPublisher> weak) {
  Sleeper* sleeper = nullptr;
  if (auto self = weak.lock()) {
    sleeper = &self->common().sleeper;
    self->sendClipboardUpdate(true);
    self->sendClipboardUpdate(false);
  }
  if (!sleeper) co_return;
  try {
    while (true) {
      co_await sleepFor(*sleeper, 300ms);
      if (co_await cancelled()) co_return;
      if (auto self = weak.lock()) self->sendClipboardUpdate(false);
    }
  } catch (const std::system_error& error) {
    if (!isCancellation(error)) throw;
  }
}

void WebRTCSessionPublisher::sendClipboardUpdate(bool force) {
  if (!clipboardDataChannel_ || clipboardDataChannel_->readyState() != rtc::DataChannelState::open) return;
  Clipboard* clipboard = common().clipboard;
  if (!clipboard) return;
  const auto count = static_cast<std::int64_t>(clipboard->changeCount());
  if (!force && count == lastClipboardChangeCount_) return;
  lastClipboardChangeCount_ = count;
  const std::string text = clipboard->readText().value_or("");
  VantrelClipboardDataChannelMessage message(text, count, timestampFormatter_.format(common().clock.wallNow()));
  auto encoded = json::encode(message);
  if (!encoded.ok()) return;
  // Above the peer's largest message the channel would break.
  if (encoded.value().size() > clipboardDataChannel_->maxMessageSize()) return;
  clipboardDataChannel_->sendText(encoded.value());
}

void WebRTCSessionPublisher::sendFrameTelemetry(const CapturedFrameTelemetry& telemetry) {
  if (!telemetryDataChannel_ || telemetryDataChannel_->readyState() != rtc::DataChannelState::open) return;
  const std::uint64_t interval = webRTCFrameTelemetryIntervalNanoseconds(environment_.settings);
  if (lastFrameTelemetrySentUptimeNs_ != 0 && telemetry.captureUptimeNs > lastFrameTelemetrySentUptimeNs_ &&
      telemetry.captureUptimeNs - lastFrameTelemetrySentUptimeNs_ < interval) {
    return;
  }
  if (telemetryDataChannel_->bufferedAmount() >= kTelemetryBufferedLimit) return;
  lastFrameTelemetrySentUptimeNs_ = telemetry.captureUptimeNs;
  const std::string now = timestampFormatter_.format(common().clock.wallNow());
  VantrelFrameTelemetryMessage message(
      sessionId_, telemetry.frameId, telemetry.frameTimestampNs, telemetry.captureUptimeNs, telemetry.width,
      telemetry.height, std::string(streamQuality_.rawValue()), timestampFormatter_.format(telemetry.capturedAt), now);
  auto encoded = json::encode(message);
  if (encoded.ok()) telemetryDataChannel_->sendText(encoded.value());
}

void WebRTCSessionPublisher::applyMacAudioControl(bool enabled) {
  if (!macAudioStreamer_) return;
  if (!enabled) {
    macAudioStreamer_->stop();
    return;
  }
  if (!macAudioStreamer_->start().ok()) macAudioStreamer_->stop();
}

void WebRTCSessionPublisher::sendMacAudioPacket(Bytes packet) {
  common().main.post([weak = weak_from_this(), packet = std::move(packet)] {
    auto self = weak.lock();
    if (!self || !self->macAudioDataChannel_) return;
    auto& channel = *self->macAudioDataChannel_;
    if (channel.readyState() != rtc::DataChannelState::open || channel.bufferedAmount() >= kMacAudioBufferedLimit) {
      return;
    }
    channel.send(packet, true);
  });
}

// ---- reaper ----

void WebRTCSessionPublisher::startDeadClientReaper() {
  if (!environment_.settings.deadClientReaper) return;
  cancel(*deadClientReaperTask_);
  spawn(*deadClientReaperTask_,
        runDeadClientReaper(weak_from_this(), std::chrono::seconds(environment_.settings.deadClientPollSeconds)));
}

asio::awaitable<void> WebRTCSessionPublisher::runDeadClientReaper(std::weak_ptr<WebRTCSessionPublisher> weak,
                                                                  std::chrono::nanoseconds poll) {
  Sleeper* sleeper = nullptr;
  if (auto self = weak.lock()) sleeper = &self->common().sleeper;
  if (!sleeper) co_return;
  try {
    while (!(co_await cancelled())) {
      co_await sleepFor(*sleeper, poll);
      auto self = weak.lock();
      if (!self || (co_await cancelled())) co_return;
      if (!self->hasStopped_ && self->peerConnection_) self->evaluateDeadClient();
    }
  } catch (const std::system_error& error) {
    if (!isCancellation(error)) throw;
  }
}

void WebRTCSessionPublisher::evaluateDeadClient() {
  if (!environment_.settings.deadClientReaper) return;
  const double now = static_cast<double>(uptimeNanoseconds(common().clock.now())) / 1e9;
  // No send-stall rule here: nothing is ever buffered against it.
  auto reason = deadClientReaperPolicy_.evaluate(transportLiveness_, transportEverConnected_, 0, 1, now);
  if (!reason || hasStopped_) return;
  hasStopped_ = true;
  asio::co_spawn(
      common().main.asioExecutor(),
      [weak = weak_from_this(), reason = *reason]() -> asio::awaitable<void> {
        auto self = weak.lock();
        if (!self) co_return;
        co_await self->stop();
        const std::string endReason = "webrtc_dead_client_" + std::string(rawValue(reason));
        (void)co_await self->api_.endAgentSession(self->agentToken_, self->sessionId_, endReason);
      },
      asio::detached);
}

}  // namespace vantrel
