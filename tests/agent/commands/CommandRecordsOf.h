#pragma once
// The record a handler gets for a payload handed to it directly: a number
// the host would refuse reads as absent, as the handler would have read it.

#include <string_view>
#include <variant>

#include "core/model/CommandRecords.h"

namespace vantrel::recordsof {

template <class Record>
Record recordOf(std::string_view type, const JSONObject& payload) {
  return std::get<Record>(decodeHostCommand(type, payload, CommandChecking::none)->value());
}

inline FocusAppCommand focusApp(const JSONObject& p) { return recordOf<FocusAppCommand>("focus_app", p); }
inline OpenAppCommand openApp(const JSONObject& p) { return recordOf<OpenAppCommand>("open_app", p); }
inline FocusWindowCommand focusWindow(const JSONObject& p) { return recordOf<FocusWindowCommand>("focus_window", p); }
inline KeyboardTextCommand keyboardText(const JSONObject& p) {
  return recordOf<KeyboardTextCommand>("keyboard_text", p);
}
inline KeyboardShortcutCommand shortcut(const JSONObject& p) {
  return recordOf<KeyboardShortcutCommand>("keyboard_shortcut", p);
}
inline PointerClickCommand click(const JSONObject& p) { return recordOf<PointerClickCommand>("pointer_click", p); }
inline PointerButtonCommand button(const JSONObject& p, bool pressed) {
  return recordOf<PointerButtonCommand>(pressed ? "pointer_button_down" : "pointer_button_up", p);
}
inline PointerDragCommand drag(const JSONObject& p) { return recordOf<PointerDragCommand>("pointer_drag", p); }
inline PointerDragMoveCommand dragMove(const JSONObject& p) {
  return recordOf<PointerDragMoveCommand>("pointer_drag_move", p);
}
inline PointerMoveCommand move(const JSONObject& p) { return recordOf<PointerMoveCommand>("pointer_move", p); }
inline ScrollCommand scroll(const JSONObject& p) { return recordOf<ScrollCommand>("scroll", p); }
inline GamepadStateCommand gamepad(const JSONObject& p) { return recordOf<GamepadStateCommand>("gamepad_state", p); }
inline ClipboardSetCommand clipboardSet(const JSONObject& p) {
  return recordOf<ClipboardSetCommand>("clipboard_set", p);
}
inline ClipboardPasteCommand paste(const JSONObject& p) {
  return recordOf<ClipboardPasteCommand>("clipboard_paste", p);
}

inline PhoneMediaUploadBeginCommand uploadBegin(const JSONObject& p) {
  return decodePhoneMediaUploadBegin(p, CommandChecking::none).value();
}
inline PhoneMediaUploadChunkCommand uploadChunk(const JSONObject& p) {
  return decodePhoneMediaUploadChunk(p, CommandChecking::none).value();
}
inline PhoneMediaUploadFinishCommand uploadFinish(const JSONObject& p) { return decodePhoneMediaUploadFinish(p); }
inline PhoneMediaUploadCancelCommand uploadCancel(const JSONObject& p) { return decodePhoneMediaUploadCancel(p); }

}  // namespace vantrel::recordsof
