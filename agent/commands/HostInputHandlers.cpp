#include "agent/commands/HostInputHandlers.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "agent/commands/CommandPayloadAccess.h"
#include "agent/commands/HostCommandExecutor.h"
#include "core/services/CommandSteps.h"
#include "core/util/Text.h"
#include "platform/apps/DesktopApplications.h"
#include "platform/x11/AccessibilityPermission.h"
#include "platform/x11/Clipboard.h"
#include "platform/x11/DisplayInfo.h"
#include "platform/x11/InputInjector.h"
#include "platform/x11/KeyNames.h"
#include "platform/x11/WindowSystem.h"

namespace vantrel {

namespace {

constexpr int kDragSteps = 12;
constexpr std::chrono::milliseconds kDragStepPause{10};
constexpr std::chrono::milliseconds kPastePause{40};
constexpr const char* kButtonNames[] = {"left", "right", "center"};

CommandOutcome failedWith(JSONObject result, std::string_view reason) {
  result["reason"] = JSONValue::string(std::string(reason));
  return {std::string(commandStatus::kFailed), std::move(result)};
}

// A refusal that also names why the facility is missing on this host (the
// "error" text beside the reason code), when it is.
CommandOutcome failedBecause(std::string_view reason, std::string unavailable) {
  JSONObject result;
  if (!unavailable.empty()) result["error"] = JSONValue::string(std::move(unavailable));
  return failedWith(std::move(result), reason);
}

JSONValue num(double v) { return JSONValue::number(v); }
JSONValue str(std::string v) { return JSONValue::string(std::move(v)); }

PointerButton pointerButtonFor(int index) {
  switch (index) {
    case 1: return PointerButton::right();
    case 2: return PointerButton::middle();
    default: return PointerButton::left();
  }
}

int buttonIndex(const std::optional<std::string>& name) { return pointerButtonIndex(name ? *name : "left"); }

std::string buttonName(const std::optional<std::string>& name) { return kButtonNames[buttonIndex(name)]; }

ScreenPoint clampedToMainDisplay(ScreenPoint p, const std::optional<DisplayBounds>& bounds) {
  if (!bounds) return p;
  p.x = std::clamp(p.x, bounds->x, std::max(bounds->x, bounds->maxX() - 1));
  p.y = std::clamp(p.y, bounds->y, std::max(bounds->y, bounds->maxY() - 1));
  return p;
}

bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
  return asciiLowercased(haystack).find(asciiLowercased(needle)) != std::string::npos;
}

bool accessibilityDenied(const AccessibilityPermission& permission) { return !permission.isGranted(); }

constexpr std::string_view kAccessibilityNotGranted = "accessibility_not_granted";
constexpr std::string_view kPointerEventCreateFailed = "pointer_event_create_failed";
constexpr std::string_view kKeyboardEventCreateFailed = "keyboard_event_create_failed";

}  // namespace

std::optional<std::string> browserTabScript(const std::string& bundleIdentifier, int windowIndex, int tabIndex) {
  static const std::set<std::string> tabIndexBrowsers = {"com.brave.Browser", "com.google.Chrome",
                                                         "com.google.Chrome.canary", "com.microsoft.edgemac",
                                                         "com.vivaldi.Vivaldi"};
  static const std::set<std::string> currentTabBrowsers = {"com.apple.Safari", "com.apple.SafariTechnologyPreview"};
  const std::string w = std::to_string(windowIndex);
  const std::string t = std::to_string(tabIndex);
  std::string select;
  if (tabIndexBrowsers.contains(bundleIdentifier)) {
    select = "  set active tab index of window " + w + " to " + t;
  } else if (currentTabBrowsers.contains(bundleIdentifier)) {
    select = "  set current tab of window " + w + " to tab " + t + " of window " + w;
  } else {
    return std::nullopt;
  }
  return "tell application id \"" + bundleIdentifier + "\"\n  activate\n" + select + "\n  set index of window " + w +
         " to 1\nend tell";
}

// --- the registry's sender ---

std::optional<ScreenPoint> InjectorHoldEventSender::currentPointerLocation() {
  auto p = input_.pointerLocation();
  if (!p) return std::nullopt;
  return ScreenPoint{p->x, p->y};
}

bool InjectorHoldEventSender::postMouseButton(int buttonIndex, bool pressed, ScreenPoint at) {
  if (!input_.movePointer({at.x, at.y})) return false;
  return input_.pointerButton(pointerButtonFor(buttonIndex), pressed ? ButtonPhase::down : ButtonPhase::up);
}

bool InjectorHoldEventSender::postMouseDrag(int buttonIndex, ScreenPoint at) {
  // With the button held, a motion is what X clients see as a drag.
  return input_.movePointer({at.x, at.y});
}

bool InjectorHoldEventSender::postKey(std::string_view keyName, bool pressed) {
  auto key = keyForName(keyName);
  if (!key) return false;
  // A key this desktop does not have (the function modifier) is never down:
  // lifting it succeeds with nothing to post; pressing it cannot.
  if (key->keysym == 0) return !pressed;
  return input_.key(key->keysym, pressed ? ButtonPhase::down : ButtonPhase::up);
}

// --- handlers ---

HostInputHandlers::HostInputHandlers(HostInputPlatform platform, InputHoldRegistry& holds, CommandHandlers* others,
                                     Options options)
    : platform_(platform), holds_(holds), others_(others), options_(std::move(options)) {
  if (!options_.rejectKeyboardText) options_.rejectKeyboardText = benchmarkKeyboardRejectSwitch();
  if (!options_.realKeyboardArmed) options_.realKeyboardArmed = [] { return false; };
}

bool HostInputHandlers::granted() const { return !accessibilityDenied(platform_.accessibility); }

CommandOutcome HostInputHandlers::notGranted() const {
  return failedBecause(kAccessibilityNotGranted, platform_.input.unavailableReason());
}

std::optional<ScreenPoint> HostInputHandlers::currentLocation() {
  auto p = platform_.input.pointerLocation();
  if (!p) return std::nullopt;
  return ScreenPoint{p->x, p->y};
}

std::optional<ScreenPoint> HostInputHandlers::commandPoint(const PointerTarget& target) {
  if (target.screen) return ScreenPoint{target.screen->x, target.screen->y};
  if (!target.normalized) return std::nullopt;
  auto bounds = platform_.display.mainDisplayBounds();
  if (!bounds) return std::nullopt;
  return ScreenPoint{bounds->x + bounds->width * target.normalized->x,
                     bounds->y + bounds->height * target.normalized->y};
}

CommandOutcome HostInputHandlers::clickPointer(const PointerClickCommand& command) {
  if (!granted()) return notGranted();
  auto point = commandPoint(command.at);
  if (!point) point = currentLocation();
  if (!point) return failedOutcome("missing_point");
  int index = buttonIndex(command.button);
  int clickCount = command.clickCount.value_or(1);
  ModifierSet modifiers = modifiersForWireNames(command.modifiers.value_or(std::vector<std::string>{}));

  auto& input = platform_.input;
  if (!input.movePointer({point->x, point->y})) return failedOutcome(kPointerEventCreateFailed);
  bool ok = true;
  if (!modifiers.empty()) ok = input.modifiers(modifiers, ButtonPhase::down);
  ok = ok && input.click(pointerButtonFor(index), clickCount);
  // Modifiers never stay down, whatever happened to the click.
  if (!modifiers.empty()) ok = input.modifiers(modifiers, ButtonPhase::up) && ok;
  if (!ok) return failedOutcome(kPointerEventCreateFailed);
  return commandSucceeded({{"x", num(point->x)},
                           {"y", num(point->y)},
                           {"button", str(kButtonNames[index])},
                           {"clickCount", num(clickCount)}});
}

CommandOutcome HostInputHandlers::pressPointerButton(const PointerButtonCommand& command,
                                                     const CommandSessionId& sessionId) {
  if (!granted()) return notGranted();
  const bool pressed = command.pressed;
  std::string button = buttonName(command.button);
  auto point = commandPoint(command.at);
  if (!point) point = currentLocation();
  if (!point) return failedOutcome("missing_point");
  {
    std::lock_guard<std::recursive_mutex> guard(holds_.lock());
    if (sessionId && holds_.isReleased(sessionId)) return failedOutcome(kPointerEventCreateFailed);
    if (!holds_.bookMouseButton(button, pressed, *point, false, sessionId)) {
      return failedOutcome(kPointerEventCreateFailed);
    }
  }
  return commandSucceeded(
      {{"x", num(point->x)}, {"y", num(point->y)}, {"button", str(button)}, {"phase", str(pressed ? "down" : "up")}});
}

CommandOutcome HostInputHandlers::dragPointer(const PointerDragCommand& command, const CommandSessionId& sessionId) {
  if (!granted()) return notGranted();
  std::string button = buttonName(command.button);
  auto start = commandPoint(command.from);
  auto end = commandPoint(command.to);
  if (!start || !end) {
    std::optional<ScreenPoint> current = command.delta ? currentLocation() : std::nullopt;
    if (!current) return failedOutcome("missing_drag_points");
    start = current;
    end = ScreenPoint{current->x + command.delta->x, current->y + command.delta->y};
  }
  // The press, the moves and the lift are steps spaced in time; the
  // session's release may come in between, and each step looks first.
  auto release = [this, button, start = *start, end = *end, sessionId](bool complete) {
    std::lock_guard<std::recursive_mutex> guard(holds_.lock());
    // A released session's button was already lifted by the release.
    if (holds_.isReleased(sessionId)) return failedOutcome(kPointerEventCreateFailed);
    if (!holds_.bookMouseButton(button, false, end, !complete, sessionId)) {
      return failedOutcome(kPointerEventCreateFailed);
    }
    if (!complete) return failedOutcome(kPointerEventCreateFailed);
    return commandSucceeded({{"fromX", num(start.x)},
                             {"fromY", num(start.y)},
                             {"toX", num(end.x)},
                             {"toY", num(end.y)},
                             {"button", str(button)}});
  };
  std::vector<CommandStep> steps{
      {std::chrono::milliseconds::zero(), [this, button, start = *start, sessionId]() -> std::optional<CommandOutcome> {
         std::lock_guard<std::recursive_mutex> guard(holds_.lock());
         if (holds_.isReleased(sessionId) || !holds_.bookMouseButton(button, true, start, false, sessionId)) {
           return failedOutcome(kPointerEventCreateFailed);
         }
         return std::nullopt;
       }}};
  for (int i = 1; i <= kDragSteps; ++i) {
    auto move = [this, button, start = *start, end = *end, sessionId, release, i]() -> std::optional<CommandOutcome> {
      std::lock_guard<std::recursive_mutex> guard(holds_.lock());
      if (holds_.isReleased(sessionId)) return release(false);
      double f = static_cast<double>(i) / kDragSteps;
      ScreenPoint p{start.x + (end.x - start.x) * f, start.y + (end.y - start.y) * f};
      if (i == kDragSteps) p = end;
      if (!holds_.postMouseDragEvent(button, p)) return release(false);
      holds_.record(sessionId);
      return std::nullopt;
    };
    steps.push_back({i == 1 ? std::chrono::milliseconds::zero() : kDragStepPause, std::move(move)});
  }
  steps.push_back({kDragStepPause, [] { return std::optional<CommandOutcome>(); }});
  return runCommandSteps(options_.sleeper, lifetime_, std::move(steps), [release] { return release(true); });
}

CommandOutcome HostInputHandlers::dragPointerMove(const PointerDragMoveCommand& command,
                                                  const CommandSessionId& sessionId) {
  if (!granted()) return notGranted();
  std::string button = buttonName(command.button);
  auto target = commandPoint(command.at);
  if (!target) {
    auto current = command.delta ? currentLocation() : std::nullopt;
    if (current) {
      target = clampedToMainDisplay({current->x + command.delta->x, current->y + command.delta->y},
                                    platform_.display.mainDisplayBounds());
    }
  }
  if (!target) return failedOutcome("missing_drag_move_target");
  {
    std::lock_guard<std::recursive_mutex> guard(holds_.lock());
    if (holds_.isReleased(sessionId)) return failedOutcome(kPointerEventCreateFailed);
    if (!holds_.postMouseDragEvent(button, *target)) return failedOutcome(kPointerEventCreateFailed);
    holds_.record(sessionId);
  }
  return commandSucceeded({{"x", num(target->x)}, {"y", num(target->y)}, {"button", str(button)}});
}

CommandOutcome HostInputHandlers::movePointer(const PointerMoveCommand& command) {
  if (!granted()) return notGranted();
  if (!command.delta) return failedOutcome("missing_pointer_delta");
  const double dx = command.delta->x;
  const double dy = command.delta->y;
  if (dx == 0 && dy == 0) return failedOutcome("empty_pointer_delta");
  const auto bounds = platform_.display.mainDisplayBounds();
  const auto movedTo = [&](ScreenPoint target) {
    return commandSucceeded({{"x", num(target.x)}, {"y", num(target.y)}, {"deltaX", num(dx)}, {"deltaY", num(dy)}});
  };
  // Whole-pixel steps (what controllers send) go as one relative motion,
  // without reading the position first. The server keeps the pointer on the
  // screen; a step that ends off the main display is put back at its edge,
  // which is where moving from the old position would have stopped.
  if (std::trunc(dx) == dx && std::trunc(dy) == dy && std::abs(dx) <= 1e4 && std::abs(dy) <= 1e4) {
    if (auto ended = platform_.input.movePointerBy(static_cast<int>(dx), static_cast<int>(dy))) {
      ScreenPoint target = clampedToMainDisplay({ended->x, ended->y}, bounds);
      if (target.x != ended->x || target.y != ended->y) platform_.input.movePointer({target.x, target.y});
      return movedTo(target);
    }
  }
  auto current = currentLocation();
  if (!current) return failedOutcome("pointer_location_unavailable");
  ScreenPoint target = clampedToMainDisplay({current->x + dx, current->y + dy}, bounds);
  // The warp itself delivers the motion event; a failed one still answers
  // success, as a lost motion event would.
  platform_.input.movePointer({target.x, target.y});
  return movedTo(target);
}

CommandOutcome HostInputHandlers::scroll(const ScrollCommand& command) {
  if (!granted()) return notGranted();
  std::int32_t dx = command.deltaX.value_or(0);
  std::int32_t dy = command.deltaY.value_or(0);
  if (dx == 0 && dy == 0) return failedOutcome("missing_scroll_delta");
  // A scroll that names its point goes to the window there: the wheel event
  // lands under the pointer, wherever that was left.
  const auto point = commandPoint(command.at);
  if (point && !platform_.input.movePointer({point->x, point->y})) return failedOutcome(kPointerEventCreateFailed);
  if (!platform_.input.scroll(dx, dy)) return failedOutcome("scroll_event_create_failed");
  JSONObject result{{"deltaX", num(dx)}, {"deltaY", num(dy)}};
  if (point) {
    result["x"] = num(point->x);
    result["y"] = num(point->y);
  }
  return commandSucceeded(std::move(result));
}

CommandOutcome HostInputHandlers::typeKeyboardText(const KeyboardTextCommand& command) {
  const std::optional<std::string>& typed = command.text;
  if (!typed || typed->empty()) return failedOutcome("missing_text");
  if (options_.benchmarkTyping) {
    if (auto taken = options_.benchmarkTyping(command)) return std::move(*taken);
  }
  const auto characters = static_cast<double>(graphemeCount(*typed));
  if (*options_.rejectKeyboardText) {
    bool armed = command.benchmark.sequence && options_.realKeyboardArmed();
    if (!armed) return failedWith({{"characters", num(characters)}}, "keyboard_text_disabled_for_benchmark");
  }
  if (!granted()) return notGranted();
  if (!platform_.input.typeText(*typed)) return failedOutcome(kKeyboardEventCreateFailed);
  return commandSucceeded({{"characters", num(characters)}});
}

CommandOutcome HostInputHandlers::sendKeyboardShortcut(const KeyboardShortcutCommand& command) {
  if (!granted()) return notGranted();
  const std::optional<std::string>& keyName = command.key;
  auto key = keyName ? keyForName(*keyName) : std::nullopt;
  if (!key) return failedOutcome("unknown_key");
  std::vector<std::string> names = command.modifiers.value_or(std::vector<std::string>{});
  ModifierSet modifiers = modifiersForWireNames(names);
  int repeatCount = command.repeatCount.value_or(1);
  // The function key has no Linux twin: there is no event to post.
  if (key->keysym == 0) return failedOutcome(kKeyboardEventCreateFailed);
  if (!platform_.input.shortcut(key->keysym, modifiers, repeatCount)) {
    return failedOutcome(kKeyboardEventCreateFailed);
  }
  return commandSucceeded(
      {{"key", str(*keyName)}, {"modifiers", JSONValue::stringArray(names)}, {"repeatCount", num(repeatCount)}});
}

CommandOutcome HostInputHandlers::setClipboard(const ClipboardSetCommand& command) {
  const std::optional<std::string>& value = command.text;
  if (!value) return failedOutcome("missing_text");
  if (value->size() > kMaxClipboardTextBytes) return failedOutcome("clipboard_text_too_large");
  if (!platform_.clipboard.writeText(*value)) {
    return failedBecause("clipboard_set_failed", platform_.clipboard.unavailableReason());
  }
  return commandSucceeded({{"characters", num(static_cast<double>(graphemeCount(*value)))}});
}

CommandOutcome HostInputHandlers::pasteClipboard(const ClipboardPasteCommand& command) {
  auto characters = std::make_shared<JSONValue>(num(0));
  std::vector<CommandStep> steps{{std::chrono::milliseconds::zero(),
                                  [this, command, characters]() -> std::optional<CommandOutcome> {
                                    CommandOutcome set = setClipboard(ClipboardSetCommand{command.text});
                                    if (!set.succeeded()) return set;
                                    // A terminal's Shift+Insert inserts PRIMARY, a toolkit field's
                                    // CLIPBOARD: both hold the text.
                                    if (!platform_.clipboard.writeSelectedText(*command.text)) {
                                      return failedBecause("clipboard_set_failed",
                                                           platform_.clipboard.unavailableReason());
                                    }
                                    if (set.result.count("characters")) *characters = set.result.at("characters");
                                    return std::nullopt;
                                  }},
                                 {kPastePause, [this]() -> std::optional<CommandOutcome> {
                                    // Never Control+V: a terminal reads it as quoted-insert.
                                    if (!granted()) return notGranted();
                                    if (!platform_.input.shortcut(kInsertKeysym, ModifierSet{Modifier::shift}, 1)) {
                                      return failedOutcome(kKeyboardEventCreateFailed);
                                    }
                                    return std::nullopt;
                                  }}};
  return runCommandSteps(options_.sleeper, lifetime_, std::move(steps), [characters] {
    return commandSucceeded({{"characters", *characters}, {"pasted", JSONValue::boolean(true)}});
  });
}

CommandOutcome HostInputHandlers::copySelection(const ClipboardCopySelectionCommand&) {
  // Read, never copied with a keystroke: Control+C interrupts a terminal.
  auto selected = platform_.clipboard.readSelectedText();
  if (!selected || selected->empty()) return failedBecause("no_selection", platform_.clipboard.unavailableReason());
  if (selected->size() > kMaxClipboardTextBytes) return failedOutcome("clipboard_text_too_large");
  // Taking CLIPBOARD moves the change count: the update reaches the
  // controller as any other host clipboard change does.
  if (!platform_.clipboard.writeText(*selected)) {
    return failedBecause("clipboard_set_failed", platform_.clipboard.unavailableReason());
  }
  return commandSucceeded(
      {{"characters", num(static_cast<double>(graphemeCount(*selected)))}, {"copied", JSONValue::boolean(true)}});
}

// --- apps and windows ---

namespace {

JSONObject appIdentity(const AppRecord& app) {
  return {{"bundleIdentifier", str(app.appId)}, {"appName", str(app.name)}};
}

std::vector<AppRecord> matchingRunningApps(WindowSystem& windows, const std::optional<std::string>& bundleIdentifier,
                                           const std::optional<std::string>& appName) {
  std::vector<AppRecord> apps = windows.listApps();
  if (!bundleIdentifier && !appName) return apps;
  std::vector<AppRecord> matches;
  if (bundleIdentifier) {
    for (const auto& app : apps) {
      if (app.appId == *bundleIdentifier) matches.push_back(app);
    }
  }
  if (matches.empty() && appName) {
    for (const auto& app : apps) {
      if (app.name == *appName) matches.push_back(app);
    }
  }
  return matches;
}

}  // namespace

CommandOutcome HostInputHandlers::focusApp(const FocusAppCommand& command) {
  const auto& bundleIdentifier = command.bundleIdentifier;
  const auto& appName = command.appName;
  if (!bundleIdentifier && !appName) return failedOutcome("missing_app_selector");
  auto matches = matchingRunningApps(platform_.windows, bundleIdentifier, appName);
  if (matches.empty()) return failedBecause("app_not_running", platform_.windows.unavailableReason());
  const AppRecord& app = matches.front();
  JSONObject result = appIdentity(app);
  if (!platform_.windows.activateApp(app.appId)) return failedWith(std::move(result), "app_activation_failed");
  result["activated"] = JSONValue::boolean(true);
  return commandSucceeded(std::move(result));
}

CommandOutcome HostInputHandlers::openApp(const OpenAppCommand& command) {
  std::vector<std::string> identifiers;
  if (command.bundleIdentifiers) {
    identifiers = *command.bundleIdentifiers;
  } else if (command.bundleIdentifier) {
    identifiers.push_back(*command.bundleIdentifier);
  }
  const auto& appName = command.appName;
  if (identifiers.empty() && !appName) return failedOutcome("missing_app_selector");

  for (const auto& app : platform_.windows.listApps()) {
    bool matches = std::any_of(identifiers.begin(), identifiers.end(), [&](const std::string& id) {
      return asciiLowercased(id) == asciiLowercased(app.appId);
    });
    if (!matches && appName) matches = containsIgnoringCase(app.name, *appName);
    if (!matches) continue;
    JSONObject result = appIdentity(app);
    if (!platform_.windows.activateApp(app.appId)) return failedWith(std::move(result), "app_activation_failed");
    result["alreadyRunning"] = JSONValue::boolean(true);
    result["activated"] = JSONValue::boolean(true);
    return commandSucceeded(std::move(result));
  }

  std::string givenName = appName.value_or("");
  auto path = platform_.applications.findApplication(identifiers, appName);
  if (!path) {
    return failedWith({{"appName", str(givenName)}, {"bundleIdentifiers", JSONValue::stringArray(identifiers)}},
                      "app_not_installed");
  }
  if (!platform_.applications.open(*path)) {
    return failedWith({{"appName", str(givenName)}, {"path", str(*path)}}, "app_open_failed");
  }
  std::string shownName = givenName;
  if (!appName) {
    shownName = path->substr(path->find_last_of('/') + 1);
    if (auto dot = shownName.rfind('.'); dot != std::string::npos && dot > 0) shownName.resize(dot);
  }
  return commandSucceeded({{"appName", str(shownName)},
                           {"bundleIdentifiers", JSONValue::stringArray(identifiers)},
                           {"path", str(*path)},
                           {"alreadyRunning", JSONValue::boolean(false)},
                           {"opened", JSONValue::boolean(true)}});
}

namespace {

struct WindowSelector {
  std::optional<std::string> id;
  std::optional<std::string> title;
  std::optional<std::string> appName;
  std::optional<std::string> bundleIdentifier;
};

bool windowMatches(const WindowSelector& selector, const std::optional<std::string>& number,
                   const std::optional<std::string>& title) {
  auto titleRule = [&] {
    return title && (*title == *selector.title || containsIgnoringCase(*title, *selector.title));
  };
  if (!selector.id) return !selector.title || titleRule();
  if (number && *number == *selector.id) return !selector.title || titleRule();
  if (selector.title) return titleRule();
  return !number && title.has_value();
}

}  // namespace

CommandOutcome HostInputHandlers::focusWindow(const FocusWindowCommand& command) {
  if (command.isBrowserTab()) return focusBrowserTab(command);
  if (!granted()) return notGranted();
  WindowSelector selector;
  selector.id = command.windowId ? command.windowId : command.id;
  selector.title = command.title;
  selector.appName = command.appName;
  selector.bundleIdentifier = command.bundleIdentifier;
  if (!selector.id && !selector.title && !selector.appName && !selector.bundleIdentifier) {
    return failedOutcome("missing_window_selector");
  }
  std::map<WindowId, WindowRecord> windows;
  for (auto& w : platform_.windows.listWindows()) windows.emplace(w.id, w);
  for (const auto& app : matchingRunningApps(platform_.windows, selector.bundleIdentifier, selector.appName)) {
    for (WindowId id : app.windows) {
      auto found = windows.find(id);
      if (found == windows.end()) continue;
      // An X window always has a number; an untitled one has no title.
      std::optional<std::string> title;
      if (!found->second.title.empty()) title = found->second.title;
      if (!windowMatches(selector, std::to_string(id), title)) continue;
      bool activated = platform_.windows.activateWindow(id);
      if (!activated) {
        // The window manager raises and focuses in one request: one status for all three.
        return failedWith({{"activated", JSONValue::boolean(false)},
                           {"raiseStatus", str("failure")},
                           {"mainStatus", str("failure")},
                           {"focusStatus", str("failure")}},
                          "window_focus_failed");
      }
      return commandSucceeded({{"windowId", str(std::to_string(id))},
                               {"title", str(found->second.title)},
                               {"bundleIdentifier", str(app.appId)},
                               {"appName", str(app.name)},
                               {"activated", JSONValue::boolean(true)},
                               {"raised", JSONValue::boolean(true)},
                               {"focused", JSONValue::boolean(true)}});
    }
  }
  return failedBecause("window_not_found", platform_.windows.unavailableReason());
}

CommandOutcome HostInputHandlers::focusBrowserTab(const FocusWindowCommand& command) {
  const auto& bundleIdentifier = command.bundleIdentifier;
  const auto& windowIndex = command.browserWindowIndex;
  const auto& tabIndex = command.browserTabIndex;
  if (!bundleIdentifier || !windowIndex || !tabIndex) return failedOutcome("missing_browser_tab_selector");
  auto script = browserTabScript(*bundleIdentifier, *windowIndex, *tabIndex);
  if (!script) return failedOutcome("unsupported_browser_bundle_identifier");
  if (auto error = platform_.browserScripts.run(*script)) {
    return failedWith({{"error", str(*error)}}, "browser_tab_focus_failed");
  }
  return commandSucceeded(
      {{"bundleIdentifier", str(*bundleIdentifier)}, {"windowIndex", num(*windowIndex)}, {"tabIndex", num(*tabIndex)}});
}

// --- the other families ---

namespace {
CommandOutcome unsupported(std::string type) {
  return failedWith({{"type", str(std::move(type))}}, command_reason::unknownCommandType);
}
}  // namespace

CommandOutcome HostInputHandlers::gamepadCapabilities() {
  return others_ ? others_->gamepadCapabilities() : unsupported("gamepad_capabilities");
}

CommandOutcome HostInputHandlers::applyGamepadState(const GamepadStateCommand& command,
                                                    const CommandSessionId& sessionId) {
  return others_ ? others_->applyGamepadState(command, sessionId) : unsupported("gamepad_state");
}

std::optional<CommandOutcome> HostInputHandlers::otherCommand(std::string_view type, const JSONObject& payload,
                                                              const CommandSessionId& sessionId) {
  return others_ ? others_->otherCommand(type, payload, sessionId) : std::nullopt;
}

void HostInputHandlers::pruneGamepadStreams(const std::set<std::string>& liveSessionIds) {
  if (others_) others_->pruneGamepadStreams(liveSessionIds);
}

void HostInputHandlers::forgetGamepadStreams(const std::string& sessionId) {
  if (others_) others_->forgetGamepadStreams(sessionId);
}

void HostInputHandlers::resetGamepadState() {
  if (others_) others_->resetGamepadState();
}

}  // namespace vantrel
