#pragma once
// The controller's end of a host's native video transport: answers the
// host's offer through the session's signals, trades ICE candidates, keeps
// the data channels the host opens, feeds the video channel's packets to the
// renderer (straight from the connection's thread to the renderer's queue)
// and sends this controller's input sealed on "vantrel.input" and
// "vantrel.commands". Everything else runs on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "controller/viewer/NativeVideoRenderer.h"
#include "core/concurrency/Clock.h"
#include "core/concurrency/MainExecutor.h"
#include "core/identity/DeviceIdentity.h"
#include "core/model/CommandRecords.h"
#include "core/realtime/ConnectionPolicy.h"
#include "core/realtime/InputCommandKind.h"
#include "core/realtime/JSONValue.h"
#include "core/services/ControlPlaneAPI.h"
#include "platform/rtc/PeerConnection.h"

namespace vantrel {

class CommandCryptoCache;
class TaskGroup;

struct MacDesktopNativeVideoReceiverState {
  std::string status;
  bool isVideoActive = false;
  bool isDirectControlReady = false;
  bool isLowLatencyInputReady = false;
  std::optional<MacNativeVideoRenderStats> stats;
  friend bool operator==(const MacDesktopNativeVideoReceiverState&,
                         const MacDesktopNativeVideoReceiverState&) = default;
};

struct MacNativeVideoReceiverHealth {
  Clock::Instant lastProgressAt;
  bool failed = false;
};

namespace MacNativeReceiverStatus {
inline constexpr const char* starting = "Starting native VideoToolbox";
inline constexpr const char* waitingForOffer = "Waiting for native VideoToolbox offer";
inline constexpr const char* connecting = "Native VideoToolbox connecting";
inline constexpr const char* channelReady = "Native VideoToolbox channel ready";
inline constexpr const char* waitingForChannel = "Waiting for native VideoToolbox channel";
inline constexpr const char* connected = "Native VideoToolbox connected";
inline constexpr const char* pollingFailed = "Native VideoToolbox signal polling failed";
inline constexpr const char* failedPrefix = "Native VideoToolbox failed: ";
inline constexpr const char* iceFailed = "Native VideoToolbox ICE failed";
inline constexpr const char* connectionFailed = "Native VideoToolbox connection failed";
inline constexpr const char* stopped = "Native VideoToolbox stopped";
inline constexpr const char* peerConnectionUnavailable = "WebRTC could not create Mac native receiver peer connection.";
inline constexpr const char* missingAgentPublicKey =
    "Mac native receiver cannot encrypt input without the host public key.";
}  // namespace MacNativeReceiverStatus

class MacDesktopNativeVideoReceiver : public std::enable_shared_from_this<MacDesktopNativeVideoReceiver> {
 public:
  // The buffered amount at which a channel counts as congested (3 × 64 KiB).
  static constexpr std::uint64_t kCongestedBufferedAmount = 196'608;
  static constexpr std::uint64_t kKeyFrameRequestIntervalNs = 900'000'000;
  static constexpr const char* kAnswerRole = "mac-desktop-native-videotoolbox-answer";

  struct Options {
    std::string sessionId;
    std::shared_ptr<ControllerControlPlaneAPI> api;
    std::string controllerToken;
    VantrelConnectionPolicy connectionPolicy = VantrelConnectionPolicy::parse(std::nullopt);
    // Only a key that passed the trusted-device check; absent leaves input
    // to the command API (sendInputCommand returns false).
    std::optional<std::string> agentPublicKey;
    std::shared_ptr<const DeviceIdentity> identity;
    std::optional<std::int64_t> offerAnswerFloor;
    std::shared_ptr<rtc::PeerConnectionFactory> peerConnections;
    // Local addresses ICE gathers on (empty: every interface) and whether
    // link-local candidates pass.
    std::vector<std::string> localAddresses;
    bool allowLinkLocal = false;
    // Channels left unused as soon as the host opens them, so input meant
    // for them takes the next path: the commands channel, then the command
    // API. They stay open: the host reads a closed video channel as a
    // client gone and ends the session.
    std::vector<std::string> refusedChannelLabels;
    const Clock* clock = nullptr;  // null: the system clock
    Sleeper* sleeper = nullptr;    // null: asio timers on the main executor
    MacNativeVideoRenderer::FrameHandler onFrame;
    std::shared_ptr<SerialQueue> packetQueue;  // the renderer's (required)
  };

  static std::shared_ptr<MacDesktopNativeVideoReceiver> create(MainExecutor& main, Options options);
  ~MacDesktopNativeVideoReceiver();

  std::function<void(const MacDesktopNativeVideoReceiverState&)> onStateChange;
  std::function<void(const std::string& text, std::int64_t changeCount)> onClipboardChange;

  // Main thread. A receiver starts once; stop is final and posts
  // "disconnected" when an offer had been answered.
  void start();
  void stop();

  // Main thread: true when sent (or a motion command dropped because the
  // input channel is congested); false sends it through the command API.
  bool sendInputCommand(const HostCommand& command);

  // Main thread, from the renderer's callbacks.
  void handleRenderedFrame(const MacNativeVideoRenderStats& stats);
  void requestKeyFrame();

  const MacDesktopNativeVideoReceiverState& currentState() const { return state_; }
  const MacNativeVideoReceiverHealth& health() const { return health_; }
  bool isStopped() const { return isStopped_; }
  std::optional<std::int64_t> answeredOfferSequence() const { return answeredOfferSequence_; }
  const std::string& sessionId() const { return options_.sessionId; }
  const std::shared_ptr<MacNativeVideoRenderer>& renderer() const { return renderer_; }
  std::int64_t signalCursor() const { return lastRemoteSignalSequence_; }

 private:
  MacDesktopNativeVideoReceiver(MainExecutor& main, Options options);

  void publish();
  void setStatus(const char* status);
  void fail(std::string status);
  void progress();
  void raiseCursor(std::int64_t sequence);

  // Signals: coroutines on the main executor (defined in the .cpp).
  void postSignal(std::string type, JSONObject payload);
  void postLocalIceCandidate(const rtc::IceCandidate& candidate);
  bool candidateAllowed(const rtc::IceCandidate& candidate) const;
  friend struct ReceiverCoroutines;

  // Channels.
  void dataChannelOpened(std::shared_ptr<rtc::DataChannel> channel);
  void handleDataChannelState(const std::string& label, bool open);
  void handleTextMessage(const std::string& label, const std::string& text);
  std::shared_ptr<rtc::DataChannel>* channelSlot(const std::string& label);
  void observe(const std::shared_ptr<rtc::DataChannel>& channel);

  std::optional<std::string> makeEncryptedCommandMessage(VantrelInputCommandKind kind, const HostCommand& command);

  MainExecutor& main_;
  Options options_;
  const Clock& clock_;
  // Shared with the polling coroutine, which may outlive the receiver.
  std::shared_ptr<Sleeper> sleeper_;
  std::shared_ptr<MacNativeVideoRenderer> renderer_;
  std::unique_ptr<TaskGroup> tasks_;

  MacDesktopNativeVideoReceiverState state_{MacNativeReceiverStatus::starting};
  MacNativeVideoReceiverHealth health_;
  std::shared_ptr<rtc::PeerConnection> peerConnection_;
  std::shared_ptr<rtc::DataChannel> commandChannel_, inputChannel_, videoChannel_, telemetryChannel_, clipboardChannel_;
  std::vector<std::shared_ptr<rtc::DataChannel>> otherChannels_;
  std::int64_t lastRemoteSignalSequence_ = 0;
  std::optional<std::int64_t> answeredOfferSequence_;
  bool started_ = false;
  bool isStopped_ = false;
  bool localDescriptionSent_ = false;
  bool isApplyingRemoteOffer_ = false;
  std::set<std::string> postedCandidateKeys_;
  std::set<std::string> appliedCandidateKeys_;
  std::vector<rtc::IceCandidate> pendingRemoteIceCandidates_;
  std::uint64_t lastKeyFrameRequestUptimeNs_ = 0;
  std::unique_ptr<CommandCryptoCache> commandKeys_;
};

}  // namespace vantrel
