#pragma once
// The handlers an executor dispatches to, put together: pointer, keyboard,
// focus and clipboard from `input`; gamepad snapshots from their own object;
// every other family (uploads, phone host and viewer, ...) from the list of
// families, asked in order. An absent gamepad part leaves its commands to
// `input`; a type no family owns goes to `input` and is otherwise unknown.

#include <vector>
#include "agent/commands/CommandHandlers.h"

#include "agent/commands/HostGamepadHandlers.h"

namespace vantrel {

class ComposedCommandHandlers final : public CommandHandlers {
 public:
  struct Parts {
    HostGamepadHandlers* gamepad = nullptr;
    std::vector<CommandFamily*> families;
  };

  // Every part must outlive this.
  ComposedCommandHandlers(CommandHandlers& input, Parts parts) : input_(input), parts_(parts) {}

  // A gamepad's right stick moves the pointer the way "pointer_move" does.
  static HostGamepadHandlers::PointerMove pointerMoveThrough(CommandHandlers& input) {
    return [&input](const PointerMoveCommand& command) { input.movePointer(command); };
  }

  CommandOutcome focusApp(const FocusAppCommand& c) override { return input_.focusApp(c); }
  CommandOutcome openApp(const OpenAppCommand& c) override { return input_.openApp(c); }
  CommandOutcome focusWindow(const FocusWindowCommand& c) override { return input_.focusWindow(c); }
  CommandOutcome typeKeyboardText(const KeyboardTextCommand& c) override { return input_.typeKeyboardText(c); }
  CommandOutcome sendKeyboardShortcut(const KeyboardShortcutCommand& c) override {
    return input_.sendKeyboardShortcut(c);
  }
  CommandOutcome clickPointer(const PointerClickCommand& c) override { return input_.clickPointer(c); }
  CommandOutcome pressPointerButton(const PointerButtonCommand& c, const CommandSessionId& s) override {
    return input_.pressPointerButton(c, s);
  }
  CommandOutcome dragPointer(const PointerDragCommand& c, const CommandSessionId& s) override {
    return input_.dragPointer(c, s);
  }
  CommandOutcome dragPointerMove(const PointerDragMoveCommand& c, const CommandSessionId& s) override {
    return input_.dragPointerMove(c, s);
  }
  CommandOutcome movePointer(const PointerMoveCommand& c) override { return input_.movePointer(c); }
  CommandOutcome scroll(const ScrollCommand& c) override { return input_.scroll(c); }
  CommandOutcome setClipboard(const ClipboardSetCommand& c) override { return input_.setClipboard(c); }
  CommandOutcome pasteClipboard(const ClipboardPasteCommand& c) override { return input_.pasteClipboard(c); }
  CommandOutcome copySelection(const ClipboardCopySelectionCommand& c) override { return input_.copySelection(c); }

  CommandOutcome gamepadCapabilities() override {
    return parts_.gamepad ? parts_.gamepad->gamepadCapabilities() : input_.gamepadCapabilities();
  }
  CommandOutcome applyGamepadState(const GamepadStateCommand& p, const CommandSessionId& s) override {
    return parts_.gamepad ? parts_.gamepad->applyGamepadState(p, s) : input_.applyGamepadState(p, s);
  }
  void pruneGamepadStreams(const std::set<std::string>& live) override {
    parts_.gamepad ? parts_.gamepad->pruneGamepadStreams(live) : input_.pruneGamepadStreams(live);
  }
  void forgetGamepadStreams(const std::string& sessionId) override {
    parts_.gamepad ? parts_.gamepad->forgetGamepadStreams(sessionId) : input_.forgetGamepadStreams(sessionId);
  }
  void resetGamepadState() override {
    parts_.gamepad ? parts_.gamepad->resetGamepadState() : input_.resetGamepadState();
  }

  std::optional<CommandOutcome> otherCommand(std::string_view type, const JSONObject& payload,
                                             const CommandSessionId& sessionId) override {
    for (CommandFamily* family : parts_.families) {
      if (auto outcome = family->handle(type, payload, sessionId)) return outcome;
    }
    return input_.otherCommand(type, payload, sessionId);
  }

 private:
  CommandHandlers& input_;
  Parts parts_;
};

}  // namespace vantrel
