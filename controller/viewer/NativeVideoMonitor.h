#pragma once
// Keeps exactly one native video receiver alive for the session the user has
// in live control: started when a native desktop session is active and live
// control is presented, replaced with a back-off when it stalls or fails,
// stopped as soon as the conditions no longer hold. The window runs `step`
// every 250 ms on the main thread; the receivers are behind an interface so
// the decisions are tested without a network.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "controller/viewer/NativeVideoMonitorRules.h"
#include "controller/viewer/NativeVideoReceiver.h"
#include "core/model/Sessions.h"
#include "core/realtime/ConnectionPolicy.h"
#include "core/services/ControlPlaneAPI.h"

namespace vantrel {

// How to reach the host of the active session.
struct MacDesktopNativeVideoConnection {
  std::shared_ptr<ControllerControlPlaneAPI> api;
  std::string controllerToken;
  // Only a key that passed the trusted-device check: input is sealed to it,
  // and without one input goes through the command API.
  std::optional<std::string> agentPublicKey;
};

struct MacNativeVideoReceiverSpec {
  std::string sessionId;
  MacDesktopNativeVideoConnection connection;
  VantrelConnectionPolicy connectionPolicy = VantrelConnectionPolicy::parse(std::nullopt);
  std::optional<std::int64_t> offerAnswerFloor;
};

// What the monitor reads and drives of a receiver.
class MacNativeVideoMonitoredReceiver {
 public:
  using StateHandler = std::function<void(const MacDesktopNativeVideoReceiverState&)>;
  using ClipboardHandler = std::function<void(const std::string& text, std::int64_t changeCount)>;

  virtual ~MacNativeVideoMonitoredReceiver() = default;
  virtual const std::string& sessionId() const = 0;
  virtual MacNativeVideoReceiverHealth health() const = 0;
  virtual bool isStopped() const = 0;
  virtual std::optional<std::int64_t> answeredOfferSequence() const = 0;
  // Handlers run on the main thread, for as long as the receiver lives.
  virtual void start(StateHandler onState, ClipboardHandler onClipboard) = 0;
  virtual void stop() = 0;
};

// The real receiver behind that interface.
class MacNativeVideoReceiverHandle final : public MacNativeVideoMonitoredReceiver {
 public:
  explicit MacNativeVideoReceiverHandle(std::shared_ptr<MacDesktopNativeVideoReceiver> receiver)
      : receiver_(std::move(receiver)) {}
  ~MacNativeVideoReceiverHandle() override;
  const std::string& sessionId() const override { return receiver_->sessionId(); }
  MacNativeVideoReceiverHealth health() const override { return receiver_->health(); }
  bool isStopped() const override { return receiver_->isStopped(); }
  std::optional<std::int64_t> answeredOfferSequence() const override { return receiver_->answeredOfferSequence(); }
  void start(StateHandler onState, ClipboardHandler onClipboard) override;
  void stop() override;
  const std::shared_ptr<MacDesktopNativeVideoReceiver>& receiver() const { return receiver_; }

 private:
  std::shared_ptr<MacDesktopNativeVideoReceiver> receiver_;
};

class MacNativeVideoMonitor {
 public:
  using Receiver = MacNativeVideoMonitoredReceiver;

  struct Hooks {
    std::function<bool()> isLiveControlPresented;
    std::function<std::optional<RemoteSession>()> activeSession;
    // Derived afresh at every step, so a route gone bad stops the receiver.
    std::function<std::optional<MacDesktopNativeVideoConnection>(const RemoteSession&)> connection;
    std::function<std::shared_ptr<Receiver>(MacNativeVideoReceiverSpec)> makeReceiver;
    // The receiver to show (null: none) and whether its video is live.
    std::function<void(const std::shared_ptr<Receiver>&, bool videoActive)> publish;
    std::function<void(const std::string& text, std::int64_t changeCount)> receiveClipboard;
  };

  MacNativeVideoMonitor(const Clock& clock, Hooks hooks);
  ~MacNativeVideoMonitor();
  MacNativeVideoMonitor(const MacNativeVideoMonitor&) = delete;
  MacNativeVideoMonitor& operator=(const MacNativeVideoMonitor&) = delete;

  // One decision; main thread.
  void step();
  void stopReceiver(bool resetRetryPolicy);

  const std::shared_ptr<Receiver>& receiver() const { return receiver_; }
  const std::optional<MacDesktopNativeVideoReceiverState>& state() const { return state_; }
  const MacNativeVideoReceiverRetryPolicy& retryPolicy() const { return retryPolicy_; }

 private:
  void publish();
  bool isCurrent(const std::weak_ptr<Receiver>& sender) const;

  const Clock& clock_;
  Hooks hooks_;
  std::shared_ptr<Receiver> receiver_;
  std::optional<MacDesktopNativeVideoReceiverState> state_;
  MacNativeVideoReceiverRetryPolicy retryPolicy_;
  // Handlers outliving the monitor find this gone and do nothing.
  std::shared_ptr<MacNativeVideoMonitor*> self_;
};

}  // namespace vantrel
