#include "agent/commands/HostGamepadHandlers.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "agent/commands/CommandPayloadAccess.h"
#include "core/model/Commands.h"
#include "core/realtime/Gamepad.h"
#include "platform/x11/AccessibilityPermission.h"

namespace vantrel {

namespace {

constexpr double kDefaultDeadZone = 0.15;
constexpr double kMinDeadZone = 0.03;
constexpr double kMaxDeadZone = 0.45;
constexpr double kDefaultSensitivity = 1.0;
constexpr double kMinSensitivity = 0.35;
constexpr double kMaxSensitivity = 2.5;
constexpr double kStickKeyThreshold = 0.28;
constexpr double kTriggerThreshold = 0.35;
constexpr double kPointsPerSnapshot = 18;

struct ButtonKey {
  std::string_view button;
  std::string_view key;
};

constexpr ButtonKey kButtonKeys[] = {
    {"a", "space"},
    {"b", "escape"},
    {"x", "e"},
    {"y", "q"},
    {"dpadUp", "up"},
    {"dpadDown", "down"},
    {"dpadLeft", "left"},
    {"dpadRight", "right"},
    {"leftShoulder", "shift"},
    {"rightShoulder", "r"},
    {"leftThumbstick", "control"},
    {"rightThumbstick", "f"},
    {"menu", "return"},
    {"view", "tab"},
    {"guide", "escape"},
};

// The stick rule: clamped into [-1, 1], 0 inside the dead zone.
double stickAxis(const std::optional<double>& axis, double deadZone) {
  double value = std::clamp(axis.value_or(0), -1.0, 1.0);
  return std::abs(value) < deadZone ? 0 : value;
}

bool triggerPulled(const std::optional<double>& value) {
  return value && *value > 0 && std::min(*value, 1.0) > kTriggerThreshold;
}

JSONValue sortedArray(const std::set<std::string>& names) {
  JSONArray array;
  for (const auto& name : names) array.push_back(JSONValue::string(name));
  return JSONValue::array(std::move(array));
}

CommandOutcome outcome(std::string_view status, JSONObject result) { return {std::string(status), std::move(result)}; }

}  // namespace

std::optional<std::string_view> gamepadButtonKey(std::string_view button) {
  for (const auto& row : kButtonKeys) {
    if (row.button == button) return row.key;
  }
  return std::nullopt;
}

HostGamepadHandlers::HostGamepadHandlers(InputHoldRegistry& inputHolds, const AccessibilityPermission& accessibility,
                                         PointerMove movePointer)
    : inputHolds_(inputHolds), accessibility_(accessibility), movePointer_(std::move(movePointer)) {}

CommandOutcome HostGamepadHandlers::gamepadCapabilities() const {
  return outcome(commandStatus::kSucceeded,
                 {{"platform", jsonText("macos")},
                  {"backend", jsonText(kGamepadBackend)},
                  {"backends", JSONValue::array({jsonText(kGamepadBackend)})},
                  {"profiles", JSONValue::array({jsonText("wasd_mouse"), jsonText("arrows_mouse")})},
                  {"supportsTouchOverlay", JSONValue::boolean(true)},
                  {"supportsPhysicalControllerPassthrough", JSONValue::boolean(true)},
                  {"supportsVirtualController", JSONValue::boolean(false)},
                  {"requiresDriverInstall", JSONValue::boolean(false)},
                  {"notes", jsonText("macOS uses a low-latency keyboard/mouse compatibility backend with WASD/mouse "
                                     "and arrows/mouse profiles. A true virtual gamepad needs a separate "
                                     "DriverKit/System Extension path.")}});
}

HostGamepadHandlers::Admission HostGamepadHandlers::admitGamepadSequence(const GamepadStreamKey& key,
                                                                         std::int64_t sequence) {
  auto found = lastSequence_.find(key);
  if (found != lastSequence_.end()) {
    if (found->second > sequence) return Admission::stale;
    found->second = sequence;
    return Admission::accepted;
  }
  auto sameSession = std::count_if(lastSequence_.begin(), lastSequence_.end(),
                                   [&](const auto& entry) { return entry.first.sessionId == key.sessionId; });
  if (static_cast<std::size_t>(sameSession) >= kStreamsPerSession) return Admission::limit;
  lastSequence_.emplace(key, sequence);
  return Admission::accepted;
}

CommandOutcome HostGamepadHandlers::applyGamepadState(const GamepadStateCommand& command,
                                                      const CommandSessionId& sessionId) {
  if (!accessibility_.isGranted()) {
    return outcome(commandStatus::kFailed, {{"reason", jsonText(kAccessibilityNotGrantedReason)}});
  }
  std::string sourceId = command.sourceId.value_or("legacy");
  std::int64_t sequence = command.sequence.value_or(0);
  JSONObject result{{"backend", jsonText(kGamepadBackend)},
                    {"sourceId", jsonText(sourceId)},
                    {"sequence", JSONValue::number(static_cast<double>(sequence))}};

  GamepadStreamKey key{sessionId, sourceId};
  switch (admitGamepadSequence(key, sequence)) {
    case Admission::stale:
      result.emplace("ignored", JSONValue::boolean(true));
      result.emplace("reason", jsonText(kStaleGamepadSequenceReason));
      return outcome(commandStatus::kSucceeded, std::move(result));
    case Admission::limit:
      result.emplace("reason", jsonText(kGamepadStreamLimitReason));
      return outcome(commandStatus::kFailed, std::move(result));
    case Admission::accepted: break;
  }

  std::string profile = command.profile.value_or("wasd_mouse");
  double deadZone = command.deadZone.value_or(kDefaultDeadZone);
  deadZone = deadZone <= kMinDeadZone ? kMinDeadZone : std::min(deadZone, kMaxDeadZone);
  double sensitivity = command.mouseSensitivity.value_or(kDefaultSensitivity);
  sensitivity = sensitivity <= kMinSensitivity ? kMinSensitivity : std::min(sensitivity, kMaxSensitivity);
  std::set<std::string> pressed;
  if (command.pressedButtons) pressed.insert(command.pressedButtons->begin(), command.pressedButtons->end());
  const GamepadAxes axes = command.axes.value_or(GamepadAxes{});

  if (!command.isActive.value_or(true)) {
    if (activeStream_ == key) liftActiveStream();
    result.emplace("active", JSONValue::boolean(false));
    return outcome(commandStatus::kSucceeded, std::move(result));
  }

  // A new stream takes over: the previous owner's input is lifted first.
  if (activeStream_ != key) {
    if (activeStream_) liftActiveStream();
    activeStream_ = key;
  }

  std::set<std::string> wantedKeys;
  for (const auto& button : pressed) {
    if (auto mapped = gamepadButtonKey(button)) wantedKeys.insert(std::string(*mapped));
  }
  double threshold = std::max(deadZone, kStickKeyThreshold);
  double leftX = stickAxis(axes.leftX, deadZone);
  double leftY = stickAxis(axes.leftY, deadZone);
  bool arrows = VantrelGamepadProfile::isArrowsMouse(profile);
  if (leftY > threshold) wantedKeys.insert(arrows ? "up" : "w");
  if (leftY < -threshold) wantedKeys.insert(arrows ? "down" : "s");
  if (leftX < -threshold) wantedKeys.insert(arrows ? "left" : "a");
  if (leftX > threshold) wantedKeys.insert(arrows ? "right" : "d");
  applyGamepadKeys(wantedKeys, sessionId);

  std::set<std::string> wantedButtons;
  if (triggerPulled(axes.leftTrigger) || pressed.contains("leftTriggerButton")) wantedButtons.insert("right");
  if (triggerPulled(axes.rightTrigger) || pressed.contains("rightTriggerButton")) wantedButtons.insert("left");
  applyGamepadMouseButtons(wantedButtons, sessionId);

  double rightX = stickAxis(axes.rightX, deadZone);
  double rightY = stickAxis(axes.rightY, deadZone);
  double dx = std::round(sensitivity * kPointsPerSnapshot * rightX);
  double dy = std::round(-(rightY * sensitivity * kPointsPerSnapshot));
  if ((dx != 0 || dy != 0) && movePointer_) {
    movePointer_(PointerMoveCommand{CommandCoordinates{dx + 0.0, dy + 0.0}});
  }

  result.emplace("active", JSONValue::boolean(true));
  result.emplace("profile", jsonText(profile));
  result.emplace("mouseSensitivity", JSONValue::number(sensitivity));
  result.emplace("deadZone", JSONValue::number(deadZone));
  result.emplace("keysDown", sortedArray(keysDown_));
  result.emplace("mouseButtonsDown", sortedArray(mouseButtonsDown_));
  return outcome(commandStatus::kSucceeded, std::move(result));
}

void HostGamepadHandlers::applyGamepadKeys(const std::set<std::string>& wanted, const CommandSessionId& sessionId) {
  for (auto it = keysDown_.begin(); it != keysDown_.end();) {
    if (!wanted.contains(*it) && inputHolds_.postKey(*it, false, sessionId)) {
      it = keysDown_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& name : wanted) {
    if (!keysDown_.contains(name) && inputHolds_.postKey(name, true, sessionId)) keysDown_.insert(name);
  }
}

void HostGamepadHandlers::applyGamepadMouseButtons(const std::set<std::string>& wanted,
                                                   const CommandSessionId& sessionId) {
  for (auto it = mouseButtonsDown_.begin(); it != mouseButtonsDown_.end();) {
    if (!wanted.contains(*it) && inputHolds_.bookMouseButton(*it, false, {}, true, sessionId)) {
      it = mouseButtonsDown_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& name : wanted) {
    if (!mouseButtonsDown_.contains(name) && inputHolds_.bookMouseButton(name, true, {}, true, sessionId)) {
      mouseButtonsDown_.insert(name);
    }
  }
}

void HostGamepadHandlers::liftActiveStream() {
  if (!activeStream_) return;
  applyGamepadKeys({}, activeStream_->sessionId);
  applyGamepadMouseButtons({}, activeStream_->sessionId);
  activeStream_.reset();
}

void HostGamepadHandlers::forgetWhere(const std::function<bool(const GamepadStreamKey&)>& matches) {
  if (activeStream_ && matches(*activeStream_)) liftActiveStream();
  std::erase_if(lastSequence_, [&](const auto& entry) { return matches(entry.first); });
}

void HostGamepadHandlers::pruneGamepadStreams(const std::set<std::string>& liveSessionIds) {
  forgetWhere([&](const GamepadStreamKey& key) { return key.sessionId && !liveSessionIds.contains(*key.sessionId); });
}

void HostGamepadHandlers::forgetGamepadStreams(const std::string& sessionId) {
  forgetWhere([&](const GamepadStreamKey& key) { return key.sessionId == sessionId; });
}

void HostGamepadHandlers::resetGamepadState() {
  liftActiveStream();
  lastSequence_.clear();
  // Whatever could not be lifted is no longer the gamepad's to track.
  keysDown_.clear();
  mouseButtonsDown_.clear();
}

}  // namespace vantrel
