// Construction from stored settings and the environment, and the
// observation rules of the controller model.
#include <gtest/gtest.h>

#include <functional>

#include "core/api/HostedAPIAddress.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/controller/ScreenFixtures.h"

namespace vantrel::test {
namespace {

TEST(ModelConstructionTest, FreshInstallReadsEveryDefaultAndWritesOnlyTheUpgradeMarkers) {
  ControllerHarness h;
  auto& m = h.make();
  EXPECT_TRUE(m.launcher().pinnedLauncherItems().empty());
  EXPECT_TRUE(m.routes().directInternetMacs().empty());
  EXPECT_EQ(m.stream().videoTransportMode(), VantrelVideoTransportMode::auto_);
  EXPECT_EQ(m.stream().connectionPolicy(), VantrelConnectionPolicy::directPreferred);
  EXPECT_TRUE(m.stream().nativeSpeedModeEnabled());
  EXPECT_TRUE(m.stream().zoomAwareCaptureEnabled());
  EXPECT_FALSE(m.routes().preferIntegratedWireGuardUnderlay());
  EXPECT_FALSE(m.cloudRegistrationVisible());
  EXPECT_TRUE(m.discovery().localNetworkDiscoveryEnabled());
  EXPECT_EQ(m.controllerName(), "Mac");
  EXPECT_EQ(m.state().kind, ScreenState::Kind::loading);
  EXPECT_EQ(h.defaults.getString("vantrel.videoTransportMode.v1"), "auto");
  EXPECT_EQ(h.defaults.getBool("vantrel.videoTransportRecommendedDefaultUpgrade.v1"), true);
  EXPECT_EQ(h.defaults.getBool("vantrel.nativeSpeedMode.v1"), true);
  EXPECT_EQ(h.defaults.getBool("vantrel.nativeSpeedMode.v1.recommendedDefaultUpgrade.v2"), true);
  // The tunnel preference is written explicitly, absent before.
  EXPECT_EQ(h.defaults.getBool("vantrel.integratedWireGuardUnderlayPreferred.v1"), false);
  EXPECT_FALSE(h.defaults.value("vantrel.zoomAwareCapture.v1"));
  EXPECT_EQ(m.apiBaseURLString(), kHostedAPIEndpoint);
}

// A screen's action queued just before its window (and the model) goes away
// never runs on the model that is gone.
TEST(ModelConstructionTest, AnOperationQueuedBeforeTheModelEndsDoesNotRun) {
  ControllerHarness h;
  auto& m = h.make();
  RemoteSession session;
  session.status = "active";
  m.sessions().activeSession.set(session);
  m.spawn(m.refreshActiveSession());
  h.reset();
}

TEST(ModelConstructionTest, EnvironmentSwitchesAndStoredPreferences) {
  struct Case {
    std::optional<std::string> value;
    bool shown;
  } cases[] = {{" Enabled\n", true}, {"1", true},     {"0", false},
               {"false", false},     {"sure", false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    ControllerHarness h;
    if (c.value) h.env["VANTREL_SHOW_CLOUD_REGISTRATION"] = *c.value;
    EXPECT_EQ(h.make().cloudRegistrationVisible(), c.shown) << c.value.value_or("(unset)");
  }
  ControllerHarness h;
  h.env["VANTREL_API_URL"] = "not a url";
  (void)h.defaults.setString("vantrel.connectionPolicy.v1", " Local-Only ");
  (void)h.defaults.setBool("vantrel.zoomAwareCapture.v1", false);
  (void)h.defaults.setBool("vantrel.localNetwork.enabled.v1", false);
  auto& m = h.make();
  EXPECT_EQ(m.apiBaseURLString(), kHostedAPIEndpoint);
  EXPECT_EQ(m.stream().connectionPolicy(), VantrelConnectionPolicy::localOnly);
  EXPECT_FALSE(m.stream().zoomAwareCaptureEnabled());
  EXPECT_FALSE(m.discovery().localNetworkDiscoveryEnabled());
  // Discovery switched off: bootstrap starts no browser.
  h.onMain([&] { m.bootstrap(); });
  EXPECT_EQ(h.browsersMade, 0);
  EXPECT_EQ(m.state().kind, ScreenState::Kind::ready);
}

TEST(ModelConstructionTest, PinnedItemsThatDoNotDecodeLeaveTheStoredValueAlone) {
  ControllerHarness h;
  (void)h.defaults.setString("vantrel.pinnedLauncherItems.v1", R"([{"kind":"app","key":"app:x"}])");
  auto& m = h.make();
  EXPECT_TRUE(m.launcher().pinnedLauncherItems().empty());
  EXPECT_EQ(h.defaults.getString("vantrel.pinnedLauncherItems.v1"), R"([{"kind":"app","key":"app:x"}])");
}

TEST(ModelSettingsTest, SpeedModeAndZoomBoostChangedThroughTheModelAreReadBackByAFreshModel) {
  ControllerHarness h;
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "turned on" : "turned off");
    auto& m = h.make();
    h.await(m.applyNativeSpeedModeChange(on));
    h.onMain([&] { m.applyZoomAwareCaptureChange(on); });
    EXPECT_FALSE(m.lastMessage());
    auto& fresh = h.make();
    EXPECT_EQ(fresh.stream().nativeSpeedModeEnabled(), on);
    EXPECT_EQ(fresh.stream().zoomAwareCaptureEnabled(), on);
  }
}

// A live session is told of the new Speed Mode before it is saved, so a
// refused save is what the status line keeps.
TEST(ModelSettingsTest, ALiveSessionIsToldOfSpeedModeAndARefusedSaveStillShows) {
  struct Case {
    const char* name;
    bool live;
    bool refuse;
    bool routeTried;
  };
  const Case cases[] = {
      {"no session", false, false, false},
      {"live session", true, false, true},
      {"live session, save refused", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    auto& m = h.make();
    if (c.live) {
      RemoteSession session;
      session.id = "s-1";
      session.deviceId = "mac-1";
      session.status = "active";
      h.onMain([&] { m.sessions().activeSession.set(session); });
    }
    h.defaults.refuseWrites = c.refuse;
    std::optional<std::string> noRoute;
    h.onMain([&] {
      // Nothing is selected: the session's route cannot be found.
      if (auto route = m.controlRoute(); !route) noRoute = route.error().localizedDescription();
    });
    ASSERT_TRUE(noRoute);
    h.await(m.applyNativeSpeedModeChange(false));
    EXPECT_FALSE(m.stream().nativeSpeedModeEnabled());
    if (c.refuse) {
      EXPECT_EQ(m.lastMessage(), "Speed Mode could not be saved: " + h.defaults.reason);
    } else {
      EXPECT_EQ(m.lastMessage(), c.routeTried ? noRoute : std::nullopt);
    }
  }
}

TEST(ModelSettingsTest, EverySettingTheStoreRefusesIsReported) {
  struct Case {
    const char* setting;
    std::function<void(ControllerHarness&, VantrelAppModel&)> change;
  };
  const Case cases[] = {
      {"Speed Mode", [](ControllerHarness& h, VantrelAppModel& m) { h.await(m.applyNativeSpeedModeChange(false)); }},
      {"Zoom Boost",
       [](ControllerHarness& h, VantrelAppModel& m) { h.onMain([&] { m.applyZoomAwareCaptureChange(false); }); }},
      {"The video transport",
       [](ControllerHarness& h, VantrelAppModel& m) {
         h.await(m.selectVideoTransportMode(VantrelVideoTransportMode::nativeVideoToolbox));
       }},
      {"The tunnel preference",
       [](ControllerHarness& h, VantrelAppModel& m) {
         h.onMain([&] { m.routes().preferIntegratedWireGuardUnderlay.set(true); });
       }},
      {"The local network switch",
       [](ControllerHarness& h, VantrelAppModel& m) { h.onMain([&] { m.setLocalNetworkDiscoveryEnabled(false); }); }},
      {"Pinned items",
       [](ControllerHarness& h, VantrelAppModel& m) {
         AppInfo notes;
         notes.name = "Notes";
         h.onMain([&] { m.togglePinnedApp(notes); });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    ControllerHarness h;
    auto& m = h.make();
    h.defaults.refuseWrites = true;
    c.change(h, m);
    EXPECT_EQ(m.lastMessage(), std::string(c.setting) + " could not be saved: " + h.defaults.reason);
  }
}

class ObservationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = &h_.make();
    token_ = model_->registrar().observe([this](std::string_view key, ObservationRegistrar::Phase phase) {
      if (phase == ObservationRegistrar::Phase::didChange) ++changes_[std::string(key)];
    });
  }
  int changes(const std::string& key) { return changes_[key]; }

  ControllerHarness h_;
  VantrelAppModel* model_ = nullptr;
  ObservationRegistrar::Token token_;
  std::map<std::string, int> changes_;
};

TEST_F(ObservationTest, EqualValuesNotifyNobodyExceptThePropertiesWithoutEquality) {
  model_->activeRouteLabel.set("Local");
  model_->lastMessage.set(std::nullopt);
  EXPECT_EQ(changes("activeRouteLabel"), 0);
  EXPECT_EQ(changes("lastMessage"), 0);
  model_->activeRouteLabel.set("Mesh");
  EXPECT_EQ(changes("activeRouteLabel"), 1);
  model_->account().accountSnapshot.set(std::nullopt);
  model_->account().accountSnapshot.set(std::nullopt);
  EXPECT_EQ(changes("accountSnapshot"), 2);
  // The tunnel preference is saved on every assignment, changed or not.
  (void)h_.defaults.remove("vantrel.integratedWireGuardUnderlayPreferred.v1");
  model_->routes().preferIntegratedWireGuardUnderlay.set(false);
  EXPECT_EQ(changes("preferIntegratedWireGuardUnderlay"), 0);
  EXPECT_EQ(h_.defaults.getBool("vantrel.integratedWireGuardUnderlayPreferred.v1"), false);
}

// The approval wait rests on what the host answered, never on the words on
// the status line: the same words from elsewhere decide nothing, and any
// later status line ends the wait.
TEST_F(ObservationTest, AwaitingOwnerApprovalIsTheHostsAnswerNotTheStatusLineText) {
  using E = VantrelLocalAuthorizationError;
  const std::string waiting(errorDescription(E::awaitingOwnerApproval));
  model_->lastMessage.set(waiting);
  EXPECT_FALSE(model_->isAwaitingOwnerApproval());

  model_->sessions().showOwnerApprovalDecision(E::awaitingOwnerApproval);
  EXPECT_TRUE(model_->isAwaitingOwnerApproval());
  EXPECT_EQ(model_->lastMessage.peek(), waiting);
  // Asked again with the same answer: still waiting.
  model_->sessions().showFailure(ModelError(E::awaitingOwnerApproval));
  EXPECT_TRUE(model_->isAwaitingOwnerApproval());
  model_->lastMessage.set(waiting);
  EXPECT_FALSE(model_->isAwaitingOwnerApproval());

  for (E decided : {E::ownerApprovalRefused, E::ownerApprovalQueueFull, E::ownerApprovalsUnavailable}) {
    model_->sessions().showOwnerApprovalDecision(E::awaitingOwnerApproval);
    model_->sessions().showOwnerApprovalDecision(decided);
    EXPECT_FALSE(model_->isAwaitingOwnerApproval()) << errorDescription(decided);
    EXPECT_EQ(model_->lastMessage.peek(), std::string(errorDescription(decided)));
  }
  model_->sessions().showOwnerApprovalDecision(E::awaitingOwnerApproval);
  model_->lastMessage.set(std::nullopt);
  EXPECT_FALSE(model_->isAwaitingOwnerApproval());
}

// An account-route failure holds the host it concerns: that host coming
// back with its account route ends the line; words alike from elsewhere
// (a host's own text naming a Mac) decide nothing.
TEST_F(ObservationTest, AnAccountRouteFailureEndsWhenItsHostReturnsNotOnMatchingWords) {
  auto offering = [](const std::string& id, const std::string& name) {
    LocalNetworkMac mac = localMac(id, name);
    mac.device.capabilities["localAccountDirectAccess"] = JSONValue::boolean(true);
    return mac;
  };
  const std::string alike =
      accountRouteFailureMessage("localAccountDirectAccess /v1/local/account-direct-access Studio");
  model_->lastMessage.set(alike);
  model_->routeChoice().clearResolvedAccountRouteMessage({offering("studio", "Studio")});
  EXPECT_EQ(model_->lastMessage.peek(), alike);

  model_->selectedDevice.set(macDevice("studio", "Studio"));
  model_->sessions().showFailure(
      ModelError(VantrelRouteError::sameAccountLocalAuthorizationFailed("account_mismatch")));
  EXPECT_EQ(model_->sessions().accountRouteFailedHostId.peek(), std::optional<std::string>("studio"));
  model_->routeChoice().clearResolvedAccountRouteMessage({offering("other", "Studio")});
  EXPECT_TRUE(model_->lastMessage.peek().has_value());
  model_->routeChoice().clearResolvedAccountRouteMessage({localMac("studio", "Studio"), offering("studio", "Studio")});
  EXPECT_EQ(model_->lastMessage.peek(), std::nullopt);
  EXPECT_EQ(model_->sessions().accountRouteFailedHostId.peek(), std::nullopt);
}

TEST_F(ObservationTest, ReadsAreTrackedPerKey) {
  auto keys = model_->registrar().track([&] {
    (void)model_->state();
    (void)model_->accountStatusText();
  });
  EXPECT_TRUE(keys.count("state"));
  EXPECT_TRUE(keys.count("accountConnectionState"));
  EXPECT_FALSE(keys.count("devices"));
}

TEST_F(ObservationTest, SelectingAnotherRouteDropsTheProvenMeshRouteAndAlwaysNotifies) {
  Device device;
  device.id = "local-mac-1";
  device.name = "Studio";
  DirectInternetMac mesh{device,
                         "https://studio.example.ts.net",
                         "",
                         "",
                         "",
                         DirectAccessRouteKind::privateMesh,
                         DirectAccessHostProtocol::localV2};
  model_->selectedDirectMac.set(mesh);
  model_->setPrivateMeshVerification({device.id, mesh.baseURLString});
  ASSERT_TRUE(model_->routes().privateMeshVerification().isProven({device.id, mesh.baseURLString}));
  const int before = changes("privateMeshVerification");
  model_->selectedDirectMac.set(mesh);  // the same route: kept, observers told
  EXPECT_TRUE(model_->routes().privateMeshVerification().isProven({device.id, mesh.baseURLString}));
  EXPECT_EQ(changes("privateMeshVerification"), before + 1);
  auto tunnel = mesh;
  tunnel.routeKind = DirectAccessRouteKind::integratedWireGuard;
  model_->selectedDirectMac.set(tunnel);
  EXPECT_FALSE(model_->routes().privateMeshVerification().provenRoute);
  EXPECT_EQ(changes("privateMeshVerification"), before + 2);
}

TEST_F(ObservationTest, TheLiveSessionDecidesWhichVerifiedKeysAreKept) {
  RemoteSession session;
  session.id = "session_1";
  session.status = "active";
  model_->sessions().activeSession.set(session);
  EXPECT_EQ(model_->trustedDeviceVerifier().sessionID(), "session_1");
  session.status = "cancelled";
  model_->sessions().activeSession.set(session);
  EXPECT_EQ(model_->trustedDeviceVerifier().sessionID(), std::nullopt);
}

TEST_F(ObservationTest, TheMeshURLFieldKeepsTheFilledInMarkOnlyForTheFilledInText) {
  model_->routes().privateMeshURLDraft.set({"https://a.example.ts.net", "dev", "https://a.example.ts.net"});
  model_->setPrivateMeshURLString("https://a.example.ts.net");
  EXPECT_TRUE(model_->isPrivateMeshURLAutofilled());
  model_->routes().privateMeshAutofillFailure.set(PrivateMeshAutofillFailure{"dev", "no name"});
  model_->setPrivateMeshURLString("  ");
  EXPECT_FALSE(model_->isPrivateMeshURLAutofilled());
  EXPECT_TRUE(model_->routes().privateMeshAutofillFailure().has_value());  // blank text keeps the notice
  model_->setPrivateMeshURLString("https://b");
  EXPECT_FALSE(model_->routes().privateMeshAutofillFailure().has_value());
}

// A screen's button starts an operation on a later turn of the main actor;
// a model gone by then must not be touched (the window closing at once).
TEST(ModelConstructionTest, ASpawnedOperationWhoseModelEndedFirstNeverStarts) {
  ControllerHarness h;
  auto& m = h.make();
  m.spawn(m.refreshActiveSession());
  m.spawn(m.refreshSecurityMonitor());
  h.reset();
  h.runUntil([] { return false; }, std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace vantrel::test
