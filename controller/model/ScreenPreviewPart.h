#pragma once
// The screen preview of the controller model, which doubles as the session
// watchdog: every 125 ms it reads the session back and fetches the host's
// latest frame; a session the host lost goes to recovery, one the host ended
// ends here. Also the refresh when the controller comes back, which restores
// a session that ended while it slept. Main actor only; its operations run
// inside a model operation, which keeps the model alive, and its loop runs
// through the model's task starter.
//
// Only async code includes this header (it pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "controller/model/ModelTypes.h"
#include "controller/model/Observation.h"
#include "controller/model/RoutesPart.h"
#include "controller/model/SelectedHostKeys.h"
#include "controller/model/SessionTypes.h"
#include "controller/model/TaskStarter.h"
#include "controller/routes/ModelError.h"
#include "core/concurrency/Clock.h"
#include "core/identity/DeviceIdentity.h"
#include "core/model/Commands.h"
#include "core/model/Devices.h"
#include "core/model/Sessions.h"

namespace vantrel {

class ScreenPreviewPart final : public RevokedRouteSession, public SessionPreview {
  // First: the properties below register with it.
  ObservationRegistrar& registrar_;
  SelectedHostKeys& keys_;
  SessionRoute& route_;
  PreviewSession& session_;
  ModelTaskStarter& tasks_;
  Observable<std::optional<std::string>>& lastMessage_;
  Observable<std::optional<RemoteSession>>& activeSession_;
  const Clock& clock_;
  Sleeper& sleeper_;

 public:
  static constexpr std::chrono::milliseconds kPreviewInterval{125};
  // After a frame reply cut at its bound the pause doubles up to this, and a
  // frame that arrives whole brings it back: a host that never ends its frame
  // reply has it read a few times a minute, not eight times a second.
  static constexpr std::chrono::milliseconds kLongestPreviewPause{4000};

  ScreenPreviewPart(ObservationRegistrar& registrar, SelectedHostKeys& keys, SessionRoute& route,
                    PreviewSession& session, ModelTaskStarter& tasks,
                    Observable<std::optional<std::string>>& lastMessage,
                    Observable<std::optional<RemoteSession>>& activeSession, const Clock& clock, Sleeper& sleeper)
      : registrar_(registrar),
        keys_(keys),
        route_(route),
        session_(session),
        tasks_(tasks),
        lastMessage_(lastMessage),
        activeSession_(activeSession),
        clock_(clock),
        sleeper_(sleeper) {}
  ScreenPreviewPart(const ScreenPreviewPart&) = delete;
  ScreenPreviewPart& operator=(const ScreenPreviewPart&) = delete;

  Observable<std::optional<ScreenFrame>> latestScreenFrame{registrar_, "latestScreenFrame", {}};
  Observable<std::optional<Bytes>> latestScreenFrameData{registrar_, "latestScreenFrameData", {}};
  Observable<std::optional<std::string>> lastFrameReceivedAt{registrar_, "lastFrameReceivedAt", {}};
  Observable<std::optional<std::int64_t>> lastFrameRoundTripMilliseconds{
      registrar_, "lastFrameRoundTripMilliseconds", {}};
  Observable<bool> isScreenPreviewRunning{registrar_, "isScreenPreviewRunning", false};

  // Starts the loop unless it runs; `immediately` also polls once at once.
  void startScreenPreview(bool immediately) override;
  void stopScreenPreview();
  bool screenPreviewLoopRunning() const { return static_cast<bool>(screenPreviewTask_); }
  // The loop's pause before its next round.
  std::chrono::milliseconds previewPause() const { return previewPause_; }
  // One round: the session read back, then its latest frame opened and kept.
  asio::awaitable<void> pollScreenPreview();
  // The frame's image, taken out of `frame`; absent when it is not base64. A
  // sealed frame is opened with the selected host's trusted key. The work
  // runs on `decoder` when it has an executor.
  asio::awaitable<ModelResult<std::optional<Bytes>>> openScreenFrame(ScreenFrame& frame,
                                                                     const VantrelAPIClient::ReplyDecoder& decoder);
  void dropLatestScreenFrame() override;
  bool isSessionLive() const override;
  void dropSavedRouteSession(const std::string& deviceId) override;
  void clearScreenFrame();
  // The session is over: the frame goes and the loop stops.
  void endScreenPreview() override;

  // ---- refresh after the controller comes back ----
  asio::awaitable<void> refreshActiveSession();
  // True when `session` ended because its client slept, and a new one was
  // asked for (or the reason it was not is in the status line).
  asio::awaitable<bool> restoreSessionAfterSleep(RemoteSession session, ControlRoute route);

 private:
  asio::awaitable<void> pollOnce(std::shared_ptr<ModelTask> task);
  asio::awaitable<void> runPreviewLoop(std::shared_ptr<ModelTask> task);

  std::shared_ptr<ModelTask> screenPreviewTask_;
  std::chrono::milliseconds previewPause_ = kPreviewInterval;
};

}  // namespace vantrel
