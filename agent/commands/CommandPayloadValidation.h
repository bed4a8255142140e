#pragma once
// Range checks on the numbers of a command payload, run before any handler.
// Only values that are present and wrong are refused; a missing key is the
// handler's business. Pure: no side effects, never throws.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/realtime/JSONValue.h"

namespace vantrel {

namespace validation_reason {
inline constexpr std::string_view invalidBrowserTabSelector = "invalid_browser_tab_selector";
inline constexpr std::string_view invalidCodexAction = "invalid_codex_action";
inline constexpr std::string_view invalidRepeatCount = "invalid_repeat_count";
inline constexpr std::string_view invalidClickCount = "invalid_click_count";
inline constexpr std::string_view invalidPointerCoordinates = "invalid_pointer_coordinates";
inline constexpr std::string_view invalidPointerDelta = "invalid_pointer_delta";
inline constexpr std::string_view invalidScrollDelta = "invalid_scroll_delta";
inline constexpr std::string_view invalidSequence = "invalid_sequence";
inline constexpr std::string_view invalidGamepadNumericPayload = "invalid_gamepad_numeric_payload";
inline constexpr std::string_view invalidBenchmarkNumericPayload = "invalid_benchmark_numeric_payload";
inline constexpr std::string_view invalidUploadByteLength = "invalid_upload_byte_length";
inline constexpr std::string_view invalidUploadChunkCount = "invalid_upload_chunk_count";
inline constexpr std::string_view invalidUploadChunkIndex = "invalid_upload_chunk_index";
inline constexpr std::string_view invalidUploadChunkByteLength = "invalid_upload_chunk_byte_length";
}  // namespace validation_reason

// Upload bounds, shared with the upload handlers.
inline constexpr std::int64_t kPhoneMediaUploadMaxBytes = 2'000'000'000;
inline constexpr std::int64_t kPhoneMediaUploadMaxChunkBytes = 786'432;

// The reason code of the first failing check, or absent when the payload may
// be handed to its handler. Every type is checked, known or not: benchmark
// fields ride along on any command.
std::optional<std::string_view> validateCommandPayload(std::string_view type, const JSONObject& payload);

struct NumberBounds {
  double lo;
  double hi;
};

// True when the pair is invalid: exactly one key present, or both present
// and either not a finite number inside the bounds.
bool validateNumberPair(NumberBounds bounds, std::string_view keyA, std::string_view keyB, const JSONObject& payload);
// The number under `key` when it is present, finite and inside the bounds.
std::optional<double> validateNumberRange(std::string_view key, const JSONObject& payload, NumberBounds bounds);
// The integer under `key` when it is present, exact and inside [lo, hi].
std::optional<std::int64_t> validateIntegerRange(std::string_view key, std::int64_t lo, std::int64_t hi,
                                                 const JSONObject& payload);

// The string elements of the array under `key`, other elements skipped;
// absent when the key is missing or holds no array.
std::optional<std::vector<std::string>> payloadStringArray(const JSONObject& payload, std::string_view key);

}  // namespace vantrel
