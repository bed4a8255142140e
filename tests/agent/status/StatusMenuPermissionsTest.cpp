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
  EXPECT_EQ(desktop_.alertTitles(), (std::vector<std::string>{"Accessibility on This Computer"}))
      << "the reminder's button did nothing to see";
}

// No desktop here keeps settings for what the agent needs: each settings
// button, in the menu, the window or the reminder, says whether it is there
// now and how to give it.
TEST_F(StatusMenuPermissionsTest, EverySettingsButtonSaysWhatTheAgentNeedsAndHowToGiveIt) {
  permissions_.system.trusted = false;
  start();
  LocalNetworkRuntimeStatus local = runningLocal();
  local.discovery = {LocalDiscoveryStatus::State::notAdvertised, "avahi-daemon is not running"};
  plane_.publish(local);
  settle();
  namespace A = statusWindowAction;
  auto window = [this](std::string_view action) {
    return [this, action] { controller_->statusWindow().perform(action); };
  };
  auto menu = [this](I item) { return [this, item] { controller_->perform(item); }; };
  struct Case {
    const char* name;
    std::function<void()> press;
    std::string title;
    std::vector<std::string> says;
    std::string pane;
  };
  const Case cases[] = {
      {"menu, screen",
       menu(I::screenRecordingSettings),
       "Screen Recording on This Computer",
       {"X display", "open to it now"},
       "Privacy_ScreenCapture"},
      {"menu, input",
       menu(I::accessibilitySettings),
       "Accessibility on This Computer",
       {"XTest extension", "does not offer it", "Check Again"},
       "Privacy_Accessibility"},
      {"window, screen",
       window(A::kOpenScreenRecordingSettings),
       "Screen Recording on This Computer",
       {"open to it now"},
       "Privacy_ScreenCapture"},
      {"window, input",
       window(A::kOpenAccessibilitySettings),
       "Accessibility on This Computer",
       {"does not offer it"},
       "Privacy_Accessibility"},
      {"window, network",
       window(A::kOpenLocalNetworkSettings),
       "Local Network on This Computer",
       {"avahi-daemon", "not announced (avahi-daemon is not running)", "port 57852"},
       "Privacy_LocalNetwork"},
  };
  for (const Case& c : cases) {
    desktop_.alerts.clear();
    c.press();
    settle();
    ASSERT_EQ(desktop_.alertTitles(), (std::vector<std::string>{c.title})) << c.name;
    for (const std::string& part : c.says) {
      EXPECT_NE(desktop_.alerts[0].alert.message.find(part), std::string::npos)
          << c.name << ": " << desktop_.alerts[0].alert.message;
    }
    ASSERT_FALSE(permissions_.system.openedURLs.empty());
    EXPECT_TRUE(permissions_.system.openedURLs.back().ends_with(c.pane)) << c.name;
  }

  // Met, it says so.
  controller_.reset();
  permissions_.system.trusted = true;
  start();
  desktop_.alerts.clear();
  controller_->perform(I::accessibilitySettings);
  ASSERT_EQ(desktop_.alerts.size(), 1u);
  EXPECT_NE(desktop_.alerts[0].alert.message.find("offers it now"), std::string::npos)
      << desktop_.alerts[0].alert.message;
}

}  // namespace
}  // namespace vantrel::test
