#include "agent/commands/CommandPayloadValidation.h"

#include <cmath>

#include "agent/commands/CommandPayloadAccess.h"

namespace vantrel {

namespace {

using namespace validation_reason;

constexpr NumberBounds kScreen{-1'000'000, 1'000'000};
constexpr NumberBounds kUnit{0, 1};
constexpr NumberBounds kSignedUnit{-1, 1};
constexpr NumberBounds kPointerDelta{-100'000, 100'000};
constexpr std::int64_t kMaxInt32 = 2'147'483'647;

bool present(const JSONObject& payload, std::string_view key) { return payloadMember(payload, key) != nullptr; }

// Present and wrong; absent passes.
bool badOptionalInteger(const JSONObject& payload, std::string_view key, std::int64_t lo, std::int64_t hi) {
  return present(payload, key) && !validateIntegerRange(key, lo, hi, payload);
}

bool badOptionalNumber(const JSONObject& payload, std::string_view key, NumberBounds bounds) {
  return present(payload, key) && !validateNumberRange(key, payload, bounds);
}

bool isBrowserTab(const JSONObject& object) {
  const JSONValue* kind = payloadMember(object, "kind");
  const std::string* text = kind ? kind->asString() : nullptr;
  return text && *text == "browserTab";
}

bool badTabSelector(const JSONObject& selector) {
  return badOptionalInteger(selector, "browserWindowIndex", 1, 10'000) ||
         badOptionalInteger(selector, "browserTabIndex", 1, 10'000);
}

bool badPointerPairs(std::string_view type, const JSONObject& p) {
  if (type == "pointer_click" || type == "pointer_button_down" || type == "pointer_button_up") {
    return validateNumberPair(kScreen, "x", "y", p) || validateNumberPair(kUnit, "normalizedX", "normalizedY", p);
  }
  if (type == "pointer_drag_move") {
    return validateNumberPair(kScreen, "x", "y", p) || validateNumberPair(kUnit, "normalizedX", "normalizedY", p) ||
           validateNumberPair(kScreen, "toX", "toY", p) ||
           validateNumberPair(kUnit, "toNormalizedX", "toNormalizedY", p);
  }
  if (type == "pointer_drag") {
    return validateNumberPair(kScreen, "fromX", "fromY", p) || validateNumberPair(kScreen, "toX", "toY", p) ||
           validateNumberPair(kUnit, "fromNormalizedX", "fromNormalizedY", p) ||
           validateNumberPair(kUnit, "toNormalizedX", "toNormalizedY", p);
  }
  return false;
}

std::optional<std::string_view> gamepadReason(const JSONObject& p) {
  if (badOptionalInteger(p, "sequence", 0, kMaxInt32)) return invalidSequence;
  if (badOptionalNumber(p, "deadZone", {0.03, 0.45})) return invalidGamepadNumericPayload;
  if (badOptionalNumber(p, "mouseSensitivity", {0.35, 2.5})) return invalidGamepadNumericPayload;
  if (const JSONValue* axesValue = payloadMember(p, "axes")) {
    const JSONObject* axes = axesValue->asObject();
    if (!axes) return invalidGamepadNumericPayload;
    for (std::string_view stick : {"leftX", "leftY", "rightX", "rightY"}) {
      if (badOptionalNumber(*axes, stick, kSignedUnit)) return invalidGamepadNumericPayload;
    }
    for (std::string_view trigger : {"leftTrigger", "rightTrigger"}) {
      if (badOptionalNumber(*axes, trigger, kUnit)) return invalidGamepadNumericPayload;
    }
  }
  return std::nullopt;
}

bool badBenchmarkFields(std::string_view type, const JSONObject& p) {
  if (type.starts_with("benchmark_") && badOptionalInteger(p, "sequence", 0, kMaxInt32)) return true;
  if (badOptionalInteger(p, "benchmarkSequence", 0, kMaxInt32)) return true;
  for (std::string_view key : {"typedCharacterCount", "benchmarkTypedCharacterCount"}) {
    if (badOptionalInteger(p, key, 0, 10'000'000)) return true;
  }
  for (std::string_view key : {"benchmarkRed", "benchmarkGreen", "benchmarkBlue"}) {
    if (badOptionalInteger(p, key, 0, 255)) return true;
  }
  for (std::string_view key : {"benchmarkNormalizedX", "benchmarkNormalizedY"}) {
    if (badOptionalNumber(p, key, kUnit)) return true;
  }
  return false;
}

}  // namespace

bool validateNumberPair(NumberBounds bounds, std::string_view keyA, std::string_view keyB, const JSONObject& payload) {
  bool hasA = present(payload, keyA);
  bool hasB = present(payload, keyB);
  if (!hasA && !hasB) return false;
  if (hasA != hasB) return true;
  return !validateNumberRange(keyA, payload, bounds) || !validateNumberRange(keyB, payload, bounds);
}

std::optional<double> validateNumberRange(std::string_view key, const JSONObject& payload, NumberBounds bounds) {
  const JSONValue* value = payloadMember(payload, key);
  if (!value) return std::nullopt;
  auto number = value->asNumber();
  if (!number || !std::isfinite(*number) || *number < bounds.lo || *number > bounds.hi) return std::nullopt;
  return number;
}

std::optional<std::int64_t> validateIntegerRange(std::string_view key, std::int64_t lo, std::int64_t hi,
                                                 const JSONObject& payload) {
  const JSONValue* value = payloadMember(payload, key);
  if (!value) return std::nullopt;
  return exactIntFromJSONNumber(*value, lo, hi);
}

std::optional<std::vector<std::string>> payloadStringArray(const JSONObject& payload, std::string_view key) {
  const JSONValue* value = payloadMember(payload, key);
  const JSONArray* array = value ? value->asArray() : nullptr;
  if (!array) return std::nullopt;
  std::vector<std::string> texts;
  for (const JSONValue& element : *array) {
    if (const std::string* text = element.asString()) texts.push_back(*text);
  }
  return texts;
}

std::optional<std::string_view> validateCommandPayload(std::string_view type, const JSONObject& p) {
  if (type == "focus_window" && isBrowserTab(p) && badTabSelector(p)) return invalidBrowserTabSelector;
  if (type == "codex_action") {
    const JSONValue* window = payloadMember(p, "window");
    const JSONObject* object = window ? window->asObject() : nullptr;
    if (object && isBrowserTab(*object) && badTabSelector(*object)) return invalidCodexAction;
  }
  if (type == "keyboard_shortcut" && badOptionalInteger(p, "repeatCount", 1, 50)) return invalidRepeatCount;
  if (type == "pointer_click" && badOptionalInteger(p, "clickCount", 1, 3)) return invalidClickCount;
  if (badPointerPairs(type, p)) return invalidPointerCoordinates;
  if ((type == "pointer_move" || type == "pointer_drag_move" || type == "pointer_drag") &&
      validateNumberPair(kPointerDelta, "deltaX", "deltaY", p)) {
    return invalidPointerDelta;
  }
  if (type == "scroll" &&
      (badOptionalInteger(p, "deltaX", -100'000, 100'000) || badOptionalInteger(p, "deltaY", -100'000, 100'000))) {
    return invalidScrollDelta;
  }
  if (type == "gamepad_state") {
    if (auto reason = gamepadReason(p)) return reason;
  }
  if (badBenchmarkFields(type, p)) return invalidBenchmarkNumericPayload;
  if (type == "phone_media_upload_begin") {
    if (badOptionalInteger(p, "byteLength", 0, kPhoneMediaUploadMaxBytes)) return invalidUploadByteLength;
    if (badOptionalInteger(p, "totalChunks", 0, 100'000)) return invalidUploadChunkCount;
  }
  if (type == "phone_media_upload_chunk") {
    if (badOptionalInteger(p, "chunkIndex", 0, 100'000)) return invalidUploadChunkIndex;
    if (badOptionalInteger(p, "byteLength", 0, kPhoneMediaUploadMaxChunkBytes)) return invalidUploadChunkByteLength;
  }
  return std::nullopt;
}

}  // namespace vantrel
