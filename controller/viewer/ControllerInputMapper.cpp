#include "controller/viewer/ControllerInputMapper.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include <unicode/unistr.h>

#include "core/util/UnicodeText.h"
#include "platform/x11/KeyNames.h"

namespace vantrel::MacNativeControllerInputMapper {
namespace {

// Keys that always travel as shortcuts; their names come from the one key
// table the host's injection reads too.
constexpr std::array<std::string_view, 14> kSpecialKeyNames = {
    "return",        "tab", "space",    "delete", "escape", "home", "pageup",
    "forwarddelete", "end", "pagedown", "left",   "right",  "down", "up"};

// The first Unicode scalar of UTF-8 text, as UTF-8.
std::string firstScalar(const std::string& text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return text.substr(0, std::min(length, text.size()));
}

// The key's own character: Latin-1 keysyms are their code point, Unicode
// keysyms carry it above 0x01000000.
std::optional<std::string> keysymCharacter(std::uint32_t keysym) {
  std::optional<char32_t> scalar;
  if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) {
    scalar = keysym;
  } else if (keysym > 0x01000000 && keysym <= 0x0110FFFF) {
    scalar = keysym - 0x01000000;
  }
  if (!scalar) return std::nullopt;
  std::string utf8;
  icu::UnicodeString(static_cast<UChar32>(*scalar)).toUTF8String(utf8);
  return utf8;
}

// What the press typed; control characters (what Control-A types) are no
// text.
std::optional<std::string> typedText(const LocalKeyPress& press) {
  const bool printable =
      !press.text.empty() && static_cast<unsigned char>(press.text[0]) >= 0x20 && press.text[0] != 0x7f;
  if (!printable) return std::nullopt;
  return press.text;
}

HostCommand shortcut(std::string key, std::vector<std::string> modifiers) {
  KeyboardShortcutCommand command{std::move(key), std::nullopt, std::nullopt};
  if (!modifiers.empty()) command.modifiers = std::move(modifiers);
  return command;
}

}  // namespace

std::vector<std::string> modifierNames(const LocalKeyPress& press) {
  std::vector<std::string> names;
  if (press.control) names.emplace_back("command");
  if (press.shift) names.emplace_back("shift");
  if (press.alt) names.emplace_back("option");
  if (press.super) names.emplace_back("control");
  return names;
}

std::optional<std::string> specialKeyName(std::uint32_t keysym) {
  if (keysym == 0) return std::nullopt;
  for (const KeyNameEntry& entry : keyNameTable()) {
    if (entry.keysym != keysym) continue;
    // The first name of a key is its wire name ("return" before "enter").
    if (std::find(kSpecialKeyNames.begin(), kSpecialKeyNames.end(), entry.name) == kSpecialKeyNames.end()) break;
    return std::string(entry.name);
  }
  return std::nullopt;
}

std::optional<HostCommand> keyCommand(const LocalKeyPress& press) {
  const auto modifiers = modifierNames(press);
  const auto special = specialKeyName(press.keysym);
  // Shift alone still types: only a chord turns a character into a shortcut.
  if (!press.control && !press.alt && !press.super) {
    if (special) return shortcut(*special, modifiers);
    if (auto text = typedText(press)) return KeyboardTextCommand{std::move(text), {}};
    return std::nullopt;
  }
  if (special) return shortcut(*special, modifiers);
  auto character = keysymCharacter(press.keysym);
  if (!character) character = typedText(press);
  if (!character || character->empty() || graphemeCount(*character) != 1) return std::nullopt;
  return shortcut(unicodeLowercased(firstScalar(*character)), modifiers);
}

std::optional<VantrelInputCommandKind> inputKind(const HostCommand& command) {
  return VantrelInputCommandKind::fromRawValue(commandType(command));
}

HostCommand mapCommandThroughCaptureGeometry(const HostCommand& command,
                                             const std::optional<MacNativeVideoCaptureGeometry>& geometry) {
  if (!geometry) return command;
  const auto& crop = geometry->cropRectPixels;
  const auto& screen = geometry->screenPixelSize;
  auto clamp01 = [](double v) { return v <= 0 ? 0.0 : v > 1 ? 1.0 : v; };
  auto map = [&](PointerTarget& target) {
    if (!target.normalized) return;
    auto& [x, y] = *target.normalized;
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    x = clamp01((static_cast<double>(crop.x) + static_cast<double>(crop.width) * x) /
                static_cast<double>(screen.width));
    y = clamp01((static_cast<double>(crop.y) + static_cast<double>(crop.height) * y) /
                static_cast<double>(screen.height));
  };
  HostCommand mapped = command;
  std::visit(
      [&](auto& c) {
        if constexpr (requires { c.at; }) map(c.at);
        if constexpr (requires { c.from; }) map(c.from);
        if constexpr (requires { c.to; }) map(c.to);
      },
      mapped);
  return mapped;
}

LocalWheelTurn wheelTurn(int angleDeltaX, int angleDeltaY, int pixelDeltaX, int pixelDeltaY) {
  if (pixelDeltaX != 0 || pixelDeltaY != 0) return {static_cast<double>(pixelDeltaX), static_cast<double>(pixelDeltaY)};
  return {angleDeltaX / 120.0 * kPointsPerWheelNotch, angleDeltaY / 120.0 * kPointsPerWheelNotch};
}

std::optional<ScrollCommand> scrollCommand(const LocalWheelTurn& turn) {
  // std::round rounds halves away from zero.
  auto steps = [](double v) -> std::int32_t {
    if (!std::isfinite(v)) return 0;
    return static_cast<std::int32_t>(std::clamp(std::round(v), -2147483647.0, 2147483647.0));
  };
  const std::int32_t dx = steps(turn.deltaX);
  const std::int32_t dy = steps(turn.deltaY);
  if (dx == 0 && dy == 0) return std::nullopt;
  return ScrollCommand{dx, dy, {}};
}

}  // namespace vantrel::MacNativeControllerInputMapper
