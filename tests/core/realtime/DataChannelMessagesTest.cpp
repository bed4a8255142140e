#include <gtest/gtest.h>

#include <string>

#include "core/realtime/DataChannel.h"

namespace vantrel {
namespace {

template <class T>
void expectRoundTrip(const T& record, const std::string& wantText) {
  auto text = json::encode(record);
  ASSERT_TRUE(text.ok()) << text.error().what();
  EXPECT_EQ(*text, wantText);
  auto decoded = json::decode<T>(*text);
  ASSERT_TRUE(decoded.ok()) << decoded.error().what();
  EXPECT_EQ(*decoded, record);
}

TEST(DataChannelMessagesTest, InitializersFixTheTypeAndEncodingKeepsFieldOrder) {
  expectRoundTrip(VantrelDataChannelEnvelope("native_keyframe_request", "s1"),
                  R"({"type":"native_keyframe_request","sessionId":"s1"})");
  expectRoundTrip(VantrelDataChannelEnvelope("ping"), R"({"type":"ping"})");
  expectRoundTrip(VantrelClipboardDataChannelMessage("hello", 42, "t0"),
                  R"({"type":"clipboard_update","text":"hello","changeCount":42,"sentAt":"t0"})");
  expectRoundTrip(VantrelDirectPingMessage("p1", "s1", "t0"),
                  R"({"type":"ping","pingId":"p1","sessionId":"s1","sentAt":"t0"})");
  expectRoundTrip(VantrelDirectPongMessage("p1", "s1", "t1", "t2"),
                  R"({"type":"pong","pingId":"p1","sessionId":"s1","receivedAt":"t1","sentAt":"t2"})");
  expectRoundTrip(
      VantrelDirectCommandMessage("c1", "s1", "encrypted_command",
                                  {{"byteLength", JSONValue::number(12)}, {"note", JSONValue::null()}},
                                  "pointer_move-5E1C", false, "t0"),
      R"({"type":"command","commandId":"c1","sessionId":"s1","commandType":"encrypted_command",)"
      R"("payload":{"byteLength":12,"note":null},"idempotencyKey":"pointer_move-5E1C","expectsResult":false,)"
      R"("sentAt":"t0"})");
  expectRoundTrip(
      VantrelDirectCommandResultMessage("c1", "s1", "failed", {{"reason", JSONValue::string("x")}}, "t1", "t2"),
      R"({"type":"command_result","commandId":"c1","sessionId":"s1","status":"failed",)"
      R"("result":{"reason":"x"},"receivedAt":"t1","completedAt":"t2"})");
  expectRoundTrip(VantrelMacAudioControlMessage("s1", true, "t0"),
                  R"({"type":"mac_audio_control","sessionId":"s1","enabled":true,"sentAt":"t0"})");
}

TEST(DataChannelMessagesTest, DecodingKeepsTheTypeItReadsAndIgnoresUnknownKeys) {
  auto ping = json::decode<VantrelDirectPingMessage>(
      R"({"sentAt":"t","sessionId":"s","pingId":"p","type":"not_a_ping","extra":{"x":1}})");
  ASSERT_TRUE(ping.ok());
  EXPECT_EQ(ping->type, "not_a_ping");
  EXPECT_NE(*ping, VantrelDirectPingMessage("p", "s", "t"));

  auto envelope = json::decode<VantrelDataChannelEnvelope>(R"({"type":"ping","sessionId":null})");
  ASSERT_TRUE(envelope.ok());
  EXPECT_FALSE(envelope->sessionId.has_value());
}

// Each decoder gives the coding path of the first failure, or "" on success.
template <class T>
std::string failurePath(const char* text) {
  auto decoded = json::decode<T>(text);
  return decoded.ok() ? "<decoded>" : decoded.error().path();
}

struct BadMessage {
  std::string (*decode)(const char*);
  const char* text;
  const char* path;
  const char* reason;
};

const BadMessage kBadMessages[] = {
    {failurePath<VantrelDataChannelEnvelope>, R"({"sessionId":"s"})", "type", "envelope without type"},
    {failurePath<VantrelDataChannelEnvelope>, R"({"type":7})", "type", "numeric type"},
    {failurePath<VantrelDataChannelEnvelope>, R"({"type":"ping","sessionId":5})", "sessionId", "numeric sessionId"},
    {failurePath<VantrelDataChannelEnvelope>, R"(["ping"])", "", "not an object"},
    {failurePath<VantrelDataChannelEnvelope>, R"(ping)", "", "not JSON"},
    {failurePath<VantrelClipboardDataChannelMessage>,
     R"({"type":"clipboard_update","text":"a","changeCount":1.5,"sentAt":"t"})", "changeCount",
     "fractional change count"},
    {failurePath<VantrelClipboardDataChannelMessage>, R"({"type":"clipboard_update","text":"a","changeCount":1})",
     "sentAt", "no sentAt"},
    {failurePath<VantrelDirectPingMessage>, R"({"type":"ping","pingId":"p","sentAt":"t"})", "sessionId",
     "ping without sessionId"},
    {failurePath<VantrelDirectPongMessage>, R"({"type":"pong","pingId":"p","sessionId":"s","sentAt":"t"})",
     "receivedAt", "pong without receivedAt"},
    {failurePath<VantrelDirectCommandMessage>,
     R"({"type":"command","commandId":"c","sessionId":"s","commandType":"encrypted_command","payload":{},)"
     R"("idempotencyKey":"k","sentAt":"t"})",
     "expectsResult", "command without expectsResult"},
    {failurePath<VantrelDirectCommandMessage>,
     R"({"type":"command","commandId":"c","sessionId":"s","commandType":"encrypted_command","payload":{},)"
     R"("expectsResult":true,"sentAt":"t"})",
     "idempotencyKey", "command without idempotencyKey"},
    {failurePath<VantrelDirectCommandMessage>,
     R"({"type":"command","commandId":"c","sessionId":"s","commandType":"encrypted_command","payload":[],)"
     R"("idempotencyKey":"k","expectsResult":true,"sentAt":"t"})",
     "payload", "payload as array"},
    {failurePath<VantrelDirectCommandMessage>,
     R"({"type":"command","commandId":"c","sessionId":"s","commandType":"encrypted_command","payload":null,)"
     R"("idempotencyKey":"k","expectsResult":true,"sentAt":"t"})",
     "payload", "null payload"},
    {failurePath<VantrelDirectCommandMessage>,
     R"({"type":"command","commandId":"c","sessionId":"s","commandType":"encrypted_command","payload":{},)"
     R"("idempotencyKey":"k","expectsResult":"true","sentAt":"t"})",
     "expectsResult", "expectsResult as text"},
    {failurePath<VantrelDirectCommandResultMessage>,
     R"({"type":"command_result","commandId":"c","sessionId":"s","status":"failed","result":"x",)"
     R"("receivedAt":"t","completedAt":"t"})",
     "result", "result as text"},
    {failurePath<VantrelDirectCommandResultMessage>,
     R"({"type":"command_result","commandId":"c","sessionId":"s","status":"failed","result":{},"receivedAt":"t"})",
     "completedAt", "no completedAt"},
    {failurePath<VantrelMacAudioControlMessage>,
     R"({"type":"mac_audio_control","sessionId":"s","enabled":1,"sentAt":"t"})", "enabled", "enabled as number"},
    {failurePath<VantrelMacAudioControlMessage>, R"({"sessionId":"s","enabled":true,"sentAt":"t"})", "type",
     "record without type"},
};

TEST(DataChannelMessagesTest, RefusesMalformedMessages) {
  for (const auto& c : kBadMessages) {
    EXPECT_EQ(c.decode(c.text), c.path) << c.reason;
  }
}

struct LowLatencyCase {
  const char* commandType;
  const char* idempotencyKey;
  bool expectsResult;
  bool taken;
  const char* why;
};

const LowLatencyCase kLowLatencyCases[] = {
    {"encrypted_command", "pointer_move-5E1C", false, true, "motion"},
    {"encrypted_command", "keyboard_text-1", false, true, "typing"},
    {"encrypted_command", "scroll-", false, true, "bare separator"},
    {"encrypted_command", "pointer_move-5E1C", true, false, "wants a result"},
    {"encrypted_command", "gamepad_state-1", false, false, "gamepad takes the ordinary path"},
    {"encrypted_command", "pointer_drag-1", false, false, "whole drag takes the ordinary path"},
    {"encrypted_command", "keyboard_shortcut-1", false, false, "shortcut takes the ordinary path"},
    {"encrypted_command", "5E1C", false, false, "bare UUID"},
    {"pointer_move", "pointer_move-1", false, false, "plaintext command"},
};

TEST(DataChannelMessagesTest, LowLatencyInputCommandSelection) {
  for (const auto& c : kLowLatencyCases) {
    auto text =
        json::encode(VantrelDirectCommandMessage("c", "s", c.commandType, {}, c.idempotencyKey, c.expectsResult, "t"));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(lowLatencyInputCommand(*text).has_value(), c.taken) << c.why;
  }
  VantrelDirectCommandMessage pong("c", "s", "encrypted_command", {}, "pointer_move-1", false, "t");
  pong.type = "pong";
  EXPECT_FALSE(lowLatencyInputCommand(json::encode(pong).value()).has_value()) << "not a command";
  EXPECT_FALSE(lowLatencyInputCommand("{").has_value());
}

TEST(DataChannelOptionsTest, PublishersOpenTheirChannelsInOrder) {
  auto native = dataChannelsOpenedBy(DataChannelPublisherKind::nativeVideo);
  auto webRTC = dataChannelsOpenedBy(DataChannelPublisherKind::webRTC);
  std::vector<std::string_view> nativeLabels, webRTCLabels;
  for (const auto& c : native) nativeLabels.push_back(c.label);
  for (const auto& c : webRTC) webRTCLabels.push_back(c.label);
  EXPECT_EQ(nativeLabels, (std::vector<std::string_view>{"vantrel.native-video", "vantrel.clipboard",
                                                         "vantrel.commands", "vantrel.input", "vantrel.telemetry",
                                                         "vantrel.mac-audio", "vantrel.phone-microphone"}));
  EXPECT_EQ(webRTCLabels,
            (std::vector<std::string_view>{"vantrel.clipboard", "vantrel.commands", "vantrel.input",
                                           "vantrel.telemetry", "vantrel.mac-audio", "vantrel.phone-microphone"}));
  EXPECT_EQ(commandResultTransport(DataChannelPublisherKind::nativeVideo), "native_videotoolbox_data_channel");
  EXPECT_EQ(commandResultTransport(DataChannelPublisherKind::webRTC), "webrtc_data_channel");
}

struct OptionsRow {
  std::string_view label;
  bool ordered;
  std::optional<std::uint16_t> maxRetransmits;
  std::optional<std::string_view> protocol;
  DataChannelContent content;
};

const OptionsRow kOptionRows[] = {
    {VantrelDataChannelLabel::nativeVideo, false, 0, "vantrel-native-videotoolbox-v2", DataChannelContent::binary},
    {VantrelDataChannelLabel::clipboard, true, std::nullopt, std::nullopt, DataChannelContent::text},
    {VantrelDataChannelLabel::commands, true, std::nullopt, "vantrel-command-v1", DataChannelContent::text},
    {VantrelDataChannelLabel::input, false, 0, "vantrel-input-v1", DataChannelContent::text},
    {VantrelDataChannelLabel::telemetry, false, 0, "vantrel-telemetry-v1", DataChannelContent::text},
    {VantrelDataChannelLabel::macAudio, true, std::nullopt, "vantrel-mac-audio-v1", DataChannelContent::binary},
    {VantrelDataChannelLabel::phoneMicrophone, false, 0, "vantrel-phone-microphone-v1", DataChannelContent::binary},
};

TEST(DataChannelOptionsTest, OptionsPerChannel) {
  for (const auto& row : kOptionRows) {
    auto options = dataChannelOptions(row.label);
    ASSERT_TRUE(options.has_value()) << row.label;
    EXPECT_EQ(options->ordered, row.ordered) << row.label;
    EXPECT_EQ(options->maxRetransmits, row.maxRetransmits) << row.label;
    EXPECT_EQ(options->protocol, row.protocol) << row.label;
    EXPECT_EQ(options->content, row.content) << row.label;
  }
  EXPECT_FALSE(dataChannelOptions("vantrel.unknown").has_value());
}

TEST(DataChannelControllerTest, CommandRouting) {
  using Kind = VantrelInputCommandKind;
  for (Kind kind : Kind::allCases()) {
    bool onInput = kind == Kind::pointerDragMove || kind == Kind::pointerMove || kind == Kind::scroll ||
                   kind == Kind::gamepadState;
    EXPECT_EQ(dataChannelLabelForCommand(kind), onInput ? "vantrel.input" : "vantrel.commands") << kind.rawValue();
    EXPECT_EQ(dataChannelLabelForCommandType(kind.rawValue()), dataChannelLabelForCommand(kind));
  }
  EXPECT_EQ(dataChannelLabelForCommandType("encrypted_command"), "vantrel.commands");
  EXPECT_EQ(dataChannelLabelForCommandType("Scroll"), "vantrel.commands");
  EXPECT_EQ(inputIdempotencyKey(Kind::pointerDragMove, "5E1C"), "pointer_drag_move-5E1C");
  EXPECT_EQ(Kind::matchingPrefix(inputIdempotencyKey(Kind::scroll, "x")), Kind::scroll);
}

TEST(DataChannelControllerTest, KeyFrameRequestsAreThrottledBySuccessfulSends) {
  KeyFrameRequestThrottle throttle;
  std::vector<std::string> sent;
  bool channelOpen = false;
  auto send = [&](const std::string& text) {
    if (!channelOpen) return false;
    sent.push_back(text);
    return true;
  };
  constexpr std::uint64_t second = 1'000'000'000;

  EXPECT_FALSE(throttle.request(5 * second, "s1", send)) << "closed channel";
  channelOpen = true;
  EXPECT_TRUE(throttle.request(5 * second + 1, "s1", send)) << "a failed send does not start the interval";
  EXPECT_FALSE(throttle.request(5 * second + 899'999'999, "s1", send));
  EXPECT_FALSE(throttle.request(5 * second, "s1", send)) << "reading before the last request";
  EXPECT_TRUE(throttle.request(5 * second + 900'000'001, "s1", send)) << "exactly 0.9 s later";
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], R"({"type":"native_keyframe_request","sessionId":"s1"})");
}

}  // namespace
}  // namespace vantrel
