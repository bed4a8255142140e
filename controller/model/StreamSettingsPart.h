#pragma once
// The stream settings of the controller model: the video quality, speed
// mode, Zoom Boost, video transport and connection policy kept in the
// settings, the transport announced to a live session, the zoomed region
// sent to the host at most every 0.15 s, and the native video the controller
// window shows. Main actor only; its operations run inside a model operation,
// which keeps the model alive, and its zoom task runs through the model's
// task starter.

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/model/ModelTypes.h"
#include "controller/model/Observation.h"
#include "controller/model/RemoteActionTypes.h"
#include "controller/model/SessionTypes.h"
#include "controller/model/TaskStarter.h"
#include "core/concurrency/Clock.h"
#include "core/model/Devices.h"
#include "core/model/Sessions.h"
#include "core/realtime/ConnectionPolicy.h"
#include "core/settings/SettingsStore.h"
#include "core/util/Environment.h"

namespace vantrel {

// The item that shows native video in the controller window, by identity
// only: the model compares it and hands it back, never reaches through it.
using NativeVideoView = const void*;

class StreamSettingsPart {
  // First: the properties below register with it.
  ObservationRegistrar& registrar_;
  SessionRoute& route_;
  const Observable<std::optional<Device>>& selectedDevice_;
  const Observable<std::optional<RemoteSession>>& activeSession_;
  Sleeper& sleeper_;
  ModelTaskStarter& tasks_;
  Observable<std::optional<std::string>>& lastMessage_;
  SettingsStore& defaults_;
  const Clock& clock_;
  EnvironmentLookup environment_;

 public:
  static constexpr std::string_view kVideoTransportModeKey = "vantrel.videoTransportMode.v1";
  static constexpr std::string_view kVideoTransportUpgradeKey = "vantrel.videoTransportRecommendedDefaultUpgrade.v1";
  static constexpr std::string_view kConnectionPolicyKey = "vantrel.connectionPolicy.v1";
  static constexpr std::string_view kNativeSpeedModeKey = "vantrel.nativeSpeedMode.v1";
  static constexpr std::string_view kZoomAwareCaptureKey = "vantrel.zoomAwareCapture.v1";

  // The session and the host it runs on, as the sessions part and the
  // selection hold them.
  struct Live {
    const Observable<std::optional<Device>>& selectedDevice;
    const Observable<std::optional<RemoteSession>>& activeSession;
  };

  StreamSettingsPart(ObservationRegistrar& registrar, SessionRoute& route, Live live, Sleeper& sleeper,
                     ModelTaskStarter& tasks, Observable<std::optional<std::string>>& lastMessage,
                     SettingsStore& defaults, const Clock& clock, EnvironmentLookup environment)
      : registrar_(registrar),
        route_(route),
        selectedDevice_(live.selectedDevice),
        activeSession_(live.activeSession),
        sleeper_(sleeper),
        tasks_(tasks),
        lastMessage_(lastMessage),
        defaults_(defaults),
        clock_(clock),
        environment_(std::move(environment)) {}
  StreamSettingsPart(const StreamSettingsPart&) = delete;
  StreamSettingsPart& operator=(const StreamSettingsPart&) = delete;

  Observable<VideoQuality> videoQuality{registrar_, "videoQuality", VideoQuality::native};
  Observable<bool> nativeSpeedModeEnabled{registrar_, "nativeSpeedModeEnabled", false};
  Observable<bool> zoomAwareCaptureEnabled{registrar_, "zoomAwareCaptureEnabled", false};
  Observable<VantrelVideoTransportMode> videoTransportMode{registrar_, "videoTransportMode",
                                                           VantrelVideoTransportMode::auto_};
  Observable<VantrelConnectionPolicy> connectionPolicy{registrar_, "connectionPolicy",
                                                       VantrelConnectionPolicy::directPreferred};
  Observable<std::optional<NormalizedViewport>> pendingZoomViewport{registrar_, "pendingZoomViewport", {}};
  std::optional<NormalizedViewport> lastSentZoomViewport;
  std::optional<Clock::Instant> lastZoomViewportSentAt;
  Observable<NativeVideoView> macControllerNativeVideoView{registrar_, "macControllerNativeVideoView", nullptr};
  Observable<bool> macControllerNativeVideoActive{registrar_, "macControllerNativeVideoActive", false};

  // Reads the stored settings, repairing and upgrading them as it goes.
  void load();
  VantrelVideoTransportMode storedVideoTransportMode();
  bool loadNativeSpeedMode();

  static std::vector<VantrelVideoTransportMode> selectableVideoTransportModes();
  std::string connectionPolicyLabel() const;
  // The live session's transport, else the chosen one.
  std::string videoTransportSummary(const std::optional<RemoteSession>& session) const;
  // What this controller asks a new session for.
  JSONObject sessionCapabilities() const;
  // The native source's frame rate a session asks for; absent: by Speed Mode.
  std::optional<std::int64_t> nativeSourceTargetFramesPerSecondOverride;

  // Store the switch as it stands now; a refusal is reported in the status
  // line. False when it was not saved.
  bool applyNativeSpeedModeChange();
  // Speed Mode set from the screens: a live session takes it first, then it
  // is saved, so a refusal stays on the status line.
  asio::awaitable<void> changeNativeSpeedMode(bool enabled);
  // Turned off while zoomed, the host is also sent back to the whole screen.
  bool applyZoomAwareCaptureChange();
  // The window's video item (null: none) and whether its video is live.
  void setMacControllerNativeVideo(NativeVideoView view, bool active);

  // The transport a new session starts with: the one switched to while
  // live, else the stored one.
  void chooseVideoTransport(std::optional<VantrelVideoTransportMode> switched);
  asio::awaitable<void> selectVideoTransportMode(VantrelVideoTransportMode mode);
  asio::awaitable<void> switchVideoTransportLive();
  // The live session on the selected host takes the quality and Speed Mode.
  asio::awaitable<void> applyVideoQualityToLiveSession();
  void updateZoomViewport(std::optional<NormalizedViewport> viewport, bool immediate);
  void scheduleZoomViewportUpdate(bool immediate);
  asio::awaitable<void> flushZoomViewport();
  asio::awaitable<void> sendZoomViewport(NormalizedViewport viewport);
  bool zoomViewportSendPending() const;

 private:
  asio::awaitable<void> runZoomViewportSend(std::shared_ptr<ModelTask> task, std::chrono::steady_clock::duration delay);
  // The active session when it runs on the selected host.
  std::optional<RemoteSession> liveSessionOnSelectedHost() const;
  // Where a signal to the live session on the selected host goes; absent
  // when there is none (a failed route is said in the status line).
  struct LiveSignalTarget {
    ControlRoute route;
    RemoteSession session;
  };
  std::optional<LiveSignalTarget> liveSignalTarget();
  bool reportUnsaved(std::string_view setting, const Status<SettingsError>& saved);

  std::shared_ptr<ModelTask> zoomViewportSendTask_;
};

}  // namespace vantrel
