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
#include <cstdio>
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

  void screenshot(const std::string& name) { window_->screenshot(name); }
  void screenshotAsIs(const std::string& name) { window_->screenshotAsIs(name); }
  void hostScreenshot(const std::string& name) {
    const char* folder = std::getenv("VANTREL_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == '\0') return;
    fs::create_directories(folder);
    hostX_->run({"import", "-window", "root", (fs::path(folder) / (name + ".png")).string()});
  }
  // Whether the detail screen's inline preview shows the host's painted
  // window: a point of it, carried through the preview's picture onto the
  // controller's display, has the painted blue (give or take what the JPEG
  // does to it). Several points, since a small square moves over the blue.
  bool previewShowsPainted() {
    const auto picture = find("screen-preview-picture");
    if (!picture || picture->width <= 0 || picture->height <= 0) return false;
    const std::string geometry =
        hostX_->run({"xdotool", "search", "--name", "^Painted$", "getwindowgeometry", "--shell"}).value_or("");
    auto field = [&](const std::string& key) {
      std::smatch match;
      return std::regex_search(geometry, match, std::regex("\\b" + key + "=(-?[0-9]+)")) ? std::stoi(match[1].str())
                                                                                         : -1;
    };
    const int x = field("X"), y = field("Y"), width = field("WIDTH"), height = field("HEIGHT");
    if (width <= 0 || height <= 0) return false;
    const auto [originX, originY] = window_->windowOrigin();
    for (const auto& [fx, fy] : {std::pair{0.5, 0.25}, std::pair{0.25, 0.5}, std::pair{0.75, 0.75}}) {
      const double hostX = x + fx * width;
      const double hostY = y + fy * height;
      const int shownX = originX + picture->x + int(hostX / kHostWidth * picture->width);
      const int shownY = originY + picture->y + int(hostY / kHostHeight * picture->height);
      int r = 0, g = 0, b = 0;
      if (std::sscanf(controllerX_->rootPixel(shownX, shownY).c_str(), "%d,%d,%d", &r, &g, &b) != 3) continue;
      if (std::abs(r - 0x30) < 40 && std::abs(g - 0x60) < 40 && std::abs(b - 0xd0) < 40) return true;
    }
    return false;
  }

  // The hosts' displays (XTestServer's default screen).
  static constexpr double kHostWidth = 1280;
  static constexpr double kHostHeight = 800;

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
  window_->waitForLayout();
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
  // Without an account the code is the way in, not a route fault to report.
  EXPECT_FALSE(find("support-diagnostic-code")) << window_->describeScene();
  EXPECT_FALSE(sceneShows("menu bar app")) << window_->describeScene();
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

  // A key sent from the detail screen opens a session there, without the
  // full screen: the inline preview shows the host's screen, and when the
  // host's owner ends the session with Control-Escape the detail screen
  // says so.
  window_->click("key-escape");
  ASSERT_TRUE(controller_->waitForOutput("VANTREL_CONTROLLER_SESSION id=local_session_", seconds(60)))
      << controller_->output() << window_->describeScene();
  ASSERT_FALSE(find("close-remote-screen-button")) << "the full screen stays closed\n" << window_->describeScene();
  ASSERT_TRUE(window_->reveal("screen-preview-view"));
  EXPECT_TRUE(waitUntil(
      "the host's picture in the inline preview",
      [&] {
        window_->reveal("screen-preview-view");
        return previewShowsPainted();
      },
      seconds(60)))
      << window_->describeScene() << controller_->output();
  screenshotAsIs("detail-inline-preview");
  ASSERT_TRUE(hostX_->run({"xdotool", "key", "ctrl+Escape"}));
  EXPECT_TRUE(waitUntil(
      "the end shown in the preview",
      [&] { return find("screen-preview-ended-text", "Session disconnected").has_value(); }, seconds(30)))
      << window_->describeScene() << controller_->output();
  EXPECT_FALSE(find("screen-preview-picture")) << "no picture of an ended session\n" << window_->describeScene();
  screenshotAsIs("detail-host-ended-session");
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
  screenshotAsIs("security-monitor");

  // A live session, which the host's owner ends with Control-Escape.
  window_->clickUntil("start-session-button", [&] { return find("close-remote-screen-button").has_value(); });
  ASSERT_TRUE(controller_->waitForOutput("VANTREL_CONTROLLER_SESSION id=local_session_", seconds(60)))
      << controller_->output() << window_->describeScene();
  ASSERT_TRUE(waitUntil(
      "the remote screen", [&] { return find("close-remote-screen-button").has_value(); }, seconds(60)))
      << window_->describeScene() << controller_->output();
  // The toolbar with the screen's first hint in it, then each size once the
  // host's picture is there.
  screenshotAsIs("remote-screen-toolbar-hint");
  (void)waitUntil(
      "the host's picture", [&] { return !find("waiting-indication") && !find("session-ended-indication"); },
      seconds(90));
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
