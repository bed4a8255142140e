#pragma once
// The controller window's key-down and scroll events as the keyboard and
// scroll commands the host executes, and the screens' pointer commands moved
// from the cropped video into the host's full-screen space. Pure functions;
// the window bridge calls them on the main thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "controller/viewer/NativeVideoRenderer.h"
#include "core/realtime/InputCommandKind.h"
#include "core/realtime/JSONValue.h"

namespace vantrel {

// Modifier bits of a key event as the wire's controllers report them.
namespace MacModifierFlag {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t function = 0x800000;
}  // namespace MacModifierFlag

struct MacNativeControllerInputEvent {
  enum class Kind { scrollWheel, keyDown };
  Kind kind = Kind::keyDown;
  std::uint64_t modifierFlags = 0;
  double scrollingDeltaX = 0;
  double scrollingDeltaY = 0;
  std::optional<std::string> characters;
  std::optional<std::string> charactersIgnoringModifiers;
  std::uint16_t keyCode = 0;
  friend bool operator==(const MacNativeControllerInputEvent&, const MacNativeControllerInputEvent&) = default;
};

struct MacNativeControllerCommand {
  VantrelInputCommandKind kind = VantrelInputCommandKind::scroll;
  JSONObject payload;
  friend bool operator==(const MacNativeControllerCommand&, const MacNativeControllerCommand&) = default;
};

namespace MacNativeControllerInputMapper {

// Held modifiers by wire name, in the order command, shift, option,
// control, function.
std::vector<std::string> modifierNames(std::uint64_t flags);
// The name of a key that always travels as a shortcut (return, arrows, ...).
std::optional<std::string> specialKeyName(std::uint16_t keyCode);

// Empty or one command.
std::vector<MacNativeControllerCommand> command(const MacNativeControllerInputEvent& event);

// Pointer positions (0 ... 1 in the video) re-expressed in the host's whole
// screen when the video shows only part of it.
MacNativeControllerCommand mapCommandThroughCaptureGeometry(
    const MacNativeControllerCommand& command, const std::optional<MacNativeVideoCaptureGeometry>& geometry);

// ---- this machine's events, as the window sees them ----

// A key press described without the toolkit: the X keysym of the key, the
// held modifiers and the text it typed.
struct LocalKeyPress {
  std::uint32_t keysym = 0;
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool super = false;
  std::string text;
};

// The key code a key press stands for; kUnknownKeyCode for a key the table
// does not know (never 0, which is "a").
inline constexpr std::uint16_t kUnknownKeyCode = 0xFFFF;
std::uint16_t keyCodeForKeysym(std::uint32_t keysym);

// Local Control travels as "command" (so Control-C copies on the host),
// Super as "control", Alt as "option".
std::uint64_t modifierFlagsFor(const LocalKeyPress& press);
MacNativeControllerInputEvent keyDownEvent(const LocalKeyPress& press);

// Host scroll points per wheel notch: one wheel step on the host.
inline constexpr double kPointsPerWheelNotch = 40;
// A wheel event in eighths of a degree (120 a notch) or, from a touchpad,
// in pixels (used when present); positive y scrolls up.
MacNativeControllerInputEvent scrollWheelEvent(int angleDeltaX, int angleDeltaY, int pixelDeltaX, int pixelDeltaY);

}  // namespace MacNativeControllerInputMapper

}  // namespace vantrel
