#pragma once
// Synthetic pointer, scroll and keyboard input on the host's display.
// Coordinates are global display points: the origin is the top-left corner of
// the main display (see DisplayInfo.h), y grows downwards; the X11 backend
// translates them to root-window pixels and rounds to the nearest pixel.
// Every call has sent its events when it returns true, in order with every
// later call; only the calls that report the pointer's position wait for
// the X server's reply. Calls are serialised internally; any thread may
// make them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/x11/KeyNames.h"

namespace vantrel {

struct GlobalPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const GlobalPoint&, const GlobalPoint&) = default;
};

// A pointer button. `other` carries the X button number (8 and 9 are the
// usual back/forward buttons); the three named ones map to X buttons 1, 3, 2.
struct PointerButton {
  enum class Kind : std::uint8_t { left, right, middle, other };
  Kind kind = Kind::left;
  int otherNumber = 0;

  static constexpr PointerButton left() { return {Kind::left, 0}; }
  static constexpr PointerButton right() { return {Kind::right, 0}; }
  static constexpr PointerButton middle() { return {Kind::middle, 0}; }
  static constexpr PointerButton other(int xButtonNumber) { return {Kind::other, xButtonNumber}; }

  // The X core button number (1 left, 2 middle, 3 right, n for other(n)).
  constexpr int xButtonNumber() const {
    switch (kind) {
      case Kind::left: return 1;
      case Kind::middle: return 2;
      case Kind::right: return 3;
      case Kind::other: return otherNumber;
    }
    return 1;
  }
  friend bool operator==(const PointerButton&, const PointerButton&) = default;
};

enum class ButtonPhase : std::uint8_t { down, up };

class InputInjector {
 public:
  // Pixels of scroll delta that make one wheel step (one press of X button
  // 4, 5, 6 or 7). Smaller deltas accumulate until they reach a step.
  static constexpr int kScrollPixelsPerStep = 40;

  InputInjector() = default;
  InputInjector(const InputInjector&) = delete;
  InputInjector& operator=(const InputInjector&) = delete;
  virtual ~InputInjector() = default;

  // Current pointer location; absent when it cannot be read.
  virtual std::optional<GlobalPoint> pointerLocation() = 0;
  // Warps the pointer to `point` (a motion event reaches the window under it).
  virtual bool movePointer(GlobalPoint point) = 0;
  // Moves the pointer by whole pixels from wherever it is and gives where it
  // ended, in one exchange with the display server (no reading of the
  // position first). The server keeps the pointer on the screen, not on the
  // main display. Absent when this backend cannot, or the move failed: the
  // caller then reads the position and moves to the target itself.
  virtual std::optional<GlobalPoint> movePointerBy(int dx, int dy) {
    (void)dx;
    (void)dy;
    return std::nullopt;
  }
  // Presses or releases `button` where the pointer is.
  virtual bool pointerButton(PointerButton button, ButtonPhase phase) = 0;
  // `clickCount` down/up pairs with no pause (X clients count multi-clicks by
  // timing). Counts below 1 click once.
  virtual bool click(PointerButton button, int clickCount) = 0;

  // Scroll by pixel deltas in the wire's senses: positive deltaY scrolls up
  // (button 4), negative down (5); positive deltaX scrolls left (6), negative
  // right (7). The remainder below one step is kept per axis and dropped when
  // that axis changes direction.
  virtual bool scroll(int deltaX, int deltaY) = 0;

  // One key by X keysym (see KeyNames.h). Keysyms missing from the keyboard
  // map are bound to a spare keycode first.
  virtual bool key(KeySym keysym, ButtonPhase phase) = 0;
  // Presses (down) or releases (up) the left-hand key of every modifier in
  // `modifiers`.
  virtual bool modifiers(ModifierSet modifiers, ButtonPhase phase) = 0;
  // Presses the modifiers, then `repeatCount` down/up pairs of `keysym`, then
  // releases the modifiers in reverse order.
  virtual bool shortcut(KeySym keysym, ModifierSet modifiers, int repeatCount) = 0;
  // Types UTF-8 text one character at a time; characters missing from the
  // keymap (any script) are typed through a temporarily rebound keycode.
  // "\n", "\r" and "\r\n" each type one Return, "\t" Tab. Invalid UTF-8
  // is refused before anything is typed.
  virtual bool typeText(std::string_view utf8) = 0;

  // Why input cannot be injected on this host ("input unavailable: no X
  // display"); empty when it can. Commands add it to the failure they report.
  virtual std::string unavailableReason() const { return {}; }
};

// Opens its own connection to `displayName` ("" = $DISPLAY). Null when the
// display cannot be opened or lacks the XTest extension.
std::unique_ptr<InputInjector> makeX11InputInjector(const std::string& displayName = {});

// Stands in where input cannot be injected: every call fails, the pointer
// location is unknown, and unavailableReason() answers `reason`.
std::unique_ptr<InputInjector> makeUnavailableInputInjector(std::string reason);

}  // namespace vantrel
