// The private-mesh section: the web console opened or copied, the Serve
// command, and the set-up window with its buttons.
#include "tests/agent/status/StatusMenuControllerFixture.h"

namespace vantrel::test {
namespace {

using I = StatusMenuItem;

class StatusMenuPrivateMeshTest : public StatusMenuControllerFixture {};

TEST_F(StatusMenuPrivateMeshTest, WebConsoleAndCopiesPreferAServedPrivateMeshURL) {
  start();
  plane_.publish(runningLocal());
  settle();
  controller_->perform(I::openWebConsole);
  settle();
  ASSERT_EQ(desktop_.opened.size(), 1u);
  EXPECT_EQ(desktop_.opened[0].url, "http://127.0.0.1:57852");

  environment_["VANTREL_PRIVATE_MESH_URL"] = " studio.tail9.ts.net/console?x=1 ";
  toolOutputs["serve status"] = "https://studio.tail9.ts.net (tailnet only)\n|-- / proxy http://127.0.0.1:57852";
  controller_->perform(I::copyWebConsoleURL);
  settle();
  EXPECT_EQ(desktop_.clipboard, std::optional<std::string>("https://studio.tail9.ts.net"));
  controller_->perform(I::copyPrivateMeshServeCommand);
  EXPECT_EQ(desktop_.clipboard, std::optional<std::string>("tailscale serve --bg http://127.0.0.1:57852"));

  controller_->perform(I::showPrivateMeshSetupQR);
  settle();
  ASSERT_EQ(meshView_.shown.size(), 1u);
  EXPECT_EQ(meshView_.shown[0].routeCode, "vantrel://route?kind=private-mesh&url=https://studio.tail9.ts.net");
  EXPECT_EQ(meshView_.shown[0].serveStatus, PrivateMeshSetupPresentation::ServeStatus::running);
}

TEST_F(StatusMenuPrivateMeshTest, AWebConsoleTheBrowserDidNotOpenIsToldWithItsAddress) {
  struct Case {
    bool opened;
    std::optional<std::string> reason;
    std::optional<std::string> message;  // absent: no alert
  };
  const Case cases[] = {
      {true, std::nullopt, std::nullopt},
      {false, "it refused to run as root",
       "The browser could not open the web console (it refused to run as root). Open http://127.0.0.1:57852 in a "
       "browser."},
      {false, std::nullopt, "The browser could not open the web console. Open http://127.0.0.1:57852 in a browser."},
      {false, "", "The browser could not open the web console. Open http://127.0.0.1:57852 in a browser."},
  };
  start();
  plane_.publish(runningLocal());
  settle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.value_or("opened"));
    desktop_.opened.clear();
    desktop_.alerts.clear();
    controller_->perform(I::openWebConsole);
    settle();
    ASSERT_EQ(desktop_.opened.size(), 1u);
    desktop_.opened[0].completion(c.opened, c.reason);
    settle();
    if (!c.message) {
      EXPECT_TRUE(desktop_.alerts.empty());
      continue;
    }
    ASSERT_EQ(desktop_.alerts.size(), 1u);
    EXPECT_EQ(desktop_.alerts[0].alert.title, "Vantrel could not open the web console.");
    EXPECT_EQ(desktop_.alerts[0].alert.message, *c.message);
  }
}

TEST_F(StatusMenuPrivateMeshTest, TheSetUpWindowsButtonsOpenAndCopyWhatItShows) {
  start();
  plane_.publish(runningLocal());
  settle();
  // Before any set-up window the buttons have nothing to act on.
  controller_->performPrivateMeshSetupAction("copyURL");
  EXPECT_FALSE(desktop_.clipboard);

  environment_["VANTREL_PRIVATE_MESH_URL"] = "https://studio.tail9.ts.net";
  toolOutputs["serve status"] = "nothing served";
  controller_->perform(I::showPrivateMeshSetupQR);
  settle();
  ASSERT_EQ(meshView_.shown.size(), 1u);
  struct Case {
    std::string_view action;
    std::string copied;
  };
  const Case cases[] = {
      {"copyURL", "https://studio.tail9.ts.net"},
      {"copyRouteCode", "vantrel://route?kind=private-mesh&url=https://studio.tail9.ts.net"},
      {"copyServeCommand", "tailscale serve --bg http://127.0.0.1:57852"},
  };
  for (const Case& c : cases) {
    desktop_.clipboard.reset();
    controller_->performPrivateMeshSetupAction(c.action);
    EXPECT_EQ(desktop_.clipboard, std::optional<std::string>(c.copied)) << c.action;
  }
  // The window keeps what it showed, whatever the configuration says now.
  environment_["VANTREL_PRIVATE_MESH_URL"] = "https://other.tail9.ts.net";
  controller_->performPrivateMeshSetupAction("openURL");
  ASSERT_EQ(desktop_.opened.size(), 1u);
  EXPECT_EQ(desktop_.opened[0].url, "https://studio.tail9.ts.net");
  EXPECT_EQ(privateMeshServeStatusLine(meshView_.shown[0].serveStatus).text,
            "Run the serve command before testing this route.");
}

TEST_F(StatusMenuPrivateMeshTest, NoPrivateMeshURLExplainsTailscaleIsNotReady) {
  start();
  plane_.publish(runningLocal());
  settle();
  controller_->perform(I::showPrivateMeshSetupQR);
  settle();
  EXPECT_TRUE(meshView_.shown.empty());
  ASSERT_EQ(desktop_.alerts.size(), 1u);
  EXPECT_EQ(desktop_.alerts[0].alert.title, "Tailscale is not ready yet.");
  // The tool was asked in both ways before giving up.
  EXPECT_EQ(toolRuns, (std::vector<std::string>{"serve status", "status --json"}));
}

}  // namespace
}  // namespace vantrel::test
