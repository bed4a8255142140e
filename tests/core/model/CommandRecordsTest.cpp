#include <gtest/gtest.h>

#include <string>

#include "core/model/CommandRecords.h"

namespace vantrel {
namespace {

JSONObject objectFrom(const std::string& text) {
  auto value = json::decode<JSONValue>(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() && value.value().asObject() ? *value.value().asObject() : JSONObject{};
}

std::string textOf(const JSONObject& object) { return toJSONText(JSONValue::object(object)).value(); }

struct RoundTrip {
  const char* type;
  const char* payload;  // written as the encoder writes it (members in key order)
};

// What the controllers send, and the edges of each range.
const RoundTrip kRoundTrips[] = {
    {"focus_app", R"({"appName":"Files","bundleIdentifier":"org.gnome.Nautilus"})"},
    {"open_app", R"({"appName":"Files","bundleIdentifiers":["a","b"]})"},
    {"open_app", R"({"bundleIdentifier":"org.gnome.Nautilus"})"},
    {"focus_window", R"({"appName":"Term","id":"7","title":"t","windowId":"42"})"},
    {"focus_window", R"({"browserTabIndex":1,"browserWindowIndex":10000,"bundleIdentifier":"b","kind":"browserTab"})"},
    {"keyboard_text", R"({"text":"héllo"})"},
    {"keyboard_text",
     R"({"benchmarkBlue":3,"benchmarkGreen":2,"benchmarkNormalizedX":0.25,"benchmarkNormalizedY":1,"benchmarkRed":255,)"
     R"("benchmarkSequence":7,"benchmarkTypedCharacterCount":10000000,"text":"x"})"},
    {"keyboard_shortcut", R"({"key":"c","modifiers":["command","shift"],"repeatCount":50})"},
    {"keyboard_shortcut", R"({"key":"return"})"},
    {"pointer_click", R"({"button":"right","clickCount":3,"modifiers":["option"],"x":-1000000,"y":1000000})"},
    {"pointer_click", R"({"normalizedX":0,"normalizedY":1})"},
    {"pointer_button_down", R"({"button":"left","normalizedX":0.5,"normalizedY":0.25})"},
    {"pointer_button_up", R"({"x":0.5,"y":2.25})"},
    {"pointer_drag", R"({"button":"left","fromX":1,"fromY":2,"toNormalizedX":0,"toNormalizedY":1})"},
    {"pointer_drag", R"({"deltaX":-100000,"deltaY":100000})"},
    {"pointer_drag_move", R"({"deltaX":1,"deltaY":1,"toX":5,"toY":6})"},
    {"pointer_drag_move", R"({"button":"left","normalizedX":0.1,"normalizedY":0.9})"},
    {"pointer_move", R"({"deltaX":3,"deltaY":-4.5})"},
    {"scroll", R"({"deltaX":-100000,"deltaY":3,"normalizedX":0.5,"normalizedY":0.5})"},
    {"gamepad_capabilities", "{}"},
    {"gamepad_state",
     R"({"axes":{"leftTrigger":0,"leftX":-1,"rightTrigger":1,"rightY":1},"deadZone":0.03,"isActive":false,)"
     R"("mouseSensitivity":2.5,"pressedButtons":["south"],"profile":"arrows_mouse","sentAt":"2026-01-02T03:04:05Z",)"
     R"("sequence":2147483647,"sourceId":"pad-1","version":1})"},
    {"clipboard_set", R"({"text":"copied"})"},
    {"clipboard_paste", R"({"text":"pasted"})"},
    {"clipboard_copy_selection", "{}"},
};

TEST(CommandRecordsTest, EveryRecordEncodesBackTheMembersItRead) {
  for (const auto& row : kRoundTrips) {
    auto decoded = decodeHostCommand(row.type, objectFrom(row.payload));
    ASSERT_TRUE(decoded) << row.type;
    ASSERT_TRUE(*decoded) << row.type << " refused: " << decoded->error();
    EXPECT_EQ(commandType(decoded->value()), row.type);
    EXPECT_EQ(textOf(encodeCommand(decoded->value())), row.payload) << row.type;
  }
}

// The families a controller sends beside the host's commands: each record
// names its own type, and its payload is the one the host's handler reads.
struct FamilyRoundTrip {
  const char* type;
  const char* payload;
  ControllerCommand (*decode)(const JSONObject&);
};

const FamilyRoundTrip kFamilyRoundTrips[] = {
    {"phone_media_upload_begin",
     R"({"byteLength":12,"contentType":"image/heic","fileName":"IMG_1.HEIC","totalChunks":1,"uploadId":"u-1"})",
     [](const JSONObject& p) -> ControllerCommand { return decodePhoneMediaUploadBegin(p).value(); }},
    {"phone_media_upload_chunk",
     R"({"byteLength":3,"byteOffset":786432,"chunkIndex":1,"dataBase64":"QUJD","uploadId":"u-1"})",
     [](const JSONObject& p) -> ControllerCommand { return decodePhoneMediaUploadChunk(p).value(); }},
    {"phone_media_upload_finish", R"({"uploadId":"u-1"})",
     [](const JSONObject& p) -> ControllerCommand { return decodePhoneMediaUploadFinish(p); }},
    {"phone_media_upload_cancel", R"({"uploadId":"u-1"})",
     [](const JSONObject& p) -> ControllerCommand { return decodePhoneMediaUploadCancel(p); }},
    {"codex_snapshot", R"({"force":true})",
     [](const JSONObject& p) -> ControllerCommand { return decodeCodexSnapshot(p); }},
    {"codex_snapshot", "{}", [](const JSONObject& p) -> ControllerCommand { return decodeCodexSnapshot(p); }},
    {"codex_archives", R"({"force":true})",
     [](const JSONObject& p) -> ControllerCommand { return decodeCodexArchives(p); }},
    {"codex_session", R"({"sessionId":"s-1"})",
     [](const JSONObject& p) -> ControllerCommand { return decodeCodexSession(p); }},
    {"codex_action", R"({"kind":"sendPrompt","prompt":"fix the build","submit":true})",
     [](const JSONObject& p) -> ControllerCommand { return CodexAction::fromJSONObject(p).value(); }},
    {"codex_action", R"({"cwd":"/home/u/src","kind":"startPrompt","prompt":"p"})",
     [](const JSONObject& p) -> ControllerCommand { return CodexAction::fromJSONObject(p).value(); }},
    {"codex_action", R"({"kind":"forkSession","sessionId":"s-2"})",
     [](const JSONObject& p) -> ControllerCommand { return CodexAction::fromJSONObject(p).value(); }},
};

TEST(CommandRecordsTest, EveryCommandAControllerSendsNamesItsTypeAndEncodesBackItsPayload) {
  for (const auto& row : kFamilyRoundTrips) {
    const ControllerCommand decoded = row.decode(objectFrom(row.payload));
    EXPECT_EQ(commandType(decoded), row.type) << row.payload;
    EXPECT_EQ(textOf(encodeCommand(decoded)), row.payload) << row.type;
    // None of them is one the host's command execution performs itself.
    EXPECT_FALSE(decodeHostCommand(row.type, objectFrom(row.payload))) << row.type;
  }
  // A host command travels through the controller's record unchanged.
  for (const auto& row : kRoundTrips) {
    const ControllerCommand sent = decodeHostCommand(row.type, objectFrom(row.payload))->value();
    EXPECT_EQ(commandType(sent), row.type);
    EXPECT_EQ(textOf(encodeCommand(sent)), row.payload) << row.type;
  }
}

struct Reject {
  const char* type;
  const char* payload;
  const char* reason;
  const char* why;
};

const Reject kRejects[] = {
    {"pointer_click", R"({"clickCount":4})", "invalid_click_count", "above the range"},
    {"pointer_click", R"({"clickCount":null})", "invalid_click_count", "present but null"},
    {"pointer_click", R"({"clickCount":"2"})", "invalid_click_count", "a numeric string"},
    {"pointer_click", R"({"clickCount":2.5,"x":10})", "invalid_click_count", "the count is judged first"},
    {"pointer_click", R"({"x":10})", "invalid_pointer_coordinates", "half a pair"},
    {"pointer_button_down", R"({"normalizedX":1.0001,"normalizedY":0})", "invalid_pointer_coordinates", "off the unit"},
    {"pointer_button_up", R"({"x":1000000.5,"y":0})", "invalid_pointer_coordinates", "off the screen range"},
    {"pointer_drag", R"({"fromX":1,"fromY":2,"toX":3})", "invalid_pointer_coordinates", "half a target"},
    {"pointer_drag", R"({"toX":1,"toY":1,"deltaX":1})", "invalid_pointer_delta", "half a delta"},
    {"pointer_drag_move", R"({"toNormalizedX":-0.1,"toNormalizedY":0})", "invalid_pointer_coordinates", "below 0"},
    {"pointer_drag_move", R"({"x":1,"y":1,"deltaX":true,"deltaY":1})", "invalid_pointer_delta", "a flag"},
    {"pointer_move", R"({"deltaX":100000.5,"deltaY":0})", "invalid_pointer_delta", "past the range"},
    {"pointer_move", R"({"deltaX":5})", "invalid_pointer_delta", "half a delta"},
    {"scroll", R"({"deltaY":1.5})", "invalid_scroll_delta", "not whole"},
    {"scroll", R"({"deltaX":100001})", "invalid_scroll_delta", "past the range"},
    {"keyboard_shortcut", R"({"key":"a","repeatCount":0})", "invalid_repeat_count", "below 1"},
    {"keyboard_shortcut", R"({"key":"a","repeatCount":51})", "invalid_repeat_count", "above 50"},
    {"gamepad_state", R"({"sequence":-1})", "invalid_sequence", "negative"},
    {"gamepad_state", R"({"deadZone":0.5})", "invalid_gamepad_numeric_payload", "dead zone too wide"},
    {"gamepad_state", R"({"axes":[]})", "invalid_gamepad_numeric_payload", "axes not an object"},
    {"gamepad_state", R"({"axes":{"leftTrigger":-0.1}})", "invalid_gamepad_numeric_payload", "trigger below 0"},
    {"gamepad_state", R"({"sequence":"3","deadZone":9})", "invalid_sequence", "the sequence is judged first"},
    {"focus_window", R"({"kind":"browserTab","browserTabIndex":0})", "invalid_browser_tab_selector", "tab 0"},
};

TEST(CommandRecordsTest, RefusesPresentWrongNumbersWithTheirReason) {
  for (const auto& row : kRejects) {
    auto decoded = decodeHostCommand(row.type, objectFrom(row.payload));
    ASSERT_TRUE(decoded) << row.type;
    ASSERT_FALSE(*decoded) << row.type << " " << row.payload << ": " << row.why;
    EXPECT_EQ(decoded->error(), row.reason) << row.type << " " << row.payload << ": " << row.why;
  }
}

TEST(CommandRecordsTest, MembersOfAnotherKindReadAsAbsent) {
  auto shortcut = decodeKeyboardShortcut(objectFrom(R"({"key":5,"modifiers":["shift",3,"option"]})"));
  ASSERT_TRUE(shortcut);
  EXPECT_EQ(shortcut->key, std::nullopt);
  EXPECT_EQ(shortcut->modifiers, (std::vector<std::string>{"shift", "option"}));

  // A scroll's point is not judged: a pair out of range aims nowhere.
  auto scroll = decodeScroll(objectFrom(R"({"deltaY":2,"x":2000000,"y":1,"normalizedX":0.5,"normalizedY":0.5})"));
  ASSERT_TRUE(scroll);
  EXPECT_EQ(scroll->at.screen, std::nullopt);
  EXPECT_EQ(scroll->at.normalized, (CommandCoordinates{0.5, 0.5}));

  // Outside a tab selector the indices are only read.
  auto window = decodeFocusWindow(objectFrom(R"({"kind":"window","browserTabIndex":0,"title":"x"})"));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->browserTabIndex, std::nullopt);

  auto pad = decodeGamepadState(objectFrom(R"({"isActive":"no"})"));
  ASSERT_TRUE(pad);
  EXPECT_EQ(pad->isActive, true);
  EXPECT_EQ(decodeGamepadState(objectFrom(R"({"isActive":"false"})"))->isActive, false);
  EXPECT_EQ(decodeGamepadState(objectFrom(R"({"isActive":1})"))->isActive, std::nullopt);

  EXPECT_FALSE(decodeHostCommand("phone_media_upload_begin", {}));
  EXPECT_FALSE(decodeHostCommand("custom", {}));
}

// Unchecked, a handler gets what it read from a raw payload before: a half
// pair or an out-of-range count is absent, a number it clamps is kept.
TEST(CommandRecordsTest, UncheckedDecodingReadsWhatTheHostWouldRefuse) {
  auto move = decodePointerDragMove(objectFrom(R"({"x":1,"deltaX":5,"deltaY":1})"), CommandChecking::none);
  ASSERT_TRUE(move);
  EXPECT_TRUE(move->at.empty());
  EXPECT_EQ(move->delta, (CommandCoordinates{5, 1}));
  auto click = decodePointerClick(objectFrom(R"({"clickCount":9,"x":1,"y":2})"), CommandChecking::none);
  ASSERT_TRUE(click);
  EXPECT_EQ(click->clickCount, std::nullopt);
  auto pad = decodeGamepadState(objectFrom(R"({"deadZone":0.9,"axes":{"leftX":3}})"), CommandChecking::none);
  ASSERT_TRUE(pad);
  EXPECT_EQ(pad->deadZone, 0.9);
  EXPECT_EQ(pad->axes->leftX, 3);
  auto padWithoutAxes = decodeGamepadState(objectFrom(R"({"axes":[1]})"), CommandChecking::none);
  ASSERT_TRUE(padWithoutAxes);
  EXPECT_EQ(padWithoutAxes->axes, std::nullopt);
}

TEST(CommandRecordsTest, PhoneMediaUploadsRoundTripAndRefuseBadSizes) {
  const char* begin = R"({"byteLength":2000000000,"contentType":"image/jpeg","fileName":"IMG.JPG","totalChunks":0,)"
                      R"("uploadId":"upload-1"})";
  EXPECT_EQ(textOf(encodeCommand(decodePhoneMediaUploadBegin(objectFrom(begin)).value())), begin);
  const char* chunk = R"({"byteLength":786432,"byteOffset":0,"chunkIndex":100000,"dataBase64":"QUJD","uploadId":"u"})";
  EXPECT_EQ(textOf(encodeCommand(decodePhoneMediaUploadChunk(objectFrom(chunk)).value())), chunk);
  EXPECT_EQ(textOf(encodeCommand(decodePhoneMediaUploadFinish(objectFrom(R"({"uploadId":"u"})")))),
            R"({"uploadId":"u"})");
  EXPECT_EQ(textOf(encodeCommand(decodePhoneMediaUploadCancel(objectFrom(R"({"uploadId":"u"})")))),
            R"({"uploadId":"u"})");

  struct Row {
    const char* payload;
    const char* reason;
  };
  for (const auto& row : {Row{R"({"byteLength":2000000001})", "invalid_upload_byte_length"},
                          Row{R"({"byteLength":-1,"totalChunks":-1})", "invalid_upload_byte_length"},
                          Row{R"({"totalChunks":100001})", "invalid_upload_chunk_count"}}) {
    auto decoded = decodePhoneMediaUploadBegin(objectFrom(row.payload));
    ASSERT_FALSE(decoded) << row.payload;
    EXPECT_EQ(decoded.error(), row.reason) << row.payload;
  }
  for (const auto& row : {Row{R"({"chunkIndex":1.5,"byteLength":786433})", "invalid_upload_chunk_index"},
                          Row{R"({"byteLength":786433})", "invalid_upload_chunk_byte_length"}}) {
    auto decoded = decodePhoneMediaUploadChunk(objectFrom(row.payload));
    ASSERT_FALSE(decoded) << row.payload;
    EXPECT_EQ(decoded.error(), row.reason) << row.payload;
  }
}

TEST(CommandRecordsTest, CodexReadsRoundTrip) {
  EXPECT_EQ(textOf(encodeCommand(decodeCodexSnapshot(objectFrom(R"({"force":true})")))), R"({"force":true})");
  EXPECT_EQ(textOf(encodeCommand(decodeCodexArchives(objectFrom(R"({"force":true})")))), R"({"force":true})");
  EXPECT_EQ(decodeCodexSnapshot(objectFrom(R"({"force":"yes"})")).force, std::nullopt);
  EXPECT_EQ(decodeCodexArchives(objectFrom(R"({"force":"yes"})")).force, std::nullopt);
  const char* session = R"({"sessionId":"s-1","sourcePath":"/home/u/.codex/sessions/a.jsonl"})";
  EXPECT_EQ(textOf(encodeCommand(decodeCodexSession(objectFrom(session)))), session);
}

TEST(CommandRecordsTest, BenchmarkMarksAreJudgedOnEveryCommand) {
  EXPECT_EQ(checkBenchmarkMarks("pointer_move", objectFrom(R"({"benchmarkRed":256})")),
            std::optional<CommandDecodeReason>("invalid_benchmark_numeric_payload"));
  EXPECT_EQ(checkBenchmarkMarks("benchmark_flash", objectFrom(R"({"sequence":-1})")),
            std::optional<CommandDecodeReason>("invalid_benchmark_numeric_payload"));
  EXPECT_EQ(checkBenchmarkMarks("something_new", objectFrom(R"({"sequence":-1})")), std::nullopt);
  EXPECT_EQ(checkBenchmarkMarks("keyboard_text", objectFrom(R"({"typedCharacterCount":10000000})")), std::nullopt);
}

}  // namespace
}  // namespace vantrel
