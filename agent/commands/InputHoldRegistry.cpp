#include "agent/commands/InputHoldRegistry.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/util/Text.h"

namespace vantrel {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr double kDefaultHoldTimeout = 20;
constexpr double kMinHoldTimeout = 5;
constexpr double kMaxHoldTimeout = 300;

std::optional<double> parseWholeDouble(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

int pointerButtonIndex(std::string_view name) {
  std::string lower = asciiLowercased(name);
  if (lower == "right" || lower == "secondary") return 1;
  if (lower == "middle" || lower == "center" || lower == "other") return 2;
  return 0;
}

std::string InputHoldRelease::logSummary() const {
  return "buttons=" + std::to_string(buttons.size()) + " keys=" + std::to_string(keys.size()) +
         " errors=" + std::to_string(errors.size());
}

double inputHoldTimeoutSeconds(const EnvironmentLookup& environment) {
  auto raw = environment ? environment(kInputHoldTimeoutVariable) : std::nullopt;
  if (!raw) return kDefaultHoldTimeout;
  std::string_view text = trimmedWhitespaceAndNewlines(*raw);
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  if (text.empty()) return kDefaultHoldTimeout;
  auto value = parseWholeDouble(text);
  if (!value || !std::isfinite(*value)) return kDefaultHoldTimeout;
  if (*value == 0) return 0;
  return std::clamp(*value, kMinHoldTimeout, kMaxHoldTimeout);
}

double uptimeSeconds(const Clock& clock) {
  return std::chrono::duration<double>(clock.now().time_since_epoch()).count();
}

InputHoldRegistry::InputHoldRegistry(InputHoldEventSender& sender, const Clock& clock, double timeoutSeconds)
    : sender_(sender), clock_(clock), timeoutSeconds_(timeoutSeconds) {}

void InputHoldRegistry::record(const SessionKey& sessionId) {
  Lock guard(lock_);
  if (heldButtons_.contains(sessionId) || heldKeys_.contains(sessionId)) {
    lastActivity_[sessionId] = now();
  } else {
    lastActivity_.erase(sessionId);
  }
}

InputHoldRegistry::HoldMap InputHoldRegistry::updatedHolds(std::string_view name, bool pressed, HoldMap holds,
                                                           const SessionKey& sessionId) {
  auto& list = holds[sessionId];
  if (pressed) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.emplace_back(name);
  } else {
    std::erase(list, name);
  }
  if (list.empty()) holds.erase(sessionId);
  return holds;
}

bool InputHoldRegistry::isReleased(const SessionKey& sessionId) const {
  Lock guard(lock_);
  return sessionId &&
         std::find(releasedSessions_.begin(), releasedSessions_.end(), *sessionId) != releasedSessions_.end();
}

bool InputHoldRegistry::postKey(std::string_view name, bool pressed, const SessionKey& sessionId) {
  Lock guard(lock_);
  if (isReleased(sessionId)) return false;
  if (!sender_.postKey(name, pressed)) return false;
  heldKeys_ = updatedHolds(name, pressed, std::move(heldKeys_), sessionId);
  record(sessionId);
  return true;
}

bool InputHoldRegistry::bookMouseButton(std::string_view name, bool pressed, ScreenPoint at, bool useCurrentLocation,
                                        const SessionKey& sessionId) {
  Lock guard(lock_);
  if (pressed && isReleased(sessionId)) return false;
  if (!postMouseButtonEvent(name, pressed, at, useCurrentLocation)) return false;
  heldButtons_ = updatedHolds(name, pressed, std::move(heldButtons_), sessionId);
  record(sessionId);
  return true;
}

bool InputHoldRegistry::postMouseButtonEvent(std::string_view name, bool pressed, ScreenPoint at,
                                             bool useCurrentLocation) {
  if (useCurrentLocation) {
    auto current = sender_.currentPointerLocation();
    if (!current) return false;
    at = *current;
  }
  return sender_.postMouseButton(pointerButtonIndex(name), pressed, at);
}

bool InputHoldRegistry::postMouseDragEvent(std::string_view name, ScreenPoint at) {
  return sender_.postMouseDrag(pointerButtonIndex(name), at);
}

void InputHoldRegistry::noteReleasedSession(const std::string& sessionId) {
  std::erase(releasedSessions_, sessionId);
  releasedSessions_.push_back(sessionId);
  if (releasedSessions_.size() > kReleasedSessionLimit) {
    releasedSessions_.erase(
        releasedSessions_.begin(),
        releasedSessions_.begin() + static_cast<std::ptrdiff_t>(releasedSessions_.size() - kReleasedSessionLimit));
  }
}

InputHoldRelease InputHoldRegistry::release(const std::vector<SessionKey>& sessionIds, std::string reason,
                                            bool markReleased) {
  Lock guard(lock_);
  InputHoldRelease result{std::move(reason), {}, {}, {}};
  for (const SessionKey& sessionId : sessionIds) {
    if (markReleased && sessionId) noteReleasedSession(*sessionId);

    std::vector<std::string> buttons;
    if (auto it = heldButtons_.find(sessionId); it != heldButtons_.end()) buttons = it->second;
    for (auto name = buttons.rbegin(); name != buttons.rend(); ++name) {
      if (postMouseButtonEvent(*name, false, {}, true)) {
        heldButtons_ = updatedHolds(*name, false, std::move(heldButtons_), sessionId);
        record(sessionId);
        result.buttons.push_back(*name);
      } else {
        result.errors.push_back("mouse_up_failed:" + *name);
      }
    }

    std::vector<std::string> keys;
    if (auto it = heldKeys_.find(sessionId); it != heldKeys_.end()) keys = it->second;
    for (auto name = keys.rbegin(); name != keys.rend(); ++name) {
      if (sender_.postKey(*name, false)) {
        heldKeys_ = updatedHolds(*name, false, std::move(heldKeys_), sessionId);
        record(sessionId);
        result.keys.push_back(*name);
      } else {
        result.errors.push_back("key_up_failed:" + *name);
      }
    }
  }
  return result;
}

InputHoldRelease InputHoldRegistry::blindReleaseAll(std::string reason) {
  Lock guard(lock_);
  InputHoldRelease result{std::move(reason), {}, {}, {}};
  for (std::string_view button : {"left", "right", "center"}) {
    if (postMouseButtonEvent(button, false, {}, true)) {
      result.buttons.emplace_back(button);
    } else {
      result.errors.push_back("mouse_up_failed:" + std::string(button));
    }
  }
  for (std::string_view key : {"command", "control", "option", "shift", "function"}) {
    if (sender_.postKey(key, false)) {
      result.keys.emplace_back(key);
    } else {
      result.errors.push_back("key_up_failed:" + std::string(key));
    }
  }
  return result;
}

std::vector<InputHoldRegistry::SessionKey> InputHoldRegistry::staleHoldSessionIds(double nowSeconds) const {
  Lock guard(lock_);
  std::vector<SessionKey> stale;
  for (const auto& [sessionId, last] : lastActivity_) {
    if (nowSeconds - last >= timeoutSeconds_) stale.push_back(sessionId);
  }
  return stale;
}

std::vector<InputHoldRegistry::SessionKey> InputHoldRegistry::holdingSessionIds() const {
  Lock guard(lock_);
  std::vector<SessionKey> ids;
  for (const auto& [sessionId, names] : heldButtons_) ids.push_back(sessionId);
  for (const auto& [sessionId, names] : heldKeys_) {
    if (!heldButtons_.contains(sessionId)) ids.push_back(sessionId);
  }
  return ids;
}

InputHoldRegistry::HoldMap InputHoldRegistry::heldButtons() const {
  Lock guard(lock_);
  return heldButtons_;
}

InputHoldRegistry::HoldMap InputHoldRegistry::heldKeys() const {
  Lock guard(lock_);
  return heldKeys_;
}

std::map<InputHoldRegistry::SessionKey, double> InputHoldRegistry::lastActivity() const {
  Lock guard(lock_);
  return lastActivity_;
}

std::vector<std::string> InputHoldRegistry::releasedSessions() const {
  Lock guard(lock_);
  return releasedSessions_;
}

}  // namespace vantrel
