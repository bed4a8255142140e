// The controller model's screen preview on its own against a scripted host:
// a round keeps the frame of the live session only, hands a session the
// host lost to recovery and one it ended to the end, and the loop polls
// every 125 ms on the manual clock until it is stopped or its starter ends.
#include "controller/model/ScreenPreviewPart.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "core/api/ReceivedBounds.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/ManualClock.h"
#include "core/encoding/Base64.h"
#include "core/identity/SessionCrypto.h"
#include "core/json/Json.h"
#include "tests/core/api/ScriptedHttpTransport.h"
#include "tests/support/AsyncTest.h"

namespace vantrel::test {
namespace {

class FakePreviewSite final : public SelectedHostKeys, public SessionRoute, public PreviewSession {
 public:
  std::shared_ptr<testing::ScriptedHttpTransport> transport = std::make_shared<testing::ScriptedHttpTransport>();
  std::optional<Device> device;
  std::optional<LostLocalSessionRouteIdentity> routeIdentity;
  std::vector<LostLocalSessionFailureContext> recoveries;
  std::vector<RemoteSession> ended;
  int tornDown = 0;
  DeviceIdentity identity = DeviceIdentity::generate();

  // Where the route's client decodes its replies; none: in the caller.
  VantrelAPIClient::ReplyDecoder decoder;

  ModelResult<ControlRoute> controlRoute() override {
    VantrelAPIClient client("http://127.0.0.1:9", transport);
    if (decoder) client.setReplyDecoder(decoder);
    return ControlRoute{std::move(client), "route-token", ControlRouteKind::localNetwork, std::nullopt};
  }
  std::optional<Device> selectedHostDevice() const override { return device; }
  ModelStatus checkTrustedDeviceKey(const Device&) override { return {}; }
  ModelResult<DeviceIdentity> controllerDeviceIdentity() override { return identity; }
  std::optional<LostLocalSessionRouteIdentity> lostSessionRouteIdentity() const override { return routeIdentity; }
  void recoverLostSession(const LostLocalSessionFailureContext& context) override { recoveries.push_back(context); }
  void tearDownActiveSession() override { ++tornDown; }
  void applyEndedSession(const RemoteSession& session) override { ended.push_back(session); }
  asio::awaitable<bool> requireLocalUnlock(std::string) override { co_return true; }
  asio::awaitable<ModelResult<bool>> reopenSession(ControlRoute, Device) override { co_return true; }
  asio::awaitable<bool> runLocalNetworkFallback(ModelError, Device) override { co_return false; }
};

RemoteSession session(std::string status = std::string(sessionStatus::kActive)) {
  RemoteSession s;
  s.id = "s-1";
  s.deviceId = "mac-1";
  s.status = std::move(status);
  return s;
}

ScreenFrame frame(std::string sessionId, const Bytes& image) {
  ScreenFrame f;
  f.id = "f-1";
  f.sessionId = std::move(sessionId);
  f.deviceId = "mac-1";
  f.format = "jpeg";
  f.imageBase64 = base64EncodedString(image);
  return f;
}

class ScreenPreviewPartTest : public ::testing::Test {
 protected:
  IoContextMainExecutor main;
  ManualClock clock;
  FakePreviewSite site;
  ObservationRegistrar registrar;
  Observable<std::optional<std::string>> lastMessage{registrar, "lastMessage", {}};
  Observable<std::optional<RemoteSession>> activeSession{registrar, "activeSession", {}};
  std::shared_ptr<int> owner = std::make_shared<int>(0);
  ModelTaskStarter tasks{main};
  ScreenPreviewPart preview{registrar, site, site, site, tasks, lastMessage, activeSession, clock, clock};

  ScreenPreviewPartTest() {
    tasks.setOwner(owner);
    site.device = Device{};
    site.device->id = "mac-1";
    activeSession.set(session());
  }
  void replySession(const RemoteSession& s) { site.transport->reply(200, R"({"session":)" + *json::encode(s) + "}"); }
  void replyFrame(const ScreenFrame& f) { site.transport->reply(200, R"({"frame":)" + *json::encode(f) + "}"); }
  // One round: the session read back active, then `f`.
  void replyRound(const ScreenFrame& f) {
    replySession(session());
    replyFrame(f);
  }
  std::size_t requests() const { return site.transport->requests.size(); }
  void poll() {
    main.poll();
    main.context().restart();
  }
  void advance(std::chrono::steady_clock::duration by) {
    clock.advance(by, [this] { poll(); });
  }
};

TEST_F(ScreenPreviewPartTest, ARoundKeepsOnlyTheLiveSessionsFrame) {
  const Bytes image{1, 2, 3};
  replyRound(frame("s-1", image));
  runAsync(preview.pollScreenPreview());
  ASSERT_EQ(requests(), 2u);
  EXPECT_EQ(site.transport->requests[0].url, "http://127.0.0.1:9/v1/controllers/sessions/s-1");
  EXPECT_EQ(site.transport->requests[1].url, "http://127.0.0.1:9/v1/controllers/sessions/s-1/screen/latest");
  // The picture is kept once, as its bytes: the record every screen copies
  // carries no second, encoded copy.
  EXPECT_EQ(preview.latestScreenFrame(), frame("s-1", Bytes{}));
  EXPECT_EQ(preview.latestScreenFrameData(), image);
  EXPECT_EQ(preview.lastFrameReceivedAt(), std::optional<std::string>("2026-01-01T00:00:00.000Z"));
  EXPECT_EQ(preview.lastFrameRoundTripMilliseconds(), 0);

  // A frame of another session, or an empty one, leaves the kept one.
  replyRound(frame("s-other", Bytes{9}));
  replyRound(frame("s-1", Bytes{}));
  runAsync(preview.pollScreenPreview());
  runAsync(preview.pollScreenPreview());
  EXPECT_EQ(requests(), 6u);
  EXPECT_EQ(preview.latestScreenFrameData(), image);

  preview.endScreenPreview();
  EXPECT_FALSE(preview.latestScreenFrame());
  EXPECT_FALSE(preview.latestScreenFrameData());
  EXPECT_FALSE(preview.lastFrameReceivedAt());
  EXPECT_FALSE(preview.lastFrameRoundTripMilliseconds());
  EXPECT_FALSE(lastMessage());
}

// A host's frame is megabytes of base64, sealed or not: the main actor hands
// it to the route's decoder and takes up the bytes when they come back.
TEST_F(ScreenPreviewPartTest, AFrameIsDecodedAndOpenedOnTheRoutesDecoder) {
  asio::io_context decoderContext;
  site.decoder = std::make_shared<std::optional<asio::any_io_executor>>(decoderContext.get_executor());
  const DeviceIdentity host = DeviceIdentity::generate();
  site.device->publicKey = host.publicKeyBase64URL();
  const Bytes image{0xff, 0xd8, 0xff, 0xe0, 7};
  const Bytes sealed =
      VantrelSessionCrypto::sealScreenFrame(image, host, site.identity.publicKeyBase64URL(), "s-1").value();
  struct Case {
    const char* name;
    const Bytes* sent;
    bool sealed;
  };
  for (const Case& c : {Case{"plain", &image, false}, Case{"sealed", &sealed, true}}) {
    SCOPED_TRACE(c.name);
    preview.clearScreenFrame();
    ScreenFrame f = frame("s-1", *c.sent);
    if (c.sealed) f.encryption = std::string(VantrelSessionCrypto::algorithm);
    const std::size_t before = requests();
    replyRound(f);
    bool done = false;
    asio::co_spawn(main.context(), preview.pollScreenPreview(), [&](std::exception_ptr) { done = true; });
    const auto runDecoder = [&] {
      decoderContext.poll();
      decoderContext.restart();
    };
    // Turns until the frame's reply is decoded: the session's, then the frame's.
    while (requests() < before + 2 && !done) {
      poll();
      runDecoder();
    }
    poll();
    EXPECT_FALSE(done) << "the frame was opened on the main actor";
    EXPECT_FALSE(preview.latestScreenFrameData());
    runDecoder();
    poll();
    EXPECT_TRUE(done);
    EXPECT_EQ(preview.latestScreenFrameData(), image);
    EXPECT_EQ(preview.latestScreenFrame()->imageBase64, "");
    EXPECT_FALSE(lastMessage());
  }
}

TEST_F(ScreenPreviewPartTest, ALostSessionGoesToRecoveryOnlyOnALocalOrSavedRoute) {
  const LostLocalSessionRouteIdentity local{LostLocalSessionRouteIdentity::Kind::localNetwork, "mac-1",
                                            "http://192.168.1.5:57852", ""};
  struct Case {
    const char* name;
    int status;
    const char* body;
    bool localRoute;
    bool recovered;
    bool reported;
  };
  const Case cases[] = {
      {"session not found on a local route", 404, R"({"error":"session_not_found"})", true, true, false},
      {"another 404 on a local route", 404, R"({"error":"not_found"})", true, false, false},
      {"session not found with no local route", 404, R"({"error":"session_not_found"})", false, false, false},
      {"a server failure", 500, R"({"error":"boom"})", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site.recoveries.clear();
    lastMessage.set(std::nullopt);
    site.routeIdentity = c.localRoute ? std::optional(local) : std::nullopt;
    site.transport->reply(c.status, c.body);
    runAsync(preview.pollScreenPreview());
    ASSERT_EQ(site.recoveries.size(), c.recovered ? 1u : 0u);
    if (c.recovered) {
      EXPECT_EQ(site.recoveries[0].sessionId, "s-1");
      EXPECT_EQ(site.recoveries[0].deviceId, "mac-1");
      EXPECT_EQ(site.recoveries[0].routeIdentity, local);
    }
    EXPECT_EQ(lastMessage().has_value(), c.reported);
    EXPECT_TRUE(site.ended.empty());
    EXPECT_EQ(site.tornDown, 0);
  }
}

TEST_F(ScreenPreviewPartTest, ASessionTheHostEndedOrThatIsNoLongerTheHostsEndsWithoutAFrame) {
  replySession(session("ended"));
  runAsync(preview.pollScreenPreview());
  ASSERT_EQ(site.ended.size(), 1u);
  EXPECT_EQ(site.ended[0].status, "ended");
  EXPECT_EQ(activeSession()->status, "ended");
  EXPECT_EQ(requests(), 1u);

  activeSession.set(session());
  site.device->id = "mac-2";
  runAsync(preview.pollScreenPreview());
  EXPECT_EQ(site.tornDown, 1);
  EXPECT_EQ(requests(), 1u);
}

TEST_F(ScreenPreviewPartTest, TheLoopPollsEvery125msUntilStopped) {
  for (int i = 0; i < 3; ++i) replyRound(frame("s-1", Bytes{1}));
  preview.startScreenPreview(false);
  EXPECT_TRUE(preview.isScreenPreviewRunning());
  EXPECT_TRUE(preview.screenPreviewLoopRunning());
  poll();
  EXPECT_EQ(requests(), 2u);
  advance(std::chrono::milliseconds(124));
  EXPECT_EQ(requests(), 2u);
  advance(std::chrono::milliseconds(1));
  EXPECT_EQ(requests(), 4u);
  // A second start while it runs adds no loop; `immediately` adds one round.
  preview.startScreenPreview(true);
  poll();
  EXPECT_EQ(requests(), 6u);

  preview.stopScreenPreview();
  poll();
  EXPECT_FALSE(preview.isScreenPreviewRunning());
  EXPECT_FALSE(preview.screenPreviewLoopRunning());
  EXPECT_EQ(clock.pendingSleepers(), 0u);
  advance(std::chrono::seconds(1));
  EXPECT_EQ(requests(), 6u);
}

// A frame reply cut at its bound (a host that never ends it) slows the loop,
// doubling to its longest pause; other failures keep the pace, and a whole
// frame brings it back.
TEST_F(ScreenPreviewPartTest, AFrameCutAtItsBoundSlowsTheLoopUntilAFrameArrives) {
  using std::chrono::milliseconds;
  auto cutFrame = [&] {
    replySession(session());
    site.transport->reply(200, "{}", static_cast<std::int64_t>(ReceivedBounds::screenFrameReplyBytes) + 1);
  };
  const milliseconds expected[] = {milliseconds(250),  milliseconds(500),  milliseconds(1000),
                                   milliseconds(2000), milliseconds(4000), milliseconds(4000)};
  for (milliseconds pause : expected) {
    cutFrame();
    runAsync(preview.pollScreenPreview());
    EXPECT_EQ(preview.previewPause(), pause);
  }
  EXPECT_TRUE(lastMessage().has_value());
  // A refusal of another kind leaves the pause as it is.
  replySession(session());
  site.transport->reply(503, R"({"error":"busy"})");
  runAsync(preview.pollScreenPreview());
  EXPECT_EQ(preview.previewPause(), milliseconds(4000));

  replyRound(frame("s-1", Bytes{1}));
  runAsync(preview.pollScreenPreview());
  EXPECT_EQ(preview.previewPause(), ScreenPreviewPart::kPreviewInterval);
  EXPECT_EQ(preview.latestScreenFrameData(), Bytes{1});
}

TEST_F(ScreenPreviewPartTest, TheLoopEndsWithItsStarterOrItsOwner) {
  for (const bool stopStarter : {true, false}) {
    SCOPED_TRACE(stopStarter ? "starter stopped" : "owner gone");
    ModelTaskStarter starter{main};
    auto holder = std::make_shared<int>(0);
    starter.setOwner(holder);
    ScreenPreviewPart part{registrar, site, site, site, starter, lastMessage, activeSession, clock, clock};
    const std::size_t before = requests();
    replyRound(frame("s-1", Bytes{1}));
    part.startScreenPreview(false);
    poll();
    EXPECT_EQ(requests(), before + 2);
    if (stopStarter) {
      starter.stop();
      poll();
      EXPECT_EQ(clock.pendingSleepers(), 0u);
    } else {
      holder.reset();
    }
    advance(std::chrono::seconds(1));
    EXPECT_EQ(requests(), before + 2);
  }
}

}  // namespace
}  // namespace vantrel::test
