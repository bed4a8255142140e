#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "core/model/CommandRecords.h"
#include "core/realtime/Gamepad.h"

namespace vantrel {
namespace {

using Button = VantrelGamepadButton;
using Profile = VantrelGamepadProfile;
using State = VantrelGamepadState;

State makeState(std::string sourceId, std::int64_t sequence, std::string profile, double sensitivity, double deadZone) {
  return State(std::move(sourceId), sequence, true, std::move(profile), sensitivity, deadZone, {}, {},
               "2025-03-14T09:26:53.589Z");
}

struct NormaliseCase {
  const char* sourceId;
  std::int64_t sequence;
  const char* profile;
  double sensitivity;
  double deadZone;
  const char* wantSourceId;
  std::int64_t wantSequence;
  const char* wantProfile;
  double wantSensitivity;
  double wantDeadZone;
};

const NormaliseCase kNormaliseCases[] = {
    {"", -5, "", 0.1, 0.0, "default", 0, "wasd_mouse", 0.35, 0.03},
    {" ", 0, "arrows_mouse", 3.0, 0.6, " ", 0, "arrows_mouse", 2.5, 0.45},
    {"pad-1", 42, "Arrows + Mouse", 0.35, 0.03, "pad-1", 42, "Arrows + Mouse", 0.35, 0.03},  // bounds kept
    {"pad-1", INT64_MAX, "wasd_mouse", 2.5, 0.45, "pad-1", INT64_MAX, "wasd_mouse", 2.5, 0.45},
    {"pad-2", INT64_MIN, "x", 1.2, 0.2, "pad-2", 0, "x", 1.2, 0.2},
    {"pad-2", 1, "x", -INFINITY, INFINITY, "pad-2", 1, "x", 0.35, 0.45},
};

TEST(GamepadStateTest, InitializerNormalises) {
  for (const auto& c : kNormaliseCases) {
    State state = makeState(c.sourceId, c.sequence, c.profile, c.sensitivity, c.deadZone);
    SCOPED_TRACE(std::string("sourceId '") + c.sourceId + "'");
    EXPECT_EQ(state.version(), 1);
    EXPECT_EQ(state.sourceId(), c.wantSourceId);
    EXPECT_EQ(state.sequence(), c.wantSequence);
    EXPECT_EQ(state.profile(), c.wantProfile);
    EXPECT_EQ(state.mouseSensitivity, c.wantSensitivity);
    EXPECT_EQ(state.deadZone, c.wantDeadZone);
  }
}

TEST(GamepadStateTest, DuplicateButtonsKeepFirstOccurrence) {
  State state("pad", 1, true, "wasd_mouse", 1, 0.15, {}, {Button::a, Button::b, Button::a, Button::guide, Button::b},
              "t");
  EXPECT_EQ(state.pressedButtons, (std::vector<Button>{Button::a, Button::b, Button::guide}));
  // Assignment after construction stores values as given.
  state.pressedButtons = {Button::x, Button::x};
  state.mouseSensitivity = 9;
  EXPECT_EQ(state.pressedButtons.size(), 2u);
  EXPECT_EQ(state.mouseSensitivity, 9);
}

TEST(GamepadAxesTest, InitializerClampsSticksAndTriggers) {
  VantrelGamepadAxes axes(-2, 0.25, -0.5, 1.5, -0.2, 1.2);
  EXPECT_EQ(axes, VantrelGamepadAxes(-1, 0.25, -0.5, 1, 0, 1));
  EXPECT_EQ(axes.leftX, -1);
  EXPECT_EQ(axes.rightY, 1);
  EXPECT_EQ(axes.leftTrigger, 0);
  EXPECT_EQ(axes.rightTrigger, 1);
  EXPECT_EQ(axes.leftY, 0.25);
}

struct ReleasedCase {
  bool isActive;
  VantrelGamepadAxes axes;
  std::vector<Button> buttons;
  bool released;
  const char* why;
};

TEST(GamepadStateTest, IsReleased) {
  const ReleasedCase cases[] = {
      {true, VantrelGamepadAxes(0.009, -0.009, 0, 0, 0, 0), {}, true, "inside the neutral band"},
      {true, VantrelGamepadAxes(0, 0, 0, 0, 0.01, 0), {}, false, "trigger at the threshold"},
      {true, VantrelGamepadAxes(0, 0, -0.01, 0, 0, 0), {}, false, "stick at the threshold"},
      {true, VantrelGamepadAxes(), {Button::menu}, false, "a button held"},
      {false, VantrelGamepadAxes(1, 1, 1, 1, 1, 1), {Button::a}, true, "inactive whatever it holds"},
  };
  for (const auto& c : cases) {
    State state("pad", 1, c.isActive, "", 1, 0.15, c.axes, c.buttons, "t");
    EXPECT_EQ(state.isReleased(), c.released) << c.why;
  }
}

TEST(GamepadStateTest, ReleasedStateAndItsPayload) {
  using namespace std::chrono;
  auto now = system_clock::time_point{milliseconds{1741944413589}};
  State state = State::released("", -1, "", now);
  EXPECT_EQ(state.sourceId(), "default");
  EXPECT_EQ(state.sequence(), 0);
  EXPECT_EQ(state.profile(), "wasd_mouse");
  EXPECT_FALSE(state.isActive());
  EXPECT_EQ(state.sentAt(), "2025-03-14T09:26:53.589Z");
  EXPECT_TRUE(state.isReleased());

  JSONObject payload = encodeCommand(gamepadStateCommand(state));
  ASSERT_EQ(payload.size(), 10u);
  EXPECT_EQ(payload.at("version"), JSONValue::number(1));
  EXPECT_EQ(payload.at("sourceId"), JSONValue::string("default"));
  EXPECT_EQ(payload.at("sequence"), JSONValue::number(0));
  EXPECT_EQ(payload.at("isActive"), JSONValue::boolean(false));
  EXPECT_EQ(payload.at("profile"), JSONValue::string("wasd_mouse"));
  EXPECT_EQ(payload.at("mouseSensitivity"), JSONValue::number(1));
  EXPECT_EQ(payload.at("deadZone"), JSONValue::number(0.15));
  EXPECT_EQ(payload.at("pressedButtons"), JSONValue::array({}));
  EXPECT_EQ(payload.at("sentAt"), JSONValue::string("2025-03-14T09:26:53.589Z"));
  const JSONObject* axes = payload.at("axes").asObject();
  ASSERT_NE(axes, nullptr);
  ASSERT_EQ(axes->size(), 6u);
  for (const auto& [key, value] : *axes) EXPECT_EQ(value, JSONValue::number(0)) << key;

  // The current-time overload stamps a parseable fractional time.
  EXPECT_EQ(State::released("p", 1, "x").sentAt().size(), 24u);
}

TEST(GamepadStateTest, PayloadListsButtonsInStoredOrder) {
  State state("pad", 7, true, "arrows_mouse", 1.5, 0.2, VantrelGamepadAxes(0.5, 0, 0, 0, 0, 1),
              {Button::dpadUp, Button::rightTriggerButton}, "t");
  auto payload = encodeCommand(gamepadStateCommand(state));
  EXPECT_EQ(payload.at("pressedButtons"), JSONValue::stringArray({"dpadUp", "rightTriggerButton"}));
  EXPECT_EQ(payload.at("axes"), state.axes.jsonValue());
  EXPECT_EQ(payload.at("sequence"), JSONValue::number(7));
}

constexpr const char* kStateJSON =
    R"({"version":1,"sourceId":"pad","sequence":3,"isActive":true,"profile":"Arrows + Mouse",)"
    R"("mouseSensitivity":9.5,"deadZone":0.9,)"
    R"("axes":{"leftX":-3,"leftY":0,"rightX":0,"rightY":0,"leftTrigger":0,"rightTrigger":2},)"
    R"("pressedButtons":["a","a","dpadUp"],"sentAt":"2025-03-14T09:26:53.589Z"})";

TEST(GamepadStateTest, DecodingKeepsValuesAsReceivedAndEncodingWritesTenKeysInOrder) {
  auto decoded = json::decode<State>(kStateJSON);
  ASSERT_TRUE(decoded.ok()) << decoded.error().what();
  EXPECT_EQ(decoded->deadZone, 0.9);
  EXPECT_EQ(decoded->mouseSensitivity, 9.5);
  EXPECT_EQ(decoded->axes.leftX, -3);
  EXPECT_EQ(decoded->axes.rightTrigger, 2);
  EXPECT_EQ(decoded->pressedButtons, (std::vector<Button>{Button::a, Button::a, Button::dpadUp}));
  EXPECT_EQ(decoded->profile(), "Arrows + Mouse");
  EXPECT_FALSE(Profile::fromRawValue(decoded->profile()).has_value());
  EXPECT_FALSE(Profile::isArrowsMouse(decoded->profile()));

  auto encoded = json::encode(*decoded);
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(*encoded,
            R"({"version":1,"sourceId":"pad","sequence":3,"isActive":true,"profile":"Arrows + Mouse",)"
            R"("mouseSensitivity":9.5,"deadZone":0.9,)"
            R"("axes":{"leftX":-3.0,"leftY":0.0,"rightX":0.0,"rightY":0.0,"leftTrigger":0.0,"rightTrigger":2.0},)"
            R"("pressedButtons":["a","a","dpadUp"],"sentAt":"2025-03-14T09:26:53.589Z"})");
  auto again = json::decode<State>(*encoded);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *decoded);
}

struct BadState {
  const char* from;
  const char* to;
  const char* path;
  const char* reason;
};

const BadState kBadStates[] = {
    {R"("a","a","dpadUp")", R"("a","leftTrigger")", "pressedButtons[1]", "axis key is not a button"},
    {R"("a","a","dpadUp")", R"("dpadup")", "pressedButtons[0]", "button in another letter case"},
    {R"(,"sentAt":"2025-03-14T09:26:53.589Z")", "", "sentAt", "sentAt missing"},
    {R"("version":1)", R"("version":1.5)", "version", "fractional version"},
    {R"("sequence":3)", R"("sequence":"3")", "sequence", "sequence as text"},
    {R"("isActive":true)", R"("isActive":1)", "isActive", "isActive as number"},
    {R"("rightTrigger":2)", R"("rightTrigger":null)", "axes.rightTrigger", "null axis"},
    {R"("deadZone":0.9)", R"("deadZone":"0.9")", "deadZone", "dead zone as text"},
    {R"("profile":"Arrows + Mouse")", R"("profile":null)", "profile", "null profile"},
};

TEST(GamepadStateTest, RefusesBadStates) {
  for (const auto& c : kBadStates) {
    std::string text = kStateJSON;
    auto at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.reason;
    text.replace(at, std::string(c.from).size(), c.to);
    auto decoded = json::decode<State>(text);
    ASSERT_FALSE(decoded.ok()) << c.reason;
    EXPECT_EQ(decoded.error().path(), c.path) << c.reason;
  }
}

TEST(GamepadStateTest, EqualityComparesEveryField) {
  auto base = [] {
    return State("pad", 1, true, "wasd_mouse", 1, 0.15, VantrelGamepadAxes(0.5, 0, 0, 0, 0, 0), {Button::a}, "t");
  };
  EXPECT_EQ(base(), base());
  State other = base();
  other.axes.leftY = 0.1;
  EXPECT_NE(other, base());
  other = base();
  other.pressedButtons = {Button::a, Button::b};
  EXPECT_NE(other, base());
  EXPECT_NE(State("pad", 2, true, "wasd_mouse", 1, 0.15, VantrelGamepadAxes(0.5, 0, 0, 0, 0, 0), {Button::a}, "t"),
            base());
  EXPECT_NE(State("pad", 1, true, "wasd_mouse", 1, 0.15, VantrelGamepadAxes(0.5, 0, 0, 0, 0, 0), {Button::a}, "u"),
            base());
}

TEST(GamepadEnumTest, ButtonAndProfileNames) {
  ASSERT_EQ(Button::allCases().size(), 17u);
  for (Button button : Button::allCases()) EXPECT_EQ(Button::fromRawValue(button.rawValue()), button);
  EXPECT_EQ(Button{Button::leftThumbstick}.rawValue(), "leftThumbstick");
  EXPECT_EQ(Button::allCases().back(), Button::guide);
  EXPECT_FALSE(Button::fromRawValue("A").has_value());

  EXPECT_EQ(Profile::allCases()[0], Profile::wasdMouse);
  EXPECT_EQ(Profile{Profile::arrowsMouse}.title(), "Arrows + Mouse");
  EXPECT_EQ(Profile{Profile::arrowsMouse}.shortTitle(), "Arrows");
  EXPECT_EQ(Profile{Profile::wasdMouse}.title(), "WASD + Mouse");
  EXPECT_EQ(Profile{Profile::wasdMouse}.shortTitle(), "WASD");
  EXPECT_EQ(Profile::fromRawValue("arrows_mouse"), Profile::arrowsMouse);
  EXPECT_TRUE(Profile::isArrowsMouse("arrows_mouse"));
  EXPECT_FALSE(Profile::isArrowsMouse(std::nullopt));
  EXPECT_FALSE(Profile::isArrowsMouse("arrows_mouse "));
  EXPECT_EQ(json::encode(Profile{Profile::arrowsMouse}).value(), R"("arrows_mouse")");
}

}  // namespace
}  // namespace vantrel
