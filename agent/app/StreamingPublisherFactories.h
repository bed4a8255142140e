#pragma once
// The streaming publishers one owner (the cloud coordinator, the local
// control plane) runs for its sessions, over that owner's command stack:
// native video publishers with the owner's low-latency input path, each
// seeing only its own session's input. WebRTC sessions get a publisher that
// never streams until that transport exists; they are served sealed frames.
//
// Include only from async code (pulls in asio's coroutine types).

#include <memory>

#include "agent/commands/CommandHandlers.h"
#include "agent/commands/HostLowLatencyInputFastPath.h"
#include "agent/commands/InputHoldRegistry.h"
#include "agent/coordinator/StreamingPublishers.h"
#include "agent/native/NativeVideoToolboxSessionPublisher.h"
#include "core/concurrency/SerialQueue.h"
#include "core/storage/TokenStore.h"

namespace vantrel {

// What an owner's publishers need of its command stack; it outlives them.
struct PublisherCommandStack {
  TokenStore& tokenStore;
  CommandHandlers& handlers;
  InputHoldRegistry& inputHolds;
  CommandExecutor& executor;
  const Clock& clock;
};

class HostStreamingPublisherFactory final : public StreamingPublisherFactory {
 public:
  HostStreamingPublisherFactory(PublisherCommandStack stack,
                                NativeVideoToolboxSessionPublisher::Environment environment);

  std::shared_ptr<StreamingSessionPublisher> makeWebRTCPublisher(
      const VantrelAPIClient& api, const std::string& agentToken, const std::string& sessionId,
      VantrelConnectionPolicy connectionPolicy, const std::optional<std::string>& controllerPublicKey,
      std::function<void()> onLowLatencyInputApplied) override;
  std::shared_ptr<StreamingSessionPublisher> makeNativeVideoPublisher(
      const VantrelAPIClient& api, const std::string& agentToken, const RemoteSession& session,
      std::function<void()> onLowLatencyInputApplied) override;

 private:
  PublisherCommandStack stack_;
  NativeVideoToolboxSessionPublisher::Environment environment_;
  // The owner's input path and its queue; the queue goes last.
  ThreadSerialQueue inputQueue_{"vantrel.low-latency-input-fast-path"};
  HostLowLatencyInputFastPath fastPath_;
};

}  // namespace vantrel
