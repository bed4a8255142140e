#pragma once
// The host's client of the hosted control plane. While the cloud agent is
// switched on it runs one loop on the main actor: enrolment, a heartbeat every
// 15 s, session offers and active sessions, one streaming publisher for the
// served session, a fallback frame at most once a second and up to 25 queued
// commands per cycle; then a 100 ms (a session is active) or 250 ms pause,
// and 5 s after a failure. Every wait goes through the injected sleeper.
//
// Everything here runs on the main actor. stop() cancels the loop, stops the
// publishers and releases the input that cloud sessions hold.
//
// Include only from async code (pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>
#include "agent/snapshot/HostSnapshotSource.h"

#include "agent/host/AgentRuntimeStatus.h"
#include "agent/host/HostAccount.h"
#include "agent/host/StreamingPublishers.h"
#include "core/api/APIClient.h"
#include "core/concurrency/Clock.h"
#include "core/concurrency/MainExecutor.h"
#include "core/model/Commands.h"
#include "core/model/Sessions.h"
#include "core/util/Environment.h"
#include "core/util/Result.h"

namespace vantrel {

class HostCommandExecutor;
class TaskGroup;
class TokenStore;
struct EnrollmentRequestPayload;
struct HeartbeatPayload;

// A failure of one loop cycle, as the status shows it.
struct CoordinatorError {
  std::string description;
  // The cycle ended because the loop was cancelled; nothing is shown.
  bool cancelled = false;
  friend bool operator==(const CoordinatorError&, const CoordinatorError&) = default;
};

template <class T>
using CoordinatorResult = Result<T, CoordinatorError>;

// The five counts of one session pass, in the order the status shows them.
struct SessionPassCounts {
  std::int64_t activeSessions = 0;
  std::int64_t pendingCommands = 0;
  std::int64_t webRTCSessions = 0;
  std::int64_t nativeVideoSessions = 0;
  std::int64_t uploadedScreenFrames = 0;
  friend bool operator==(const SessionPassCounts&, const SessionPassCounts&) = default;
};

inline constexpr std::string_view kCloudAgentVariable = "VANTREL_ENABLE_CLOUD_AGENT";
inline constexpr std::string_view kCloudAgentStoppedReason = "cloud_agent_stopped";
inline constexpr std::string_view kCloudAgentEmergencyStopReason = "cloud_agent_emergency_stop";
inline constexpr std::string_view kSecurityBlockPrefix = "Security block: ";
inline constexpr std::int64_t kCommandFetchLimit = 25;

// On when the variable, trimmed and lower-cased, is "1", "true", "yes", "on"
// or "enabled".
bool isCloudAgentEnabled(const EnvironmentLookup& environment);

// A metadata entry that is a non-empty JSON string; anything else is absent.
std::optional<std::string> metadataText(const JSONObject& metadata, std::string_view key);
// The session asked for the native transport ("native_videotoolbox", trimmed, any case).
bool prefersNativeVideoToolbox(const RemoteSession& session);
// Session id → the controller key its metadata carries; later sessions win.
std::map<std::string, std::string> controllerPublicKeysBySession(const std::vector<RemoteSession>& sessions);

class AgentCoordinator {
 public:
  struct Dependencies {
    MainExecutor& main;
    const Clock& clock;
    Sleeper& sleeper;
    VantrelAPIClient api;
    TokenStore& tokenStore;
    HostCommandExecutor& commandExecutor;
    HostSnapshotSource& snapshots;
    StreamingPublisherFactory& publishers;
    // The identifiers of the required host permissions that are missing,
    // read afresh (screen capture re-checked without prompting); empty when
    // a session may be served.
    std::function<std::vector<std::string>()> missingSessionPermissions;
    // One JPEG still of the main display; absent while screen capture is not
    // permitted; an error is the capture's description.
    std::function<Result<std::optional<ScreenFramePayload>, std::string>()> captureScreenFrame;
    EnvironmentLookup environment;
    std::string hostName;
    std::string agentVersion;
  };

  static constexpr std::chrono::seconds kHeartbeatInterval{15};
  static constexpr std::chrono::seconds kFallbackFrameInterval{1};
  static constexpr std::chrono::milliseconds kActiveCadence{100};
  static constexpr std::chrono::milliseconds kIdleCadence{250};
  static constexpr std::chrono::seconds kFailureBackOff{5};
  // The enrollment request is claimed every 4 s until the owner approves it:
  // the control plane tells of an approval only through the claim.
  static constexpr std::chrono::seconds kEnrollmentPollInterval{4};

  explicit AgentCoordinator(Dependencies dependencies);
  AgentCoordinator(const AgentCoordinator&) = delete;
  AgentCoordinator& operator=(const AgentCoordinator&) = delete;
  // Cancels a loop still running; call stop() and let the main actor run
  // first so the loop ends before its coordinator goes.
  ~AgentCoordinator();

  // Called with a copy after every change of the status.
  std::function<void(const AgentRuntimeStatus&)> onStatusChange;

  const AgentRuntimeStatus& status() const { return status_; }
  void setStatus(AgentRuntimeStatus status);

  // Starts the loop unless one runs; the status is left alone.
  void start();
  // Cancels the loop, stops every publisher (without waiting), releases the
  // input cloud sessions hold, resets gamepad state and shows stopped.
  void stop();
  // The same, then ends this host's active sessions at the control plane
  // with "emergency_stop", in the background.
  void emergencyStop();
  // The loop task exists and has not ended.
  bool isRunning() const;
  // Calls `ended` on the main actor once no loop runs (at once when none
  // does); dropped when the coordinator goes first.
  void whenLoopEnded(std::function<void()> ended);

  // ---- steps of one cycle ----
  // The stored agent token, or the pairing flow when none (or an empty one) is stored.
  asio::awaitable<CoordinatorResult<std::string>> ensureEnrolled();
  asio::awaitable<CoordinatorResult<SessionPassCounts>> processSessions(std::string agentToken, bool framesDue);
  // Trust on first use of the session's controller key; a failure shows a
  // security block and gives false.
  bool checkControllerPublicKey(const RemoteSession& session);
  // The newest session alone (ending the others), or the list when shorter than two.
  asio::awaitable<std::vector<RemoteSession>> endSupersededSessions(std::string agentToken,
                                                                    std::vector<RemoteSession> sessions);
  static bool isNewerSession(const RemoteSession& a, const RemoteSession& b);
  asio::awaitable<void> reconcileWebRTCSessions(std::string agentToken, std::vector<RemoteSession> sessions);
  asio::awaitable<void> reconcileNativeVideoSessions(std::string agentToken, std::vector<RemoteSession> sessions);
  // Absent when the session has no controller key, capture is not permitted
  // or the image does not decode.
  CoordinatorResult<std::optional<ScreenFramePayload>> makeFallbackFramePayload(const RemoteSession& session);
  // Runs and completes the queued commands of the served sessions; the count fetched.
  asio::awaitable<CoordinatorResult<std::int64_t>> runCommands(std::string agentToken,
                                                               std::vector<RemoteSession> servedSessions);

  // ---- the host's account (HostAccount.h) ----
  using NativeAccountSessionTransitions = vantrel::NativeAccountSessionTransitions;
  using NativeAccountSignInOutcome = vantrel::NativeAccountSignInOutcome;
  using AccountReplacementRequest = vantrel::AccountReplacementRequest;

  // Wired by the start-up to the local control plane.
  void setNativeAccountSessionTransitions(std::optional<NativeAccountSessionTransitions> transitions) {
    account_.setTransitions(std::move(transitions));
  }
  HostAccountSession& account() { return account_; }
  std::uint64_t nativeAccountLifecycleGeneration() const { return account_.lifecycleGeneration(); }
  HostAccountResult<std::string> prepareAccountSignInURL() { return account_.prepareAccountSignInURL(); }
  asio::awaitable<HostAccountResult<NativeAccountSignInOutcome>> completeAccountSignIn(std::string callbackURL) {
    return account_.completeAccountSignIn(std::move(callbackURL));
  }
  asio::awaitable<HostAccountResult<VantrelAccountMeResponse>> confirmAccountReplacement() {
    return account_.confirmAccountReplacement();
  }
  asio::awaitable<void> cancelAccountReplacement() { return account_.cancelAccountReplacement(); }
  bool hasAccountSession() { return account_.hasAccountSession(); }
  asio::awaitable<HostAccountResult<VantrelAccountMeResponse>> fetchAccount() { return account_.fetchAccount(); }
  asio::awaitable<HostAccountStatus> signOutAccount() { return account_.signOutAccount(); }

  // Publisher tables, for the status interface and tests.
  std::vector<std::string> webRTCSessionIds() const;
  std::vector<std::string> nativeVideoSessionIds() const;

 private:
  using PublisherTable = std::map<std::string, std::shared_ptr<StreamingSessionPublisher>>;
  enum class Kind { webRTC, nativeVideo };

  asio::awaitable<void> runLoop();
  asio::awaitable<CoordinatorResult<SessionPassCounts>> runCycleSteps(
      std::string& deviceName, std::optional<AgentRuntimeStatus::Time>& lastHeartbeat, Clock::Instant& nextHeartbeat,
      Clock::Instant& nextFrame);
  asio::awaitable<void> reconcile(Kind kind, std::string agentToken, std::vector<RemoteSession> sessions);
  PublisherTable& table(Kind kind) { return kind == Kind::webRTC ? webRTCPublishers_ : nativeVideoPublishers_; }
  void removePublisherIfCurrent(Kind kind, const std::string& sessionId, const StreamingSessionPublisher* publisher);
  void stopSequence(std::string_view releaseReason);
  void setLastErrorThenDegraded(const std::string& error, const std::string& message);

  Dependencies deps_;
  AgentRuntimeStatus status_;
  // Set by stop() until the next start(). The loop's cancellation reaches it
  // through the main actor's queue, so a reply already queued can still
  // resume it once; nothing may act for a stopped coordinator then.
  bool stopRequested_ = false;
  std::unique_ptr<TaskGroup> loopTasks_;
  std::vector<std::function<void()>> loopEndWaiters_;
  PublisherTable webRTCPublishers_;
  PublisherTable nativeVideoPublishers_;
  HostAccountSession account_;
  // Callbacks that outlive the coordinator check this first.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace vantrel
