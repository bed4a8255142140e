#include "agent/native/SessionPublisherCore.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "core/concurrency/Tasks.h"
#include "platform/rtc/PeerConnectionAwaitables.h"
#include "platform/rtc/SignalPayloads.h"

namespace vantrel {

namespace {

using namespace std::chrono_literals;

bool isCancellation(const std::system_error& error) { return error.code() == asio::error::operation_aborted; }

asio::awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

// System audio waits while its channel holds this much.
constexpr std::uint64_t kMacAudioBufferedLimit = 196'608;

}  // namespace

// ---- the channels' side: what the data-channel handler needs ----

class SessionPublisherCore::ChannelContext final : public DataChannelHostContext {
 public:
  ChannelContext(std::weak_ptr<SessionPublisherCore> core, std::string sessionId, std::optional<std::string> pinnedKey,
                 std::shared_ptr<MacIncomingPhoneAudioRenderer> renderer, std::function<void()> requestKeyFrame,
                 const Clock& clock)
      : core_(std::move(core)),
        sessionId_(std::move(sessionId)),
        pinnedKey_(std::move(pinnedKey)),
        renderer_(std::move(renderer)),
        requestKeyFrame_(std::move(requestKeyFrame)),
        clock_(clock) {}

  std::string hostSessionId() const override { return sessionId_; }
  std::optional<std::string> pinnedControllerPublicKey() const override { return pinnedKey_; }
  void requestKeyFrame() override {
    if (requestKeyFrame_) requestKeyFrame_();
  }
  void setMacAudioStreaming(bool enabled) override {
    if (auto core = core_.lock()) core->applyMacAudioControl(enabled);
  }
  void phoneMicrophoneData(std::string_view bytes) override {
    auto packet = VantrelMacAudioPacket::decode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!packet) return;
    if (auto buffer = MacIncomingPhoneAudioRenderer::makePCMBuffer(*packet)) renderer_->render(*buffer);
  }
  bool sendOnCommandsChannel(const std::string& text) override {
    auto core = core_.lock();
    if (!core) return false;
    auto commands = core->channel(VantrelDataChannelLabel::commands);
    if (!commands || commands->readyState() != rtc::DataChannelState::open) return false;
    return commands->sendText(text);
  }
  std::chrono::system_clock::time_point now() override { return clock_.wallNow(); }

 private:
  std::weak_ptr<SessionPublisherCore> core_;
  const std::string sessionId_;
  const std::optional<std::string> pinnedKey_;
  std::shared_ptr<MacIncomingPhoneAudioRenderer> renderer_;
  const std::function<void()> requestKeyFrame_;
  const Clock& clock_;
};

// ---- construction ----

std::shared_ptr<SessionPublisherCore> SessionPublisherCore::create(Options options, SessionSignalIntake signals) {
  std::function<void()> requestKeyFrame = std::move(options.requestKeyFrame);
  auto core = std::shared_ptr<SessionPublisherCore>(new SessionPublisherCore(std::move(options), std::move(signals)));
  core->channelContext_ =
      std::make_shared<ChannelContext>(core, core->sessionId_, core->controllerPublicKey_, core->phoneAudioRenderer_,
                                       std::move(requestKeyFrame), core->clock_);
  core->dataChannelHandler_ = std::make_unique<DataChannelHostHandler>(
      core->kind_, *core->channelContext_, core->executor_, *core->lowLatencyInputFastPath_);
  return core;
}

SessionPublisherCore::SessionPublisherCore(Options options, SessionSignalIntake signals)
    : main_(options.main),
      clock_(options.clock),
      sleeper_(options.sleeper),
      clipboard_(options.clipboard),
      api_(std::move(options.api)),
      agentToken_(std::move(options.agentToken)),
      sessionId_(std::move(options.sessionId)),
      controllerPublicKey_(std::move(options.controllerPublicKey)),
      kind_(options.kind),
      executor_(options.executor),
      lowLatencyInputFastPath_(std::move(options.fastPath)),
      onLowLatencyInputApplied_(std::move(options.onLowLatencyInputApplied)),
      signals_(std::move(signals)),
      timestampFormatter_(VantrelISO8601::makeFormatter()),
      phoneAudioRenderer_(std::make_shared<MacIncomingPhoneAudioRenderer>(
          options.runtimes, makeMacVirtualMicrophoneSink(
                                options.environment ? options.environment : processEnvironment(), options.runtimes))) {}

SessionPublisherCore::~SessionPublisherCore() = default;

// ---- tasks ----

void SessionPublisherCore::spawn(TaskSlot& slot, asio::awaitable<void> body) {
  slot.signal = std::make_shared<asio::cancellation_signal>();
  slot.active = true;
  auto signal = slot.signal;
  // The handler keeps the signal for as long as the task runs.
  asio::co_spawn(main_.asioExecutor(), std::move(body),
                 asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
}

void SessionPublisherCore::cancel(TaskSlot& slot) {
  if (slot.active && slot.signal) slot.signal->emit(asio::cancellation_type::terminal);
  slot.active = false;
}

// ---- start and stop ----

void SessionPublisherCore::checkStillCurrent(std::uint64_t generation) const {
  if (generation_ != generation) throw SessionStartCancelled{};
}

void SessionPublisherCore::start(std::shared_ptr<void> owner,
                                 std::function<asio::awaitable<void>(std::uint64_t generation)> start,
                                 std::string phase, std::string fallback, std::function<void()> stopMedia) {
  VANTREL_ASSERT_MAIN(main_);
  if (startTask_.active) return;
  auto body = [](std::shared_ptr<void> owner, std::weak_ptr<SessionPublisherCore> weak,
                 std::function<asio::awaitable<void>(std::uint64_t)> start, std::string phase, std::string fallback,
                 std::function<void()> stopMedia) -> asio::awaitable<void> {
    auto self = weak.lock();
    if (!self) co_return;
    const std::uint64_t generation = self->generation_;
    std::string message;
    try {
      co_await start(generation);
      co_return;
    } catch (const SessionStartCancelled&) {
      co_return;
    } catch (const std::system_error& error) {
      if (isCancellation(error)) co_return;
      message = fallback;
    } catch (const SessionSignalFailure& error) {
      message = error.what();
    }
    if (self->generation_ != generation) co_return;
    stopMedia();
    self->signals_.post("error", {{"phase", JSONValue::string(phase)}, {"message", JSONValue::string(message)}});
  };
  spawn(startTask_, body(std::move(owner), weak_from_this(), std::move(start), std::move(phase), std::move(fallback),
                         std::move(stopMedia)));
}

asio::awaitable<void> SessionPublisherCore::offer(std::shared_ptr<rtc::PeerConnection> peer, std::string role,
                                                  std::uint64_t generation, std::string unavailable,
                                                  SessionSignalIntake::Handler handler) {
  auto self = shared_from_this();
  const rtc::MadeDescription made = co_await rtc::createOffer(peer);
  checkStillCurrent(generation);
  if (!made.description) throw SessionSignalFailure(unavailable);
  const rtc::SessionDescription& local = *made.description;
  const std::string localError = co_await rtc::setLocalDescription(peer, local);
  checkStillCurrent(generation);
  if (!localError.empty()) throw SessionSignalFailure(localError);

  // Answers and candidates of earlier attempts are not taken up again.
  co_await signals_.skipStoredSignals();
  checkStillCurrent(generation);

  // The offer goes out; a failed post is not the end.
  JSONObject payload = rtc::signalPayloadForSessionDescription(local);
  payload["role"] = JSONValue::string(role);
  const std::string offerType = "offer";
  (void)co_await api_.sendAgentSignal(agentToken_, sessionId_, offerType, std::move(payload));
  checkStillCurrent(generation);

  startSignalTasks(std::move(handler));
  startClipboardWatcher();
}

asio::awaitable<bool> SessionPublisherCore::handleNegotiation(std::shared_ptr<StreamingSessionPublisher> publisher,
                                                              std::shared_ptr<rtc::PeerConnection> peer,
                                                              const VantrelSignal& signal) {
  auto self = shared_from_this();
  if (signal.type == "answer") {
    const std::uint64_t generation = generation_;
    const std::function<bool()> stillCurrent = [this, generation] { return generation_ == generation; };
    co_await signals_.applyAnswer(peer, signal.payload, stillCurrent);
  } else if (signal.type == "ice") {
    co_await signals_.addRemoteCandidate(peer, signal.payload);
  } else if (signal.type == "disconnected") {
    co_await publisher->stop();
  } else {
    co_return false;
  }
  co_return true;
}

void SessionPublisherCore::stopTasks() {
  ++generation_;
  for (TaskSlot* slot : {&reaperTask_, &startTask_, &signalTask_, &signalPollTask_, &clipboardTask_}) cancel(*slot);
}

void SessionPublisherCore::finishStop(std::shared_ptr<rtc::PeerConnection>& peer, std::string reason) {
  closeChannelsAndAudio();
  if (peer) peer->close();
  peer.reset();
  signals_.reset();
  signals_.post("disconnected", {{"reason", JSONValue::string(reason)}});
}

void SessionPublisherCore::startSignalTasks(SessionSignalIntake::Handler handler) {
  if (signalTask_.active) return;
  signalHandler_ = std::move(handler);
  spawn(signalTask_, runSignalTask(weak_from_this()));
  cancel(signalPollTask_);
  spawn(signalPollTask_, runSignalPollLoop(weak_from_this()));
}

asio::awaitable<void> SessionPublisherCore::handleSignalPage() {
  auto self = shared_from_this();
  // Named, not a temporary of the co_await expression (GCC 12 destroys
  // those twice).
  const SessionSignalIntake::Handler handler = signalHandler_;
  co_await signals_.handlePage(handler);
}

asio::awaitable<void> SessionPublisherCore::runSignalTask(std::weak_ptr<SessionPublisherCore> weak) {
  try {
    Sleeper* sleeper = nullptr;
    asio::any_io_executor executor;
    if (auto self = weak.lock()) {
      co_await self->handleSignalPage();
      sleeper = &self->sleeper_;
      executor = self->main_.asioExecutor();
    }
    if (!sleeper) co_return;
    // Holds no reference of its own between steps: letting the publisher go
    // ends it at its next step.
    const std::function<SessionSignalIntake::Locked()> lock = [weak]() -> SessionSignalIntake::Locked {
      auto self = weak.lock();
      if (!self) return {};
      return {self, &self->signals_, self->signalHandler_};
    };
    co_await SessionSignalIntake::followEventStream(lock, *sleeper, executor);
  } catch (const std::system_error& error) {
    if (!isCancellation(error)) throw;
  }
}

asio::awaitable<void> SessionPublisherCore::runSignalPollLoop(std::weak_ptr<SessionPublisherCore> weak) {
  Sleeper* sleeper = nullptr;
  if (auto self = weak.lock()) sleeper = &self->sleeper_;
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

void SessionPublisherCore::startClipboardWatcher() {
  if (!clipboardTask_.active) spawn(clipboardTask_, runClipboardWatcher(weak_from_this()));
}

asio::awaitable<void> SessionPublisherCore::runClipboardWatcher(std::weak_ptr<SessionPublisherCore> weak) {
  Sleeper* sleeper = nullptr;
  if (auto self = weak.lock()) {
    sleeper = &self->sleeper_;
    self->sendClipboardUpdate(true);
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

void SessionPublisherCore::startReaperLoop(std::chrono::nanoseconds poll, std::function<void()> tick) {
  cancel(reaperTask_);
  spawn(reaperTask_, runReaperLoop(weak_from_this(), poll, std::move(tick)));
}

asio::awaitable<void> SessionPublisherCore::runReaperLoop(std::weak_ptr<SessionPublisherCore> weak,
                                                          std::chrono::nanoseconds poll, std::function<void()> tick) {
  Sleeper* sleeper = nullptr;
  if (auto self = weak.lock()) sleeper = &self->sleeper_;
  if (!sleeper) co_return;
  try {
    while (!(co_await cancelled())) {
      co_await sleepFor(*sleeper, poll);
      auto self = weak.lock();
      if (!self || (co_await cancelled())) co_return;
      tick();
    }
  } catch (const std::system_error& error) {
    if (!isCancellation(error)) throw;
  }
}

void SessionPublisherCore::reap(std::weak_ptr<StreamingSessionPublisher> publisher, std::string reason) {
  asio::co_spawn(
      main_.asioExecutor(),
      [weak = std::move(publisher), core = weak_from_this(), reason = std::move(reason)]() -> asio::awaitable<void> {
        auto self = weak.lock();
        auto owner = core.lock();
        if (!self || !owner) co_return;
        co_await self->stop();
        (void)co_await owner->api_.endAgentSession(owner->agentToken_, owner->sessionId_, reason);
      },
      asio::detached);
}

void SessionPublisherCore::readSignalsThen(std::function<void()> then) {
  asio::co_spawn(
      main_.asioExecutor(),
      [weak = weak_from_this(), generation = generation_, then = std::move(then)]() -> asio::awaitable<void> {
        if (auto self = weak.lock(); self && self->signalHandler_) co_await self->handleSignalPage();
        if (auto self = weak.lock(); self && self->generation_ == generation) then();
      },
      [](std::exception_ptr) {});
}

// ---- channels ----

std::shared_ptr<rtc::DataChannel> SessionPublisherCore::channel(std::string_view label) const {
  for (std::size_t index = 0; index < kChannelLabels.size(); ++index) {
    if (kChannelLabels[index] == label) return channels_[index];
  }
  return nullptr;
}

void SessionPublisherCore::createChannels(rtc::PeerConnection& peer, ChannelStateHandler onStateChange,
                                          ChannelExtension extend) {
  std::weak_ptr<SessionPublisherCore> weak = weak_from_this();
  MainExecutor* main = &main_;
  for (const DataChannelOptions& options : dataChannelsOpenedBy(kind_)) {
    rtc::DataChannelOptions init;
    init.ordered = options.ordered;
    init.maxRetransmits = options.maxRetransmits;
    if (options.protocol) init.protocol = std::string(*options.protocol);
    const std::string label(options.label);
    auto created = peer.createDataChannel(label, init);
    for (std::size_t index = 0; index < kChannelLabels.size(); ++index) {
      if (kChannelLabels[index] == label) channels_[index] = created;
    }
    rtc::DataChannel::Observer observer;
    observer.onStateChange = [weak, label, onStateChange](rtc::DataChannelState state) {
      auto self = weak.lock();
      if (!self) return;
      if (state == rtc::DataChannelState::open && label == VantrelDataChannelLabel::clipboard) {
        self->sendClipboardUpdate(true);
      }
      if (onStateChange) onStateChange(label, state);
    };
    // On the signalling strand, except input, which the handler admits on
    // the transport's thread straight to the input runtime: the strand is
    // every connection's, and the video's buffered-amount wake-ups queue
    // there too. The handler and the fast path live here; a message that
    // arrives as the publisher goes finds nothing to call.
    observer.messagesOnTransportThread = label == VantrelDataChannelLabel::input;
    observer.onMessage = [weak, label, main](std::span<const std::uint8_t> bytes, bool isBinary) {
      auto self = weak.lock();
      if (!self) return;
      self->handleChannelMessage(label, bytes, isBinary);
      // The last reference, should the owner have let go meanwhile, is
      // dropped on the main actor, where the teardown belongs.
      main->post([self = std::move(self)] {});
    };
    if (extend) extend(label, created, observer);
    if (created) created->setObserver(observer);
    if (label == VantrelDataChannelLabel::macAudio) {
      macAudioStreamer_ = makeMacSystemAudioDataChannelStreamer([weak](Bytes packet) {
        if (auto self = weak.lock()) self->sendMacAudioPacket(std::move(packet));
      });
    }
  }
}

void SessionPublisherCore::handleChannelMessage(const std::string& label, std::span<const std::uint8_t> bytes,
                                                bool isBinary) {
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  switch (dataChannelHandler_->receive(label, isBinary, view)) {
    case DataChannelHostHandler::Disposition::lowLatencyInputTaken:
      if (lowLatencyInputAppliedOnce_.fire() && onLowLatencyInputApplied_) onLowLatencyInputApplied_();
      break;
    case DataChannelHostHandler::Disposition::handleOnMainActor:
      main_.post([weak = weak_from_this(), text = std::string(view)] {
        if (auto self = weak.lock()) self->dataChannelHandler_->handleText(text);
      });
      break;
    case DataChannelHostHandler::Disposition::keyFrameRequested:
      // Requests that come before the main actor takes this one are this one.
      if (!keyFrameRequestQueued_.exchange(true)) {
        main_.post([weak = weak_from_this()] {
          auto self = weak.lock();
          if (!self) return;
          self->keyFrameRequestQueued_ = false;
          self->channelContext_->requestKeyFrame();
        });
      }
      break;
    case DataChannelHostHandler::Disposition::done: break;
  }
}

void SessionPublisherCore::observePhoneAudio(rtc::PeerConnection::Observer& observer) {
  observer.onRemoteAudioTrack = [weak = weak_from_this()](const std::string& trackId) {
    if (auto self = weak.lock()) self->phoneAudioTrack_ = trackId;
  };
  // Straight from the streaming thread, as the packets go from the channel's.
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
}

void SessionPublisherCore::closeChannelsAndAudio() {
  for (auto& channel : channels_) {
    if (channel) {
      channel->setObserver({});
      channel->close();
      channel.reset();
    }
  }
  if (macAudioStreamer_) macAudioStreamer_->stop();
  macAudioStreamer_.reset();
  phoneAudioTrack_.reset();
  phoneAudioRenderer_->stop();
}

void SessionPublisherCore::sendClipboardUpdate(bool force) {
  auto clipboardChannel = channel(VantrelDataChannelLabel::clipboard);
  if (!clipboardChannel || clipboardChannel->readyState() != rtc::DataChannelState::open) return;
  if (!clipboard_) return;
  const auto count = static_cast<std::int64_t>(clipboard_->changeCount());
  if (!force && count == lastClipboardChangeCount_) return;
  lastClipboardChangeCount_ = count;
  const std::string text = clipboard_->readText().value_or("");
  VantrelClipboardDataChannelMessage message(text, count, timestampFormatter_.format(clock_.wallNow()));
  auto encoded = json::encode(message);
  if (!encoded.ok()) return;
  // Text above the peer's largest message would break the channel: that
  // change is not sent (and not retried).
  if (encoded.value().size() > clipboardChannel->maxMessageSize()) return;
  clipboardChannel->sendText(encoded.value());
}

void SessionPublisherCore::applyMacAudioControl(bool enabled) {
  if (!macAudioStreamer_) return;
  if (!enabled) {
    macAudioStreamer_->stop();
    return;
  }
  if (!macAudioStreamer_->start().ok()) macAudioStreamer_->stop();
}

void SessionPublisherCore::sendMacAudioPacket(Bytes packet) {
  main_.post([weak = weak_from_this(), packet = std::move(packet)] {
    auto self = weak.lock();
    if (!self) return;
    auto macAudio = self->channel(VantrelDataChannelLabel::macAudio);
    if (!macAudio || macAudio->readyState() != rtc::DataChannelState::open ||
        macAudio->bufferedAmount() >= kMacAudioBufferedLimit) {
      return;
    }
    macAudio->send(packet, true);
  });
}

}  // namespace vantrel
