// A person's first contact with two hosts that carry the same name, from a
// controller that has no account: each host greets its owner with its
// pairing code, the two hosts can be told apart in the list, the host's
// screen puts the Local Pairing Code field first and names no control the
// product lacks, waiting and success read as status rather than as faults,
// every special key says what it sends, and a session the host ends is shown
// as ended. Every step is a click or keystroke on the controller's display;
// the hosts' own effects are read from their menus and displays. Runs inside
// with-avahi.sh, where the controller finds the hosts by Bonjour. With
// VANTREL_SCREENSHOT_DIR set, each screen is also saved there as a PNG at
// 1280x800 and at the window's minimum size.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/integration/ControllerWindowDriver.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using SceneItem = StatusMenuDriver::SceneItem;

class FirstContactScreensEndToEndTest : public TwoDisplaysTest {
 protected:
  void SetUp() override {
    TwoDisplaysTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    painted_ = XTestClient::start(*hostX_, "Painted", {"--fill", "3060d0", "--animate"});
    ASSERT_TRUE(painted_);
  }
  void TearDown() override {
    if (twin_) twin_->stop();
    TwoDisplaysTest::TearDown();
  }

  std::optional<SceneItem> find(const std::string& name, const std::string& text = {}) {
    return window_->find(name, text);
  }
  std::vector<SceneItem> all(const std::string& name) {
    std::vector<SceneItem> found;
    for (SceneItem& item : controllerMenu_->controllerScene()) {
      if (item.name == name) found.push_back(item);
    }
    return found;
  }
  bool sceneShows(const std::string& text) {
    for (const SceneItem& item : controllerMenu_->controllerScene()) {
      if (item.text.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // The controller window at `width` x `height` (the window manager keeps
  // it at least at its minimum size).
  void sizeWindow(int width, int height) {
    ASSERT_TRUE(controllerX_->run(
        {"xdotool", "windowsize", "--sync", window_->windowId(), std::to_string(width), std::to_string(height)}));
    ASSERT_TRUE(controllerX_->run({"xdotool", "windowmove", "--sync", window_->windowId(), "0", "0"}));
    // Resized, the window may have lost the focus that clicks and keys need.
    ASSERT_TRUE(controllerX_->run({"xdotool", "windowactivate", "--sync", window_->windowId()}));
  }

  // The controller's display saved as `name`.png, at 1280x800 and at the
  // window's minimum size, when screenshots are asked for.
  void screenshot(const std::string& name) {
    const char* folder = std::getenv("VANTREL_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == '\0') return;
    fs::create_directories(folder);
    sizeWindow(1280, 800);
    waitForLayout();
    controllerX_->run({"import", "-window", "root", (fs::path(folder) / (name + "-1280x800.png")).string()});
    sizeWindow(1, 1);
    waitForLayout();
    controllerX_->run({"import", "-window", "root", (fs::path(folder) / (name + "-minimum.png")).string()});
    sizeWindow(1280, 800);
    waitForLayout();
  }
  // The display as it is now, without resizing (a resize closes menus).
  void screenshotAsIs(const std::string& name) {
    const char* folder = std::getenv("VANTREL_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == '\0') return;
    controllerX_->run({"import", "-window", "root", (fs::path(folder) / (name + ".png")).string()});
  }
  void hostScreenshot(const std::string& name) {
    const char* folder = std::getenv("VANTREL_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == '\0') return;
    fs::create_directories(folder);
    hostX_->run({"import", "-window", "root", (fs::path(folder) / (name + ".png")).string()});
  }
  // The scene stops moving.
  void waitForLayout() {
    std::string before;
    waitUntil(
        "the window laid out",
        [&] {
          const std::string now = window_->describeScene();
          const bool still = now == before;
          before = now;
          return still;
        },
        seconds(10), [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
  }

  std::unique_ptr<XTestClient> painted_;
  std::unique_ptr<StatusMenuDriver> twinMenu_;
  std::unique_ptr<ChildProcess> twin_;
};

TEST_F(FirstContactScreensEndToEndTest, TwoHostsNamedAlikeAreToldApartPairedAndTheHostsEndIsShown) {
  host_ = startFreshAgent(folder_.path(), "host", *hostX_, hostMenu_);
  ASSERT_TRUE(host_);
  const std::string code = hostMenu_->localPairingCode();
  ASSERT_EQ(code.size(), 8u) << host_->output();

  // A fresh host greets its owner with what pairing needs, not with a
  // controller's set-up: the status window with the pairing code.
  ASSERT_TRUE(waitUntil(
      "the host's status window", [&] { return !hostX_->windowsWithRole("^Vantrel$", "vantrel-status", true).empty(); },
      seconds(30)))
      << host_->output();
  EXPECT_TRUE(hostX_->windowsWithRole("^Vantrel$", "vantrel-controller", true).empty())
      << "the host's first window is its status window";
  {
    const auto window = hostMenu_->window();
    ASSERT_TRUE(window.contains("label pairingCodeValue"));
    std::string shown = window.at("label pairingCodeValue");
    std::erase_if(shown, [](char c) { return c < '0' || c > '9'; });
    EXPECT_EQ(shown, code);
  }
  hostScreenshot("host-first-launch");

  // A second host of the same name on the same network.
  twin_ = startFreshAgent(folder_.path(), "twin", *hostX_, twinMenu_);
  ASSERT_TRUE(twin_);

  controller_ = startFreshAgent(folder_.path(), "controller", *controllerX_, controllerMenu_);
  ASSERT_TRUE(controller_);
  window_ = std::make_unique<ControllerWindowDriver>(*controllerX_, *controllerMenu_, *controller_);
  window_->open();
  if (HasFatalFailure()) return;

  // Both hosts listed, and their rows can be told apart.
  std::vector<SceneItem> rows;
  ASSERT_TRUE(waitUntil(
      "both hosts listed", [&] { return (rows = all("local-device-row")).size() == 2; }, seconds(60)))
      << window_->describeScene();
  std::vector<SceneItem> details;
  ASSERT_TRUE(waitUntil(
      "both rows described", [&] { return (details = all("local-mac-detail")).size() == 2; }, seconds(10)))
      << window_->describeScene();
  EXPECT_NE(details[0].text, details[1].text) << window_->describeScene();
  const auto hostBase = localAgentBaseURL(*host_);
  ASSERT_TRUE(hostBase) << host_->output();
  const std::string hostPort = hostBase->substr(hostBase->rfind(':') + 1);
  std::string hostDetail;
  for (const SceneItem& detail : details) {
    if (detail.text.find(":" + hostPort) != std::string::npos) hostDetail = detail.text;
  }
  ASSERT_FALSE(hostDetail.empty()) << "the host's row names its port " << hostPort << "\n" << window_->describeScene();
  screenshot("device-list");

  // First contact: the host's screen opens with the code field first and
  // within sight, and names no control the product lacks.
  window_->clickUntil(
      "local-mac-detail", [&] { return find("start-session-button").has_value(); }, hostDetail);
  std::optional<SceneItem> field;
  ASSERT_TRUE(waitUntil(
      "the code field", [&] { return (field = find("local-pairing-code-field")).has_value(); }, seconds(30)))
      << window_->describeScene();
  waitForLayout();
  field = find("local-pairing-code-field");
  ASSERT_TRUE(field);
  const int height = window_->windowHeight();
  EXPECT_LT(field->y + field->height, height) << "the code field is in sight without scrolling\n"
                                              << window_->describeScene();
  for (const std::string below :
       {"session-status-message", "local-pairing-required-warning", "host-readiness-warning"}) {
    if (auto item = find(below); item && item->height > 0) {
      EXPECT_LT(field->y, item->y) << below << " comes after the code field\n" << window_->describeScene();
    }
  }
  EXPECT_FALSE(sceneShows("Add Manually")) << window_->describeScene();
  // The host's screen names the host the row named: its address.
  EXPECT_TRUE(find("device-row-detail", hostDetail).has_value()) << hostDetail << "\n" << window_->describeScene();
  screenshot("detail-first-contact");

  window_->typeInto("local-pairing-code-field", code);
  window_->clickUntil("load-local-pairing-button", [&] {
    return controller_->output().find("waiting for approval on the Host") != std::string::npos;
  });
  ASSERT_TRUE(controller_->waitForOutput("This Controller is waiting for approval on the Host.", seconds(60)))
      << controller_->output() << window_->describeScene();
  // Waiting is told as status, not as a fault with a fix and a developer
  // to contact.
  EXPECT_TRUE(waitUntil(
      "the waiting line",
      [&] {
        auto line = find("session-status-line-text");
        return line && line->text.find("waiting for approval on the Host") != std::string::npos;
      },
      seconds(10)))
      << window_->describeScene();
  EXPECT_FALSE(find("support-diagnostic-code")) << window_->describeScene();
  screenshot("detail-waiting-for-approval");

  std::optional<std::string> approve;
  ASSERT_TRUE(waitUntil(
      "the host offers to approve the controller", [&] { return (approve = hostMenu_->entry("Approve ")).has_value(); },
      seconds(30)))
      << host_->output();
  hostMenu_->choose(*approve);

  // The host's screen, connected: every special key shows its name, and
  // none of the controls is a bare glyph.
  ASSERT_TRUE(waitUntil(
      "the host's controls", [&] { return find("key-escape").has_value(); }, seconds(60)))
      << window_->describeScene() << controller_->output();
  std::set<std::string> keyLabels;
  for (const std::string key : {"escape", "return", "tab", "left", "up", "down", "right"}) {
    auto button = find("key-" + key);
    ASSERT_TRUE(button) << key << "\n" << window_->describeScene();
    EXPECT_FALSE(button->text.empty()) << key;
    keyLabels.insert(button->text);
  }
  EXPECT_EQ(keyLabels, (std::set<std::string>{"Esc", "Return", "Tab", "Left", "Up", "Down", "Right"}));
  screenshot("detail-connected");
  // The diagnostics open, and the transport menu's choices, for the eye.
  window_->clickUntil("diagnostics-section-header", [&] { return find("diagnostics-view").has_value(); });
  screenshot("detail-diagnostics");
  window_->click("video-transport-menu-button");
  if (waitUntil(
          "the transport menu",
          [&] {
            for (const SceneItem& item : controllerMenu_->controllerScene()) {
              if (item.name.starts_with("choice-")) return true;
            }
            return false;
          },
          seconds(10))) {
    screenshotAsIs("transport-menu");
    ASSERT_TRUE(controllerX_->run({"xdotool", "key", "Escape"}));
  }

  // A success reads as status too.
  window_->clickUntil("security-refresh-button", [&] { return find("security-event-row").has_value(); });
  ASSERT_TRUE(controller_->waitForOutput("VANTREL_CONTROLLER_MESSAGE Security monitor refreshed", seconds(30)))
      << controller_->output();
  EXPECT_TRUE(waitUntil(
      "the refreshed line", [&] { return find("session-status-line-text", "Security monitor refreshed").has_value(); },
      seconds(10)))
      << window_->describeScene();
  EXPECT_FALSE(find("support-diagnostic-code")) << window_->describeScene();

  // A live session, which the host's owner ends with Control-Escape.
  window_->clickUntil("start-session-button", [&] { return find("close-remote-screen-button").has_value(); });
  ASSERT_TRUE(controller_->waitForOutput("VANTREL_CONTROLLER_SESSION id=local_session_", seconds(60)))
      << controller_->output() << window_->describeScene();
  ASSERT_TRUE(waitUntil(
      "the remote screen", [&] { return find("close-remote-screen-button").has_value(); }, seconds(60)))
      << window_->describeScene() << controller_->output();
  screenshot("remote-screen");
  ASSERT_TRUE(hostX_->run({"xdotool", "key", "ctrl+Escape"}));
  // The controller says so within the session poll's reach, and the
  // remote screen gives way to the host's screen with the reason.
  EXPECT_TRUE(waitUntil(
      "the end shown", [&] { return find("session-ended-text", "Session disconnected").has_value(); }, seconds(30)))
      << window_->describeScene() << controller_->output();
  screenshot("host-ended-session");
}

}  // namespace
}  // namespace vantrel::test
