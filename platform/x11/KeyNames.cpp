#include "platform/x11/KeyNames.h"

#define XK_MISCELLANY
#define XK_LATIN1
#include <X11/XF86keysym.h>
#include <X11/keysymdef.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace vantrel {
namespace {

// Names as a controller sends them, with the key codes controllers send kept
// beside the Linux keysym. "command" is Control here: a remote Command-C must
// copy in Linux applications.
constexpr KeyNameEntry kKeys[] = {
    // letters
    {"a", XK_a, 0},
    {"s", XK_s, 1},
    {"d", XK_d, 2},
    {"f", XK_f, 3},
    {"h", XK_h, 4},
    {"g", XK_g, 5},
    {"z", XK_z, 6},
    {"x", XK_x, 7},
    {"c", XK_c, 8},
    {"v", XK_v, 9},
    {"b", XK_b, 11},
    {"q", XK_q, 12},
    {"w", XK_w, 13},
    {"e", XK_e, 14},
    {"r", XK_r, 15},
    {"y", XK_y, 16},
    {"t", XK_t, 17},
    {"o", XK_o, 31},
    {"u", XK_u, 32},
    {"i", XK_i, 34},
    {"p", XK_p, 35},
    {"l", XK_l, 37},
    {"j", XK_j, 38},
    {"k", XK_k, 40},
    {"n", XK_n, 45},
    {"m", XK_m, 46},
    // digits
    {"1", XK_1, 18},
    {"2", XK_2, 19},
    {"3", XK_3, 20},
    {"4", XK_4, 21},
    {"6", XK_6, 22},
    {"5", XK_5, 23},
    {"9", XK_9, 25},
    {"7", XK_7, 26},
    {"8", XK_8, 28},
    {"0", XK_0, 29},
    // punctuation by name
    {"equal", XK_equal, 24},
    {"minus", XK_minus, 27},
    {"rightbracket", XK_bracketright, 30},
    {"leftbracket", XK_bracketleft, 33},
    {"quote", XK_apostrophe, 39},
    {"semicolon", XK_semicolon, 41},
    {"backslash", XK_backslash, 42},
    {"comma", XK_comma, 43},
    {"slash", XK_slash, 44},
    {"period", XK_period, 47},
    {"grave", XK_grave, 50},
    // punctuation by character ("-" cannot be reached: normalization drops it)
    {"=", XK_equal, 24},
    {"]", XK_bracketright, 30},
    {"[", XK_bracketleft, 33},
    {"'", XK_apostrophe, 39},
    {";", XK_semicolon, 41},
    {"\\", XK_backslash, 42},
    {",", XK_comma, 43},
    {"/", XK_slash, 44},
    {".", XK_period, 47},
    {"`", XK_grave, 50},
    // editing and whitespace
    {"return", XK_Return, 36},
    {"enter", XK_Return, 36},
    {"tab", XK_Tab, 48},
    {"space", XK_space, 49},
    {"delete", XK_BackSpace, 51},
    {"backspace", XK_BackSpace, 51},
    {"escape", XK_Escape, 53},
    {"esc", XK_Escape, 53},
    {"forwarddelete", XK_Delete, 117},
    {"help", XK_Help, 114},
    // navigation
    {"home", XK_Home, 115},
    {"end", XK_End, 119},
    {"pageup", XK_Page_Up, 116},
    {"pagedown", XK_Page_Down, 121},
    {"left", XK_Left, 123},
    {"leftarrow", XK_Left, 123},
    {"right", XK_Right, 124},
    {"rightarrow", XK_Right, 124},
    {"down", XK_Down, 125},
    {"downarrow", XK_Down, 125},
    {"up", XK_Up, 126},
    {"uparrow", XK_Up, 126},
    // modifier keys; the function key has no Linux twin
    {"command", XK_Control_L, 55},
    {"shift", XK_Shift_L, 56},
    {"capslock", XK_Caps_Lock, 57},
    {"option", XK_Alt_L, 58},
    {"control", XK_Control_L, 59},
    {"rightshift", XK_Shift_R, 60},
    {"rightoption", XK_Alt_R, 61},
    {"rightcontrol", XK_Control_R, 62},
    {"function", 0, 63},
    // function keys
    {"f1", XK_F1, 122},
    {"f2", XK_F2, 120},
    {"f3", XK_F3, 99},
    {"f4", XK_F4, 118},
    {"f5", XK_F5, 96},
    {"f6", XK_F6, 97},
    {"f7", XK_F7, 98},
    {"f8", XK_F8, 100},
    {"f9", XK_F9, 101},
    {"f10", XK_F10, 109},
    {"f11", XK_F11, 103},
    {"f12", XK_F12, 111},
    {"f13", XK_F13, 105},
    {"f14", XK_F14, 107},
    {"f15", XK_F15, 113},
    {"f16", XK_F16, 106},
    {"f17", XK_F17, 64},
    {"f18", XK_F18, 79},
    {"f19", XK_F19, 80},
    {"f20", XK_F20, 90},
    // media
    {"volumeup", XF86XK_AudioRaiseVolume, 72},
    {"volumedown", XF86XK_AudioLowerVolume, 73},
    {"mute", XF86XK_AudioMute, 74},
};

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::vector<Modifier> orderedModifiers(ModifierSet set) {
  std::vector<Modifier> out;
  for (Modifier m : {Modifier::shift, Modifier::control, Modifier::alt, Modifier::super}) {
    if (set.contains(m)) out.push_back(m);
  }
  return out;
}

KeySym modifierKeysym(Modifier m) {
  switch (m) {
    case Modifier::shift: return XK_Shift_L;
    case Modifier::control: return XK_Control_L;
    case Modifier::alt: return XK_Alt_L;
    case Modifier::super: return XK_Super_L;
  }
  return 0;
}

std::optional<Modifier> modifierForWireName(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "command" || lower == "cmd" || lower == "meta" || lower == "control" || lower == "ctrl") {
    return Modifier::control;
  }
  if (lower == "option" || lower == "alt") return Modifier::alt;
  if (lower == "shift") return Modifier::shift;
  return std::nullopt;
}

ModifierSet modifiersForWireNames(std::span<const std::string> names) {
  ModifierSet set;
  for (const auto& name : names) {
    if (auto m = modifierForWireName(name)) set.insert(*m);
  }
  return set;
}

std::span<const KeyNameEntry> keyNameTable() { return kKeys; }

std::string normalizedKeyName(std::string_view name) {
  while (!name.empty() && isTrimmed(name.front())) name.remove_prefix(1);
  while (!name.empty() && isTrimmed(name.back())) name.remove_suffix(1);
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == ' ' || c == '_' || c == '-') continue;
    out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

std::optional<KeyNameEntry> keyForName(std::string_view name) {
  const std::string normalized = normalizedKeyName(name);
  for (const auto& entry : kKeys) {
    if (entry.name == normalized) return entry;
  }
  return std::nullopt;
}

KeySym keysymForCodePoint(char32_t cp) {
  if (cp == U'\n' || cp == U'\r') return XK_Return;
  if (cp == U'\t') return XK_Tab;
  if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return static_cast<KeySym>(cp);
  return 0x01000000u + static_cast<KeySym>(cp);
}

}  // namespace vantrel
