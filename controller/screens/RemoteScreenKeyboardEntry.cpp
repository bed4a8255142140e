#include "controller/screens/RemoteScreenKeyboardEntry.h"

#include "core/identity/UUID.h"

namespace vantrel {

RemoteScreenKeyboardEntry::RemoteScreenKeyboardEntry() : keyboardResetID(randomUUIDString()) {}

void RemoteScreenKeyboardEntry::open(const std::string& controlsMode) {
  suppressKeyboardForwarding = true;
  // The mode before the first opening is the one kept.
  if (!controlsModeBeforeKeyboard) controlsModeBeforeKeyboard = controlsMode;
  keyboardBuffer.clear();
  keyboardResetID = randomUUIDString();
  keyboardControlsHidden = keyboardControlsMode == "minimal";
  keyboardEntryVisible = true;
}

void RemoteScreenKeyboardEntry::focusAfterOpening() {
  suppressKeyboardForwarding = false;
  keyboardFocused = true;
}

std::string RemoteScreenKeyboardEntry::effectiveControlsMode(const std::string& controlsMode) const {
  if (keyboardEntryVisible) return keyboardControlsMode;
  if (keyboardControlsHidden) return "minimal";
  return controlsMode;
}

}  // namespace vantrel
