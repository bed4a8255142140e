#pragma once
// Readers of a command payload and makers of a command's outcome, shared by
// the handlers so each answers in the same shape.

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/model/Commands.h"
#include "core/services/CommandExecution.h"

namespace vantrel {

// The value under `key`, or null when absent.
inline const JSONValue* payloadMember(const JSONObject& payload, std::string_view key) {
  auto it = payload.find(std::string(key));
  return it == payload.end() ? nullptr : &it->second;
}

// The string under `key`, or null when absent or not a string.
inline const std::string* payloadString(const JSONObject& payload, std::string_view key) {
  const JSONValue* value = payloadMember(payload, key);
  return value ? value->asString() : nullptr;
}

// The number under `key` when present and finite.
inline std::optional<double> payloadFiniteNumber(const JSONObject& payload, std::string_view key) {
  const JSONValue* value = payloadMember(payload, key);
  auto number = value ? value->asNumber() : std::nullopt;
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

inline CommandOutcome commandSucceeded(JSONObject result) {
  return {std::string(commandStatus::kSucceeded), std::move(result)};
}

// A failed outcome: `extra` with the reason code added.
inline CommandOutcome commandFailed(std::string_view reason, JSONObject extra = {}) {
  extra.insert_or_assign("reason", jsonText(reason));
  return {std::string(commandStatus::kFailed), std::move(extra)};
}

}  // namespace vantrel
