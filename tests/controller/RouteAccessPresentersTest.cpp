#include <gtest/gtest.h>

#include "controller/screens/PrivateMeshSetupPresenter.h"
#include "controller/screens/SavedRouteAccessPresenter.h"

namespace vantrel {
namespace {

LocalNetworkMac foundMac(std::string id) {
  LocalNetworkMac mac;
  mac.device.id = std::move(id);
  return mac;
}

DirectInternetMac meshRoute(std::string id, std::string address,
                            DirectAccessRouteKind kind = DirectAccessRouteKind::privateMesh) {
  DirectInternetMac route;
  route.device.id = std::move(id);
  route.baseURLString = std::move(address);
  route.routeKind = kind;
  return route;
}

TEST(SavedRouteAccessPresenterTest, TheMacIsOnThisNetworkWhenSelectedOrMerelyFoundThere) {
  EXPECT_TRUE(isMacOnLocalNetwork(foundMac("mac-1"), {}, "mac-1"));
  EXPECT_TRUE(isMacOnLocalNetwork(foundMac("mac-2"), {foundMac("mac-3"), foundMac("mac-1")}, "mac-1"));
  EXPECT_TRUE(isMacOnLocalNetwork(std::nullopt, {foundMac("mac-1")}, "mac-1"));
  EXPECT_FALSE(isMacOnLocalNetwork(foundMac("mac-2"), {foundMac("mac-3")}, "mac-1"));
  EXPECT_FALSE(isMacOnLocalNetwork(std::nullopt, {}, "mac-1"));
}

TEST(SavedRouteAccessPresenterTest, RotateAndRevokeNeedTheMacHereAndNoChangeRunning) {
  const struct {
    const char* name;
    bool local;
    std::optional<std::string> session;
    bool running;
    bool rotate;
    bool revoke;
    const char* rotateTitle;
  } cases[] = {
      {"off the network", false, std::nullopt, false, false, false, "Rotate Route Token"},
      {"on the network", true, std::nullopt, false, true, true, "Rotate Route Token"},
      // A live session blocks rotating only.
      {"live session", true, "active", false, false, true, "Rotate Route Token"},
      {"session in another status", true, "pending", false, true, true, "Rotate Route Token"},
      {"differently cased status", true, "Active", false, true, true, "Rotate Route Token"},
      {"change running", true, std::nullopt, true, false, false, "Updating Route Token"},
      // The label follows the running flag alone.
      {"change running off the network", false, std::nullopt, true, false, false, "Updating Route Token"},
  };
  for (const auto& c : cases) {
    const auto shown = presentSavedRouteAccess({c.local, c.session, c.running, DirectAccessRouteKind::privateMesh});
    EXPECT_EQ(shown.rotateEnabled, c.rotate) << c.name;
    EXPECT_EQ(shown.revokeEnabled, c.revoke) << c.name;
    EXPECT_EQ(shown.rotateTitle, c.rotateTitle) << c.name;
    EXPECT_EQ(shown.rotateSymbol, c.running ? "hourglass" : "arrow.triangle.2.circlepath") << c.name;
  }
}

TEST(SavedRouteAccessPresenterTest, ForgetNamesTheRouteKind) {
  const struct {
    DirectAccessRouteKind kind;
    const char* title;
  } cases[] = {
      {DirectAccessRouteKind::directInternet, "Forget Retired Direct Route Route"},
      {DirectAccessRouteKind::integratedWireGuard, "Forget Built-in Secure Tunnel Route"},
      {DirectAccessRouteKind::privateMesh, "Forget Private Mesh Route"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(presentSavedRouteAccess({false, std::nullopt, true, c.kind}).forgetTitle, c.title);
  }
  EXPECT_TRUE(showsSavedRouteAccess(meshRoute("mac-1", "https://a"), "mac-1"));
  EXPECT_FALSE(showsSavedRouteAccess(meshRoute("mac-2", "https://a"), "mac-1"));
  EXPECT_FALSE(showsSavedRouteAccess(std::nullopt, "mac-1"));
}

TEST(PrivateMeshSetupPresenterTest, ShowsForThisMacChosenLocallyOrThroughASavedRoute) {
  EXPECT_TRUE(showsPrivateMeshSetup(foundMac("mac-1"), std::nullopt, "mac-1"));
  EXPECT_TRUE(showsPrivateMeshSetup(std::nullopt, meshRoute("mac-1", "https://a"), "mac-1"));
  EXPECT_TRUE(showsPrivateMeshSetup(foundMac("mac-2"), meshRoute("mac-1", "https://a"), "mac-1"));
  EXPECT_FALSE(showsPrivateMeshSetup(foundMac("mac-2"), meshRoute("mac-3", "https://a"), "mac-1"));
}

TEST(PrivateMeshSetupPresenterTest, NotesSaveTestAndGuideFollowTheModel) {
  PrivateMeshSetupInputs inputs;
  inputs.draft = {"https://mac.tail.ts.net", "mac-1", "https://mac.tail.ts.net"};
  inputs.saveState = PrivateMeshSaveState::ready;
  inputs.routesOfThisMac = {meshRoute("mac-1", "https://first"), meshRoute("mac-1", "https://second")};
  inputs.suggestedServeCommand = "tailscale serve --bg 57852";
  auto shown = presentPrivateMeshSetup(inputs);
  EXPECT_EQ(shown.address, "https://mac.tail.ts.net");
  EXPECT_TRUE(shown.showsAutofilledNote);
  EXPECT_TRUE(shown.saveEnabled);
  // The first of two saved routes of this Mac, in saved order.
  ASSERT_TRUE(shown.testTarget);
  EXPECT_EQ(shown.testTarget->baseURLString, "https://first");
  EXPECT_EQ(shown.guideCommand, "tailscale serve --bg 57852");
  EXPECT_FALSE(shown.saveBlocker);

  inputs.draft.autofilledURLString.reset();
  inputs.saveState = PrivateMeshSaveState::needsAddress;
  inputs.addressNotice = "No mesh address yet.";
  inputs.routesOfThisMac.clear();
  inputs.suggestedServeCommand.reset();
  inputs.readinessNotice = PrivateMeshServeNotice{"Tailscale is up", std::nullopt};
  shown = presentPrivateMeshSetup(inputs);
  EXPECT_FALSE(shown.showsAutofilledNote);
  EXPECT_FALSE(shown.saveEnabled);
  EXPECT_FALSE(shown.testTarget);
  EXPECT_EQ(shown.saveBlocker, "No mesh address yet.");
  EXPECT_FALSE(shown.guideCommand);
  ASSERT_TRUE(shown.notPublishedWarning);
  EXPECT_FALSE(shown.notPublishedWarning->command);
  EXPECT_EQ(privateMeshGuideSteps().size(), 3u);
}

}  // namespace
}  // namespace vantrel
