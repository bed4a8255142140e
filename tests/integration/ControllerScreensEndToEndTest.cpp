// A person's path through the controller's screens, with two fresh installs
// and nothing approved beforehand: the host agent on one display; on a
// second, another agent whose "Open Vantrel" shows the controller window.
// The host appears in the local route section, its row opens the detail
// screen with the start button held until the Mac is paired, the host's
// Local Pairing Code (read from its menu) is typed in and trusted, the owner
// approves from the host's menu, the start button opens a live session under
// the remote screen, Close ends it, the security monitor lists the host's
// audit and locks direct access down, and Back returns to the list. Every step is a click or
// keystroke on the controller's display. Runs inside with-avahi.sh, where
// the controller finds the host by Bonjour.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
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
  // Waits for the item, enabled, scrolls it into the window as a person
  // would with the wheel, and clicks its centre.
  void click(const std::string& name, const std::string& text = {}) {
    std::optional<SceneItem> item;
    ASSERT_TRUE(waitUntil(
        "an enabled " + name, [&] { return (item = find(name, text)) && item->enabled; }, seconds(60)))
        << describeScene() << controller_->output();
    // A person clicks what has stopped moving: the screen lays itself out
    // again as what it shows arrives.
    std::optional<SceneItem> before;
    ASSERT_TRUE(waitUntil(
        name + " in place",
        [&] {
          before = item;
          std::this_thread::sleep_for(std::chrono::milliseconds(600));
          item = find(name, text);
          return item && before && item->enabled && item->x == before->x && item->y == before->y;
        },
        seconds(30)))
        << describeScene();
    const int height = windowHeight();
    for (int turn = 0; turn < 60; ++turn) {
      const int y = item->centre().second;
      if (y > 60 && y < height - 10) break;
      ASSERT_TRUE(controllerX_->run({"xdotool", "mousemove", "--window", windowId_, "200", std::to_string(height / 2),
                                     "click", y >= height - 10 ? "5" : "4"}));
      item = find(name, text);
      ASSERT_TRUE(item) << name << " went away while scrolling\n" << describeScene();
    }
    const auto [x, y] = item->centre();
    ASSERT_TRUE(controllerX_->run(
        {"xdotool", "mousemove", "--window", windowId_, std::to_string(x), std::to_string(y), "click", "1"}));
  }
  // Clicks again, as a person would, when what the click should bring does
  // not come: the screen may have moved under the pointer as it was pressed.
  void clickUntil(const std::string& name, const std::function<bool()>& shown) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      click(name);
      if (waitUntil(name + " took", shown, seconds(10))) return;
      // A control that went or turns itself off has taken: its work runs.
      if (auto item = find(name); !item || !item->enabled) {
        ASSERT_TRUE(waitUntil(name + " took", shown, seconds(60))) << describeScene() << controller_->output();
        return;
      }
    }
    FAIL() << name << " never took\n" << describeScene();
  }
  // Clicks the field and types `text`, as often as a person would look and
  // try again until the field shows it.
  void typeInto(const std::string& name, const std::string& text) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      click(name);
      ASSERT_TRUE(controllerX_->run({"xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace"}));
      ASSERT_TRUE(controllerX_->run({"xdotool", "type", "--delay", "30", text}));
      if (waitUntil(
              name + " shows the text",
              [&] {
                auto field = find(name);
                return field && field->text == text;
              },
              seconds(3))) {
        return;
      }
    }
    FAIL() << name << " never showed " << text << "\n" << describeScene();
  }
  int windowHeight() {
    const std::string geometry = controllerX_->run({"xdotool", "getwindowgeometry", "--shell", windowId_}).value_or("");
    std::smatch match;
    return std::regex_search(geometry, match, std::regex("HEIGHT=([0-9]+)")) ? std::stoi(match[1].str()) : 0;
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
  std::vector<std::string> windows;
  ASSERT_TRUE(waitUntil(
      "the controller window is mapped",
      [&] { return !(windows = controllerX_->windowsWithRole("^Vantrel$", "vantrel-controller", true)).empty(); },
      seconds(20)));
  windowId_ = windows.front();
  // The person brings the window to the front; keys go where it has focus.
  ASSERT_TRUE(controllerX_->run({"xdotool", "windowactivate", "--sync", windowId_}));

  // The host is found on the local network and its row opens its screen.
  clickUntil("local-device-row", [&] { return find("start-session-button").has_value(); });
  std::optional<SceneItem> start;
  ASSERT_TRUE(waitUntil(
      "the start button", [&] { return (start = find("start-session-button")).has_value(); }, seconds(30)))
      << describeScene();
  EXPECT_FALSE(start->enabled) << "a Mac that needs pairing cannot be started yet";

  // The owner reads the code on the host and types it in.
  typeInto("local-pairing-code-field", code);
  // The code the host shows makes the Mac trustable.
  std::optional<SceneItem> trust;
  ASSERT_TRUE(waitUntil(
      "Trust This Mac enabled", [&] { return (trust = find("load-local-pairing-button")) && trust->enabled; },
      seconds(10)))
      << describeScene();
  EXPECT_EQ(trust->text, "Trust This Mac");

  // Trusting it asks the host's owner, who approves from the host's menu;
  // the Mac then loads by itself and can be started.
  clickUntil("load-local-pairing-button",
             [&] { return controller_->output().find("waiting for approval on the Host") != std::string::npos; });
  ASSERT_TRUE(controller_->waitForOutput("This Controller is waiting for approval on the Host.", seconds(60)))
      << controller_->output() << describeScene();
  std::optional<std::string> approve;
  ASSERT_TRUE(waitUntil(
      "the host offers to approve the controller", [&] { return (approve = hostMenu_->entry("Approve ")).has_value(); },
      seconds(30)))
      << host_->output();
  hostMenu_->choose(*approve);
  clickUntil("start-session-button", [&] {
    const auto start = find("start-session-button");
    return !start || !start->enabled;
  });
  // The session is live: the remote screen covers the window.
  ASSERT_TRUE(controller_->waitForOutput("VANTREL_CONTROLLER_SESSION id=local_session_", seconds(60)))
      << controller_->output() << describeScene();
  ASSERT_TRUE(waitUntil(
      "the remote screen", [&] { return find("close-remote-screen-button").has_value(); }, seconds(60)))
      << describeScene() << controller_->output();

  // Closing it ends the session and leaves the Mac's screen.
  clickUntil("close-remote-screen-button", [&] { return !find("close-remote-screen-button"); });
  ASSERT_TRUE(waitUntil(
      "the detail screen again", [&] { return !find("full-screen-cover") && find("start-session-button"); },
      seconds(30)))
      << describeScene();

  // The security monitor lists the host's audit, and locks direct access
  // down once confirmed.
  clickUntil("security-refresh-button", [&] { return find("security-event-row").has_value(); });
  ASSERT_TRUE(waitUntil(
      "the host's audit events", [&] { return find("security-event-row").has_value(); }, seconds(30)))
      << describeScene() << controller_->output();
  clickUntil("security-lock-down-button", [&] { return find("security-lock-down-confirm-button").has_value(); });
  clickUntil("security-lock-down-confirm-button", [&] { return !find("security-lock-down-confirm-button"); });
  ASSERT_TRUE(controller_->waitForOutput("VANTREL_CONTROLLER_MESSAGE Direct access locked down", seconds(30)))
      << controller_->output() << describeScene();

  // Back to the list, and the same row opens the Mac again.
  clickUntil("navigation-back-button", [&] { return !find("start-session-button"); });
  ASSERT_TRUE(waitUntil(
      "the list again", [&] { return !find("start-session-button") && find("local-device-row"); }, seconds(10)))
      << describeScene();
}

}  // namespace
}  // namespace vantrel::test
