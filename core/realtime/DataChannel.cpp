#include "core/realtime/DataChannel.h"

#include <utility>

#include "core/services/CommandExecution.h"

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

template <class T>
std::optional<T> decodeFrom(const json::Document& document) {
  try {
    return json::decodeValue<T>(document.root());
  } catch (const json::DecodingError&) {
    return std::nullopt;
  }
}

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

// ---- host side ----

DataChannelHostHandler::DataChannelHostHandler(DataChannelPublisherKind publisher, DataChannelHostContext& context,
                                               CommandExecutor& executor, LowLatencyInputFastPath& fastPath)
    : publisher_(publisher),
      context_(context),
      executor_(executor),
      fastPath_(fastPath),
      formatter_(VantrelISO8601::makeFormatter()) {}

DataChannelHostHandler::Disposition DataChannelHostHandler::receive(std::string_view label, bool isBinary,
                                                                    std::string_view bytes) {
  if (label == Label::phoneMicrophone) {
    if (isBinary) context_.phoneMicrophoneData(bytes);
    return Disposition::done;
  }
  if (label != Label::commands && label != Label::input) return Disposition::done;
  if (isBinary) return Disposition::done;
  if (label == Label::input && fastPath_.handleDirectCommandMessage(bytes, context_.pinnedControllerPublicKey()))
    return Disposition::lowLatencyInputTaken;
  return Disposition::handleOnMainActor;
}

void DataChannelHostHandler::handle(std::string_view label, bool isBinary, std::string_view bytes) {
  if (receive(label, isBinary, bytes) == Disposition::handleOnMainActor) handleText(bytes);
}

void DataChannelHostHandler::handleText(std::string_view text) {
  json::Document document;
  try {
    document = json::Document::parse(text);
  } catch (const json::DecodingError&) {
    return;
  }
  auto envelope = decodeFrom<VantrelDataChannelEnvelope>(document);
  if (!envelope) return;

  const std::string& type = envelope->type;
  if (type == MessageType::nativeKeyframeRequest) {
    if (publisher_ == DataChannelPublisherKind::nativeVideo) handleKeyFrameRequest(*envelope);
  } else if (type == MessageType::macAudioControl) {
    if (auto message = decodeFrom<VantrelMacAudioControlMessage>(document)) handleMacAudioControl(*message);
  } else if (type == MessageType::ping) {
    if (auto message = decodeFrom<VantrelDirectPingMessage>(document)) handlePing(*message);
  } else if (type == MessageType::command) {
    if (auto message = decodeFrom<VantrelDirectCommandMessage>(document)) handleCommand(*message);
  }
}

void DataChannelHostHandler::handleKeyFrameRequest(const VantrelDataChannelEnvelope& envelope) {
  if (envelope.sessionId && *envelope.sessionId != context_.hostSessionId()) return;
  context_.requestKeyFrame();
}

void DataChannelHostHandler::handleMacAudioControl(const VantrelMacAudioControlMessage& message) {
  if (message.sessionId != context_.hostSessionId()) return;
  context_.setMacAudioStreaming(message.enabled);
}

void DataChannelHostHandler::handlePing(const VantrelDirectPingMessage& message) {
  std::string sessionId = context_.hostSessionId();
  if (message.sessionId != sessionId) return;
  std::string receivedAt = formatter_.format(context_.now());
  std::string sentAt = formatter_.format(context_.now());
  VantrelDirectPongMessage pong(message.pingId, std::move(sessionId), std::move(receivedAt), std::move(sentAt));
  if (auto text = json::encode(pong); text.ok()) context_.sendOnCommandsChannel(text.value());
}

void DataChannelHostHandler::handleCommand(const VantrelDirectCommandMessage& message) {
  std::string sessionId = context_.hostSessionId();
  if (message.sessionId != sessionId) return;
  std::string receivedAt = formatter_.format(context_.now());

  // A command may finish after this returns (steps spaced in time); its
  // result goes out then, unless this handler is gone.
  auto answer = [this, alive = std::weak_ptr<int>(lifetime_), commandId = message.commandId,
                 sessionId = message.sessionId, expectsResult = message.expectsResult,
                 receivedAt = std::move(receivedAt)](CommandOutcome outcome) mutable {
    if (!alive.lock()) return;
    outcome.result.insert_or_assign("transport", JSONValue::string(std::string(commandResultTransport(publisher_))));
    if (!expectsResult) return;
    VantrelDirectCommandResultMessage result(std::move(commandId), std::move(sessionId), std::move(outcome.status),
                                             std::move(outcome.result), std::move(receivedAt),
                                             formatter_.format(context_.now()));
    // A result that cannot be written (a non-finite number or invalid UTF-8
    // from a handler) is not sent; the controller's wait runs out as for a
    // closed channel.
    if (auto text = json::encode(result); text.ok()) context_.sendOnCommandsChannel(text.value());
  };
  std::optional<std::string> pinnedKey = context_.pinnedControllerPublicKey();
  if (!pinnedKey || pinnedKey->empty()) {
    answer({std::string(commandStatus::kFailed),
            {{"reason", JSONValue::string(std::string(command_reason::missingPinnedControllerPublicKey))}}});
  } else if (message.commandType != kEncryptedCommandType) {
    answer({std::string(commandStatus::kFailed),
            {{"type", JSONValue::string(message.commandType)},
             {"reason", JSONValue::string(std::string(command_reason::plaintextCommandRejected))}}});
  } else {
    runCommandThenAnswer([&] { return executor_.execute(message.payload, sessionId, pinnedKey); }, std::move(answer));
  }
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
