#pragma once
// A gtest fixture on a private Xvfb + openbox display with the helpers every
// X effect test needs: start our X test client, find and focus its window,
// and read the pointer and the active window through the X tools.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/x11/WindowSystem.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {

class XDesktopTest : public ::testing::Test {
 protected:
  // Skips the test when no X display can be started.
  void SetUp() override {
    VANTREL_START_X_OR_SKIP(server_);
    windows_ = makeX11WindowSystem(server_->displayName());
    ASSERT_TRUE(windows_);
  }

  std::unique_ptr<XTestClient> startClient(const std::string& title, std::vector<std::string> args = {}) {
    auto client = XTestClient::start(*server_, title, args);
    EXPECT_TRUE(client) << "the X test client did not start";
    // Mapped is not yet managed: wait for the window manager's list.
    EXPECT_TRUE(client &&
                waitUntil("windowTitled(title).has_value()", [&] { return windowTitled(title).has_value(); }));
    return client;
  }

  std::optional<WindowRecord> windowTitled(const std::string& title) {
    for (auto& w : windows_->listWindows()) {
      if (w.title == title) return w;
    }
    return std::nullopt;
  }

  // Activates the client's window and waits until it has the keyboard focus.
  void focus(XTestClient& client) {
    ASSERT_TRUE(windows_->activateWindow(client.windowId()));
    ASSERT_TRUE(client.waitForLine("focus_in"));
  }

  // The pointer location as xdotool reports it.
  std::pair<int, int> xdotoolPointer() {
    auto out = server_->run({"xdotool", "getmouselocation"});
    int x = -1, y = -1;
    if (out) std::sscanf(out->c_str(), "x:%d y:%d", &x, &y);
    return {x, y};
  }

  // _NET_ACTIVE_WINDOW as xprop reports it.
  std::optional<unsigned long> xpropActiveWindow() {
    auto out = server_->run({"xprop", "-root", "_NET_ACTIVE_WINDOW"});
    unsigned long id = 0;
    if (!out) return std::nullopt;
    auto hash = out->find("# ");
    if (hash == std::string::npos || std::sscanf(out->c_str() + hash + 2, "%lx", &id) != 1) return std::nullopt;
    return id;
  }

  // Lines of `client` from `from` on that start with `prefix`.
  static std::vector<std::string> linesStarting(XTestClient& client, const std::string& prefix, std::size_t from = 0) {
    std::vector<std::string> out;
    auto lines = client.lines();
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (lines[i].rfind(prefix, 0) == 0) out.push_back(lines[i]);
    }
    return out;
  }

  static std::string clientLog(XTestClient& client) {
    std::string all;
    for (const auto& line : client.lines()) all += "\n  " + line;
    return all;
  }

  std::unique_ptr<XTestServer> server_;
  std::unique_ptr<WindowSystem> windows_;
};

}  // namespace vantrel::test
