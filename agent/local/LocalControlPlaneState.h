#pragma once
// The local control plane's state, shared by the files that build its
// routes and run its life. Private to agent/local: include it only from
// the plane's own sources.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cstdio>
#include <set>

#include "agent/commands/HostCommandExecutor.h"
#include "agent/commands/InputHoldRegistry.h"
#include "agent/host/AgentRuntimeStatus.h"
#include "agent/host/FirstSessionActivationReporter.h"
#include "agent/host/HostCapabilities.h"
#include "agent/host/LocalInterfaceAddresses.h"
#include "agent/host/PeerAddress.h"
#include "agent/host/StreamingPublishers.h"
#include "agent/local/AccountControllers.h"
#include "agent/local/AccountRoutes.h"
#include "agent/local/AuthenticationFailureBudget.h"
#include "agent/local/ControllerApprovalGate.h"
#include "agent/local/DirectAccessRoutes.h"
#include "agent/local/DirectRouteAdvice.h"
#include "agent/local/EmergencyStop.h"
#include "agent/local/LocalAuthorizationV2Lifecycle.h"
#include "agent/local/LocalDevice.h"
#include "agent/local/LocalHTTPFrontDoor.h"
#include "agent/local/LocalHTTPListener.h"
#include "agent/local/LocalIdentifiers.h"
#include "agent/local/LocalNetworkControlPlane.h"
#include "agent/local/LocalPairingCode.h"
#include "agent/local/LocalPairingRequestReplayStore.h"
#include "agent/local/LocalPeerPolicy.h"
#include "agent/local/LocalRequestAuthorization.h"
#include "agent/local/LocalServiceAnnouncer.h"
#include "agent/local/LocalSessionCreationRoutes.h"
#include "agent/local/LocalSessionLifecycle.h"
#include "agent/local/LocalSessionRoutes.h"
#include "agent/local/LocalSessions.h"
#include "agent/local/NativeAccountTransitions.h"
#include "agent/local/OwnerApprovalActions.h"
#include "agent/local/PhoneHostRoutes.h"
#include "agent/local/SecurityAuditStore.h"
#include "agent/local/SecurityRoutes.h"
#include "agent/local/UpdateRoutes.h"
#include "agent/local/WebPairing.h"
#include "agent/localauth/LocalAuthorizationV2HTTPListener.h"
#include "agent/localauth/LocalAuthorizationV2HTTPRouter.h"
#include "agent/storage/MacAgentTokenStoreFactory.h"
#include "agent/tailscale/TailscaleMagicDNS.h"
#include "core/api/APIClient.h"
#include "core/concurrency/IoRuntime.h"
#include "core/concurrency/MainExecutor.h"
#include "core/identity/DeviceIdentity.h"
#include "core/identity/Digest.h"
#include "core/identity/UUID.h"
#include "core/localauth/HostAuthorization.h"
#include "core/localauth/HostedAssertionAdapter.h"
#include "core/model/Snapshot.h"
#include "core/storage/TokenStore.h"
#include "core/util/Text.h"
#include "platform/permissions/PermissionState.h"
#include "platform/phone/PhoneMirroring.h"
#include "platform/x11/ScreenFrameProvider.h"

namespace vantrel {

struct LocalNetworkControlPlane::Impl final : std::enable_shared_from_this<Impl>, LocalSessionEndingHooks {
  Impl(LocalNetworkControlPlane& owner, Dependencies deps);

  // Cleared when the plane goes; work still queued then talks to no one.
  LocalNetworkControlPlane* owner;
  Dependencies d;
  const std::string localAgentToken = newLocalAgentToken();
  TrustedProxyAddresses trustedProxies;
  VantrelLocalAuthorizationRolloutMode mode = VantrelLocalAuthorizationRolloutMode::advertise;
  // Every route and gate records through this one sink.
  LocalSecurityAuditSink audit;
  LocalDeviceIdentityLoader identityLoader;
  LocalServiceAnnouncer announcer;
  LocalAuthorizationV2Lifecycle v2;

  LocalNetworkRuntimeStatus status;
  // The fixed ports this start could not open; every status published says so.
  std::optional<std::uint16_t> takenAPIPort;
  std::optional<std::uint16_t> takenAuthorizationPort;
  LocalSessionTable sessions;
  LocalCommandRecords commands;
  // Shared: a stop still running holds them (see ownedTask).
  std::shared_ptr<LocalSessionPublishers> publishers;
  LocalAuthFailureBudgets budgets = LocalAuthFailureBudgets::standard();
  LocalPairingLockout lockout;
  std::shared_ptr<LocalPairingRequestReplayConsuming> replayStore;
  std::unique_ptr<ControllerApprovalGate> gate;
  std::unique_ptr<LocalRequestAuthorizer> authorizer;
  std::shared_ptr<LocalAuthorizationV2SessionTracker> v2Sessions =
      std::make_shared<LocalAuthorizationV2SessionTracker>();
  std::shared_ptr<LocalAuthorizationV2SessionEffects> v2Effects;
  std::shared_ptr<OwnerApprovalActions> ownerActions;
  // The security route's emergency stop, also run by the owner at the host.
  std::function<asio::awaitable<SecurityEmergencyStopResponse>(EmergencyStopRequest)> emergencyStopAction;
  std::optional<std::string> pairingCode;
  std::shared_ptr<NativeAccountTransitions> transitions;
  PhoneHostState phoneHost;
  std::unique_ptr<PhoneMirroringApp> mirroringApp = makePhoneMirroringApp();
  AccountRouteHooksRef accountHooks;
  std::shared_ptr<DirectRouteAdviceHooks> adviceHooks;
  LocalUserActionDiagnostics userActions;

  LocalRouteDispatcher dispatcher;
  std::unique_ptr<LocalDeviceServices> deviceServices;
  std::unique_ptr<LocalHTTPFrontDoor> frontDoor;
  std::unique_ptr<LocalHTTPListener> listener;
  std::optional<std::uint16_t> port;
  // The /v1 listener failed for good; it is kept until the plane stops.
  bool listenerFailedForGood = false;

  std::int64_t protocolFloor = 1;
  std::optional<SleepHandle> watchdog;
  // Shared by the direct-access, web pairing and account controller routes.
  std::shared_ptr<DirectAccessServices> directAccess;

  // Ended sessions whose controllers were given their signals since the end
  // (at most as many as ended records are kept), and the wait for the
  // others; see whenControllersHaveSeenEnd.
  std::set<std::string, std::less<>> endHeard;
  struct EndNotice {
    std::set<std::string> unseen;
    std::function<void()> done;
    std::optional<SleepHandle> deadline;
  };
  std::shared_ptr<EndNotice> endNotice;
  void noteControllerAnswered(const LocalHTTPRequest& request, const LocalHTTPResponse& response);
  void finishEndNotice(const std::shared_ptr<EndNotice>& notice);
  // Runs `done` once the replies being given have gone out, or after
  // `limit`; on the main actor.
  void afterRepliesSent(std::function<void()> done, std::chrono::milliseconds limit);

  // ---- status ----
  LocalNetworkRuntimeStatus withLiveCounts(LocalNetworkRuntimeStatus base) const {
    base.activeSessions = static_cast<std::int64_t>(sessions.activeCount() + v2Sessions->sessionIds().size());
    std::int64_t webRTC = 0;
    std::int64_t nativeVideo = 0;
    std::int64_t frames = 0;
    for (const auto& id : sessions.activeSessionIds()) {
      const auto kind = publishers ? publishers->publisherKind(id) : std::nullopt;
      if (kind == LocalSessionPublishers::Kind::webRTC) ++webRTC;
      if (kind == LocalSessionPublishers::Kind::nativeVideo) ++nativeVideo;
      if (sessions.fallbackFrameSettings(id)) ++frames;
    }
    base.activeWebRTCSessions = webRTC;
    base.activeNativeVideoToolboxSessions = nativeVideo;
    base.activeFallbackFrameSessions = frames;
    base.pairingLocked = lockout.isLocked();
    base.discovery = announcer.discovery();
    return base;
  }
  void publish(bool running, std::optional<std::uint16_t> atPort, std::optional<std::string> code,
               std::optional<std::string> name, std::optional<std::string> lastError) {
    LocalNetworkRuntimeStatus base;
    base.isRunning = running;
    base.port = atPort;
    base.pairingCode = std::move(code);
    base.serviceName = std::move(name);
    base.lastError = std::move(lastError);
    base.takenAPIPort = takenAPIPort;
    base.takenAuthorizationPort = takenAuthorizationPort;
    status = withLiveCounts(std::move(base));
    if (owner && owner->onStatusChange) owner->onStatusChange(status);
  }
  void refreshStatus() {
    status = withLiveCounts(status);
    if (owner && owner->onStatusChange) owner->onStatusChange(status);
  }
  std::string computerName() const {
    return bonjourServiceName(d.localizedHostName ? d.localizedHostName() : std::nullopt,
                              d.processHostName ? d.processHostName() : std::string());
  }
  std::optional<std::string> recoveryMessage() const { return transitions->recoveryStatusMessage(); }
  LocalBodyWork bodyWork() const {
    if (!d.bodyWork) return {};
    LocalBodyWork work{asio::any_io_executor(d.bodyWork->executor()), std::nullopt};
    if (d.bulkNetwork) work.bulkExecutor = asio::any_io_executor(d.bulkNetwork->executor());
    return work;
  }
  VantrelLocalAuthorizationRolloutMode effectiveMode() const {
    return protocolFloor > 1 ? VantrelLocalAuthorizationRolloutMode::requireV2 : mode;
  }

  // ---- admission ----
  // Closed while a lease is held or an account change is unsettled.
  bool admissionOpen() const { return transitions->isControllerAdmissionOpen(); }
  std::uint64_t admissionGeneration() const { return transitions->controllerAdmissionGeneration(); }
  std::string acquireAdmissionLease() { return transitions->acquireControllerAdmissionLease(); }
  void releaseAdmissionLease(const std::string& lease) { transitions->releaseControllerAdmissionLease(lease); }

  // ---- LocalSessionEndingHooks ----
  asio::awaitable<void> stopPublishers(std::string sessionId) override {
    if (publishers) co_await publishers->stopPublishers(std::move(sessionId));
  }
  InputHoldRelease releaseHeldInput(const std::string& sessionId, const std::string& reason) override {
    InputHoldRelease release = d.commandExecutor.inputHolds().release({sessionId}, reason, true);
    d.commandExecutor.forgetGamepadStreams(sessionId);
    return release;
  }
  std::string currentOwnerId() override { return currentLocalOwnerId(d.tokenStore); }
  std::optional<std::string> hostPublicKey() override {
    auto identity = identityLoader.load();
    if (!identity) return std::nullopt;
    return identity->publicKeyBase64URL();
  }
  void scheduleFirstSessionReport(std::string ownerId, bool accepted, bool inputApplied,
                                  std::optional<std::string> reason, std::string endedAt) override {
    if (!d.firstSessionReporter) return;
    asio::co_spawn(d.main.asioExecutor(),
                   d.firstSessionReporter->report(std::move(ownerId), accepted, inputApplied, std::move(reason),
                                                  std::move(endedAt)),
                   asio::detached);
  }
  void refreshRuntimeStatus() override { refreshStatus(); }

  // ---- building ----
  std::unique_ptr<LocalSessionCreationHooks> makePlaneCreationHooks(const LocalControllerAuth& auth);
  asio::awaitable<std::vector<std::string>> endAllSessions(std::string reason);
  void buildParts();
  void buildRoutes();
  void installSessionRoutes();
  void installDeviceRoutes();
  void installSecurityRoutes();
  void installAccountRoutes();
  void installDirectAccessRoutes();
  void installWebPairingRoutes();
  void installAccountControllerRoutes();
  void installPhoneHostRoutes();
  void installUpdateRoutes();
  void buildFrontDoor();
  LocalRequestAuthorizationState authorizationState();
  LocalControllerAuthorization authorizeController() {
    return [this](const LocalHTTPRequest& request) { return authorizer->authorizeControllerRequest(request); };
  }
  void notifyApprovalsChanged() {
    if (owner && owner->onControllerApprovalsChange) owner->onControllerApprovalsChange();
  }

  // ---- start and stop ----
  void start();
  void failStart(const std::string& description);
  // `socketFailure` says why, when the listener's socket would not open.
  Status<VantrelLocalAuthorizationHostError> startLocalAuthorizationV2(std::optional<std::string>& socketFailure);
  void handleV2State(const LocalAuthorizationV2HTTPListenerState& state);
  void failV2(const std::string& reason);
  void startInputHoldWatchdog();
  void scheduleWatchdogTick();
  void listenerReady(std::uint16_t boundPort);
  void listenerFailed(const std::string& description);
  // What the announcement says of the version-2 listener, whichever
  // listener is announced.
  LocalServiceAnnouncer::Authorization announcedAuthorization() const {
    return {effectiveMode(), v2.isReady(), v2.port()};
  }
  void refreshBonjourAdvertisement();
  void stopNow(std::shared_ptr<VantrelLocalAuthorizationHost>& takenHost);
  asio::awaitable<std::vector<std::string>> terminateV2Sessions(std::shared_ptr<VantrelLocalAuthorizationHost> host,
                                                                std::string reason);
  // Work handed to the plane's main actor from other threads; there it does
  // nothing once the plane has gone. The plane is only ever locked on the
  // main actor, so it is never destroyed elsewhere.
  static void postWhileAlive(MainExecutor& main, std::weak_ptr<Impl> plane, std::function<void()> task) {
    main.post([plane = std::move(plane), task = std::move(task)] {
      if (plane.lock()) task();
    });
  }
};

using PlaneRef = std::weak_ptr<LocalNetworkControlPlane::Impl>;

// Ends the local authorization host's sessions; nothing when the plane or
// its host is gone.
asio::awaitable<std::optional<std::vector<std::string>>> terminateForEnding(PlaneRef weak, std::string reason);

}  // namespace vantrel
