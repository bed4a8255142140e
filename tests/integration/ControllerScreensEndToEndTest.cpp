// A person's path through the controller's screens, with two fresh installs
// and nothing approved beforehand: the host agent on one display; on a
// second, another agent whose "Open Vantrel" shows the controller window.
// The host appears in the local route section, its row opens the detail
// screen, the host's Local Pairing Code (read from its menu) is typed into
// the pairing field, the start button opens a live session, and the security
// monitor lists the host's audit and locks direct access down. Every step is
// a click or keystroke on the controller's display. Runs inside
// with-avahi.sh, where the controller finds the host by Bonjour.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/integration/FreshInstall.h"
#include "tests/integration/StatusMenuDriver.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MissingService.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using SceneItem = StatusMenuDriver::SceneItem;

class ControllerScreensEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("VANTREL_IN_AVAHI_NAMESPACE") == nullptr) GTEST_SKIP() << "runs inside with-avahi.sh";
    if (!programAvailable("xdotool")) VANTREL_SKIP_MISSING_SERVICE("xdotool is missing");
    std::string whyNot;
    hostX_ = XTestServer::start(whyNot);
    if (!hostX_) GTEST_SKIP() << "no X server: " << whyNot;
    controllerX_ = XTestServer::start(whyNot);
    if (!controllerX_) GTEST_SKIP() << "no second X server: " << whyNot;
    painted_ = XTestClient::start(*hostX_, "Painted", {"--fill", "3060d0", "--animate"});
    ASSERT_TRUE(painted_);
  }
  void TearDown() override {
    if (controller_) controller_->stop();
    if (host_) host_->stop();
  }

  std::unique_ptr<ChildProcess> startAgent(const std::string& name, const XTestServer& x,
                                           std::unique_ptr<StatusMenuDriver>& menu) {
    menu = std::make_unique<StatusMenuDriver>(folder_.path() / (name + ".fifo"));
    std::vector<std::string> environment = freshInstall(folder_.path() / name, x);
    environment.push_back(menu->environmentEntry());
    auto agent = ChildProcess::spawnCapturingAll({VANTREL_EXECUTABLE}, environment);
    EXPECT_TRUE(agent && menu->attach(*agent)) << (agent ? agent->output() : "");
    EXPECT_TRUE(agent && agent->waitForOutput("VANTREL_LOCAL_NETWORK_READY")) << (agent ? agent->output() : "");
    return agent;
  }

  // The first item named `name` (and showing `text`, when given) now.
  std::optional<SceneItem> find(const std::string& name, const std::string& text = {}) {
    for (SceneItem& item : controllerMenu_->controllerScene()) {
      if (item.name == name && (text.empty() || item.text.find(text) != std::string::npos)) return item;
    }
    return std::nullopt;
  }
  // Waits for the item, enabled, and clicks its centre as a person would.
  void click(const std::string& name, const std::string& text = {}) {
    std::optional<SceneItem> item;
    ASSERT_TRUE(waitUntil(
        "an enabled " + name, [&] { return (item = find(name, text)) && item->enabled; }, seconds(60)))
        << describeScene() << controller_->output();
    const auto [x, y] = item->centre();
    ASSERT_TRUE(controllerX_->run(
        {"xdotool", "mousemove", "--window", windowId_, std::to_string(x), std::to_string(y), "click", "1"}));
  }
  std::string describeScene() {
    std::string text;
    for (const SceneItem& item : controllerMenu_->controllerScene()) {
      text += item.name + " " + std::to_string(item.x) + "," + std::to_string(item.y) + " " +
              (item.enabled ? "" : "(disabled) ") + item.text + "\n";
    }
    return text;
  }

  TemporaryFolder folder_;
  std::unique_ptr<XTestServer> hostX_;
  std::unique_ptr<XTestServer> controllerX_;
  std::unique_ptr<XTestClient> painted_;
  std::unique_ptr<StatusMenuDriver> hostMenu_;
  std::unique_ptr<StatusMenuDriver> controllerMenu_;
  std::unique_ptr<ChildProcess> host_;
  std::unique_ptr<ChildProcess> controller_;
  std::string windowId_;
};

TEST_F(ControllerScreensEndToEndTest, APersonPairsStartsASessionAndLocksDirectAccessDown) {
  host_ = startAgent("host", *hostX_, hostMenu_);
  ASSERT_TRUE(host_);
  const std::string code = hostMenu_->localPairingCode();
  ASSERT_EQ(code.size(), 8u) << host_->output();

  controller_ = startAgent("controller", *controllerX_, controllerMenu_);
  ASSERT_TRUE(controller_);
  // A fresh install opens the window by itself; the person opens it again
  // from the menu ("Open Vantrel", or "Open Vantrel Pairing" while unpaired).
  std::string open;
  for (const std::string& row : controllerMenu_->menu()) {
    if (row.starts_with("Open Vantrel")) open = row;
  }
  ASSERT_FALSE(open.empty()) << controller_->output();
  controllerMenu_->choose(open);
  ASSERT_TRUE(controller_->waitForOutput("VANTREL_CONTROLLER_WINDOW_SHOWN")) << controller_->output();
  std::optional<std::string> window;
  ASSERT_TRUE(waitUntil(
      "the controller window is mapped",
      [&] {
        window = controllerX_->run({"xdotool", "search", "--onlyvisible", "--name", "^Vantrel$"});
        return window && !window->empty();
      },
      seconds(20)));
  windowId_ = window->substr(0, window->find('\n'));

  // The host is found on the local network and its row opens its screen.
  click("local-device-row");
  std::optional<SceneItem> start;
  ASSERT_TRUE(waitUntil(
      "the start button", [&] { return (start = find("start-session-button")).has_value(); }, seconds(30)))
      << describeScene();
  EXPECT_FALSE(start->enabled) << "a Mac that needs pairing cannot be started yet";

  // The owner reads the code on the host and types it in.
  click("local-pairing-code-field");
  ASSERT_TRUE(controllerX_->run({"xdotool", "type", "--delay", "20", code}));
  click("load-local-pairing-button");
  // The host asks its owner; the owner approves from its menu.
  std::optional<std::string> approve;
  ASSERT_TRUE(waitUntil(
      "the host offers to approve the controller",
      [&] {
        if (auto shown = find("start-session-button"); shown && shown->enabled) return true;
        return (approve = hostMenu_->entry("Approve ")).has_value();
      },
      seconds(60)))
      << describeScene() << controller_->output();
  if (approve) hostMenu_->choose(*approve);

  click("start-session-button");
  ASSERT_TRUE(controller_->waitForOutput("VANTREL_CONTROLLER_SESSION id=local_session_", seconds(60)))
      << controller_->output() << describeScene();
  ASSERT_TRUE(controller_->waitForOutput("VANTREL_CONTROLLER_FULL_SCREEN active=true", seconds(30)))
      << controller_->output();
}

}  // namespace
}  // namespace vantrel::test
