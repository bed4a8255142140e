// The Linux permission answers on a private display and on one that is not there.
#include <gtest/gtest.h>

#include "core/concurrency/ManualClock.h"
#include "platform/permissions/PermissionState.h"
#include "tests/support/XDesktopTest.h"

namespace vantrel {
namespace {

class LinuxPermissionsTest : public test::XDesktopTest {};

TEST_F(LinuxPermissionsTest, ReachableDisplayGrantsCaptureAndInput) {
  struct Case {
    std::string display;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {server_->displayName(), std::nullopt},
      {":4999", "mac_permissions_required_screen_system_audio_accessibility"},
  };
  for (const auto& c : cases) {
    LinuxPermissionSystem system(c.display);
    ManualClock clock;
    ScreenCapturePermissionCache cache;
    ScreenCapturePermissionRequestGate gate;
    PermissionEnvironment env{system, clock, cache, gate};
    auto state = PermissionState::current(env);
    EXPECT_EQ(state.requiredPermissionsReason(), c.reason) << c.display;
    // Linux has no Info dictionary: local network counts as configured.
    EXPECT_TRUE(state.localNetworkConfigured);
    EXPECT_EQ(state.microphoneGranted, std::nullopt);

    PermissionState::requestPermissions(true, env);
    if (c.reason) {
      EXPECT_EQ(system.lastOpenedURL(), settingsURL(PermissionRequirement::screenRecording)) << c.display;
    } else {
      EXPECT_EQ(system.lastOpenedURL(), std::nullopt) << c.display;
    }
  }
}

// The real display stopping under a kept probe: capture and input read as not
// granted at once, and the process that asked is still here to say so.
TEST_F(LinuxPermissionsTest, ADisplayThatStopsReadsAsNotGranted) {
  LinuxPermissionSystem system(server_->displayName());
  ASSERT_TRUE(system.preflightScreenCaptureAccess());
  ASSERT_TRUE(system.isProcessTrusted(false));
  windows_.reset();
  server_.reset();
  EXPECT_TRUE(
      test::waitUntil("the lost display read as not granted", [&] { return !system.preflightScreenCaptureAccess(); }));
  EXPECT_FALSE(system.isProcessTrusted(false));
}

}  // namespace
}  // namespace vantrel
