// Lock Down from the controller's screens, then Start again: the host asks
// its owner once more, and once the owner approves from the host's menu the
// session opens by itself, with no second press, as at first pairing; once
// the owner refuses, the controller says so. The
// host agent runs on one display, the controller window of another agent,
// approved beforehand, on a second. Runs inside with-avahi.sh.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/integration/ControllerWindowDriver.h"
#include "tests/integration/LocalAgentProcess.h"
#include "tests/support/WaitUntil.h"

namespace vantrel::test {
namespace {

using std::chrono::seconds;
using SceneItem = StatusMenuDriver::SceneItem;

class LockDownEndToEndTest : public TwoDisplaysTest {
 protected:
  // An approved controller on the host's detail screen.
  void openApprovedHostDetail() {
    preapprove("16180339");
    if (HasFatalFailure()) return;
    startAgentsAndOpenWindow({kAgentWithoutLaunchWindow});
    if (HasFatalFailure()) return;
    openHostDetail();
  }
  // Lock Down Direct Access, confirmed, until the host has answered.
  void lockDown() {
    window_->click("security-lock-down-button");
    if (HasFatalFailure()) return;
    window_->click("security-lock-down-confirm-button");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(controller_->waitForOutput("VANTREL_CONTROLLER_MESSAGE Direct access locked down.", seconds(60)))
        << controller_->output() << window_->describeScene();
  }
  // Locked down from the controller's screens, then Start: the host asks its
  // owner again and the controller says it waits.
  void lockDownAndStartAgain() {
    openApprovedHostDetail();
    if (HasFatalFailure()) return;
    lockDown();
    if (HasFatalFailure()) return;
    pressStart();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(controller_->waitForOutput(
        "VANTREL_CONTROLLER_MESSAGE This Controller is waiting for approval on the Host.", seconds(60)))
        << controller_->output() << window_->describeScene();
    EXPECT_EQ(controller_->output().find("VANTREL_CONTROLLER_SESSION id=local_session_"), std::string::npos);
  }
};

TEST_F(LockDownEndToEndTest, AfterLockDownTheOwnersApprovalOpensTheSessionWithoutASecondPress) {
  lockDownAndStartAgain();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(hostMenu_->chooseWhenListed("Approve ", seconds(30))) << host_->output();
  // Nobody presses anything on the controller again.
  EXPECT_TRUE(controller_->waitForOutput("VANTREL_CONTROLLER_SESSION id=local_session_", seconds(60)))
      << controller_->output() << window_->describeScene();
}

// The owner's Refuse is told as the owner's refusal, on the plain status
// line: not as a host that does not listen, with a fix to follow.
TEST_F(LockDownEndToEndTest, TheOwnersRefusalIsToldAsARefusal) {
  lockDownAndStartAgain();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(hostMenu_->chooseWhenListed("Refuse ", seconds(30))) << host_->output();
  EXPECT_TRUE(
      controller_->waitForOutput("VANTREL_CONTROLLER_MESSAGE The Host owner refused this Controller.", seconds(60)))
      << controller_->output() << window_->describeScene();
  expectStatusLine("The Host owner refused this Controller.");
  EXPECT_EQ(controller_->output().find("NOT_LISTENING"), std::string::npos) << controller_->output();
  EXPECT_EQ(controller_->output().find("VANTREL_CONTROLLER_SESSION id=local_session_"), std::string::npos);
}

// The window opens with its title bar on the screen. The status line that
// Refresh brings appears above the Security Monitor:
// the Refresh button stays under the pointer instead of sliding down, where
// the next click would land on "Lock Down Direct Access". The Lock Down the
// owner then chooses leaves neither the host's status window nor the
// controller's list calling for security attention.
TEST_F(LockDownEndToEndTest, AMessageAppearingAboveThePointerMovesNoControlAndTheOwnersLockDownNeedsNoReview) {
  openApprovedHostDetail();
  if (HasFatalFailure()) return;
  // The window opened with its title bar on the screen, where it can be
  // dragged.
  std::optional<int> top;
  EXPECT_TRUE(waitUntil(
      "the title bar on the screen", [&] { return (top = window_->frameTop()) && *top >= 0; }, seconds(10)))
      << "frame top " << (top ? std::to_string(*top) : "unknown") << " " << window_->windowGeometry();

  const auto before = window_->reveal("security-refresh-button");
  ASSERT_TRUE(before) << window_->describeScene();
  EXPECT_FALSE(window_->find("session-status-line-text", "Security monitor refreshed"));
  window_->click("security-refresh-button");
  ASSERT_TRUE(waitUntil(
      "the refresh's status line",
      [&] { return window_->find("session-status-line-text", "Security monitor refreshed").has_value(); }, seconds(60)))
      << window_->describeScene() << controller_->output();
  window_->waitForLayout();
  const auto after = window_->find("security-refresh-button");
  ASSERT_TRUE(after) << window_->describeScene();
  EXPECT_NEAR(after->y, before->y, 2) << "the Refresh button moved under the pointer\n" << window_->describeScene();

  lockDown();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(waitUntil(
      "the host's readiness after the stop",
      [&] {
        const auto shown = hostMenu_->window();
        const auto title = shown.find("label readinessTitleLabel");
        return title != shown.end() && !title->second.empty() && title->second != "Security attention";
      },
      seconds(30)))
      << host_->output();
  window_->click("navigation-back-button");
  if (HasFatalFailure()) return;
  std::optional<SceneItem> readiness;
  ASSERT_TRUE(waitUntil(
      "the list's readiness", [&] { return (readiness = window_->find("readiness-title")).has_value(); }, seconds(30)))
      << window_->describeScene();
  EXPECT_NE(readiness->text, "Security attention") << window_->describeScene();
}

}  // namespace
}  // namespace vantrel::test
