#include "controller/viewer/ControllerInputMapper.h"

#include <array>
#include <cmath>

#include <unicode/unistr.h>

#include "core/util/UnicodeText.h"
#include "platform/x11/KeyNames.h"

namespace vantrel::MacNativeControllerInputMapper {
namespace {

struct ModifierName {
  std::uint64_t bit;
  const char* name;
};
constexpr std::array<ModifierName, 5> kModifierOrder = {{
    {MacModifierFlag::command, "command"},
    {MacModifierFlag::shift, "shift"},
    {MacModifierFlag::option, "option"},
    {MacModifierFlag::control, "control"},
    {MacModifierFlag::function, "function"},
}};

// Keys that always travel as shortcuts; their names come from the one key
// table the host's injection reads too.
constexpr std::array<std::uint16_t, 14> kSpecialKeyCodes = {36,  48,  49,  51,  53,  115, 116,
                                                            117, 119, 121, 123, 124, 125, 126};

constexpr std::uint64_t kChordMask =
    MacModifierFlag::command | MacModifierFlag::option | MacModifierFlag::control | MacModifierFlag::function;

JSONValue modifiersValue(const std::vector<std::string>& names) { return JSONValue::stringArray(names); }

// The first Unicode scalar of UTF-8 text, as UTF-8.
std::string firstScalar(const std::string& text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return text.substr(0, std::min(length, text.size()));
}

std::optional<MacNativeControllerCommand> scrollCommand(const MacNativeControllerInputEvent& event) {
  // std::round rounds halves away from zero.
  const double dx = std::isfinite(event.scrollingDeltaX) ? std::round(event.scrollingDeltaX) : 0;
  const double dy = std::isfinite(event.scrollingDeltaY) ? std::round(event.scrollingDeltaY) : 0;
  if (dx == 0 && dy == 0) return std::nullopt;
  return MacNativeControllerCommand{VantrelInputCommandKind::scroll,
                                    {{"deltaX", JSONValue::number(dx + 0.0)}, {"deltaY", JSONValue::number(dy + 0.0)}}};
}

std::optional<std::string> shortcutKeyName(const MacNativeControllerInputEvent& event) {
  if (auto special = specialKeyName(event.keyCode)) return special;
  const std::optional<std::string>& text =
      event.charactersIgnoringModifiers ? event.charactersIgnoringModifiers : event.characters;
  if (!text || text->empty() || graphemeCount(*text) != 1) return std::nullopt;
  return unicodeLowercased(firstScalar(*text));
}

std::optional<MacNativeControllerCommand> keyCommand(const MacNativeControllerInputEvent& event) {
  const auto modifiers = modifierNames(event.modifierFlags);
  if ((event.modifierFlags & kChordMask) == 0) {
    if (auto special = specialKeyName(event.keyCode)) {
      JSONObject payload{{"key", JSONValue::string(*special)}};
      if (!modifiers.empty()) payload["modifiers"] = modifiersValue(modifiers);
      return MacNativeControllerCommand{VantrelInputCommandKind::keyboardShortcut, std::move(payload)};
    }
    if (event.characters && !event.characters->empty()) {
      return MacNativeControllerCommand{VantrelInputCommandKind::keyboardText,
                                        {{"text", JSONValue::string(*event.characters)}}};
    }
    return std::nullopt;
  }
  auto key = shortcutKeyName(event);
  if (!key) return std::nullopt;
  return MacNativeControllerCommand{VantrelInputCommandKind::keyboardShortcut,
                                    {{"key", JSONValue::string(*key)}, {"modifiers", modifiersValue(modifiers)}}};
}

}  // namespace

std::vector<std::string> modifierNames(std::uint64_t flags) {
  std::vector<std::string> names;
  for (const auto& m : kModifierOrder) {
    if (flags & m.bit) names.emplace_back(m.name);
  }
  return names;
}

std::optional<std::string> specialKeyName(std::uint16_t keyCode) {
  if (std::find(kSpecialKeyCodes.begin(), kSpecialKeyCodes.end(), keyCode) == kSpecialKeyCodes.end()) {
    return std::nullopt;
  }
  for (const KeyNameEntry& entry : keyNameTable()) {
    if (entry.virtualKeyCode == keyCode) return std::string(entry.name);
  }
  return std::nullopt;
}

std::vector<MacNativeControllerCommand> command(const MacNativeControllerInputEvent& event) {
  auto out = event.kind == MacNativeControllerInputEvent::Kind::scrollWheel ? scrollCommand(event) : keyCommand(event);
  if (!out) return {};
  return {std::move(*out)};
}

MacNativeControllerCommand mapCommandThroughCaptureGeometry(
    const MacNativeControllerCommand& command, const std::optional<MacNativeVideoCaptureGeometry>& geometry) {
  if (!geometry) return command;
  switch (command.kind) {
    case VantrelInputCommandKind::pointerClick:
    case VantrelInputCommandKind::pointerDrag:
    case VantrelInputCommandKind::pointerButtonDown:
    case VantrelInputCommandKind::pointerButtonUp:
    case VantrelInputCommandKind::pointerDragMove:
    case VantrelInputCommandKind::scroll: break;
    default: return command;
  }
  const auto& crop = geometry->cropRectPixels;
  const auto& screen = geometry->screenPixelSize;
  auto clamp01 = [](double v) { return v <= 0 ? 0.0 : v > 1 ? 1.0 : v; };
  MacNativeControllerCommand mapped = command;
  for (const auto& [xKey, yKey] :
       {std::pair{"normalizedX", "normalizedY"}, std::pair{"fromNormalizedX", "fromNormalizedY"},
        std::pair{"toNormalizedX", "toNormalizedY"}}) {
    auto xi = mapped.payload.find(xKey);
    auto yi = mapped.payload.find(yKey);
    if (xi == mapped.payload.end() || yi == mapped.payload.end()) continue;
    auto x = xi->second.asNumber();
    auto y = yi->second.asNumber();
    if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) continue;
    xi->second = JSONValue::number(clamp01((static_cast<double>(crop.x) + static_cast<double>(crop.width) * *x) /
                                           static_cast<double>(screen.width)));
    yi->second = JSONValue::number(clamp01((static_cast<double>(crop.y) + static_cast<double>(crop.height) * *y) /
                                           static_cast<double>(screen.height)));
  }
  return mapped;
}

std::uint16_t keyCodeForKeysym(std::uint32_t keysym) {
  if (keysym == 0) return kUnknownKeyCode;
  // Upper-case letters share their key with the lower-case keysym.
  const std::uint32_t folded = keysym >= 'A' && keysym <= 'Z' ? keysym + ('a' - 'A') : keysym;
  for (const KeyNameEntry& entry : keyNameTable()) {
    if (entry.keysym == folded) return entry.virtualKeyCode;
  }
  return kUnknownKeyCode;
}

std::uint64_t modifierFlagsFor(const LocalKeyPress& press) {
  std::uint64_t flags = 0;
  if (press.shift) flags |= MacModifierFlag::shift;
  if (press.control) flags |= MacModifierFlag::command;
  if (press.super) flags |= MacModifierFlag::control;
  if (press.alt) flags |= MacModifierFlag::option;
  return flags;
}

MacNativeControllerInputEvent keyDownEvent(const LocalKeyPress& press) {
  MacNativeControllerInputEvent event;
  event.kind = MacNativeControllerInputEvent::Kind::keyDown;
  event.modifierFlags = modifierFlagsFor(press);
  event.keyCode = keyCodeForKeysym(press.keysym);
  // Control characters (what Control-A types) are no text.
  const bool printable =
      !press.text.empty() && static_cast<unsigned char>(press.text[0]) >= 0x20 && press.text[0] != 0x7f;
  if (printable) event.characters = press.text;
  // The key's own character: Latin-1 keysyms are their code point, Unicode
  // keysyms carry it above 0x01000000.
  std::optional<char32_t> scalar;
  if ((press.keysym >= 0x20 && press.keysym <= 0x7e) || (press.keysym >= 0xa0 && press.keysym <= 0xff)) {
    scalar = press.keysym;
  } else if (press.keysym > 0x01000000 && press.keysym <= 0x0110FFFF) {
    scalar = press.keysym - 0x01000000;
  }
  if (scalar) {
    std::string utf8;
    icu::UnicodeString(static_cast<UChar32>(*scalar)).toUTF8String(utf8);
    event.charactersIgnoringModifiers = std::move(utf8);
  }
  return event;
}

MacNativeControllerInputEvent scrollWheelEvent(int angleDeltaX, int angleDeltaY, int pixelDeltaX, int pixelDeltaY) {
  MacNativeControllerInputEvent event;
  event.kind = MacNativeControllerInputEvent::Kind::scrollWheel;
  if (pixelDeltaX != 0 || pixelDeltaY != 0) {
    event.scrollingDeltaX = pixelDeltaX;
    event.scrollingDeltaY = pixelDeltaY;
  } else {
    event.scrollingDeltaX = angleDeltaX / 120.0 * kPointsPerWheelNotch;
    event.scrollingDeltaY = angleDeltaY / 120.0 * kPointsPerWheelNotch;
  }
  return event;
}

}  // namespace vantrel::MacNativeControllerInputMapper
