#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/realtime/DataChannel.h"
#include "core/services/CommandExecution.h"
#include "core/services/DataChannelHostHandler.h"

namespace vantrel {
namespace {

using namespace std::chrono;

constexpr const char* kSession = "session-1";
constexpr const char* kPinnedKey = "pinned-key";
constexpr std::string_view kCommands = VantrelDataChannelLabel::commands;
constexpr std::string_view kInput = VantrelDataChannelLabel::input;

class FakeHost : public DataChannelHostContext, public CommandExecutor, public LowLatencyInputFastPath {
 public:
  // Context.
  std::string hostSessionId() const override { return kSession; }
  std::optional<std::string> pinnedControllerPublicKey() const override { return pinnedKey; }
  void requestKeyFrame() override { ++keyFrameRequests; }
  void setMacAudioStreaming(bool enabled) override { audioSwitches.push_back(enabled); }
  void phoneMicrophoneData(std::string_view bytes) override { microphone.emplace_back(bytes); }
  bool sendOnCommandsChannel(const std::string& text) override {
    if (!commandsOpen) return false;
    sent.push_back(text);
    return true;
  }
  // Each reading is one millisecond after the previous one.
  system_clock::time_point now() override { return clock += milliseconds{1}; }

  // Executor.
  struct Execution {
    JSONObject payload;
    std::string sessionId;
    std::optional<std::string> pinnedKey;
  };
  CommandOutcome execute(const JSONObject& payload, const std::string& sessionId,
                         const std::optional<std::string>& pinned) override {
    executions.push_back({payload, sessionId, pinned});
    return outcome;
  }
  CommandOutcome dispatch(const std::string&, const JSONObject&, const std::optional<std::string>&) override {
    ADD_FAILURE() << "the data channel never dispatches plaintext";
    return outcome;
  }

  // Fast path.
  bool handleDirectCommandMessage(std::string_view bytes, const std::optional<std::string>& pinned) override {
    fastPathOffers.emplace_back(bytes);
    fastPathPinnedKeys.push_back(pinned);
    return fastPathTakes;
  }

  std::optional<std::string> pinnedKey = kPinnedKey;
  bool commandsOpen = true;
  bool fastPathTakes = false;
  CommandOutcome outcome{"succeeded", {{"ok", JSONValue::boolean(true)}}};
  system_clock::time_point clock{milliseconds{1741944413000}};  // 2025-03-14T09:26:53.000Z

  int keyFrameRequests = 0;
  std::vector<bool> audioSwitches;
  std::vector<std::string> microphone;
  std::vector<std::string> sent;
  std::vector<Execution> executions;
  std::vector<std::string> fastPathOffers;
  std::vector<std::optional<std::string>> fastPathPinnedKeys;
};

class HostHandlerTest : public ::testing::Test {
 protected:
  explicit HostHandlerTest(DataChannelPublisherKind publisher = DataChannelPublisherKind::nativeVideo)
      : handler_(publisher, host_, host_, host_) {}

  void text(std::string_view label, const std::string& message) { handler_.handle(label, false, message); }

  static std::string command(const std::string& commandType, bool expectsResult,
                             const std::string& sessionId = kSession,
                             const std::string& idempotencyKey = "keyboard_shortcut-5E1C") {
    return json::encode(VantrelDirectCommandMessage("cmd-1", sessionId, commandType,
                                                    {{"byteLength", JSONValue::number(3)}}, idempotencyKey,
                                                    expectsResult, "2025-03-14T09:26:52.000Z"))
        .value();
  }

  VantrelDirectCommandResultMessage onlyResult() {
    EXPECT_EQ(host_.sent.size(), 1u);
    auto result = json::decode<VantrelDirectCommandResultMessage>(host_.sent.at(0));
    EXPECT_TRUE(result.ok());
    return result.value();
  }

  FakeHost host_;
  DataChannelHostHandler handler_;
};

class WebRTCHostHandlerTest : public HostHandlerTest {
 protected:
  WebRTCHostHandlerTest() : HostHandlerTest(DataChannelPublisherKind::webRTC) {}
};

TEST_F(HostHandlerTest, KeyFrameRequestUnlessForAnotherSession) {
  text(kCommands, R"({"type":"native_keyframe_request"})");
  text(kCommands, R"({"type":"native_keyframe_request","sessionId":"session-1"})");
  text(kInput, R"({"type":"native_keyframe_request","sessionId":null})");
  EXPECT_EQ(host_.keyFrameRequests, 3);
  text(kCommands, R"({"type":"native_keyframe_request","sessionId":"session-2"})");
  EXPECT_EQ(host_.keyFrameRequests, 3);
  EXPECT_TRUE(host_.sent.empty());
}

// Key-frame requests are told apart on the receiving thread, so that a flood
// of them need not reach the main actor one by one.
TEST_F(HostHandlerTest, KeyFrameRequestsAreToldApartWhereTheyArrive) {
  using D = DataChannelHostHandler::Disposition;
  const struct {
    const char* why;
    std::string_view label;
    std::string message;
    D expected;
  } cases[] = {
      {"this session's", kCommands, R"({"type":"native_keyframe_request","sessionId":"session-1"})",
       D::keyFrameRequested},
      {"without a session", kCommands, R"({"type":"native_keyframe_request"})", D::keyFrameRequested},
      {"on the input channel", kInput, R"({"type":"native_keyframe_request","sessionId":null})", D::keyFrameRequested},
      {"another session's", kCommands, R"({"type":"native_keyframe_request","sessionId":"session-2"})", D::done},
      {"a ping that names one", kCommands,
       json::encode(VantrelDirectPingMessage("native_keyframe_request", kSession, "t")).value(), D::handleOnMainActor},
      {"not json", kCommands, "native_keyframe_request", D::handleOnMainActor},
      {"too long to be one", kCommands,
       R"({"type":"native_keyframe_request","sessionId":"session-1","pad":")" + std::string(5'000, 'x') + R"("})",
       D::handleOnMainActor},
  };
  for (const auto& c : cases) EXPECT_EQ(handler_.receive(c.label, false, c.message), c.expected) << c.why;
  EXPECT_EQ(host_.keyFrameRequests, 0) << "receive only tells them apart";
}

TEST_F(WebRTCHostHandlerTest, KeyFrameRequestIsNotHandled) {
  text(kCommands, R"({"type":"native_keyframe_request","sessionId":"session-1"})");
  EXPECT_EQ(host_.keyFrameRequests, 0);
  EXPECT_EQ(handler_.receive(kCommands, false, R"({"type":"native_keyframe_request","sessionId":"session-1"})"),
            DataChannelHostHandler::Disposition::done);
}

TEST_F(HostHandlerTest, MacAudioControl) {
  text(kCommands, json::encode(VantrelMacAudioControlMessage(kSession, true, "t")).value());
  text(kCommands, json::encode(VantrelMacAudioControlMessage(kSession, false, "t")).value());
  text(kCommands, json::encode(VantrelMacAudioControlMessage("session-2", true, "t")).value());
  text(kCommands, R"({"type":"mac_audio_control","sessionId":"session-1","sentAt":"t"})");  // no enabled
  EXPECT_EQ(host_.audioSwitches, (std::vector<bool>{true, false}));
}

TEST_F(HostHandlerTest, PingGetsPongWithTwoStampsInOrder) {
  text(kCommands, json::encode(VantrelDirectPingMessage("ping-7", kSession, "t")).value());
  ASSERT_EQ(host_.sent.size(), 1u);
  EXPECT_EQ(host_.sent[0], R"({"type":"pong","pingId":"ping-7","sessionId":"session-1",)"
                           R"("receivedAt":"2025-03-14T09:26:53.001Z","sentAt":"2025-03-14T09:26:53.002Z"})");
}

TEST_F(HostHandlerTest, PingDroppedForAnotherSessionOrClosedChannel) {
  text(kCommands, json::encode(VantrelDirectPingMessage("ping-7", "session-2", "t")).value());
  text(kCommands, R"({"type":"ping","pingId":"ping-7","sentAt":"t"})");  // no sessionId
  EXPECT_TRUE(host_.sent.empty());
  host_.commandsOpen = false;
  text(kCommands, json::encode(VantrelDirectPingMessage("ping-8", kSession, "t")).value());
  EXPECT_TRUE(host_.sent.empty());
}

TEST_F(HostHandlerTest, EncryptedCommandRunsAndReportsWithTransport) {
  text(kCommands, command("encrypted_command", true));
  ASSERT_EQ(host_.executions.size(), 1u);
  const auto& run = host_.executions[0];
  EXPECT_EQ(run.payload, (JSONObject{{"byteLength", JSONValue::number(3)}}));
  EXPECT_EQ(run.sessionId, kSession);
  EXPECT_EQ(run.pinnedKey, kPinnedKey);

  auto result = onlyResult();
  EXPECT_EQ(result.type, "command_result");
  EXPECT_EQ(result.commandId, "cmd-1");
  EXPECT_EQ(result.sessionId, kSession);
  EXPECT_EQ(result.status, "succeeded");
  EXPECT_EQ(result.result, (JSONObject{{"ok", JSONValue::boolean(true)},
                                       {"transport", JSONValue::string("native_videotoolbox_data_channel")}}));
  EXPECT_EQ(result.receivedAt, "2025-03-14T09:26:53.001Z");
  EXPECT_EQ(result.completedAt, "2025-03-14T09:26:53.002Z");
}

TEST_F(WebRTCHostHandlerTest, TransportNamesThePublisherOverTheExecutorsValue) {
  host_.outcome = {
      "failed",
      {{"reason", JSONValue::string("encrypted_command_stale")}, {"transport", JSONValue::string("spoofed")}}};
  text(kCommands, command("encrypted_command", true));
  auto result = onlyResult();
  EXPECT_EQ(result.status, "failed");
  EXPECT_EQ(result.result, (JSONObject{{"reason", JSONValue::string("encrypted_command_stale")},
                                       {"transport", JSONValue::string("webrtc_data_channel")}}));
}

struct RejectedCommand {
  std::optional<std::string> pinnedKey;
  const char* commandType;
  JSONObject wantResult;
  const char* why;
};

TEST_F(HostHandlerTest, CommandsRejectedBeforeTheExecutor) {
  const JSONValue transport = JSONValue::string("native_videotoolbox_data_channel");
  const RejectedCommand cases[] = {
      {std::nullopt,
       "encrypted_command",
       {{"reason", JSONValue::string("missing_pinned_controller_public_key")}, {"transport", transport}},
       "no pinned key"},
      {"",
       "encrypted_command",
       {{"reason", JSONValue::string("missing_pinned_controller_public_key")}, {"transport", transport}},
       "empty pinned key"},
      {kPinnedKey,
       "keyboard_text",
       {{"type", JSONValue::string("keyboard_text")},
        {"reason", JSONValue::string("plaintext_command_rejected")},
        {"transport", transport}},
       "plaintext command"},
  };
  for (const auto& c : cases) {
    host_.sent.clear();
    host_.pinnedKey = c.pinnedKey;
    text(kCommands, command(c.commandType, true));
    auto result = onlyResult();
    EXPECT_EQ(result.status, "failed") << c.why;
    EXPECT_EQ(result.result, c.wantResult) << c.why;
  }
  EXPECT_TRUE(host_.executions.empty());
}

TEST_F(HostHandlerTest, NoResultUnlessAskedForAndChannelOpen) {
  text(kCommands, command("encrypted_command", false));
  text(kCommands, command("keyboard_text", false));
  host_.pinnedKey.reset();
  text(kCommands, command("encrypted_command", false));
  EXPECT_EQ(host_.executions.size(), 1u);
  EXPECT_TRUE(host_.sent.empty());

  host_.pinnedKey = kPinnedKey;
  host_.commandsOpen = false;
  text(kCommands, command("encrypted_command", true));
  EXPECT_EQ(host_.executions.size(), 2u) << "runs even when the result cannot go back";
  EXPECT_TRUE(host_.sent.empty());
}

TEST_F(HostHandlerTest, DropsMalformedForeignAndUnhandledMessages) {
  const std::string dropped[] = {
      command("encrypted_command", true, "session-2"),
      R"({"type":"command","commandId":"c","sessionId":"session-1","commandType":"encrypted_command",)"
      R"("payload":{},"idempotencyKey":"k","sentAt":"t"})",  // no expectsResult
      R"({"type":"command","commandId":"c","sessionId":"session-1","commandType":"encrypted_command",)"
      R"("payload":{},"expectsResult":true,"sentAt":"t"})",  // no idempotencyKey
      json::encode(VantrelClipboardDataChannelMessage("x", 1, "t")).value(),
      R"({"type":"frame_telemetry","sessionId":"session-1"})",
      R"({"type":"pong","pingId":"p","sessionId":"session-1","receivedAt":"t","sentAt":"t"})",
      R"({"type":"command_result"})",
      R"({"sessionId":"session-1"})",
      R"("ping")",
      "not json",
      "",
  };
  for (const auto& message : dropped) text(kCommands, message);
  EXPECT_TRUE(host_.executions.empty());
  EXPECT_TRUE(host_.sent.empty());
  EXPECT_EQ(host_.keyFrameRequests, 0);
  EXPECT_TRUE(host_.audioSwitches.empty());
}

TEST_F(HostHandlerTest, InputChannelOffersTextToTheFastPathFirst) {
  const std::string message = command("encrypted_command", false, kSession, "pointer_move-1");
  host_.fastPathTakes = true;
  EXPECT_EQ(handler_.receive(kInput, false, message), DataChannelHostHandler::Disposition::lowLatencyInputTaken);
  EXPECT_TRUE(host_.executions.empty());
  ASSERT_EQ(host_.fastPathOffers.size(), 1u);
  EXPECT_EQ(host_.fastPathOffers[0], message);
  EXPECT_EQ(host_.fastPathPinnedKeys[0], kPinnedKey);

  host_.fastPathTakes = false;
  EXPECT_EQ(handler_.receive(kInput, false, message), DataChannelHostHandler::Disposition::handleOnMainActor);
  text(kInput, command("encrypted_command", true, kSession, "pointer_move-1"));
  EXPECT_EQ(host_.executions.size(), 1u);
  EXPECT_EQ(host_.sent.size(), 1u) << "results of input-channel commands go back on the commands channel";

  // The commands channel never goes through the fast path.
  host_.fastPathOffers.clear();
  EXPECT_EQ(handler_.receive(kCommands, false, message), DataChannelHostHandler::Disposition::handleOnMainActor);
  EXPECT_TRUE(host_.fastPathOffers.empty());
}

TEST_F(HostHandlerTest, ChannelsAndBufferKinds) {
  using D = DataChannelHostHandler::Disposition;
  const std::string ping = json::encode(VantrelDirectPingMessage("p", kSession, "t")).value();
  EXPECT_EQ(handler_.receive(kCommands, true, ping), D::done) << "binary on a text channel";
  EXPECT_EQ(handler_.receive(kInput, true, ping), D::done) << "binary on a text channel";
  EXPECT_EQ(handler_.receive(VantrelDataChannelLabel::telemetry, false, ping), D::done);
  EXPECT_EQ(handler_.receive(VantrelDataChannelLabel::clipboard, false, ping), D::done);
  EXPECT_EQ(handler_.receive(VantrelDataChannelLabel::macAudio, true, "VNAD"), D::done);
  EXPECT_EQ(handler_.receive("vantrel.other", false, ping), D::done);
  EXPECT_TRUE(host_.fastPathOffers.empty());

  EXPECT_EQ(handler_.receive(VantrelDataChannelLabel::phoneMicrophone, false, "text"), D::done);
  EXPECT_TRUE(host_.microphone.empty()) << "text on the microphone channel";
  EXPECT_EQ(handler_.receive(VantrelDataChannelLabel::phoneMicrophone, true, std::string_view("VNAD\0\1", 6)), D::done);
  ASSERT_EQ(host_.microphone.size(), 1u);
  EXPECT_EQ(host_.microphone[0], std::string("VNAD\0\1", 6));
  EXPECT_TRUE(host_.sent.empty());
}

}  // namespace
}  // namespace vantrel
