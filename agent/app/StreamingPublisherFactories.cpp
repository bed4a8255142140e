#include "agent/app/StreamingPublisherFactories.h"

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

}  // namespace

HostStreamingPublisherFactory::HostStreamingPublisherFactory(
    PublisherCommandStack stack, NativeVideoToolboxSessionPublisher::Environment environment)
    : stack_(stack),
      environment_(std::move(environment)),
      fastPath_(stack.tokenStore, stack.handlers, stack.inputHolds, stack.clock,
                [this](HostLowLatencyInputFastPath::Work work) { inputQueue_.post(std::move(work)); }) {}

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
  return NativeVideoToolboxSessionPublisher::create(api, agentToken, session, stack_.executor,
                                                    fastPath_.forSession(session.id),
                                                    std::move(onLowLatencyInputApplied), environment_);
}

}  // namespace vantrel
