#pragma once
// The controller window's key presses and wheel turns as the keyboard and
// scroll commands the host executes, and the screens' pointer commands moved
// from the cropped video into the host's full-screen space. Pure functions;
// the window bridge calls them on the main thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "controller/viewer/NativeVideoRenderer.h"
#include "core/model/CommandRecords.h"
#include "core/realtime/InputCommandKind.h"

namespace vantrel {

namespace MacNativeControllerInputMapper {

// The input kind of a command; absent for the other families (apps,
// windows, clipboard).
std::optional<VantrelInputCommandKind> inputKind(const HostCommand& command);

// Pointer positions (0 ... 1 in the video) re-expressed in the host's whole
// screen when the video shows only part of it.
HostCommand mapCommandThroughCaptureGeometry(const HostCommand& command,
                                             const std::optional<MacNativeVideoCaptureGeometry>& geometry);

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

// Held modifiers by wire name, in the order command, shift, option,
// control: local Control travels as "command" (so Control-C copies on the
// host), Super as "control", Alt as "option".
std::vector<std::string> modifierNames(const LocalKeyPress& press);
// The wire name of a key that always travels as a shortcut (return, arrows,
// ...), read from the host's own key table.
std::optional<std::string> specialKeyName(std::uint32_t keysym);

// The keyboard command a press stands for: a special key or a chord as a
// shortcut, plain typing as text; absent when it names nothing the host
// could type.
std::optional<HostCommand> keyCommand(const LocalKeyPress& press);

// A wheel turn in host scroll points; positive y scrolls up.
struct LocalWheelTurn {
  double deltaX = 0;
  double deltaY = 0;
};
// Host scroll points per wheel notch: one wheel step on the host.
inline constexpr double kPointsPerWheelNotch = 40;
// A wheel event in eighths of a degree (120 a notch) or, from a touchpad,
// in pixels (used when present).
LocalWheelTurn wheelTurn(int angleDeltaX, int angleDeltaY, int pixelDeltaX, int pixelDeltaY);
// The scroll command of a turn, rounded to whole points; absent below one.
std::optional<ScrollCommand> scrollCommand(const LocalWheelTurn& turn);

}  // namespace MacNativeControllerInputMapper

}  // namespace vantrel
