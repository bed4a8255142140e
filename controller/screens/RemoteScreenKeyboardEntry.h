#pragma once
// The full-screen remote screen's keyboard-entry state. There is no
// on-screen text field: typing reaches the host through the controller
// window's own key capture. Opening the entry switches the screen to its
// own controls mode and stays open for the life of the screen.

#include <optional>
#include <string>

namespace vantrel {

struct RemoteScreenKeyboardEntry {
  // The screen's stored setting: while true, a tap opens the entry.
  static constexpr std::string_view kAutoOpenKey = "vantrel.fullScreenKeyboardAutoOpenEnabled";

  bool keyboardEntryVisible = false;
  // Controls modes by their raw values ("all", "essentials", "minimal").
  std::string keyboardControlsMode = "minimal";
  bool keyboardControlsHidden = false;
  std::optional<std::string> controlsModeBeforeKeyboard;
  std::string keyboardBuffer;
  std::string keyboardResetID;
  bool suppressKeyboardForwarding = false;
  bool keyboardFocused = false;

  RemoteScreenKeyboardEntry();

  // Opens the entry over the screen's `controlsMode`; the screen closes its
  // menus and switcher with it, and calls focusAfterOpening on the next turn.
  void open(const std::string& controlsMode);
  void focusAfterOpening();
  // The mode the display geometry follows, given the screen's own.
  std::string effectiveControlsMode(const std::string& controlsMode) const;
};

}  // namespace vantrel
