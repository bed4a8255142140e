// The desktop handlers over the in-memory platform: what each command injects,
// and the reasons bad or unlucky commands answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/commands/HostInputHandlers.h"
#include "core/concurrency/IoRuntime.h"
#include "core/concurrency/ManualClock.h"
#include "platform/apps/DesktopApplications.h"
#include "platform/x11/AccessibilityPermission.h"
#include "tests/agent/commands/CommandRecordsOf.h"
#include "tests/support/PendingCommand.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/platform/x11/FakeClipboard.h"
#include "tests/support/platform/x11/FakeDisplayInfo.h"
#include "tests/support/platform/x11/FakeInputInjector.h"
#include "tests/support/platform/x11/FakeWindowSystem.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::PendingCommand;

JSONValue num(double v) { return JSONValue::number(v); }
JSONValue str(std::string v) { return JSONValue::string(std::move(v)); }

class RecordingLauncher final : public ApplicationLauncher {
 public:
  std::optional<std::string> findApplication(const std::vector<std::string>& identifiers,
                                             const std::optional<std::string>& name) override {
    lookups.push_back({identifiers, name});
    return found;
  }
  bool open(const std::string& path) override {
    opened.push_back(path);
    return opens;
  }
  std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>> lookups;
  std::optional<std::string> found;
  bool opens = true;
  std::vector<std::string> opened;
};

class RecordingScriptRunner final : public BrowserScriptRunner {
 public:
  std::optional<std::string> run(const std::string& script) override {
    scripts.push_back(script);
    return error;
  }
  std::vector<std::string> scripts;
  std::optional<std::string> error;
};

class HostInputHandlersTest : public ::testing::Test {
 protected:
  HostInputHandlersTest() {
    windows.setWindows({{101, "Notes - a.txt", "Gedit", "gedit", 10, false, {}},
                        {102, "Notes - b.txt", "Gedit", "gedit", 10, false, {}},
                        {201, "Terminal", "XTerm", "xterm", 20, true, {}},
                        {202, "", "XTerm", "xterm", 20, false, {}}});
  }

  HostInputHandlers handlers(bool rejectKeyboardText = false) {
    HostInputHandlers::Options options;
    options.sleeper = &clock;
    options.rejectKeyboardText = rejectKeyboardText;
    return HostInputHandlers({input, windows, clipboard, display, permission, launcher, scripts}, holds, nullptr,
                             options);
  }

  static std::string reason(const CommandOutcome& outcome) {
    auto it = outcome.result.find("reason");
    return it != outcome.result.end() && it->second.asString() ? *it->second.asString() : "";
  }
  // The outcome of a command whose steps run out on the clock.
  CommandOutcome finished(const std::function<CommandOutcome()>& command) {
    PendingCommand pending(command);
    clock.advance(1s);
    return pending.outcome();
  }

  FakeInputInjector input{{100, 100}};
  FakeWindowSystem windows;
  FakeClipboard clipboard;
  FakeDisplayInfo display;
  FixedAccessibilityPermission permission{true};
  RecordingLauncher launcher;
  RecordingScriptRunner scripts;
  ManualClock clock;
  InjectorHoldEventSender sender{input};
  InputHoldRegistry holds{sender, clock, 20};
};

struct PointerCase {
  const char* what;
  const char* type;
  JSONObject payload;
  std::vector<std::string> injected;
  std::string reason;  // empty: succeeded
};

const PointerCase kPointerCases[] = {
    {"click at a point with a modifier",
     "click",
     {{"x", num(10)},
      {"y", num(20)},
      {"button", str("Right")},
      {"clickCount", num(2)},
      {"modifiers", JSONValue::stringArray({"cmd"})}},
     {"move 10,20", "modifiers 2 down", "click right x2 @10,20", "modifiers 2 up"},
     ""},
    {"normalized 1.0 is the display's far edge, unclamped",
     "click",
     {{"normalizedX", num(1)}, {"normalizedY", num(0.5)}},
     {"move 1280,400", "click left x1 @1280,400"},
     ""},
    {"no point clicks where the pointer is; a leading space is the left button",
     "click",
     {{"button", str(" right")}, {"clickCount", num(7)}},
     {"move 100,100", "click left x1 @100,100"},
     ""},
    {"out-of-range absolute point falls back to the pointer",
     "click",
     {{"x", num(2e6)}, {"y", num(1)}},
     {"move 100,100", "click left x1 @100,100"},
     ""},
    {"move clamps one point inside the edge",
     "move",
     {{"deltaX", num(5000)}, {"deltaY", num(-5000)}},
     {"move 1279,0"},
     ""},
    {"move of nothing", "move", {{"deltaX", num(0)}, {"deltaY", num(0)}}, {}, "empty_pointer_delta"},
    {"move without a numeric delta", "move", {{"deltaX", str("1")}, {"deltaY", num(0)}}, {}, "missing_pointer_delta"},
    {"scroll passes senses through", "scroll", {{"deltaX", num(-3)}, {"deltaY", num(120)}}, {"scroll -3,120"}, ""},
    {"scroll counts a fraction as zero", "scroll", {{"deltaY", num(0.5)}}, {}, "missing_scroll_delta"},
    {"scroll at a point moves there first",
     "scroll",
     {{"deltaY", num(-40)}, {"normalizedX", num(0.25)}, {"normalizedY", num(0.5)}},
     {"move 320,400", "scroll 0,-40"},
     ""},
    {"scroll at a point off the display scrolls where the pointer is",
     "scroll",
     {{"deltaY", num(40)}, {"normalizedX", num(1.5)}, {"normalizedY", num(0.5)}},
     {"scroll 0,40"},
     ""},
    {"drag move clamps a delta target", "drag_move", {{"deltaX", num(-500)}, {"deltaY", num(1)}}, {"move 0,101"}, ""},
    {"drag move without a target", "drag_move", {{"x", num(1)}}, {}, "missing_drag_move_target"},
    {"drag without points or deltas", "drag", {{"fromX", num(1)}, {"fromY", num(1)}}, {}, "missing_drag_points"},
};

TEST_F(HostInputHandlersTest, PointerCommandsInjectWhatTheyAsk) {
  for (const auto& c : kPointerCases) {
    SCOPED_TRACE(c.what);
    input.clear();
    input.movePointer({100, 100});
    input.clear();
    auto h = handlers();
    std::string type = c.type;
    CommandOutcome out = type == "click"       ? h.clickPointer(recordsof::click(c.payload))
                         : type == "move"      ? h.movePointer(recordsof::move(c.payload))
                         : type == "scroll"    ? h.scroll(recordsof::scroll(c.payload))
                         : type == "drag_move" ? h.dragPointerMove(recordsof::dragMove(c.payload), std::string("s1"))
                                               : h.dragPointer(recordsof::drag(c.payload), std::string("s1"));
    EXPECT_EQ(reason(out), c.reason);
    EXPECT_EQ(input.describedEvents(), c.injected);
  }
}

// The blind release at start lifts the function modifier too; this desktop
// has none, so there is nothing to post and nothing failed.
TEST_F(HostInputHandlersTest, TheMissingFunctionKeyIsNeverDown) {
  EXPECT_TRUE(sender.postKey("function", false));
  EXPECT_FALSE(sender.postKey("function", true));
  EXPECT_TRUE(input.events().empty());
  EXPECT_TRUE(holds.blindReleaseAll("agent_started").errors.empty());
}

TEST_F(HostInputHandlersTest, EveryInputHandlerAsksForAccessibilityFirst) {
  permission.setGranted(false);
  auto h = handlers();
  JSONObject any{{"x", num(1)},      {"y", num(1)},     {"deltaX", num(1)},
                 {"deltaY", num(1)}, {"key", str("a")}, {"text", str("hi")}};
  for (const auto& out :
       {h.clickPointer(recordsof::click(any)), h.pressPointerButton(recordsof::button(any, true), {}),
        h.dragPointer(recordsof::drag(any), {}), h.dragPointerMove(recordsof::dragMove(any), {}),
        h.movePointer(recordsof::move(any)), h.scroll(recordsof::scroll(any)),
        h.typeKeyboardText(recordsof::keyboardText(any)), h.sendKeyboardShortcut(recordsof::shortcut(any)),
        h.focusWindow(recordsof::focusWindow(any))}) {
    EXPECT_EQ(reason(out), "accessibility_not_granted");
  }
  EXPECT_TRUE(input.events().empty());
  // The text check comes before the permission; a paste sets the clipboard first.
  EXPECT_EQ(reason(h.typeKeyboardText(recordsof::keyboardText({{"text", str("")}}))), "missing_text");
  EXPECT_EQ(reason(finished([&] {
              return h.pasteClipboard(recordsof::paste({{"text", str("x")}}));
            })),
            "accessibility_not_granted");
  EXPECT_EQ(clipboard.readText(), "x");
}

TEST_F(HostInputHandlersTest, ButtonPressesAreBookedAndReleasedSessionsRefused) {
  auto h = handlers();
  auto down = h.pressPointerButton(recordsof::button({{"x", num(5)}, {"y", num(6)}, {"button", str("middle")}}, true),
                                   std::string("s1"));
  EXPECT_EQ(down.result.at("button"), str("center"));
  EXPECT_EQ(down.result.at("phase"), str("down"));
  EXPECT_EQ(holds.heldButtons().at(std::string("s1")), std::vector<std::string>{"center"});
  EXPECT_EQ(input.describedEvents(), (std::vector<std::string>{"move 5,6", "button middle down @5,6"}));

  holds.release({std::string("s1")}, "test", true);
  EXPECT_TRUE(holds.heldButtons().empty());
  input.clear();
  for (bool pressed : {true, false}) {
    EXPECT_EQ(reason(h.pressPointerButton(PointerButtonCommand{.pressed = pressed}, std::string("s1"))),
              "pointer_event_create_failed");
  }
  EXPECT_EQ(reason(finished([&] {
              return h.dragPointer(recordsof::drag({{"deltaX", num(1)}, {"deltaY", num(1)}}), std::string("s1"));
            })),
            "pointer_event_create_failed");
  EXPECT_EQ(reason(h.dragPointerMove(recordsof::dragMove({{"x", num(1)}, {"y", num(1)}}), std::string("s1"))),
            "pointer_event_create_failed");
  EXPECT_TRUE(input.events().empty());
}

TEST_F(HostInputHandlersTest, DragStepsTwelveTimesAndLiftsTheButtonAtTheEnd) {
  auto h = handlers();
  PendingCommand drag([&] {
    return h.dragPointer(recordsof::drag({{"fromX", num(0)}, {"fromY", num(0)}, {"toX", num(120)}, {"toY", num(24)}}),
                         std::string("s1"));
  });
  // One move now, then one every 10 ms, and the lift 10 ms after the last.
  EXPECT_EQ(input.describedEvents().size(), 2u + 1u);
  clock.advance(10ms);
  EXPECT_EQ(input.describedEvents().size(), 2u + 2u);
  clock.advance(109ms);
  EXPECT_FALSE(drag.answered());
  EXPECT_EQ(input.describedEvents().size(), 2u + 12u);
  clock.advance(1ms);
  ASSERT_TRUE(drag.answered());
  ASSERT_EQ(reason(drag.outcome()), "");
  auto events = input.describedEvents();
  ASSERT_EQ(events.size(), 2u + 12u + 2u);
  EXPECT_EQ(events[1], "button left down @0,0");
  EXPECT_EQ(events[2], "move 10,2");
  EXPECT_EQ(events[13], "move 120,24");
  EXPECT_EQ(events[15], "button left up @120,24");
  EXPECT_TRUE(holds.heldButtons().empty());

  // Without a sleeper the steps run back to back; without a deferral open a
  // drag that must wait cannot run at all.
  HostInputHandlers unpaced({input, windows, clipboard, display, permission, launcher, scripts}, holds, nullptr,
                            {.rejectKeyboardText = false});
  input.clear();
  EXPECT_EQ(reason(unpaced.dragPointer(recordsof::drag({{"deltaX", num(5)}, {"deltaY", num(0)}}), std::string("s1"))),
            "");
  EXPECT_EQ(input.describedEvents().size(), 2u + 12u + 2u);
  input.clear();
  EXPECT_EQ(reason(h.dragPointer(recordsof::drag({{"deltaX", num(5)}, {"deltaY", num(0)}}), std::string("s1"))),
            kCommandNotDeferrable);
  EXPECT_TRUE(input.events().empty());
}

TEST_F(HostInputHandlersTest, DragWhoseSessionIsReleasedMidwayPostsNoSecondUp) {
  auto h = handlers();
  PendingCommand drag([&] {
    return h.dragPointer(recordsof::drag({{"deltaX", num(50)}, {"deltaY", num(0)}}), std::string("s1"));
  });
  clock.advance(20ms);
  holds.release({std::string("s1")}, "session_vanished", true);
  const std::size_t released = input.events().size();
  clock.advance(10ms);
  ASSERT_TRUE(drag.answered());
  EXPECT_EQ(reason(drag.outcome()), "pointer_event_create_failed");
  // The release lifted the button; the drag moved no further.
  EXPECT_EQ(input.events().size(), released);
  auto events = input.describedEvents();
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.find(" up ") != std::string::npos; }),
            1);
  // Nothing is left to run.
  EXPECT_EQ(clock.pendingSleepers(), 0u);
}

// The handlers go while a drag waits between steps: the rest never runs.
TEST_F(HostInputHandlersTest, DragOutlivedByNothingOnceItsHandlersGo) {
  std::optional<PendingCommand> drag;
  {
    auto h = handlers();
    drag.emplace([&] {
      return h.dragPointer(recordsof::drag({{"deltaX", num(50)}, {"deltaY", num(0)}}), std::string("s1"));
    });
  }
  const std::size_t before = input.events().size();
  clock.advance(1s);
  EXPECT_FALSE(drag->answered());
  EXPECT_EQ(input.events().size(), before);
}

struct KeyCase {
  const char* what;
  JSONObject payload;
  std::vector<std::string> injected;
  std::string reason;
};

const KeyCase kShortcutCases[] = {
    {"normalized names", {{"key", str(" Page_Down ")}}, {"shortcut 0xff56 mods=0 x1"}, ""},
    {"command is control, unknown names ignored, repeats",
     {{"key", str("c")}, {"modifiers", JSONValue::stringArray({"Cmd", "SHIFT", "hyper"})}, {"repeatCount", num(3)}},
     {"shortcut 0x63 mods=3 x3"},
     ""},
    {"out-of-range repeat counts once", {{"key", str("a")}, {"repeatCount", num(51)}}, {"shortcut 0x61 mods=0 x1"}, ""},
    {"a lone hyphen is no key", {{"key", str("-")}}, {}, "unknown_key"},
    {"missing key", {{"modifiers", JSONValue::stringArray({"shift"})}}, {}, "unknown_key"},
    {"the function key has no twin", {{"key", str("fn")}}, {}, "unknown_key"},
    {"function by its table name", {{"key", str("function")}}, {}, "keyboard_event_create_failed"},
};

TEST_F(HostInputHandlersTest, ShortcutsPressTheNamedKeyWithItsModifiers) {
  for (const auto& c : kShortcutCases) {
    SCOPED_TRACE(c.what);
    input.clear();
    auto out = handlers().sendKeyboardShortcut(recordsof::shortcut(c.payload));
    EXPECT_EQ(reason(out), c.reason);
    EXPECT_EQ(input.describedEvents(), c.injected);
  }
  auto out = handlers().sendKeyboardShortcut(
      recordsof::shortcut({{"key", str("C")}, {"modifiers", JSONValue::stringArray({"Cmd", "x"})}}));
  EXPECT_EQ(out.result.at("key"), str("C"));
  EXPECT_EQ(out.result.at("modifiers"), JSONValue::stringArray({"Cmd", "x"}));
  EXPECT_EQ(out.result.at("repeatCount"), num(1));
}

TEST_F(HostInputHandlersTest, TextIsTypedWholeAndCountedInGraphemes) {
  auto out = handlers().typeKeyboardText(
      recordsof::keyboardText({{"text", str("e\xCC\x81t\xC3\xA9 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD")}}));
  EXPECT_EQ(out.result.at("characters"), num(5));
  EXPECT_EQ(input.events().size(), 1u);
  input.clear();
  // Under the benchmark switch, text is refused unless a benchmark is armed.
  auto refused =
      handlers(true).typeKeyboardText(recordsof::keyboardText({{"text", str("ab")}, {"benchmarkSequence", num(1)}}));
  EXPECT_EQ(reason(refused), "keyboard_text_disabled_for_benchmark");
  EXPECT_EQ(refused.result.at("characters"), num(2));
  EXPECT_TRUE(input.events().empty());
}

// The benchmark typing surface is offered the text before the switch and
// the typing; the arm lets text through the switch.
TEST_F(HostInputHandlersTest, KeyboardTextGoesToTheTypingSurfaceFirstAndThroughTheSwitchWhenArmed) {
  struct Case {
    const char* name;
    bool reject;
    bool surfaceTakes;
    bool armed;
    std::string status;
    std::string reason;
    std::size_t typed;
  };
  const Case cases[] = {
      {"the surface takes it", true, true, false, "succeeded", "", 0},
      {"switch on, unarmed", true, false, false, "failed", "keyboard_text_disabled_for_benchmark", 0},
      {"switch on, armed", true, false, true, "succeeded", "", 1},
      {"switch off", false, false, false, "succeeded", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    input.clear();
    HostInputHandlers::Options options;
    options.rejectKeyboardText = c.reject;
    options.realKeyboardArmed = [&] { return c.armed; };
    int offered = 0;
    options.benchmarkTyping = [&](const KeyboardTextCommand& command) -> std::optional<CommandOutcome> {
      ++offered;
      EXPECT_EQ(encodeCommand(command).at("text"), str("ab"));
      if (!c.surfaceTakes) return std::nullopt;
      return CommandOutcome{"succeeded", {{"benchmarkSurface", JSONValue::boolean(true)}}};
    };
    HostInputHandlers h({input, windows, clipboard, display, permission, launcher, scripts}, holds, nullptr, options);
    auto out = h.typeKeyboardText(recordsof::keyboardText({{"text", str("ab")}, {"benchmarkSequence", num(3)}}));
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(reason(out), c.reason);
    EXPECT_EQ(out.result.contains("benchmarkSurface"), c.surfaceTakes);
    EXPECT_EQ(input.events().size(), c.typed);
    EXPECT_EQ(offered, 1);
  }
  // Without text nothing is offered.
  HostInputHandlers::Options options;
  options.benchmarkTyping = [](const KeyboardTextCommand&) -> std::optional<CommandOutcome> {
    ADD_FAILURE() << "offered without text";
    return std::nullopt;
  };
  HostInputHandlers h({input, windows, clipboard, display, permission, launcher, scripts}, holds, nullptr, options);
  EXPECT_EQ(reason(h.typeKeyboardText(recordsof::keyboardText({{"text", str("")}}))), "missing_text");
}

TEST_F(HostInputHandlersTest, ClipboardSetAndPaste) {
  auto h = handlers();
  EXPECT_EQ(h.setClipboard(recordsof::clipboardSet({{"text", str("")}})).result.at("characters"), num(0));
  EXPECT_EQ(clipboard.readText(), "");
  EXPECT_EQ(reason(h.setClipboard(recordsof::clipboardSet({{"text", num(1)}}))), "missing_text");
  // A clipboard text is held in memory and served to every client: capped.
  EXPECT_EQ(
      reason(h.setClipboard(recordsof::clipboardSet({{"text", str(std::string(kMaxClipboardTextBytes + 1, 'a'))}}))),
      "clipboard_text_too_large");
  EXPECT_EQ(h.setClipboard(recordsof::clipboardSet({{"text", str(std::string(kMaxClipboardTextBytes, 'a'))}})).status,
            "succeeded");
  clipboard.setRefusingWrites(true);
  EXPECT_EQ(reason(finished([&] {
              return h.pasteClipboard(recordsof::paste({{"text", str("x")}}));
            })),
            "clipboard_set_failed");
  EXPECT_TRUE(input.events().empty());
  clipboard.setRefusingWrites(false);

  // The keystroke waits 40 ms for the clipboard to be served.
  PendingCommand paste([&] { return h.pasteClipboard(recordsof::paste({{"text", str("héllo")}})); });
  EXPECT_EQ(clipboard.readText(), "héllo");
  clock.advance(39ms);
  EXPECT_TRUE(input.events().empty());
  clock.advance(1ms);
  ASSERT_TRUE(paste.answered());
  EXPECT_EQ(paste.outcome().result.at("characters"), num(5));
  EXPECT_EQ(paste.outcome().result.at("pasted"), JSONValue::boolean(true));
  // Shift+Insert, which pastes in a terminal (PRIMARY) and a toolkit field
  // (CLIPBOARD) alike; Control+V would be a terminal's quoted-insert.
  EXPECT_EQ(input.describedEvents(), std::vector<std::string>{"shortcut 0xff63 mods=1 x1"});
  EXPECT_EQ(clipboard.selectedText(), "héllo");
}

TEST_F(HostInputHandlersTest, CopyingTheSelectionReadsItWithoutAKeystroke) {
  auto h = handlers();
  EXPECT_EQ(reason(h.copySelection({})), "no_selection");
  clipboard.simulateSelection("");
  EXPECT_EQ(reason(h.copySelection({})), "no_selection");
  clipboard.simulateSelection(std::string(kMaxClipboardTextBytes + 1, 'a'));
  EXPECT_EQ(reason(h.copySelection({})), "clipboard_text_too_large");
  EXPECT_FALSE(clipboard.readText());

  clipboard.simulateSelection("sélection");
  clipboard.setRefusingWrites(true);
  EXPECT_EQ(reason(h.copySelection({})), "clipboard_set_failed");
  clipboard.setRefusingWrites(false);

  const auto before = clipboard.changeCount();
  auto copied = h.copySelection({});
  ASSERT_EQ(copied.status, "succeeded");
  EXPECT_EQ(copied.result.at("characters"), num(9));
  EXPECT_EQ(copied.result.at("copied"), JSONValue::boolean(true));
  EXPECT_EQ(clipboard.readText(), "sélection");
  // The count moves: the update reaches the controller as any change does.
  EXPECT_GT(clipboard.changeCount(), before);
  // No key at all, and the permission is not needed to read.
  EXPECT_TRUE(input.events().empty());
  permission.setGranted(false);
  EXPECT_EQ(h.copySelection({}).status, "succeeded");
}

// What start-up puts in place of a desktop it cannot open: each command that
// needs it fails with its usual reason code and says why beside it.
TEST_F(HostInputHandlersTest, UnavailableDesktopFailsWithItsReason) {
  auto noInput = makeUnavailableInputInjector("input unavailable: no X display");
  auto noWindows = makeUnavailableWindowSystem("windows unavailable: no X display");
  auto noClipboard = makeUnavailableClipboard("clipboard unavailable: no X display");
  auto noDisplay = makeUnavailableDisplayInfo("display unavailable: no X display");
  FixedAccessibilityPermission denied{false};
  HostInputHandlers h({*noInput, *noWindows, *noClipboard, *noDisplay, denied, launcher, scripts}, holds, nullptr, {});
  const JSONObject point{{"x", num(1)}, {"y", num(1)}};
  const struct {
    const char* what;
    CommandOutcome outcome;
    const char* reason;
    const char* error;
  } cases[] = {
      {"clipboard_set", h.setClipboard(recordsof::clipboardSet({{"text", str("copied")}})), "clipboard_set_failed",
       "clipboard unavailable: no X display"},
      {"clipboard_paste", h.pasteClipboard(recordsof::paste({{"text", str("pasted")}})), "clipboard_set_failed",
       "clipboard unavailable: no X display"},
      {"clipboard_copy_selection", h.copySelection({}), "no_selection", "clipboard unavailable: no X display"},
      {"pointer_click", h.clickPointer(recordsof::click(point)), "accessibility_not_granted",
       "input unavailable: no X display"},
      {"pointer_move", h.movePointer(recordsof::move({{"deltaX", num(1)}, {"deltaY", num(1)}})),
       "accessibility_not_granted", "input unavailable: no X display"},
      {"keyboard_text", h.typeKeyboardText(recordsof::keyboardText({{"text", str("hi")}})), "accessibility_not_granted",
       "input unavailable: no X display"},
      {"focus_app", h.focusApp(recordsof::focusApp({{"appName", str("XTerm")}})), "app_not_running",
       "windows unavailable: no X display"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.outcome.status, "failed");
    EXPECT_EQ(reason(c.outcome), c.reason);
    EXPECT_EQ(c.outcome.result.at("error"), str(c.error));
  }
  EXPECT_EQ(noClipboard->readText(), std::nullopt);
  EXPECT_FALSE(noDisplay->mainDisplayBounds());

  // A desktop that is there but refuses names no missing facility.
  clipboard.setRefusingWrites(true);
  auto refused = handlers().setClipboard(recordsof::clipboardSet({{"text", str("x")}}));
  EXPECT_EQ(reason(refused), "clipboard_set_failed");
  EXPECT_EQ(refused.result.count("error"), 0u);
}

TEST_F(HostInputHandlersTest, FocusAppNeedsAnExactNameAndOpenAppAcceptsAPart) {
  auto h = handlers();
  EXPECT_EQ(reason(h.focusApp({})), "missing_app_selector");
  EXPECT_EQ(reason(h.focusApp(recordsof::focusApp({{"appName", str("gedit")}}))), "app_not_running");
  auto focused = h.focusApp(recordsof::focusApp({{"appName", str("XTerm")}}));
  EXPECT_EQ(focused.result.at("bundleIdentifier"), str("XTerm"));
  EXPECT_EQ(windows.activations(), std::vector<WindowId>{202});

  auto running = h.openApp(recordsof::openApp({{"appName", str("edi")}}));
  EXPECT_EQ(running.result.at("alreadyRunning"), JSONValue::boolean(true));
  EXPECT_EQ(windows.activations().back(), 102u);
  EXPECT_TRUE(launcher.lookups.empty());

  windows.refuseActivation(202);
  auto refused = h.openApp(recordsof::openApp({{"bundleIdentifier", str("xterm")}}));
  EXPECT_EQ(reason(refused), "app_activation_failed");
  EXPECT_EQ(refused.result.at("appName"), str("XTerm"));
}

TEST_F(HostInputHandlersTest, OpenAppLaunchesAFoundEntry) {
  auto h = handlers();
  // The array wins over the single identifier, even when empty.
  EXPECT_EQ(reason(h.openApp(
                recordsof::openApp({{"bundleIdentifiers", JSONValue::array({})}, {"bundleIdentifier", str("x")}}))),
            "missing_app_selector");
  auto missing =
      h.openApp(recordsof::openApp({{"bundleIdentifiers", JSONValue::array({str("org.example.Calc"), num(3)})}}));
  EXPECT_EQ(reason(missing), "app_not_installed");
  EXPECT_EQ(missing.result.at("bundleIdentifiers"), JSONValue::stringArray({"org.example.Calc"}));

  launcher.found = "/usr/share/applications/org.example.Calc.desktop";
  auto opened = h.openApp(recordsof::openApp({{"bundleIdentifier", str("org.example.Calc")}}));
  EXPECT_EQ(opened.result.at("appName"), str("org.example.Calc"));
  EXPECT_EQ(opened.result.at("opened"), JSONValue::boolean(true));
  EXPECT_EQ(launcher.opened, std::vector<std::string>{*launcher.found});

  launcher.opens = false;
  auto failed = h.openApp(recordsof::openApp({{"appName", str("Calc")}}));
  EXPECT_EQ(reason(failed), "app_open_failed");
  EXPECT_EQ(failed.result.at("path"), str(*launcher.found));
}

struct WindowCase {
  const char* what;
  JSONObject payload;
  std::optional<WindowId> activated;
  std::string reason;
};

const WindowCase kWindowCases[] = {
    {"app name alone raises its first window", {{"appName", str("Gedit")}}, 101, ""},
    {"a title part, any case", {{"title", str("B.TXT")}}, 102, ""},
    {"a window number", {{"windowId", str("201")}}, 201, ""},
    {"id key when windowId is not a string", {{"windowId", num(1)}, {"id", str("202")}}, 202, ""},
    {"an unknown number with a title uses the title", {{"id", str("9")}, {"title", str("Terminal")}}, 201, ""},
    {"an unknown number alone matches nothing on X", {{"id", str("9")}}, std::nullopt, "window_not_found"},
    {"no selector", {{"kind", str("window")}}, std::nullopt, "missing_window_selector"},
    {"app without such a window",
     {{"appName", str("Gedit")}, {"title", str("Terminal")}},
     std::nullopt,
     "window_not_found"},
};

TEST_F(HostInputHandlersTest, FocusWindowActivatesTheFirstMatchingWindow) {
  for (const auto& c : kWindowCases) {
    SCOPED_TRACE(c.what);
    auto before = windows.activations().size();
    auto out = handlers().focusWindow(recordsof::focusWindow(c.payload));
    EXPECT_EQ(reason(out), c.reason);
    auto after = windows.activations();
    if (c.activated) {
      ASSERT_EQ(after.size(), before + 1);
      EXPECT_EQ(after.back(), *c.activated);
      EXPECT_EQ(out.result.at("windowId"), str(std::to_string(*c.activated)));
    } else {
      EXPECT_EQ(after.size(), before);
    }
  }
  windows.refuseActivation(101);
  auto refused = handlers().focusWindow(recordsof::focusWindow({{"windowId", str("101")}}));
  EXPECT_EQ(reason(refused), "window_focus_failed");
  EXPECT_EQ(refused.result.at("activated"), JSONValue::boolean(false));
}

TEST_F(HostInputHandlersTest, BrowserTabsGoThroughTheScriptRunner) {
  permission.setGranted(false);  // tabs need no accessibility
  auto h = handlers();
  JSONObject chrome{{"kind", str("browserTab")},
                    {"bundleIdentifier", str("com.google.Chrome")},
                    {"browserWindowIndex", num(2)},
                    {"browserTabIndex", num(5)}};
  auto out = h.focusWindow(recordsof::focusWindow(chrome));
  EXPECT_EQ(out.status, "succeeded");
  EXPECT_EQ(out.result.at("tabIndex"), num(5));
  ASSERT_EQ(scripts.scripts.size(), 1u);
  EXPECT_EQ(scripts.scripts[0],
            "tell application id \"com.google.Chrome\"\n  activate\n  set active tab index of window 2 to 5\n"
            "  set index of window 2 to 1\nend tell");
  EXPECT_EQ(browserTabScript("com.apple.Safari", 1, 3),
            "tell application id \"com.apple.Safari\"\n  activate\n  set current tab of window 1 to tab 3 of window 1\n"
            "  set index of window 1 to 1\nend tell");

  JSONObject firefox = chrome;
  firefox["bundleIdentifier"] = str("org.mozilla.firefox");
  EXPECT_EQ(reason(h.focusWindow(recordsof::focusWindow(firefox))), "unsupported_browser_bundle_identifier");
  JSONObject noTab = chrome;
  noTab.erase("browserTabIndex");
  EXPECT_EQ(reason(h.focusWindow(recordsof::focusWindow(noTab))), "missing_browser_tab_selector");

  // Linux has no browser scripting: the default runner fails like a script without a message.
  UnavailableBrowserScriptRunner unavailable;
  HostInputHandlers linux({input, windows, clipboard, display, permission, launcher, unavailable}, holds);
  auto failed = linux.focusWindow(recordsof::focusWindow(chrome));
  EXPECT_EQ(reason(failed), "browser_tab_focus_failed");
  EXPECT_EQ(failed.result.at("error"), str("automation_failed"));
}

TEST_F(HostInputHandlersTest, GamepadAndOtherFamiliesGoToTheSecondObject) {
  auto alone = handlers();
  EXPECT_EQ(reason(alone.gamepadCapabilities()), "unknown_command_type");
  EXPECT_FALSE(alone.otherCommand("phone_host_snapshot", {}, {}));
  RecordingCommandHandlers others;
  HostInputHandlers h({input, windows, clipboard, display, permission, launcher, scripts}, holds, &others);
  h.applyGamepadState(recordsof::gamepad({{"a", num(1)}}), std::string("s1"));
  h.otherCommand("phone_host_snapshot", {}, {});
  h.resetGamepadState();
  ASSERT_EQ(others.calls.size(), 1u);
  EXPECT_EQ(others.calls[0].handler, "applyGamepadState");
  EXPECT_EQ(others.upkeep, std::vector<std::string>{"resetGamepadState"});
}

// --- desktop entries ---

TEST(DesktopApplicationsTest, ExecLinesSplitWithoutAShell) {
  EXPECT_EQ(execArguments("gedit %U"), (std::vector<std::string>{"gedit"}));
  EXPECT_EQ(execArguments("\"/opt/my app/run\" --x=\"a b\" 100%% ; rm -rf ~"),
            (std::vector<std::string>{"/opt/my app/run", "--x=a b", "100%", ";", "rm", "-rf", "~"}));
  EXPECT_EQ(execArguments("\"unterminated"), std::nullopt);
  EXPECT_EQ(execArguments("%f"), std::nullopt);
}

TEST(DesktopApplicationsTest, FindsOnlyApplicationEntriesByIdOrName) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("vantrel-apps-" + std::to_string(::getpid()));
  fs::create_directories(root / "a");
  fs::create_directories(root / "b");
  auto write = [](const fs::path& p, const std::string& body) { std::ofstream(p) << body; };
  write(root / "a/org.example.Calc.desktop", "[Desktop Entry]\nType=Application\nName=Calculator\nExec=calc\n");
  write(root / "b/notes.desktop", "[Desktop Entry]\nType=Application\nName=Notes\nExec=notes %F\n");
  write(root / "b/link.desktop", "[Desktop Entry]\nType=Link\nName=Link\nURL=http://x\n");
  write(root / "b/gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nExec=gone\nHidden=true\n");
  write(root / "secret.desktop", "[Desktop Entry]\nType=Application\nName=Secret\nExec=secret\n");
  asio::io_context exits;
  auto launcher = makeDesktopApplicationLauncher(exits, {(root / "a").string(), (root / "b").string()});
  using Ids = std::vector<std::string>;
  EXPECT_EQ(launcher->findApplication(Ids{"nope", "org.example.Calc"}, std::nullopt),
            (root / "a/org.example.Calc.desktop").string());
  EXPECT_EQ(launcher->findApplication({}, std::string(" Notes ")), (root / "b/notes.desktop").string());
  EXPECT_EQ(launcher->findApplication({}, std::string("calculator")), (root / "a/org.example.Calc.desktop").string());
  const char* refused[] = {"link", "gone", "../secret", "../secret.desktop", "a/../../secret", "/etc/passwd", ".."};
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(launcher->findApplication(Ids{name}, std::string(name)), std::nullopt);
  }
  EXPECT_FALSE(launcher->open((root / "b/link.desktop").string()));
  fs::remove_all(root);
}

TEST(DesktopApplicationsTest, OpenRunsTheProgramWithoutAShell) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("vantrel-open-" + std::to_string(::getpid()));
  fs::create_directories(root);
  // A shell would split this at ";" and run "touch" twice; exec makes one file.
  std::ofstream(root / "toucher.desktop") << "[Desktop Entry]\nType=Application\nName=Toucher\nExec=touch \""
                                          << (root / "a b;touch c").string() << "\" %U\n";
  // The started program is reaped here, as on the agent's blocking runtime.
  IoRuntime exits(1, "test-exits");
  exits.start();
  auto launcher = makeDesktopApplicationLauncher(exits.context(), {root.string()});
  auto path = launcher->findApplication({}, std::string("toucher"));
  ASSERT_TRUE(path);
  ASSERT_TRUE(launcher->open(*path));
  EXPECT_TRUE(test::waitUntil("the touched file", [&] { return fs::exists(root / "a b;touch c"); }));
  EXPECT_FALSE(fs::exists(root / "c"));
  EXPECT_FALSE(fs::exists(fs::path("c")));
  fs::remove_all(root);
}

TEST(DesktopApplicationsTest, FoldersFollowTheXdgVariables) {
  EXPECT_EQ(applicationFolders(environmentFrom({{"HOME", "/h"}})),
            (std::vector<std::string>{"/h/.local/share/applications", "/usr/local/share/applications",
                                      "/usr/share/applications"}));
  EXPECT_EQ(applicationFolders(environmentFrom({{"XDG_DATA_HOME", "/d"}, {"XDG_DATA_DIRS", "/x:relative:/y"}})),
            (std::vector<std::string>{"/d/applications", "/x/applications", "/y/applications"}));
}

}  // namespace
}  // namespace vantrel
