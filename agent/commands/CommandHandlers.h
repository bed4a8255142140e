#pragma once
// What dispatch hands a decoded command to: one method per command the host
// performs, each taking its record. The executor owns the checks and the
// order; the handlers own the effects (and any per-executor state of their
// own, such as gamepad streams).

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/CommandRecords.h"
#include "core/realtime/JSONValue.h"
#include "core/services/CommandExecution.h"

namespace vantrel {

using CommandSessionId = std::optional<std::string>;

// One family of commands beyond the input handlers (uploads, phone host and
// viewer, Codex): answers the types it owns and leaves the rest.
class CommandFamily {
 public:
  virtual ~CommandFamily() = default;
  // The outcome of `type`, or absent when the type is not this family's.
  virtual std::optional<CommandOutcome> handle(std::string_view type, const JSONObject& payload,
                                               const CommandSessionId& sessionId) = 0;
};

class CommandHandlers {
 public:
  virtual ~CommandHandlers() = default;

  virtual CommandOutcome focusApp(const FocusAppCommand& command) = 0;
  virtual CommandOutcome openApp(const OpenAppCommand& command) = 0;
  virtual CommandOutcome focusWindow(const FocusWindowCommand& command) = 0;
  virtual CommandOutcome typeKeyboardText(const KeyboardTextCommand& command) = 0;
  virtual CommandOutcome sendKeyboardShortcut(const KeyboardShortcutCommand& command) = 0;
  virtual CommandOutcome clickPointer(const PointerClickCommand& command) = 0;
  virtual CommandOutcome pressPointerButton(const PointerButtonCommand& command, const CommandSessionId& sessionId) = 0;
  virtual CommandOutcome dragPointer(const PointerDragCommand& command, const CommandSessionId& sessionId) = 0;
  virtual CommandOutcome dragPointerMove(const PointerDragMoveCommand& command, const CommandSessionId& sessionId) = 0;
  virtual CommandOutcome movePointer(const PointerMoveCommand& command) = 0;
  virtual CommandOutcome scroll(const ScrollCommand& command) = 0;
  virtual CommandOutcome gamepadCapabilities() = 0;
  virtual CommandOutcome applyGamepadState(const GamepadStateCommand& command, const CommandSessionId& sessionId) = 0;
  virtual CommandOutcome setClipboard(const ClipboardSetCommand& command) = 0;
  virtual CommandOutcome pasteClipboard(const ClipboardPasteCommand& command) = 0;
  virtual CommandOutcome copySelection(const ClipboardCopySelectionCommand& command) = 0;

  // The commands of the other families (uploads, phone host and viewer,
  // Codex, benchmark surfaces). Absent: this host does not perform the type,
  // and dispatch answers it as unknown.
  virtual std::optional<CommandOutcome> otherCommand(std::string_view type, const JSONObject& payload,
                                                     const CommandSessionId& sessionId) {
    return std::nullopt;
  }

  // Gamepad stream upkeep, driven by the executor's session upkeep.
  virtual void pruneGamepadStreams(const std::set<std::string>& liveSessionIds) {}
  virtual void forgetGamepadStreams(const std::string& sessionId) {}
  virtual void resetGamepadState() {}
};

// Hands the record to its handler.
CommandOutcome performCommand(CommandHandlers& handlers, const HostCommand& command, const CommandSessionId& sessionId);

// Performs nothing and remembers every call, in order: the stand-in for tests
// and for measuring the command path without the platform layer.
class RecordingCommandHandlers final : public CommandHandlers {
 public:
  struct Call {
    std::string handler;  // the method name, e.g. "pressPointerButton"
    JSONObject payload;   // the record, encoded back
    CommandSessionId sessionId;
    std::optional<bool> pressed;  // pressPointerButton only
    friend bool operator==(const Call&, const Call&) = default;
  };

  CommandOutcome focusApp(const FocusAppCommand& c) override { return note("focusApp", c); }
  CommandOutcome openApp(const OpenAppCommand& c) override { return note("openApp", c); }
  CommandOutcome focusWindow(const FocusWindowCommand& c) override { return note("focusWindow", c); }
  CommandOutcome typeKeyboardText(const KeyboardTextCommand& c) override { return note("typeKeyboardText", c); }
  CommandOutcome sendKeyboardShortcut(const KeyboardShortcutCommand& c) override {
    return note("sendKeyboardShortcut", c);
  }
  CommandOutcome clickPointer(const PointerClickCommand& c) override { return note("clickPointer", c); }
  CommandOutcome pressPointerButton(const PointerButtonCommand& c, const CommandSessionId& sessionId) override {
    return note("pressPointerButton", c, sessionId, c.pressed);
  }
  CommandOutcome dragPointer(const PointerDragCommand& c, const CommandSessionId& sessionId) override {
    return note("dragPointer", c, sessionId);
  }
  CommandOutcome dragPointerMove(const PointerDragMoveCommand& c, const CommandSessionId& sessionId) override {
    return note("dragPointerMove", c, sessionId);
  }
  CommandOutcome movePointer(const PointerMoveCommand& c) override { return note("movePointer", c); }
  CommandOutcome scroll(const ScrollCommand& c) override { return note("scroll", c); }
  CommandOutcome gamepadCapabilities() override { return note("gamepadCapabilities", GamepadCapabilitiesCommand{}); }
  CommandOutcome applyGamepadState(const GamepadStateCommand& c, const CommandSessionId& sessionId) override {
    return note("applyGamepadState", c, sessionId);
  }
  CommandOutcome setClipboard(const ClipboardSetCommand& c) override { return note("setClipboard", c); }
  CommandOutcome pasteClipboard(const ClipboardPasteCommand& c) override { return note("pasteClipboard", c); }
  CommandOutcome copySelection(const ClipboardCopySelectionCommand& c) override { return note("copySelection", c); }

  void pruneGamepadStreams(const std::set<std::string>& liveSessionIds) override {
    upkeep.push_back("pruneGamepadStreams:" + std::to_string(liveSessionIds.size()));
  }
  void forgetGamepadStreams(const std::string& sessionId) override {
    upkeep.push_back("forgetGamepadStreams:" + sessionId);
  }
  void resetGamepadState() override { upkeep.push_back("resetGamepadState"); }

  std::vector<Call> calls;
  std::vector<std::string> upkeep;
  // Every handler answers this; "handled" = true by default.
  CommandOutcome answer{std::string(commandStatus::kSucceeded), {{"handled", JSONValue::boolean(true)}}};
  // False keeps no calls (the benchmark's steady state); counts still grow.
  bool keepCalls = true;
  std::size_t callCount = 0;

 private:
  template <class Record>
  CommandOutcome note(std::string_view handler, const Record& command, const CommandSessionId& sessionId = {},
                      std::optional<bool> pressed = {}) {
    ++callCount;
    if (keepCalls) calls.push_back({std::string(handler), encodeCommand(command), sessionId, pressed});
    return answer;
  }
};

}  // namespace vantrel
