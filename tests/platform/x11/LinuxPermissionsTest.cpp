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

}  // namespace
}  // namespace vantrel
