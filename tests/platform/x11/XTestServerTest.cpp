// The private display's window search, which the end-to-end tests lean on to
// find the agent's windows while it makes and drops others.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/XTestServer.h"

// Last: Xlib defines macros (Status, None, Bool) that would rename our types.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vantrel::test {
namespace {

TEST(XTestServerTest, WindowsWithRoleFindsAWindowWhileOthersComeAndGo) {
  std::unique_ptr<XTestServer> server;
  VANTREL_START_X_OR_SKIP(server);
  Display* display = XOpenDisplay(server->displayName().c_str());
  ASSERT_NE(display, nullptr);
  const Window sought = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
  XStoreName(display, sought, "Vantrel");
  const std::string role = "vantrel-sought";
  XChangeProperty(display, sought, XInternAtom(display, "WM_WINDOW_ROLE", False), XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(role.data()), static_cast<int>(role.size()));
  XMapWindow(display, sought);
  XSync(display, False);
  const std::vector<std::string> expected{std::to_string(sought)};
  ASSERT_TRUE(
      waitUntil("the window mapped", [&] { return server->windowsWithRole("^Vantrel$", role, true) == expected; }));

  // Another client makes and drops a window every few milliseconds, so
  // searches meet windows that are gone by the time they are looked at.
  std::atomic<bool> stop = false;
  std::thread churn([&] {
    Display* other = XOpenDisplay(server->displayName().c_str());
    while (other && !stop) {
      const Window passing = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
      XMapWindow(other, passing);
      XSync(other, False);
      XDestroyWindow(other, passing);
      XSync(other, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (other) XCloseDisplay(other);
  });
  int missed = 0;
  for (int i = 0; i < 10; ++i) {
    if (server->windowsWithRole("^Vantrel$", role, true) != expected) ++missed;
  }
  stop = true;
  churn.join();
  EXPECT_EQ(missed, 0);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace vantrel::test
