// The receiver's signalling and channel rules over a fake connection and an
// in-memory session, on a manual clock.
#include "controller/viewer/NativeVideoReceiver.h"

#include <gtest/gtest.h>

#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/ManualClock.h"
#include "core/concurrency/Runtimes.h"
#include "core/encoding/Base64.h"
#include "core/identity/SessionCrypto.h"
#include "core/model/Sessions.h"
#include "core/realtime/DataChannel.h"
#include "tests/support/platform/rtc/FakePeerConnection.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
namespace Label = VantrelDataChannelLabel;
using K = VantrelInputCommandKind;

// The session's signals as the host's API keeps them.
class FakeSessionAPI final : public ControllerControlPlaneAPI {
 public:
  std::vector<VantrelSignal> signals;
  std::vector<std::pair<std::string, JSONObject>> posted;
  // Runs as the host takes each post, before it answers.
  std::function<void(const std::string& type)> onPost;

  void hostPosts(std::string type, JSONObject payload) {
    VantrelSignal s;
    s.sequence = static_cast<std::int64_t>(signals.size()) + 1;
    s.sender = std::string(signalSender::kAgent);
    s.type = std::move(type);
    s.payload = std::move(payload);
    signals.push_back(std::move(s));
  }

  ControlPlaneResult<TransportConfigResponse> controllerSessionTransport(std::string, std::string) override {
    TransportConfigResponse r;
    r.iceServers = {{{"turns:relay.example:443"}, std::string("u"), std::string("p")}};
    co_return r;
  }
  ControlPlaneResult<std::vector<VantrelSignal>> controllerSignals(std::string, std::string,
                                                                   std::int64_t after) override {
    std::vector<VantrelSignal> page;
    for (const auto& s : signals) {
      if (s.sequence > after) page.push_back(s);
    }
    co_return page;
  }
  ControlPlaneResult<VantrelSignal> sendControllerSignal(std::string, std::string, std::string type,
                                                         JSONObject payload) override {
    posted.emplace_back(type, payload);
    if (onPost) onPost(type);
    co_return VantrelSignal{};
  }
  ControlPlaneResult<RemoteSession> createSession(std::string, CreateSessionPayload) override {
    co_return Unexpected{unused()};
  }
  ControlPlaneResult<RemoteSession> controllerSession(std::string, std::string) override {
    co_return Unexpected{unused()};
  }
  ControlPlaneResult<RemoteSession> endControllerSession(std::string, std::string,
                                                         std::optional<std::string>) override {
    co_return Unexpected{unused()};
  }
  ControlPlaneResult<RemoteCommand> enqueueCommand(std::string, std::string, EnqueueCommandPayload) override {
    co_return Unexpected{unused()};
  }
  ControlPlaneResult<RemoteCommand> controllerCommand(std::string, std::string) override {
    co_return Unexpected{unused()};
  }
  ControlPlaneResult<ScreenFrame> latestScreenFrame(std::string, std::string) override {
    co_return Unexpected{unused()};
  }

  std::vector<std::string> postedTypes() const {
    std::vector<std::string> out;
    for (const auto& [type, payload] : posted) out.push_back(type);
    return out;
  }

 private:
  static ControlPlaneError unused() { return TransferError{"not used here"}; }
};

JSONObject offer(const char* sdp = "v=0 offer") {
  return {{"sdp", JSONValue::string(sdp)}, {"sdpType", JSONValue::string("offer")}};
}
JSONObject ice(const char* address) {
  return {{"candidate", JSONValue::string(std::string("candidate:1 1 udp 1 ") + address + " 5000 typ host")},
          {"sdpMid", JSONValue::string("0")},
          {"sdpMLineIndex", JSONValue::number(0)}};
}

class ReceiverFixture : public testing::Test {
 protected:
  void make(std::optional<std::int64_t> floor = std::nullopt, bool withKey = true) {
    MacDesktopNativeVideoReceiver::Options o;
    o.sessionId = "session-1";
    o.api = api;
    o.controllerToken = "token";
    o.identity = controller;
    if (withKey) o.agentPublicKey = host.publicKeyBase64URL();
    o.offerAnswerFloor = floor;
    o.peerConnections = factory;
    o.packetQueue = runtimes.mediaQueue(MediaRole::decode, MacNativeVideoRenderer::kQueueLabel);
    o.clock = &clock;
    o.sleeper = &clock;
    o.refusedChannelLabels = refused;
    receiver = MacDesktopNativeVideoReceiver::create(main, o);
    receiver->onStateChange = [this](const MacDesktopNativeVideoReceiverState& s) { statuses.push_back(s.status); };
  }
  void onMain(const std::function<void()>& work) {
    main.post(work);
    settle();
  }
  void settle() {
    for (int i = 0; i < 5; ++i) main.poll();
  }
  // One 100 ms poll period.
  void tick() {
    clock.advance(100ms, [this] { settle(); });
  }
  rtc::FakePeerConnection& connection() { return *factory->made.at(0); }
  std::shared_ptr<rtc::FakeDataChannel> announce(std::string_view label) {
    auto channel = std::make_shared<rtc::FakeDataChannel>(std::string(label));
    onMain([&] { connection().observer().onDataChannel(channel); });
    return channel;
  }
  // The command of that kind the payload reads as.
  bool send(K kind, const JSONObject& payload) {
    auto decoded = decodeHostCommand(kind.rawValue(), payload);
    if (!decoded || !*decoded) {
      ADD_FAILURE() << kind.rawValue() << " does not decode";
      return false;
    }
    bool sent = false;
    onMain([&] { sent = receiver->sendInputCommand(decoded->value()); });
    return sent;
  }

  IoContextMainExecutor main;
  Runtimes runtimes{main};
  ManualClock clock;
  std::shared_ptr<FakeSessionAPI> api = std::make_shared<FakeSessionAPI>();
  std::shared_ptr<rtc::FakePeerConnectionFactory> factory = std::make_shared<rtc::FakePeerConnectionFactory>(main);
  std::shared_ptr<const DeviceIdentity> controller = std::make_shared<DeviceIdentity>(DeviceIdentity::generate());
  DeviceIdentity host = DeviceIdentity::generate();
  std::vector<std::string> refused;
  std::shared_ptr<MacDesktopNativeVideoReceiver> receiver;
  std::vector<std::string> statuses;
};

TEST_F(ReceiverFixture, AnswersTheNewestOfferOnceWithHeldCandidatesFirstAndNoRelays) {
  api->hostPosts("offer", offer("old"));
  api->hostPosts("ice", ice("127.0.0.1"));  // before the offer that counts
  api->hostPosts("offer", offer("new"));
  api->hostPosts("ice", ice("127.0.0.2"));
  api->hostPosts("ice", ice("127.0.0.2"));    // read twice: taken once
  api->hostPosts("ice", ice("169.254.1.1"));  // link-local: never applied
  make();
  onMain([&] { receiver->start(); });
  tick();
  ASSERT_EQ(factory->made.size(), 1u);
  EXPECT_TRUE(connection().configuration().iceServers.empty());
  ASSERT_TRUE(connection().remoteDescription());
  EXPECT_EQ(connection().remoteDescription()->sdp, "new");
  EXPECT_EQ(receiver->answeredOfferSequence(), 3);
  EXPECT_EQ(connection().addedCandidates.size(), 1u);
  EXPECT_EQ(api->postedTypes(), std::vector<std::string>{"answer"});
  EXPECT_EQ(*api->posted[0].second.at("role").asString(), MacDesktopNativeVideoReceiver::kAnswerRole);
  EXPECT_EQ(statuses,
            (std::vector<std::string>{MacNativeReceiverStatus::waitingForOffer, MacNativeReceiverStatus::connecting}));
  // A later offer is ignored.
  api->hostPosts("offer", offer("later"));
  tick();
  EXPECT_EQ(connection().remoteDescription()->sdp, "new");
  EXPECT_EQ(api->postedTypes(), std::vector<std::string>{"answer"});
}

TEST_F(ReceiverFixture, ARestartedReceiverAnswersOnlyAboveItsFloor) {
  for (int i = 0; i < 40; ++i) api->hostPosts("ping", {});
  api->hostPosts("offer", offer("41"));
  make(41);
  onMain([&] { receiver->start(); });
  tick();
  EXPECT_FALSE(connection().remoteDescription());
  api->hostPosts("offer", offer("42"));
  tick();
  ASSERT_TRUE(connection().remoteDescription());
  EXPECT_EQ(receiver->answeredOfferSequence(), 42);
}

TEST_F(ReceiverFixture, DisconnectedStopsOnlyAfterAnAnswerAndStopPostsItsOwn) {
  api->hostPosts("disconnected", {});
  make();
  onMain([&] { receiver->start(); });
  tick();
  EXPECT_FALSE(receiver->isStopped());
  api->hostPosts("offer", offer());
  tick();
  api->hostPosts("disconnected", {});
  tick();
  EXPECT_TRUE(receiver->isStopped());
  EXPECT_EQ(receiver->currentState().status, MacNativeReceiverStatus::stopped);
  settle();
  EXPECT_EQ(api->postedTypes(), (std::vector<std::string>{"answer", "disconnected"}));
  EXPECT_EQ(*api->posted[1].second.at("reason").asString(), "mac_native_receiver_stopped");
}

// The host hears the stop before the transport closes: a host that saw the
// video channel close first took the controller for a dead client and ended
// the session.
TEST_F(ReceiverFixture, StopSaysDisconnectedBeforeItClosesTheTransport) {
  make();
  onMain([&] { receiver->start(); });
  tick();
  api->hostPosts("offer", offer());
  tick();
  auto video = announce(Label::nativeVideo);
  std::optional<bool> closedWhenTold;
  api->onPost = [&](const std::string& type) {
    if (type == "disconnected") closedWhenTold = connection().closed() || video->wasClosed();
  };
  onMain([&] { receiver->stop(); });
  settle();
  EXPECT_EQ(api->postedTypes(), (std::vector<std::string>{"answer", "disconnected"}));
  EXPECT_EQ(closedWhenTold, false);
  EXPECT_TRUE(connection().closed());
  EXPECT_EQ(video->readyState(), rtc::DataChannelState::closed);
}

TEST_F(ReceiverFixture, InputFollowsTheChannelRules) {
  make();
  onMain([&] { receiver->start(); });
  tick();
  const JSONObject move{{"deltaX", JSONValue::number(1)}, {"deltaY", JSONValue::number(1)}};
  EXPECT_FALSE(send(K::keyboardText, {{"text", JSONValue::string("a")}}));  // no channel yet
  auto commands = announce(Label::commands);
  EXPECT_TRUE(receiver->currentState().isDirectControlReady);
  EXPECT_TRUE(send(K::pointerMove, move));  // no input channel: on commands
  EXPECT_EQ(commands->takeSent().size(), 1u);
  auto input = announce(Label::input);

  struct Row {
    const char* name;
    K kind;
    std::uint64_t inputBuffered;
    bool commandsOpen;
    bool result;
    std::size_t onInput, onCommands;
  };
  const Row rows[] = {
      {"MoveBelowLimit", K::pointerMove, 196'607, true, true, 1, 0},
      {"MoveAtLimitDropped", K::pointerMove, 196'608, true, true, 0, 0},
      {"ScrollAtLimitOnCommands", K::scroll, 196'608, true, true, 0, 1},
      {"ScrollAtLimitCommandsClosed", K::scroll, 196'608, false, false, 0, 0},
      {"TextOnCommandsOnly", K::keyboardText, 0, true, true, 0, 1},
      {"ClickCommandsClosed", K::pointerClick, 0, false, false, 0, 0},
  };
  for (const Row& row : rows) {
    input->setBufferedAmount(row.inputBuffered);
    commands->setState(row.commandsOpen ? rtc::DataChannelState::open : rtc::DataChannelState::closed);
    EXPECT_EQ(send(row.kind, move), row.result) << row.name;
    EXPECT_EQ(input->takeSent().size(), row.onInput) << row.name;
    EXPECT_EQ(commands->takeSent().size(), row.onCommands) << row.name;
  }
}

// Refused channels stay open, unused: the host takes a closed video channel
// for a client gone and ends the session.
TEST_F(ReceiverFixture, RefusedChannelsStayOpenUnusedAndInputTakesTheNextPath) {
  refused = {std::string(Label::input), std::string(Label::nativeVideo)};
  make();
  onMain([&] { receiver->start(); });
  tick();
  auto input = announce(Label::input);
  auto video = announce(Label::nativeVideo);
  auto commands = announce(Label::commands);
  EXPECT_FALSE(input->wasClosed());
  EXPECT_FALSE(video->wasClosed());
  EXPECT_FALSE(receiver->currentState().isLowLatencyInputReady);
  const JSONObject move{{"deltaX", JSONValue::number(1)}, {"deltaY", JSONValue::number(1)}};
  EXPECT_TRUE(send(K::pointerMove, move));
  EXPECT_EQ(commands->takeSent().size(), 1u);
  EXPECT_TRUE(input->takeSent().empty());

  // Both refused: nothing is sent here, the caller uses the command API.
  onMain([&] { receiver->stop(); });
  refused.push_back(std::string(Label::commands));
  make();
  onMain([&] { receiver->start(); });
  tick();
  factory->made.erase(factory->made.begin());
  auto second = announce(Label::commands);
  EXPECT_FALSE(second->wasClosed());
  EXPECT_FALSE(send(K::scroll, move));
  EXPECT_FALSE(send(K::keyboardText, {{"text", JSONValue::string("a")}}));
}

TEST_F(ReceiverFixture, SealedMessagesCarryFreshIdsAndTheSameKey) {
  make();
  onMain([&] { receiver->start(); });
  tick();
  auto commands = announce(Label::commands);
  ASSERT_TRUE(send(K::keyboardText, {{"text", JSONValue::string("a")}}));
  ASSERT_TRUE(send(K::keyboardText, {{"text", JSONValue::string("b")}}));
  auto sent = commands->takeSent();
  ASSERT_EQ(sent.size(), 2u);
  std::vector<VantrelDirectCommandMessage> messages;
  for (const auto& s : sent) {
    EXPECT_FALSE(s.isBinary);
    messages.push_back(json::decode<VantrelDirectCommandMessage>(stringFromBytes(s.bytes)).value());
  }
  EXPECT_NE(messages[0].commandId, messages[1].commandId);
  EXPECT_NE(messages[0].idempotencyKey, messages[1].idempotencyKey);
  EXPECT_EQ(messages[0].commandId.rfind("mac-native-", 0), 0u);
  EXPECT_EQ(messages[0].idempotencyKey.rfind("keyboard_text-", 0), 0u);
  EXPECT_EQ(messages[0].commandType, "encrypted_command");
  EXPECT_FALSE(messages[0].expectsResult);
  // The host opens it with its own key.
  auto crypto = VantrelSessionCommandCrypto::derive(host, controller->publicKeyBase64URL(), "session-1");
  ASSERT_TRUE(crypto);
  for (const auto& m : messages) {
    auto sealed = dataFromBase64(*m.payload.at("commandBase64").asString());
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(crypto->open(*sealed));
  }
}

TEST_F(ReceiverFixture, WithoutAHostKeyNothingIsSealed) {
  make(std::nullopt, false);
  onMain([&] { receiver->start(); });
  tick();
  auto commands = announce(Label::commands);
  auto input = announce(Label::input);
  const auto before = receiver->currentState();
  EXPECT_FALSE(send(K::keyboardText, {{"text", JSONValue::string("a")}}));
  EXPECT_FALSE(send(K::pointerMove, {{"deltaX", JSONValue::number(1)}, {"deltaY", JSONValue::number(1)}}));
  EXPECT_TRUE(commands->sent().empty());
  EXPECT_TRUE(input->sent().empty());
  EXPECT_EQ(receiver->currentState(), before);
}

TEST_F(ReceiverFixture, KeyFrameRequestsAtMostEveryNineTenthsOfASecond) {
  make();
  onMain([&] { receiver->start(); });
  tick();
  auto commands = announce(Label::commands);
  auto request = [&] { onMain([&] { receiver->requestKeyFrame(); }); };
  request();
  clock.advance(500ms);
  request();
  EXPECT_EQ(commands->takeSent().size(), 1u);
  clock.advance(500ms);
  request();
  EXPECT_EQ(commands->takeSent().size(), 1u);
  // A refused send leaves the limiter open.
  clock.advance(1s);
  commands->setRefuseSends(true);
  request();
  commands->setRefuseSends(false);
  request();
  const auto sent = commands->takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(stringFromBytes(sent[0].bytes), *nativeKeyFrameRequestText("session-1"));
}

TEST_F(ReceiverFixture, ChannelsDriveTheStateAndClipboardReachesTheOwner) {
  std::vector<std::pair<std::string, std::int64_t>> clipboard;
  make();
  receiver->onClipboardChange = [&](const std::string& text, std::int64_t count) {
    clipboard.emplace_back(text, count);
  };
  onMain([&] { receiver->start(); });
  tick();
  auto video = announce(Label::nativeVideo);
  EXPECT_EQ(receiver->currentState().status, MacNativeReceiverStatus::channelReady);
  onMain([&] { video->observer().onStateChange(rtc::DataChannelState::closed); });
  EXPECT_EQ(receiver->currentState().status, MacNativeReceiverStatus::waitingForChannel);
  auto board = announce(Label::clipboard);
  const std::string update =
      json::encode(VantrelClipboardDataChannelMessage("copied", 7, "2026-01-01T00:00:00.000Z")).value();
  board->observer().onMessage({reinterpret_cast<const std::uint8_t*>(update.data()), update.size()}, false);
  const std::string noSentAt = R"({"type":"clipboard_update","text":"x","changeCount":8})";
  board->observer().onMessage({reinterpret_cast<const std::uint8_t*>(noSentAt.data()), noSentAt.size()}, false);
  settle();
  EXPECT_EQ(clipboard, (std::vector<std::pair<std::string, std::int64_t>>{{"copied", 7}}));
  onMain([&] { receiver->handleRenderedFrame(MacNativeVideoRenderStats{}); });
  EXPECT_EQ(receiver->currentState().status, MacNativeReceiverStatus::connected);
  EXPECT_TRUE(receiver->currentState().isVideoActive);
}

}  // namespace
}  // namespace vantrel
