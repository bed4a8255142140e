#include "controller/viewer/NativeVideoMonitor.h"

namespace vantrel {

MacNativeVideoReceiverHandle::~MacNativeVideoReceiverHandle() {
  receiver_->onStateChange = nullptr;
  receiver_->onClipboardChange = nullptr;
}

void MacNativeVideoReceiverHandle::start(StateHandler onState, ClipboardHandler onClipboard) {
  receiver_->onStateChange = std::move(onState);
  receiver_->onClipboardChange = std::move(onClipboard);
  receiver_->start();
}

void MacNativeVideoReceiverHandle::stop() { receiver_->stop(); }

MacNativeVideoMonitor::MacNativeVideoMonitor(const Clock& clock, Hooks hooks)
    : clock_(clock), hooks_(std::move(hooks)), self_(std::make_shared<MacNativeVideoMonitor*>(this)) {}

MacNativeVideoMonitor::~MacNativeVideoMonitor() {
  *self_ = nullptr;
  if (receiver_) receiver_->stop();
}

void MacNativeVideoMonitor::step() {
  if (!hooks_.isLiveControlPresented()) return stopReceiver(true);
  const std::optional<RemoteSession> session = hooks_.activeSession();
  if (!session || session->status != "active" || !isNativeMacDesktopSession(session->metadata)) {
    return stopReceiver(true);
  }
  std::optional<MacDesktopNativeVideoConnection> connection = hooks_.connection(*session);
  if (!connection) return stopReceiver(true);

  const bool sameSession = receiver_ && receiver_->sessionId() == session->id;
  bool stalled = false;
  if (sameSession) {
    const auto health = receiver_->health();
    stalled = isNativeVideoReceiverStalled(receiver_->isStopped(), health.failed, health.lastProgressAt, clock_.now());
  }
  const bool healthy = state_ && state_->isVideoActive && !stalled;
  if (state_ && state_->isVideoActive && stalled) {
    // The picture stops counting as live at once, before any restart.
    state_->isVideoActive = false;
    publish();
  }
  std::optional<std::int64_t> offerFloor;
  if (sameSession) {
    if (!retryPolicy_.shouldRetry(clock_.now(), stalled, healthy)) return;
    // The new receiver must not answer the offer the old one answered.
    offerFloor = receiver_->answeredOfferSequence();
  } else {
    retryPolicy_.reset();
  }
  stopReceiver(false);

  MacNativeVideoReceiverSpec spec;
  spec.sessionId = session->id;
  std::optional<std::string_view> policy;
  if (auto it = session->metadata.find("connectionPolicy"); it != session->metadata.end()) {
    if (const std::string* text = it->second.asString(); text && !text->empty()) policy = *text;
  }
  spec.connectionPolicy = VantrelConnectionPolicy::parse(policy);
  // The session's own "agentPublicKey" is never sealed to: nobody checked it.
  spec.connection = std::move(*connection);
  spec.offerAnswerFloor = offerFloor;
  auto receiver = hooks_.makeReceiver(std::move(spec));
  if (!receiver) return;
  receiver_ = receiver;
  std::weak_ptr<Receiver> weak = receiver;
  std::weak_ptr<MacNativeVideoMonitor*> self = self_;
  receiver->start(
      [self, weak](const MacDesktopNativeVideoReceiverState& state) {
        auto monitor = self.lock();
        if (!monitor || !*monitor || !(*monitor)->isCurrent(weak)) return;
        (*monitor)->state_ = state;
        (*monitor)->publish();
      },
      [self, weak](const std::string& text, std::int64_t changeCount) {
        auto monitor = self.lock();
        if (!monitor || !*monitor || !(*monitor)->isCurrent(weak)) return;
        if ((*monitor)->hooks_.receiveClipboard) (*monitor)->hooks_.receiveClipboard(text, changeCount);
      });
  publish();
}

bool MacNativeVideoMonitor::isCurrent(const std::weak_ptr<Receiver>& sender) const {
  auto strong = sender.lock();
  // A replaced or stopped receiver's late updates are ignored.
  return strong ? strong == receiver_ : !receiver_;
}

void MacNativeVideoMonitor::stopReceiver(bool resetRetryPolicy) {
  if (resetRetryPolicy) retryPolicy_.reset();
  if (!receiver_) return;
  auto old = std::move(receiver_);
  receiver_.reset();
  state_.reset();
  if (hooks_.publish) hooks_.publish(nullptr, false);
  old->stop();
}

void MacNativeVideoMonitor::publish() {
  if (hooks_.publish) hooks_.publish(receiver_, receiver_ && state_ && state_->isVideoActive);
}

}  // namespace vantrel
