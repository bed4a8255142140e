#include "controller/viewer/ControllerInputMapper.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantrel {
namespace {

namespace M = MacNativeControllerInputMapper;
using Kind = MacNativeControllerInputEvent::Kind;
constexpr std::uint64_t kCommand = MacModifierFlag::command;
constexpr std::uint64_t kShift = MacModifierFlag::shift;
constexpr std::uint64_t kOption = MacModifierFlag::option;
constexpr std::uint64_t kControl = MacModifierFlag::control;
constexpr std::uint64_t kFunction = MacModifierFlag::function;
constexpr std::uint64_t kCapsLock = 0x10000;

JSONValue names(std::vector<std::string> list) { return JSONValue::stringArray(list); }
JSONValue num(double v) { return JSONValue::number(v); }
JSONValue str(const char* v) { return JSONValue::string(v); }

struct EventCase {
  const char* name;
  MacNativeControllerInputEvent event;
  std::vector<MacNativeControllerCommand> expected;
};

MacNativeControllerInputEvent key(std::uint16_t code, std::uint64_t flags, std::optional<std::string> chars,
                                  std::optional<std::string> ignoring = std::nullopt) {
  MacNativeControllerInputEvent e;
  e.kind = Kind::keyDown;
  e.keyCode = code;
  e.modifierFlags = flags;
  e.characters = std::move(chars);
  e.charactersIgnoringModifiers = std::move(ignoring);
  return e;
}

MacNativeControllerInputEvent wheel(double dx, double dy) {
  MacNativeControllerInputEvent e;
  e.kind = Kind::scrollWheel;
  e.scrollingDeltaX = dx;
  e.scrollingDeltaY = dy;
  return e;
}

const auto kShortcut = VantrelInputCommandKind::keyboardShortcut;
const auto kText = VantrelInputCommandKind::keyboardText;
const auto kScroll = VantrelInputCommandKind::scroll;

const EventCase kEvents[] = {
    {"SmallScrollIsNothing", wheel(0.4, -0.4), {}},
    {"ScrollRoundsHalvesAwayFromZero", wheel(0.5, -2.6), {{kScroll, {{"deltaX", num(1)}, {"deltaY", num(-3)}}}}},
    {"ScrollKeepsSignAndScale", wheel(0, 120), {{kScroll, {{"deltaX", num(0)}, {"deltaY", num(120)}}}}},
    {"NonFiniteScrollIsNothing", wheel(NAN, INFINITY), {}},
    {"ReturnAlone", key(36, 0, "\r"), {{kShortcut, {{"key", str("return")}}}}},
    {"ShiftReturn", key(36, kShift, "\r"), {{kShortcut, {{"key", str("return")}, {"modifiers", names({"shift"})}}}}},
    {"CapsLockIgnored", key(49, kCapsLock, " "), {{kShortcut, {{"key", str("space")}}}}},
    {"PlainLetterTypesText", key(0, 0, "a"), {{kText, {{"text", str("a")}}}}},
    {"ShiftedLetterTypesTextWithoutModifiers", key(0, kShift, "A"), {{kText, {{"text", str("A")}}}}},
    {"KeyWithoutCharactersIsNothing", key(0, 0, std::nullopt), {}},
    {"CommandShiftChordLowerCased",
     key(0, kCommand | kShift, "A", "A"),
     {{kShortcut, {{"key", str("a")}, {"modifiers", names({"command", "shift"})}}}}},
    {"ArrowWithOptionAndFunction",
     key(123, kOption | kFunction, std::nullopt),
     {{kShortcut, {{"key", str("left")}, {"modifiers", names({"option", "function"})}}}}},
    {"ModifierOrderIsFixed",
     key(117, kFunction | kControl | kOption | kShift | kCommand, std::nullopt),
     {{kShortcut,
       {{"key", str("forwarddelete")}, {"modifiers", names({"command", "shift", "option", "control", "function"})}}}}},
    {"ChordFallsBackToCharacters",
     key(8, kControl, "c"),
     {{kShortcut, {{"key", str("c")}, {"modifiers", names({"control"})}}}}},
    {"ChordWithTwoCharactersIsNothing", key(40, kCommand, "ab", "ab"), {}},
    {"ChordOnNonAsciiLetterLowerCased",
     key(60000, kCommand, std::nullopt, "\xC3\x89"),
     {{kShortcut, {{"key", str("\xC3\xA9")}, {"modifiers", names({"command"})}}}}},
    {"ChordWithoutKeyNameIsNothing", key(60000, kCommand, std::nullopt), {}},
};

class MapperEventTest : public testing::TestWithParam<EventCase> {};

TEST_P(MapperEventTest, EventBecomesTheExpectedCommand) {
  EXPECT_EQ(M::command(GetParam().event), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MapperEventTest, testing::ValuesIn(kEvents),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MapperTest, SpecialKeysAreTheFourteenOfTheTable) {
  const std::pair<std::uint16_t, const char*> expected[] = {
      {36, "return"}, {48, "tab"},     {49, "space"},          {51, "delete"}, {53, "escape"},
      {115, "home"},  {116, "pageup"}, {117, "forwarddelete"}, {119, "end"},   {121, "pagedown"},
      {123, "left"},  {124, "right"},  {125, "down"},          {126, "up"}};
  int found = 0;
  for (std::uint16_t code = 0; code < 200; ++code) {
    auto name = M::specialKeyName(code);
    if (!name) continue;
    ++found;
    auto it = std::find_if(std::begin(expected), std::end(expected), [&](const auto& e) { return e.first == code; });
    ASSERT_NE(it, std::end(expected)) << code;
    EXPECT_EQ(*name, it->second);
  }
  EXPECT_EQ(found, 14);
}

struct LocalKeyCase {
  const char* name;
  M::LocalKeyPress press;
  std::uint16_t keyCode;
  std::uint64_t flags;
  std::vector<MacNativeControllerCommand> expected;
};

const LocalKeyCase kLocalKeys[] = {
    {"LetterTypes", {'a', false, false, false, false, "a"}, 0, 0, {{kText, {{"text", str("a")}}}}},
    {"ShiftedLetterKeepsTheLettersKey",
     {'A', true, false, false, false, "A"},
     0,
     kShift,
     {{kText, {{"text", str("A")}}}}},
    {"ControlIsCommand",
     {'c', false, true, false, false, "\x03"},
     8,
     kCommand,
     {{kShortcut, {{"key", str("c")}, {"modifiers", names({"command"})}}}}},
    {"SuperIsControl",
     {'z', false, false, false, true, "z"},
     6,
     kControl,
     {{kShortcut, {{"key", str("z")}, {"modifiers", names({"control"})}}}}},
    {"AltIsOption",
     {0xff51, false, false, true, false, ""},
     123,
     kOption,
     {{kShortcut, {{"key", str("left")}, {"modifiers", names({"option"})}}}}},
    {"ReturnKey", {0xff0d, false, false, false, false, "\r"}, 36, 0, {{kShortcut, {{"key", str("return")}}}}},
    {"BackSpaceIsDelete", {0xff08, false, false, false, false, "\b"}, 51, 0, {{kShortcut, {{"key", str("delete")}}}}},
    {"UnknownKeyIsNotA", {0xff61 /* Print */, false, false, false, false, ""}, M::kUnknownKeyCode, 0, {}},
    {"UnicodeKeysymChord",
     {0x01000434 /* д */, false, true, false, false, ""},
     M::kUnknownKeyCode,
     kCommand,
     {{kShortcut, {{"key", str("\xD0\xB4")}, {"modifiers", names({"command"})}}}}},
};

class LocalKeyTest : public testing::TestWithParam<LocalKeyCase> {};

TEST_P(LocalKeyTest, LocalPressMapsThroughTheSharedKeyTable) {
  const LocalKeyCase& c = GetParam();
  const auto event = M::keyDownEvent(c.press);
  EXPECT_EQ(event.keyCode, c.keyCode);
  EXPECT_EQ(event.modifierFlags, c.flags);
  EXPECT_EQ(M::command(event), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalKeyTest, testing::ValuesIn(kLocalKeys),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MapperTest, WheelNotchIsOneHostStepTouchpadPixelsPassThrough) {
  EXPECT_EQ(M::command(M::scrollWheelEvent(0, 120, 0, 0)),
            (std::vector<MacNativeControllerCommand>{{kScroll, {{"deltaX", num(0)}, {"deltaY", num(40)}}}}));
  EXPECT_EQ(M::command(M::scrollWheelEvent(0, -240, 0, 0)),
            (std::vector<MacNativeControllerCommand>{{kScroll, {{"deltaX", num(0)}, {"deltaY", num(-80)}}}}));
  EXPECT_EQ(M::command(M::scrollWheelEvent(0, 120, 7, -3)),
            (std::vector<MacNativeControllerCommand>{{kScroll, {{"deltaX", num(7)}, {"deltaY", num(-3)}}}}));
}

struct CropCase {
  const char* name;
  MacNativeControllerCommand command;
  bool withGeometry;
  MacNativeControllerCommand expected;
};

const MacNativeVideoCaptureGeometry kCrop{{100, 50, 800, 600}, {1600, 1200}};
const auto kClick = VantrelInputCommandKind::pointerClick;
const auto kDrag = VantrelInputCommandKind::pointerDrag;

const CropCase kCrops[] = {
    {"ClickMapped",
     {kClick, {{"normalizedX", num(0.5)}, {"normalizedY", num(0.5)}, {"button", str("left")}}},
     true,
     {kClick, {{"normalizedX", num(0.3125)}, {"normalizedY", num(350.0 / 1200)}, {"button", str("left")}}}},
    {"WithoutGeometryUnchanged",
     {kClick, {{"normalizedX", num(0.5)}, {"normalizedY", num(0.5)}}},
     false,
     {kClick, {{"normalizedX", num(0.5)}, {"normalizedY", num(0.5)}}}},
    {"MoveNeverChanged",
     {VantrelInputCommandKind::pointerMove, {{"normalizedX", num(0.5)}, {"normalizedY", num(0.5)}}},
     true,
     {VantrelInputCommandKind::pointerMove, {{"normalizedX", num(0.5)}, {"normalizedY", num(0.5)}}}},
    {"ScrollNeverChanged",
     {kScroll, {{"deltaX", num(1)}, {"deltaY", num(2)}}},
     true,
     {kScroll, {{"deltaX", num(1)}, {"deltaY", num(2)}}}},
    {"DragMapsBothPairs",
     {kDrag,
      {{"fromNormalizedX", num(0)}, {"fromNormalizedY", num(0)}, {"toNormalizedX", num(1)}, {"toNormalizedY", num(1)}}},
     true,
     {kDrag,
      {{"fromNormalizedX", num(0.0625)},
       {"fromNormalizedY", num(50.0 / 1200)},
       {"toNormalizedX", num(0.5625)},
       {"toNormalizedY", num(650.0 / 1200)}}}},
    {"ClampedToTheScreen",
     {VantrelInputCommandKind::pointerButtonDown, {{"normalizedX", num(-5)}, {"normalizedY", num(50)}}},
     true,
     {VantrelInputCommandKind::pointerButtonDown, {{"normalizedX", num(0)}, {"normalizedY", num(1)}}}},
    {"IncompleteOrNonNumericPairsKept",
     {VantrelInputCommandKind::pointerDragMove,
      {{"normalizedX", num(0.5)}, {"fromNormalizedX", str("0.5")}, {"fromNormalizedY", num(0.5)}}},
     true,
     {VantrelInputCommandKind::pointerDragMove,
      {{"normalizedX", num(0.5)}, {"fromNormalizedX", str("0.5")}, {"fromNormalizedY", num(0.5)}}}},
};

class CropMappingTest : public testing::TestWithParam<CropCase> {};

TEST_P(CropMappingTest, PointerCommandsMoveIntoFullScreenSpace) {
  const CropCase& c = GetParam();
  const auto out = M::mapCommandThroughCaptureGeometry(
      c.command, c.withGeometry ? std::optional<MacNativeVideoCaptureGeometry>(kCrop) : std::nullopt);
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
