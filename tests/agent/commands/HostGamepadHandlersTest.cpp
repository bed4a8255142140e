#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/commands/HostGamepadHandlers.h"
#include "agent/commands/RecordingInputHoldSender.h"
#include "core/concurrency/ManualClock.h"
#include "core/model/Commands.h"
#include "platform/x11/AccessibilityPermission.h"
#include "tests/agent/commands/CommandRecordsOf.h"

namespace vantrel {
namespace {

const CommandSessionId kGamepadSession = std::string("session-1");

JSONValue strings(std::vector<std::string> names) {
  JSONArray array;
  for (auto& name : names) array.push_back(JSONValue::string(std::move(name)));
  return JSONValue::array(std::move(array));
}

JSONObject snapshot(std::int64_t sequence, JSONObject axes = {}, std::vector<std::string> buttons = {},
                    std::string source = "pad-1") {
  return {{"sourceId", JSONValue::string(std::move(source))},
          {"sequence", JSONValue::number(static_cast<double>(sequence))},
          {"pressedButtons", strings(std::move(buttons))},
          {"axes", JSONValue::object(std::move(axes))}};
}

std::vector<std::string> names(const JSONObject& result, const char* key) {
  std::vector<std::string> out;
  for (const auto& value : *result.at(key).asArray()) out.push_back(*value.asString());
  return out;
}

class GamepadTest : public ::testing::Test {
 protected:
  CommandOutcome apply(const JSONObject& payload, const CommandSessionId& session = kGamepadSession) {
    return gamepad_.applyGamepadState(recordsof::gamepad(payload), session);
  }

  ManualClock clock_;
  RecordingInputHoldSender sender_;
  InputHoldRegistry holds_{sender_, clock_, 20};
  FixedAccessibilityPermission accessibility_{true};
  std::vector<JSONObject> moves_;
  HostGamepadHandlers gamepad_{holds_, accessibility_,
                               [this](const PointerMoveCommand& move) { moves_.push_back(encodeCommand(move)); }};
};

struct MappingCase {
  const char* name;
  const char* profile;  // nullptr: none sent
  JSONObject axes;
  std::vector<std::string> buttons;
  std::vector<std::string> keys;
  std::vector<std::string> mouseButtons;
};

const MappingCase kMappings[] = {
    {"a b and guide: escape once", nullptr, {}, {"a", "b", "guide"}, {"escape", "space"}, {}},
    {"capitalised name maps to nothing", nullptr, {}, {"A", "Menu"}, {}, {}},
    {"every face and shoulder",
     nullptr,
     {},
     {"x", "y", "leftShoulder", "rightShoulder", "leftThumbstick", "rightThumbstick", "menu", "view", "dpadUp"},
     {"control", "e", "f", "q", "r", "return", "shift", "tab", "up"},
     {}},
    {"left stick below 0.28", nullptr, {{"leftY", JSONValue::number(0.25)}}, {}, {}, {}},
    {"left stick up, wasd", nullptr, {{"leftY", JSONValue::number(0.3)}}, {}, {"w"}, {}},
    {"left stick up, arrows", "arrows_mouse", {{"leftY", JSONValue::number(0.3)}}, {}, {"up"}, {}},
    {"diagonal down-left, wasd",
     "wasd_mouse",
     {{"leftX", JSONValue::number(-0.9)}, {"leftY", JSONValue::number(-0.9)}},
     {},
     {"a", "s"},
     {}},
    {"unknown profile is wasd", "zqsd", {{"leftX", JSONValue::number(1)}}, {}, {"d"}, {}},
    {"left trigger 0.35 is no click", nullptr, {{"leftTrigger", JSONValue::number(0.35)}}, {}, {}, {}},
    {"left trigger 0.36 holds right", nullptr, {{"leftTrigger", JSONValue::number(0.36)}}, {}, {}, {"right"}},
    {"trigger buttons", nullptr, {}, {"leftTriggerButton", "rightTriggerButton"}, {}, {"left", "right"}},
};

TEST_F(GamepadTest, MapsButtonsSticksAndTriggers) {
  std::int64_t sequence = 0;
  for (const auto& c : kMappings) {
    JSONObject payload = snapshot(++sequence, c.axes, c.buttons);
    if (c.profile) payload["profile"] = JSONValue::string(c.profile);
    auto outcome = apply(payload);
    ASSERT_EQ(outcome.status, commandStatus::kSucceeded) << c.name;
    EXPECT_EQ(names(outcome.result, "keysDown"), c.keys) << c.name;
    EXPECT_EQ(names(outcome.result, "mouseButtonsDown"), c.mouseButtons) << c.name;
    EXPECT_EQ(*outcome.result.at("profile").asString(), c.profile ? c.profile : "wasd_mouse") << c.name;
  }
}

TEST_F(GamepadTest, SendsOnlyDifferencesReleasingFirst) {
  apply(snapshot(1, {}, {"a", "x"}));
  sender_.events.clear();
  apply(snapshot(2, {}, {"x", "y"}));
  EXPECT_EQ(sender_.events, (std::vector<std::string>{"key_up:space", "key_down:q"}));
  EXPECT_EQ(holds_.heldKeys().at(kGamepadSession), (std::vector<std::string>{"e", "q"}));
}

TEST_F(GamepadTest, DeadZoneAndSensitivityAreClampedAndEchoed) {
  auto outcome = apply([] {
    auto p = snapshot(1, {{"leftX", JSONValue::number(0.4)}});
    p["deadZone"] = JSONValue::number(0.9);
    p["mouseSensitivity"] = JSONValue::number(0.1);
    return p;
  }());
  EXPECT_EQ(outcome.result.at("deadZone"), JSONValue::number(0.45));
  EXPECT_EQ(outcome.result.at("mouseSensitivity"), JSONValue::number(0.35));
  EXPECT_TRUE(names(outcome.result, "keysDown").empty()) << "0.4 is inside a 0.45 dead zone";
}

TEST_F(GamepadTest, RightStickMovesThePointer) {
  apply(snapshot(1, {{"rightX", JSONValue::number(1.0)}}));
  apply(snapshot(2, {{"rightY", JSONValue::number(1.0)}}));
  apply(snapshot(3, {{"rightX", JSONValue::number(0.1)}}));  // dead zone: no move
  ASSERT_EQ(moves_.size(), 2u);
  EXPECT_EQ(moves_[0], (JSONObject{{"deltaX", JSONValue::number(18)}, {"deltaY", JSONValue::number(0)}}));
  EXPECT_EQ(moves_[1], (JSONObject{{"deltaX", JSONValue::number(0)}, {"deltaY", JSONValue::number(-18)}}));
}

TEST_F(GamepadTest, SequencesPerStream) {
  EXPECT_FALSE(apply(snapshot(5)).result.contains("ignored"));
  EXPECT_FALSE(apply(snapshot(5)).result.contains("ignored")) << "an equal sequence is applied";
  auto stale = apply(snapshot(4));
  EXPECT_EQ(stale.status, commandStatus::kSucceeded);
  EXPECT_EQ(stale.result.at("reason"), JSONValue::string("stale_sequence"));
  auto missing = snapshot(0);
  missing.erase("sequence");
  EXPECT_TRUE(apply(missing).result.contains("ignored")) << "a missing sequence counts as 0";
  EXPECT_FALSE(apply(snapshot(1), std::string("session-2")).result.contains("ignored")) << "other session";
}

TEST_F(GamepadTest, SixtyFifthStreamOfASessionIsRefused) {
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(apply(snapshot(1, {}, {}, "pad-" + std::to_string(i))).status, commandStatus::kSucceeded);
  }
  auto refused = apply(snapshot(1, {}, {}, "pad-64"));
  EXPECT_EQ(refused.status, commandStatus::kFailed);
  EXPECT_EQ(refused.result.at("reason"), JSONValue::string("gamepad_stream_limit_reached"));
  EXPECT_EQ(apply(snapshot(1, {}, {}, "pad-64"), std::string("session-2")).status, commandStatus::kSucceeded);
}

TEST_F(GamepadTest, SecondSourceTakesOverAfterLiftingTheFirst) {
  apply(snapshot(1, {}, {"a"}, "pad-1"));
  sender_.events.clear();
  apply(snapshot(1, {}, {"b"}, "pad-2"));
  EXPECT_EQ(sender_.events, (std::vector<std::string>{"key_up:space", "key_down:escape"}));
}

TEST_F(GamepadTest, InactiveSnapshots) {
  apply(snapshot(1, {}, {"a"}, "pad-1"));
  sender_.events.clear();
  auto other = snapshot(1, {}, {}, "pad-2");
  other["isActive"] = JSONValue::boolean(false);
  EXPECT_EQ(apply(other).result.at("active"), JSONValue::boolean(false));
  EXPECT_TRUE(sender_.events.empty()) << "another stream's inactive snapshot changes nothing";

  auto oddText = snapshot(2, {}, {"a"}, "pad-1");
  oddText["isActive"] = JSONValue::string("no");
  EXPECT_EQ(apply(oddText).result.at("active"), JSONValue::boolean(true));

  auto off = snapshot(3, {}, {"a"}, "pad-1");
  off["isActive"] = JSONValue::string("false");
  apply(off);
  EXPECT_EQ(sender_.events, (std::vector<std::string>{"key_up:space"}));
  EXPECT_FALSE(gamepad_.activeStream());
}

TEST_F(GamepadTest, WithoutAccessibilityNothingIsReadOrStored) {
  accessibility_.setGranted(false);
  auto refused = apply(snapshot(9, {}, {"a"}));
  EXPECT_EQ(refused.result.at("reason"), JSONValue::string("accessibility_not_granted"));
  accessibility_.setGranted(true);
  EXPECT_FALSE(apply(snapshot(1)).result.contains("ignored"));
}

TEST_F(GamepadTest, UpkeepLiftsTheGoneSessionsInput) {
  apply(snapshot(7, {{"leftTrigger", JSONValue::number(1)}}, {"a"}));
  sender_.events.clear();
  gamepad_.pruneGamepadStreams({"session-2"});
  EXPECT_EQ(sender_.events, (std::vector<std::string>{"key_up:space", "mouse_up:1@(3,4)"}));
  EXPECT_TRUE(gamepad_.keysDown().empty());
  EXPECT_TRUE(holds_.heldKeys().empty());
  EXPECT_FALSE(apply(snapshot(1)).result.contains("ignored")) << "sequence forgotten";

  gamepad_.forgetGamepadStreams(*kGamepadSession);
  EXPECT_FALSE(apply(snapshot(0)).result.contains("ignored"));
}

TEST_F(GamepadTest, ReleasedSessionPressesNothing) {
  holds_.release({kGamepadSession}, "test", true);
  auto outcome = apply(snapshot(1, {}, {"a"}));
  EXPECT_TRUE(names(outcome.result, "keysDown").empty());
  EXPECT_TRUE(sender_.events.empty());
}

TEST_F(GamepadTest, Capabilities) {
  auto caps = gamepad_.gamepadCapabilities();
  EXPECT_EQ(caps.status, commandStatus::kSucceeded);
  EXPECT_EQ(caps.result.at("backend"), JSONValue::string("keyboard_mouse"));
  EXPECT_EQ(names(caps.result, "profiles"), (std::vector<std::string>{"wasd_mouse", "arrows_mouse"}));
  EXPECT_EQ(caps.result.at("supportsVirtualController"), JSONValue::boolean(false));
  EXPECT_EQ(caps.result.size(), 9u);
}

}  // namespace
}  // namespace vantrel
