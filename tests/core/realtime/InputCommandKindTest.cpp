#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "core/realtime/InputCommandKind.h"

namespace vantrel {
namespace {

using Kind = VantrelInputCommandKind;

struct KindRow {
  Kind kind;
  const char* wireName;
  // isPointerOrScroll, isPointerButtonOrDrag, usesInputChannel, isInputEvent,
  // isLowLatencyEligible, isMoveOrScroll, isMoveOrGamepadState, isPointerButtonUp
  const char* flags;
};

// Declaration order; flags written out per kind from the classification table.
const KindRow kKinds[] = {
    {Kind::focusApp, "focus_app", "........"},
    {Kind::focusWindow, "focus_window", "........"},
    {Kind::keyboardText, "keyboard_text", "...XX..."},
    {Kind::keyboardShortcut, "keyboard_shortcut", "...X...."},
    {Kind::pointerClick, "pointer_click", "XX.XX..."},
    {Kind::pointerDrag, "pointer_drag", "XX.X...."},
    {Kind::pointerButtonDown, "pointer_button_down", "XX.XX..."},
    {Kind::pointerButtonUp, "pointer_button_up", "XX.XX..X"},
    {Kind::pointerDragMove, "pointer_drag_move", "XXXXXXX."},
    {Kind::pointerMove, "pointer_move", "X.XXXXX."},
    {Kind::scroll, "scroll", "X.XXXX.."},
    {Kind::clipboardSet, "clipboard_set", "........"},
    {Kind::gamepadState, "gamepad_state", "..XX..X."},
};

std::string flagsOf(Kind k) {
  std::string out;
  for (bool b : {k.isPointerOrScroll(), k.isPointerButtonOrDrag(), k.usesInputChannel(), k.isInputEvent(),
                 k.isLowLatencyEligible(), k.isMoveOrScroll(), k.isMoveOrGamepadState(), k.isPointerButtonUp()})
    out += b ? 'X' : '.';
  return out;
}

TEST(InputCommandKindTest, NamesOrderAndClassification) {
  const auto& all = Kind::allCases();
  ASSERT_EQ(std::size(kKinds), all.size());
  std::unordered_set<Kind> seen;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& row = kKinds[i];
    EXPECT_EQ(all[i], row.kind) << row.wireName;
    EXPECT_EQ(row.kind.rawValue(), row.wireName);
    EXPECT_EQ(Kind::fromRawValue(row.wireName), row.kind) << row.wireName;
    EXPECT_EQ(flagsOf(row.kind), row.flags) << row.wireName;
    EXPECT_TRUE(seen.insert(row.kind).second) << row.wireName;
  }
}

TEST(InputCommandKindTest, FromRawValueIsExact) {
  for (const char* text : {"encrypted_command", "Scroll", " scroll", "scroll ", "pointer-move", "", "gamepad"}) {
    EXPECT_FALSE(Kind::fromRawValue(text).has_value()) << "'" << text << "'";
  }
}

struct PrefixCase {
  const char* key;
  std::optional<Kind> kind;
};

const PrefixCase kPrefixCases[] = {
    {"pointer_drag_move-5E1C", Kind::pointerDragMove},
    {"pointer_drag-5E1C", Kind::pointerDrag},  // not taken for pointer_drag_move, nor the other way
    {"pointer_button_up-7F0A-11", Kind::pointerButtonUp},
    {"scroll-", Kind::scroll},  // nothing needs to follow the separator
    {"gamepad_state-x", Kind::gamepadState},
    {"keyboard_text--", Kind::keyboardText},
    {"pointer_move", std::nullopt},  // no separator
    {"Pointer_move-1", std::nullopt},
    {" pointer_move-1", std::nullopt},
    {"pointer_move_1", std::nullopt},
    {"pointer-1", std::nullopt},
    {"", std::nullopt},
    {"5E1C-pointer_move-", std::nullopt},
};

TEST(InputCommandKindTest, MatchingPrefixOfIdempotencyKeys) {
  for (const auto& c : kPrefixCases) {
    EXPECT_EQ(Kind::matchingPrefix(c.key), c.kind) << "'" << c.key << "'";
  }
  // Every kind is found by its own key form.
  for (Kind kind : Kind::allCases()) {
    EXPECT_EQ(Kind::matchingPrefix(std::string(kind.rawValue()) + "-0B6F"), kind) << kind.rawValue();
  }
}

TEST(InputCommandKindTest, JSONCodesTheWireName) {
  auto decoded = json::decode<Kind>(R"("gamepad_state")");
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, Kind::gamepadState);
  EXPECT_EQ(json::encode(Kind{Kind::pointerDragMove}).value(), R"("pointer_drag_move")");

  auto unknown = json::decode<Kind>(R"("gamepad")");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().kind(), json::DecodingError::Kind::dataCorrupted);
  auto number = json::decode<Kind>("3");
  ASSERT_FALSE(number.ok());
  EXPECT_EQ(number.error().kind(), json::DecodingError::Kind::typeMismatch);
  auto inList = json::decode<std::vector<Kind>>(R"(["scroll","SCROLL"])");
  ASSERT_FALSE(inList.ok());
  EXPECT_EQ(inList.error().path(), "[1]");
}

}  // namespace
}  // namespace vantrel
