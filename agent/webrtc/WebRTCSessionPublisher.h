#pragma once
// One controller session over the WebRTC transport: the host's screen as a
// sent video track (the shared capture and libavcodec encoder feeding
// webrtcbin's RTP payloader), the phone's microphone as a received audio
// track, and six data channels for commands, input, clipboard, frame
// telemetry, system audio out and microphone packets in. It offers, and
// follows the answer and candidates through the session's signals (one
// page, the event stream and a 100 ms poll at once), and its dead-client
// reaper ends sessions whose controller vanished.
//
// Everything here runs on the main actor, except channel messages (on the
// connection's signalling thread, where input and microphone packets are
// taken) and media (on the capture and encoder queues).
//
// Include only from async code (pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/host/FirstSessionActivationReporter.h"
#include "agent/host/StreamingPublishers.h"
#include "agent/native/NativeAudio.h"
#include "agent/native/NativeTransportLiveness.h"
#include "agent/native/NativeVideoToolboxEncoder.h"
#include "agent/native/NativeVideoToolboxSessionPublisher.h"
#include "agent/native/SessionSignalIntake.h"
#include "agent/webrtc/ScreenVideoCapturer.h"
#include "agent/webrtc/WebRTCStreamQuality.h"
#include "core/api/APIClient.h"
#include "core/realtime/DataChannel.h"
#include "core/services/CommandExecution.h"
#include "platform/rtc/PeerConnection.h"

namespace vantrel {

// The publisher's own failures, with the texts the "error" signal carries.
enum class WebRTCSessionPublisherError {
  peerConnectionUnavailable,
  senderUnavailable,
  displayUnavailable,
  remoteDescriptionUnavailable
};
std::string_view description(WebRTCSessionPublisherError error);

// What webrtcbin cannot take and the publisher keeps instead: the field
// trials of the process, the sender's encodings and the bandwidth limits.
struct WebRTCAppliedParameters {
  std::optional<std::string> fieldTrials;
  WebRTCSenderParameters sender;
  WebRTCQualityLimits bandwidth;
  std::optional<WebRTCVideoCodecInfo> preferredCodec;
  std::int64_t encoderBitRate = 0;
};

class WebRTCSessionPublisher final : public StreamingSessionPublisher,
                                     public std::enable_shared_from_this<WebRTCSessionPublisher> {
 public:
  // The native publisher's environment (main actor, clocks, peer
  // connections, screen, clipboard) and this transport's settings.
  struct Environment {
    NativeVideoToolboxSessionPublisher::Environment common;
    const WebRTCTransportSettings& settings;
  };

  static std::shared_ptr<WebRTCSessionPublisher> create(VantrelAPIClient api, std::string agentToken,
                                                        std::string sessionId, VantrelConnectionPolicy policy,
                                                        std::optional<std::string> controllerPublicKey,
                                                        CommandExecutor& executor,
                                                        std::unique_ptr<LowLatencyInputFastPath> fastPath,
                                                        std::function<void()> onLowLatencyInputApplied,
                                                        const Environment& environment);
  ~WebRTCSessionPublisher() override;

  void start() override;
  asio::awaitable<void> stop() override;
  void setOnDidStop(std::function<void()> callback) override { onDidStop_ = std::move(callback); }

  // ---- state, for tests and status ----
  const std::string& sessionId() const { return sessionId_; }
  ScreenStreamQuality streamQuality() const { return streamQuality_; }
  NativeTransportLiveness transportLiveness() const { return transportLiveness_; }
  bool hasStopped() const { return hasStopped_; }
  const WebRTCAppliedParameters& appliedParameters() const { return applied_; }
  std::shared_ptr<rtc::PeerConnection> peerConnection() const { return peerConnection_; }

 private:
  struct TaskSlot;
  class ChannelContext;

  WebRTCSessionPublisher(VantrelAPIClient api, std::string agentToken, std::string sessionId,
                         VantrelConnectionPolicy policy, std::optional<std::string> controllerPublicKey,
                         CommandExecutor& executor, std::unique_ptr<LowLatencyInputFastPath> fastPath,
                         std::function<void()> onLowLatencyInputApplied, const Environment& environment);

  const NativeVideoToolboxSessionPublisher::Environment& common() const { return environment_.common; }
  void spawn(TaskSlot& slot, asio::awaitable<void> body);
  void cancel(TaskSlot& slot);
  void postSignal(std::string type, JSONObject payload);

  static asio::awaitable<void> runStartTask(std::weak_ptr<WebRTCSessionPublisher> weak);
  asio::awaitable<void> startSession(std::uint64_t generation);
  void stopMediaAfterFailedStart();
  void createChannels();
  bool createVideoTrack();
  void applyQuality(ScreenStreamQuality quality);

  // ---- signalling ----
  void startSignalTasks();
  static asio::awaitable<void> runSignalTask(std::weak_ptr<WebRTCSessionPublisher> weak);
  static asio::awaitable<void> runSignalPollLoop(std::weak_ptr<WebRTCSessionPublisher> weak);
  SessionSignalIntake::Handler signalHandler();
  asio::awaitable<void> handleSignalPage();
  asio::awaitable<void> handleSignal(VantrelSignal signal);
  void updateLiveness(NativeTransportLiveness liveness, bool connected);

  // ---- channels ----
  void handleDataChannelStateChange(const std::string& label, rtc::DataChannelState state);
  static asio::awaitable<void> runClipboardWatcher(std::weak_ptr<WebRTCSessionPublisher> weak);
  void sendClipboardUpdate(bool force);
  void applyMacAudioControl(bool enabled);
  void sendMacAudioPacket(Bytes packet);
  void sendFrameTelemetry(const CapturedFrameTelemetry& telemetry);

  // ---- reaper ----
  void startDeadClientReaper();
  static asio::awaitable<void> runDeadClientReaper(std::weak_ptr<WebRTCSessionPublisher> weak,
                                                   std::chrono::nanoseconds poll);
  void evaluateDeadClient();

  std::shared_ptr<rtc::DataChannel>& channel(std::string_view label);

  VantrelAPIClient api_;
  const std::string agentToken_;
  const std::string sessionId_;
  const VantrelConnectionPolicy connectionPolicy_;
  const std::optional<std::string> controllerPublicKey_;
  CommandExecutor& commandExecutor_;
  std::unique_ptr<LowLatencyInputFastPath> lowLatencyInputFastPath_;
  const std::function<void()> onLowLatencyInputApplied_;
  NotifyOnce lowLatencyInputAppliedOnce_;
  const Environment environment_;
  SessionSignalIntake signals_;
  VantrelISO8601::Formatter timestampFormatter_;

  std::unique_ptr<TaskSlot> startTask_;
  std::unique_ptr<TaskSlot> signalTask_;
  std::unique_ptr<TaskSlot> signalPollTask_;
  std::unique_ptr<TaskSlot> clipboardTask_;
  std::unique_ptr<TaskSlot> deadClientReaperTask_;
  std::uint64_t generation_ = 0;

  std::shared_ptr<rtc::PeerConnection> peerConnection_;
  std::shared_ptr<rtc::VideoTrackSource> videoTrack_;
  std::shared_ptr<rtc::DataChannel> clipboardDataChannel_;
  std::shared_ptr<rtc::DataChannel> commandDataChannel_;
  std::shared_ptr<rtc::DataChannel> inputDataChannel_;
  std::shared_ptr<rtc::DataChannel> telemetryDataChannel_;
  std::shared_ptr<rtc::DataChannel> macAudioDataChannel_;
  std::shared_ptr<rtc::DataChannel> phoneMicrophoneDataChannel_;
  std::shared_ptr<ChannelContext> channelContext_;
  std::unique_ptr<DataChannelHostHandler> dataChannelHandler_;

  std::unique_ptr<MacSystemAudioDataChannelStreamer> macAudioStreamer_;
  std::shared_ptr<MacIncomingPhoneAudioRenderer> phoneAudioRenderer_;
  std::optional<std::string> phoneAudioTrack_;

  ThreadSerialQueue captureQueue_{"vantrel.screen-capture"};
  ThreadSerialQueue encoderQueue_{"vantrel.webrtc-encoder"};
  std::shared_ptr<ScreenVideoCapturer> captureSource_;
  std::shared_ptr<NativeVideoToolboxEncoder> encoder_;
  ScreenStreamQuality streamQuality_ = ScreenStreamQuality::native;
  WebRTCAppliedParameters applied_;

  std::int64_t lastClipboardChangeCount_ = -1;
  std::uint64_t lastFrameTelemetrySentUptimeNs_ = 0;

  std::function<void()> onDidStop_;
  bool hasStopped_ = false;
  NativeDeadClientReaperPolicy deadClientReaperPolicy_;
  NativeTransportLiveness transportLiveness_ = NativeTransportLiveness::healthy;
  bool transportEverConnected_ = false;
};

}  // namespace vantrel
