// The permissions behind the status window: the menu asking for set-up
// while one is missing, and the start-up reminder.
#include "tests/agent/status/StatusMenuControllerFixture.h"

namespace vantrel::test {
namespace {

using I = StatusMenuItem;
using namespace std::chrono_literals;

class StatusMenuPermissionsTest : public StatusMenuControllerFixture {};

TEST_F(StatusMenuPermissionsTest, MissingAccessibilityAsksForSetup) {
  permissions_.system.trusted = false;
  start();
  plane_.publish(runningLocal());
  settle();
  EXPECT_EQ(controller_->menu().tooltip, "Vantrel Mac Agent: Setup required");
  EXPECT_EQ(item(I::statusLine).title, "Setup Required: Accessibility");
  EXPECT_EQ(item(I::localNetworkLine).title, "Local Network: Setup required, port 57852");
  EXPECT_EQ(item(I::sessionLine).title, "0 session(s), 0 command(s), Screen OK / Input Missing");
  EXPECT_EQ(item(I::permission).title, "Start Permission Setup...");
  EXPECT_TRUE(item(I::permission).enabled);
}

// What the network was told of the listener, with host permissions in place
// and missing: only an announcement that took says "Advertised".

TEST_F(StatusMenuPermissionsTest, TheStartupReminderOnlyAppearsWhilePermissionsAreMissing) {
  start();
  advance(1500ms);
  EXPECT_TRUE(desktop_.alerts.empty());
  EXPECT_FALSE(controller_->didShowStartupPermissionReminder());

  controller_.reset();
  permissions_.system.trusted = false;
  start();
  advance(1500ms);
  ASSERT_EQ(desktop_.alerts.size(), 1u);
  const StatusAlert& reminder = desktop_.alerts[0].alert;
  EXPECT_EQ(reminder.title, "Vantrel needs host permissions.");
  EXPECT_EQ(reminder.buttons, (std::vector<std::string>{"Open Accessibility", "Open Host Diagnostics", "Not Now"}));
  EXPECT_TRUE(reminder.message.starts_with("This Mac cannot be viewed or controlled yet. Missing Accessibility."));
  desktop_.answer(0);
  EXPECT_EQ(permissions_.system.openedURLs.back(),
            "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
}

}  // namespace
}  // namespace vantrel::test
