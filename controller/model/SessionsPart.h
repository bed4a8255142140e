#pragma once
// The sessions and commands of the controller model: the session in hand,
// its request and the wait for the host to accept it, the recovery of a
// session the host lost, the command channel every remote action sends on
// (a bound version 2 session first, else the sealed envelope over the
// control route, with the key derived once per session), the local unlock
// before a host is controlled, and the transport the next session starts
// with, and the session's end (the bound version 2 session's too, parked
// until the host confirms it). Main actor only; its operations run inside a model operation, which
// keeps the model alive, and its recovery task runs through the model's task
// starter.
//
// Only async code includes this header (it pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/model/CommandChannel.h"
#include "controller/model/ModelTypes.h"
#include "controller/model/Observation.h"
#include "controller/model/SelectedHostKeys.h"
#include "controller/model/SessionTypes.h"
#include "controller/model/StreamSettingsPart.h"
#include "controller/model/TaskStarter.h"
#include "controller/routes/LocalAuthorizationStores.h"
#include "controller/routes/ModelError.h"
#include "controller/routes/RouteRecords.h"
#include "core/concurrency/Clock.h"
#include "core/identity/CommandCryptoCache.h"
#include "core/identity/DeviceIdentity.h"
#include "core/identity/SessionCrypto.h"
#include "core/localauth/ControllerAuthorization.h"
#include "core/model/Commands.h"
#include "core/model/Devices.h"
#include "core/model/Sessions.h"

namespace vantrel {

// The selection as the sessions read it, and the route in use proved. The
// route choice, which keeps both, implements it.
class SessionSelection {
 public:
  virtual ~SessionSelection() = default;
  virtual const std::optional<LocalNetworkMac>& selectedLocalHost() const = 0;
  virtual const std::optional<DirectInternetMac>& selectedSavedRoute() const = 0;
  // The label of the route in use, for the status line.
  virtual std::string activeRouteLabelText() const = 0;
  // A Private Mesh route the host answered a session request on.
  virtual void provePrivateMeshRoute(const VerifiedPrivateMeshRoute& route) = 0;
};

// A session was requested over the local network: a typed Local Pairing Code
// that reached the host is kept. The credentials implement it.
class TypedPairingCodeKeeper {
 public:
  virtual ~TypedPairingCodeKeeper() = default;
  virtual void keepTypedLocalPairingCode() = 0;
};

// Readies the selected listed host's version 2 authorization, if any. The
// local access implements it.
class SelectedHostAuthorization {
 public:
  virtual ~SelectedHostAuthorization() = default;
  virtual asio::awaitable<ModelStatus> prepareSelectedLocalMacAuthorization() = 0;
};

// What a route switch may end: the session in hand and the bound version 2
// session. The sessions part implements it; the route choice holds it.
class SwitchedSessions {
 public:
  virtual ~SwitchedSessions() = default;
  // The session as held, ended or not; absent: none.
  virtual const std::optional<RemoteSession>& currentSession() const = 0;
  virtual void tearDownActiveSession() = 0;
  virtual void cancelLostSessionRecovery() = 0;
  virtual const std::optional<VantrelLocalAuthorizationV2SessionBinding>& localAuthorizationSession() const = 0;
  virtual void endLocalAuthorizationV2Session() = 0;
};

// The parts the sessions reach, each through what it implements.
struct SessionPeers {
  SessionSelection& selection;
  SelectedHostKeys& keys;
  SessionRoute& route;
  TypedPairingCodeKeeper& codes;
  SelectedHostAuthorization& authorization;
  SessionPreview& preview;
  // The transport a session starts with and the quality a live one takes.
  StreamSettingsPart& stream;
};

class SessionsPart : public ModelCommandChannel, public PreviewSession, public SwitchedSessions {
  // First: the properties below register with it.
  ObservationRegistrar& registrar_;
  SessionSelection& selection_;
  SelectedHostKeys& keys_;
  SessionRoute& route_;
  TypedPairingCodeKeeper& codes_;
  SelectedHostAuthorization& authorization_;
  SessionPreview& preview_;
  StreamSettingsPart& stream_;
  ModelTaskStarter& tasks_;
  Observable<std::optional<std::string>>& lastMessage_;
  Observable<ScreenState>& state_;
  const Clock& clock_;
  Sleeper& sleeper_;
  std::shared_ptr<LocalUnlock> localUnlock_;

 public:
  // Unlocked once, the user is not asked again for this long.
  static constexpr std::chrono::seconds kLocalUnlockWindow{900};

  SessionsPart(ObservationRegistrar& registrar, SessionPeers peers, ModelTaskStarter& tasks,
               Observable<std::optional<std::string>>& lastMessage, Observable<ScreenState>& state, const Clock& clock,
               Sleeper& sleeper, std::shared_ptr<LocalUnlock> localUnlock)
      : registrar_(registrar),
        selection_(peers.selection),
        keys_(peers.keys),
        route_(peers.route),
        codes_(peers.codes),
        authorization_(peers.authorization),
        preview_(peers.preview),
        stream_(peers.stream),
        tasks_(tasks),
        lastMessage_(lastMessage),
        state_(state),
        clock_(clock),
        sleeper_(sleeper),
        localUnlock_(localUnlock ? std::move(localUnlock) : std::make_shared<NoLocalUnlock>()) {
    // Any other status line ends what the approval one said.
    lastMessage_.setFollowUp([this] {
      awaitingOwnerApproval.set(false);
      accountRouteFailedHostId.set(std::nullopt);
    });
  }
  ~SessionsPart() { lastMessage_.setFollowUp(nullptr); }
  SessionsPart(const SessionsPart&) = delete;
  SessionsPart& operator=(const SessionsPart&) = delete;

  // The host's owner has still to approve this controller's key: set with
  // the status line that says so, cleared with the next status line.
  Observable<bool> awaitingOwnerApproval{registrar_, "awaitingOwnerApproval", false};
  // The host (its id, empty when none was chosen) whose account route the
  // status line says could not verify it; cleared with the next status line.
  Observable<std::optional<std::string>> accountRouteFailedHostId{registrar_, "accountRouteFailedHostId", {}};
  // The owner's decision on this controller's key, said on the status line.
  void showOwnerApprovalDecision(VantrelLocalAuthorizationError decision);
  // `text` on the status line, for the account route of `accountRouteHost`
  // when that route failed.
  void showStatus(std::string text, std::optional<std::string> accountRouteHost);
  // A failure said on the status line as it describes itself.
  void showFailure(const ModelError& error);

  Observable<std::optional<RemoteSession>> activeSession{registrar_, "activeSession", {}};
  Observable<bool> isSessionStarting{registrar_, "isSessionStarting", false};
  Observable<std::optional<std::string>> lastLocalUnlockAt{registrar_, "lastLocalUnlockAt", {}};

  Observable<int> commandCount{registrar_, "commandCount", 0};
  Observable<std::string> lastCommandSecurity{registrar_, "lastCommandSecurity", "E2EE command envelope"};
  Observable<std::optional<std::string>> lastCommandStatus{registrar_, "lastCommandStatus", {}};
  Observable<std::optional<std::string>> lastCommandResultSummary{registrar_, "lastCommandResultSummary", {}};
  Observable<std::optional<std::int64_t>> lastCommandRoundTripMilliseconds{
      registrar_, "lastCommandRoundTripMilliseconds", {}};

  // The version 2 session bound to a host, the controller that set it up and
  // the host and key a set-up is verifying.
  std::optional<VantrelLocalAuthorizationV2SessionBinding> localAuthorizationV2Session;
  std::shared_ptr<VantrelLocalAuthorizationController> localAuthorizationV2Controller;
  std::optional<LocalAuthorizationV2VerificationTarget> localAuthorizationV2VerificationTarget;
  const std::optional<RemoteSession>& currentSession() const override { return activeSession.peek(); }
  const std::optional<VantrelLocalAuthorizationV2SessionBinding>& localAuthorizationSession() const override {
    return localAuthorizationV2Session;
  }
  // The transport switched to while live, taken by the next session instead
  // of the stored one; and the user's own choice of transport.
  std::optional<VantrelVideoTransportMode> pendingLiveTransportSwitch;
  std::optional<VantrelManualTransportSelection> manualTransportSelection;

  // Told of each command the sender is asked for, before it goes (tests).
  std::function<void(const std::string& type, const JSONObject& payload, const std::string& status, bool awaitsResult,
                     int resultPollLimit)>
      commandTap;

  bool isSessionLive() const override;
  std::optional<std::string> lastCommandResultSummaryText() const override { return lastCommandResultSummary.peek(); }
  asio::awaitable<bool> wait(std::chrono::steady_clock::duration delay) override;

  // ---- start ----
  // Opens a session with the selected host, or refreshes the live one; one
  // start at a time. Failures land in the status line or the screen state.
  asio::awaitable<void> startSession();
  asio::awaitable<bool> ensureActiveSession() override;
  void reportStartFailure(const ModelError& error);
  // Why the host cannot be controlled yet; absent: it can.
  static std::optional<std::string> hostPermissionReadinessMessage(const Device& device);
  // The host's permissions that are missing, by name; none off a Mac.
  static std::vector<std::string> hostPermissionSummary(const Device& device);

  // ---- opening ----
  // Requests a session and waits for the host to accept it; false when it
  // did not in time (said in the status line). A recovery that is no longer
  // current ends the session it requested and fails as cancelled.
  asio::awaitable<ModelResult<bool>> requestSessionAndWait(ControlRoute route, Device device,
                                                           std::optional<LostLocalSessionRecoveryContext> recovery);
  // A Private Mesh route is asked twice more when the host is unreachable.
  asio::awaitable<ModelResult<RemoteSession>> requestControllerSession(ControlRoute route, Device device);
  // The session once active; absent when it ended or `pollLimit` reads did
  // not find it active.
  asio::awaitable<ModelResult<std::optional<RemoteSession>>> awaitMacAgentConfirmation(
      ControlRoute route, std::string token, std::optional<std::string> sessionId, int pollLimit,
      std::optional<LostLocalSessionRecoveryContext> recovery);

  // ---- end ----
  // Ends the bound version 2 session, drops the session in hand and tells
  // the host why; the status line says whether the version 2 end is certain.
  asio::awaitable<void> endSession(std::string reason);
  // Drops the session in hand without telling the host: recovery stops, a
  // bound version 2 session is ended in the background, the preview stops.
  void tearDownActiveSession() override;
  // The host reports the session over: kept as reported, and said how.
  void applyEndedSession(const RemoteSession& session) override;

  // ---- version 2 session ends ----
  // The binding goes to the pending ends first, so an end the host has not
  // confirmed is tried again; a full store reports the result uncertain.
  void endLocalAuthorizationV2Session() override;
  asio::awaitable<bool> endCurrentLocalAuthorizationV2Session();
  asio::awaitable<bool> finishPendingLocalAuthorizationV2End(std::string key, bool withoutDisambiguation);
  asio::awaitable<void> parkAndEndLocalAuthorizationV2Binding(VantrelLocalAuthorizationV2SessionBinding binding);
  // Retries the owed ends once; run when the controller goes to the background.
  asio::awaitable<void> cleanUpLocalAuthorizationOnBackground();
  VantrelLocalAuthorizationV2PendingEndStore& pendingLocalAuthorizationV2SessionEnds() { return pendingEnds_; }

  // ---- lost-session recovery ----
  std::optional<LostLocalSessionRouteIdentity> currentLostLocalSessionRouteIdentity() const;
  // Starts asking for a new session when the lost one is still the one in
  // hand on the same host and route; nothing when a start or recovery runs.
  void scheduleLostSessionRecovery(const LostLocalSessionFailureContext& context);
  void cancelLostSessionRecovery() override;
  std::optional<LostLocalSessionRouteIdentity> lostSessionRouteIdentity() const override {
    return currentLostLocalSessionRouteIdentity();
  }
  void recoverLostSession(const LostLocalSessionFailureContext& context) override {
    scheduleLostSessionRecovery(context);
  }
  asio::awaitable<ModelResult<bool>> reopenSession(ControlRoute route, Device device) override {
    return requestSessionAndWait(std::move(route), std::move(device), std::nullopt);
  }
  bool isLostSessionRecoveryCurrent(const LostLocalSessionRecoveryContext& context) const;
  bool isLostSessionRecoveryRunning() const { return static_cast<bool>(lostLocalSessionRecoveryTask_); }
  std::uint64_t lostLocalSessionRecoveryGeneration() const { return lostLocalSessionRecoveryGeneration_; }

  // ---- commands ----
  asio::awaitable<std::optional<RemoteCommand>> sendCommand(ControllerCommand command, std::string successMessage,
                                                            bool awaitsResult, int resultPollLimit,
                                                            std::optional<std::string> expectedSessionId) override;
  // The active session's id once the host accepted it; a session is
  // requested when there is none. Absent: not accepted yet (said in the
  // status line).
  asio::awaitable<ModelResult<std::optional<std::string>>> sessionIDForCommand(ControlRoute route);
  // The confirmed session a command opened becomes the live one, when it
  // still is the model's; its id either way.
  asio::awaitable<std::string> adoptCommandSession(RemoteSession confirmed);
  static std::optional<std::string> commandResultSummary(const std::string& status,
                                                         const std::optional<JSONObject>& result);
  ModelResult<EnqueueCommandPayload> commandEnvelope(const std::string& type, const JSONObject& payload,
                                                     const std::string& sessionId, const std::string& idempotencyKey);
  // Derived once per session, controller key and host key.
  ModelResult<VantrelSessionCommandCrypto> commandCrypto(const DeviceIdentity& identity,
                                                         const std::string& hostPublicKey,
                                                         const std::string& sessionId);
  const std::optional<std::string>& cachedCommandCryptoContextKey() const { return commandKeys_.context(); }
  void forgetCommandCrypto();
  // The final record, or absent once `pollLimit` reads found it unfinished.
  asio::awaitable<ModelResult<std::optional<RemoteCommand>>> awaitCommandResult(VantrelAPIClient api, std::string token,
                                                                                std::string commandId, int pollLimit);
  // A lost session is recovered; anything else but a cancellation is shown.
  std::optional<RemoteCommand> applyCommandError(const ModelError& error,
                                                 const std::optional<LostLocalSessionFailureContext>& context);
  std::optional<LostLocalSessionFailureContext> failureContextFor(const std::optional<RemoteSession>& session) const;

  // ---- local unlock ----
  // True when the user unlocked within the window or passes now.
  asio::awaitable<bool> requireLocalUnlock(std::string reason) override;

 private:
  void setLastLocalUnlockNow();
  asio::awaitable<void> runStartSession();
  // The session is live: the quality goes out, the preview runs.
  asio::awaitable<void> beginLiveSession();
  asio::awaitable<ModelResult<RemoteSession>> createSessionWithCapabilities(ControlRoute route, std::string token,
                                                                            Device device);
  asio::awaitable<void> endRecoveryCancelledSession(RemoteSession session, ControlRoute route);
  bool sessionMatchesSelection(const RemoteSession& session) const;
  bool recoveryCurrent(const LostLocalSessionRecoveryContext& context, const ModelTask* task) const;
  asio::awaitable<void> runLostSessionRecovery(std::shared_ptr<ModelTask> task, LostLocalSessionRecoveryContext context,
                                               Device device);
  void finishLostSessionRecovery(std::uint64_t generation);
  asio::awaitable<void> finishEndInBackground(std::shared_ptr<ModelTask> task, std::string key);

  std::optional<Clock::Instant> lastLocalUnlockInstant_;
  CommandCryptoCache commandKeys_;
  std::shared_ptr<ModelTask> lostLocalSessionRecoveryTask_;
  std::uint64_t lostLocalSessionRecoveryGeneration_ = 0;
  std::optional<std::uint64_t> lostLocalSessionRecoveryTaskGeneration_;
  bool lostLocalSessionRecoveryRequestInFlight_ = false;
  // Up to eight ends owed, each kept for 300 s on the monotonic clock.
  VantrelLocalAuthorizationV2PendingEndStore pendingEnds_{
      8, 300.0, [clock = &clock_] { return std::chrono::duration<double>(clock->now().time_since_epoch()).count(); }};
};

}  // namespace vantrel
