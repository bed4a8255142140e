#pragma once
// The streaming publishers one owner (the cloud coordinator, the local
// control plane) runs for its sessions, over that owner's command stack:
// native video publishers with the owner's low-latency input path, each
// seeing only its own session's input, and WebRTC publishers streaming the
// screen as a video track.
//
// Include only from async code (pulls in asio's coroutine types).

#include <memory>

#include "agent/host/StreamingPublishers.h"
#include "agent/native/NativeVideoToolboxSessionPublisher.h"

namespace vantrel {

class CommandStack;

class HostStreamingPublisherFactory final : public StreamingPublisherFactory {
 public:
  // `commands` outlives the factory. Its low-latency input path, when it
  // has one, serves the publishers; without it input takes the command route.
  HostStreamingPublisherFactory(CommandStack& commands, NativeVideoToolboxSessionPublisher::Environment environment);

  std::shared_ptr<StreamingSessionPublisher> makeWebRTCPublisher(
      const VantrelAPIClient& api, const std::string& agentToken, const std::string& sessionId,
      VantrelConnectionPolicy connectionPolicy, const std::optional<std::string>& controllerPublicKey,
      std::function<void()> onLowLatencyInputApplied) override;
  std::shared_ptr<StreamingSessionPublisher> makeNativeVideoPublisher(
      const VantrelAPIClient& api, const std::string& agentToken, const RemoteSession& session,
      std::function<void()> onLowLatencyInputApplied) override;

 private:
  CommandStack& commands_;
  NativeVideoToolboxSessionPublisher::Environment environment_;
};

}  // namespace vantrel
