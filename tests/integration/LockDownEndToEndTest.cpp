// Lock Down from the controller's screens, then Start again: the host asks
// its owner once more, and once the owner approves from the host's menu the
// session opens by itself, with no second press, as at first pairing; once
// the owner refuses, the controller says so. The
// host agent runs on one display, the controller window of another agent,
// approved beforehand, on a second. Runs inside with-avahi.sh.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/integration/ControllerWindowDriver.h"
#include "tests/integration/LocalAgentProcess.h"
#include "tests/support/WaitUntil.h"

namespace vantrel::test {
namespace {

using std::chrono::seconds;

class LockDownEndToEndTest : public TwoDisplaysTest {
 protected:
  // Locked down from the controller's screens, then Start: the host asks its
  // owner again and the controller says it waits.
  void lockDownAndStartAgain() {
    preapprove("16180339");
    if (HasFatalFailure()) return;
    startAgentsAndOpenWindow({kAgentWithoutLaunchWindow});
    if (HasFatalFailure()) return;
    openHostDetail();
    if (HasFatalFailure()) return;

    window_->click("security-lock-down-button");
    if (HasFatalFailure()) return;
    window_->click("security-lock-down-confirm-button");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(controller_->waitForOutput("VANTREL_CONTROLLER_MESSAGE Direct access locked down.", seconds(60)))
        << controller_->output() << window_->describeScene();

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

}  // namespace
}  // namespace vantrel::test
