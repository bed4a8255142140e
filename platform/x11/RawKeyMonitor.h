#pragma once
// Key presses anywhere on the X display, whichever window has the focus:
// XInput2 raw key events on a connection of its own. It only observes (X
// gives no way to swallow another client's keys). The owner watches `fd()`
// for input and calls `drain`.

#include <functional>
#include <memory>
#include <string>

#include "platform/x11/KeyNames.h"

namespace vantrel {

class RawKeyMonitor {
 public:
  using Handler = std::function<void(KeySym keysym, ModifierSet held)>;

  // Absent (with the reason in `whyNot`) when the display cannot be opened
  // or lacks XInput 2. Empty `display`: $DISPLAY.
  static std::unique_ptr<RawKeyMonitor> open(const std::string& display, std::string& whyNot);
  ~RawKeyMonitor();
  RawKeyMonitor(const RawKeyMonitor&) = delete;
  RawKeyMonitor& operator=(const RawKeyMonitor&) = delete;

  int fd() const;
  // Handles every queued event: each press of a key that is not itself a
  // modifier goes to `handler` with the modifiers held at that moment.
  void drain(const Handler& handler);

 private:
  struct State;
  explicit RawKeyMonitor(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vantrel
