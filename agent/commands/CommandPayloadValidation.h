#pragma once
// Range checks on the numbers of a command payload, run before any handler.
// Only values that are present and wrong are refused; a missing key is the
// handler's business. Pure: no side effects, never throws.

#include <optional>
#include <string_view>

#include "core/model/CommandRecords.h"

namespace vantrel {

// Upload bounds, shared with the upload handlers.
inline constexpr std::int64_t kPhoneMediaUploadMaxBytes = 2'000'000'000;
inline constexpr std::int64_t kPhoneMediaUploadMaxChunkBytes = 786'432;

// The reason code of the first failing check, or absent when the payload may
// be handed to its handler. Every type is checked, known or not: benchmark
// fields ride along on any command.
std::optional<std::string_view> validateCommandPayload(std::string_view type, const JSONObject& payload);

}  // namespace vantrel
