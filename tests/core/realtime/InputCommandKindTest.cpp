#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "core/realtime/InputCommandKind.h"

namespace vantrel {
namespace {

using CommandKind = VantrelInputCommandKind;

struct KindRow {
  CommandKind kind;
  const char* wireName;
  // isPointerOrScroll, isPointerButtonOrDrag, usesInputChannel, isInputEvent,
  // isLowLatencyEligible, isMoveOrScroll, isMoveOrGamepadState, isPointerButtonUp
  const char* flags;
};

// Declaration order; flags written out per kind from the classification table.
const KindRow kKinds[] = {
    {CommandKind::focusApp, "focus_app", "........"},
    {CommandKind::focusWindow, "focus_window", "........"},
    {CommandKind::keyboardText, "keyboard_text", "...XX..."},
    {CommandKind::keyboardShortcut, "keyboard_shortcut", "...X...."},
    {CommandKind::pointerClick, "pointer_click", "XX.XX..."},
    {CommandKind::pointerDrag, "pointer_drag", "XX.X...."},
    {CommandKind::pointerButtonDown, "pointer_button_down", "XX.XX..."},
    {CommandKind::pointerButtonUp, "pointer_button_up", "XX.XX..X"},
    {CommandKind::pointerDragMove, "pointer_drag_move", "XXXXXXX."},
    {CommandKind::pointerMove, "pointer_move", "X.XXXXX."},
    {CommandKind::scroll, "scroll", "X.XXXX.."},
    {CommandKind::clipboardSet, "clipboard_set", "........"},
    {CommandKind::gamepadState, "gamepad_state", "..XX..X."},
};

std::string flagsOf(CommandKind k) {
  std::string out;
  for (bool b : {k.isPointerOrScroll(), k.isPointerButtonOrDrag(), k.usesInputChannel(), k.isInputEvent(),
                 k.isLowLatencyEligible(), k.isMoveOrScroll(), k.isMoveOrGamepadState(), k.isPointerButtonUp()})
    out += b ? 'X' : '.';
  return out;
}

TEST(InputCommandKindTest, NamesOrderAndClassification) {
  const auto& all = CommandKind::allCases();
  ASSERT_EQ(std::size(kKinds), all.size());
  std::unordered_set<CommandKind> seen;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& row = kKinds[i];
    EXPECT_EQ(all[i], row.kind) << row.wireName;
    EXPECT_EQ(row.kind.rawValue(), row.wireName);
    EXPECT_EQ(CommandKind::fromRawValue(row.wireName), row.kind) << row.wireName;
    EXPECT_EQ(flagsOf(row.kind), row.flags) << row.wireName;
    EXPECT_TRUE(seen.insert(row.kind).second) << row.wireName;
  }
}

TEST(InputCommandKindTest, FromRawValueIsExact) {
  for (const char* text : {"encrypted_command", "Scroll", " scroll", "scroll ", "pointer-move", "", "gamepad"}) {
    EXPECT_FALSE(CommandKind::fromRawValue(text).has_value()) << "'" << text << "'";
  }
}

struct PrefixCase {
  const char* key;
  std::optional<CommandKind> kind;
};

const PrefixCase kPrefixCases[] = {
    {"pointer_drag_move-5E1C", CommandKind::pointerDragMove},
    {"pointer_drag-5E1C", CommandKind::pointerDrag},  // not taken for pointer_drag_move, nor the other way
    {"pointer_button_up-7F0A-11", CommandKind::pointerButtonUp},
    {"scroll-", CommandKind::scroll},  // nothing needs to follow the separator
    {"gamepad_state-x", CommandKind::gamepadState},
    {"keyboard_text--", CommandKind::keyboardText},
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
    EXPECT_EQ(CommandKind::matchingPrefix(c.key), c.kind) << "'" << c.key << "'";
  }
  // Every kind is found by its own key form.
  for (CommandKind kind : CommandKind::allCases()) {
    EXPECT_EQ(CommandKind::matchingPrefix(std::string(kind.rawValue()) + "-0B6F"), kind) << kind.rawValue();
  }
}

TEST(InputCommandKindTest, JSONCodesTheWireName) {
  auto decoded = json::decode<CommandKind>(R"("gamepad_state")");
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, CommandKind::gamepadState);
  EXPECT_EQ(json::encode(CommandKind{CommandKind::pointerDragMove}).value(), R"("pointer_drag_move")");

  auto unknown = json::decode<CommandKind>(R"("gamepad")");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().kind(), json::DecodingError::Kind::dataCorrupted);
  auto number = json::decode<CommandKind>("3");
  ASSERT_FALSE(number.ok());
  EXPECT_EQ(number.error().kind(), json::DecodingError::Kind::typeMismatch);
  auto inList = json::decode<std::vector<CommandKind>>(R"(["scroll","SCROLL"])");
  ASSERT_FALSE(inList.ok());
  EXPECT_EQ(inList.error().path(), "[1]");
}

}  // namespace
}  // namespace vantrel
