#pragma once
// The handlers that act on the host's desktop: pointer, scroll, keyboard,
// shortcuts, clipboard, and app, window and browser-tab focus, over the
// platform's input, window, clipboard and display interfaces. Gamepad and
// the other command families go to a second handler object when one is
// given, and are answered as unsupported otherwise.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/commands/CommandHandlers.h"
#include "agent/commands/InputHoldRegistry.h"
#include "core/concurrency/Clock.h"
#include "core/util/UnicodeText.h"

namespace vantrel {

class InputInjector;
class WindowSystem;
class Clipboard;
class DisplayInfo;
class AccessibilityPermission;
class ApplicationLauncher;

// Runs a browser automation script; absent on success, else the error text.
class BrowserScriptRunner {
 public:
  virtual ~BrowserScriptRunner() = default;
  virtual std::optional<std::string> run(const std::string& script) = 0;
  // Runs a script for its text result; absent when it fails or gives no text.
  virtual std::optional<std::string> resultText(const std::string& script) { return std::nullopt; }
};

// Linux has no scripting bridge into browsers: every script fails the way a
// script error without a message does.
class UnavailableBrowserScriptRunner final : public BrowserScriptRunner {
 public:
  std::optional<std::string> run(const std::string& script) override { return std::string("automation_failed"); }
};

// Clipboard texts above this are refused ("clipboard_text_too_large"): the
// selection is served from memory to every client that asks.
inline constexpr std::size_t kMaxClipboardTextBytes = 1024 * 1024;

// The script that selects tab `tabIndex` of window `windowIndex` and brings
// that window to the front; absent for a browser outside both families.
std::optional<std::string> browserTabScript(const std::string& bundleIdentifier, int windowIndex, int tabIndex);

// The registry's events, posted through the injector. A button press or
// release moves the pointer to its point first; held keys are looked up in
// the key-name table.
class InjectorHoldEventSender final : public InputHoldEventSender {
 public:
  explicit InjectorHoldEventSender(InputInjector& input) : input_(input) {}
  std::optional<ScreenPoint> currentPointerLocation() override;
  bool postMouseButton(int buttonIndex, bool pressed, ScreenPoint at) override;
  bool postMouseDrag(int buttonIndex, ScreenPoint at) override;
  bool postKey(std::string_view keyName, bool pressed) override;

 private:
  InputInjector& input_;
};

struct HostInputPlatform {
  InputInjector& input;
  WindowSystem& windows;
  Clipboard& clipboard;
  DisplayInfo& display;
  const AccessibilityPermission& accessibility;
  ApplicationLauncher& applications;
  BrowserScriptRunner& browserScripts;
};

class HostInputHandlers final : public CommandHandlers {
 public:
  struct Options {
    // Times the pauses between a command's steps (a drag's moves, the wait
    // before a paste keystroke); must wake on the main actor. Null: no pauses.
    Sleeper* sleeper = nullptr;
    // The benchmark keyboard-reject switch; default: the process's switch.
    std::optional<bool> rejectKeyboardText;
    // Whether a real-keyboard benchmark is armed; default: never.
    std::function<bool()> realKeyboardArmed;
    // Offered keyboard text first: the benchmark typing surface's result
    // when it takes the text (nothing is typed then); default: never takes it.
    std::function<std::optional<CommandOutcome>(const KeyboardTextCommand& command)> benchmarkTyping;
  };

  // `others` (may be null) performs gamepad and the other families. All
  // references must outlive the handlers.
  HostInputHandlers(HostInputPlatform platform, InputHoldRegistry& holds, CommandHandlers* others, Options options);
  HostInputHandlers(HostInputPlatform platform, InputHoldRegistry& holds, CommandHandlers* others = nullptr)
      : HostInputHandlers(platform, holds, others, Options{}) {}

  CommandOutcome focusApp(const FocusAppCommand& command) override;
  CommandOutcome openApp(const OpenAppCommand& command) override;
  CommandOutcome focusWindow(const FocusWindowCommand& command) override;
  CommandOutcome focusBrowserTab(const FocusWindowCommand& command);
  CommandOutcome typeKeyboardText(const KeyboardTextCommand& command) override;
  CommandOutcome sendKeyboardShortcut(const KeyboardShortcutCommand& command) override;
  CommandOutcome clickPointer(const PointerClickCommand& command) override;
  CommandOutcome pressPointerButton(const PointerButtonCommand& command, const CommandSessionId& sessionId) override;
  CommandOutcome dragPointer(const PointerDragCommand& command, const CommandSessionId& sessionId) override;
  CommandOutcome dragPointerMove(const PointerDragMoveCommand& command, const CommandSessionId& sessionId) override;
  CommandOutcome movePointer(const PointerMoveCommand& command) override;
  CommandOutcome scroll(const ScrollCommand& command) override;
  CommandOutcome setClipboard(const ClipboardSetCommand& command) override;
  CommandOutcome pasteClipboard(const ClipboardPasteCommand& command) override;
  CommandOutcome copySelection(const ClipboardCopySelectionCommand& command) override;

  CommandOutcome gamepadCapabilities() override;
  CommandOutcome applyGamepadState(const GamepadStateCommand& command, const CommandSessionId& sessionId) override;
  std::optional<CommandOutcome> otherCommand(std::string_view type, const JSONObject& payload,
                                             const CommandSessionId& sessionId) override;
  void pruneGamepadStreams(const std::set<std::string>& liveSessionIds) override;
  void forgetGamepadStreams(const std::string& sessionId) override;
  void resetGamepadState() override;

 private:
  std::optional<ScreenPoint> commandPoint(const PointerTarget& target);
  std::optional<ScreenPoint> currentLocation();
  bool granted() const;
  // accessibility_not_granted, with why input is missing here when it is.
  CommandOutcome notGranted() const;

  HostInputPlatform platform_;
  InputHoldRegistry& holds_;
  CommandHandlers* others_;
  Options options_;
  // Steps still to come of a command check this first.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace vantrel
