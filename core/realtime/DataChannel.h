#pragma once
// The realtime data channels of a session: their labels and options, the JSON
// control messages on the text channels and the controller's routing
// decisions. The host's handling of incoming messages is in
// core/services/DataChannelHostHandler.h.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/Json.h"
#include "core/realtime/InputCommandKind.h"
#include "core/realtime/JSONValue.h"

namespace vantrel {

namespace VantrelDataChannelLabel {
inline constexpr std::string_view clipboard = "vantrel.clipboard";
inline constexpr std::string_view commands = "vantrel.commands";
inline constexpr std::string_view input = "vantrel.input";
inline constexpr std::string_view telemetry = "vantrel.telemetry";
inline constexpr std::string_view nativeVideo = "vantrel.native-video";
inline constexpr std::string_view macAudio = "vantrel.mac-audio";
inline constexpr std::string_view phoneMicrophone = "vantrel.phone-microphone";
}  // namespace VantrelDataChannelLabel

// The `type` of each text message.
namespace VantrelDataChannelMessageType {
inline constexpr std::string_view clipboardUpdate = "clipboard_update";
inline constexpr std::string_view ping = "ping";
inline constexpr std::string_view pong = "pong";
inline constexpr std::string_view command = "command";
inline constexpr std::string_view commandResult = "command_result";
inline constexpr std::string_view macAudioControl = "mac_audio_control";
inline constexpr std::string_view nativeKeyframeRequest = "native_keyframe_request";
inline constexpr std::string_view frameTelemetry = "frame_telemetry";
}  // namespace VantrelDataChannelMessageType

// ---- channels ----

// The host's two publishers: the native one sends video on a data channel,
// the WebRTC one in a media track.
enum class DataChannelPublisherKind { nativeVideo, webRTC };
enum class DataChannelDirection { hostToController, controllerToHost, both };
enum class DataChannelContent { text, binary };

struct DataChannelOptions {
  std::string_view label;
  bool ordered;
  // Absent: fully reliable; 0: partially reliable with no retransmission.
  std::optional<std::uint16_t> maxRetransmits;
  // Absent: no protocol set.
  std::optional<std::string_view> protocol;
  DataChannelDirection direction;
  DataChannelContent content;
  bool nativePublisherOnly;
};

// All seven channels in the order the host opens them. None is pre-negotiated
// and none sets a packet lifetime.
const std::array<DataChannelOptions, 7>& allDataChannelOptions();
// The channels one publisher opens, in opening order.
std::vector<DataChannelOptions> dataChannelsOpenedBy(DataChannelPublisherKind publisher);
std::optional<DataChannelOptions> dataChannelOptions(std::string_view label);
// The "transport" a publisher writes into every command result.
std::string_view commandResultTransport(DataChannelPublisherKind publisher);

// ---- messages ----
// Decoding requires every key (the envelope's sessionId excepted) and does
// not check `type`: the receiver has already dispatched on it.

struct VantrelDataChannelEnvelope {
  std::string type;
  std::optional<std::string> sessionId;  // left out when absent

  explicit VantrelDataChannelEnvelope(std::string type, std::optional<std::string> sessionId = std::nullopt);
  static VantrelDataChannelEnvelope fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelDataChannelEnvelope&, const VantrelDataChannelEnvelope&) = default;
};

struct VantrelClipboardDataChannelMessage {
  std::string type;
  std::string text;
  std::int64_t changeCount;
  std::string sentAt;

  VantrelClipboardDataChannelMessage(std::string text, std::int64_t changeCount, std::string sentAt);
  static VantrelClipboardDataChannelMessage fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelClipboardDataChannelMessage&,
                         const VantrelClipboardDataChannelMessage&) = default;
};

struct VantrelDirectPingMessage {
  std::string type;
  std::string pingId;
  std::string sessionId;
  std::string sentAt;

  VantrelDirectPingMessage(std::string pingId, std::string sessionId, std::string sentAt);
  static VantrelDirectPingMessage fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelDirectPingMessage&, const VantrelDirectPingMessage&) = default;
};

struct VantrelDirectPongMessage {
  std::string type;
  std::string pingId;
  std::string sessionId;
  std::string receivedAt;
  std::string sentAt;

  VantrelDirectPongMessage(std::string pingId, std::string sessionId, std::string receivedAt, std::string sentAt);
  static VantrelDirectPongMessage fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelDirectPongMessage&, const VantrelDirectPongMessage&) = default;
};

struct VantrelDirectCommandMessage {
  std::string type;
  std::string commandId;
  std::string sessionId;
  std::string commandType;
  JSONObject payload;
  // "<input kind wire name>-<UUID>" for input commands.
  std::string idempotencyKey;
  bool expectsResult;
  std::string sentAt;

  VantrelDirectCommandMessage(std::string commandId, std::string sessionId, std::string commandType, JSONObject payload,
                              std::string idempotencyKey, bool expectsResult, std::string sentAt);
  static VantrelDirectCommandMessage fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelDirectCommandMessage&, const VantrelDirectCommandMessage&) = default;
};

struct VantrelDirectCommandResultMessage {
  std::string type;
  std::string commandId;
  std::string sessionId;
  std::string status;
  JSONObject result;
  std::string receivedAt;
  std::string completedAt;

  VantrelDirectCommandResultMessage(std::string commandId, std::string sessionId, std::string status, JSONObject result,
                                    std::string receivedAt, std::string completedAt);
  static VantrelDirectCommandResultMessage fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelDirectCommandResultMessage&, const VantrelDirectCommandResultMessage&) = default;
};

struct VantrelMacAudioControlMessage {
  std::string type;
  std::string sessionId;
  bool enabled;
  std::string sentAt;

  VantrelMacAudioControlMessage(std::string sessionId, bool enabled, std::string sentAt);
  static VantrelMacAudioControlMessage fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelMacAudioControlMessage&, const VantrelMacAudioControlMessage&) = default;
};

// The message the low-latency input path may take from "vantrel.input": an
// encrypted "command" that wants no result and whose idempotency key names a
// low-latency input kind. Anything else (or text that does not decode) is
// absent and goes the ordinary command path.
std::optional<VantrelDirectCommandMessage> lowLatencyInputCommand(std::string_view text);

// ---- controller side ----

// Motion and gamepad kinds go on the unordered input channel, every other
// command (including non-input command types) on the commands channel.
std::string_view dataChannelLabelForCommand(VantrelInputCommandKind kind);
std::string_view dataChannelLabelForCommandType(std::string_view commandType);
// "<wire name>-<uuid>", by which the host's input path recognises the kind.
std::string inputIdempotencyKey(VantrelInputCommandKind kind, std::string_view uuid);

// Key-frame requests go out at most once per 0.9 s of monotonic time; a
// request that could not be sent does not count.
class KeyFrameRequestThrottle {
 public:
  static constexpr std::uint64_t kMinimumIntervalNanoseconds = 900'000'000;

  bool mayRequest(std::uint64_t monotonicNanoseconds) const;
  // Builds the request for `sessionId` and hands its text to `send` when
  // allowed; returns whether it was sent.
  bool request(std::uint64_t monotonicNanoseconds, const std::string& sessionId,
               const std::function<bool(const std::string& text)>& send);

 private:
  std::optional<std::uint64_t> lastSent_;
};

// {"type":"native_keyframe_request","sessionId":...}; absent when the session
// id is not valid UTF-8.
std::optional<std::string> nativeKeyFrameRequestText(const std::string& sessionId);

}  // namespace vantrel
