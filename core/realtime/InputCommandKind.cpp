#include "core/realtime/InputCommandKind.h"

#include <string>

namespace vantrel {

namespace {

using CommandKind = VantrelInputCommandKind;

constexpr std::array<std::string_view, CommandKind::kCount> kWireNames = {
    "focus_app",    "focus_window",        "keyboard_text",     "keyboard_shortcut", "pointer_click",
    "pointer_drag", "pointer_button_down", "pointer_button_up", "pointer_drag_move", "pointer_move",
    "scroll",       "clipboard_set",       "gamepad_state",
};

constexpr std::array<CommandKind, CommandKind::kCount> kAllCases = {
    CommandKind::focusApp,          CommandKind::focusWindow,     CommandKind::keyboardText,
    CommandKind::keyboardShortcut,  CommandKind::pointerClick,    CommandKind::pointerDrag,
    CommandKind::pointerButtonDown, CommandKind::pointerButtonUp, CommandKind::pointerDragMove,
    CommandKind::pointerMove,       CommandKind::scroll,          CommandKind::clipboardSet,
    CommandKind::gamepadState,
};

}  // namespace

std::string_view VantrelInputCommandKind::rawValue() const { return kWireNames[value_]; }

std::optional<VantrelInputCommandKind> VantrelInputCommandKind::fromRawValue(std::string_view text) {
  for (CommandKind kind : kAllCases) {
    if (kind.rawValue() == text) return kind;
  }
  return std::nullopt;
}

const std::array<VantrelInputCommandKind, VantrelInputCommandKind::kCount>& VantrelInputCommandKind::allCases() {
  return kAllCases;
}

std::optional<VantrelInputCommandKind> VantrelInputCommandKind::matchingPrefix(std::string_view text) {
  for (CommandKind kind : kAllCases) {
    std::string_view name = kind.rawValue();
    // "pointer_drag-" cannot begin "pointer_drag_move-": the separator decides.
    if (text.size() > name.size() && text.substr(0, name.size()) == name && text[name.size()] == '-') return kind;
  }
  return std::nullopt;
}

bool VantrelInputCommandKind::isPointerOrScroll() const {
  switch (value_) {
    case pointerClick:
    case pointerDrag:
    case pointerButtonDown:
    case pointerButtonUp:
    case pointerDragMove:
    case pointerMove:
    case scroll: return true;
    default: return false;
  }
}

bool VantrelInputCommandKind::isPointerButtonOrDrag() const {
  switch (value_) {
    case pointerClick:
    case pointerDrag:
    case pointerButtonDown:
    case pointerButtonUp:
    case pointerDragMove: return true;
    default: return false;
  }
}

bool VantrelInputCommandKind::usesInputChannel() const {
  return value_ == pointerDragMove || value_ == pointerMove || value_ == scroll || value_ == gamepadState;
}

bool VantrelInputCommandKind::isInputEvent() const {
  return value_ != focusApp && value_ != focusWindow && value_ != clipboardSet;
}

bool VantrelInputCommandKind::isLowLatencyEligible() const {
  switch (value_) {
    case keyboardText:
    case pointerClick:
    case pointerButtonDown:
    case pointerButtonUp:
    case pointerDragMove:
    case pointerMove:
    case scroll: return true;
    default: return false;
  }
}

bool VantrelInputCommandKind::isMoveOrScroll() const {
  return value_ == pointerDragMove || value_ == pointerMove || value_ == scroll;
}

bool VantrelInputCommandKind::isMoveOrGamepadState() const {
  return value_ == pointerDragMove || value_ == pointerMove || value_ == gamepadState;
}

bool VantrelInputCommandKind::isPointerButtonUp() const { return value_ == pointerButtonUp; }

}  // namespace vantrel

namespace vantrel::json {

VantrelInputCommandKind Decoder<VantrelInputCommandKind>::decode(const ValueReader& reader) {
  std::string text = reader.string();
  auto kind = VantrelInputCommandKind::fromRawValue(text);
  if (!kind) reader.corrupted("unknown input command kind \"" + text + "\"");
  return *kind;
}

void Encoder<VantrelInputCommandKind>::encode(const ValueWriter& writer, VantrelInputCommandKind kind) {
  writer.setString(kind.rawValue());
}

}  // namespace vantrel::json
