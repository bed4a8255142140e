#include "agent/app/StreamingPublisherFactories.h"

#include "agent/app/CommandStack.h"
#include "agent/commands/HostCommandExecutor.h"
#include "agent/webrtc/WebRTCSessionPublisher.h"

namespace vantrel {

namespace {

// Without the owner's input path, input goes the ordinary command route.
class NoLowLatencyInput final : public LowLatencyInputFastPath {
 public:
  bool handleDirectCommandMessage(std::string_view, const std::optional<std::string>&) override { return false; }
};

}  // namespace

HostStreamingPublisherFactory::HostStreamingPublisherFactory(
    CommandStack& commands, NativeVideoToolboxSessionPublisher::Environment environment)
    : commands_(commands), environment_(std::move(environment)) {}

std::shared_ptr<StreamingSessionPublisher> HostStreamingPublisherFactory::makeWebRTCPublisher(
    const VantrelAPIClient& api, const std::string& agentToken, const std::string& sessionId,
    VantrelConnectionPolicy connectionPolicy, const std::optional<std::string>& controllerPublicKey,
    std::function<void()> onLowLatencyInputApplied) {
  HostLowLatencyInputFastPath* fastPath = commands_.lowLatencyInput();
  return WebRTCSessionPublisher::create(
      api, agentToken, sessionId, connectionPolicy, controllerPublicKey, commands_.executor(),
      fastPath ? fastPath->forSession(sessionId) : std::make_unique<NoLowLatencyInput>(),
      std::move(onLowLatencyInputApplied), {environment_, WebRTCTransportSettings::process()});
}

std::shared_ptr<StreamingSessionPublisher> HostStreamingPublisherFactory::makeNativeVideoPublisher(
    const VantrelAPIClient& api, const std::string& agentToken, const RemoteSession& session,
    std::function<void()> onLowLatencyInputApplied) {
  // The session's own view of the input path: input naming another session
  // is never applied for this one.
  HostLowLatencyInputFastPath* fastPath = commands_.lowLatencyInput();
  return NativeVideoToolboxSessionPublisher::create(
      api, agentToken, session, commands_.executor(),
      fastPath ? fastPath->forSession(session.id) : std::make_unique<NoLowLatencyInput>(),
      std::move(onLowLatencyInputApplied), environment_);
}

}  // namespace vantrel
