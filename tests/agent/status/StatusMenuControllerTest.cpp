// The status menu controller as the owner meets it: the connection
// switches starting and stopping the local control plane and the
// coordinator, the menu's lines following both statuses, the agent items,
// the launch window and the basic actions.
#include <sys/stat.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "core/util/PrivateFile.h"
#include "tests/agent/status/StatusMenuControllerFixture.h"

namespace vantrel::test {
namespace {

using I = StatusMenuItem;
using namespace std::chrono_literals;

class StatusMenuControllerTest : public StatusMenuControllerFixture {};

TEST_F(StatusMenuControllerTest, LocalOnlyStartStartsThePlaneAndNeverTheCoordinator) {
  start();
  EXPECT_EQ(plane_.count("start"), 1u);
  EXPECT_EQ(coordinator_.count("start"), 0u);
  EXPECT_EQ(item(I::openWindow).title, "Open Vantrel Pairing");
  EXPECT_EQ(item(I::openController).title, "Open Local Agent Diagnostics");
  EXPECT_EQ(item(I::start).title, "Start Local Agent");
  EXPECT_EQ(item(I::reset).title, "Reset Local Pairing Code");
  EXPECT_EQ(item(I::stop).title, "Emergency Stop Local Sessions");
  EXPECT_TRUE(item(I::copyPairingCode).hidden);
  EXPECT_EQ(notificationAuthorizationRequests, 1);
  // The plane's question about external control has an answer from the start.
  ASSERT_TRUE(plane_.isHostControlledExternally);
  EXPECT_FALSE(plane_.isHostControlledExternally());
}

TEST_F(StatusMenuControllerTest, CloudStartStartsBoth) {
  start(true);
  EXPECT_EQ(plane_.count("start"), 1u);
  EXPECT_EQ(coordinator_.count("start"), 1u);
  EXPECT_EQ(item(I::openWindow).title, "Open Vantrel");
  EXPECT_FALSE(item(I::copyPairingCode).hidden);
  // A coordinator session makes the host controlled from outside.
  AgentRuntimeStatus busy;
  busy.connection = AgentConnectionState::online("Studio");
  busy.activeSessions = 1;
  coordinator_.onStatusChange(busy);
  settle();
  EXPECT_TRUE(plane_.isHostControlledExternally());
}

TEST_F(StatusMenuControllerTest, ReadyLocalHostReadsAsOnlineWithItsRoutesAndCode) {
  start();
  plane_.publish(runningLocal());
  settle();
  EXPECT_EQ(controller_->menu().tooltip, "Vantrel Mac Agent: Online on Local Network");
  EXPECT_EQ(item(I::statusLine).title, "Ready for iPhone");
  EXPECT_EQ(item(I::detailLine).title, "Local Pairing Code: 12345678");
  EXPECT_EQ(item(I::localNetworkLine).title, "Local Network: On, port 57852");
  EXPECT_EQ(item(I::privateMeshLine).title, "Private Mesh: Tailscale Serve HTTPS to 127.0.0.1:57852");
  EXPECT_EQ(item(I::localPairingLine).title, "Local Pairing Code: 12345678");
  EXPECT_TRUE(item(I::copyLocalPairingCode).enabled);
  EXPECT_EQ(item(I::permission).title, "Permissions Ready");
  EXPECT_FALSE(item(I::permission).enabled);
  EXPECT_FALSE(item(I::start).enabled);
  EXPECT_TRUE(item(I::stop).enabled);
  // The window hears of the same status.
  EXPECT_EQ(view_.shown.label("localRouteBadge").text, "Ready");
}

TEST_F(StatusMenuControllerTest, TheLocalRouteSaysWhetherTheNetworkCanFindTheHost) {
  using D = LocalDiscoveryStatus::State;
  struct Case {
    LocalDiscoveryStatus discovery;
    bool permitted;
    const char* menuLine;
    const char* badge;
    const char* route;
    // Fixed ports another program held at start.
    std::optional<std::uint16_t> takenAPIPort = std::nullopt;
    std::optional<std::uint16_t> takenAuthorizationPort = std::nullopt;
  };
  const Case cases[] = {
      {{D::advertised, {}},
       true,
       "Local Network: On, port 57852",
       "Ready",
       "Advertised on this Wi-Fi as Studio on port 57852. This is the fastest path at home."},
      {{D::announcing, {}},
       true,
       "Local Network: On, port 57852",
       "Ready",
       "Announcing on this Wi-Fi as Studio on port 57852."},
      {{D::notAdvertised, "avahi-daemon is not running"},
       true,
       "Local Network: On, port 57852, not advertised",
       "Not Advertised",
       "Not advertised on this Wi-Fi: avahi-daemon is not running. Controllers find this Mac only by its address, "
       "port 57852."},
      {{D::advertised, {}},
       false,
       "Local Network: Setup required, port 57852",
       "Setup Required",
       "Visible on this Wi-Fi as Studio on port 57852 for pairing/setup only. "},
      {{D::notAdvertised, "no bus"},
       false,
       "Local Network: Setup required, port 57852, not advertised",
       "Setup Required",
       "Not advertised on this Wi-Fi (no bus); port 57852 is open for pairing/setup only. "},
      {{D::advertised, {}},
       true,
       "Local Network: On, port 57852, port 57853 taken (API on 57852), port 57953 taken (authorization server off)",
       "Port Taken",
       "Advertised on this Wi-Fi as Studio on port 57852. This is the fastest path at home. Port 57853 could not be "
       "opened (another program may hold it), so the local API uses port 57852 instead: controllers that reach this "
       "Mac by its address at port 57853 do not find it. Port 57953 could not be opened (another program may hold "
       "it), so the local authorization server is off: controllers that sign in through it cannot connect; pairing "
       "by code still works.",
       57853,
       57953},
      {{D::notAdvertised, "no bus"},
       false,
       "Local Network: Setup required, port 57852, not advertised, port 57953 taken (authorization server off)",
       "Port Taken",
       "Not advertised on this Wi-Fi (no bus); port 57852 is open for pairing/setup only. ",
       std::nullopt,
       57953},
  };
  permissions_.system.trusted = false;
  start();
  for (const Case& c : cases) {
    permissions_.system.trusted = c.permitted;
    asio::co_spawn(main_.asioExecutor(), controller_->refreshPermissionReadiness(), asio::detached);
    settle();
    LocalNetworkRuntimeStatus local = runningLocal();
    local.discovery = c.discovery;
    local.takenAPIPort = c.takenAPIPort;
    local.takenAuthorizationPort = c.takenAuthorizationPort;
    plane_.publish(local);
    settle();
    EXPECT_EQ(item(I::localNetworkLine).title, c.menuLine) << c.route;
    EXPECT_EQ(view_.shown.label("localRouteBadge").text, c.badge) << c.route;
    EXPECT_TRUE(view_.shown.label("localRouteValue").text.starts_with(c.route))
        << view_.shown.label("localRouteValue").text;
  }
}

TEST_F(StatusMenuControllerTest, SwitchingIncomingOffStopsPlaneThenCoordinatorAndBackOnStartsThem) {
  start(true);
  (void)settings_.setBool(statusSettings::kAcceptIncomingConnections, false);
  settle();
  EXPECT_EQ(plane_.count("stop"), 1u);
  EXPECT_EQ(coordinator_.count("stop"), 1u);
  EXPECT_EQ(item(I::statusLine).title, "Emergency Stop Active");
  EXPECT_EQ(item(I::detailLine).title, "No heartbeats or commands are running");
  EXPECT_EQ(item(I::localNetworkLine).title, "Local Network: Incoming off");
  EXPECT_EQ(item(I::privateMeshLine).title, "Private Mesh: Incoming off");
  EXPECT_EQ(item(I::directInternetLine).title, "Relay Disabled: Incoming off");
  EXPECT_EQ(item(I::localPairingLine).title, "Local Pairing Code: Disabled");
  EXPECT_FALSE(item(I::start).enabled);
  EXPECT_FALSE(item(I::stop).enabled);

  (void)settings_.setBool(statusSettings::kAcceptIncomingConnections, true);
  settle();
  EXPECT_EQ(plane_.count("start"), 2u);
  EXPECT_EQ(coordinator_.count("start"), 2u);
}

TEST_F(StatusMenuControllerTest, AnUnrelatedSettingChangesNothing) {
  start();
  (void)settings_.setString("vantrel.something.else", "x");
  settle();
  EXPECT_EQ(plane_.count("start"), 1u);
  EXPECT_EQ(plane_.count("stop"), 0u);
}

TEST_F(StatusMenuControllerTest, LocalNetworkOffKeepsTheCloudAgentAndSaysWhy) {
  start(true);
  (void)settings_.setBool(statusSettings::kLocalNetworkEnabled, false);
  settle();
  EXPECT_EQ(plane_.count("stop"), 1u);
  EXPECT_EQ(coordinator_.count("start"), 2u);
  EXPECT_EQ(item(I::localNetworkLine).title, "Local Network: Off in Settings");
  EXPECT_EQ(controller_->latestLocalStatus().lastError, std::optional<std::string>("Disabled in Vantrel settings."));
}

TEST_F(StatusMenuControllerTest, ASwitchThatFlipsBackWhileThePlaneStopsLeavesTheCoordinatorAlone) {
  start(true);
  plane_.holdStop = true;
  (void)settings_.setBool(statusSettings::kAcceptIncomingConnections, false);
  settle();
  ASSERT_TRUE(plane_.finishStop);
  (void)settings_.setBool(statusSettings::kAcceptIncomingConnections, true);
  settle();
  plane_.finishStop();
  settle();
  EXPECT_EQ(coordinator_.count("stop"), 0u);
}

TEST_F(StatusMenuControllerTest, LockedPairingReadsLockedAndCannotBeCopied) {
  start();
  auto locked = runningLocal();
  locked.pairingLocked = true;
  plane_.publish(locked);
  settle();
  EXPECT_EQ(item(I::localPairingLine).title,
            "Local Pairing Locked: too many wrong codes. Choose Reset Local Pairing Code.");
  EXPECT_FALSE(item(I::copyLocalPairingCode).enabled);
  EXPECT_TRUE(item(I::reset).enabled);
}

TEST_F(StatusMenuControllerTest, ResetLocalPairingCodeRendersTheNewCodeOrExplainsAnActiveSession) {
  start();
  plane_.publish(runningLocal());
  settle();
  controller_->perform(I::reset);
  settle();
  EXPECT_EQ(plane_.count("resetPairingCode"), 1u);
  plane_.resetFailure = PairingResetFailure::sessionActive;
  controller_->perform(I::reset);
  settle();
  ASSERT_EQ(desktop_.alerts.size(), 1u);
  EXPECT_EQ(desktop_.alerts[0].alert.title, "End the active session first");
}

TEST_F(StatusMenuControllerTest, CloudResetForgetsTheAgentTokenAndEnrollsAgain) {
  start(true);
  controller_->perform(I::reset);
  EXPECT_EQ(coordinator_.calls.back(), "start");
  EXPECT_EQ(coordinator_.count("deleteAgentToken"), 1u);
  EXPECT_EQ(plane_.count("resetPairingCode"), 0u);
}

TEST_F(StatusMenuControllerTest, EmergencyStopActsOnTheCoordinatorOrTheLocalSessions) {
  start(true);
  controller_->perform(I::stop);
  settle();
  EXPECT_EQ(coordinator_.count("emergencyStop"), 1u);
  EXPECT_TRUE(plane_.emergencyStops.empty());

  controller_.reset();
  start(false);
  plane_.publish(runningLocal(2));
  settle();
  controller_->perform(I::stop);
  settle();
  ASSERT_EQ(plane_.emergencyStops.size(), 1u);
  const EmergencyStopRequest& request = plane_.emergencyStops[0];
  EXPECT_TRUE(request.revokeDirectAccess && request.endActiveSessions);
  EXPECT_EQ(request.reason, std::optional<std::string>("Emergency stop from Mac menu"));
  EXPECT_EQ(request.remoteAddress, "mac-menu");
  EXPECT_EQ(request.route, "mac-agent");
  EXPECT_FALSE(overlay_.visible);
}

TEST_F(StatusMenuControllerTest, ThePairingCodeFileIsWrittenWholeAndPrivately) {
  const auto file = dir_.path() / "pairing-code.txt";
  environment_["VANTREL_PAIRING_CODE_FILE"] = file.string();
  start(true);
  AgentRuntimeStatus pairing;
  pairing.connection = AgentConnectionState::pairing("ABCD-1234", "2026-01-01T00:10:00Z");
  coordinator_.onStatusChange(pairing);
  settle();
  EXPECT_EQ(readWholeFile(file).bytes, "ABCD-1234\n2026-01-01T00:10:00Z\n");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(item(I::statusLine).title, "Pairing Code: ABCD-1234");
  EXPECT_TRUE(item(I::copyPairingCode).enabled);
  controller_->perform(I::copyPairingCode);
  EXPECT_EQ(desktop_.clipboard, std::optional<std::string>("ABCD-1234"));
}

TEST_F(StatusMenuControllerTest, LaunchShowsTheControllerWindowOnceSetUpAndTheStatusWindowBefore) {
  // A host with no approved controller yet: its owner first needs the
  // pairing code and where to approve, which the status window holds.
  start();
  controller_->presentStatusWindowAfterLaunch();
  settle();
  EXPECT_TRUE(controllerWindow_.calls.empty());
  EXPECT_EQ(view_.presented, 1);

  plane_.approved.push_back({"credential", "Local Pairing Code", "AA:BB", std::nullopt, "2026-01-01T00:00:00Z"});
  controller_->presentStatusWindowAfterLaunch();
  settle();
  EXPECT_EQ(controllerWindow_.calls, (std::vector<std::string>{"show"}));
  EXPECT_EQ(view_.presented, 1);

  permissions_.system.screenCapture = false;
  permissions_.clock.advance(11s);  // past the remembered grant
  controller_->presentStatusWindowAfterLaunch();
  settle();
  EXPECT_EQ(view_.presented, 2);
  EXPECT_EQ(controllerWindow_.calls.size(), 1u);
}

TEST_F(StatusMenuControllerTest, IdleSmoothnessAndTheMicrophoneLineAreStoredChoices) {
  (void)settings_.setString(statusSettings::kIdleKeepWarmMode, "turbo");
  microphone = PhoneMicrophoneStatus{};
  start();
  EXPECT_EQ(item(I::idleSmoothnessSmooth).checked, std::optional<bool>(true));
  controller_->perform(I::idleSmoothnessMax);
  EXPECT_EQ(settings_.getString(statusSettings::kIdleKeepWarmMode), std::optional<std::string>("max66"));
  EXPECT_EQ(item(I::idleSmoothnessMax).checked, std::optional<bool>(true));
  EXPECT_EQ(item(I::idleSmoothnessSmooth).checked, std::optional<bool>(false));

  EXPECT_EQ(item(I::iPhoneMicrophoneLine).title, "iPhone Mic: Driver Not Installed");
  const std::string row = "label iPhoneMicrophoneValue: Vantrel iPhone Microphone is not installed on this Mac.\n";
  EXPECT_NE(describeStatusWindow(view_.shown).find(row), std::string::npos) << describeStatusWindow(view_.shown);
  controller_->perform(I::showIPhoneMicrophoneStatus);
  EXPECT_EQ(settings_.getBool(statusSettings::kShowIPhoneMicrophoneStatus), std::optional<bool>(false));
  EXPECT_TRUE(item(I::iPhoneMicrophoneLine).hidden);
  EXPECT_FALSE(view_.shown.iPhoneMicrophoneRowVisible);
  // A hidden row is not described either.
  EXPECT_EQ(describeStatusWindow(view_.shown).find("iPhoneMicrophoneValue"), std::string::npos);
}

TEST_F(StatusMenuControllerTest, AnswersArrivingAfterTheMenuIsGoneDoNothing) {
  // Each part leaves an answer pending: the browser for sign-in and the web
  // console, the start-up reminder, and the overlay's keys.
  permissions_.system.trusted = false;
  start();
  plane_.publish(runningLocal(1));
  settle();
  controller_->perform(I::account);
  controller_->perform(I::openWebConsole);
  advance(1500ms);
  ASSERT_EQ(desktop_.opened.size(), 2u);
  ASSERT_EQ(desktop_.alerts.size(), 1u);
  auto opened = std::move(desktop_.opened);
  auto alerts = std::move(desktop_.alerts);
  const std::size_t settingsOpened = permissions_.system.openedURLs.size();

  controller_.reset();
  settle();
  for (auto& opening : opened) opening.completion(false, std::string("the browser quit"));
  for (auto& shown : alerts) shown.answer(0);
  overlay_.onDisconnect();
  overlay_.onLockDown();
  settle();
  EXPECT_TRUE(desktop_.alerts.empty());
  EXPECT_EQ(coordinator_.count("abandonSignInAttempt"), 0u);
  EXPECT_EQ(permissions_.system.openedURLs.size(), settingsOpened);
  EXPECT_EQ(plane_.count("endAllSessions:host_keyboard_disconnect"), 0u);
  EXPECT_TRUE(plane_.emergencyStops.empty());
}

TEST_F(StatusMenuControllerTest, DisabledItemsDoNothing) {
  start();
  plane_.publish(LocalNetworkRuntimeStatus{});
  settle();
  ASSERT_FALSE(item(I::showPrivateMeshSetupQR).enabled);
  controller_->perform(I::showPrivateMeshSetupQR);
  controller_->perform(I::copyLocalPairingCode);
  settle();
  EXPECT_TRUE(toolRuns.empty());
  EXPECT_FALSE(desktop_.clipboard);
}

}  // namespace
}  // namespace vantrel::test
