#pragma once
// One controller session over the native video transport: a peer connection
// used for data channels only (plus a receive-only audio transceiver for the
// phone's microphone), the screen capture, the encoder, the frame sender and
// the tile lane, the session's commands, input, clipboard and audio, and the
// dead-client reaper. It negotiates through the session's signals: it posts
// its offer and follows the answer and candidates by one page, the event
// stream and a 100 ms poll at once.
//
// Everything here runs on the main actor; peer-connection and channel calls
// arrive there (messages on the connection's signalling strand, where the
// low-latency input path takes its input), and media runs on the queues of
// the capture, encoder, sender and tile lane (strands of the media runtime).
//
// Include only from async code (pulls in asio's coroutine types).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/host/FirstSessionActivationReporter.h"
#include "agent/host/StreamingPublishers.h"
#include "agent/native/NativeAudio.h"
#include "agent/native/NativeScreenCapture.h"
#include "agent/native/NativeTileFastLane.h"
#include "agent/native/NativeTransportConfiguration.h"
#include "agent/native/NativeTransportLiveness.h"
#include "agent/native/NativeVideoFrameSender.h"
#include "agent/native/NativeVideoToolboxEncoder.h"
#include "agent/native/SessionPublisherCore.h"
#include "agent/native/SessionSignalIntake.h"
#include "core/api/APIClient.h"
#include "core/concurrency/Clock.h"
#include "core/concurrency/MainExecutor.h"
#include "core/concurrency/SerialQueue.h"
#include "core/model/Sessions.h"
#include "core/realtime/ConnectionPolicy.h"
#include "core/realtime/DataChannel.h"
#include "core/services/CommandExecution.h"
#include "platform/rtc/PeerConnection.h"
#include "platform/x11/Clipboard.h"

namespace vantrel {

class Runtimes;

class SettingsStore;

class NativeVideoToolboxSessionPublisher final
    : public StreamingSessionPublisher,
      public std::enable_shared_from_this<NativeVideoToolboxSessionPublisher> {
 public:
  // What the owner hands every publisher; all of it outlives the publisher.
  struct Environment {
    // The process's runtimes; the media stages run on its media pools.
    Runtimes& runtimes;
    MainExecutor& main;
    const Clock& clock;
    Sleeper& sleeper;
    const NativeTransportSettings& settings;
    // Null: no WebRTC stack here; the start fails with its reason.
    rtc::PeerConnectionFactory* peerConnections = nullptr;
    // The screen: damage tracking on (the default backend) or off (polling).
    std::function<std::unique_ptr<ScreenCaptureDevice>(bool trackDamage)> makeCaptureDevice;
    Clipboard* clipboard = nullptr;
    EnvironmentLookup environment;
    const SettingsStore* defaults = nullptr;
    // Whether link-local ICE candidates are allowed, decided once per process.
    bool allowLinkLocalCandidates = false;
  };

  // `fastPath` is the owner's input path seen for this session only.
  static std::shared_ptr<NativeVideoToolboxSessionPublisher> create(VantrelAPIClient api, std::string agentToken,
                                                                    const RemoteSession& session,
                                                                    CommandExecutor& executor,
                                                                    std::unique_ptr<LowLatencyInputFastPath> fastPath,
                                                                    std::function<void()> onLowLatencyInputApplied,
                                                                    const Environment& environment);
  ~NativeVideoToolboxSessionPublisher() override;

  void start() override;
  asio::awaitable<void> stop() override;
  // Not called when the dead-client reaper ended the publisher: the session
  // end that follows drops it.
  void setOnDidStop(std::function<void()> callback) override { onDidStop_ = std::move(callback); }
  void setOnViewportApplied(std::function<void(const ScreenRect&)> callback) override {
    onViewportApplied_ = std::move(callback);
  }

  // ---- state, for tests and status ----
  const std::string& sessionId() const { return sessionId_; }
  NativeScreenStreamQuality streamQuality() const { return streamQuality_; }
  std::optional<std::int64_t> targetFramesPerSecondOverride() const { return targetFramesPerSecondOverride_; }
  bool speedModeEnabled() const { return speedModeEnabled_; }
  const std::vector<NativeVideoCodec>& controllerSupportedNativeCodecs() const { return controllerCodecs_; }
  NativeTransportLiveness transportLiveness() const { return transportLiveness_; }
  bool hasStopped() const { return hasStopped_; }
  std::int64_t lastRemoteSignalSequence() const { return core_->signals().cursor(); }
  bool remoteDescriptionApplied() const { return core_->signals().remoteDescriptionApplied(); }
  std::shared_ptr<rtc::PeerConnection> peerConnection() const { return peerConnection_; }

 private:
  NativeVideoToolboxSessionPublisher(VantrelAPIClient api, std::string agentToken, const RemoteSession& session,
                                     const Environment& environment);

  void postSignal(std::string type, JSONObject payload);

  // ---- start and stop ----
  asio::awaitable<void> startSession(std::uint64_t generation);
  void stopCaptureAndEncoder();
  void createChannels();
  void createMediaPipeline();

  // ---- signalling ----
  SessionSignalIntake::Handler signalHandler();
  asio::awaitable<void> handleSignal(VantrelSignal signal);
  asio::awaitable<void> applyQuality(const JSONObject& payload);
  void applyNativeStreamSettings(NativeScreenStreamQuality quality, bool speedMode,
                                 std::optional<std::int64_t> override);
  void applyViewport(const JSONObject& payload);
  void updateLiveness(NativeTransportLiveness liveness);

  // ---- channels ----
  void handleDataChannelStateChange(const std::string& label, rtc::DataChannelState state);

  // ---- reaper ----
  void startDeadClientReaper();
  void evaluateDeadClient();
  double uptimeSeconds() const;

  // Collaborators.
  VantrelAPIClient api_;
  const std::string agentToken_;
  const std::string sessionId_;
  const Environment environment_;

  // Session parameters.
  const VantrelConnectionPolicy connectionPolicy_;
  const std::optional<std::string> controllerPublicKey_;
  const std::vector<NativeVideoCodec> controllerCodecs_;
  NativeScreenStreamQuality streamQuality_ = NativeScreenStreamQuality::native;
  bool speedModeEnabled_ = false;
  std::optional<std::int64_t> targetFramesPerSecondOverride_;

  // Tasks, signals, channels and audio, as every session publisher has
  // them; set by create.
  std::shared_ptr<SessionPublisherCore> core_;

  // Transport.
  std::shared_ptr<rtc::PeerConnection> peerConnection_;

  // Media, each stage on its own queue of the media runtime.
  const std::unique_ptr<SerialQueue> captureQueue_;
  const std::unique_ptr<SerialQueue> encoderQueue_;
  // Where a replacement session opens while the live one encodes.
  const std::unique_ptr<SerialQueue> encoderOpenQueue_;
  const std::unique_ptr<SerialQueue> senderQueue_;
  const std::unique_ptr<SerialQueue> tileQueue_;
  std::shared_ptr<NativeScreenCapturing> captureSource_;
  std::shared_ptr<NativeVideoToolboxEncoder> encoder_;
  std::shared_ptr<NativeVideoFrameSender> nativeFrameSender_;
  std::shared_ptr<NativeTileFastLane> tileLane_;

  // Lifecycle and liveness.
  std::function<void()> onDidStop_;
  std::function<void(const ScreenRect&)> onViewportApplied_;
  bool hasStopped_ = false;
  NativeDeadClientReaperPolicy deadClientReaperPolicy_;
  NativeTransportLiveness transportLiveness_ = NativeTransportLiveness::healthy;
  bool videoChannelEverOpened_ = false;
};

}  // namespace vantrel
