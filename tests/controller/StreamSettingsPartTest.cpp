// The controller model's stream settings against stored settings and a
// scripted host: the stored choices repaired and upgraded as they load, the
// transport kept for the next session or announced to a live one, the zoom
// region's whole-screen rule, throttle and dedup on the manual clock, and the
// zoom task ending with its starter.
#include "controller/model/StreamSettingsPart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/ManualClock.h"
#include "core/concurrency/Tasks.h"
#include "core/json/Json.h"
#include "tests/controller/FakeCommandChannel.h"
#include "tests/core/api/ScriptedHttpTransport.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/JsonBody.h"
#include "tests/support/RefusingSettingsStore.h"

namespace vantrel::test {
namespace {

// The route, the selected host and its session as the other parts hold them.
class FakeStreamSite : public SessionRoute {
 public:
  std::shared_ptr<testing::ScriptedHttpTransport> transport = std::make_shared<testing::ScriptedHttpTransport>();
  std::optional<ModelError> routeFailure;
  ObservationRegistrar registrar;
  Observable<std::optional<Device>> device{registrar, "selectedDevice", {}};
  Observable<std::optional<RemoteSession>> session{registrar, "activeSession", {}};

  ModelResult<ControlRoute> controlRoute() override {
    if (routeFailure) return Unexpected{*routeFailure};
    return ControlRoute{VantrelAPIClient("http://127.0.0.1:9", transport), "route-token",
                        ControlRouteKind::localNetwork, std::nullopt};
  }
  asio::awaitable<bool> runLocalNetworkFallback(ModelError, Device) override { co_return false; }

  // No host, no session, no route failure, nothing sent.
  void reset() {
    transport = std::make_shared<testing::ScriptedHttpTransport>();
    routeFailure.reset();
    device.set(std::nullopt);
    session.set(std::nullopt);
  }
  // An active session on the selected host.
  void goLive(const std::string& sessionHost = "mac-1") {
    Device host;
    host.id = "mac-1";
    device.set(host);
    RemoteSession live;
    live.id = "s-1";
    live.deviceId = sessionHost;
    live.status = std::string(sessionStatus::kActive);
    session.set(live);
  }
  // The host's answer to one signal.
  void acceptSignal() {
    VantrelSignal signal;
    signal.sequence = 1;
    signal.id = "sig-1";
    signal.sessionId = "s-1";
    signal.type = "video_transport_mode";
    transport->reply(200, R"({"signal":)" + *json::encode(signal) + "}");
  }
  // Type and payload of every signal sent.
  std::vector<JSONObject> signals() const {
    std::vector<JSONObject> out;
    for (const auto& request : transport->requests) out.push_back(jsonBody(request.body.value_or("")));
    return out;
  }
};

double number(const JSONObject& signal, const char* key) {
  const auto& payload = signal.at("payload").asObject();
  return payload && payload->count(key) ? payload->at(key).asNumber().value_or(NAN) : NAN;
}

class StreamSettingsPartTest : public ::testing::Test {
 protected:
  IoContextMainExecutor main;
  ManualClock clock;
  FakeCommandChannel status;  // only its registrar and last message
  FakeStreamSite site;
  testing::RefusingSettingsStore defaults;
  std::map<std::string, std::string, std::less<>> env;
  std::shared_ptr<int> owner = std::make_shared<int>(0);
  std::unique_ptr<ModelTaskStarter> tasks = makeTasks();
  std::unique_ptr<StreamSettingsPart> stream;

  std::unique_ptr<ModelTaskStarter> makeTasks() {
    auto made = std::make_unique<ModelTaskStarter>(main);
    made->setOwner(owner);
    return made;
  }
  StreamSettingsPart& make() {
    stream = std::make_unique<StreamSettingsPart>(status.registrar, site,
                                                  StreamSettingsPart::Live{site.device, site.session}, clock, *tasks,
                                                  status.lastMessage, defaults, clock, environmentFrom(env));
    stream->load();
    return *stream;
  }
  void clearSettings() {
    for (const auto& [key, value] : defaults.snapshot()) (void)defaults.remove(key);
  }
  void poll() {
    main.poll();
    main.context().restart();
  }
  void advance(std::chrono::steady_clock::duration by) {
    clock.advance(by, [this] { poll(); });
  }
};

TEST_F(StreamSettingsPartTest, AFreshInstallTurnsSpeedAndZoomBoostOnAndWritesOnlyTheMarkers) {
  auto& s = make();
  EXPECT_EQ(s.videoTransportMode(), VantrelVideoTransportMode::auto_);
  EXPECT_EQ(s.connectionPolicy(), VantrelConnectionPolicy::directPreferred);
  EXPECT_TRUE(s.nativeSpeedModeEnabled());
  EXPECT_TRUE(s.zoomAwareCaptureEnabled());
  EXPECT_EQ(s.videoQuality(), VideoQuality::native);
  EXPECT_EQ(defaults.getString("vantrel.videoTransportMode.v1"), "auto");
  EXPECT_EQ(defaults.getBool("vantrel.videoTransportRecommendedDefaultUpgrade.v1"), true);
  EXPECT_EQ(defaults.getBool("vantrel.nativeSpeedMode.v1"), true);
  EXPECT_EQ(defaults.getBool("vantrel.nativeSpeedMode.v1.recommendedDefaultUpgrade.v2"), true);
  EXPECT_FALSE(defaults.value("vantrel.zoomAwareCapture.v1"));
  EXPECT_FALSE(defaults.value("vantrel.connectionPolicy.v1"));
  EXPECT_EQ(s.connectionPolicyLabel(), "Direct Preferred / no media relay");
}

struct TransportCase {
  const char* name;
  std::optional<std::string> stored;
  bool marker;
  VantrelVideoTransportMode expected;
  std::optional<std::string> storedAfter;
};

class StoredTransportTest : public StreamSettingsPartTest, public ::testing::WithParamInterface<TransportCase> {};

TEST_P(StoredTransportTest, RepairsAndKeepsTheStoredSpelling) {
  const auto& c = GetParam();
  if (c.stored) (void)defaults.setString("vantrel.videoTransportMode.v1", *c.stored);
  if (c.marker) (void)defaults.setBool("vantrel.videoTransportRecommendedDefaultUpgrade.v1", true);
  auto& s = make();
  EXPECT_EQ(s.videoTransportMode(), c.expected);
  EXPECT_EQ(defaults.getString("vantrel.videoTransportMode.v1"), c.storedAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoredTransportTest,
    ::testing::Values(TransportCase{"webrtcAnyCase", " WebRTC\n", false, VantrelVideoTransportMode::auto_, "auto"},
                      TransportCase{"webrtcAfterMarker", "webrtc", true, VantrelVideoTransportMode::auto_, "auto"},
                      TransportCase{"nativeMixedCaseKept", " Native_VideoToolbox ", false,
                                    VantrelVideoTransportMode::nativeVideoToolbox, " Native_VideoToolbox "},
                      TransportCase{"markerSetKeyAbsentWritesNothing", std::nullopt, true,
                                    VantrelVideoTransportMode::auto_, std::nullopt},
                      TransportCase{"unknownText", "h265", true, VantrelVideoTransportMode::auto_, "auto"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SpeedCase {
  const char* name;
  std::optional<bool> stored;
  bool marker;
  std::optional<std::string> force;
  bool expected;
  bool storedAfter;
};

class SpeedModeTest : public StreamSettingsPartTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SpeedModeTest, OnByDefaultAnOldOffTurnedOnOnceThenTheUsersChoice) {
  const auto& c = GetParam();
  if (c.stored) (void)defaults.setBool("vantrel.nativeSpeedMode.v1", *c.stored);
  if (c.marker) (void)defaults.setBool("vantrel.nativeSpeedMode.v1.recommendedDefaultUpgrade.v2", true);
  if (c.force) env["VANTREL_FORCE_NATIVE_SPEED_MODE"] = *c.force;
  auto& s = make();
  EXPECT_EQ(s.nativeSpeedModeEnabled(), c.expected);
  EXPECT_EQ(defaults.getBool("vantrel.nativeSpeedMode.v1"), c.storedAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpeedModeTest,
                         ::testing::Values(SpeedCase{"oldOffUpgraded", false, false, std::nullopt, true, true},
                                           SpeedCase{"userOffRespected", false, true, std::nullopt, false, false},
                                           SpeedCase{"forcedYesInCapitals", false, true, "YES", true, true},
                                           SpeedCase{"unknownForceWordIgnored", false, true, "maybe", false, false},
                                           SpeedCase{"emptyForceIgnored", false, true, "", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamSettingsPartTest, StoredPolicyAndZoomBoostAreReadAsStored) {
  struct Case {
    const char* name;
    std::optional<std::string> policy;
    std::optional<bool> zoom;
    VantrelConnectionPolicy expectedPolicy;
    const char* label;
    bool expectedZoom;
  };
  const Case cases[] = {
      {"local only in any spelling", " Local-Only ", false, VantrelConnectionPolicy::localOnly,
       "Local Only / same network only", false},
      {"legacy relay setting", "relay_allowed", true, VantrelConnectionPolicy::relayAllowed,
       "Relay Disabled / legacy setting ignored", true},
      {"unknown policy", "anything", std::nullopt, VantrelConnectionPolicy::directPreferred,
       "Direct Preferred / no media relay", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearSettings();
    if (c.policy) (void)defaults.setString("vantrel.connectionPolicy.v1", *c.policy);
    if (c.zoom) (void)defaults.setBool("vantrel.zoomAwareCapture.v1", *c.zoom);
    auto& s = make();
    EXPECT_EQ(s.connectionPolicy(), c.expectedPolicy);
    EXPECT_EQ(s.connectionPolicyLabel(), c.label);
    EXPECT_EQ(s.zoomAwareCaptureEnabled(), c.expectedZoom);
  }
}

TEST_F(StreamSettingsPartTest, TheTransportChoiceIsStoredAndALiveSessionOnTheHostIsTold) {
  struct Case {
    const char* name;
    VantrelVideoTransportMode mode;
    std::optional<std::string> sessionHost;  // absent: no session
    bool signalled;
    const char* message;
  };
  const Case cases[] = {
      {"native, no session", VantrelVideoTransportMode::nativeVideoToolbox, std::nullopt, false,
       "Native VideoToolbox will be used for the next session"},
      {"auto, no session", VantrelVideoTransportMode::auto_, std::nullopt, false,
       "Auto will be used for the next session"},
      {"webrtc, no session", VantrelVideoTransportMode::webRTC, std::nullopt, false,
       "Stable WebRTC will be used for the next session"},
      {"webrtc, live", VantrelVideoTransportMode::webRTC, "mac-1", true, "Using Stable WebRTC video"},
      {"auto, live", VantrelVideoTransportMode::auto_, "mac-1", true,
       "Auto video transport selected; using Stable WebRTC video"},
      {"native, live on another host", VantrelVideoTransportMode::nativeVideoToolbox, "mac-2", false,
       "Using experimental Native VideoToolbox video"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site.reset();
    clearSettings();
    auto& s = make();
    if (c.sessionHost) site.goLive(*c.sessionHost);
    site.acceptSignal();
    runAsync(s.selectVideoTransportMode(c.mode));
    EXPECT_EQ(status.lastMessage(), c.message);
    EXPECT_EQ(s.videoTransportMode(), c.mode);
    EXPECT_EQ(defaults.getString("vantrel.videoTransportMode.v1"), std::string(c.mode.rawValue()));
    const auto signals = site.signals();
    ASSERT_EQ(signals.size(), c.signalled ? 1u : 0u);
    if (!c.signalled) continue;
    // Whichever mode was picked, the host is asked for native with WebRTC behind it.
    EXPECT_EQ(site.transport->requests[0].url, "http://127.0.0.1:9/v1/controllers/sessions/s-1/signals");
    EXPECT_EQ(jsonText(signals[0], "type"), "video_transport_mode");
    const auto& payload = *signals[0].at("payload").asObject();
    EXPECT_EQ(jsonText(payload, "requestedVideoTransport"), "native_videotoolbox");
    EXPECT_EQ(jsonText(payload, "fallbackVideoTransport"), "webrtc");
    EXPECT_EQ(jsonText(payload, "label"), "Native VideoToolbox");
  }
}

TEST_F(StreamSettingsPartTest, ALiveSwitchReportsTheRouteOrTheSendFailingButNotACancellation) {
  struct Case {
    const char* name;
    std::optional<ModelError> routeFailure;
    bool sendFails;
    std::optional<std::string> message;
  };
  const ModelError noToken(VantrelRouteError::Kind::missingControllerToken);
  const Case cases[] = {
      {"no route", noToken, false, noToken.localizedDescription()},
      {"route cancelled", ModelError(CancellationError{}), false, std::nullopt},
      {"send refused", std::nullopt, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site.reset();
    status.lastMessage.set(std::nullopt);
    auto& s = make();
    site.goLive();
    site.routeFailure = c.routeFailure;
    if (c.sendFails) site.transport->reply(500, R"({"error":"boom"})");
    runAsync(s.switchVideoTransportLive());
    if (c.sendFails) {
      ASSERT_TRUE(status.lastMessage());
      EXPECT_FALSE(status.lastMessage()->empty());
    } else {
      EXPECT_EQ(status.lastMessage(), c.message);
      EXPECT_TRUE(site.transport->requests.empty());
    }
  }
}

TEST_F(StreamSettingsPartTest, ZoomRegionFallsBackToTheWholeScreen) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  const ScreenRect zoomed{0.2, 0.3, 0.5, 0.5};
  struct Case {
    const char* name;
    bool zoomBoost;
    std::optional<ScreenRect> given;
    ScreenRect pending;
  };
  const Case cases[] = {
      {"boost off ignores the region", false, zoomed, ScreenRect::wholeScreen()},
      {"boost on keeps it", true, zoomed, zoomed},
      {"no region", true, std::nullopt, ScreenRect::wholeScreen()},
      {"infinite width", true, ScreenRect{0.1, 0.1, inf, 0.5}, ScreenRect::wholeScreen()},
      {"not a number", true, ScreenRect{nan, 0.1, 0.5, 0.5}, ScreenRect::wholeScreen()},
      {"not clamped", true, ScreenRect{-0.5, 0, 2, 2}, ScreenRect{-0.5, 0, 2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& s = make();
    s.zoomAwareCaptureEnabled.set(c.zoomBoost);
    s.updateZoomViewport(c.given, false);
    EXPECT_EQ(s.pendingZoomViewport(), c.pending);
  }
}

TEST_F(StreamSettingsPartTest, ZoomRegionsAreThrottledDeduplicatedAndSentToTheLiveSession) {
  auto& s = make();
  site.goLive();
  s.zoomAwareCaptureEnabled.set(true);
  s.videoQuality.set(VideoQuality::p1080);
  // The whole screen first: the host already streams it, nothing is recorded.
  s.updateZoomViewport(std::nullopt, false);
  poll();
  EXPECT_FALSE(s.lastZoomViewportSentAt);
  EXPECT_TRUE(site.transport->requests.empty());

  s.updateZoomViewport(ScreenRect{0.1, 0.1, 0.5, 0.5}, false);
  poll();
  ASSERT_TRUE(s.lastZoomViewportSentAt);
  EXPECT_EQ(s.lastSentZoomViewport, (ScreenRect{0.1, 0.1, 0.5, 0.5}));
  const auto firstSend = *s.lastZoomViewportSentAt;
  ASSERT_EQ(site.signals().size(), 1u);
  {
    const auto signal = site.signals()[0];
    EXPECT_EQ(jsonText(signal, "type"), "quality");
    const auto& payload = *signal.at("payload").asObject();
    EXPECT_EQ(jsonText(payload, "quality"), std::string(rawValue(VideoQuality::p1080)));
    EXPECT_EQ(payload.at("nativeSpeedMode"), JSONValue::boolean(true));
    EXPECT_EQ(payload.at("viewportOnly"), JSONValue::boolean(true));
    EXPECT_DOUBLE_EQ(number(signal, "viewportX"), 0.1);
    EXPECT_DOUBLE_EQ(number(signal, "viewportWidth"), 0.5);
  }

  // A burst inside 0.15 s: one send at the end of the interval, the newest region.
  for (int i = 1; i <= 10; ++i) s.updateZoomViewport(ScreenRect{0.1 + i * 0.01, 0.1, 0.5, 0.5}, false);
  poll();
  EXPECT_TRUE(s.zoomViewportSendPending());
  EXPECT_EQ(*s.lastZoomViewportSentAt, firstSend);
  advance(std::chrono::milliseconds(149));
  EXPECT_TRUE(s.zoomViewportSendPending());
  advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(s.zoomViewportSendPending());
  EXPECT_EQ(s.lastSentZoomViewport, (ScreenRect{0.2, 0.1, 0.5, 0.5}));
  EXPECT_EQ(*s.lastZoomViewportSentAt - firstSend, std::chrono::milliseconds(150));
  ASSERT_EQ(site.signals().size(), 2u);
  EXPECT_DOUBLE_EQ(number(site.signals()[1], "viewportX"), 0.2);

  // Closer than 0.008 in every component is not worth a send; 0.008 is.
  advance(std::chrono::seconds(1));
  const auto secondSend = *s.lastZoomViewportSentAt;
  s.updateZoomViewport(ScreenRect{0.207, 0.107, 0.507, 0.507}, false);
  poll();
  EXPECT_EQ(*s.lastZoomViewportSentAt, secondSend);
  s.updateZoomViewport(ScreenRect{0.2, 0.1, 0.5, 0.508}, false);
  poll();
  EXPECT_GT(*s.lastZoomViewportSentAt, secondSend);
  EXPECT_EQ(site.signals().size(), 3u);

  // An immediate request replaces a waiting one; the whole screen clears the record.
  s.updateZoomViewport(ScreenRect{0.4, 0.4, 0.2, 0.2}, false);
  poll();
  EXPECT_TRUE(s.zoomViewportSendPending());
  s.updateZoomViewport(std::nullopt, true);
  poll();
  EXPECT_FALSE(s.zoomViewportSendPending());
  EXPECT_FALSE(s.lastSentZoomViewport);
  advance(std::chrono::seconds(1));
  EXPECT_FALSE(s.lastSentZoomViewport);
  ASSERT_EQ(site.signals().size(), 4u);
  EXPECT_DOUBLE_EQ(number(site.signals()[3], "viewportWidth"), 1.0);
}

TEST_F(StreamSettingsPartTest, AWaitingZoomSendEndsWithItsStarterOrItsOwner) {
  struct Case {
    const char* name;
    bool stopStarter;
  };
  for (const Case c : {Case{"starter stopped", true}, Case{"owner gone", false}}) {
    SCOPED_TRACE(c.name);
    site.reset();
    owner = std::make_shared<int>(0);
    tasks = makeTasks();
    auto& s = make();
    s.zoomAwareCaptureEnabled.set(true);
    s.updateZoomViewport(ScreenRect{0.1, 0.1, 0.5, 0.5}, false);
    poll();
    const auto firstSend = s.lastZoomViewportSentAt;
    s.updateZoomViewport(ScreenRect{0.3, 0.3, 0.5, 0.5}, false);
    poll();
    ASSERT_TRUE(s.zoomViewportSendPending());
    if (c.stopStarter) {
      tasks->stop();
      // The pause ends at once, not when the interval passes.
      poll();
      EXPECT_EQ(clock.pendingSleepers(), 0u);
      EXPECT_FALSE(s.zoomViewportSendPending());
    } else {
      owner.reset();
    }
    advance(std::chrono::seconds(1));
    EXPECT_EQ(s.lastZoomViewportSentAt, firstSend);
    EXPECT_EQ(s.lastSentZoomViewport, (ScreenRect{0.1, 0.1, 0.5, 0.5}));
  }
  // Once stopped, a new request starts nothing.
  tasks->stop();
  stream->updateZoomViewport(ScreenRect{0.6, 0.6, 0.2, 0.2}, true);
  poll();
  EXPECT_FALSE(stream->zoomViewportSendPending());
  EXPECT_EQ(stream->lastSentZoomViewport, (ScreenRect{0.1, 0.1, 0.5, 0.5}));
}

TEST_F(StreamSettingsPartTest, SpeedModeAndZoomBoostChangesAreSavedAndReadBackByAFreshPart) {
  struct Case {
    const char* name;
    bool speed;
    bool zoom;
  };
  const Case cases[] = {
      {"both off", false, false}, {"speed off", false, true}, {"zoom off", true, false}, {"both back on", true, true}};
  make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& s = *stream;
    s.nativeSpeedModeEnabled.set(c.speed);
    EXPECT_TRUE(s.applyNativeSpeedModeChange());
    s.zoomAwareCaptureEnabled.set(c.zoom);
    EXPECT_TRUE(s.applyZoomAwareCaptureChange());
    auto& again = make();
    EXPECT_EQ(again.nativeSpeedModeEnabled(), c.speed);
    EXPECT_EQ(again.zoomAwareCaptureEnabled(), c.zoom);
  }
  EXPECT_FALSE(status.lastMessage());
}

TEST_F(StreamSettingsPartTest, AChoiceTheStoreRefusesIsReportedAndStillHoldsForNow) {
  const std::string reason = ": Cannot write settings: No space left on device";
  struct Case {
    const char* name;
    std::function<void(StreamSettingsPart&)> change;
    std::string message;
    std::function<bool(StreamSettingsPart&)> holds;
  };
  const Case cases[] = {
      {"speed mode",
       [](StreamSettingsPart& s) {
         s.nativeSpeedModeEnabled.set(false);
         EXPECT_FALSE(s.applyNativeSpeedModeChange());
       },
       "Speed Mode could not be saved" + reason, [](StreamSettingsPart& s) { return !s.nativeSpeedModeEnabled(); }},
      {"zoom boost",
       [](StreamSettingsPart& s) {
         s.zoomAwareCaptureEnabled.set(false);
         EXPECT_FALSE(s.applyZoomAwareCaptureChange());
       },
       "Zoom Boost could not be saved" + reason, [](StreamSettingsPart& s) { return !s.zoomAwareCaptureEnabled(); }},
      // The transport's own "next session" line gives way to the refusal.
      {"video transport",
       [](StreamSettingsPart& s) {
         runAsync(s.selectVideoTransportMode(VantrelVideoTransportMode::nativeVideoToolbox));
       },
       "The video transport could not be saved" + reason,
       [](StreamSettingsPart& s) { return s.videoTransportMode() == VantrelVideoTransportMode::nativeVideoToolbox; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    defaults.refuseWrites = false;
    clearSettings();
    status.lastMessage.set(std::nullopt);
    auto& s = make();
    defaults.refuseWrites = true;
    c.change(s);
    EXPECT_EQ(status.lastMessage(), c.message);
    EXPECT_TRUE(c.holds(s));
  }
}

TEST_F(StreamSettingsPartTest, ZoomBoostTurnedOffWhileZoomedSendsTheHostBackToTheWholeScreen) {
  auto& s = make();
  site.goLive();
  // Not zoomed: turning it off has nothing to undo.
  s.zoomAwareCaptureEnabled.set(false);
  s.applyZoomAwareCaptureChange();
  poll();
  EXPECT_TRUE(site.transport->requests.empty());

  s.zoomAwareCaptureEnabled.set(true);
  s.applyZoomAwareCaptureChange();
  s.updateZoomViewport(ScreenRect{0.1, 0.1, 0.5, 0.5}, true);
  poll();
  ASSERT_EQ(site.signals().size(), 1u);
  s.zoomAwareCaptureEnabled.set(false);
  s.applyZoomAwareCaptureChange();
  poll();
  ASSERT_EQ(site.signals().size(), 2u);
  EXPECT_DOUBLE_EQ(number(site.signals()[1], "viewportWidth"), 1.0);
  EXPECT_DOUBLE_EQ(number(site.signals()[1], "viewportHeight"), 1.0);
  EXPECT_FALSE(s.lastSentZoomViewport);
  EXPECT_EQ(defaults.getBool("vantrel.zoomAwareCapture.v1"), false);
}

TEST_F(StreamSettingsPartTest, NativeVideoViewAndFlagNotifyOnlyWhenTheyChange) {
  auto& s = make();
  std::map<std::string, int> changes;
  auto token = status.registrar.observe([&](std::string_view key, ObservationRegistrar::Phase phase) {
    if (phase == ObservationRegistrar::Phase::didChange) ++changes[std::string(key)];
  });
  const int first = 0, second = 0;
  struct Step {
    const char* name;
    NativeVideoView view;
    bool active;
    int viewChanges;
    int activeChanges;
  };
  const Step steps[] = {
      {"video starts", &first, true, 1, 1},
      {"same view again", &first, true, 1, 1},
      {"another view, still live", &second, true, 2, 1},
      {"stalls on the same view", &second, false, 2, 2},
      {"stops", nullptr, false, 3, 2},
      {"stops again", nullptr, false, 3, 2},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    s.setMacControllerNativeVideo(step.view, step.active);
    EXPECT_EQ(s.macControllerNativeVideoView(), step.view);
    EXPECT_EQ(s.macControllerNativeVideoActive(), step.active);
    EXPECT_EQ(changes["macControllerNativeVideoView"], step.viewChanges);
    EXPECT_EQ(changes["macControllerNativeVideoActive"], step.activeChanges);
  }
}

}  // namespace
}  // namespace vantrel::test
