#pragma once
// What dispatch hands a validated command to: one method per command the host
// performs. The executor owns the checks and the order; the handlers own the
// effects (and any per-executor state of their own, such as gamepad streams).

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

  virtual CommandOutcome focusApp(const JSONObject& payload) = 0;
  virtual CommandOutcome openApp(const JSONObject& payload) = 0;
  virtual CommandOutcome focusWindow(const JSONObject& payload) = 0;
  virtual CommandOutcome typeKeyboardText(const JSONObject& payload) = 0;
  virtual CommandOutcome sendKeyboardShortcut(const JSONObject& payload) = 0;
  virtual CommandOutcome clickPointer(const JSONObject& payload) = 0;
  virtual CommandOutcome pressPointerButton(const JSONObject& payload, const CommandSessionId& sessionId,
                                            bool pressed) = 0;
  virtual CommandOutcome dragPointer(const JSONObject& payload, const CommandSessionId& sessionId) = 0;
  virtual CommandOutcome dragPointerMove(const JSONObject& payload, const CommandSessionId& sessionId) = 0;
  virtual CommandOutcome movePointer(const JSONObject& payload) = 0;
  virtual CommandOutcome scroll(const JSONObject& payload) = 0;
  virtual CommandOutcome gamepadCapabilities() = 0;
  virtual CommandOutcome applyGamepadState(const JSONObject& payload, const CommandSessionId& sessionId) = 0;
  virtual CommandOutcome setClipboard(const JSONObject& payload) = 0;
  virtual CommandOutcome pasteClipboard(const JSONObject& payload) = 0;
  virtual CommandOutcome copySelection(const JSONObject& payload) = 0;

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

// Performs nothing and remembers every call, in order: the stand-in for tests
// and for measuring the command path without the platform layer.
class RecordingCommandHandlers final : public CommandHandlers {
 public:
  struct Call {
    std::string handler;  // the method name, e.g. "pressPointerButton"
    JSONObject payload;
    CommandSessionId sessionId;
    std::optional<bool> pressed;  // pressPointerButton only
    friend bool operator==(const Call&, const Call&) = default;
  };

  CommandOutcome focusApp(const JSONObject& payload) override { return note("focusApp", payload); }
  CommandOutcome openApp(const JSONObject& payload) override { return note("openApp", payload); }
  CommandOutcome focusWindow(const JSONObject& payload) override { return note("focusWindow", payload); }
  CommandOutcome typeKeyboardText(const JSONObject& payload) override { return note("typeKeyboardText", payload); }
  CommandOutcome sendKeyboardShortcut(const JSONObject& payload) override {
    return note("sendKeyboardShortcut", payload);
  }
  CommandOutcome clickPointer(const JSONObject& payload) override { return note("clickPointer", payload); }
  CommandOutcome pressPointerButton(const JSONObject& payload, const CommandSessionId& sessionId,
                                    bool pressed) override {
    return note("pressPointerButton", payload, sessionId, pressed);
  }
  CommandOutcome dragPointer(const JSONObject& payload, const CommandSessionId& sessionId) override {
    return note("dragPointer", payload, sessionId);
  }
  CommandOutcome dragPointerMove(const JSONObject& payload, const CommandSessionId& sessionId) override {
    return note("dragPointerMove", payload, sessionId);
  }
  CommandOutcome movePointer(const JSONObject& payload) override { return note("movePointer", payload); }
  CommandOutcome scroll(const JSONObject& payload) override { return note("scroll", payload); }
  CommandOutcome gamepadCapabilities() override { return note("gamepadCapabilities", {}); }
  CommandOutcome applyGamepadState(const JSONObject& payload, const CommandSessionId& sessionId) override {
    return note("applyGamepadState", payload, sessionId);
  }
  CommandOutcome setClipboard(const JSONObject& payload) override { return note("setClipboard", payload); }
  CommandOutcome pasteClipboard(const JSONObject& payload) override { return note("pasteClipboard", payload); }
  CommandOutcome copySelection(const JSONObject& payload) override { return note("copySelection", payload); }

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
  CommandOutcome note(std::string_view handler, const JSONObject& payload, const CommandSessionId& sessionId = {},
                      std::optional<bool> pressed = {}) {
    ++callCount;
    if (keepCalls) calls.push_back({std::string(handler), payload, sessionId, pressed});
    return answer;
  }
};

}  // namespace vantrel
