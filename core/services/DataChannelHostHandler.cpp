#include "core/services/DataChannelHostHandler.h"

#include <utility>

#include "core/services/CommandExecution.h"

namespace vantrel {

namespace {

namespace Label = VantrelDataChannelLabel;
namespace MessageType = VantrelDataChannelMessageType;

template <class T>
std::optional<T> decodeFrom(const json::Document& document) {
  try {
    return json::decodeValue<T>(document.root());
  } catch (const json::DecodingError&) {
    return std::nullopt;
  }
}

// A key-frame request is a few dozen bytes: a longer message that names one
// is left to the main actor's reading.
constexpr std::size_t kMostKeyFrameRequestBytes = 4'096;

// The envelope of a key-frame request; absent for any other message.
std::optional<VantrelDataChannelEnvelope> keyFrameRequestEnvelope(std::string_view bytes) {
  if (bytes.size() > kMostKeyFrameRequestBytes || bytes.find(MessageType::nativeKeyframeRequest) == bytes.npos)
    return std::nullopt;
  auto document = json::parse(bytes);
  if (!document) return std::nullopt;
  auto envelope = decodeFrom<VantrelDataChannelEnvelope>(*document);
  if (!envelope || envelope->type != MessageType::nativeKeyframeRequest) return std::nullopt;
  return std::move(envelope).value();
}

}  // namespace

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
  // A flood of key-frame requests must not become a flood of main-actor
  // work.
  if (auto envelope = keyFrameRequestEnvelope(bytes)) {
    if (publisher_ != DataChannelPublisherKind::nativeVideo || !isForThisSession(*envelope)) return Disposition::done;
    return Disposition::keyFrameRequested;
  }
  return Disposition::handleOnMainActor;
}

void DataChannelHostHandler::handle(std::string_view label, bool isBinary, std::string_view bytes) {
  switch (receive(label, isBinary, bytes)) {
    case Disposition::handleOnMainActor: handleText(bytes); break;
    case Disposition::keyFrameRequested: context_.requestKeyFrame(); break;
    case Disposition::done:
    case Disposition::lowLatencyInputTaken: break;
  }
}

bool DataChannelHostHandler::isForThisSession(const VantrelDataChannelEnvelope& envelope) const {
  return !envelope.sessionId || *envelope.sessionId == context_.hostSessionId();
}

void DataChannelHostHandler::handleText(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return;
  auto envelope = decodeFrom<VantrelDataChannelEnvelope>(*document);
  if (!envelope) return;

  const std::string& type = envelope->type;
  if (type == MessageType::nativeKeyframeRequest) {
    if (publisher_ == DataChannelPublisherKind::nativeVideo) handleKeyFrameRequest(*envelope);
  } else if (type == MessageType::macAudioControl) {
    if (auto message = decodeFrom<VantrelMacAudioControlMessage>(*document)) handleMacAudioControl(*message);
  } else if (type == MessageType::ping) {
    if (auto message = decodeFrom<VantrelDirectPingMessage>(*document)) handlePing(*message);
  } else if (type == MessageType::command) {
    if (auto message = decodeFrom<VantrelDirectCommandMessage>(*document)) handleCommand(*message);
  }
}

void DataChannelHostHandler::handleKeyFrameRequest(const VantrelDataChannelEnvelope& envelope) {
  if (isForThisSession(envelope)) context_.requestKeyFrame();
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

}  // namespace vantrel
