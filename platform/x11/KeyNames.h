#pragma once
// The key names a controller sends (shortcut keys, held keys) and the wire's
// modifier names, mapped in this one place to X keysyms and modifier sets.
// No Xlib include: keysyms are plain numbers here.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// An X keysym (X11/keysymdef.h values).
using KeySym = std::uint32_t;

// The Linux modifiers we inject.
enum class Modifier : std::uint8_t { shift = 1, control = 2, alt = 4, super = 8 };

class ModifierSet {
 public:
  constexpr ModifierSet() = default;
  constexpr ModifierSet(std::initializer_list<Modifier> list) {
    for (Modifier m : list) bits_ |= static_cast<std::uint8_t>(m);
  }
  constexpr bool contains(Modifier m) const { return (bits_ & static_cast<std::uint8_t>(m)) != 0; }
  constexpr void insert(Modifier m) { bits_ |= static_cast<std::uint8_t>(m); }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr std::uint8_t bits() const { return bits_; }
  friend constexpr bool operator==(ModifierSet, ModifierSet) = default;

 private:
  std::uint8_t bits_ = 0;
};

// Modifiers in press order (shift, control, alt, super); release reverses it.
std::vector<Modifier> orderedModifiers(ModifierSet set);
// The left-hand key of a modifier (Shift_L, Control_L, Alt_L, Super_L).
KeySym modifierKeysym(Modifier m);

// Insert, which has no wire name: Shift+Insert pastes in X terminals and in
// toolkit text fields alike, where Control+V would be a terminal's
// quoted-insert.
inline constexpr KeySym kInsertKeysym = 0xff63;

// The session overlay's two key commands as people here name them: the
// wire's "command" is Control on this platform.
inline constexpr std::string_view kSessionOverlayKeyHint =
    "Control-Escape disconnects. Control-Shift-Escape locks down access.";

// One wire modifier name, lower-cased (not trimmed): "command", "cmd",
// "meta", "control", "ctrl" → control; "option", "alt" → alt; "shift" →
// shift. The function modifier ("function", "fn") is known and dropped;
// unknown names are ignored too. Both give nothing.
std::optional<Modifier> modifierForWireName(std::string_view name);
ModifierSet modifiersForWireNames(std::span<const std::string> names);

struct KeyNameEntry {
  std::string_view name;         // normalized name, as looked up
  KeySym keysym;                 // 0 for a known key with no Linux twin ("function")
  std::uint16_t virtualKeyCode;  // the code controllers send for the same key
};

// Every known key name, in table order.
std::span<const KeyNameEntry> keyNameTable();

// Trims white space and newlines at both ends, lower-cases ASCII, then drops
// every space, underscore and hyphen: " Page_Down " → "pagedown".
std::string normalizedKeyName(std::string_view name);

// The table entry for a key name after normalization; absent when unknown.
std::optional<KeyNameEntry> keyForName(std::string_view name);

// The keysym for a Unicode scalar value typed as text: Latin-1 keeps its
// value, "\n" and "\r" are Return, "\t" Tab, everything else 0x01000000 + cp.
KeySym keysymForCodePoint(char32_t codePoint);

}  // namespace vantrel
