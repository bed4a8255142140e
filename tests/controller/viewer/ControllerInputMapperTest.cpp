#include "controller/viewer/ControllerInputMapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/x11/KeyNames.h"

namespace vantrel {
namespace {

namespace M = MacNativeControllerInputMapper;

JSONValue names(std::vector<std::string> list) { return JSONValue::stringArray(list); }
JSONValue num(double v) { return JSONValue::number(v); }
JSONValue str(const char* v) { return JSONValue::string(v); }

// A command as the wire carries it: its type and its encoded payload.
struct Wire {
  VantrelInputCommandKind kind = VantrelInputCommandKind::scroll;
  JSONObject payload;
  friend bool operator==(const Wire&, const Wire&) = default;
};
template <class Command>
std::optional<Wire> wire(const std::optional<Command>& command) {
  if (!command) return std::nullopt;
  const HostCommand host = *command;
  return Wire{*M::inputKind(host), encodeCommand(host)};
}

const auto kShortcut = VantrelInputCommandKind::keyboardShortcut;
const auto kText = VantrelInputCommandKind::keyboardText;
const auto kScroll = VantrelInputCommandKind::scroll;

struct WheelCase {
  const char* name;
  M::LocalWheelTurn turn;
  std::optional<Wire> expected;
};

const WheelCase kWheels[] = {
    {"SmallScrollIsNothing", {0.4, -0.4}, std::nullopt},
    {"ScrollRoundsHalvesAwayFromZero", {0.5, -2.6}, {{kScroll, {{"deltaX", num(1)}, {"deltaY", num(-3)}}}}},
    {"ScrollKeepsSignAndScale", {0, 120}, {{kScroll, {{"deltaX", num(0)}, {"deltaY", num(120)}}}}},
    {"NonFiniteScrollIsNothing", {NAN, INFINITY}, std::nullopt},
};

class WheelTest : public testing::TestWithParam<WheelCase> {};

TEST_P(WheelTest, TurnBecomesTheExpectedScroll) {
  EXPECT_EQ(wire(M::scrollCommand(GetParam().turn)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, WheelTest, testing::ValuesIn(kWheels),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MapperTest, SpecialKeysAreTheFourteenOfTheTable) {
  const std::pair<std::uint32_t, const char*> expected[] = {
      {0xff0d, "return"}, {0xff09, "tab"},    {0x20, "space"},           {0xff08, "delete"}, {0xff1b, "escape"},
      {0xff50, "home"},   {0xff55, "pageup"}, {0xffff, "forwarddelete"}, {0xff57, "end"},    {0xff56, "pagedown"},
      {0xff51, "left"},   {0xff53, "right"},  {0xff54, "down"},          {0xff52, "up"}};
  std::set<std::uint32_t> found;
  for (const KeyNameEntry& entry : keyNameTable()) {
    auto name = M::specialKeyName(entry.keysym);
    if (!name) continue;
    found.insert(entry.keysym);
    auto it =
        std::find_if(std::begin(expected), std::end(expected), [&](const auto& e) { return e.first == entry.keysym; });
    ASSERT_NE(it, std::end(expected)) << entry.name;
    EXPECT_EQ(*name, it->second);
  }
  EXPECT_EQ(found.size(), 14u);
}

struct LocalKeyCase {
  const char* name;
  M::LocalKeyPress press;
  std::vector<std::string> modifiers;
  std::optional<Wire> expected;
};

// Keysyms from X11/keysymdef.h; `text` is what the toolkit reports typed.
const LocalKeyCase kLocalKeys[] = {
    {"LetterTypes", {'a', false, false, false, false, "a"}, {}, {{kText, {{"text", str("a")}}}}},
    {"ShiftedLetterTypesTextWithoutModifiers",
     {'A', true, false, false, false, "A"},
     {"shift"},
     {{kText, {{"text", str("A")}}}}},
    {"KeyWithoutTextIsNothing", {'a', false, false, false, false, ""}, {}, std::nullopt},
    {"ControlIsCommand",
     {'c', false, true, false, false, "\x03"},
     {"command"},
     {{kShortcut, {{"key", str("c")}, {"modifiers", names({"command"})}}}}},
    {"SuperIsControl",
     {'z', false, false, false, true, "z"},
     {"control"},
     {{kShortcut, {{"key", str("z")}, {"modifiers", names({"control"})}}}}},
    {"AltIsOption",
     {0xff51, false, false, true, false, ""},
     {"option"},
     {{kShortcut, {{"key", str("left")}, {"modifiers", names({"option"})}}}}},
    {"CommandShiftChordLowerCased",
     {'A', true, true, false, false, "\x01"},
     {"command", "shift"},
     {{kShortcut, {{"key", str("a")}, {"modifiers", names({"command", "shift"})}}}}},
    {"ModifierOrderIsFixed",
     {0xffff, true, true, true, true, ""},
     {"command", "shift", "option", "control"},
     {{kShortcut, {{"key", str("forwarddelete")}, {"modifiers", names({"command", "shift", "option", "control"})}}}}},
    {"ReturnKey", {0xff0d, false, false, false, false, "\r"}, {}, {{kShortcut, {{"key", str("return")}}}}},
    {"ShiftReturn",
     {0xff0d, true, false, false, false, "\r"},
     {"shift"},
     {{kShortcut, {{"key", str("return")}, {"modifiers", names({"shift"})}}}}},
    {"SpaceIsAShortcut", {0x20, false, false, false, false, " "}, {}, {{kShortcut, {{"key", str("space")}}}}},
    {"BackSpaceIsDelete", {0xff08, false, false, false, false, "\b"}, {}, {{kShortcut, {{"key", str("delete")}}}}},
    {"UnknownKeyIsNothing", {0xff61 /* Print */, false, false, false, false, ""}, {}, std::nullopt},
    {"ChordWithoutKeyNameIsNothing", {0xff61 /* Print */, false, true, false, false, ""}, {"command"}, std::nullopt},
    {"ChordFallsBackToTheTypedText",
     {0xfe50 /* dead_grave */, false, false, false, true, "c"},
     {"control"},
     {{kShortcut, {{"key", str("c")}, {"modifiers", names({"control"})}}}}},
    {"ChordWithTwoCharactersIsNothing", {0xfe50, false, true, false, false, "ab"}, {"command"}, std::nullopt},
    {"ChordOnNonAsciiLetterLowerCased",
     {0xc9 /* Eacute */, false, true, false, false, ""},
     {"command"},
     {{kShortcut, {{"key", str("\xC3\xA9")}, {"modifiers", names({"command"})}}}}},
    {"UnicodeKeysymChord",
     {0x01000434 /* д */, false, true, false, false, ""},
     {"command"},
     {{kShortcut, {{"key", str("\xD0\xB4")}, {"modifiers", names({"command"})}}}}},
};

class LocalKeyTest : public testing::TestWithParam<LocalKeyCase> {};

TEST_P(LocalKeyTest, LocalPressMapsThroughTheSharedKeyTable) {
  const LocalKeyCase& c = GetParam();
  EXPECT_EQ(M::modifierNames(c.press), c.modifiers);
  EXPECT_EQ(wire(M::keyCommand(c.press)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalKeyTest, testing::ValuesIn(kLocalKeys),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MapperTest, WheelNotchIsOneHostStepTouchpadPixelsPassThrough) {
  EXPECT_EQ(wire(M::scrollCommand(M::wheelTurn(0, 120, 0, 0))),
            (Wire{kScroll, {{"deltaX", num(0)}, {"deltaY", num(40)}}}));
  EXPECT_EQ(wire(M::scrollCommand(M::wheelTurn(0, -240, 0, 0))),
            (Wire{kScroll, {{"deltaX", num(0)}, {"deltaY", num(-80)}}}));
  EXPECT_EQ(wire(M::scrollCommand(M::wheelTurn(0, 120, 7, -3))),
            (Wire{kScroll, {{"deltaX", num(7)}, {"deltaY", num(-3)}}}));
}

struct CropCase {
  const char* name;
  HostCommand command;
  bool withGeometry;
  Wire expected;
};

const MacNativeVideoCaptureGeometry kCrop{{100, 50, 800, 600}, {1600, 1200}};
const auto kClick = VantrelInputCommandKind::pointerClick;
const auto kDrag = VantrelInputCommandKind::pointerDrag;
PointerTarget at(double x, double y) { return {std::nullopt, CommandCoordinates{x, y}}; }

const CropCase kCrops[] = {
    {"ClickMapped",
     PointerClickCommand{at(0.5, 0.5), "left", {}, {}},
     true,
     {kClick, {{"normalizedX", num(0.3125)}, {"normalizedY", num(350.0 / 1200)}, {"button", str("left")}}}},
    {"WithoutGeometryUnchanged",
     PointerClickCommand{at(0.5, 0.5), {}, {}, {}},
     false,
     {kClick, {{"normalizedX", num(0.5)}, {"normalizedY", num(0.5)}}}},
    {"MoveNeverChanged",
     PointerMoveCommand{CommandCoordinates{0.5, 0.5}},
     true,
     {VantrelInputCommandKind::pointerMove, {{"deltaX", num(0.5)}, {"deltaY", num(0.5)}}}},
    {"ScrollWithoutAPointUnchanged",
     ScrollCommand{1, 2, {}},
     true,
     {kScroll, {{"deltaX", num(1)}, {"deltaY", num(2)}}}},
    {"DragMapsBothPairs",
     PointerDragCommand{at(0, 0), at(1, 1), {}, {}},
     true,
     {kDrag,
      {{"fromNormalizedX", num(0.0625)},
       {"fromNormalizedY", num(50.0 / 1200)},
       {"toNormalizedX", num(0.5625)},
       {"toNormalizedY", num(650.0 / 1200)}}}},
    {"ClampedToTheScreen",
     PointerButtonCommand{true, at(-5, 50), {}},
     true,
     {VantrelInputCommandKind::pointerButtonDown, {{"normalizedX", num(0)}, {"normalizedY", num(1)}}}},
    {"DragMoveByDeltaUnchanged",
     PointerDragMoveCommand{{}, {}, CommandCoordinates{3, 4}, {}},
     true,
     {VantrelInputCommandKind::pointerDragMove, {{"deltaX", num(3)}, {"deltaY", num(4)}}}},
};

class CropMappingTest : public testing::TestWithParam<CropCase> {};

TEST_P(CropMappingTest, PointerCommandsMoveIntoFullScreenSpace) {
  const CropCase& c = GetParam();
  const auto out = *wire(std::optional<HostCommand>(M::mapCommandThroughCaptureGeometry(
      c.command, c.withGeometry ? std::optional<MacNativeVideoCaptureGeometry>(kCrop) : std::nullopt)));
  EXPECT_EQ(out.kind, c.expected.kind);
  ASSERT_EQ(out.payload.size(), c.expected.payload.size());
  for (const auto& [k, v] : c.expected.payload) {
    ASSERT_TRUE(out.payload.count(k)) << k;
    if (auto n = v.asNumber()) {
      ASSERT_TRUE(out.payload.at(k).asNumber()) << k;
      EXPECT_NEAR(*out.payload.at(k).asNumber(), *n, 1e-12) << k;
    } else {
      EXPECT_EQ(out.payload.at(k), v) << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CropMappingTest, testing::ValuesIn(kCrops),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel
