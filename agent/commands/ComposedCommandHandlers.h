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
    return [&input](const JSONObject& payload) { input.movePointer(payload); };
  }

  CommandOutcome focusApp(const JSONObject& p) override { return input_.focusApp(p); }
  CommandOutcome openApp(const JSONObject& p) override { return input_.openApp(p); }
  CommandOutcome focusWindow(const JSONObject& p) override { return input_.focusWindow(p); }
  CommandOutcome typeKeyboardText(const JSONObject& p) override { return input_.typeKeyboardText(p); }
  CommandOutcome sendKeyboardShortcut(const JSONObject& p) override { return input_.sendKeyboardShortcut(p); }
  CommandOutcome clickPointer(const JSONObject& p) override { return input_.clickPointer(p); }
  CommandOutcome pressPointerButton(const JSONObject& p, const CommandSessionId& s, bool pressed) override {
    return input_.pressPointerButton(p, s, pressed);
  }
  CommandOutcome dragPointer(const JSONObject& p, const CommandSessionId& s) override {
    return input_.dragPointer(p, s);
  }
  CommandOutcome dragPointerMove(const JSONObject& p, const CommandSessionId& s) override {
    return input_.dragPointerMove(p, s);
  }
  CommandOutcome movePointer(const JSONObject& p) override { return input_.movePointer(p); }
  CommandOutcome scroll(const JSONObject& p) override { return input_.scroll(p); }
  CommandOutcome setClipboard(const JSONObject& p) override { return input_.setClipboard(p); }
  CommandOutcome pasteClipboard(const JSONObject& p) override { return input_.pasteClipboard(p); }
  CommandOutcome copySelection(const JSONObject& p) override { return input_.copySelection(p); }

  CommandOutcome gamepadCapabilities() override {
    return parts_.gamepad ? parts_.gamepad->gamepadCapabilities() : input_.gamepadCapabilities();
  }
  CommandOutcome applyGamepadState(const JSONObject& p, const CommandSessionId& s) override {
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
