// The full-screen remote screen driven by a person's mouse on the controller
// window, against the real host. The host agent runs on one display with the
// X test client's window; on a second display another agent's controller
// window, whose key the host's owner approved beforehand, opens the host
// found by Bonjour and starts a session under the full-screen cover. Then,
// all with xdotool on the controller's display: a tap clicks the host at the
// point the picture shows there, a still hold right-clicks at the touch-down
// point, a hold then a move drags a selection and opens its menu, the
// toolbar's Zoom In keeps taps on their point and has the host capture the
// visible region, a short drag pans the zoomed picture with the finger
// without clicking, Zoom Out gives it the whole screen again, in trackpad
// mode the toolbar's band clicks nothing, and Close ends the host's session
// once. With the native video refused, the wheel over
// the fallback frame scrolls the host. Runs inside with-avahi.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/local/LocalIdentifiers.h"
#include "controller/routes/LocalPairingCodeStore.h"
#include "core/approval/ControllerApproval.h"
#include "core/identity/DeviceIdentity.h"
#include "core/model/Sessions.h"
#include "core/settings/SettingsStore.h"
#include "core/storage/FileTokenStore.h"
#include "platform/http/CurlTransport.h"
#include "tests/integration/ControllerWindowDriver.h"
#include "tests/integration/LocalAgentProcess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/LocalAgentRequest.h"
#include "tests/support/MissingService.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using SceneItem = StatusMenuDriver::SceneItem;

// The host's display, as XTestServer starts it.
constexpr double kHostWidth = 1280;
constexpr double kHostHeight = 800;
// Where the target window sits on the host's screen.
constexpr int kTargetLeft = 200;
constexpr int kTargetTop = 150;
constexpr int kTargetWidth = 800;
constexpr int kTargetHeight = 500;
constexpr const char* kPreapprovedCode = "27182818";

struct HostPoint {
  double x = 0;
  double y = 0;
};

// The host point the picture shows under the window point (x, y).
HostPoint hostPointUnder(const SceneItem& picture, int x, int y) {
  return {(x - picture.x) * kHostWidth / picture.width, (y - picture.y) * kHostHeight / picture.height};
}

// The window point over the host point `at`.
std::pair<int, int> windowPointOver(const SceneItem& picture, HostPoint at) {
  return {static_cast<int>(std::lround(picture.x + at.x * picture.width / kHostWidth)),
          static_cast<int>(std::lround(picture.y + at.y * picture.height / kHostHeight))};
}

class RemoteScreenEndToEndTest : public TwoDisplaysTest {
 protected:
  void SetUp() override {
    TwoDisplaysTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    target_ = XTestClient::start(*hostX_, "Target", {"--fill", "3060d0", "--animate", "--times"});
    ASSERT_TRUE(target_);
    const std::string id = std::to_string(target_->windowId());
    ASSERT_TRUE(hostX_->run(
        {"xdotool", "windowsize", "--sync", id, std::to_string(kTargetWidth), std::to_string(kTargetHeight)}));
    ASSERT_TRUE(
        hostX_->run({"xdotool", "windowmove", "--sync", id, std::to_string(kTargetLeft), std::to_string(kTargetTop)}));
    ASSERT_TRUE(hostX_->run({"xdotool", "windowactivate", "--sync", id}));
  }
  // Both agents up, the host started from the controller's screens and its
  // screen shown full-screen with the picture's rectangle laid out.
  void startSession(const std::vector<std::string>& controllerExtra = {}) {
    preapprove(kPreapprovedCode);
    if (HasFatalFailure()) return;
    // The launch window would cover the target window on the host's screen.
    startAgentsAndOpenWindow({"VANTREL_NATIVE_VIDEO_CODEC=h264", kAgentWithoutLaunchWindow}, controllerExtra);
    if (HasFatalFailure()) return;
    openHostDetail();
    if (HasFatalFailure()) return;
    pressStart();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(controller_->waitForOutput("VANTREL_CONTROLLER_SESSION id=local_session_", seconds(60)))
        << controller_->output() << window_->describeScene();
    std::smatch match;
    const std::string out = controller_->output();
    ASSERT_TRUE(std::regex_search(out, match, std::regex("VANTREL_CONTROLLER_SESSION id=(local_session_[^ ]+) ")));
    sessionId_ = match[1].str();

    // The picture is laid out once the first frame is known: the surface
    // then leaves the picture area it fills while it waits for the frame's
    // rectangle, which has the host's shape.
    ASSERT_TRUE(waitUntil(
        "the picture's rectangle",
        [&] {
          const auto surface = window_->find("mac-desktop-screen-surface");
          return surface && showsFrame(*surface);
        },
        seconds(60)))
        << window_->describeScene() << controller_->output();
  }

  // Whether the surface is laid out at a frame's rectangle, not over the
  // whole picture area as while it waits for the first frame.
  bool showsFrame(const SceneItem& surface) {
    const auto area = window_->find("remote-picture-area");
    if (!area || surface.width <= 0 || surface.height <= 0) return false;
    const bool fillsArea =
        surface.x == area->x && surface.y == area->y && surface.width == area->width && surface.height == area->height;
    const double shape = static_cast<double>(surface.width) / surface.height;
    return !fillsArea && std::abs(shape / (kHostWidth / kHostHeight) - 1) < 0.02;
  }

  // The picture's rectangle once it and the window have stopped moving: the
  // same over four looks spanning about a second. The window grows to its
  // live-control frame with an animation, and the window manager may answer
  // later still; a loaded machine can leave two looks in a row between their
  // steps.
  SceneItem settledPicture() {
    std::optional<SceneItem> picture;
    std::string before;
    int still = 0;
    EXPECT_TRUE(waitUntil(
        "the picture in place",
        [&] {
          picture = window_->find("mac-desktop-screen-surface");
          if (!picture || !showsFrame(*picture)) return false;
          const std::string now = std::to_string(picture->x) + "," + std::to_string(picture->y) + " " +
                                  std::to_string(picture->width) + "x" + std::to_string(picture->height) + " " +
                                  window_->windowGeometry();
          still = now == before ? still + 1 : 0;
          before = now;
          return still >= 3;
        },
        seconds(30), [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }))
        << window_->describeScene();
    return picture.value_or(SceneItem{});
  }

  // Where the host's pointer is now.
  HostPoint hostPointer() {
    const std::string where = hostX_->run({"xdotool", "getmouselocation", "--shell"}).value_or("");
    std::smatch x, y;
    if (!std::regex_search(where, x, std::regex("X=([0-9]+)")) ||
        !std::regex_search(where, y, std::regex("Y=([0-9]+)")))
      return {-1, -1};
    return {std::stod(x[1].str()), std::stod(y[1].str())};
  }
  void expectHostPointerAt(HostPoint expected) {
    const HostPoint at = hostPointer();
    EXPECT_NEAR(at.x, expected.x, 2.0) << "host pointer " << at.x << "," << at.y << "\n" << target_->transcript();
    EXPECT_NEAR(at.y, expected.y, 2.0) << "host pointer " << at.x << "," << at.y << "\n" << target_->transcript();
  }

  // The index of the first line at or after `from` containing `text`; a
  // loaded host has taken over ten seconds to play a hold and a drag.
  std::optional<std::size_t> line(const std::string& text, std::size_t from, seconds limit = seconds(30)) {
    return target_->waitForLine(text, from, limit);
  }
  // The X server's time, in ms, of the button line at `index`.
  std::chrono::milliseconds serverTime(std::size_t index) {
    const std::vector<std::string> all = target_->lines();
    const std::size_t at = index < all.size() ? all[index].rfind(" t=") : std::string::npos;
    return std::chrono::milliseconds(at == std::string::npos ? -1 : std::stoll(all[index].substr(at + 3)));
  }

  // Presses the left button at (x, y) and holds it still until the screen
  // shows the hold has taken: its hint banner comes up (none shows before).
  void pressAndHold(int x, int y) {
    ASSERT_TRUE(waitUntil(
        "no hint", [&] { return !window_->find("full-screen-top-hint"); }, seconds(10)))
        << window_->describeScene();
    window_->pointerAt(x, y, {"mousedown", "1"});
    ASSERT_TRUE(waitUntil(
        "the hold's hint", [&] { return window_->find("full-screen-top-hint").has_value(); }, seconds(10)))
        << window_->describeScene();
  }

  // The viewport the host's capture follows, as its session record shows it:
  // x, y, width, height; absent while it has taken none.
  std::optional<std::vector<double>> hostViewport() {
    const LocalAgentReply reply = sendToLocalAgent(
        *transport_, hostBase_, "GET", "/v1/controllers/sessions/" + sessionId_,
        {{"Authorization", std::string("Bearer local.v1.") + kPreapprovedCode + "." + controllerKey_}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto decoded = json::decode<SessionResponse>(reply.body);
    if (!decoded.ok()) return std::nullopt;
    auto member = decoded->session.metadata.find("captureViewport");
    if (member == decoded->session.metadata.end() || !member->second.asObject()) return std::nullopt;
    std::vector<double> values;
    for (const char* key : {"x", "y", "width", "height"}) {
      auto value = member->second.asObject()->find(key);
      if (value == member->second.asObject()->end() || !value->second.asNumber()) return std::nullopt;
      values.push_back(*value->second.asNumber());
    }
    return values;
  }
  // Waits until the host's capture follows `expected`, within `tolerance`.
  void expectHostViewport(const std::vector<double>& expected, double tolerance) {
    std::optional<std::vector<double>> seen;
    auto near = [&] {
      seen = hostViewport();
      if (!seen) return false;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        if (std::abs((*seen)[i] - expected[i]) > tolerance) return false;
      }
      return true;
    };
    EXPECT_TRUE(waitUntil("the host's capture viewport", near, seconds(20)))
        << "expected " << expected[0] << "," << expected[1] << " " << expected[2] << "x" << expected[3] << ", host "
        << (seen ? std::to_string((*seen)[0]) + "," + std::to_string((*seen)[1]) + " " + std::to_string((*seen)[2]) +
                       "x" + std::to_string((*seen)[3])
                 : std::string("none"))
        << "\n"
        << window_->describeScene();
  }

  // The host's signals to the controller for the session.
  std::vector<VantrelSignal> hostSignals() {
    const LocalAgentReply reply = sendToLocalAgent(
        *transport_, hostBase_, "GET", "/v1/controllers/sessions/" + sessionId_ + "/signals",
        {{"Authorization", std::string("Bearer local.v1.") + kPreapprovedCode + "." + controllerKey_}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto decoded = json::decode<SignalsResponse>(reply.body);
    return decoded.ok() ? decoded->signals : std::vector<VantrelSignal>{};
  }

  std::unique_ptr<XTestClient> target_;
  std::shared_ptr<CurlTransport> transport_ = std::make_shared<CurlTransport>(test::httpRuntime());
  std::string sessionId_;
};

TEST_F(RemoteScreenEndToEndTest, TapsHoldsDragsAndZoomsLandOnTheHostAndCloseEndsTheSessionOnce) {
  startSession();
  if (IsSkipped() || HasFatalFailure()) return;
  SceneItem picture = settledPicture();
  ASSERT_GT(picture.width, 0);

  {
    SCOPED_TRACE("a tap clicks at the point the picture shows");
    const auto [x, y] = windowPointOver(picture, {420, 260});
    const std::size_t mark = target_->lineCount();
    window_->pointerAt(x, y, {"click", "1"});
    const auto press = line("button_press 1", mark);
    ASSERT_TRUE(press) << target_->transcript() << window_->describeScene() << controller_->output();
    ASSERT_TRUE(line("button_release 1", *press));
    expectHostPointerAt(hostPointUnder(picture, x, y));
  }

  {
    SCOPED_TRACE("a still hold right-clicks at the touch-down point");
    const auto [x, y] = windowPointOver(picture, {640, 420});
    const std::size_t mark = target_->lineCount();
    pressAndHold(x, y);
    ASSERT_TRUE(controllerX_->run({"xdotool", "mouseup", "1"}));
    const auto press = line("button_press 3", mark);
    ASSERT_TRUE(press) << target_->transcript();
    ASSERT_TRUE(line("button_release 3", *press)) << target_->transcript();
    expectHostPointerAt(hostPointUnder(picture, x, y));
    const auto left = line("button_press 1", mark, seconds(0));
    EXPECT_FALSE(left) << "a hold pressed the left button\n" << target_->transcript();
  }

  {
    SCOPED_TRACE("a hold then a move drags a selection and opens its menu");
    const auto [x, y] = windowPointOver(picture, {360, 300});
    const std::size_t mark = target_->lineCount();
    pressAndHold(x, y);
    for (int step = 1; step <= 6; ++step) window_->pointerAt(x + 12 * step, y + 6 * step);
    ASSERT_TRUE(controllerX_->run({"xdotool", "mouseup", "1"}));
    const auto down = line("button_press 1", mark);
    ASSERT_TRUE(down) << target_->transcript();
    const auto motion = line("motion", *down);
    ASSERT_TRUE(motion) << target_->transcript();
    const auto up = line("button_release 1", *motion);
    ASSERT_TRUE(up) << target_->transcript();
    const auto menu = line("button_press 3", *up);
    ASSERT_TRUE(menu) << target_->transcript();
    // The menu's click follows the button-up (the order above) soon after,
    // timed by the host's display rather than by when this test read the
    // lines. The controller's 90 ms between them is its gesture session's,
    // on its clock; a button-up held up on its way shortens what the host
    // sees, down to nothing on a loaded run, and a held-up click lengthens
    // it (3.7 s seen with the machine three times over-committed).
    const auto pause = serverTime(*menu) - serverTime(*up);
    EXPECT_LE(pause, std::chrono::milliseconds(10000)) << target_->transcript();
    EXPECT_TRUE(line("button_release 3", *menu)) << target_->transcript();
    expectHostPointerAt(hostPointUnder(picture, x + 72, y + 36));
  }

  {
    SCOPED_TRACE("after Zoom In twice a tap still lands at the point shown");
    for (int turn = 0; turn < 2; ++turn) {
      const double before = window_->find("mac-desktop-screen-surface").value_or(SceneItem{}).width;
      window_->clickUntil("Zoom In", [&] {
        const auto surface = window_->find("mac-desktop-screen-surface");
        return surface && surface->width > before * 1.05;
      });
      if (HasFatalFailure()) return;
    }
    const SceneItem zoomed = settledPicture();
    EXPECT_GT(zoomed.width, picture.width * 1.2) << window_->describeScene();
    // The picture shows in the window below the toolbar's band.
    const auto whole = window_->find("remote-picture-area");
    ASSERT_TRUE(whole) << window_->describeScene();
    {
      SCOPED_TRACE("the host captures the visible part of its screen");
      // The part of the zoomed picture inside the view, as fractions of it.
      const double left = std::max<double>(zoomed.x, whole->x);
      const double top = std::max<double>(zoomed.y, whole->y);
      const double right = std::min<double>(zoomed.x + zoomed.width, whole->x + whole->width);
      const double bottom = std::min<double>(zoomed.y + zoomed.height, whole->y + whole->height);
      const std::vector<double> visible{(left - zoomed.x) / zoomed.width, (top - zoomed.y) / zoomed.height,
                                        (right - left) / zoomed.width, (bottom - top) / zoomed.height};
      ASSERT_TRUE(visible[2] < 0.95 || visible[3] < 0.95) << "the zoomed picture fits the view\n"
                                                          << window_->describeScene();
      // The scene's rectangles are whole pixels.
      expectHostViewport(visible, 0.02);
    }
    const int x = whole->x + whole->width / 2 + 40;
    const int y = whole->y + whole->height / 2 + 30;
    const HostPoint expected = hostPointUnder(zoomed, x, y);
    ASSERT_GT(expected.x, kTargetLeft);
    ASSERT_LT(expected.x, kTargetLeft + kTargetWidth);
    ASSERT_GT(expected.y, kTargetTop);
    ASSERT_LT(expected.y, kTargetTop + kTargetHeight);
    const std::size_t mark = target_->lineCount();
    window_->pointerAt(x, y, {"click", "1"});
    const auto press = line("button_press 1", mark);
    ASSERT_TRUE(press) << target_->transcript() << window_->describeScene();
    ASSERT_TRUE(line("button_release 1", *press));
    expectHostPointerAt(expected);
  }

  {
    SCOPED_TRACE("a short drag pans the zoomed picture with the finger and clicks nothing");
    // The picture moves under the finger while it drags; measured against
    // the moving picture, the last 3 points read as the whole drag, which
    // ended as a tap that snapped back and clicked the host.
    const SceneItem before = settledPicture();
    const auto whole = window_->find("remote-screen-full-screen");
    ASSERT_TRUE(whole);
    const int x = whole->x + whole->width / 2 - 60;
    const int y = whole->y + whole->height / 2;
    const std::size_t mark = target_->lineCount();
    // The press and a first step past the 10 points that give up a hold,
    // in one run of xdotool (well inside the hold's 0.42 s); the picture
    // pans 12. Then, once it has, a last step of 3 that the window sees on
    // its own, and the lift.
    window_->pointerAt(x, y, {"mousedown", "1", "mousemove_relative", "12", "0"});
    auto movedBy = [&](int distance) {
      return waitUntil(
          "the picture panned",
          [&] {
            const auto now = window_->find("mac-desktop-screen-surface");
            return now && std::abs(now->x - before.x - distance) <= 1;
          },
          seconds(10));
    };
    EXPECT_TRUE(movedBy(12)) << window_->describeScene();
    ASSERT_TRUE(controllerX_->run({"xdotool", "mousemove_relative", "3", "0"}));
    (void)movedBy(15);
    ASSERT_TRUE(controllerX_->run({"xdotool", "mouseup", "1"}));
    const SceneItem after = settledPicture();
    EXPECT_NEAR(after.x - before.x, 15, 1.5) << window_->describeScene();
    EXPECT_NEAR(after.y - before.y, 0, 1.5) << window_->describeScene();
    EXPECT_EQ(after.width, before.width);
    EXPECT_FALSE(line("button_press", mark, seconds(3))) << "the drag clicked the host\n" << target_->transcript();
  }

  {
    SCOPED_TRACE("after Zoom Out the host captures its whole screen again");
    for (int turn = 0; turn < 2; ++turn) {
      const double before = window_->find("mac-desktop-screen-surface").value_or(SceneItem{}).width;
      window_->clickUntil("Zoom Out", [&] {
        const auto surface = window_->find("mac-desktop-screen-surface");
        return surface && surface->width < before * 0.95;
      });
      if (HasFatalFailure()) return;
    }
    const SceneItem unzoomed = settledPicture();
    const auto whole = window_->find("remote-screen-full-screen");
    ASSERT_TRUE(whole);
    EXPECT_TRUE(unzoomed.width <= whole->width && unzoomed.height <= whole->height) << window_->describeScene();
    expectHostViewport({0, 0, 1, 1}, 1e-9);
  }

  {
    SCOPED_TRACE("in trackpad mode a tap or a hold in the toolbar's band reaches no host");
    window_->clickUntil("pointer-mode-button",
                        [&] { return window_->describeScene().find(" Trackpad\n") != std::string::npos; });
    if (HasFatalFailure()) return;
    const auto toolbar = window_->find("sessionToolbar");
    ASSERT_TRUE(toolbar) << window_->describeScene();
    // Inside the toolbar, before its Close button.
    const int x = toolbar->x + 6;
    const int y = toolbar->y + toolbar->height / 2;
    const std::size_t mark = target_->lineCount();
    window_->pointerAt(x, y, {"click", "1"});
    window_->pointerAt(x, y, {"mousedown", "1", "sleep", "1.5", "mouseup", "1"});
    // A wheel notch over the picture: the host hears it after anything the
    // band let through.
    const auto [px, py] = windowPointOver(settledPicture(), {640, 400});
    window_->pointerAt(px, py, {"click", "5"});
    const auto fence = line("button_press 5", mark);
    ASSERT_TRUE(fence) << target_->transcript();
    const std::vector<std::string> all = target_->lines();
    for (std::size_t i = mark; i < *fence && i < all.size(); ++i) {
      EXPECT_EQ(all[i].find("button_press"), std::string::npos) << "the band clicked the host: " << all[i];
    }
  }

  {
    SCOPED_TRACE("Close ends the host's session once");
    window_->clickUntil("close-remote-screen-button", [&] { return !window_->find("close-remote-screen-button"); });
    if (HasFatalFailure()) return;
    auto ends = [&] {
      std::vector<std::string> reasons;
      for (const VantrelSignal& signal : hostSignals()) {
        if (signal.type != "disconnected") continue;
        auto reason = signal.payload.find("reason");
        reasons.push_back(reason != signal.payload.end() && reason->second.asString() ? *reason->second.asString()
                                                                                      : std::string("?"));
      }
      return reasons;
    };
    auto sessionStatus = [&] {
      const LocalAgentReply reply = sendToLocalAgent(
          *transport_, hostBase_, "GET", "/v1/controllers/sessions/" + sessionId_,
          {{"Authorization", std::string("Bearer local.v1.") + kPreapprovedCode + "." + controllerKey_}});
      auto decoded = json::decode<SessionResponse>(reply.body);
      return decoded.ok() ? decoded->session.status : std::string();
    };
    ASSERT_TRUE(waitUntil(
        "the host's end of the session", [&] { return sessionStatus() == "ended" && !ends().empty(); }, seconds(30)))
        << host_->output();
    // The detail screen is back: whatever else the close set off has run.
    ASSERT_TRUE(waitUntil(
        "the detail screen again",
        [&] { return !window_->find("full-screen-cover") && window_->find("start-session-button"); }, seconds(30)))
        << window_->describeScene();
    // The end's reason stays the host's; the only "disconnected" the host
    // posts is its publisher's word on its stop.
    const std::vector<std::string> reasons = ends();
    ASSERT_FALSE(reasons.empty());
    for (const std::string& reason : reasons) EXPECT_EQ(reason, "native_publisher_stopped");
  }
}

// With the native video refused, the picture is the host's fallback frames:
// the wheel over it still finds the picture's size (the latest frame's) and
// scrolls the host.
TEST_F(RemoteScreenEndToEndTest, TheWheelOverAFallbackFrameScrollsTheHost) {
  startSession({"VANTREL_CONTROLLER_REFUSED_CHANNELS=vantrel.native-video"});
  if (IsSkipped() || HasFatalFailure()) return;
  const SceneItem picture = settledPicture();
  ASSERT_GT(picture.width, 0);
  // The fallback image shows only while no native video does, once its
  // first frame has been decoded.
  ASSERT_TRUE(waitUntil(
      "the fallback frame shown", [&] { return window_->find("fallback-frame").has_value(); }, seconds(30)))
      << window_->describeScene();

  auto scrolled = [&](std::size_t mark, seconds limit) {
    return waitUntil(
        "a scroll on the host",
        [&] {
          const std::vector<std::string> all = target_->lines();
          for (std::size_t i = mark; i < all.size(); ++i) {
            if (all[i].find("button_press 4") != std::string::npos ||
                all[i].find("button_press 5") != std::string::npos)
              return true;
          }
          return false;
        },
        limit);
  };
  const auto [x, y] = windowPointOver(picture, {600, 400});
  const std::size_t mark = target_->lineCount();
  // A person turns the wheel a few notches.
  window_->pointerAt(x, y, {"click", "--repeat", "3", "--delay", "80", "5"});
  EXPECT_TRUE(scrolled(mark, seconds(20)))
      << target_->transcript() << window_->describeScene() << controller_->output();
}

// The wheel scrolls the window under the person's pointer, not the one the
// host's pointer was left over: with the host's pointer parked on the
// target, a wheel over another window's picture scrolls that window.
TEST_F(RemoteScreenEndToEndTest, TheWheelScrollsTheWindowUnderThePointer) {
  // Beside the target, not over it.
  auto other = XTestClient::start(*hostX_, "Other", {"--fill", "d06030"});
  ASSERT_TRUE(other);
  const std::string otherId = std::to_string(other->windowId());
  ASSERT_TRUE(hostX_->run({"xdotool", "windowsize", "--sync", otherId, "220", "500"}));
  ASSERT_TRUE(hostX_->run({"xdotool", "windowmove", "--sync", otherId, "1040", std::to_string(kTargetTop)}));
  startSession();
  if (IsSkipped() || HasFatalFailure()) return;
  const SceneItem picture = settledPicture();
  ASSERT_GT(picture.width, 0);
  // The host's own person leaves the pointer on the target.
  ASSERT_TRUE(hostX_->run({"xdotool", "mousemove", "600", "400"}));

  auto wheeled = [](XTestClient& client, std::size_t mark) {
    const std::vector<std::string> all = client.lines();
    int notches = 0;
    for (std::size_t i = mark; i < all.size(); ++i) {
      if (all[i].find("button_press 4") != std::string::npos || all[i].find("button_press 5") != std::string::npos)
        ++notches;
    }
    return notches;
  };
  const struct {
    const char* what;
    HostPoint at;
    XTestClient* scrolled;
    XTestClient* still;
  } turns[] = {
      {"over the other window", {1150, 400}, other.get(), target_.get()},
      {"back over the target", {600, 300}, target_.get(), other.get()},
  };
  for (const auto& turn : turns) {
    SCOPED_TRACE(turn.what);
    const auto [x, y] = windowPointOver(picture, turn.at);
    const std::size_t scrolledMark = turn.scrolled->lineCount();
    const std::size_t stillMark = turn.still->lineCount();
    window_->pointerAt(x, y, {"click", "--repeat", "3", "--delay", "80", "5"});
    // All three notches, so that none of this turn's is still on its way
    // when the next turn looks at the other window.
    EXPECT_TRUE(waitUntil(
        "the three notches on the window under the pointer", [&] { return wheeled(*turn.scrolled, scrolledMark) >= 3; },
        seconds(20)))
        << turn.scrolled->transcript() << window_->describeScene() << controller_->output();
    expectHostPointerAt(hostPointUnder(picture, x, y));
    EXPECT_EQ(wheeled(*turn.still, stillMark), 0) << turn.still->transcript();
  }
}

}  // namespace
}  // namespace vantrel::test
