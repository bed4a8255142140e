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
#include "core/concurrency/Tasks.h"
#include "core/realtime/IceCandidateFilter.h"
#include "platform/rtc/PeerConnectionAwaitables.h"
#include "platform/rtc/SignalPayloads.h"

namespace vantrel {

namespace {

using namespace std::chrono_literals;

using PublisherFailure = SessionSignalFailure;
// The publisher stopped while a step was awaited.
struct StartCancelled {};

bool isCancellation(const std::system_error& error) { return error.code() == asio::error::operation_aborted; }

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

// System audio waits while its channel holds this much.
constexpr std::uint64_t kMacAudioBufferedLimit = 196'608;

}  // namespace

// ---- task slots ----

// A task field: set when its task is created, cleared only by stop's
// cancel, so a task that has finished still counts as set.
struct NativeVideoToolboxSessionPublisher::TaskSlot {
  std::shared_ptr<asio::cancellation_signal> signal;
  bool active = false;
};

asio::any_io_executor NativeVideoToolboxSessionPublisher::mainExecutor() const {
  return environment_.main.asioExecutor();
}

void NativeVideoToolboxSessionPublisher::spawn(TaskSlot& slot, asio::awaitable<void> body) {
  slot.signal = std::make_shared<asio::cancellation_signal>();
  slot.active = true;
  auto signal = slot.signal;
  // The handler keeps the signal for as long as the task runs.
  asio::co_spawn(mainExecutor(), std::move(body),
                 asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
}

void NativeVideoToolboxSessionPublisher::cancel(TaskSlot& slot) {
  if (slot.active && slot.signal) slot.signal->emit(asio::cancellation_type::terminal);
  slot.active = false;
}

// ---- the channels' side: what the data-channel handler needs ----

class NativeVideoToolboxSessionPublisher::ChannelContext final : public DataChannelHostContext {
 public:
  ChannelContext(std::weak_ptr<NativeVideoToolboxSessionPublisher> publisher, std::string sessionId,
                 std::optional<std::string> pinnedKey, std::shared_ptr<MacIncomingPhoneAudioRenderer> renderer,
                 const Clock& clock)
      : publisher_(std::move(publisher)),
        sessionId_(std::move(sessionId)),
        pinnedKey_(std::move(pinnedKey)),
        renderer_(std::move(renderer)),
        clock_(clock) {}

  std::string hostSessionId() const override { return sessionId_; }
  std::optional<std::string> pinnedControllerPublicKey() const override { return pinnedKey_; }
  void requestKeyFrame() override {
    if (auto self = publisher_.lock(); self && self->encoder_) self->encoder_->requestKeyFrame();
  }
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
  std::weak_ptr<NativeVideoToolboxSessionPublisher> publisher_;
  const std::string sessionId_;
  const std::optional<std::string> pinnedKey_;
  std::shared_ptr<MacIncomingPhoneAudioRenderer> renderer_;
  const Clock& clock_;
};

// ---- construction ----

std::shared_ptr<NativeVideoToolboxSessionPublisher> NativeVideoToolboxSessionPublisher::create(
    VantrelAPIClient api, std::string agentToken, const RemoteSession& session, CommandExecutor& executor,
    std::unique_ptr<LowLatencyInputFastPath> fastPath, std::function<void()> onLowLatencyInputApplied,
    const Environment& environment) {
  auto publisher = std::shared_ptr<NativeVideoToolboxSessionPublisher>(
      new NativeVideoToolboxSessionPublisher(std::move(api), std::move(agentToken), session, executor,
                                             std::move(fastPath), std::move(onLowLatencyInputApplied), environment));
  publisher->channelContext_ =
      std::make_shared<ChannelContext>(publisher, publisher->sessionId_, publisher->controllerPublicKey_,
                                       publisher->phoneAudioRenderer_, environment.clock);
  publisher->dataChannelHandler_ =
      std::make_unique<DataChannelHostHandler>(DataChannelPublisherKind::nativeVideo, *publisher->channelContext_,
                                               executor, *publisher->lowLatencyInputFastPath_);
  return publisher;
}

NativeVideoToolboxSessionPublisher::NativeVideoToolboxSessionPublisher(
    VantrelAPIClient api, std::string agentToken, const RemoteSession& session, CommandExecutor& executor,
    std::unique_ptr<LowLatencyInputFastPath> fastPath, std::function<void()> onLowLatencyInputApplied,
    const Environment& environment)
    : api_(std::move(api)),
      agentToken_(std::move(agentToken)),
      sessionId_(session.id),
      commandExecutor_(executor),
      lowLatencyInputFastPath_(std::move(fastPath)),
      onLowLatencyInputApplied_(std::move(onLowLatencyInputApplied)),
      environment_(environment),
      signals_(api_, agentToken_, sessionId_, environment.main.asioExecutor(), environment.clock, environment.sleeper,
               environment.allowLinkLocalCandidates,
               {"mac_native_signal_poll", "native_answer_applied",
                std::string(NativeVideoToolboxPublisherError(
                                NativeVideoToolboxPublisherError::Kind::remoteDescriptionUnavailable)
                                .description())}),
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
      timestampFormatter_(VantrelISO8601::makeFormatter()),
      startTask_(std::make_unique<TaskSlot>()),
      signalTask_(std::make_unique<TaskSlot>()),
      signalPollTask_(std::make_unique<TaskSlot>()),
      clipboardTask_(std::make_unique<TaskSlot>()),
      deadClientReaperTask_(std::make_unique<TaskSlot>()),
      phoneAudioRenderer_(std::make_shared<MacIncomingPhoneAudioRenderer>(
          makeMacVirtualMicrophoneSink(environment.environment ? environment.environment : processEnvironment()))),
      deadClientReaperPolicy_(NativeDeadClientReaperPolicy::from(environment.settings)) {
  if (const std::string* quality = metadataText(session.metadata, "quality")) {
    streamQuality_ = NativeScreenStreamQuality::fromRawValue(*quality).value_or(NativeScreenStreamQuality::native);
  }
  speedModeEnabled_ = boolean(session.metadata, "nativeSpeedMode").value_or(false);
  if (auto fps = number(session.metadata, "nativeSourceTargetFramesPerSecond")) {
    targetFramesPerSecondOverride_ = frameRateOverrideFromNumber(*fps);
  }
  nativeFrameSender_ =
      NativeVideoFrameSender::create(senderQueue_, environment_.clock, environment_.settings, sessionId_,
                                     streamQuality_, speedModeEnabled_, targetFramesPerSecondOverride_);
}

NativeVideoToolboxSessionPublisher::~NativeVideoToolboxSessionPublisher() {
  // An owner that let go without stopping: nothing may keep streaming.
  if (captureSource_) captureSource_->stop();
  if (encoder_) encoder_->stop();
  if (peerConnection_) peerConnection_->close();
}

std::shared_ptr<rtc::DataChannel>& NativeVideoToolboxSessionPublisher::channel(std::string_view label) {
  namespace L = VantrelDataChannelLabel;
  if (label == L::nativeVideo) return nativeVideoDataChannel_;
  if (label == L::clipboard) return clipboardDataChannel_;
  if (label == L::commands) return commandDataChannel_;
  if (label == L::input) return inputDataChannel_;
  if (label == L::telemetry) return telemetryDataChannel_;
  if (label == L::macAudio) return macAudioDataChannel_;
  return phoneMicrophoneDataChannel_;
}

void NativeVideoToolboxSessionPublisher::postSignal(std::string type, JSONObject payload) {
  signals_.post(std::move(type), std::move(payload));
}

// ---- start ----

void NativeVideoToolboxSessionPublisher::start() {
  VANTREL_ASSERT_MAIN(environment_.main);
  if (startTask_->active) return;
  spawn(*startTask_, runStartTask(weak_from_this()));
}

asio::awaitable<void> NativeVideoToolboxSessionPublisher::runStartTask(
    std::weak_ptr<NativeVideoToolboxSessionPublisher> weak) {
  auto self = weak.lock();
  if (!self) co_return;
  const std::uint64_t generation = self->generation_;
  std::string failure;
  try {
    co_await self->startSession(generation);
    co_return;
  } catch (const StartCancelled&) {
    co_return;
  } catch (const std::system_error& error) {
    if (isCancellation(error)) co_return;
    failure = "The native video session could not start.";
  } catch (const PublisherFailure& error) {
    failure = error.what();
  }
  if (self->generation_ != generation) co_return;
  // Nothing else would ever stop a capture and an encoder a failed start
  // left running.
  self->stopMediaAfterFailedStart();
  self->postSignal("error", {{"phase", JSONValue::string("mac_native_videotoolbox_start")},
                             {"message", JSONValue::string(failure)}});
}

asio::awaitable<void> NativeVideoToolboxSessionPublisher::startSession(std::uint64_t generation) {
  auto checkStillMine = [this, generation] {
    if (generation_ != generation) throw StartCancelled{};
  };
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
    if (auto self = weak.lock()) self->signals_.postLocalIceCandidate(candidate);
  };
  observer.onIceConnectionStateChange = [weak](rtc::IceConnectionState state) {
    if (auto self = weak.lock()) self->updateLiveness(livenessOf(state));
  };
  observer.onConnectionStateChange = [weak](rtc::PeerConnectionState state) {
    if (auto self = weak.lock()) self->updateLiveness(livenessOf(state));
  };
  observer.onRemoteAudioTrack = [weak](const std::string& trackId) {
    // One phone track at a time; the renderer goes with the newest.
    if (auto self = weak.lock()) self->phoneAudioTrack_ = trackId;
  };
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

  // 16-17. The offer.
  const std::shared_ptr<rtc::PeerConnection> peer = peerConnection_;
  const rtc::MadeDescription offer = co_await rtc::createOffer(peer);
  checkStillMine();
  if (!offer.description) {
    throw PublisherFailure(
        NativeVideoToolboxPublisherError(NativeVideoToolboxPublisherError::Kind::peerConnectionUnavailable)
            .description());
  }
  const rtc::SessionDescription& local = *offer.description;
  const std::string localError = co_await rtc::setLocalDescription(peer, local);
  checkStillMine();
  if (!localError.empty()) throw PublisherFailure(localError);

  // 18. Answers and candidates of earlier attempts are not taken up again.
  co_await signals_.skipStoredSignals();
  checkStillMine();

  // 19. The offer goes out; a failed post is not the end.
  JSONObject payload = rtc::signalPayloadForSessionDescription(local);
  payload["role"] = JSONValue::string("native-videotoolbox-offer");
  const std::string offerType = "offer";
  (void)co_await api_.sendAgentSignal(agentToken_, sessionId_, offerType, std::move(payload));
  checkStillMine();

  // 20-22.
  startSignalTasks();
  if (!clipboardTask_->active) spawn(*clipboardTask_, runClipboardWatcher(weak_from_this()));
  startDeadClientReaper();
}

void NativeVideoToolboxSessionPublisher::createChannels() {
  std::weak_ptr<NativeVideoToolboxSessionPublisher> weak = weak_from_this();
  MainExecutor* main = &environment_.main;
  const bool wakeOnBufferedAmount = environment_.settings.bufferedAmountCallbackWake;
  for (const DataChannelOptions& options : dataChannelsOpenedBy(DataChannelPublisherKind::nativeVideo)) {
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
      // On the signalling thread. The handler and the fast path live in the
      // publisher; a message that arrives as it goes finds nothing to call.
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
        // The last reference, should the owner have let go meanwhile, is
        // dropped on the main actor, where the publisher's teardown belongs.
        main->post([self = std::move(self)] {});
      };
      if (label == VantrelDataChannelLabel::nativeVideo && wakeOnBufferedAmount) {
        observer.onBufferedAmountLow = [weak, weakChannel = std::weak_ptr<rtc::DataChannel>(created)](std::uint64_t) {
          if (auto self = weak.lock()) self->nativeFrameSender_->handleBufferedAmountChange(weakChannel);
        };
      }
      created->setObserver(observer);
    }
    if (label == VantrelDataChannelLabel::nativeVideo) nativeFrameSender_->setNativeVideoDataChannel(created);
    if (label == VantrelDataChannelLabel::telemetry) nativeFrameSender_->setTelemetryDataChannel(created);
    if (label == VantrelDataChannelLabel::macAudio) {
      macAudioStreamer_ = makeMacSystemAudioDataChannelStreamer([weak](Bytes packet) {
        if (auto self = weak.lock()) self->sendMacAudioPacket(std::move(packet));
      });
    }
  }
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
  auto encoder = NativeVideoToolboxEncoder::create(
      encoderQueue_, environment_.clock, settings, std::move(encoderOptions),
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
  tileLane_ = NativeTileFastLane::create(tileQueue_, environment_.clock, settings, [weakSender](Bytes packet) {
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
  const bool polling = selectsPollingCaptureBackend(settings);
  auto makeDevice = environment_.makeCaptureDevice;
  captureOptions.makeDevice = [makeDevice, polling]() -> std::unique_ptr<ScreenCaptureDevice> {
    return makeDevice ? makeDevice(!polling) : nullptr;
  };
  auto capture = polling ? NativeAVFoundationScreenCapture::create(captureQueue_, environment_.clock, settings,
                                                                   std::move(captureOptions), onFrame)
                         : NativeScreenCapture::create(captureQueue_, environment_.clock, settings,
                                                       std::move(captureOptions), onFrame);
  encoder_ = encoder;
  captureSource_ = capture;
  captureSource_->setCropChangeHandler(requestKeyFrame);
}

void NativeVideoToolboxSessionPublisher::stopMediaAfterFailedStart() {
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
  ++generation_;
  for (TaskSlot* slot : {deadClientReaperTask_.get(), startTask_.get(), signalTask_.get(), signalPollTask_.get(),
                         clipboardTask_.get()}) {
    cancel(*slot);
  }
  if (captureSource_) captureSource_->stop();
  captureSource_.reset();
  if (encoder_) encoder_->stop();
  encoder_.reset();
  nativeFrameSender_->reset();
  tileLane_.reset();
  for (auto* field : {&nativeVideoDataChannel_, &clipboardDataChannel_, &commandDataChannel_, &inputDataChannel_,
                      &telemetryDataChannel_, &macAudioDataChannel_, &phoneMicrophoneDataChannel_}) {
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
  postSignal("disconnected", {{"reason", JSONValue::string("native_publisher_stopped")}});
  if (!wasStopped && onDidStop_) onDidStop_();
  co_return;
}

// ---- signalling ----

void NativeVideoToolboxSessionPublisher::startSignalTasks() {
  if (signalTask_->active) return;
  spawn(*signalTask_, runSignalTask(weak_from_this()));
  cancel(*signalPollTask_);
  spawn(*signalPollTask_, runSignalPollLoop(weak_from_this()));
}

SessionSignalIntake::Handler NativeVideoToolboxSessionPublisher::signalHandler() {
  return [weak = weak_from_this()](VantrelSignal signal) -> asio::awaitable<void> {
    if (auto self = weak.lock()) co_await self->handleSignal(std::move(signal));
  };
}

asio::awaitable<void> NativeVideoToolboxSessionPublisher::handleSignalPage() {
  auto self = shared_from_this();
  // Named, not a temporary of the co_await expression (GCC 12 destroys
  // those twice).
  const SessionSignalIntake::Handler handler = signalHandler();
  co_await signals_.handlePage(handler);
}

asio::awaitable<void> NativeVideoToolboxSessionPublisher::runSignalTask(
    std::weak_ptr<NativeVideoToolboxSessionPublisher> weak) {
  try {
    Sleeper* sleeper = nullptr;
    asio::any_io_executor executor;
    if (auto self = weak.lock()) {
      co_await self->handleSignalPage();
      sleeper = &self->environment_.sleeper;
      executor = self->mainExecutor();
    }
    if (!sleeper) co_return;
    // Holds no reference of its own between steps: letting the publisher go
    // ends it at its next step.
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

asio::awaitable<void> NativeVideoToolboxSessionPublisher::runSignalPollLoop(
    std::weak_ptr<NativeVideoToolboxSessionPublisher> weak) {
  Sleeper* sleeper = nullptr;
  if (auto self = weak.lock()) sleeper = &self->environment_.sleeper;
  if (!sleeper) co_return;
  try {
    while (!(co_await cancellationRequested())) {
      if (auto self = weak.lock()) co_await self->handleSignalPage();
      co_await sleepFor(*sleeper, 100ms);
    }
  } catch (const std::system_error& error) {
    if (!isCancellation(error)) throw;
  }
}

asio::awaitable<void> NativeVideoToolboxSessionPublisher::handleSignal(VantrelSignal signal) {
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
    auto viewport = parseViewport(payload);
    if (viewport && captureSource_) captureSource_->updateViewport(viewport);
    co_return;
  }
  NativeScreenStreamQuality quality = NativeScreenStreamQuality::native;
  auto named = payload.find("quality");
  if (named != payload.end() && named->second.asString()) {
    quality = NativeScreenStreamQuality::fromRawValue(*named->second.asString()).value_or(quality);
  }
  applyNativeStreamSettings(quality, speedMode, override);
  if (auto viewport = parseViewport(payload); viewport && captureSource_) captureSource_->updateViewport(viewport);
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
    if (!hasStopped_) {
      transportLiveness_ = NativeTransportLiveness::dead;
      evaluateDeadClient();
    }
    return;
  }
  if (state != rtc::DataChannelState::open) return;
  if (label == VantrelDataChannelLabel::clipboard) {
    sendClipboardUpdate(true);
  } else if (label == VantrelDataChannelLabel::nativeVideo) {
    videoChannelEverOpened_ = true;
    nativeFrameSender_->handleNativeVideoChannelStateChange();
  }
}

asio::awaitable<void> NativeVideoToolboxSessionPublisher::runClipboardWatcher(
    std::weak_ptr<NativeVideoToolboxSessionPublisher> weak) {
  Sleeper* sleeper = nullptr;
  if (auto self = weak.lock()) {
    sleeper = &self->environment_.sleeper;
    self->sendClipboardUpdate(true);
  }
  if (!sleeper) co_return;
  try {
    while (true) {
      co_await sleepFor(*sleeper, 300ms);
      if (co_await cancellationRequested()) co_return;
      if (auto self = weak.lock()) self->sendClipboardUpdate(false);
    }
  } catch (const std::system_error& error) {
    if (!isCancellation(error)) throw;
  }
}

void NativeVideoToolboxSessionPublisher::sendClipboardUpdate(bool force) {
  if (!clipboardDataChannel_ || clipboardDataChannel_->readyState() != rtc::DataChannelState::open) return;
  if (!environment_.clipboard) return;
  const auto count = static_cast<std::int64_t>(environment_.clipboard->changeCount());
  if (!force && count == lastClipboardChangeCount_) return;
  lastClipboardChangeCount_ = count;
  const std::string text = environment_.clipboard->readText().value_or("");
  VantrelClipboardDataChannelMessage message(text, count, timestampFormatter_.format(environment_.clock.wallNow()));
  auto encoded = json::encode(message);
  if (!encoded.ok()) return;
  // Text above the peer's largest message would break the channel: that
  // change is not sent (and not retried).
  if (encoded.value().size() > clipboardDataChannel_->maxMessageSize()) return;
  clipboardDataChannel_->sendText(encoded.value());
}

void NativeVideoToolboxSessionPublisher::applyMacAudioControl(bool enabled) {
  if (!macAudioStreamer_) return;
  if (!enabled) {
    macAudioStreamer_->stop();
    return;
  }
  if (!macAudioStreamer_->start().ok()) macAudioStreamer_->stop();
}

void NativeVideoToolboxSessionPublisher::sendMacAudioPacket(Bytes packet) {
  environment_.main.post([weak = weak_from_this(), packet = std::move(packet)] {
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

double NativeVideoToolboxSessionPublisher::uptimeSeconds() const {
  return static_cast<double>(uptimeNanoseconds(environment_.clock.now())) / 1e9;
}

void NativeVideoToolboxSessionPublisher::startDeadClientReaper() {
  if (!environment_.settings.deadClientReaper) return;
  cancel(*deadClientReaperTask_);
  spawn(*deadClientReaperTask_,
        runDeadClientReaper(weak_from_this(), std::chrono::seconds(environment_.settings.deadClientPollSeconds)));
}

asio::awaitable<void> NativeVideoToolboxSessionPublisher::runDeadClientReaper(
    std::weak_ptr<NativeVideoToolboxSessionPublisher> weak, std::chrono::nanoseconds poll) {
  Sleeper* sleeper = nullptr;
  if (auto self = weak.lock()) sleeper = &self->environment_.sleeper;
  if (!sleeper) co_return;
  try {
    while (!(co_await cancellationRequested())) {
      co_await sleepFor(*sleeper, poll);
      auto self = weak.lock();
      if (!self || (co_await cancellationRequested())) co_return;
      if (!self->hasStopped_ && self->peerConnection_) self->evaluateDeadClient();
    }
  } catch (const std::system_error& error) {
    if (!isCancellation(error)) throw;
  }
}

void NativeVideoToolboxSessionPublisher::evaluateDeadClient() {
  if (!environment_.settings.deadClientReaper) return;
  const std::uint64_t buffered = nativeVideoDataChannel_ ? nativeVideoDataChannel_->bufferedAmount() : 0;
  auto reason = deadClientReaperPolicy_.evaluate(transportLiveness_, videoChannelEverOpened_, buffered,
                                                 static_cast<std::uint64_t>(environment_.settings.highBufferedBytes),
                                                 uptimeSeconds());
  if (!reason || hasStopped_) return;
  // Set first: the stop below then calls no onDidStop, and no second reap
  // starts.
  hasStopped_ = true;
  asio::co_spawn(
      mainExecutor(),
      [weak = weak_from_this(), reason = *reason]() -> asio::awaitable<void> {
        auto self = weak.lock();
        if (!self) co_return;
        co_await self->stop();
        const std::string endReason = deadClientEndReason(reason);
        (void)co_await self->api_.endAgentSession(self->agentToken_, self->sessionId_, endReason);
      },
      asio::detached);
}

}  // namespace vantrel
