// The full-screen remote screen's one-finger gestures: the dispatcher's
// decisions as tables of drag scripts (each "c x,y" a change at that
// translation from the touch-down, "e x,y" the lift, "t" the hold timer
// firing, "s" an earlier touch's timer firing), then the same gestures on
// the model's manual clock with the sends the model makes, the gamepad
// state and the keyboard entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "controller/screens/RemoteScreenGestureSession.h"
#include "tests/controller/ControllerHarness.h"

namespace vantrel::test::remote_screen_gestures {
namespace {

using OpKind = PointerOperation::Kind;

// The touch-down point; the picture fills a 1000 × 500 view.
constexpr GestureVector kStart{100, 100};

std::optional<RemotePoint> mapped(GestureVector location) {
  if (location.x < 0 || location.y < 0 || location.x >= 1000 || location.y >= 500) return std::nullopt;
  return RemotePoint{location.x / 1000, location.y / 500};
}

RemoteScreenDragEvent dragEvent(GestureVector start, GestureVector translation) {
  const GestureVector location{start.x + translation.x, start.y + translation.y};
  return {start, location, mapped(start), mapped(location)};
}

std::string text(double value) {
  char out[32];
  std::snprintf(out, sizeof out, "%g", value);
  return out;
}

std::string text(const std::optional<RemotePoint>& point) {
  return point ? "@" + text(point->x) + "," + text(point->y) : "";
}

std::string describe(const PointerOperation& op) {
  const std::string delta = " " + text(op.delta.x) + "," + text(op.delta.y);
  switch (op.kind) {
    case OpKind::move: return "move" + delta;
    case OpKind::buttonDown: return "down" + text(op.point);
    case OpKind::buttonUp: return "up" + text(op.point);
    case OpKind::dragMove: return op.point ? "drag" + text(op.point) : "dragBy" + delta;
    case OpKind::click: return "click " + op.button + text(op.point);
    case OpKind::clickAtPoint: return "clickAt" + text(op.point);
    case OpKind::clickInPlace: return "clickInPlace";
    case OpKind::dragBetween: return "swipe" + text(op.point) + ">" + text(op.to).substr(1);
    case OpKind::dragDelta: return "dragDelta" + delta;
    case OpKind::pause: return "pause";
  }
  return "?";
}

class RecordingHost : public RemoteScreenGestureHost {
 public:
  PointerMode pointer = PointerMode::screen;
  ClickMode click = ClickMode::click;
  bool isZoomed = false;
  bool game = false;
  bool autoOpen = false;
  std::vector<std::string> events;
  std::vector<std::uint64_t> timers;
  std::optional<std::uint64_t> runningTimer;

  PointerMode pointerMode() const override { return pointer; }
  ClickMode clickMode() const override { return click; }
  bool zoomed() const override { return isZoomed; }
  bool gameControlsVisible() const override { return game; }
  bool keyboardAutoOpenEnabled() const override { return autoOpen; }
  // The screen pans only while zoomed; unzoomed calls are not worth a line.
  void updateZoomPan(GestureVector t) override {
    if (isZoomed) events.push_back("pan " + text(t.x) + "," + text(t.y));
  }
  void finishZoomPan(GestureVector t) override { events.push_back("panEnd " + text(t.x) + "," + text(t.y)); }
  void endZoomPan() override {}
  void showHint(const std::string& hint) override { events.push_back("hint: " + hint); }
  void openKeyboardEntry() override { events.push_back("keyboard"); }
  void send(PointerOperation op) override { events.push_back(describe(op)); }
  void startHoldTimer(std::uint64_t id) override {
    timers.push_back(id);
    runningTimer = id;
  }
  void cancelHoldTimer() override { runningTimer.reset(); }
};

// Runs a script against the dispatcher; the timer fires only while it runs.
void play(RemoteScreenGestureDispatcher& dispatcher, RecordingHost& host, const std::string& script,
          GestureVector start = kStart) {
  std::istringstream in(script);
  std::string step;
  while (in >> step) {
    if (step == "t") {
      if (host.runningTimer) dispatcher.holdTimerFired(*host.runningTimer);
    } else if (step == "s") {
      ASSERT_FALSE(host.timers.empty());
      dispatcher.holdTimerFired(host.timers.front());
    } else {
      double x = 0;
      double y = 0;
      char comma = 0;
      in >> x >> comma >> y;
      const auto event = dragEvent(start, {x, y});
      if (step == "c") {
        dispatcher.handleChanged(event);
      } else {
        dispatcher.handleEnded(event);
      }
    }
  }
}

struct ScriptCase {
  const char* name;
  PointerMode pointer;
  ClickMode click;
  const char* script;
  std::vector<std::string> events;
  bool zoomed = false;
  bool autoOpen = false;
  bool game = false;
  GestureVector start = kStart;
};

const PointerMode direct = PointerMode::screen;
const PointerMode trackpad = PointerMode::trackpad;

TEST(RemoteScreenGesturesTest, GesturesByModeAndZoom) {
  const ScriptCase cases[] = {
      // Press and hold, click mode, direct touch (start maps to 0.1, 0.2).
      {"tap clicks at the touch-down", direct, ClickMode::click, "c 0,0 c 3,0 e 3,0", {"clickAt@0.1,0.2"}},
      {"hold then lift right-clicks at the touch-down, not the lift",
       direct,
       ClickMode::click,
       "c 0,0 t c 5,0 e 5,0",
       {"hint: Release for right click, drag to select", "hint: Right click", "click right@0.1,0.2"}},
      {"9.9 points keep the hold",
       direct,
       ClickMode::click,
       "c 0,0 c 9.9,0 t e 9.9,0",
       {"hint: Release for right click, drag to select", "hint: Right click", "click right@0.1,0.2"}},
      {"10 points cancel the hold; the timer then does nothing; the end swipes",
       direct,
       ClickMode::click,
       "c 0,0 c 10,0 s e 10,0",
       {"swipe@0.1,0.2>0.11,0.2"}},
      {"13.9 points keep a ready hold",
       direct,
       ClickMode::click,
       "c 0,0 t c 13.9,0 e 13.9,0",
       {"hint: Release for right click, drag to select", "hint: Right click", "click right@0.1,0.2"}},
      {"hold and move selects, then menus at the lift",
       direct,
       ClickMode::click,
       "c 0,0 t c 14,0 c 14.3,0 c 15,0 e 15,0",
       {"hint: Release for right click, drag to select", "hint: Selecting", "down@0.1,0.2", "drag@0.114,0.2",
        "drag@0.115,0.2", "hint: Selection menu", "up@0.115,0.2", "pause", "click right@0.115,0.2"}},
      {"a lift outside the picture ends the selection in place",
       direct,
       ClickMode::click,
       "c 0,0 t c 14,0 e -200,0",
       {"hint: Release for right click, drag to select", "hint: Selecting", "down@0.1,0.2", "drag@0.114,0.2",
        "hint: Selection menu", "up", "pause", "click right"}},
      {"an earlier touch's timer does nothing",
       direct,
       ClickMode::click,
       "c 0,0 e 0,0 c 0,0 s e 0,0",
       {"clickAt@0.1,0.2", "clickAt@0.1,0.2"}},
      {"game controls shown: no hold",
       direct,
       ClickMode::click,
       "c 0,0 t e 0,0",
       {"clickAt@0.1,0.2"},
       false,
       false,
       true},
      {"tap outside the picture sends nothing",
       direct,
       ClickMode::click,
       "c 0,0 e 0,0",
       {},
       false,
       false,
       false,
       {-5, 100}},
      {"swipe that ends outside sends nothing", direct, ClickMode::doubleClick, "c 0,0 c 950,0 e 950,0", {}},
      // Other click modes have no hold.
      {"double-click mode: a still hold is a tap",
       direct,
       ClickMode::doubleClick,
       "c 0,0 t e 0,0",
       {"clickAt@0.1,0.2"}},
      {"right-click mode: a swipe is one drag",
       direct,
       ClickMode::rightClick,
       "c 0,0 c 30,0 e 30,10",
       {"swipe@0.1,0.2>0.13,0.22"}},
      {"drag mode: button down at touch-down, moves past half a point, up at the lift",
       direct,
       ClickMode::drag,
       "c 0,0 c 0.3,0 c 5,0 e 6,0",
       {"hint: Drag: hold and move", "down@0.1,0.2", "drag@0.105,0.2", "up@0.106,0.2"}},
      {"drag mode: a start outside the picture sends nothing",
       direct,
       ClickMode::drag,
       "c 0,0 c 50,0 e 50,0",
       {},
       false,
       false,
       false,
       {-5, 100}},
      {"drag mode: a lift outside releases in place",
       direct,
       ClickMode::drag,
       "c 0,0 e -200,0",
       {"hint: Drag: hold and move", "down@0.1,0.2", "up"}},
      // Trackpad.
      {"trackpad tap clicks in place", trackpad, ClickMode::click, "c 0,0 e 2,0", {"clickInPlace"}},
      {"trackpad hold right-clicks in place",
       trackpad,
       ClickMode::click,
       "c 0,0 t e 0,0",
       {"hint: Release for right click, drag to select", "hint: Right click", "click right"}},
      {"trackpad hold and move drags by steps",
       trackpad,
       ClickMode::click,
       "c 0,0 t c 14,0 c 16,0 e 16,0",
       {"hint: Release for right click, drag to select", "hint: Selecting", "down", "dragBy 14,0", "dragBy 2,0",
        "hint: Selection menu", "up", "pause", "click right"}},
      {"trackpad click mode: the first move carries the 10 points the hold held",
       trackpad,
       ClickMode::click,
       "c 0,0 c 9,0 c 10,0 e 10,0",
       {"move 10,0"}},
      {"trackpad dead zone, then small steps dropped, and no tap after moving",
       trackpad,
       ClickMode::doubleClick,
       "c 0,0 c 7.9,0 c 8,0 c 8.4,0 c 9,0 e 0,0",
       {"move 8,0", "move 0.6,0"}},
      {"trackpad drag mode: down at touch-down, steps, up in place",
       trackpad,
       ClickMode::drag,
       "c 0,0 c 0.4,0 c 1,0 e 1,0",
       {"hint: Drag: hold and move", "down", "dragBy 0.6,0", "up"}},
      {"trackpad drag mode: a touch that never moved still releases",
       trackpad,
       ClickMode::drag,
       "c 0,0 e 0,0",
       {"hint: Drag: hold and move", "down", "up"}},
      // Zoomed: a drag of 8 points pans instead.
      {"zoomed direct drag pans and sends nothing",
       direct,
       ClickMode::click,
       "c 0,0 c 10,0 c 20,0 e 20,0",
       {"pan 10,0", "pan 20,0", "panEnd 20,0"},
       true},
      {"zoomed trackpad tap clicks in place",
       trackpad,
       ClickMode::doubleClick,
       "c 0,0 c 7.9,0 e 7.9,0",
       {"pan 0,0", "pan 7.9,0", "clickInPlace"},
       true},
      {"zoomed trackpad drag pans",
       trackpad,
       ClickMode::doubleClick,
       "c 0,0 c 8,0 e 8,0",
       {"pan 0,0", "pan 8,0", "panEnd 8,0"},
       true},
      // Keyboard entry on a tap.
      {"auto-open: a tap clicks, then opens the entry",
       direct,
       ClickMode::rightClick,
       "c 0,0 e 0,0",
       {"clickAt@0.1,0.2", "keyboard"},
       false,
       true},
      {"auto-open: a trackpad tap never opens it",
       trackpad,
       ClickMode::click,
       "c 0,0 e 0,0",
       {"clickInPlace"},
       false,
       true},
      {"auto-open: a held-button swipe stays a drag",
       direct,
       ClickMode::drag,
       "c 0,0 e 0,0",
       {"hint: Drag: hold and move", "down@0.1,0.2", "up@0.1,0.2"},
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHost host;
    host.pointer = c.pointer;
    host.click = c.click;
    host.isZoomed = c.zoomed;
    host.autoOpen = c.autoOpen;
    host.game = c.game;
    RemoteScreenGestureDispatcher dispatcher(host);
    play(dispatcher, host, c.script, c.start);
    EXPECT_EQ(host.events, c.events);
    EXPECT_FALSE(dispatcher.hold());
    EXPECT_FALSE(dispatcher.trackpadMouseDragActive());
    EXPECT_FALSE(dispatcher.directMouseDragActive());
  }
}

TEST(RemoteScreenGesturesTest, TwentySmallTrackpadStepsSendNothing) {
  RecordingHost host;
  host.pointer = trackpad;
  host.click = ClickMode::doubleClick;
  RemoteScreenGestureDispatcher dispatcher(host);
  play(dispatcher, host, "c 0,0 c 8,0");
  std::string script;
  for (int i = 1; i <= 20; ++i) script += "c " + text(8 + 0.4 * i) + ",0 ";
  play(dispatcher, host, script);
  EXPECT_EQ(host.events, (std::vector<std::string>{"move 8,0"}));
}

TEST(RemoteScreenGesturesTest, DisappearingReleasesWhatIsHeld) {
  struct Case {
    const char* name;
    PointerMode pointer;
    ClickMode click;
    const char* script;
    std::vector<std::string> after;  // what the disappearance sends
  };
  const Case cases[] = {
      {"selection drag", direct, ClickMode::click, "c 0,0 t c 20,0", {"up"}},
      {"direct mouse drag", direct, ClickMode::drag, "c 0,0 c 5,0", {"up"}},
      {"trackpad mouse drag", trackpad, ClickMode::drag, "c 0,0", {"up"}},
      {"a ready hold holds nothing", direct, ClickMode::click, "c 0,0 t", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHost host;
    host.pointer = c.pointer;
    host.click = c.click;
    RemoteScreenGestureDispatcher dispatcher(host);
    play(dispatcher, host, c.script);
    host.events.clear();
    dispatcher.disappear();
    EXPECT_EQ(host.events, c.after);
    EXPECT_FALSE(dispatcher.hold());
    EXPECT_FALSE(host.runningTimer);
    EXPECT_FALSE(dispatcher.trackpadMouseDragActive() || dispatcher.directMouseDragActive());
  }
}

// ---- on the model's clock ----

class RecordingScreen : public RemoteScreenGestureScreen {
 public:
  bool isZoomed = false;
  std::vector<std::string> hints;
  int keyboardOpenings = 0;
  bool zoomed() const override { return isZoomed; }
  void updateZoomPan(GestureVector) override {}
  void finishZoomPan(GestureVector) override {}
  void endZoomPan() override {}
  void showHint(const std::string& hint) override { hints.push_back(hint); }
  std::string controlsMode() const override { return "all"; }
  void keyboardEntryOpened() override { ++keyboardOpenings; }
};

struct Sent {
  std::string kind;
  JSONObject payload;
  std::chrono::steady_clock::duration at;
};

class GestureSessionTest : public ::testing::Test {
 protected:
  GestureSessionTest() : model_(h_.make()), start_(h_.clock().now()) {
    model_.macNativeControllerInputHandler = [this](const HostCommand& command) {
      sent_.push_back({std::string(commandType(command)), encodeCommand(command), h_.clock().now() - start_});
      return true;
    };
    // Commands that are not pointer input (the gamepad's) go to the sender.
    model_.sessions().commandTap = [this](const std::string& type, const JSONObject& payload, const std::string&, bool,
                                          int) {
      sent_.push_back({type, payload, h_.clock().now() - start_});
    };
    session_ = std::make_unique<RemoteScreenGestureSession>(model_, screen_);
  }

  void change(double x, double y) {
    session_->dragChanged(dragEvent(kStart, {x, y}));
    h_.poll();
  }
  void end(double x, double y) {
    session_->dragEnded(dragEvent(kStart, {x, y}));
    h_.poll();
  }
  void advance(std::chrono::milliseconds by) { h_.advance(by); }
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& s : sent_) out.push_back(s.kind);
    return out;
  }

  ControllerHarness h_;
  VantrelAppModel& model_;
  Clock::Instant start_;
  RecordingScreen screen_;
  std::vector<Sent> sent_;
  std::unique_ptr<RemoteScreenGestureSession> session_;
};

JSONValue n(double value) { return JSONValue::number(value); }

TEST_F(GestureSessionTest, HoldBecomesReadyAfterExactly420Milliseconds) {
  change(0, 0);
  advance(std::chrono::milliseconds(419));
  EXPECT_TRUE(screen_.hints.empty());
  advance(std::chrono::milliseconds(1));
  EXPECT_EQ(screen_.hints, (std::vector<std::string>{"Release for right click, drag to select"}));
  end(6, 6);
  ASSERT_EQ(kinds(), (std::vector<std::string>{"pointer_click"}));
  EXPECT_EQ(sent_[0].payload.at("button"), JSONValue::string("right"));
  EXPECT_EQ(sent_[0].payload.at("normalizedX"), n(0.1));
  EXPECT_EQ(sent_[0].payload.at("normalizedY"), n(0.2));
}

TEST_F(GestureSessionTest, ReleaseBeforeTheHoldIsATapAndTheTimerStaysQuiet) {
  change(0, 0);
  advance(std::chrono::milliseconds(300));
  end(1, 0);
  advance(std::chrono::milliseconds(500));
  EXPECT_TRUE(screen_.hints.empty());
  ASSERT_EQ(kinds(), (std::vector<std::string>{"pointer_click"}));
  EXPECT_EQ(sent_[0].payload.at("button"), JSONValue::string("left"));
  EXPECT_EQ(sent_[0].payload.at("clickCount"), n(1));
}

TEST_F(GestureSessionTest, SelectionEndsWithButtonUpAndARightClick90MillisecondsLaterAheadOfTheNextTap) {
  change(0, 0);
  advance(std::chrono::milliseconds(420));
  change(20, 0);
  change(30, 10);
  end(30, 10);
  // A tap at once: it waits behind the menu's click instead of overtaking it.
  change(0, 0);
  end(0, 0);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"pointer_button_down", "pointer_drag_move", "pointer_drag_move",
                                               "pointer_button_up"}));
  advance(std::chrono::milliseconds(90));
  ASSERT_EQ(kinds(), (std::vector<std::string>{"pointer_button_down", "pointer_drag_move", "pointer_drag_move",
                                               "pointer_button_up", "pointer_click", "pointer_click"}));
  EXPECT_EQ(sent_[4].at - sent_[3].at, std::chrono::milliseconds(90));
  EXPECT_EQ(sent_[3].payload.at("normalizedX"), n(0.13));
  EXPECT_EQ(sent_[4].payload.at("button"), JSONValue::string("right"));
  EXPECT_EQ(sent_[4].payload.at("normalizedX"), n(0.13));
  EXPECT_EQ(sent_[5].payload.at("button"), JSONValue::string("left"));
  EXPECT_EQ(screen_.hints,
            (std::vector<std::string>{"Release for right click, drag to select", "Selecting", "Selection menu"}));
}

TEST_F(GestureSessionTest, TrackpadDeltasAreScaledForTheHost) {
  model_.pointerMode.set(PointerMode::trackpad);
  model_.clickMode.set(ClickMode::doubleClick);
  change(0, 0);
  change(7.9, 0);
  EXPECT_TRUE(sent_.empty());
  change(8, 0);
  change(8, -0.5);   // half a point: 1.6 rounds to 2
  change(8, -0.65);  // dropped: under half a point
  end(8, -0.65);
  ASSERT_EQ(kinds(), (std::vector<std::string>{"pointer_move", "pointer_move"}));
  EXPECT_EQ(sent_[0].payload.at("deltaX"), n(26));  // 8 × 3.2 = 25.6
  EXPECT_EQ(sent_[0].payload.at("deltaY"), n(0));
  EXPECT_EQ(sent_[1].payload.at("deltaX"), n(0));
  EXPECT_EQ(sent_[1].payload.at("deltaY"), n(-2));
}

TEST_F(GestureSessionTest, AFullQueueDropsMovementButNeverTheRelease) {
  model_.pointerMode.set(PointerMode::trackpad);
  model_.clickMode.set(ClickMode::click);
  // A selection's menu pause holds the queue while the next drag piles up.
  change(0, 0);
  advance(std::chrono::milliseconds(420));
  change(20, 0);
  end(20, 0);
  model_.clickMode.set(ClickMode::drag);
  change(0, 0);
  for (int i = 1; i <= 400; ++i) change(i, 0);
  end(400, 0);
  EXPECT_LE(session_->queuedOperations(), RemoteScreenGestureSession::kMaxQueuedOperations + 2);
  advance(std::chrono::milliseconds(90));
  const auto all = kinds();
  ASSERT_GE(all.size(), 6u);
  EXPECT_EQ(std::count(all.begin(), all.end(), "pointer_button_down"), 2);
  EXPECT_EQ(std::count(all.begin(), all.end(), "pointer_button_up"), 2);
  EXPECT_EQ(all.back(), "pointer_button_up");
  EXPECT_LT(all.size(), 400u);
  EXPECT_EQ(session_->queuedOperations(), 0u);
}

TEST_F(GestureSessionTest, DismissingShownGameControlsSendsOneReleaseEach) {
  (void)model_.standardDefaults().setString(GamepadSettings::kProfileKey, "arrows_mouse");
  (void)model_.standardDefaults().setDouble(GamepadSettings::kMouseSensitivityKey, 2.0);
  // Hidden and neutral: nothing to release, but the signature is reset.
  session_->dismissGameControls(true);
  h_.poll();
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(session_->gamepad().lastSignature(), "0|0.00|0.00|0.00|0.00|0.00|0.00|arrows_mouse|2.00|0.15|");
  for (int i = 0; i < 2; ++i) {
    session_->gamepad().gameControlsVisible = true;
    session_->gamepad().inputState.pressedButtons.insert(VantrelGamepadButton::a);
    session_->dismissGameControls(true);
    h_.poll();
  }
  ASSERT_EQ(kinds(), (std::vector<std::string>{"gamepad_state", "gamepad_state"}));
  EXPECT_EQ(sent_[0].payload.at("sequence"), n(1));
  EXPECT_EQ(sent_[1].payload.at("sequence"), n(2));
  EXPECT_EQ(sent_[0].payload.at("isActive"), JSONValue::boolean(false));
  EXPECT_EQ(sent_[0].payload.at("profile"), JSONValue::string("arrows_mouse"));
  EXPECT_EQ(sent_[0].payload.at("mouseSensitivity"), n(1));
  EXPECT_EQ(sent_[0].payload.at("sourceId"), JSONValue::string(session_->gamepad().sourceId()));
  // The snapshot's ten members, as the host's handler and its senders know them.
  std::vector<std::string> members;
  for (const auto& [key, value] : sent_[0].payload) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"axes", "deadZone", "isActive", "mouseSensitivity", "pressedButtons",
                                               "profile", "sentAt", "sequence", "sourceId", "version"}));
  EXPECT_EQ(sent_[0].payload.at("pressedButtons"), JSONValue::array({}));
  EXPECT_FALSE(session_->gamepad().gameControlsVisible);
  EXPECT_TRUE(session_->gamepad().inputState.isNeutral());
}

TEST_F(GestureSessionTest, KeyboardEntryReleasesTheGamepadFirstAndTakesTheFocusOnTheNextTurn) {
  session_->gamepad().gameControlsVisible = true;
  const std::string firstReset = session_->keyboardEntry().keyboardResetID;
  session_->openKeyboardEntry();
  const auto& entry = session_->keyboardEntry();
  EXPECT_TRUE(entry.keyboardEntryVisible);
  EXPECT_TRUE(entry.suppressKeyboardForwarding);
  EXPECT_FALSE(entry.keyboardFocused);
  EXPECT_FALSE(session_->gamepad().gameControlsVisible);
  EXPECT_EQ(screen_.keyboardOpenings, 1);
  h_.poll();
  EXPECT_EQ(kinds(), (std::vector<std::string>{"gamepad_state"}));
  EXPECT_TRUE(entry.keyboardFocused);
  EXPECT_FALSE(entry.suppressKeyboardForwarding);
  EXPECT_TRUE(entry.keyboardControlsHidden);
  EXPECT_EQ(entry.controlsModeBeforeKeyboard, "all");
  EXPECT_EQ(entry.effectiveControlsMode("all"), "minimal");
  const std::string secondReset = entry.keyboardResetID;
  EXPECT_NE(secondReset, firstReset);
  session_->openKeyboardEntry();
  h_.poll();
  EXPECT_NE(entry.keyboardResetID, secondReset);
  EXPECT_EQ(entry.controlsModeBeforeKeyboard, "all");
  EXPECT_EQ(kinds().size(), 1u);  // nothing more to release
}

TEST_F(GestureSessionTest, AutoOpenSettingOpensTheEntryAfterATap) {
  (void)model_.standardDefaults().setBool(RemoteScreenKeyboardEntry::kAutoOpenKey, true);
  change(0, 0);
  end(0, 0);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"pointer_click"}));
  EXPECT_TRUE(session_->keyboardEntry().keyboardEntryVisible);
}

// ---- gamepad values ----

TEST(RemoteScreenGamepadTest, NeutralTest) {
  struct Case {
    const char* name;
    VirtualGamepadInputState state;
    bool neutral;
  };
  VirtualGamepadInputState button;
  button.pressedButtons.insert(VantrelGamepadButton::guide);
  const Case cases[] = {
      {"rest", {}, true},
      {"stick at 0.009", {{0.009, -0.009}, {}, 0, 0, {}}, true},
      {"stick at 0.01", {{0.01, 0}, {}, 0, 0, {}}, false},
      {"right stick at -0.01", {{}, {0, -0.01}, 0, 0, {}}, false},
      {"trigger below zero is at rest", {{}, {}, -0.5, 0, {}}, true},
      {"trigger at 0.01", {{}, {}, 0, 0.01, {}}, false},
      {"a button", button, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.state.isNeutral(), c.neutral);
  }
}

TEST(RemoteScreenGamepadTest, Signatures) {
  VirtualGamepadInputState pressed{{0.5, -0.25}, {1, 0.125}, 0.333, 1, {}};
  // Pressed b, then a: listed in the buttons' own order.
  pressed.pressedButtons.insert(VantrelGamepadButton::b);
  pressed.pressedButtons.insert(VantrelGamepadButton::a);
  pressed.pressedButtons.insert(VantrelGamepadButton::guide);
  pressed.pressedButtons.insert(VantrelGamepadButton::dpadUp);
  EXPECT_EQ(VirtualGamepadInputState{}.signature(false, VantrelGamepadProfile::wasdMouse, 1.0, 0.15),
            "0|0.00|0.00|0.00|0.00|0.00|0.00|wasd_mouse|1.00|0.15|");
  EXPECT_EQ(pressed.signature(true, VantrelGamepadProfile::arrowsMouse, 2.5, 0.03),
            "1|0.50|-0.25|1.00|0.12|0.33|1.00|arrows_mouse|2.50|0.03|a,b,dpadUp,guide");
}

TEST(RemoteScreenGamepadTest, StoredSettingsAndTheirDefaults) {
  MemorySettingsStore store;
  const GamepadSettings defaults = GamepadSettings::read(store);
  EXPECT_EQ(defaults.profile, VantrelGamepadProfile::wasdMouse);
  EXPECT_EQ(defaults.mouseSensitivity, 1.0);
  EXPECT_EQ(defaults.deadZone, 0.15);
  (void)store.setString(GamepadSettings::kProfileKey, "Arrows_Mouse");
  EXPECT_EQ(GamepadSettings::read(store).profile, VantrelGamepadProfile::wasdMouse);
  (void)store.setString(GamepadSettings::kProfileKey, "arrows_mouse");
  (void)store.setDouble(GamepadSettings::kDeadZoneKey, 0.3);
  EXPECT_EQ(GamepadSettings::read(store).profile, VantrelGamepadProfile::arrowsMouse);
  EXPECT_EQ(GamepadSettings::read(store).deadZone, 0.3);
}

}  // namespace
}  // namespace vantrel::test::remote_screen_gestures
