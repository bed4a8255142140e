#include "core/realtime/DataChannel.h"

#include <utility>

namespace vantrel {

namespace {

namespace Label = VantrelDataChannelLabel;
namespace MessageType = VantrelDataChannelMessageType;

constexpr std::array<DataChannelOptions, 7> kChannels = {{
    {Label::nativeVideo, false, 0, "vantrel-native-videotoolbox-v2", DataChannelDirection::hostToController,
     DataChannelContent::binary, true},
    {Label::clipboard, true, std::nullopt, std::nullopt, DataChannelDirection::hostToController,
     DataChannelContent::text, false},
    {Label::commands, true, std::nullopt, "vantrel-command-v1", DataChannelDirection::both, DataChannelContent::text,
     false},
    {Label::input, false, 0, "vantrel-input-v1", DataChannelDirection::controllerToHost, DataChannelContent::text,
     false},
    {Label::telemetry, false, 0, "vantrel-telemetry-v1", DataChannelDirection::hostToController,
     DataChannelContent::text, false},
    {Label::macAudio, true, std::nullopt, "vantrel-mac-audio-v1", DataChannelDirection::hostToController,
     DataChannelContent::binary, false},
    {Label::phoneMicrophone, false, 0, "vantrel-phone-microphone-v1", DataChannelDirection::controllerToHost,
     DataChannelContent::binary, false},
}};

}  // namespace

// ---- channels ----

const std::array<DataChannelOptions, 7>& allDataChannelOptions() { return kChannels; }

std::vector<DataChannelOptions> dataChannelsOpenedBy(DataChannelPublisherKind publisher) {
  std::vector<DataChannelOptions> out;
  for (const auto& channel : kChannels) {
    if (channel.nativePublisherOnly && publisher != DataChannelPublisherKind::nativeVideo) continue;
    out.push_back(channel);
  }
  return out;
}

std::optional<DataChannelOptions> dataChannelOptions(std::string_view label) {
  for (const auto& channel : kChannels) {
    if (channel.label == label) return channel;
  }
  return std::nullopt;
}

std::string_view commandResultTransport(DataChannelPublisherKind publisher) {
  return publisher == DataChannelPublisherKind::nativeVideo ? "native_videotoolbox_data_channel"
                                                            : "webrtc_data_channel";
}

// ---- messages ----

VantrelDataChannelEnvelope::VantrelDataChannelEnvelope(std::string type, std::optional<std::string> sessionId)
    : type(std::move(type)), sessionId(std::move(sessionId)) {}

VantrelDataChannelEnvelope VantrelDataChannelEnvelope::fromJSON(const json::ObjectReader& r) {
  return VantrelDataChannelEnvelope(r.required<std::string>("type"), r.optional<std::string>("sessionId"));
}

void VantrelDataChannelEnvelope::toJSON(const json::ObjectWriter& w) const {
  w.put("type", type);
  w.put("sessionId", sessionId);
}

VantrelClipboardDataChannelMessage::VantrelClipboardDataChannelMessage(std::string text, std::int64_t changeCount,
                                                                       std::string sentAt)
    : type(MessageType::clipboardUpdate), text(std::move(text)), changeCount(changeCount), sentAt(std::move(sentAt)) {}

VantrelClipboardDataChannelMessage VantrelClipboardDataChannelMessage::fromJSON(const json::ObjectReader& r) {
  auto type = r.required<std::string>("type");
  VantrelClipboardDataChannelMessage message(r.required<std::string>("text"), r.required<std::int64_t>("changeCount"),
                                             r.required<std::string>("sentAt"));
  message.type = std::move(type);
  return message;
}

void VantrelClipboardDataChannelMessage::toJSON(const json::ObjectWriter& w) const {
  w.put("type", type);
  w.put("text", text);
  w.put("changeCount", changeCount);
  w.put("sentAt", sentAt);
}

VantrelDirectPingMessage::VantrelDirectPingMessage(std::string pingId, std::string sessionId, std::string sentAt)
    : type(MessageType::ping), pingId(std::move(pingId)), sessionId(std::move(sessionId)), sentAt(std::move(sentAt)) {}

VantrelDirectPingMessage VantrelDirectPingMessage::fromJSON(const json::ObjectReader& r) {
  auto type = r.required<std::string>("type");
  VantrelDirectPingMessage message(r.required<std::string>("pingId"), r.required<std::string>("sessionId"),
                                   r.required<std::string>("sentAt"));
  message.type = std::move(type);
  return message;
}

void VantrelDirectPingMessage::toJSON(const json::ObjectWriter& w) const {
  w.put("type", type);
  w.put("pingId", pingId);
  w.put("sessionId", sessionId);
  w.put("sentAt", sentAt);
}

VantrelDirectPongMessage::VantrelDirectPongMessage(std::string pingId, std::string sessionId, std::string receivedAt,
                                                   std::string sentAt)
    : type(MessageType::pong),
      pingId(std::move(pingId)),
      sessionId(std::move(sessionId)),
      receivedAt(std::move(receivedAt)),
      sentAt(std::move(sentAt)) {}

VantrelDirectPongMessage VantrelDirectPongMessage::fromJSON(const json::ObjectReader& r) {
  auto type = r.required<std::string>("type");
  VantrelDirectPongMessage message(r.required<std::string>("pingId"), r.required<std::string>("sessionId"),
                                   r.required<std::string>("receivedAt"), r.required<std::string>("sentAt"));
  message.type = std::move(type);
  return message;
}

void VantrelDirectPongMessage::toJSON(const json::ObjectWriter& w) const {
  w.put("type", type);
  w.put("pingId", pingId);
  w.put("sessionId", sessionId);
  w.put("receivedAt", receivedAt);
  w.put("sentAt", sentAt);
}

VantrelDirectCommandMessage::VantrelDirectCommandMessage(std::string commandId, std::string sessionId,
                                                         std::string commandType, JSONObject payload,
                                                         std::string idempotencyKey, bool expectsResult,
                                                         std::string sentAt)
    : type(MessageType::command),
      commandId(std::move(commandId)),
      sessionId(std::move(sessionId)),
      commandType(std::move(commandType)),
      payload(std::move(payload)),
      idempotencyKey(std::move(idempotencyKey)),
      expectsResult(expectsResult),
      sentAt(std::move(sentAt)) {}

VantrelDirectCommandMessage VantrelDirectCommandMessage::fromJSON(const json::ObjectReader& r) {
  auto type = r.required<std::string>("type");
  VantrelDirectCommandMessage message(r.required<std::string>("commandId"), r.required<std::string>("sessionId"),
                                      r.required<std::string>("commandType"), r.required<JSONObject>("payload"),
                                      r.required<std::string>("idempotencyKey"), r.required<bool>("expectsResult"),
                                      r.required<std::string>("sentAt"));
  message.type = std::move(type);
  return message;
}

void VantrelDirectCommandMessage::toJSON(const json::ObjectWriter& w) const {
  w.put("type", type);
  w.put("commandId", commandId);
  w.put("sessionId", sessionId);
  w.put("commandType", commandType);
  w.put("payload", payload);
  w.put("idempotencyKey", idempotencyKey);
  w.put("expectsResult", expectsResult);
  w.put("sentAt", sentAt);
}

VantrelDirectCommandResultMessage::VantrelDirectCommandResultMessage(std::string commandId, std::string sessionId,
                                                                     std::string status, JSONObject result,
                                                                     std::string receivedAt, std::string completedAt)
    : type(MessageType::commandResult),
      commandId(std::move(commandId)),
      sessionId(std::move(sessionId)),
      status(std::move(status)),
      result(std::move(result)),
      receivedAt(std::move(receivedAt)),
      completedAt(std::move(completedAt)) {}

VantrelDirectCommandResultMessage VantrelDirectCommandResultMessage::fromJSON(const json::ObjectReader& r) {
  auto type = r.required<std::string>("type");
  VantrelDirectCommandResultMessage message(
      r.required<std::string>("commandId"), r.required<std::string>("sessionId"), r.required<std::string>("status"),
      r.required<JSONObject>("result"), r.required<std::string>("receivedAt"), r.required<std::string>("completedAt"));
  message.type = std::move(type);
  return message;
}

void VantrelDirectCommandResultMessage::toJSON(const json::ObjectWriter& w) const {
  w.put("type", type);
  w.put("commandId", commandId);
  w.put("sessionId", sessionId);
  w.put("status", status);
  w.put("result", result);
  w.put("receivedAt", receivedAt);
  w.put("completedAt", completedAt);
}

VantrelMacAudioControlMessage::VantrelMacAudioControlMessage(std::string sessionId, bool enabled, std::string sentAt)
    : type(MessageType::macAudioControl),
      sessionId(std::move(sessionId)),
      enabled(enabled),
      sentAt(std::move(sentAt)) {}

VantrelMacAudioControlMessage VantrelMacAudioControlMessage::fromJSON(const json::ObjectReader& r) {
  auto type = r.required<std::string>("type");
  VantrelMacAudioControlMessage message(r.required<std::string>("sessionId"), r.required<bool>("enabled"),
                                        r.required<std::string>("sentAt"));
  message.type = std::move(type);
  return message;
}

void VantrelMacAudioControlMessage::toJSON(const json::ObjectWriter& w) const {
  w.put("type", type);
  w.put("sessionId", sessionId);
  w.put("enabled", enabled);
  w.put("sentAt", sentAt);
}

std::optional<VantrelDirectCommandMessage> lowLatencyInputCommand(std::string_view text) {
  auto decoded = json::decode<VantrelDirectCommandMessage>(text);
  if (!decoded.ok()) return std::nullopt;
  const auto& message = decoded.value();
  if (message.type != MessageType::command || message.commandType != kEncryptedCommandType || message.expectsResult)
    return std::nullopt;
  auto kind = VantrelInputCommandKind::matchingPrefix(message.idempotencyKey);
  if (!kind || !kind->isLowLatencyEligible()) return std::nullopt;
  return std::move(decoded).value();
}

// ---- controller side ----

std::string_view dataChannelLabelForCommand(VantrelInputCommandKind kind) {
  return kind.usesInputChannel() ? Label::input : Label::commands;
}

std::string_view dataChannelLabelForCommandType(std::string_view commandType) {
  auto kind = VantrelInputCommandKind::fromRawValue(commandType);
  return kind ? dataChannelLabelForCommand(*kind) : Label::commands;
}

std::string inputIdempotencyKey(VantrelInputCommandKind kind, std::string_view uuid) {
  std::string key(kind.rawValue());
  key += '-';
  key += uuid;
  return key;
}

bool KeyFrameRequestThrottle::mayRequest(std::uint64_t monotonicNanoseconds) const {
  if (!lastSent_) return true;
  // A reading before the last request (a monotonic clock gives none) must not
  // wrap around into "long ago".
  return monotonicNanoseconds >= *lastSent_ && monotonicNanoseconds - *lastSent_ >= kMinimumIntervalNanoseconds;
}

bool KeyFrameRequestThrottle::request(std::uint64_t monotonicNanoseconds, const std::string& sessionId,
                                      const std::function<bool(const std::string& text)>& send) {
  if (!mayRequest(monotonicNanoseconds)) return false;
  auto text = nativeKeyFrameRequestText(sessionId);
  if (!text || !send(*text)) return false;
  lastSent_ = monotonicNanoseconds;
  return true;
}

std::optional<std::string> nativeKeyFrameRequestText(const std::string& sessionId) {
  auto text = json::encode(VantrelDataChannelEnvelope(std::string(MessageType::nativeKeyframeRequest), sessionId));
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

}  // namespace vantrel
