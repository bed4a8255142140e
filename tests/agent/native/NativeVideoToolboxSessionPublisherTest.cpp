// The native publisher against the fake hosted control plane, with a peer
// connection that negotiates nothing and a scripted screen: the start
// sequence and its failures, the signals it follows, the messages of its
// channels, the clipboard, and the dead-client reaper on virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <asio/co_spawn.hpp>

#include "agent/native/NativeVideoToolboxSessionPublisher.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/ManualClock.h"
#include "core/concurrency/Runtimes.h"
#include "core/util/ISO8601.h"
#include "platform/http/CurlTransport.h"
#include "tests/support/FakeControlPlane.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/JsonBody.h"
#include "tests/support/platform/rtc/FakePeerConnection.h"
#include "tests/support/platform/x11/FakeClipboard.h"
#include "tests/support/platform/x11/FakeScreenCaptureDevice.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::FakeControlPlane;
using test::jsonBody;
using test::jsonMember;
using test::jsonString;
namespace Label = VantrelDataChannelLabel;

class RecordingExecutor final : public CommandExecutor {
 public:
  CommandOutcome execute(const JSONObject& payload, const std::string& sessionId,
                         const std::optional<std::string>& pinned) override {
    executed.push_back(sessionId);
    return {"succeeded", {{"ran", JSONValue::boolean(true)}}};
  }
  CommandOutcome dispatch(const std::string&, const JSONObject&, const std::optional<std::string>&) override {
    return {"failed", {}};
  }
  std::vector<std::string> executed;
};

class ScriptedFastPath final : public LowLatencyInputFastPath {
 public:
  bool handleDirectCommandMessage(std::string_view, const std::optional<std::string>&) override {
    std::lock_guard lock(mutex);
    callers.push_back(std::this_thread::get_id());
    return takes;
  }
  std::atomic<bool> takes = false;
  std::mutex mutex;
  std::vector<std::thread::id> callers;
};

class PublisherTest : public ::testing::Test {
 public:
  void refuseConnections() { connections_.refuse = true; }
  void noScreen() { screenAvailable_ = false; }
  void failConnections(const std::string& operation) { connections_.failing.insert(operation); }

 protected:
  PublisherTest() {
    settings_.deadClientConnectGraceSeconds = 10;
    settings_.deadClientDisconnectGraceSeconds = 2;
    settings_.deadClientPollSeconds = 1;
  }
  ~PublisherTest() override {
    if (publisher_) {
      bool stopped = false;
      asio::co_spawn(main_.asioExecutor(), publisher_->stop(), [&](std::exception_ptr) { stopped = true; });
      pump([&] { return stopped; });
      // A reap still under way holds the publisher until its end request is
      // answered: it must go while the runtimes its queues use still exist.
      std::weak_ptr<NativeVideoToolboxSessionPublisher> gone = publisher_;
      publisher_.reset();
      pump([&] { return gone.expired(); });
    }
    main_.runFor(50ms);
  }

  void make(JSONObject metadata = {{"controllerPublicKey", JSONValue::string("controller-key")}}) {
    session_ = plane_.addActiveSession(std::move(metadata), "2026-01-01T00:00:00.000Z");
    NativeVideoToolboxSessionPublisher::Environment environment{runtimes_, main_,     clock_,
                                                                clock_,    settings_, &connections_};
    environment.makeCaptureDevice = [this](bool trackDamage) -> std::unique_ptr<ScreenCaptureDevice> {
      if (!screenAvailable_) return nullptr;
      ++devicesMade_;
      return std::make_unique<FakeScreenCaptureDevice>(320, 200, trackDamage);
    };
    environment.clipboard = &clipboard_;
    environment.environment = environmentFrom({{"VANTREL_NATIVE_VIDEO_CODEC", "h264"}});
    auto fastPath = std::make_unique<ScriptedFastPath>();
    fastPath_ = fastPath.get();
    publisher_ = NativeVideoToolboxSessionPublisher::create(
        VantrelAPIClient(plane_.baseURL(), std::make_shared<CurlTransport>(test::httpRuntime())), "agent-token",
        session_, executor_, std::move(fastPath), [this] { ++applied_; }, environment);
    publisher_->setOnDidStop([this] { ++didStop_; });
  }

  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      main_.runFor(10ms);
    }
    return true;
  }
  // Moves virtual time on, letting the main actor and the control plane's
  // replies run in between.
  void advance(std::chrono::milliseconds by, std::chrono::milliseconds step = 100ms) {
    for (auto moved = 0ms; moved < by; moved += step) {
      clock_.advance(step, [&] { main_.poll(); });
      main_.runFor(5ms);
    }
  }

  std::vector<VantrelSignal> hostSignals(const std::string& type) {
    std::vector<VantrelSignal> out;
    for (auto& signal : plane_.signals(session_.id)) {
      if (signal.sender != "controller" && signal.type == type) out.push_back(signal);
    }
    return out;
  }
  void controllerSignal(const std::string& type, JSONObject payload) {
    plane_.addSignal(session_.id, "controller", type, std::move(payload));
  }

  // Runs `work` on the main actor, where the publisher lives.
  void onMain(std::function<void()> work) {
    bool ran = false;
    main_.post([&] {
      work();
      ran = true;
    });
    pump([&] { return ran; });
  }

  // Started up to its offer, with the connection the fake made.
  rtc::FakePeerConnection& started() {
    onMain([&] { publisher_->start(); });
    EXPECT_TRUE(pump([&] { return !hostSignals("offer").empty(); })) << "no offer";
    return *connections_.made.back();
  }

  void send(const std::string& label, const std::string& text) {
    auto channel = connections_.made.back()->channel(label);
    channel->observer().onMessage({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, false);
  }
  // Each message sent on the channel; null where it is not JSON.
  std::vector<JSONValue> sentOn(const std::string& label) {
    std::vector<JSONValue> out;
    for (const auto& sent : connections_.made.back()->channel(label)->sent()) {
      auto decoded = json::decode<JSONValue>(stringFromBytes(sent.bytes));
      out.push_back(decoded ? std::move(*decoded) : JSONValue());
    }
    return out;
  }

  IoContextMainExecutor main_;
  Runtimes runtimes_{main_};
  ManualClock clock_;
  FakeControlPlane plane_;
  rtc::FakePeerConnectionFactory connections_{main_};
  FakeClipboard clipboard_;
  RecordingExecutor executor_;
  NativeTransportSettings settings_;
  RemoteSession session_;
  std::shared_ptr<NativeVideoToolboxSessionPublisher> publisher_;
  ScriptedFastPath* fastPath_ = nullptr;
  bool screenAvailable_ = true;
  int devicesMade_ = 0;
  int didStop_ = 0;
  int applied_ = 0;
};

TEST_F(PublisherTest, StartOffersTheSevenChannelsInOrderWithTheirOptions) {
  make({{"controllerPublicKey", JSONValue::string("k")},
        {"quality", JSONValue::string("720p")},
        {"nativeSourceTargetFramesPerSecond", JSONValue::number(59.9)}});
  auto& connection = started();
  ASSERT_EQ(connection.channels.size(), 7u);
  const auto& table = allDataChannelOptions();
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(connection.channels[i].label, table[i].label);
    EXPECT_EQ(connection.channels[i].options.ordered, table[i].ordered);
    EXPECT_EQ(connection.channels[i].options.maxRetransmits, table[i].maxRetransmits);
  }
  EXPECT_EQ(connection.audioTransceivers, (std::vector<std::vector<std::string>>{{"vantrel-phone-audio"}}));
  const auto offer = hostSignals("offer").front().payload;
  EXPECT_EQ(*offer.at("role").asString(), "native-videotoolbox-offer");
  EXPECT_EQ(*offer.at("sdpType").asString(), "offer");
  EXPECT_EQ(publisher_->streamQuality(), NativeScreenStreamQuality::p720);
  EXPECT_EQ(publisher_->targetFramesPerSecondOverride(), 59);
  EXPECT_EQ(devicesMade_, 1);

  // A second start does nothing.
  onMain([&] { publisher_->start(); });
  main_.runFor(200ms);
  EXPECT_EQ(connections_.made.size(), 1u);
}

TEST_F(PublisherTest, MetadataThatIsNotWhatItShouldBeFallsBack) {
  make({{"quality", JSONValue::string("720P")},
        {"nativeSourceTargetFramesPerSecond", JSONValue::string("60")},
        {"nativeVideoCodecs", JSONValue::stringArray({"H264"})}});
  EXPECT_EQ(publisher_->streamQuality(), NativeScreenStreamQuality::native);
  EXPECT_FALSE(publisher_->targetFramesPerSecondOverride());
  EXPECT_EQ(publisher_->controllerSupportedNativeCodecs(), std::vector<NativeVideoCodec>{NativeVideoCodec::h264});
  // A frame rate no integer can hold is not cast: no override.
  auto huge = plane_.addActiveSession({{"nativeSourceTargetFramesPerSecond", JSONValue::number(1e300)}},
                                      "2026-01-01T00:00:00.000Z");
  auto other = NativeVideoToolboxSessionPublisher::create(
      VantrelAPIClient(plane_.baseURL(), std::make_shared<CurlTransport>(test::httpRuntime())), "t", huge, executor_,
      std::make_unique<ScriptedFastPath>(), nullptr,
      NativeVideoToolboxSessionPublisher::Environment{runtimes_, main_, clock_, clock_, settings_, &connections_});
  EXPECT_FALSE(other->targetFramesPerSecondOverride());
}

struct StartFailure {
  const char* name;
  std::function<void(PublisherTest&)> arrange;
  const char* message;
  bool screenStarted;
};

class StartFailureTest : public PublisherTest, public ::testing::WithParamInterface<StartFailure> {};

// A failed start says why in an "error" signal, and leaves no screen being
// captured and encoded behind it.
TEST_P(StartFailureTest, SaysWhyAndLeavesNothingCapturing) {
  make();
  GetParam().arrange(*this);
  onMain([&] { publisher_->start(); });
  ASSERT_TRUE(pump([&] { return !hostSignals("error").empty(); })) << "no error signal";
  const auto error = hostSignals("error").front().payload;
  EXPECT_EQ(*error.at("phase").asString(), "mac_native_videotoolbox_start");
  EXPECT_EQ(*error.at("message").asString(), GetParam().message);
  EXPECT_TRUE(hostSignals("offer").empty());
  EXPECT_EQ(devicesMade_, GetParam().screenStarted ? 1 : 0);
  // Nothing is left running: no more frames reach the channel's sender.
  main_.runFor(200ms);
  EXPECT_EQ(didStop_, 0) << "the owner decides";
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StartFailureTest,
    ::testing::Values(StartFailure{"NoPeerConnection", [](PublisherTest& t) { t.refuseConnections(); },
                                   "Native VideoToolbox could not create a secure peer connection.", false},
                      StartFailure{"NoScreen", [](PublisherTest& t) { t.noScreen(); },
                                   "ScreenCaptureKit did not expose an active display for native streaming.", false},
                      StartFailure{"NoOffer", [](PublisherTest& t) { t.failConnections("createOffer"); },
                                   "Native VideoToolbox could not create a secure peer connection.", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PublisherTest, AnswerAfterCandidatesAppliesThemInOrderAndConnectsOnce) {
  make();
  auto& connection = started();
  auto candidate = [](const std::string& address) {
    return JSONObject{{"candidate", JSONValue::string("candidate:1 1 UDP 1 " + address + " 5000 typ host")},
                      {"sdpMid", JSONValue::string("application1")},
                      {"sdpMLineIndex", JSONValue::number(1)}};
  };
  controllerSignal("ice", candidate("127.0.0.1"));
  controllerSignal("ice", candidate("169.254.1.1"));  // link-local: dropped
  controllerSignal("ice", candidate("127.0.0.2"));
  controllerSignal("ice", candidate("127.0.0.1"));  // again: once only
  controllerSignal("answer", {{"sdp", JSONValue::string("v=0\r\n")}, {"type", JSONValue::string("ANSWER")}});
  controllerSignal("answer", {{"sdp", JSONValue::string("v=0\r\n")}});
  ASSERT_TRUE(pump([&] { return publisher_->remoteDescriptionApplied(); }));
  advance(500ms);
  ASSERT_EQ(connection.addedCandidates.size(), 2u);
  EXPECT_NE(connection.addedCandidates[0].candidate.find("127.0.0.1"), std::string::npos);
  EXPECT_NE(connection.addedCandidates[1].candidate.find("127.0.0.2"), std::string::npos);
  EXPECT_EQ(hostSignals("connected").size(), 1u);
  EXPECT_EQ(connection.remoteDescription()->type, rtc::SdpType::answer);

  // Candidates after the answer go in at once.
  controllerSignal("ice", candidate("127.0.0.3"));
  ASSERT_TRUE(pump([&] { return connection.addedCandidates.size() == 3; }));
}

TEST_F(PublisherTest, ARefusedAnswerIsReportedAndALaterOneIsTaken) {
  make();
  auto& connection = started();
  connection.failing = {"setRemoteDescription"};
  controllerSignal("answer", {{"sdp", JSONValue::string("v=0\r\n")}});
  advance(1'000ms);
  EXPECT_FALSE(publisher_->remoteDescriptionApplied());
  // A page reader reports it; the event stream only retries.
  for (const auto& error : hostSignals("error")) {
    EXPECT_EQ(*error.payload.at("phase").asString(), "mac_native_signal_poll");
  }
  connection.failing.clear();
  controllerSignal("answer", {{"sdp", JSONValue::string("v=0\r\n")}});
  // The stream that failed waits out its back-off on virtual time.
  for (int i = 0; i < 50 && !publisher_->remoteDescriptionApplied(); ++i) advance(100ms);
  EXPECT_TRUE(publisher_->remoteDescriptionApplied());
}

TEST_F(PublisherTest, QualitySignalsChangeTheStreamSettings) {
  make();
  started();
  controllerSignal("quality", {{"quality", JSONValue::string("480p")},
                               {"targetFramesPerSecond", JSONValue::number(45.9)},
                               {"nativeSourceTargetFramesPerSecond", JSONValue::number(30)},
                               {"nativeSpeedMode", JSONValue::boolean(true)}});
  ASSERT_TRUE(pump([&] { return publisher_->streamQuality() == NativeScreenStreamQuality::p480; }));
  EXPECT_EQ(publisher_->targetFramesPerSecondOverride(), 45);
  EXPECT_TRUE(publisher_->speedModeEnabled());

  // Neither key: the override stays.
  controllerSignal("quality", {{"quality", JSONValue::string("720p")}});
  ASSERT_TRUE(pump([&] { return publisher_->streamQuality() == NativeScreenStreamQuality::p720; }));
  EXPECT_EQ(publisher_->targetFramesPerSecondOverride(), 45);

  // No "quality" key: native. A viewport alone changes nothing else.
  controllerSignal("quality", {{"viewportOnly", JSONValue::boolean(true)},
                               {"viewportX", JSONValue::number(0.1)},
                               {"viewportY", JSONValue::number(0.1)},
                               {"viewportWidth", JSONValue::number(0.3)},
                               {"viewportHeight", JSONValue::number(0.3)}});
  controllerSignal("quality", {});
  ASSERT_TRUE(pump([&] { return publisher_->streamQuality() == NativeScreenStreamQuality::native; }));
  EXPECT_TRUE(publisher_->speedModeEnabled()) << "kept when absent";
}

TEST_F(PublisherTest, CommandChannelAnswersWithItsTransportAndPongs) {
  make();
  auto& connection = started();
  connection.open(std::string(Label::commands));
  const std::string now = VantrelISO8601::format(std::chrono::system_clock::now());
  send(std::string(Label::commands),
       json::encode(VantrelDirectCommandMessage("c1", session_.id, "keyboard_text", {}, "k1", true, now)).value());
  send(std::string(Label::commands),
       json::encode(VantrelDirectCommandMessage("c2", session_.id, "encrypted_command", {}, "k2", true, now)).value());
  send(std::string(Label::commands), json::encode(VantrelDirectPingMessage("p1", session_.id, now)).value());
  send(std::string(Label::commands), json::encode(VantrelDirectPingMessage("p2", "other", now)).value());
  ASSERT_TRUE(pump([&] { return sentOn(std::string(Label::commands)).size() >= 3; }));
  main_.runFor(100ms);
  const auto replies = sentOn(std::string(Label::commands));
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(jsonString(jsonMember(jsonMember(replies[0], "result"), "reason")), "plaintext_command_rejected");
  EXPECT_EQ(jsonString(jsonMember(jsonMember(replies[0], "result"), "transport")), "native_videotoolbox_data_channel");
  EXPECT_EQ(jsonString(jsonMember(replies[1], "status")), "succeeded");
  EXPECT_EQ(jsonString(jsonMember(jsonMember(replies[1], "result"), "transport")), "native_videotoolbox_data_channel");
  EXPECT_EQ(jsonString(jsonMember(replies[2], "type")), "pong");
  EXPECT_EQ(executor_.executed, std::vector<std::string>{session_.id});
}

TEST_F(PublisherTest, InputTheFastPathTakesIsAnnouncedOnceAndNeverAnswered) {
  make();
  auto& connection = started();
  connection.open(std::string(Label::commands));
  // Input is admitted on the transport's thread, never behind the signalling
  // strand; the other channels stay on the strand.
  EXPECT_TRUE(connection.channel(std::string(Label::input))->observer().messagesOnTransportThread);
  EXPECT_FALSE(connection.channel(std::string(Label::commands))->observer().messagesOnTransportThread);
  fastPath_->takes = true;
  std::thread transport([&] {
    for (int i = 0; i < 3; ++i) send(std::string(Label::input), R"({"type":"command"})");
  });
  const std::thread::id transportId = transport.get_id();
  transport.join();
  {
    std::lock_guard lock(fastPath_->mutex);
    EXPECT_EQ(fastPath_->callers, std::vector<std::thread::id>(3, transportId));
  }
  main_.runFor(100ms);
  EXPECT_EQ(applied_, 1);
  EXPECT_TRUE(sentOn(std::string(Label::commands)).empty());
}

TEST_F(PublisherTest, ClipboardTextGoesWhenTheChannelOpensButNeverAboveThePeersLimit) {
  make();
  auto& connection = started();
  clipboard_.simulateExternalChange("first");
  auto channel = connection.channel(std::string(Label::clipboard));
  connection.open(std::string(Label::clipboard));
  ASSERT_TRUE(pump([&] { return channel->sent().size() == 1; }));
  auto message = jsonBody(stringFromBytes(channel->sent()[0].bytes));
  EXPECT_EQ(test::jsonText(message, "type"), "clipboard_update");
  EXPECT_EQ(test::jsonText(message, "text"), "first");

  // Text beyond the peer's largest message would break the channel.
  channel->setMaxMessageSize(200);
  clipboard_.simulateExternalChange(std::string(500, 'x'));
  advance(400ms);
  EXPECT_EQ(channel->sent().size(), 1u);
  EXPECT_EQ(channel->readyState(), rtc::DataChannelState::open);
  clipboard_.simulateExternalChange("short again");
  advance(400ms);
  ASSERT_EQ(channel->sent().size(), 2u);
  EXPECT_EQ(test::jsonText(jsonBody(stringFromBytes(channel->sent()[1].bytes)), "text"), "short again");
}

TEST_F(PublisherTest, DisconnectedStopsOnceAndStopTwicePostsTwice) {
  make();
  auto& connection = started();
  controllerSignal("disconnected", {});
  ASSERT_TRUE(pump([&] { return publisher_->hasStopped(); }));
  EXPECT_TRUE(connection.closed());
  EXPECT_EQ(didStop_, 1);
  bool again = false;
  asio::co_spawn(main_.asioExecutor(), publisher_->stop(), [&](std::exception_ptr) { again = true; });
  ASSERT_TRUE(pump([&] { return again && hostSignals("disconnected").size() == 2; }));
  EXPECT_EQ(didStop_, 1);
  EXPECT_EQ(*hostSignals("disconnected").front().payload.at("reason").asString(), "native_publisher_stopped");
}

// A controller that leaves says "disconnected" and closes its channels; on
// a loaded host the close can arrive before the signal is read. The
// publisher stops as asked (and is restarted), the session is not ended.
TEST_F(PublisherTest, AVideoChannelClosedAfterDisconnectedStopsWithoutEndingTheSession) {
  make();
  auto& connection = started();
  // The publisher reads signals once its offer is out: a channel of a
  // controller that has the offer closes after that.
  const std::string signalsPath = "/v1/agent/sessions/" + session_.id + "/signals";
  // A read of pages or of the event stream after the offer's post.
  const auto readsAfterOffer = [&] {
    bool offered = false;
    for (const auto& request : plane_.requests()) {
      if (!request.path.starts_with(signalsPath)) continue;
      if (request.method == "POST") offered = true;
      if (request.method == "GET" && offered) return true;
    }
    return false;
  };
  ASSERT_TRUE(pump(readsAfterOffer));
  connection.open(std::string(Label::nativeVideo));
  controllerSignal("disconnected", {});
  onMain([&] {
    auto video = connection.channel(std::string(Label::nativeVideo));
    video->setState(rtc::DataChannelState::closing);
    if (auto o = video->observer(); o.onStateChange) o.onStateChange(rtc::DataChannelState::closing);
  });
  ASSERT_TRUE(pump([&] { return publisher_->hasStopped(); }));
  main_.runFor(200ms);
  EXPECT_EQ(didStop_, 1);
  EXPECT_TRUE(plane_.requestsTo("POST", "/v1/agent/sessions/" + session_.id + "/end").empty());
}

// ---- the reaper ----

struct ReapCase {
  const char* name;
  // Plays the client's side; returns the virtual time to wait for the reap.
  std::function<std::chrono::milliseconds(rtc::FakePeerConnection&, PublisherTest&)> play;
  const char* reason;
};

class ReaperTest : public PublisherTest, public ::testing::WithParamInterface<ReapCase> {
 public:
  std::string endReason() {
    auto ends = plane_.requestsTo("POST", "/v1/agent/sessions/" + session_.id + "/end");
    if (ends.empty()) return {};
    return test::jsonText(jsonBody(ends.front().body), "reason");
  }
  using PublisherTest::advance;
};

// Each way a client dies, on virtual time: the session ends with the
// reason, after one "disconnected" signal, and without onDidStop.
TEST_P(ReaperTest, EndsTheSessionWithItsReason) {
  make();
  auto& connection = started();
  const auto wait = GetParam().play(connection, *this);
  advance(wait);
  ASSERT_TRUE(pump([&] { return !endReason().empty(); })) << "not reaped";
  EXPECT_EQ(endReason(), GetParam().reason);
  EXPECT_EQ(didStop_, 0);
  EXPECT_TRUE(publisher_->hasStopped());
  EXPECT_TRUE(pump([&] { return hostSignals("disconnected").size() >= 1; }));
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, ReaperTest,
    ::testing::Values(ReapCase{"NeverConnected",
                               [](rtc::FakePeerConnection&, PublisherTest&) {
                                 // First check 1 s in, grace 10 s: reaped at 11 s.
                                 return 11'500ms;
                               },
                               "native_dead_client_never_connected"},
                      ReapCase{"TransportDead",
                               [](rtc::FakePeerConnection& c, PublisherTest&) {
                                 c.observer().onIceConnectionStateChange(rtc::IceConnectionState::failed);
                                 return 0ms;
                               },
                               "native_dead_client_transport_dead"},
                      ReapCase{"DisconnectedTimeout",
                               [](rtc::FakePeerConnection& c, PublisherTest&) {
                                 c.open(std::string(Label::nativeVideo));
                                 c.observer().onIceConnectionStateChange(rtc::IceConnectionState::disconnected);
                                 return 3'500ms;
                               },
                               "native_dead_client_disconnected_timeout"},
                      ReapCase{"SendStalled",
                               [](rtc::FakePeerConnection& c, PublisherTest&) {
                                 c.open(std::string(Label::nativeVideo));
                                 c.channel(std::string(Label::nativeVideo))->setBufferedAmount(800'000);
                                 return 14'500ms;
                               },
                               "native_dead_client_send_stalled"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PublisherTest, ARecoveringConnectionIsNotReaped) {
  make();
  auto& connection = started();
  connection.open(std::string(Label::nativeVideo));
  connection.observer().onIceConnectionStateChange(rtc::IceConnectionState::disconnected);
  advance(1'500ms);
  connection.observer().onIceConnectionStateChange(rtc::IceConnectionState::connected);
  advance(5'000ms);
  main_.runFor(200ms);
  EXPECT_FALSE(publisher_->hasStopped());
  EXPECT_TRUE(plane_.requestsTo("POST", "/v1/agent/sessions/" + session_.id + "/end").empty());
}

// The policy alone, check by check, on virtual seconds.
struct PolicyStep {
  double at;
  NativeTransportLiveness liveness;
  bool opened;
  std::uint64_t buffered;
  std::optional<NativeDeadClientReapReason> reason;
};

TEST(NativeDeadClientReaperPolicyTest, GracesAreInclusiveAndDrainingRestartsTheStall) {
  using L = NativeTransportLiveness;
  using R = NativeDeadClientReapReason;
  NativeTransportSettings settings;
  const PolicyStep steps[] = {
      {0, L::healthy, true, 800'000, std::nullopt},     // the stall starts
      {6, L::healthy, true, 790'000, std::nullopt},     // draining: it restarts at 6
      {7, L::healthy, true, 800'000, std::nullopt},     // back at the peak
      {17, L::healthy, true, 800'000, std::nullopt},    // 11 s since 6
      {18, L::healthy, true, 800'000, R::sendStalled},  // exactly 12 s
  };
  auto policy = NativeDeadClientReaperPolicy::from(settings);
  for (const auto& step : steps) {
    EXPECT_EQ(policy.evaluate(step.liveness, step.opened, step.buffered, 768'000, step.at), step.reason) << step.at;
  }
  auto below = NativeDeadClientReaperPolicy::from(settings);
  EXPECT_FALSE(below.evaluate(L::healthy, true, 800'000, 768'000, 0));
  EXPECT_FALSE(below.evaluate(L::healthy, true, 767'999, 768'000, 5));
  EXPECT_FALSE(below.stallStartedAt) << "cleared below the mark";
  auto unopened = NativeDeadClientReaperPolicy::from(settings);
  EXPECT_FALSE(unopened.evaluate(L::degraded, false, 0, 768'000, 0));
  EXPECT_FALSE(unopened.evaluate(L::degraded, false, 0, 768'000, 59)) << "never opened: only the connect grace";
  EXPECT_EQ(unopened.evaluate(L::degraded, false, 0, 768'000, 60), R::neverConnected);
  EXPECT_EQ(deadClientEndReason(R::disconnectedTimeout), "native_dead_client_disconnected_timeout");
}

}  // namespace
}  // namespace vantrel
