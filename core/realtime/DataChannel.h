#pragma once
// The realtime data channels of a session: their labels and options, the JSON
// control messages on the text channels, the host's handling of incoming
// messages and the controller's routing decisions.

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
#include "core/util/ISO8601.h"

namespace vantrel {

class CommandExecutor;
class LowLatencyInputFastPath;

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

// ---- host side ----

// What the host handler needs of its publisher and session.
class DataChannelHostContext {
 public:
  virtual ~DataChannelHostContext() = default;
  virtual std::string hostSessionId() const = 0;
  // The pinned public key of the session's controller. Also read on the
  // receiving thread, for the low-latency input path.
  virtual std::optional<std::string> pinnedControllerPublicKey() const = 0;
  // Make the next video frame a key frame (native publisher only).
  virtual void requestKeyFrame() = 0;
  // Start or stop system audio on "vantrel.mac-audio".
  virtual void setMacAudioStreaming(bool enabled) = 0;
  // One binary buffer from "vantrel.phone-microphone", still undecoded.
  // Called on the receiving thread.
  virtual void phoneMicrophoneData(std::string_view bytes) = 0;
  // Sends text on "vantrel.commands"; false when the channel is not open.
  virtual bool sendOnCommandsChannel(const std::string& text) = 0;
  virtual std::chrono::system_clock::time_point now() = 0;
};

// The host's reading of incoming data-channel messages. Every message that is
// malformed, for another session, of an unhandled type or on the wrong kind
// of channel is dropped without a reply.
class DataChannelHostHandler {
 public:
  DataChannelHostHandler(DataChannelPublisherKind publisher, DataChannelHostContext& context, CommandExecutor& executor,
                         LowLatencyInputFastPath& fastPath);

  enum class Disposition { done, lowLatencyInputTaken, handleOnMainActor };

  // On the data channel's receiving thread: takes phone-microphone audio and
  // low-latency input there. lowLatencyInputTaken: the input path took the
  // message (the publisher announces its first such input once).
  // handleOnMainActor means: copy the bytes and call handleText with them on
  // the main actor, in a task of its own.
  Disposition receive(std::string_view label, bool isBinary, std::string_view bytes);

  // On the main actor: one text message from "vantrel.commands" or
  // "vantrel.input" that receive() passed on.
  void handleText(std::string_view text);

  // Both steps in a row, for callers already on the main actor.
  void handle(std::string_view label, bool isBinary, std::string_view bytes);

 private:
  void handleKeyFrameRequest(const VantrelDataChannelEnvelope& envelope);
  void handleMacAudioControl(const VantrelMacAudioControlMessage& message);
  void handlePing(const VantrelDirectPingMessage& message);
  void handleCommand(const VantrelDirectCommandMessage& message);

  DataChannelPublisherKind publisher_;
  DataChannelHostContext& context_;
  CommandExecutor& executor_;
  LowLatencyInputFastPath& fastPath_;
  VantrelISO8601::Formatter formatter_;
  // Results of commands that finish later check this first.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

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
