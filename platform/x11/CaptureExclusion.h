#pragma once
// Windows kept out of what the screen grabs see (the session pill): X has
// no such flag, so the grabs repaint a marked window's rectangle from the
// windows stacked beneath it. That needs their contents where the marked
// window covers them, which the Composite extension keeps while the
// top-level windows are redirected; this object holds that redirection
// (the server still paints the screen) for as long as it lives, on a
// connection of its own.

#include <memory>
#include <string>

namespace vantrel {

class CaptureExclusion {
 public:
  // Absent (with the reason in `whyNot`) when the display cannot be opened
  // or lacks Composite. Empty `display`: $DISPLAY. Open it before mapping
  // the windows to exclude, so what lies beneath them is kept from the start.
  static std::unique_ptr<CaptureExclusion> open(const std::string& display, std::string& whyNot);
  ~CaptureExclusion();
  CaptureExclusion(const CaptureExclusion&) = delete;
  CaptureExclusion& operator=(const CaptureExclusion&) = delete;

  // Marks a top-level window (a child of the root) as kept out of grabs.
  // Mark it before mapping it: the grabs look again on every map.
  bool exclude(unsigned long window);

 private:
  struct State;
  explicit CaptureExclusion(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vantrel
