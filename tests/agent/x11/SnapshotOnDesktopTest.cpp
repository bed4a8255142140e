#include <gtest/gtest.h>

#include "agent/commands/HostInputHandlers.h"
#include "agent/snapshot/MacSnapshotProvider.h"
#include "tests/support/XDesktopTest.h"

namespace vantrel::test {
namespace {

class SnapshotOnDesktopTest : public XDesktopTest {};

// The heartbeat lists the desktop's real windows with their application, and
// the focused window's application as the focused app.
TEST_F(SnapshotOnDesktopTest, HeartbeatListsTheDesktopsWindows) {
  auto client = startClient("snapshot-probe-window");
  ASSERT_TRUE(client);
  focus(*client);

  UnavailableBrowserScriptRunner scripts;
  MacSnapshotProvider provider(liveSnapshotSources(
      *windows_, scripts, [] { return JSONObject{}; }, [] { return std::string("0.1.0"); }));
  HeartbeatPayload payload = provider.heartbeatPayload();

  const WindowInfo* probe = nullptr;
  for (const WindowInfo& window : payload.windows) {
    if (window.title == "snapshot-probe-window") probe = &window;
  }
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->kind, "window");
  EXPECT_EQ(probe->isFocused, true);
  ASSERT_TRUE(probe->bundleIdentifier);
  ASSERT_TRUE(payload.focusedApp);
  EXPECT_EQ(payload.focusedApp->bundleIdentifier, probe->bundleIdentifier);
  EXPECT_EQ(payload.focusedApp->hasVisibleWindows, true);
  EXPECT_EQ(payload.runningApps.front().bundleIdentifier, probe->bundleIdentifier);
}

}  // namespace
}  // namespace vantrel::test
