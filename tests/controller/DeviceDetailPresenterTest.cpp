#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "controller/screens/DeviceDetailPresenter.h"
#include "controller/screens/LocalPairingPresenter.h"
#include "controller/screens/SessionControlsPresenter.h"

namespace vantrel {
namespace {

Device makeDevice(std::string id, std::string status = "online") {
  Device device;
  device.id = std::move(id);
  device.name = "Studio " + device.id;
  device.platform = "macOS 14.5";
  device.status = std::move(status);
  return device;
}

LocalNetworkMac localMac(const Device& device, std::string hostName = "studio.local") {
  LocalNetworkMac mac;
  mac.device = device;
  mac.hostName = std::move(hostName);
  mac.port = 57852;
  return mac;
}

DirectInternetMac savedRoute(const Device& device, DirectAccessRouteKind kind, std::string url) {
  DirectInternetMac route;
  route.device = device;
  route.routeKind = kind;
  route.baseURLString = std::move(url);
  return route;
}

// A ready host on this network, signed-in account, nothing else going on.
DeviceDetailState readyState(const std::string& id) {
  DeviceDetailState state;
  state.selectedLocalMacDeviceId = id;
  state.accountSignedIn = true;
  state.hasSnapshot = true;
  state.activeRouteLabel = "Local Network";
  return state;
}

TEST(DeviceDetailPresenterTest, ResolvesTargetIdsAgainstListedHostsAndSavedRoutes) {
  const Device mac = makeDevice("m1");
  const Device other = makeDevice("m2");
  const std::vector<LocalNetworkMac> locals{localMac(other), localMac(mac)};
  const auto mesh = savedRoute(mac, DirectAccessRouteKind::privateMesh, "https://m1.mesh:8443");
  const auto tunnel = savedRoute(mac, DirectAccessRouteKind::integratedWireGuard, "https://10.8.0.2");
  const std::vector<DirectInternetMac> saved{tunnel, mesh};

  const auto local = resolveDeviceDetailTarget("local:m1", locals, saved);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->device.id, "m1");
  EXPECT_EQ(local->preferredLocalMac, locals[1]);
  EXPECT_FALSE(local->preferredDirectMac);
  EXPECT_EQ(local->preferredRouteKind, ConnectionRouteKind::localNetwork);

  const auto direct = resolveDeviceDetailTarget("direct:m1:private-mesh", locals, saved);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->preferredDirectMac, mesh);
  EXPECT_FALSE(direct->preferredLocalMac);
  EXPECT_FALSE(direct->preferredRouteKind);
  EXPECT_EQ(resolveDeviceDetailTarget("direct:m1:integrated-wireguard", locals, saved)->preferredDirectMac, tunnel);

  for (const char* unknown : {"local:m3", "direct:m1:direct-internet", "direct:m1", "m1", "", "LOCAL:m1"}) {
    EXPECT_FALSE(resolveDeviceDetailTarget(unknown, locals, saved)) << unknown;
  }
}

TEST(DeviceDetailPresenterTest, ShownDeviceFollowsTheModelWhileRouteSectionsCompareTheScreensOwn) {
  const Device screen = makeDevice("m1");
  auto state = readyState("m2");
  state.selectedDevice = makeDevice("m2", "offline");
  EXPECT_EQ(shownDevice(state, screen).id, "m2");
  EXPECT_FALSE(startButton(state, shownDevice(state, screen), false).enabled);
  // The selected route belongs to m2, not to the screen's m1.
  const auto sections = detailSections(state, screen);
  EXPECT_EQ(std::count(sections.begin(), sections.end(), DetailSection::privateMesh), 0);
  state.selectedDevice.reset();
  EXPECT_EQ(shownDevice(state, screen).id, "m1");
}

// Start button: title, symbol and enablement, first matching row wins.
struct StartCase {
  const char* name;
  void (*change)(DeviceDetailState&, Device&, bool&);
  StartButtonPresentation expected;
};

TEST(DeviceDetailPresenterTest, StartButtonFollowsTheModel) {
  const StartCase cases[] = {
      {"ready", [](DeviceDetailState&, Device&, bool&) {}, {"Start Local Network Session", "play.circle", true}},
      {"starting",
       [](DeviceDetailState& s, Device&, bool&) { s.isSessionStarting = true; },
       {"Connecting Local Network", "hourglass", false}},
      {"preparing", [](DeviceDetailState&, Device&, bool& p) { p = true; }, {"Loading Studio m1", "hourglass", false}},
      {"starting wins over preparing",
       [](DeviceDetailState& s, Device&, bool& p) {
         s.isSessionStarting = true;
         p = true;
       },
       {"Connecting Local Network", "hourglass", false}},
      {"offline",
       [](DeviceDetailState&, Device& d, bool&) { d.status = "offline"; },
       {"Start Local Network Session", "play.circle", false}},
      {"capitalised status",
       [](DeviceDetailState&, Device& d, bool&) { d.status = "Online"; },
       {"Start Local Network Session", "play.circle", false}},
      {"padded status",
       [](DeviceDetailState&, Device& d, bool&) { d.status = " online"; },
       {"Start Local Network Session", "play.circle", false}},
      {"missing permission",
       [](DeviceDetailState& s, Device&, bool&) { s.hostReadinessMessage = "Studio is not ready"; },
       {"Start Local Network Session", "play.circle", false}},
      {"needs local pairing (signed out, no snapshot)",
       [](DeviceDetailState& s, Device&, bool&) {
         s.accountSignedIn = false;
         s.hasSnapshot = false;
       },
       {"Load Local Mac First", "play.circle", false}},
      {"attended pairing even when signed in",
       [](DeviceDetailState& s, Device&, bool&) { s.attendedLocalPairingHostId = "m1"; },
       {"Load Local Mac First", "play.circle", false}},
      {"pairing and permissions together",
       [](DeviceDetailState& s, Device&, bool&) {
         s.attendedLocalPairingHostId = "m1";
         s.hostReadinessMessage = "not ready";
       },
       {"Load Local Mac First", "play.circle", false}},
      {"signed out but snapshot loaded",
       [](DeviceDetailState& s, Device&, bool&) { s.accountSignedIn = false; },
       {"Start Local Network Session", "play.circle", true}},
      {"signed out, another host selected",
       [](DeviceDetailState& s, Device&, bool&) {
         s.accountSignedIn = false;
         s.hasSnapshot = false;
         s.selectedLocalMacDeviceId = "m9";
       },
       {"Start Local Network Session", "play.circle", true}},
  };
  for (const auto& c : cases) {
    auto state = readyState("m1");
    Device device = makeDevice("m1");
    bool preparing = false;
    c.change(state, device, preparing);
    EXPECT_EQ(startButton(state, device, preparing), c.expected) << c.name;
  }
}

TEST(DeviceDetailPresenterTest, VersionWarningOnlyForAnOlderPickedLocalHost) {
  const struct {
    const char* host;
    const char* controller;
    bool warns;
  } cases[] = {
      {"1.2", "1.2.0", false}, {"1.2", "1.10", true}, {"abc", "1.0", false},
      {" 1.0 ", "1.1", true},  {"", "1.1", false},    {"2.0", "1.9.9", false},
      {"1.0", "", false},      {"1.0", "  ", false},  {"0.9.9", "0.10.0", true},
  };
  const Device shown = makeDevice("m1");
  for (const auto& c : cases) {
    Device host = shown;
    host.agentVersion = c.host;
    const auto warning = hostVersionWarning(localMac(host), shown, std::string(c.controller));
    EXPECT_EQ(warning.has_value(), c.warns) << c.host << " vs " << c.controller;
  }
  Device host = shown;
  host.agentVersion = " 1.0\n";
  EXPECT_EQ(hostVersionWarning(localMac(host), shown, std::string("1.1")),
            "This host is running Vantrel 1.0, older than this controller 1.1. Install the current Mac agent on that "
            "host, quit stale VantrelMacAgent processes, then rerun diagnostics.");
  EXPECT_FALSE(hostVersionWarning(localMac(host), makeDevice("m2"), std::string("1.1")));
  EXPECT_FALSE(hostVersionWarning(std::nullopt, shown, std::string("1.1")));
  host.agentVersion.reset();
  EXPECT_FALSE(hostVersionWarning(localMac(host), shown, std::string("1.1")));
}

TEST(DeviceDetailPresenterTest, SectionsAppearByTheirConditionsInOrder) {
  using S = DetailSection;
  const Device screen = makeDevice("m1");
  const struct {
    const char* name;
    void (*change)(DeviceDetailState&);
    std::vector<S> expected;
  } cases[] = {
      {"ready local host",
       [](DeviceDetailState&) {},
       {S::startSession, S::privateMesh, S::securityMonitor, S::connected}},
      {"nothing selected",
       [](DeviceDetailState& s) {
         s.selectedLocalMacDeviceId.reset();
         s.hasSnapshot = false;
       },
       {S::startSession}},
      {"saved route in use",
       [](DeviceDetailState& s) {
         s.selectedLocalMacDeviceId.reset();
         s.selectedDirectMacDeviceId = "m1";
       },
       {S::startSession, S::privateMesh, S::savedRouteAccess, S::securityMonitor, S::connected}},
      {"signed in, no snapshot: the ceremony is offered",
       [](DeviceDetailState& s) { s.hasSnapshot = false; },
       {S::startSession, S::pairingCeremony, S::privateMesh, S::securityMonitor}},
      {"signed out, no snapshot, with permissions missing and a failure",
       [](DeviceDetailState& s) {
         s.accountSignedIn = false;
         s.hasSnapshot = false;
         s.hostReadinessMessage = "not ready";
         s.lastMessage = "Could not reach the Mac";
       },
       // The code field first: it is what the person does next.
       {S::startSession, S::localPairing, S::hostReadinessWarning, S::localPairingWarning, S::supportCard,
        S::privateMesh, S::securityMonitor}},
      {"routine status phrases show no card",
       [](DeviceDetailState& s) { s.lastMessage = "  Session Ended \n"; },
       {S::startSession, S::privateMesh, S::securityMonitor, S::connected}},
  };
  for (const auto& c : cases) {
    auto state = readyState("m1");
    c.change(state);
    EXPECT_EQ(detailSections(state, screen), c.expected) << c.name;
  }
}

TEST(DeviceDetailPresenterTest, PairingWarningAndDeviceRow) {
  auto state = readyState("m1");
  EXPECT_EQ(localPairingWarningText(state, "m1"),
            "This controller has no account, so it trusts this Mac by its Local Pairing Code. Sign in on this "
            "controller and the target Mac to let your account vouch for it instead.");
  state.attendedLocalPairingHostId = "m2";
  EXPECT_NE(localPairingWarningText(state, "m1").find("Sign in"), std::string::npos);
  state.attendedLocalPairingHostId = "m1";
  EXPECT_EQ(localPairingWarningText(state, "m1"),
            "This Mac needs an attended Local Pairing Code confirmation before Local Network control can continue.");

  Device device = makeDevice("m1");
  EXPECT_EQ(deviceRow(device, std::nullopt, deviceRowRouteColor(false)),
            (DeviceRowPresentation{"desktopcomputer", DetailColor::accentGreen, "macOS 14.5", false, "online"}));
  device.hostname = "studio.local";
  EXPECT_EQ(deviceRow(device, std::nullopt, deviceRowRouteColor(true)).symbolColor, DetailColor::accentPurple);
  EXPECT_EQ(deviceRow(device, std::nullopt, deviceRowRouteColor(true)).detail, "studio.local");
  // Two hosts of one name: the picked one's address tells which this is.
  EXPECT_EQ(deviceRow(device, std::nullopt, deviceRowRouteColor(false), "studio.local:57853").detail,
            "studio.local:57853");
  device.status = "Online";
  EXPECT_EQ(deviceRow(device, std::nullopt, DetailColor::accentGreen),
            (DeviceRowPresentation{"desktopcomputer.trianglebadge.exclamationmark", DetailColor::secondary,
                                   "studio.local", false, "Online"}));
  EXPECT_EQ(deviceRow(device, std::string("Studio needs Accessibility"), DetailColor::accentGreen),
            (DeviceRowPresentation{"desktopcomputer.trianglebadge.exclamationmark", DetailColor::orange,
                                   "Studio needs Accessibility", true, "setup"}));
}

TEST(DeviceDetailPresenterTest, RouteTaskKeyAndPreparationPickTheFirstPreference) {
  const Device mac = makeDevice("m1");
  const auto local = localMac(mac, "studio.local");
  const auto mesh = savedRoute(mac, DirectAccessRouteKind::privateMesh, "https://m1.mesh");
  const std::vector<LocalNetworkMac> listed{localMac(makeDevice("m2")), localMac(mac, "listed.local"),
                                            localMac(mac, "second.local")};

  DeviceDetailTarget target{mac, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(routeTaskKey(target), "m1|auto");
  EXPECT_EQ(std::get<SelectRoute>(routePreparation(target, listed)).device, mac);

  target.preferredRouteKind = ConnectionRouteKind::localNetwork;
  EXPECT_EQ(routeTaskKey(target), "m1|localNetwork");
  EXPECT_EQ(std::get<PrepareLocalRoute>(routePreparation(target, listed)).mac.hostName, "listed.local");
  EXPECT_TRUE(std::holds_alternative<SelectRoute>(routePreparation(target, {})));

  for (auto kind : {ConnectionRouteKind::privateMesh, ConnectionRouteKind::vpsRelay}) {
    target.preferredRouteKind = kind;
    EXPECT_TRUE(std::holds_alternative<SelectRoute>(routePreparation(target, listed)));
  }
  EXPECT_EQ(routeTaskKey(target), "m1|vpsRelay");

  target.preferredDirectMac = mesh;
  EXPECT_EQ(routeTaskKey(target), "m1|https://m1.mesh");
  EXPECT_EQ(std::get<CheckSavedRoute>(routePreparation(target, listed)).route, mesh);

  target.preferredLocalMac = local;
  EXPECT_EQ(routeTaskKey(target), "m1|studio.local");
  EXPECT_EQ(std::get<PrepareLocalRoute>(routePreparation(target, listed)).mac, local);
}

TEST(LocalPairingPresenterTest, FieldShowsOnlyThisHostsEntry) {
  EXPECT_EQ(localPairingFieldText(LocalPairingCodeEntry{"m1", " 1234"}, "m1"), " 1234");
  EXPECT_EQ(localPairingFieldText(LocalPairingCodeEntry{"m2", "12345678"}, "m1"), "");
  EXPECT_EQ(localPairingFieldText(std::nullopt, "m1"), "");
}

TEST(LocalPairingPresenterTest, TrustCancelNoticeAndFooter) {
  using K = LocalPairingCodeLookup::Kind;
  const std::string fallback =
      "Without an account, the Local Pairing Code is how this controller trusts a Mac. Read it from the target Mac's "
      "Vantrel status window (its tray menu or terminal shows it too).";
  const std::string attendedFooter =
      "Read the 8-digit code from this Mac's Vantrel status window (its tray menu or terminal shows it too), then "
      "choose Trust This Mac.";
  const struct {
    const char* name;
    LocalPairingSectionInput input;
    LocalPairingSectionPresentation expected;
  } cases[] = {
      {"imported code, empty field",
       {"m1", "", {K::imported, "12345678"}, true, std::nullopt, false},
       {true, false, true, true, fallback}},
      {"saved code only",
       {"m1", "", {K::saved, ""}, false, std::nullopt, false},
       {false, false, true, false, fallback}},
      {"typed valid code over a saved one",
       {"m1", " 12345678 ", {K::entered, "12345678"}, false, std::nullopt, false},
       {true, false, true, false, fallback}},
      {"invalid entry",
       {"m1", "1234 5678", {K::invalidEntry, ""}, true, std::nullopt, false},
       {false, false, true, false, fallback}},
      {"only spaces hide the notice",
       {"m1", "   ", {K::imported, "12345678"}, true, std::nullopt, false},
       {true, false, true, false, fallback}},
      {"nothing known",
       {"m1", "", {K::missing, ""}, false, std::nullopt, false},
       {false, false, true, false, fallback}},
      {"attended pairing",
       {"m1", "", {K::missing, ""}, false, std::string("m1"), false},
       {false, true, true, false, attendedFooter}},
      {"attended for another host",
       {"m1", "", {K::missing, ""}, false, std::string("m2"), false},
       {false, false, true, false, fallback}},
      {"preparing disables both",
       {"m1", "12345678", {K::entered, "12345678"}, false, std::string("m1"), true},
       {false, true, false, false, attendedFooter}},
  };
  for (const auto& c : cases) EXPECT_EQ(localPairingSection(c.input), c.expected) << c.name;
  EXPECT_EQ(pairingCeremonyFooter("Studio"),
            "Use this when Studio will not connect over your account. Read the code off that Mac's Vantrel status "
            "window.");
}

TEST(SessionControlsPresenterTest, LiveSessionGatesOnlyItsControls) {
  EXPECT_TRUE(isSessionLive(std::string("active")));
  for (const char* status : {"Active", "pending", "active ", "ended"}) EXPECT_FALSE(isSessionLive(std::string(status)));
  EXPECT_FALSE(isSessionLive(std::nullopt));

  const auto idle = sessionControls({false, "", false, "Mac"});
  EXPECT_FALSE(idle.openFullScreenEnabled);
  EXPECT_FALSE(idle.openSwitcherEnabled);
  EXPECT_FALSE(idle.uploadEnabled);
  EXPECT_FALSE(idle.audioEnabled);
  EXPECT_FALSE(idle.typeTextEnabled);
  EXPECT_EQ(idle.clipboardPlaceholder, "Mac clipboard");
  EXPECT_EQ(idle.sendClipboardTitle, "Send Controller Clipboard to Mac");
  EXPECT_EQ(idle.uploadTitle, "Upload Photos or Videos");
  EXPECT_FALSE(idle.showsUploadProgress);

  EXPECT_TRUE(sessionControls({false, " ", false, "Mac"}).typeTextEnabled);
  const auto live = sessionControls({true, "hi", false, "Linux PC"});
  EXPECT_TRUE(live.openFullScreenEnabled && live.openSwitcherEnabled && live.uploadEnabled && live.audioEnabled);
  EXPECT_EQ(live.clipboardPlaceholder, "Linux PC clipboard");

  const auto uploading = sessionControls({true, "", true, "Mac"});
  EXPECT_FALSE(uploading.uploadEnabled);
  EXPECT_FALSE(uploading.audioEnabled);
  EXPECT_TRUE(uploading.openFullScreenEnabled);
  EXPECT_TRUE(uploading.showsUploadProgress);
  EXPECT_EQ(uploading.uploadTitle, "Uploading Media...");
}

// The host counts an open command channel as a session; the screen tells of
// it exactly while it is the only session to the host shown.
TEST(DeviceDetailPresenterTest, CommandChannelNoticeOnlyForTheShownHostWithoutALiveSession) {
  struct Case {
    const char* name;
    std::optional<std::string> channelHost;
    std::optional<std::string> sessionStatus;
    bool shown;
  };
  const Case cases[] = {
      {"channel to the shown host", "mac-1", std::nullopt, true},
      {"channel beside a pending session", "mac-1", "pending", true},
      {"channel beside a live session", "mac-1", "active", false},
      {"channel to another host", "mac-2", std::nullopt, false},
      {"no channel", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceDetailState state = readyState("mac-1");
    state.commandChannelHostId = c.channelHost;
    state.sessionStatus = c.sessionStatus;
    const auto notice = commandChannelNotice(state, "mac-1");
    EXPECT_EQ(notice.has_value(), c.shown);
    if (notice) EXPECT_NE(notice->find("command channel ready"), std::string::npos) << *notice;
  }
}

TEST(SessionControlsPresenterTest, KindLabelReadinessWorkspaceAndPreviewHeight) {
  const struct {
    const char* platform;
    const char* label;
  } kinds[] = {{"macOS 14.5", "Mac"},        {"Darwin Windows", "Mac"}, {"Microsoft WINDOWS 11", "Windows PC"},
               {"Ubuntu Linux", "Linux PC"}, {"FreeBSD", "Computer"},   {"", "Computer"}};
  for (const auto& k : kinds) {
    Device device = makeDevice("m1");
    device.platform = k.platform;
    EXPECT_EQ(deviceKindLabel(device), k.label) << k.platform;
  }
  EXPECT_EQ(deviceKindLabel(std::nullopt), "Computer");

  EXPECT_EQ(readinessButton(false), (ReadinessButtonPresentation{"Run Direct Readiness Check", "checklist", true}));
  EXPECT_EQ(readinessButton(true), (ReadinessButtonPresentation{"Checking Direct Readiness", "hourglass", false}));

  AppProfile codex;
  codex.profileTemplate = AppProfile::Template::codex;
  AppProfile generic;
  EXPECT_TRUE(appProfileOpensAtOnce(codex.profileTemplate));
  EXPECT_FALSE(appProfileOpensAtOnce(generic.profileTemplate));
  EXPECT_EQ(workspaceViewFile(appWorkspaceContent(std::nullopt)), "AppProfileLoadingView.qml");
  EXPECT_EQ(workspaceViewFile(appWorkspaceContent(generic)), "AppProfileWorkspaceView.qml");
  EXPECT_EQ(workspaceViewFile(appWorkspaceContent(codex)), "CodexWorkspaceView.qml");

  EXPECT_EQ(screenPreviewHeight(std::nullopt, std::nullopt), 300);
  EXPECT_EQ(screenPreviewHeight(0, 1080), 300);
  EXPECT_NEAR(screenPreviewHeight(1920, 1080), 241.875, 1e-9);
  EXPECT_EQ(screenPreviewHeight(1080, 1920), 430);
  EXPECT_EQ(screenPreviewHeight(4000, 1000), 240);
  EXPECT_EQ(screenPreviewHeight(1920, 0), 240);
}

}  // namespace
}  // namespace vantrel
