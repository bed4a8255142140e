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
#include <string>
#include <vector>

#include "tests/integration/ControllerWindowDriver.h"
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

class ControllerScreensEndToEndTest : public TwoDisplaysTest {
 protected:
  void SetUp() override {
    TwoDisplaysTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    painted_ = XTestClient::start(*hostX_, "Painted", {"--fill", "3060d0", "--animate"});
    ASSERT_TRUE(painted_);
  }

  std::unique_ptr<ChildProcess> startAgent(const std::string& name, const XTestServer& x,
                                           std::unique_ptr<StatusMenuDriver>& menu) {
    return startFreshAgent(folder_.path(), name, x, menu);
  }

  std::optional<SceneItem> find(const std::string& name) { return window_->find(name); }
  void clickUntil(const std::string& name, const std::function<bool()>& shown) { window_->clickUntil(name, shown); }
  std::string describeScene() { return window_->describeScene(); }

  std::unique_ptr<XTestClient> painted_;
};

TEST_F(ControllerScreensEndToEndTest, APersonPairsStartsASessionAndLocksDirectAccessDown) {
  host_ = startAgent("host", *hostX_, hostMenu_);
  ASSERT_TRUE(host_);
  const std::string code = hostMenu_->localPairingCode();
  ASSERT_EQ(code.size(), 8u) << host_->output();

  controller_ = startAgent("controller", *controllerX_, controllerMenu_);
  ASSERT_TRUE(controller_);
  // A fresh install opens the window by itself; the person opens it again
  // from the menu.
  window_ = std::make_unique<ControllerWindowDriver>(*controllerX_, *controllerMenu_, *controller_);
  window_->open();
  if (HasFatalFailure()) return;

  // The host is found on the local network and its row opens its screen.
  clickUntil("local-device-row", [&] { return find("start-session-button").has_value(); });
  std::optional<SceneItem> start;
  ASSERT_TRUE(waitUntil(
      "the start button", [&] { return (start = find("start-session-button")).has_value(); }, seconds(30)))
      << describeScene();
  EXPECT_FALSE(start->enabled) << "a Mac that needs pairing cannot be started yet";

  // The owner reads the code on the host and types it in.
  window_->typeInto("local-pairing-code-field", code);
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
  pressStart();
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
