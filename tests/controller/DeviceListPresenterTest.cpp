#include <gtest/gtest.h>

#include "controller/screens/CloudSetupPresenter.h"
#include "controller/screens/ControllerStatusTexts.h"
#include "controller/screens/DeviceListPresenter.h"
#include "tests/controller/ScreenFixtures.h"

namespace vantrel {
namespace {

using test::localMac;

std::string names(const std::vector<DeviceListSection>& sections) {
  std::string out;
  for (auto s : sections) out += (out.empty() ? "" : " ") + std::string(sectionName(s));
  return out;
}

TEST(DeviceListSectionsTest, FollowTheFixedOrderAndTheirConditions) {
  const std::string routes = "route-choice local-routes private-mesh-routes";
  const std::string versions = "app-version controller-version";
  const struct {
    const char* name;
    DeviceListState state;
    std::string expected;
  } cases[] = {
      {"first run", {}, "readiness get-started " + routes + " " + versions},
      {"incoming off",
       {.acceptIncomingConnections = false},
       "readiness incoming-connections-banner get-started " + routes + " " + versions},
      {"discovery off", {.localNetworkDiscoveryEnabled = false}, "readiness " + routes + " " + versions},
      {"a local Mac", {.hasLocalNetworkMacs = true}, "readiness " + routes + " " + versions},
      {"a mesh route", {.hasPrivateMeshRoutes = true}, "readiness " + routes + " " + versions},
      {"registered, no cloud offer", {.vpsControllerRegistered = true}, "readiness " + routes + " " + versions},
      {"cloud offered",
       {.cloudRegistrationVisible = true},
       "readiness get-started " + routes + " cloud-registration " + versions},
      {"cloud offered, registered",
       {.vpsControllerRegistered = true, .cloudRegistrationVisible = true},
       "readiness " + routes + " enrollment-approval " + versions},
      {"a failure",
       {.hasLocalNetworkMacs = true, .lastMessage = "Could not reach the Mac: timed out"},
       "readiness " + routes + " support-card " + versions},
      {"session active",
       {.hasLocalNetworkMacs = true, .lastMessage = "Session active"},
       "readiness " + routes + " " + versions},
      {"session ended, shouted",
       {.hasLocalNetworkMacs = true, .lastMessage = "  SESSION ENDED \n"},
       "readiness " + routes + " " + versions},
  };
  for (const auto& c : cases) EXPECT_EQ(names(deviceListSections(c.state)), c.expected) << c.name;
}

TEST(DeviceListButtonsTest, ApprovalNeedsEightCharactersAndRegistrationAnyToken) {
  EXPECT_FALSE(approveMacPairingEnabled("1234567"));
  EXPECT_TRUE(approveMacPairingEnabled("12345678"));
  EXPECT_TRUE(approveMacPairingEnabled("1234 678"));
  EXPECT_FALSE(
      approveMacPairingEnabled("e\xCC\x81"
                               "234567"));  // a combined letter is one character
  EXPECT_FALSE(isRegisterEnabled(""));
  EXPECT_TRUE(isRegisterEnabled("   "));
  EXPECT_EQ(registerTitle(kDeviceNoun), "Register device");
  EXPECT_EQ(macDownloadLabel(MemorySettingsStore()), "Get the Mac agent at vantrel.app/mac");
}

// Without an account the code is the way in; calling it recovery sent a
// first-time person looking for an account route that does not exist.
TEST(DeviceListTextsTest, TheRouteFooterCallsPairingCodesRecoveryOnlyWithAnAccount) {
  EXPECT_EQ(routeChoiceFooter(true),
            "Local Network shows trusted computers from your account. Pairing codes are only for manual recovery.");
  const std::string noAccount = routeChoiceFooter(false);
  EXPECT_EQ(noAccount.find("recovery"), std::string::npos) << noAccount;
  EXPECT_NE(noAccount.find("Local Pairing Code is how you trust it"), std::string::npos) << noAccount;
}

TEST(ReadinessSummaryTest, TheFirstCheckThatAppliesDecides) {
  SecurityAuditResponse blocked;
  blocked.blocks.push_back({"127.0.0.9", "2020-01-01T00:00:00Z", std::nullopt, std::nullopt});
  const struct {
    const char* name;
    ReadinessInputs inputs;
    const char *title, *detailStart, *nextAction, *symbol, *colour;
  } cases[] = {
      {"blocked beats a session",
       {blocked, "active", {localMac("a", "A")}, 1, true},
       "Security attention",
       "A saved Mac has active blocks",
       "Open the Mac detail screen and review Security.",
       "exclamationmark.shield.fill",
       "red"},
      {"active session",
       {std::nullopt, "active", {localMac("a", "A")}, 0, false},
       "Active session",
       "This iPhone already has",
       "Keep the Mac agent running.",
       "dot.radiowaves.left.and.right",
       "green"},
      {"capital Active is not live",
       {std::nullopt, "Active", {}, 0, false},
       "Needs setup",
       "Install and open",
       "Install Vantrel on the Mac.",
       "desktopcomputer.trianglebadge.exclamationmark",
       "orange"},
      {"local beats mesh",
       {std::nullopt, "pending", {localMac("a", "A")}, 2, false},
       "Ready for local control",
       "1 Mac found on the same Wi-Fi.",
       "Tap a local Mac and enter its pairing code.",
       "wifi",
       "green"},
      {"local needs update",
       {std::nullopt, std::nullopt, {localMac("a", "A", false)}, 0, false},
       "Host update required",
       "1 Mac found on the same Wi-Fi, but its agent requires",
       "Update Vantrel on the Mac before pairing or control.",
       "arrow.down.circle.fill",
       "orange"},
      {"one mesh route",
       {std::nullopt, std::nullopt, {}, 1, false},
       "Ready over Private Mesh",
       "1 saved Private Mesh Mac available. Relay stays off.",
       "Tap a saved Private Mesh Mac.",
       "point.3.connected.trianglepath.dotted",
       "blue"},
      {"two mesh routes",
       {std::nullopt, std::nullopt, {}, 2, false},
       "Ready over Private Mesh",
       "2 saved Private Mesh Macs available.",
       "Tap a saved Private Mesh Mac.",
       "point.3.connected.trianglepath.dotted",
       "blue"},
      {"registered",
       {std::nullopt, std::nullopt, {}, 0, true},
       "Needs setup",
       "No local Mac or saved",
       "Open the Mac app on the same Wi-Fi.",
       "network.slash",
       "orange"},
  };
  for (const auto& c : cases) {
    const ReadinessSummary s = readinessSummary(c.inputs);
    EXPECT_EQ(s.title, c.title) << c.name;
    EXPECT_TRUE(s.detail.starts_with(c.detailStart)) << c.name << ": " << s.detail;
    EXPECT_EQ(s.nextAction, c.nextAction) << c.name;
    EXPECT_EQ(s.systemImage, c.symbol) << c.name;
    EXPECT_EQ(s.colour, c.colour) << c.name;
  }
}

TEST(ControllerStatusTextsTest, VersionLineTrimsAndFallsBack) {
  const auto text = [](const char* s) { return JSONValue::string(s); };
  const struct {
    std::optional<JSONObject> information;
    const char* expected;
  } cases[] = {
      {JSONObject{{"CFBundleShortVersionString", text("1.4")}, {"CFBundleVersion", text(" 88 ")}}, "Vantrel 1.4 (88)"},
      {JSONObject{{"CFBundleShortVersionString", text("1.4")}, {"CFBundleVersion", text("  ")}}, "Vantrel 1.4"},
      {JSONObject{{"CFBundleShortVersionString", text("1.4")}}, "Vantrel 1.4"},
      {JSONObject{{"CFBundleVersion", text("88")}}, "Vantrel version unavailable"},
      {JSONObject{{"CFBundleShortVersionString", JSONValue::number(1)}}, "Vantrel version unavailable"},
      {std::nullopt, "Vantrel version unavailable"},
  };
  for (const auto& c : cases) EXPECT_EQ(controllerVersionText(c.information), c.expected);
  EXPECT_TRUE(controllerVersionText(controllerBundleInformation()).starts_with("Vantrel 0."));
}

TEST(ControllerStatusTextsTest, LocalReadinessCountsProvenMacsElseThoseAwaitingUpdate) {
  EXPECT_FALSE(localNetworkReadinessPresentation({}));
  auto mixed =
      localNetworkReadinessPresentation({localMac("a", "A", false), localMac("b", "B"), localMac("c", "C", false)});
  ASSERT_TRUE(mixed);
  EXPECT_EQ(*mixed, (LocalNetworkReadinessPresentation{
                        false, "Ready for local control",
                        "1 Mac found on the same Wi-Fi. Local Network is the fastest path at home.",
                        "Tap a local Mac and enter its pairing code."}));
  auto two = localNetworkReadinessPresentation({localMac("a", "A", false), localMac("b", "B", false)});
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (LocalNetworkReadinessPresentation{
                      true, "Host updates required",
                      "2 Macs found on the same Wi-Fi, but their agents require an update before local control.",
                      "Update Vantrel on each Mac before pairing or control."}));
}

}  // namespace
}  // namespace vantrel
