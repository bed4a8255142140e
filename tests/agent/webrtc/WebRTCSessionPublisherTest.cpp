// The WebRTC publisher against the fake hosted control plane, a peer
// connection that negotiates nothing and a scripted screen: its offer, six
// channels and video track, a failed start, quality signals, and the
// dead-client reaper on virtual time.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>

#include "agent/webrtc/WebRTCSessionPublisher.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/ManualClock.h"
#include "core/concurrency/Runtimes.h"
#include "core/json/Json.h"
#include "platform/http/CurlTransport.h"
#include "tests/support/AccessUnits.h"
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
namespace Label = VantrelDataChannelLabel;

class CountingExecutor final : public CommandExecutor {
 public:
  CommandOutcome execute(const JSONObject&, const std::string&, const std::optional<std::string>&) override {
    return {"succeeded", {}};
  }
  CommandOutcome dispatch(const std::string&, const JSONObject&, const std::optional<std::string>&) override {
    return {"failed", {}};
  }
};

class NoFastPath final : public LowLatencyInputFastPath {
 public:
  bool handleDirectCommandMessage(std::string_view, const std::optional<std::string>&) override { return false; }
};

class WebRTCPublisherTest : public ::testing::Test {
 protected:
  ~WebRTCPublisherTest() override {
    if (publisher_) {
      bool stopped = false;
      asio::co_spawn(main_.asioExecutor(), publisher_->stop(), [&](std::exception_ptr) { stopped = true; });
      pump([&] { return stopped; });
      // A reap still under way holds the publisher until its end request is
      // answered: it must go while the runtimes its queues use still exist.
      std::weak_ptr<WebRTCSessionPublisher> gone = publisher_;
      publisher_.reset();
      pump([&] { return gone.expired(); });
    }
    main_.runFor(50ms);
  }

  void make() {
    session_ = plane_.addActiveSession({{"controllerPublicKey", JSONValue::string("k")}}, "2026-01-01T00:00:00.000Z");
    NativeVideoToolboxSessionPublisher::Environment common{runtimes_, main_, clock_, clock_, native_, &connections_};
    common.makeCaptureDevice = [this](bool trackDamage) -> std::unique_ptr<ScreenCaptureDevice> {
      if (!screenAvailable_) return nullptr;
      return std::make_unique<FakeScreenCaptureDevice>(screenWidth_, screenHeight_, trackDamage);
    };
    common.clipboard = &clipboard_;
    common.environment = environmentFrom({});
    publisher_ = WebRTCSessionPublisher::create(
        VantrelAPIClient(plane_.baseURL(), std::make_shared<CurlTransport>(test::httpRuntime())), "agent-token",
        session_.id, VantrelConnectionPolicy::parse(std::nullopt), "k", executor_, std::make_unique<NoFastPath>(),
        nullptr, {common, settings_});
    publisher_->setOnDidStop([this] { ++didStop_; });
  }

  // Waits for an event, not a speed: a loaded sanitized run took over 10 s
  // for a first offer.
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      main_.runFor(10ms);
    }
    return true;
  }
  void advance(std::chrono::milliseconds by, std::chrono::milliseconds step = 100ms) {
    for (auto moved = 0ms; moved < by; moved += step) {
      clock_.advance(step, [&] { main_.poll(); });
      main_.runFor(5ms);
    }
  }
  void onMain(std::function<void()> work) {
    bool ran = false;
    main_.post([&] {
      work();
      ran = true;
    });
    pump([&] { return ran; });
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
  rtc::FakePeerConnection& started() {
    onMain([&] { publisher_->start(); });
    EXPECT_TRUE(pump([&] { return !hostSignals("offer").empty(); })) << "no offer";
    return *connections_.made.back();
  }
  std::string endReason() {
    auto ends = plane_.requestsTo("POST", "/v1/agent/sessions/" + session_.id + "/end");
    if (ends.empty()) return {};
    return test::jsonText(test::jsonBody(ends.front().body), "reason");
  }

  // The control plane outlives the executor, as a real one does: a request
  // still held when the executor goes is answered after it.
  FakeControlPlane plane_;
  IoContextMainExecutor main_;
  Runtimes runtimes_{main_};
  ManualClock clock_;
  rtc::FakePeerConnectionFactory connections_{main_};
  FakeClipboard clipboard_;
  CountingExecutor executor_;
  NativeTransportSettings native_;
  WebRTCTransportSettings settings_ =
      WebRTCTransportSettings::from(environmentFrom({{"VANTREL_PREFERRED_VIDEO_CODEC", "h264"},
                                                     {"VANTREL_WEBRTC_DEAD_CLIENT_CONNECT_GRACE_SECONDS", "10"},
                                                     {"VANTREL_WEBRTC_DEAD_CLIENT_DISCONNECT_GRACE_SECONDS", "2"},
                                                     {"VANTREL_WEBRTC_DEAD_CLIENT_POLL_SECONDS", "1"}}));
  RemoteSession session_;
  std::shared_ptr<WebRTCSessionPublisher> publisher_;
  bool screenAvailable_ = true;
  int screenWidth_ = 320;
  int screenHeight_ = 200;
  int didStop_ = 0;
};

TEST_F(WebRTCPublisherTest, StartOffersTheScreenTrackAndTheSixChannels) {
  make();
  auto& connection = started();
  const auto offer = hostSignals("offer").front().payload;
  EXPECT_EQ(*offer.at("role").asString(), "screen-share-offer");
  const auto wanted = dataChannelsOpenedBy(DataChannelPublisherKind::webRTC);
  ASSERT_EQ(connection.channels.size(), wanted.size());
  for (std::size_t i = 0; i < wanted.size(); ++i) EXPECT_EQ(connection.channels[i].label, wanted[i].label);
  ASSERT_EQ(connection.videoTracks.size(), 1u);
  EXPECT_EQ(connection.videoTracks[0].streamIds, std::vector<std::string>{"vantrel-screen"});
  EXPECT_EQ(connection.videoTracks[0].trackId, "vantrel-screen-" + session_.id);
  EXPECT_EQ(connection.videoTracks[0].formats, (std::vector<rtc::VideoTrackFormat>{{rtc::VideoTrackCodec::h264}}));
  EXPECT_EQ(connection.audioTransceivers, (std::vector<std::vector<std::string>>{{"vantrel-phone-audio"}}));
  // The envelope of "native": the encoder starts at its BWE start and takes
  // the RTP maximum once the connection has been up for a second.
  EXPECT_EQ(publisher_->appliedParameters().encoderBitRate, 12'000'000);
  EXPECT_EQ(publisher_->appliedParameters().bandwidth.bweStart, 12'000'000);
  EXPECT_TRUE(publisher_->appliedParameters().fieldTrials.has_value());

  // The screen's first frame reaches the track, encoded.
  EXPECT_TRUE(pump([&] { return !connection.videoTrack->pushed().empty(); }));

  onMain([&] { connection.observer().onConnectionStateChange(rtc::PeerConnectionState::connected); });
  advance(900ms);
  EXPECT_EQ(publisher_->appliedParameters().encoderBitRate, 12'000'000);
  advance(200ms);
  EXPECT_EQ(publisher_->appliedParameters().encoderBitRate, 16'000'000);
}

// No estimator lowers the rate here: the start rate is what falls below a
// large screen's floor, until the link is proven and the maximum holds it.
TEST_F(WebRTCPublisherTest, BelowTheScreensFloorTheStartRateDropsFramesUntilTheLinkIsProven) {
  settings_ = WebRTCTransportSettings::from(environmentFrom(
      {{"VANTREL_PREFERRED_VIDEO_CODEC", "h264"}, {"VANTREL_MAX_QUALITY_CURRENT_BITRATE_BPS", "6000000"}}));
  screenWidth_ = 3200;
  screenHeight_ = 1800;
  make();
  auto& connection = started();
  // "native" keeps resolution: 6 Mbit/s carries 52 frames of 3200x1800 a
  // second, and capture and encoder take that rate. Such frames encode
  // slowly on a loaded sanitized run.
  EXPECT_TRUE(pump([&] { return publisher_->appliedParameters().degradation.framesPerSecond == 52; }, 30s))
      << publisher_->appliedParameters().degradation.framesPerSecond.value_or(0);
  EXPECT_FALSE(publisher_->appliedParameters().degradation.captureSize);

  onMain([&] { connection.observer().onConnectionStateChange(rtc::PeerConnectionState::connected); });
  advance(1100ms);
  EXPECT_EQ(publisher_->appliedParameters().encoderBitRate, 16'000'000);
  EXPECT_EQ(publisher_->appliedParameters().degradation, WebRTCDegradation{});
}

// The screen is encoded from the start, before the transport can carry it:
// the peer's first readable picture is a key frame sent once the connection
// is up.
TEST_F(WebRTCPublisherTest, AConnectionThatComesUpGetsAKeyFrame) {
  make();
  auto& connection = started();
  const auto keyFrames = [&] {
    std::vector<bool> out;
    std::lock_guard lock(connection.videoTrack->mutex);
    for (const auto& unit : connection.videoTrack->units)
      out.push_back(holdsRandomAccessPicture(VideoCodec::h264, unit));
    return out;
  };
  const auto framesGrowBy = [&](std::size_t count) {
    const std::size_t target = connection.videoTrack->pushed().size() + count;
    // Frames are encoded off the main thread: give them real time as well as
    // clock time.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (connection.videoTrack->pushed().size() < target && std::chrono::steady_clock::now() < end) {
      advance(100ms);
      main_.runFor(10ms);
    }
    return connection.videoTrack->pushed().size() >= target;
  };
  ASSERT_TRUE(framesGrowBy(3));
  const auto before = keyFrames();
  ASSERT_TRUE(before.front()) << "the stream starts with a key frame";
  EXPECT_FALSE(before.back()) << "and goes on with delta frames";

  onMain([&] { connection.observer().onConnectionStateChange(rtc::PeerConnectionState::connected); });
  ASSERT_TRUE(framesGrowBy(2));
  const auto after = keyFrames();
  EXPECT_NE(std::find(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end(), true), after.end())
      << "no key frame once connected";
}

TEST_F(WebRTCPublisherTest, QualitySignalsMoveTheEnvelope) {
  make();
  started();
  struct Step {
    JSONObject payload;
    ScreenStreamQuality quality;
  };
  const Step steps[] = {
      {{{"quality", JSONValue::string("720p")}}, ScreenStreamQuality::p720},
      {{{"quality", JSONValue::string("auto")}, {"viewportOnly", JSONValue::boolean(true)}}, ScreenStreamQuality::p720},
      {{{"quality", JSONValue::string("auto")}}, ScreenStreamQuality::auto_},
      {{{"quality", JSONValue::string("720P")}}, ScreenStreamQuality::native},
      {{{"quality", JSONValue::string("480p")}}, ScreenStreamQuality::p480},
      {{}, ScreenStreamQuality::native},
  };
  for (const Step& step : steps) {
    controllerSignal("quality", step.payload);
    EXPECT_TRUE(pump([&] { return publisher_->streamQuality() == step.quality; })) << step.quality.rawValue();
    main_.runFor(150ms);
    EXPECT_EQ(publisher_->streamQuality(), step.quality);
    EXPECT_EQ(publisher_->appliedParameters().bandwidth, webRTCQualityLimits(settings_, step.quality));
  }
}

// A server that sends a signal older than one already handled (a replay or
// a reordering): it is not applied over the newer one.
TEST_F(WebRTCPublisherTest, ASignalOlderThanOneHandledIsNotAppliedOverIt) {
  make();
  const std::string events = "/v1/agent/sessions/" + session_.id + "/signals/events";
  auto quality = [&](std::int64_t sequence, const char* value) {
    VantrelSignal signal;
    signal.sequence = sequence;
    signal.id = "sig_" + std::to_string(sequence);
    signal.sessionId = session_.id;
    signal.ownerId = FakeControlPlane::kOwnerId;
    signal.controllerId = FakeControlPlane::kControllerId;
    signal.deviceId = FakeControlPlane::kDeviceId;
    signal.sender = "controller";
    signal.type = "quality";
    signal.payload = {{"quality", JSONValue::string(value)}};
    signal.createdAt = "2026-01-01T00:00:00.000Z";
    return "event: signal\ndata: {\"signal\":" + json::encode(signal).value() + "}\n\n";
  };
  plane_.enqueue("GET", events,
                 test::CannedReply::eventStream(
                     {{0ms, "event: ready\ndata: {\"afterSequence\":0}\n\n" + quality(901, "720p") +
                                quality(900, "480p") + "event: close\ndata: {\"afterSequence\":901}\n\n"}}));
  started();
  // The stream is read again once both were handled.
  ASSERT_TRUE(pump([&] { return plane_.requestsTo("GET", events).size() >= 2; }));
  onMain([] {});
  EXPECT_EQ(publisher_->streamQuality().rawValue(), ScreenStreamQuality(ScreenStreamQuality::p720).rawValue());
}

TEST_F(WebRTCPublisherTest, AFailedStartSaysWhyAndLeavesNothingCapturing) {
  connections_.failing.insert("setLocalDescription");
  make();
  onMain([&] { publisher_->start(); });
  ASSERT_TRUE(pump([&] { return !hostSignals("error").empty(); }));
  const auto error = hostSignals("error").front().payload;
  EXPECT_EQ(*error.at("phase").asString(), "mac_webrtc_start");
  EXPECT_EQ(*error.at("message").asString(), "refused");
  // Nothing reaches the track after the failure.
  auto& connection = *connections_.made.back();
  main_.runFor(200ms);
  const std::size_t frames = connection.videoTrack->pushed().size();
  main_.runFor(300ms);
  EXPECT_EQ(connection.videoTrack->pushed().size(), frames);

  // Without a screen the start fails the same way.
  connections_.failing.clear();
  screenAvailable_ = false;
  publisher_.reset();
  make();
  onMain([&] { publisher_->start(); });
  ASSERT_TRUE(pump([&] { return hostSignals("error").size() >= 1; }));
}

struct ReapCase {
  const char* name;
  std::function<std::chrono::milliseconds(rtc::FakePeerConnection&)> play;
  const char* reason;
};

class WebRTCReaperTest : public WebRTCPublisherTest, public ::testing::WithParamInterface<ReapCase> {};

TEST_P(WebRTCReaperTest, EndsTheSessionWithItsReason) {
  make();
  auto& connection = started();
  advance(GetParam().play(connection));
  ASSERT_TRUE(pump([&] { return !endReason().empty(); })) << "not reaped";
  EXPECT_EQ(endReason(), GetParam().reason);
  EXPECT_EQ(didStop_, 0) << "a reap calls no onDidStop";
  EXPECT_TRUE(publisher_->hasStopped());
  ASSERT_TRUE(pump([&] { return !hostSignals("disconnected").empty(); }));
  EXPECT_EQ(*hostSignals("disconnected").front().payload.at("reason").asString(), "publisher_stopped");
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, WebRTCReaperTest,
    ::testing::Values(ReapCase{"NeverConnected", [](rtc::FakePeerConnection&) { return 11'500ms; },
                               "webrtc_dead_client_never_connected"},
                      ReapCase{"TransportDead",
                               [](rtc::FakePeerConnection& c) {
                                 c.observer().onIceConnectionStateChange(rtc::IceConnectionState::failed);
                                 return 0ms;
                               },
                               "webrtc_dead_client_transport_dead"},
                      ReapCase{"DisconnectedTimeout",
                               [](rtc::FakePeerConnection& c) {
                                 c.observer().onIceConnectionStateChange(rtc::IceConnectionState::connected);
                                 c.observer().onIceConnectionStateChange(rtc::IceConnectionState::disconnected);
                                 return 3'500ms;
                               },
                               "webrtc_dead_client_disconnected_timeout"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebRTCPublisherTest, AConnectionThatRecoversInTimeStaysAndAStopTellsTheOwnerOnce) {
  make();
  auto& connection = started();
  connection.observer().onIceConnectionStateChange(rtc::IceConnectionState::connected);
  connection.observer().onIceConnectionStateChange(rtc::IceConnectionState::disconnected);
  advance(1'500ms);
  connection.observer().onIceConnectionStateChange(rtc::IceConnectionState::connected);
  advance(5'000ms);
  EXPECT_FALSE(publisher_->hasStopped());
  EXPECT_TRUE(endReason().empty());

  controllerSignal("disconnected", {});
  ASSERT_TRUE(pump([&] { return didStop_ == 1; }));
  bool stopped = false;
  asio::co_spawn(main_.asioExecutor(), publisher_->stop(), [&](std::exception_ptr) { stopped = true; });
  ASSERT_TRUE(pump([&] { return stopped; }));
  EXPECT_EQ(didStop_, 1);
  EXPECT_TRUE(pump([&] { return hostSignals("disconnected").size() >= 2; })) << "every stop says so";
}

// The stop's last post is still held by the control plane when the test lets
// go of the publisher and its executor goes: the post's wait must go with
// the executor rather than finish into it once the plane answers.
TEST_F(WebRTCPublisherTest, APostStillHeldWhenTheExecutorGoesEndsWithIt) {
  make();
  started();
  test::CannedReply held = test::CannedReply::json(200, "{}");
  held.delay = 2s;
  plane_.enqueue("POST", "/v1/agent/sessions/" + session_.id + "/signals", std::move(held));
  bool stopped = false;
  asio::co_spawn(main_.asioExecutor(), publisher_->stop(), [&](std::exception_ptr) { stopped = true; });
  ASSERT_TRUE(pump([&] { return stopped; }));
  ASSERT_TRUE(pump([&] { return plane_.pendingReplies() == 0; })) << "the stop posted nothing";
  publisher_.reset();
}

}  // namespace
}  // namespace vantrel
