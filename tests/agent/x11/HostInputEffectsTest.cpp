// Sealed commands through the executor and the desktop handlers, performed on
// a private X display and checked through our X test client and the X tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <cstdio>

#include "agent/commands/HostCommandExecutor.h"
#include "agent/commands/HostInputHandlers.h"
#include "core/concurrency/IoRuntime.h"
#include "core/concurrency/SerialQueue.h"
#include "platform/apps/DesktopApplications.h"
#include "platform/x11/AccessibilityPermission.h"
#include "platform/x11/Clipboard.h"
#include "platform/x11/DisplayInfo.h"
#include "platform/x11/InputInjector.h"
#include "platform/x11/WindowSystem.h"
#include "tests/agent/commands/CommandSealing.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XDesktopTest.h"

namespace vantrel {
namespace {

using test::waitUntil;
using test::XTestClient;
using test::XTestServer;

constexpr const char* kSession = "session-x";

JSONValue n(double v) { return JSONValue::number(v); }
JSONValue s(std::string v) { return JSONValue::string(std::move(v)); }

class HostInputEffectsTest : public test::XDesktopTest {
 protected:
  void SetUp() override {
    XDesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string& name = server_->displayName();
    input_ = makeX11InputInjector(name);
    clipboardRuntime_.start();
    clipboard_ = makeX11Clipboard(std::make_unique<StrandSerialQueue>(clipboardRuntime_, "test.clipboard"), name);
    display_ = makeX11DisplayInfo(name);
    permission_ = makeX11AccessibilityPermission(name);
    ASSERT_TRUE(input_ && clipboard_ && display_);
    ASSERT_TRUE(permission_->isGranted());
    sender_ = std::make_unique<InjectorHoldEventSender>(*input_);
    holds_ = std::make_unique<InputHoldRegistry>(*sender_, SystemClock::shared(), 20);
    handlers_ = std::make_unique<HostInputHandlers>(
        HostInputPlatform{*input_, *windows_, *clipboard_, *display_, *permission_, *launcher_, scripts_}, *holds_);
    hostKey_ = DeviceIdentity::loadOrCreate(store_).value().publicKeyBase64URL();
    executor_ = std::make_unique<HostCommandExecutor>(&store_, *handlers_, *holds_);
  }

  CommandOutcome send(std::string type, JSONObject payload) {
    auto plain = testing::plainCommand(std::move(type), std::move(payload), kSession,
                                       "replay-" + std::to_string(++nextId_), SystemClock::shared().wallNow());
    auto envelope = testing::sealedEnvelope(plain, controller_, hostKey_, kSession);
    return executor_->execute(envelope, kSession, controller_.publicKeyBase64URL());
  }

  std::unique_ptr<InputInjector> input_;
  // Serves the clipboard's selection; it goes after the clipboard.
  IoRuntime clipboardRuntime_{1, "test-clipboard"};
  std::unique_ptr<Clipboard> clipboard_;
  std::unique_ptr<DisplayInfo> display_;
  std::unique_ptr<AccessibilityPermission> permission_;
  // No folders: nothing is ever started, so no exit is waited for.
  asio::io_context childExits_;
  std::unique_ptr<ApplicationLauncher> launcher_ =
      makeDesktopApplicationLauncher(childExits_, std::vector<std::string>{});
  UnavailableBrowserScriptRunner scripts_;
  std::unique_ptr<InjectorHoldEventSender> sender_;
  std::unique_ptr<InputHoldRegistry> holds_;
  std::unique_ptr<HostInputHandlers> handlers_;
  MemoryTokenStore store_;
  std::string hostKey_;
  DeviceIdentity controller_ = DeviceIdentity::generate();
  std::unique_ptr<HostCommandExecutor> executor_;
  int nextId_ = 0;
};

TEST_F(HostInputEffectsTest, PointerMoveMovesThePointerAndStopsInsideTheEdge) {
  ASSERT_TRUE(input_->movePointer({200, 200}));
  auto moved = send("pointer_move", {{"deltaX", n(30)}, {"deltaY", n(-20)}});
  ASSERT_EQ(moved.status, "succeeded");
  EXPECT_EQ(xdotoolPointer(), std::make_pair(230, 180));
  auto edge = send("pointer_move", {{"deltaX", n(5000)}, {"deltaY", n(5000)}});
  EXPECT_EQ(edge.result.at("x"), n(1279));
  EXPECT_EQ(xdotoolPointer(), std::make_pair(1279, 799));
}

// Whole-pixel steps go to the server as relative motions, others through
// the read position; both end where the pointer is and stop at the edges of
// the 1280x800 display, and a move from elsewhere (a user's mouse) counts.
struct PointerStep {
  const char* name;
  double deltaX, deltaY;
  double x, y;  // the reply, from a pointer at (200, 200)
  std::pair<int, int> pointer;
};

const PointerStep kPointerSteps[] = {
    {"whole pixels", -7, 12, 193, 212, {193, 212}},
    {"fractional, rounded at the warp", 0.25, -0.5, 200.25, 199.5, {200, 200}},
    {"past the top-left corner", -900, -900, 0, 0, {0, 0}},
    {"past the bottom-right corner", 5000, 1, 1279, 201, {1279, 201}},
    {"beyond one protocol step", 40000, -40000, 1279, 0, {1279, 0}},
};

TEST_F(HostInputEffectsTest, PointerStepsEndWhereThePointerIsAndStayOnTheDisplay) {
  for (const auto& row : kPointerSteps) {
    ASSERT_TRUE(input_->movePointer({200, 200})) << row.name;
    auto moved = send("pointer_move", {{"deltaX", n(row.deltaX)}, {"deltaY", n(row.deltaY)}});
    ASSERT_EQ(moved.status, "succeeded") << row.name;
    EXPECT_EQ(moved.result.at("x"), n(row.x)) << row.name;
    EXPECT_EQ(moved.result.at("y"), n(row.y)) << row.name;
    EXPECT_EQ(xdotoolPointer(), row.pointer) << row.name;
  }
  // Moved by someone else in between: the next step starts from there.
  ASSERT_TRUE(server_->run({"xdotool", "mousemove", "640", "400"}));
  ASSERT_EQ(xdotoolPointer(), std::make_pair(640, 400));
  auto moved = send("pointer_move", {{"deltaX", n(10)}, {"deltaY", n(-10)}});
  EXPECT_EQ(moved.result.at("x"), n(650));
  EXPECT_EQ(xdotoolPointer(), std::make_pair(650, 390));
}

TEST_F(HostInputEffectsTest, TypedTextArrivesWholeIncludingNonAscii) {
  auto client = startClient("typing");
  ASSERT_TRUE(client);
  focus(*client);
  const auto from = client->lineCount();
  const std::vector<std::string> characters = {"a", "ñ", "€", "ж", "!"};
  std::string text;
  for (const auto& c : characters) text += c;
  auto typed = send("keyboard_text", {{"text", s(text)}});
  ASSERT_EQ(typed.status, "succeeded");
  EXPECT_EQ(typed.result.at("characters"), n(5));
  // The characters pressed; "!" may come with a Shift press, which is not one.
  const auto typedCharacters = [&] {
    std::vector<std::string> received;
    for (const auto& line : linesStarting(*client, "key_press", from)) {
      if (line.find("Shift") != std::string::npos) continue;
      received.push_back(line.substr(line.rfind(' ') + 1));
    }
    return received;
  };
  ASSERT_TRUE(waitUntil("typedCharacters().size() >= characters.size()", [&] {
    return typedCharacters().size() >= characters.size();
  })) << clientLog(*client);
  EXPECT_EQ(typedCharacters(), characters) << clientLog(*client);
}

TEST_F(HostInputEffectsTest, ShortcutPressesItsModifiersAroundTheKeyAndReleasesThem) {
  auto client = startClient("shortcut");
  ASSERT_TRUE(client);
  focus(*client);
  const auto from = client->lineCount();
  auto out =
      send("keyboard_shortcut", {{"key", s("Page_Down")}, {"modifiers", JSONValue::stringArray({"command", "shift"})}});
  ASSERT_EQ(out.status, "succeeded");
  ASSERT_TRUE(client->waitForLine("key_release 0xffe3 Control_L", from)) << clientLog(*client);
  ASSERT_TRUE(client->waitForLine("key_release 0xffe1 Shift_L", from)) << clientLog(*client);
  std::vector<std::string> keys;
  for (const auto& line : client->lines()) {
    if (line.rfind("key_", 0) == 0) keys.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
  }
  keys.erase(keys.begin(), keys.end() - std::min<std::ptrdiff_t>(keys.size(), 6));
  EXPECT_EQ(keys, (std::vector<std::string>{"key_press 0xffe1", "key_press 0xffe3", "key_press 0xff56",
                                            "key_release 0xff56", "key_release 0xffe3", "key_release 0xffe1"}))
      << clientLog(*client);
}

TEST_F(HostInputEffectsTest, HeldButtonIsReleasedWhenTheSessionEnds) {
  auto client = startClient("drag");
  ASSERT_TRUE(client);
  auto window = windowTitled("drag");
  ASSERT_TRUE(window);
  const double cx = window->geometry.x + window->geometry.width / 2.0;
  const double cy = window->geometry.y + window->geometry.height / 2.0;

  // A whole drag presses, moves with the button held, and lets go.
  auto from = client->lineCount();
  auto drag = send("pointer_drag", {{"fromX", n(cx - 50)}, {"fromY", n(cy)}, {"toX", n(cx + 50)}, {"toY", n(cy)}});
  ASSERT_EQ(drag.status, "succeeded");
  ASSERT_TRUE(client->waitForLine("button_release 1", from)) << clientLog(*client);
  EXPECT_EQ(linesStarting(*client, "button_", from), (std::vector<std::string>{"button_press 1", "button_release 1"}));
  EXPECT_GE(linesStarting(*client, "motion", from).size(), 10u);
  EXPECT_TRUE(holds_->heldButtons().empty());

  // A button held by the session stays down until the session goes away.
  from = client->lineCount();
  ASSERT_EQ(send("pointer_button_down", {{"x", n(cx)}, {"y", n(cy)}}).status, "succeeded");
  ASSERT_EQ(send("pointer_drag_move", {{"deltaX", n(20)}, {"deltaY", n(10)}}).status, "succeeded");
  ASSERT_TRUE(client->waitForLine("motion " + std::to_string(static_cast<int>(cx) + 20), from)) << clientLog(*client);
  EXPECT_EQ(linesStarting(*client, "button_", from), std::vector<std::string>{"button_press 1"});
  ASSERT_EQ(holds_->heldButtons().size(), 1u);

  auto releases = executor_->releaseInputHoldsForVanishedSessions({});
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0].buttons, std::vector<std::string>{"left"});
  ASSERT_TRUE(client->waitForLine("button_release 1", from)) << clientLog(*client);
  // The ended session cannot press again.
  EXPECT_EQ(send("pointer_button_down", {{"x", n(cx)}, {"y", n(cy)}}).result.at("reason"),
            s("pointer_event_create_failed"));
}

TEST_F(HostInputEffectsTest, FocusWindowActivatesTheChosenWindow) {
  auto first = startClient("first window", {"--class", "FirstApp"});
  auto second = startClient("second window", {"--class", "SecondApp"});
  ASSERT_TRUE(first && second);
  auto out = send("focus_window", {{"windowId", s(std::to_string(first->windowId()))}});
  ASSERT_EQ(out.status, "succeeded") << out.result.count("reason");
  EXPECT_EQ(out.result.at("bundleIdentifier"), s("FirstApp"));
  EXPECT_TRUE(
      waitUntil("xpropActiveWindow() == first->windowId()", [&] { return xpropActiveWindow() == first->windowId(); }));
  out = send("focus_window", {{"appName", s("SecondApp")}, {"title", s("SECOND")}});
  ASSERT_EQ(out.status, "succeeded");
  EXPECT_TRUE(waitUntil("xpropActiveWindow() == second->windowId()",
                        [&] { return xpropActiveWindow() == second->windowId(); }));
  EXPECT_EQ(send("focus_app", {{"bundleIdentifier", s("FirstApp")}}).status, "succeeded");
  EXPECT_TRUE(
      waitUntil("xpropActiveWindow() == first->windowId()", [&] { return xpropActiveWindow() == first->windowId(); }));
}

TEST_F(HostInputEffectsTest, ClipboardSetThenPasteDeliversTheText) {
  auto client = startClient("paste");
  ASSERT_TRUE(client);
  ASSERT_EQ(send("clipboard_set", {{"text", s("first ✓")}}).status, "succeeded");
  EXPECT_EQ(server_->run({"xclip", "-o", "-selection", "clipboard"}), std::optional<std::string>("first ✓"));

  focus(*client);
  const auto from = client->lineCount();
  auto pasted = send("clipboard_paste", {{"text", s("héllo wörld")}});
  ASSERT_EQ(pasted.status, "succeeded");
  EXPECT_EQ(pasted.result.at("characters"), n(11));
  ASSERT_TRUE(client->waitForLine("pasted ", from)) << clientLog(*client);
  EXPECT_EQ(linesStarting(*client, "pasted ", from), std::vector<std::string>{"pasted héllo wörld"});
  // Shift+Insert, never Control+V; a terminal pastes PRIMARY, which holds the text too.
  EXPECT_TRUE(client->waitForLine("key_press 0xff63 Insert", from)) << clientLog(*client);
  EXPECT_FALSE(client->waitForLine("key_press 0x76 ", from, std::chrono::milliseconds(0))) << clientLog(*client);
  EXPECT_EQ(server_->run({"xclip", "-o", "-selection", "primary"}), std::optional<std::string>("héllo wörld"));
}

TEST_F(HostInputEffectsTest, CopySelectionTakesWhatAnotherClientSelectedWithoutAKey) {
  auto client = startClient("selection");
  ASSERT_TRUE(client);
  focus(*client);
  const auto from = client->lineCount();
  // Another client holds PRIMARY, as a terminal does with its selection.
  ASSERT_TRUE(server_->run({"sh", "-c", "printf %s 'sélection' | xclip -selection primary -i >/dev/null 2>&1"}));
  ASSERT_TRUE(waitUntil("the selection is served", [&] {
    return server_->run({"xclip", "-o", "-selection", "primary"}) == std::optional<std::string>("sélection");
  }));
  auto copied = send("clipboard_copy_selection", {});
  ASSERT_EQ(copied.status, "succeeded");
  EXPECT_EQ(copied.result.at("characters"), n(9));
  EXPECT_EQ(server_->run({"xclip", "-o", "-selection", "clipboard"}), std::optional<std::string>("sélection"));
  EXPECT_FALSE(client->waitForLine("key_press", from, std::chrono::milliseconds(200))) << clientLog(*client);
}

}  // namespace
}  // namespace vantrel
