#include "agent/commands/CommandHandlers.h"

namespace vantrel {

CommandOutcome performCommand(CommandHandlers& handlers, const HostCommand& command,
                              const CommandSessionId& sessionId) {
  struct Perform {
    CommandHandlers& h;
    const CommandSessionId& sessionId;
    CommandOutcome operator()(const FocusAppCommand& c) const { return h.focusApp(c); }
    CommandOutcome operator()(const OpenAppCommand& c) const { return h.openApp(c); }
    CommandOutcome operator()(const FocusWindowCommand& c) const { return h.focusWindow(c); }
    CommandOutcome operator()(const KeyboardTextCommand& c) const { return h.typeKeyboardText(c); }
    CommandOutcome operator()(const KeyboardShortcutCommand& c) const { return h.sendKeyboardShortcut(c); }
    CommandOutcome operator()(const PointerClickCommand& c) const { return h.clickPointer(c); }
    CommandOutcome operator()(const PointerButtonCommand& c) const { return h.pressPointerButton(c, sessionId); }
    CommandOutcome operator()(const PointerDragCommand& c) const { return h.dragPointer(c, sessionId); }
    CommandOutcome operator()(const PointerDragMoveCommand& c) const { return h.dragPointerMove(c, sessionId); }
    CommandOutcome operator()(const PointerMoveCommand& c) const { return h.movePointer(c); }
    CommandOutcome operator()(const ScrollCommand& c) const { return h.scroll(c); }
    CommandOutcome operator()(const GamepadCapabilitiesCommand&) const { return h.gamepadCapabilities(); }
    CommandOutcome operator()(const GamepadStateCommand& c) const { return h.applyGamepadState(c, sessionId); }
    CommandOutcome operator()(const ClipboardSetCommand& c) const { return h.setClipboard(c); }
    CommandOutcome operator()(const ClipboardPasteCommand& c) const { return h.pasteClipboard(c); }
    CommandOutcome operator()(const ClipboardCopySelectionCommand& c) const { return h.copySelection(c); }
  };
  return std::visit(Perform{handlers, sessionId}, command);
}

}  // namespace vantrel
