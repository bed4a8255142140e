#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "agent/commands/CommandPayloadValidation.h"

namespace vantrel {
namespace {

struct ValidationCase {
  const char* type;
  const char* payload;  // JSON object text
  const char* reason;   // nullptr: passes
};

JSONObject objectFrom(const char* text) {
  auto value = json::decode<JSONValue>(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() && value.value().asObject() ? *value.value().asObject() : JSONObject{};
}

// Accepted at the edges of each range, and the forms that read as integers.
const ValidationCase kValid[] = {
    {"pointer_click", R"({"clickCount": 3.0})", nullptr},
    {"pointer_click", R"({"clickCount": 1, "x": -1000000, "y": 1000000})", nullptr},
    {"pointer_click", R"({"normalizedX": 1, "normalizedY": 0})", nullptr},
    {"pointer_button_down", R"({"x": 0.5, "y": 2.25})", nullptr},
    {"pointer_move", R"({"deltaX": 100000, "deltaY": -100000})", nullptr},
    {"pointer_move", R"({"x": 10})", nullptr},  // pairs of other types are not checked here
    {"pointer_drag", R"({"fromX": 1, "fromY": 2, "toNormalizedX": 0, "toNormalizedY": 1})", nullptr},
    {"pointer_drag_move", R"({"toX": 5, "toY": 6, "deltaX": 1, "deltaY": 1})", nullptr},
    {"scroll", R"({"deltaX": -100000})", nullptr},
    {"keyboard_shortcut", R"({"repeatCount": 50})", nullptr},
    {"gamepad_state", R"({"deadZone": 0.03, "mouseSensitivity": 2.5, "sequence": 2147483647})", nullptr},
    {"gamepad_state", R"({"axes": {"leftX": -1, "rightY": 1, "leftTrigger": 0, "rightTrigger": 1}})", nullptr},
    {"focus_window", R"({"kind": "window", "browserTabIndex": 0})", nullptr},
    {"focus_window", R"({"kind": "browserTab", "browserWindowIndex": 10000, "browserTabIndex": 1})", nullptr},
    {"codex_action", R"({"window": "not an object"})", nullptr},
    {"phone_media_upload_chunk", R"({"byteLength": 786432, "chunkIndex": 100000})", nullptr},
    {"phone_media_upload_begin", R"({"byteLength": 2000000000, "totalChunks": 0})", nullptr},
    {"benchmark_flash", R"({"sequence": 0, "benchmarkRed": 255, "benchmarkNormalizedX": 1})", nullptr},
    {"keyboard_text", R"({"typedCharacterCount": 10000000, "benchmarkSequence": 7})", nullptr},
    {"something_new", R"({"sequence": -1})", nullptr},  // "sequence" is only checked for benchmarks and gamepads
    {"custom", "{}", nullptr},
};

const ValidationCase kInvalid[] = {
    {"pointer_click", R"({"clickCount": 4})", "invalid_click_count"},
    {"pointer_click", R"({"clickCount": null})", "invalid_click_count"},  // present but not a number
    {"pointer_click", R"({"clickCount": "2"})", "invalid_click_count"},   // a numeric string is not a number
    {"pointer_click", R"({"clickCount": 2.5})", "invalid_click_count"},   // not integral
    {"pointer_click", R"({"x": 10})", "invalid_pointer_coordinates"},     // half a pair
    {"pointer_click", R"({"normalizedX": 1.0001, "normalizedY": 0})", "invalid_pointer_coordinates"},
    {"pointer_button_up", R"({"x": 1000000.5, "y": 0})", "invalid_pointer_coordinates"},
    {"pointer_drag", R"({"fromX": 1, "fromY": 2, "toX": 3})", "invalid_pointer_coordinates"},
    {"pointer_drag_move", R"({"toNormalizedX": -0.1, "toNormalizedY": 0})", "invalid_pointer_coordinates"},
    {"pointer_drag_move", R"({"toX": 1, "toY": 1, "deltaX": 1})", "invalid_pointer_delta"},  // after the pairs
    {"pointer_move", R"({"deltaX": 100000.5, "deltaY": 0})", "invalid_pointer_delta"},
    {"pointer_move", R"({"deltaX": 5})", "invalid_pointer_delta"},
    {"scroll", R"({"deltaY": 2.5})", "invalid_scroll_delta"},  // scroll deltas are integers
    {"scroll", R"({"deltaX": 100001})", "invalid_scroll_delta"},
    {"keyboard_shortcut", R"({"repeatCount": 0})", "invalid_repeat_count"},
    {"gamepad_state", R"({"sequence": 2147483648})", "invalid_sequence"},
    {"gamepad_state", R"({"sequence": -1})", "invalid_sequence"},
    {"gamepad_state", R"({"deadZone": 0.02})", "invalid_gamepad_numeric_payload"},
    {"gamepad_state", R"({"mouseSensitivity": 0.34})", "invalid_gamepad_numeric_payload"},
    {"gamepad_state", R"({"axes": [0, 0]})", "invalid_gamepad_numeric_payload"},  // not an object
    {"gamepad_state", R"({"axes": {"leftTrigger": -0.1}})", "invalid_gamepad_numeric_payload"},
    {"gamepad_state", R"({"axes": {"rightX": 1.5}})", "invalid_gamepad_numeric_payload"},
    {"focus_window", R"({"kind": "browserTab", "browserTabIndex": 0})", "invalid_browser_tab_selector"},
    {"focus_window", R"({"kind": "browserTab", "browserWindowIndex": 10001})", "invalid_browser_tab_selector"},
    {"codex_action", R"({"window": {"kind": "browserTab", "browserTabIndex": 0}})", "invalid_codex_action"},
    {"keyboard_text", R"({"benchmarkRed": 256})", "invalid_benchmark_numeric_payload"},
    {"benchmark_flash", R"({"sequence": -1})", "invalid_benchmark_numeric_payload"},
    {"benchmark_noop", R"({"sequence": 2147483648})", "invalid_benchmark_numeric_payload"},
    {"unknown_type", R"({"benchmarkNormalizedY": 1.01})", "invalid_benchmark_numeric_payload"},
    {"scroll", R"({"benchmarkTypedCharacterCount": 10000001})", "invalid_benchmark_numeric_payload"},
    {"phone_media_upload_chunk", R"({"byteLength": 786433})", "invalid_upload_chunk_byte_length"},
    {"phone_media_upload_chunk", R"({"chunkIndex": -1})", "invalid_upload_chunk_index"},
    {"phone_media_upload_begin", R"({"byteLength": 2000000001})", "invalid_upload_byte_length"},
    {"phone_media_upload_begin", R"({"totalChunks": 100001})", "invalid_upload_chunk_count"},
    // The first failing row wins: coordinates come before benchmark fields.
    {"pointer_click", R"({"x": 1, "benchmarkRed": 300})", "invalid_pointer_coordinates"},
};

TEST(CommandPayloadValidationTest, AcceptsValuesAtTheEdgesOfTheirRanges) {
  for (const auto& row : kValid) {
    auto reason = validateCommandPayload(row.type, objectFrom(row.payload));
    EXPECT_EQ(reason, std::nullopt) << row.type << " " << row.payload << " gave " << reason.value_or("");
  }
}

TEST(CommandPayloadValidationTest, RefusesTheFirstWrongValueWithItsRowsReason) {
  for (const auto& row : kInvalid) {
    auto reason = validateCommandPayload(row.type, objectFrom(row.payload));
    EXPECT_EQ(reason, std::optional<std::string_view>(row.reason)) << row.type << " " << row.payload;
  }
}

TEST(CommandPayloadValidationTest, EmptyPayloadPassesForEveryType) {
  for (const char* type : {"focus_app", "focus_window", "keyboard_shortcut", "pointer_click", "pointer_drag",
                           "pointer_drag_move", "pointer_move", "scroll", "gamepad_state", "codex_action",
                           "benchmark_noop", "phone_media_upload_begin", "phone_media_upload_chunk", "custom"}) {
    EXPECT_EQ(validateCommandPayload(type, {}), std::nullopt) << type;
  }
}

TEST(CommandPayloadValidationTest, StringArrayKeepsOnlyStrings) {
  JSONObject payload = objectFrom(R"({"modifiers": ["shift", 3, null, "command"], "text": "x"})");
  EXPECT_EQ(payloadStringArray(payload, "modifiers"), (std::vector<std::string>{"shift", "command"}));
  EXPECT_EQ(payloadStringArray(payload, "text"), std::nullopt);
  EXPECT_EQ(payloadStringArray(payload, "missing"), std::nullopt);
}

}  // namespace
}  // namespace vantrel
