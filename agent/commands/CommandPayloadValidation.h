#pragma once
// Range checks on the numbers of a command payload, run before any handler.
// Only values that are present and wrong are refused; a missing key is the
// handler's business. Pure: no side effects, never throws.

#include <optional>
#include <string_view>

#include "core/model/CommandRecords.h"

namespace vantrel {

// Every check a payload gets before a handler sees it, in order: its record's
// decoder, then the members no record reads (an action's window, benchmark
// marks, which ride along on any command, upload sizes). The record when the
// type has one, absent when it has none; or the reason code of the first
// failing check. Every type is checked, known or not.
Result<std::optional<HostCommand>, std::string_view> checkCommand(std::string_view type, const JSONObject& payload);

// The reason code of checkCommand's first failing check, or absent.
std::optional<std::string_view> validateCommandPayload(std::string_view type, const JSONObject& payload);

}  // namespace vantrel
