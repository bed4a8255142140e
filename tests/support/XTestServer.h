#pragma once
// A private X display for tests: Xvfb on a display number it picks itself,
// with openbox for EWMH, plus our X test client and helpers to run the X
// command-line tools against that display. Every process started here is
// stopped by its owner's destructor.

#include <sys/types.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/MissingService.h"
#include "tests/support/WaitUntil.h"

struct _XDisplay;  // Xlib's Display

namespace vantrel::test {

class XTestServer {
 public:
  // Starts Xvfb (1280x800x24, no TCP) on a free display number and openbox and waits until the window
  // manager is up. Null with `whyNot` set when that fails (or Xvfb is absent).
  // `xvfbArguments` go to Xvfb as well (e.g. "-extension", "XFIXES" to
  // start a display without it).
  static std::unique_ptr<XTestServer> start(std::string& whyNot, const std::vector<std::string>& xvfbArguments = {});
  ~XTestServer();

  // ":N"
  const std::string& displayName() const { return displayName_; }
  // Ends the server as Control+C in the terminal that started it would
  // (SIGINT to its PID), after closing this process's own connection to it,
  // and returns once it has gone. Its clients see the display go.
  void endAsInterrupted();
  // Runs a tool (xdotool, xprop, ...) on this display; its stdout, or absent
  // when it could not run or exited non-zero.
  std::optional<std::string> run(const std::vector<std::string>& argv) const;
  // The root window's pixel at (x, y) as "r,g,b" ("none" when it cannot be
  // read), through ImageMagick's import.
  std::string rootPixel(int x, int y) const;
  // The ids of the windows titled to match `namePattern` (xdotool's regular
  // expression) whose WM_WINDOW_ROLE is `role`; mapped ones only when
  // `onlyVisible`. A search cut short by a window that went meanwhile is
  // asked again, not taken for "none".
  std::vector<std::string> windowsWithRole(const std::string& namePattern, const std::string& role,
                                           bool onlyVisible = false) const;
  // Becomes the display's tray host for `timeout` (the freedesktop tray
  // manager selection and its MANAGER announcement on the root window) and
  // returns the first window that asks to dock, or absent. The tray host
  // goes away when the call returns.
  std::optional<unsigned long> hostTrayUntilDockRequest(std::chrono::milliseconds timeout) const;

 private:
  std::string displayName_;
  int reservation_ = -1;  // flock on our claim to the display number
  std::unique_ptr<ChildProcess> xvfb_;
  std::unique_ptr<ChildProcess> windowManager_;
  // The connection that probed the window manager stays open: a client
  // connecting after it closed would take its slot and so its window ids,
  // and openbox, still finishing with the probe window on a loaded machine,
  // moved and unmapped a test's window of that id.
  std::shared_ptr<_XDisplay> probeConnection_;
};

// The X test client (tests/support/x_test_client.cpp) with its log lines.
class XTestClient {
 public:
  static std::unique_ptr<XTestClient> start(const XTestServer& server, const std::string& title,
                                            const std::vector<std::string>& extraArgs = {});
  // On a display someone else started (":N").
  static std::unique_ptr<XTestClient> start(const std::string& displayName, const std::string& title,
                                            const std::vector<std::string>& extraArgs = {});
  ~XTestClient();

  pid_t pid() const { return process_->pid(); }
  unsigned long windowId() const { return windowId_; }
  // Waits up to `timeout` for a line (at or after `from`) that contains
  // `text`; its index, or absent.
  std::optional<std::size_t> waitForLine(const std::string& text, std::size_t from = 0,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(2));
  std::vector<std::string> lines() const;
  // Every line so far, for failure messages.
  std::string transcript() const;
  std::size_t lineCount() const;

 private:
  void readLoop();

  std::unique_ptr<ChildProcess> process_;
  unsigned long windowId_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool closed_ = false;
  std::thread reader_;
};

}  // namespace vantrel::test

// Starts a display into `server` or skips the test with the reason.
#define VANTREL_START_X_OR_SKIP(server)                                                \
  do {                                                                                 \
    std::string vantrelWhyNot;                                                         \
    server = ::vantrel::test::XTestServer::start(vantrelWhyNot);                       \
    if (!server) VANTREL_SKIP_MISSING_SERVICE("no X test display: " << vantrelWhyNot); \
  } while (0)
