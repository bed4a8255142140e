#include "controller/viewer/NativeVideoReceiver.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <chrono>

#include "core/api/SignalReplay.h"
#include "core/concurrency/Tasks.h"
#include "core/encoding/Base64.h"
#include "core/identity/CommandCryptoCache.h"
#include "core/identity/UUID.h"
#include "core/model/SealedTraffic.h"
#include "core/model/Sessions.h"
#include "core/realtime/DataChannel.h"
#include "core/realtime/IceCandidateFilter.h"
#include "core/util/ISO8601.h"
#include "core/util/Text.h"
#include "platform/rtc/PeerConnectionAwaitables.h"
#include "platform/rtc/SignalPayloads.h"

namespace vantrel {

namespace ReceiverText = MacNativeReceiverStatus;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kSeedMaxPages = 16;
constexpr std::int64_t kSeedMaxSignals = 2048;
constexpr auto kPollInterval = 100ms;

std::uint64_t uptimeNanoseconds(Clock::Instant instant) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count());
}

bool isValidSequence(std::int64_t sequence) { return sequence >= 1 && sequence <= kMaxSafeInteger; }

// The offer in a signal: "sdp" required; the type from "sdpType", else
// "type"; anything but an answer, provisional answer or rollback is an offer.
std::optional<rtc::SessionDescription> receiverSessionDescriptionFromSignalPayload(const JSONObject& payload) {
  JSONObject copy = payload;
  std::string type = "offer";
  for (const char* key : {"sdpType", "type"}) {
    auto it = payload.find(key);
    if (it != payload.end() && it->second.asString() && !it->second.asString()->empty()) {
      type = asciiLowercased(*it->second.asString());
      break;
    }
  }
  if (type != "answer" && type != "pranswer" && type != "rollback") type = "offer";
  copy["sdpType"] = JSONValue::string(type);
  copy.erase("type");
  return rtc::sessionDescriptionFromSignalPayload(copy);
}

bool isOpen(const std::shared_ptr<rtc::DataChannel>& channel) {
  return channel && channel->readyState() == rtc::DataChannelState::open;
}

bool isUsable(const std::shared_ptr<rtc::DataChannel>& channel) {
  return isOpen(channel) && channel->bufferedAmount() < MacDesktopNativeVideoReceiver::kCongestedBufferedAmount;
}

}  // namespace

// The receiver's coroutines; each holds the receiver weakly across waits.
struct ReceiverCoroutines {
  using Receiver = MacDesktopNativeVideoReceiver;

  static asio::awaitable<void> start(std::weak_ptr<Receiver> weak) {
    {
      auto self = weak.lock();
      if (!self) co_return;
      auto transport = co_await self->options_.api->controllerSessionTransport(self->options_.controllerToken,
                                                                               self->options_.sessionId);
      if (self->isStopped_) co_return;
      if (!transport) {
        self->fail(std::string(ReceiverText::failedPrefix) + transport.error().description());
        co_return;
      }
      rtc::Configuration configuration;
      for (const VantrelICEServer& server : self->options_.connectionPolicy.filterICEServers(transport->iceServers)) {
        configuration.iceServers.push_back({server.urls, server.username, server.credential});
      }
      configuration.localAddresses = self->options_.localAddresses;
      configuration.allowLinkLocal = self->options_.allowLinkLocal;
      rtc::PeerConnection::Observer observer;
      observer.onIceCandidate = [weak](const rtc::IceCandidate& candidate) {
        if (auto s = weak.lock()) s->postLocalIceCandidate(candidate);
      };
      observer.onConnectionStateChange = [weak](rtc::PeerConnectionState state) {
        auto s = weak.lock();
        if (!s || s->isStopped_) return;
        using S = rtc::PeerConnectionState;
        if (state == S::connecting || state == S::connected) s->progress();
        if (state == S::failed || state == S::closed) s->fail(ReceiverText::connectionFailed);
      };
      observer.onIceConnectionStateChange = [weak](rtc::IceConnectionState state) {
        auto s = weak.lock();
        if (!s || s->isStopped_) return;
        using S = rtc::IceConnectionState;
        if (state == S::checking || state == S::connected || state == S::completed) s->progress();
        if (state == S::failed) s->fail(ReceiverText::iceFailed);
      };
      observer.onDataChannel = [weak](std::shared_ptr<rtc::DataChannel> channel) {
        if (auto s = weak.lock(); s && !s->isStopped_) s->dataChannelOpened(std::move(channel));
      };
      self->peerConnection_ =
          self->options_.peerConnections ? self->options_.peerConnections->create(configuration, observer) : nullptr;
      if (!self->peerConnection_) {
        self->fail(std::string(ReceiverText::failedPrefix) + ReceiverText::peerConnectionUnavailable);
        co_return;
      }
      self->progress();
      self->setStatus(ReceiverText::waitingForOffer);

      // Read again from the newest offer on; older offers never.
      auto api = self->options_.api;
      const std::string token = self->options_.controllerToken;
      const std::string sessionId = self->options_.sessionId;
      auto snapshot = co_await VantrelSignalReplayPolicy::collectSnapshot(
          kSeedMaxPages, kSeedMaxSignals,
          [api, token, sessionId](std::int64_t cursor) { return api->controllerSignals(token, sessionId, cursor); });
      if (self->isStopped_) co_return;
      if (snapshot) {
        self->raiseCursor(VantrelSignalReplayPolicy::cursorBeforeLatestOffer(*snapshot));
      } else if (const auto* bounds = snapshot.error().boundsExceeded()) {
        self->raiseCursor(bounds->resumeCursor);
      }
    }
    // Every 100 ms; the host's local API has no event stream to wait on.
    while (true) {
      std::shared_ptr<Sleeper> sleeper;
      {
        auto self = weak.lock();
        if (!self || self->isStopped_) co_return;
        co_await pollOnce(self);
        sleeper = self->sleeper_;
      }
      co_await sleepFor(*sleeper, kPollInterval);
    }
  }

  static asio::awaitable<void> pollOnce(std::shared_ptr<Receiver> self) {
    auto page = co_await self->options_.api->controllerSignals(self->options_.controllerToken, self->options_.sessionId,
                                                               self->lastRemoteSignalSequence_);
    bool ok = page.ok();
    if (ok) {
      for (const VantrelSignal& signal : *page) {
        if (self->isStopped_) co_return;
        // The cursor moves first: a signal whose handling fails is not read again.
        self->raiseCursor(signal.sequence);
        if (!co_await handleSignal(self, signal)) {
          ok = false;
          break;
        }
      }
    }
    if (!ok && !self->isStopped_ && !self->state_.isVideoActive) self->setStatus(ReceiverText::pollingFailed);
  }

  static asio::awaitable<bool> handleSignal(std::shared_ptr<Receiver> self, const VantrelSignal& signal) {
    if (!self->peerConnection_) co_return true;
    // Signal pages hand back what this side posted too.
    if (signal.sender == signalSender::kController) co_return true;
    if (signal.type == "offer") co_return co_await handleOffer(self, signal);
    if (signal.type == "ice") co_return co_await handleIce(self, signal);
    if (signal.type == "disconnected" && self->localDescriptionSent_) self->stop();
    co_return true;
  }

  static asio::awaitable<bool> handleOffer(std::shared_ptr<Receiver> self, const VantrelSignal& signal) {
    if (!isValidSequence(signal.sequence)) co_return true;
    if (self->options_.offerAnswerFloor &&
        !(isValidSequence(*self->options_.offerAnswerFloor) && *self->options_.offerAnswerFloor < signal.sequence)) {
      co_return true;
    }
    auto peer = self->peerConnection_;
    if (self->localDescriptionSent_ || self->isApplyingRemoteOffer_ || peer->localDescription() ||
        peer->remoteDescription()) {
      co_return true;
    }
    auto offer = receiverSessionDescriptionFromSignalPayload(signal.payload);
    if (!offer) co_return true;
    self->isApplyingRemoteOffer_ = true;
    struct Clear {
      Receiver* r;
      ~Clear() { r->isApplyingRemoteOffer_ = false; }
    } clear{self.get()};

    if (!(co_await rtc::setRemoteDescription(peer, *offer)).empty()) co_return false;
    if (self->isStopped_ || self->peerConnection_ != peer || peer->localDescription()) co_return true;
    // Candidates that came before the offer go in before the answer is made.
    for (const auto& candidate : std::exchange(self->pendingRemoteIceCandidates_, {})) {
      if (!(co_await rtc::addIceCandidate(peer, candidate)).empty()) co_return false;
    }
    auto answer = co_await rtc::createAnswer(peer);
    if (!answer.description) co_return false;
    if (!(co_await rtc::setLocalDescription(peer, *answer.description)).empty()) co_return false;
    self->localDescriptionSent_ = true;
    self->answeredOfferSequence_ = signal.sequence;
    self->progress();
    JSONObject payload = rtc::signalPayloadForSessionDescription(*answer.description);
    payload["role"] = JSONValue::string(Receiver::kAnswerRole);
    auto posted = co_await self->options_.api->sendControllerSignal(self->options_.controllerToken,
                                                                    self->options_.sessionId, "answer", payload);
    if (!posted) co_return false;
    if (!self->isStopped_) self->setStatus(ReceiverText::connecting);
    co_return true;
  }

  static asio::awaitable<bool> handleIce(std::shared_ptr<Receiver> self, const VantrelSignal& signal) {
    auto candidate = rtc::iceCandidateFromSignalPayload(signal.payload);
    if (!candidate || !self->candidateAllowed(*candidate)) co_return true;
    if (!self->appliedCandidateKeys_.insert(rtc::iceCandidateKey(*candidate)).second) co_return true;
    auto peer = self->peerConnection_;
    if (peer->remoteDescription()) co_return (co_await rtc::addIceCandidate(peer, *candidate)).empty();
    self->pendingRemoteIceCandidates_.push_back(*candidate);
    co_return true;
  }
};

MacDesktopNativeVideoReceiver::MacDesktopNativeVideoReceiver(MainExecutor& main, Options options)
    : main_(main),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : SystemClock::shared()),
      sleeper_(options_.sleeper ? std::shared_ptr<Sleeper>(std::shared_ptr<Sleeper>{}, options_.sleeper)
                                : std::make_shared<AsioSleeper>(main.asioExecutor())),
      tasks_(std::make_unique<TaskGroup>()),
      commandKeys_(std::make_unique<CommandCryptoCache>()) {
  health_.lastProgressAt = clock_.now();
}

std::shared_ptr<MacDesktopNativeVideoReceiver> MacDesktopNativeVideoReceiver::create(MainExecutor& main,
                                                                                     Options options) {
  auto receiver = std::shared_ptr<MacDesktopNativeVideoReceiver>(new MacDesktopNativeVideoReceiver(main, options));
  std::weak_ptr<MacDesktopNativeVideoReceiver> weak = receiver;
  MacNativeVideoRenderer::Options rendererOptions;
  rendererOptions.clock = options.clock;
  rendererOptions.packetQueue = options.packetQueue;
  rendererOptions.onFrame = options.onFrame;
  rendererOptions.onReport = [&main, weak](const MacNativeRenderedFrameReport& report) {
    main.post([weak, stats = report.stats] {
      if (auto r = weak.lock()) r->handleRenderedFrame(stats);
    });
  };
  rendererOptions.onKeyFrameNeeded = [&main, weak] {
    main.post([weak] {
      if (auto r = weak.lock()) r->requestKeyFrame();
    });
  };
  receiver->renderer_ = MacNativeVideoRenderer::create(main, std::move(rendererOptions));
  return receiver;
}

MacDesktopNativeVideoReceiver::~MacDesktopNativeVideoReceiver() {
  tasks_->cancelAll();
  for (auto* channel : {&commandChannel_, &inputChannel_, &videoChannel_, &telemetryChannel_, &clipboardChannel_}) {
    if (*channel) (*channel)->setObserver({});
  }
  for (auto& channel : otherChannels_) channel->setObserver({});
  if (peerConnection_) peerConnection_->close();
}

void MacDesktopNativeVideoReceiver::publish() {
  if (onStateChange) onStateChange(state_);
}

void MacDesktopNativeVideoReceiver::setStatus(const char* status) {
  state_.status = status;
  publish();
}

void MacDesktopNativeVideoReceiver::fail(std::string status) {
  health_.failed = true;
  state_ = {std::move(status)};
  publish();
}

void MacDesktopNativeVideoReceiver::progress() { health_.lastProgressAt = clock_.now(); }

void MacDesktopNativeVideoReceiver::raiseCursor(std::int64_t sequence) {
  lastRemoteSignalSequence_ = std::max(lastRemoteSignalSequence_, sequence);
}

void MacDesktopNativeVideoReceiver::start() {
  VANTREL_ASSERT_MAIN(main_);
  if (started_ || isStopped_) return;
  started_ = true;
  progress();
  tasks_->spawn(main_.asioExecutor(), ReceiverCoroutines::start(weak_from_this()));
}

namespace {

// A stopped receiver's channels and connection, silenced, still to close.
struct ClosingTransport {
  std::vector<std::shared_ptr<rtc::DataChannel>> channels;
  std::shared_ptr<rtc::PeerConnection> peer;
  void close() {
    for (auto& channel : channels) channel->close();
    // Closing reports no state: the observer's calls check isStopped_.
    if (peer) peer->close();
    channels.clear();
    peer.reset();
  }
};

}  // namespace

void MacDesktopNativeVideoReceiver::stop() {
  VANTREL_ASSERT_MAIN(main_);
  if (isStopped_) return;
  const bool answered = answeredOfferSequence_.has_value();
  isStopped_ = true;
  tasks_->cancelAll();
  ClosingTransport transport;
  for (auto* channel : {&commandChannel_, &inputChannel_, &videoChannel_, &telemetryChannel_, &clipboardChannel_}) {
    if (!*channel) continue;
    (*channel)->setObserver({});
    transport.channels.push_back(std::move(*channel));
    channel->reset();
  }
  for (auto& channel : otherChannels_) channel->setObserver({});
  otherChannels_.clear();
  transport.peer = std::move(peerConnection_);
  peerConnection_.reset();
  pendingRemoteIceCandidates_.clear();
  postedCandidateKeys_.clear();
  appliedCandidateKeys_.clear();
  localDescriptionSent_ = false;
  isApplyingRemoteOffer_ = false;
  renderer_->stop();
  state_ = {ReceiverText::stopped};
  publish();
  if (!answered) {
    transport.close();
    return;
  }
  // The host hears "disconnected" before the transport closes: a host that
  // saw the channels close first would take this controller for a dead one
  // and end the session. Outlives the receiver: holds what it needs, not the
  // receiver.
  asio::co_spawn(
      main_.asioExecutor(),
      [api = options_.api, token = options_.controllerToken, sessionId = options_.sessionId,
       transport = std::move(transport)]() mutable -> asio::awaitable<void> {
        (void)co_await api->sendControllerSignal(token, sessionId, "disconnected",
                                                 {{"reason", JSONValue::string("mac_native_receiver_stopped")}});
        transport.close();
      },
      [](std::exception_ptr) {});
}

void MacDesktopNativeVideoReceiver::postSignal(std::string type, JSONObject payload) {
  asio::co_spawn(
      main_.asioExecutor(),
      [api = options_.api, token = options_.controllerToken, sessionId = options_.sessionId, type = std::move(type),
       payload = std::move(payload)]() mutable -> asio::awaitable<void> {
        (void)co_await api->sendControllerSignal(token, sessionId, type, std::move(payload));
      },
      [](std::exception_ptr) {});
}

bool MacDesktopNativeVideoReceiver::candidateAllowed(const rtc::IceCandidate& candidate) const {
  return options_.allowLinkLocal || !VantrelIceCandidateFilter::rejectionReason(candidate.candidate);
}

void MacDesktopNativeVideoReceiver::postLocalIceCandidate(const rtc::IceCandidate& candidate) {
  if (isStopped_ || !candidateAllowed(candidate)) return;
  // Keyed before posting: a failed post is not repeated.
  if (!postedCandidateKeys_.insert(rtc::iceCandidateKey(candidate)).second) return;
  postSignal("ice", rtc::signalPayloadForIceCandidate(candidate));
}

// ---- channels ----

std::shared_ptr<rtc::DataChannel>* MacDesktopNativeVideoReceiver::channelSlot(const std::string& label) {
  if (label == VantrelDataChannelLabel::commands) return &commandChannel_;
  if (label == VantrelDataChannelLabel::input) return &inputChannel_;
  if (label == VantrelDataChannelLabel::nativeVideo) return &videoChannel_;
  if (label == VantrelDataChannelLabel::telemetry) return &telemetryChannel_;
  if (label == VantrelDataChannelLabel::clipboard) return &clipboardChannel_;
  return nullptr;
}

void MacDesktopNativeVideoReceiver::observe(const std::shared_ptr<rtc::DataChannel>& channel) {
  std::weak_ptr<MacDesktopNativeVideoReceiver> weak = weak_from_this();
  const std::string label = channel->label();
  const bool isVideo = label == VantrelDataChannelLabel::nativeVideo;
  // The renderer and the session id never change after start: the video
  // path reads them on the connection's thread without the main thread.
  std::weak_ptr<MacNativeVideoRenderer> renderer = renderer_;
  rtc::DataChannel::Observer observer;
  // Each message is only queued for the renderer or posted to the main
  // thread, so it is taken on the transport's thread.
  observer.messagesOnTransportThread = true;
  observer.onMessage = [main = &main_, weak, renderer, label, isVideo, sessionId = options_.sessionId](
                           std::span<const std::uint8_t> bytes, bool isBinary) {
    if (isVideo) {
      if (!isBinary) return;
      if (auto r = renderer.lock()) r->enqueuePacket(Bytes(bytes.begin(), bytes.end()), sessionId);
      return;
    }
    if (isBinary) return;
    main->post([weak, label, text = std::string(bytes.begin(), bytes.end())] {
      if (auto s = weak.lock(); s && !s->isStopped_) s->handleTextMessage(label, text);
    });
  };
  observer.onStateChange = [weak, label](rtc::DataChannelState state) {
    if (auto s = weak.lock(); s && !s->isStopped_)
      s->handleDataChannelState(label, state == rtc::DataChannelState::open);
  };
  channel->setObserver(std::move(observer));
}

void MacDesktopNativeVideoReceiver::dataChannelOpened(std::shared_ptr<rtc::DataChannel> channel) {
  progress();
  const std::string label = channel->label();
  if (std::find(options_.refusedChannelLabels.begin(), options_.refusedChannelLabels.end(), label) !=
      options_.refusedChannelLabels.end()) {
    otherChannels_.push_back(std::move(channel));
    return;
  }
  auto* slot = channelSlot(label);
  observe(channel);
  if (!slot) {
    otherChannels_.push_back(std::move(channel));
    return;
  }
  // The one announced again replaces the old, which is left open.
  if (*slot) (*slot)->setObserver({});
  *slot = std::move(channel);
  const bool open = isOpen(*slot);
  if (label == VantrelDataChannelLabel::commands) {
    state_.isDirectControlReady = open;
    publish();
  } else if (label == VantrelDataChannelLabel::input) {
    state_.isLowLatencyInputReady = open;
    publish();
  } else if (label == VantrelDataChannelLabel::nativeVideo && open) {
    setStatus(ReceiverText::channelReady);
  }
}

void MacDesktopNativeVideoReceiver::handleDataChannelState(const std::string& label, bool open) {
  if (label == VantrelDataChannelLabel::commands) {
    state_.isDirectControlReady = open;
  } else if (label == VantrelDataChannelLabel::input) {
    state_.isLowLatencyInputReady = open;
  } else if (label == VantrelDataChannelLabel::nativeVideo) {
    state_.status = open ? ReceiverText::channelReady : ReceiverText::waitingForChannel;
  } else {
    return;
  }
  publish();
}

void MacDesktopNativeVideoReceiver::handleTextMessage(const std::string& label, const std::string& text) {
  if (label != VantrelDataChannelLabel::clipboard) return;  // results and pongs: nothing waits for them
  auto message = json::decode<VantrelClipboardDataChannelMessage>(text);
  if (!message || message->type != "clipboard_update") return;
  if (onClipboardChange) onClipboardChange(message->text, message->changeCount);
}

void MacDesktopNativeVideoReceiver::handleRenderedFrame(const MacNativeVideoRenderStats& stats) {
  if (isStopped_) return;
  progress();
  state_.status = ReceiverText::connected;
  state_.isVideoActive = true;
  state_.stats = stats;
  publish();
}

void MacDesktopNativeVideoReceiver::requestKeyFrame() {
  if (!isOpen(commandChannel_)) return;
  const std::uint64_t now = uptimeNanoseconds(clock_.now());
  if (lastKeyFrameRequestUptimeNs_ != 0 &&
      (now < lastKeyFrameRequestUptimeNs_ || now - lastKeyFrameRequestUptimeNs_ < kKeyFrameRequestIntervalNs)) {
    return;
  }
  auto text = nativeKeyFrameRequestText(options_.sessionId);
  if (!text) return;
  // A refused send leaves the limiter open for the next request.
  if (commandChannel_->sendText(*text)) lastKeyFrameRequestUptimeNs_ = now;
}

// ---- sealed input ----

std::optional<std::string> MacDesktopNativeVideoReceiver::makeEncryptedCommandMessage(VantrelInputCommandKind kind,
                                                                                      const HostCommand& command) {
  if (!options_.agentPublicKey || options_.agentPublicKey->empty() || !options_.identity) return std::nullopt;
  auto crypto = commandKeys_->cryptoFor(*options_.identity, *options_.agentPublicKey, options_.sessionId);
  if (!crypto) return std::nullopt;
  const std::string key = inputIdempotencyKey(kind, randomUUIDString());
  const std::string sentAt = VantrelISO8601::format(clock_.wallNow());
  auto sealed = makeEncryptedCommand(*crypto, options_.identity->publicKeyBase64URL(), std::string(kind.rawValue()),
                                     encodeCommand(command), options_.sessionId, key, sentAt);
  if (!sealed) return std::nullopt;
  VantrelDirectCommandMessage message("mac-native-" + randomUUIDString(), options_.sessionId, sealed->type,
                                      std::move(sealed->payload), key, false, sentAt);
  auto text = json::encode(message);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

bool MacDesktopNativeVideoReceiver::sendInputCommand(const HostCommand& command) {
  VANTREL_ASSERT_MAIN(main_);
  if (isStopped_) return false;
  const auto input = VantrelInputCommandKind::fromRawValue(commandType(command));
  if (!input) return false;
  const VantrelInputCommandKind kind = *input;
  auto text = makeEncryptedCommandMessage(kind, command);
  if (!text) return false;
  const bool inputFirst = kind == VantrelInputCommandKind::pointerDragMove ||
                          kind == VantrelInputCommandKind::pointerMove || kind == VantrelInputCommandKind::scroll ||
                          kind == VantrelInputCommandKind::gamepadState;
  if (inputFirst && isOpen(inputChannel_)) {
    if (isUsable(inputChannel_) && inputChannel_->sendText(*text)) return true;
    // Motion is dropped rather than queued behind itself; a scroll goes on.
    if (kind != VantrelInputCommandKind::scroll) return true;
  }
  return isUsable(commandChannel_) && commandChannel_->sendText(*text);
}

}  // namespace vantrel
