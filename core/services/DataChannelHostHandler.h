#pragma once
// The host's side of a session's data channels: what it reads from the
// controller on the text and binary channels, and the commands it runs from
// them.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/realtime/DataChannel.h"
#include "core/util/ISO8601.h"

namespace vantrel {

class CommandExecutor;
class LowLatencyInputFastPath;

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

  enum class Disposition { done, lowLatencyInputTaken, handleOnMainActor, keyFrameRequested };

  // On the data channel's receiving thread: takes phone-microphone audio and
  // low-latency input there. lowLatencyInputTaken: the input path took the
  // message (the publisher announces its first such input once).
  // keyFrameRequested: a key-frame request for this session, which the
  // publisher hands the main actor as it likes (requests before its turn
  // are one).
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
  // No session id counts as this one.
  bool isForThisSession(const VantrelDataChannelEnvelope& envelope) const;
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

}  // namespace vantrel
