#include "agent/app/StreamingPublisherFactories.h"

#include "agent/commands/CommandStack.h"
#include "agent/commands/HostCommandExecutor.h"

namespace vantrel {

namespace {

class IdleWebRTCPublisher final : public StreamingSessionPublisher {
 public:
  void start() override {}
  asio::awaitable<void> stop() override {
    if (auto callback = std::exchange(onDidStop_, nullptr)) callback();
    co_return;
  }
  void setOnDidStop(std::function<void()> callback) override { onDidStop_ = std::move(callback); }

 private:
  std::function<void()> onDidStop_;
};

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
    const VantrelAPIClient&, const std::string&, const std::string&, VantrelConnectionPolicy,
    const std::optional<std::string>&, std::function<void()>) {
  return std::make_shared<IdleWebRTCPublisher>();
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
