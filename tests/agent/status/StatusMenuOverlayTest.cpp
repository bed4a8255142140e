// The session overlay: shown while a local session runs, and its two keys
// ending the sessions or locking the host down.
#include "tests/agent/status/StatusMenuControllerFixture.h"

namespace vantrel::test {
namespace {

class StatusMenuOverlayTest : public StatusMenuControllerFixture {};

TEST_F(StatusMenuOverlayTest, TheOverlayFollowsTheLocalSessionCount) {
  start();
  plane_.publish(runningLocal(1));
  settle();
  EXPECT_TRUE(overlay_.visible);
  plane_.publish(runningLocal(0));
  settle();
  EXPECT_FALSE(overlay_.visible);
}

TEST_F(StatusMenuOverlayTest, TheOverlaysKeysEndSessionsOrLockDown) {
  start();
  plane_.publish(runningLocal(1));
  settle();
  ASSERT_TRUE(overlay_.onDisconnect && overlay_.onLockDown);
  overlay_.onDisconnect();
  settle();
  EXPECT_EQ(plane_.count("endAllSessions:host_keyboard_disconnect"), 1u);
  EXPECT_FALSE(overlay_.visible);
  EXPECT_TRUE(plane_.emergencyStops.empty());

  plane_.publish(runningLocal(1));
  settle();
  overlay_.onLockDown();
  settle();
  ASSERT_EQ(plane_.emergencyStops.size(), 1u);
  EXPECT_EQ(plane_.emergencyStops[0].reason, std::optional<std::string>("host_keyboard_lockdown"));
  EXPECT_EQ(plane_.emergencyStops[0].remoteAddress, "mac-menu");
  EXPECT_FALSE(overlay_.visible);
  // Neither key reaches the coordinator.
  EXPECT_EQ(coordinator_.count("emergencyStop"), 0u);
}

}  // namespace
}  // namespace vantrel::test
