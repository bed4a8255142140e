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
// connection's signalling strand, where input and microphone packets are
// taken) and media (on the capture and encoder queues).
//
// Include only from async code (pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent/host/FirstSessionActivationReporter.h"
#include "agent/host/StreamingPublishers.h"
#include "agent/native/NativeAudio.h"
#include "agent/native/NativeTransportLiveness.h"
#include "agent/native/NativeVideoToolboxEncoder.h"
#include "agent/native/NativeVideoToolboxSessionPublisher.h"
#include "agent/native/SessionPublisherCore.h"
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
  std::vector<WebRTCVideoCodecInfo> offeredCodecs;
  // What the encoder's rate control was last given.
  std::int64_t encoderBitRate = 0;
  // What the preset's degradation preference gave up at that rate.
  WebRTCDegradation degradation;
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
  WebRTCSessionPublisher(VantrelAPIClient api, std::string agentToken, std::string sessionId,
                         VantrelConnectionPolicy policy, std::optional<std::string> controllerPublicKey,
                         CommandExecutor& executor, std::unique_ptr<LowLatencyInputFastPath> fastPath,
                         std::function<void()> onLowLatencyInputApplied, const Environment& environment);

  const NativeVideoToolboxSessionPublisher::Environment& common() const { return environment_.common; }
  void postSignal(std::string type, JSONObject payload);

  asio::awaitable<void> startSession(std::uint64_t generation);
  void stopCaptureAndEncoder();
  bool createVideoTrack();
  void applyQuality(ScreenStreamQuality quality);
  // The connection is up: after a second of the start rate, the maximum.
  void proveLinkSoon();
  // The preset's capture size, from its frames: what the degradation
  // preference weighs the rate against.
  void noteCaptureSize(std::int64_t width, std::int64_t height);

  // ---- signalling ----
  SessionSignalIntake::Handler signalHandler();
  asio::awaitable<void> handleSignal(VantrelSignal signal);
  void updateLiveness(NativeTransportLiveness liveness, bool connected);

  void sendFrameTelemetry(const CapturedFrameTelemetry& telemetry);

  // ---- reaper ----
  void startDeadClientReaper();
  void evaluateDeadClient();

  VantrelAPIClient api_;
  const std::string agentToken_;
  const std::string sessionId_;
  const VantrelConnectionPolicy connectionPolicy_;
  const Environment environment_;
  // Tasks, channels and audio, as every session publisher has them.
  const std::shared_ptr<SessionPublisherCore> core_;
  VantrelISO8601::Formatter timestampFormatter_;

  std::shared_ptr<rtc::PeerConnection> peerConnection_;
  std::shared_ptr<rtc::VideoTrackSource> videoTrack_;
  std::shared_ptr<std::atomic<bool>> linkProven_;
  SleepHandle linkProof_;
  std::pair<std::int64_t, std::int64_t> captureSize_;
  bool linkProofScheduled_ = false;

  // Strands of the media runtime.
  const std::unique_ptr<SerialQueue> captureQueue_;
  const std::unique_ptr<SerialQueue> encoderQueue_;
  // Where a replacement session opens while the live one encodes.
  const std::unique_ptr<SerialQueue> encoderOpenQueue_;
  std::shared_ptr<ScreenVideoCapturer> captureSource_;
  // The encoder's, at this transport's frame rate cap; it outlives encoder_.
  const NativeTransportSettings encoderSettings_;
  std::shared_ptr<NativeVideoToolboxEncoder> encoder_;
  ScreenStreamQuality streamQuality_ = ScreenStreamQuality::native;
  WebRTCAppliedParameters applied_;

  std::uint64_t lastFrameTelemetrySentUptimeNs_ = 0;

  std::function<void()> onDidStop_;
  bool hasStopped_ = false;
  NativeDeadClientReaperPolicy deadClientReaperPolicy_;
  NativeTransportLiveness transportLiveness_ = NativeTransportLiveness::healthy;
  bool transportEverConnected_ = false;
};

}  // namespace vantrel
