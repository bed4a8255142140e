#include "agent/local/LocalNetworkControlPlane.h"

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
#include "agent/local/PeerAddress.h"
#include "agent/local/PhoneHostRoutes.h"
#include "agent/local/SecurityAuditStore.h"
#include "agent/local/SecurityRoutes.h"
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
#include "core/localauth/HostAuthorization.h"
#include "core/localauth/HostedAssertionAdapter.h"
#include "core/model/Snapshot.h"
#include "core/storage/TokenStore.h"
#include "core/util/Text.h"
#include "core/util/UUID.h"
#include "platform/permissions/PermissionState.h"
#include "platform/phone/PhoneMirroring.h"
#include "platform/x11/ScreenFrameProvider.h"

namespace vantrel {

namespace {

using Mode = VantrelLocalAuthorizationRolloutMode;

constexpr std::chrono::seconds kV2ReadinessDeadline{5};
constexpr std::chrono::seconds kInputHoldWatchdogPeriod{5};
// How long a controller's last reply may take to go out before a waiting
// quit goes on.
constexpr std::chrono::milliseconds kReplyDrainLimit{500};

void consoleLine(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

asio::awaitable<PermissionState> refreshedPermissions(PermissionEnvironment& environment) {
  co_return PermissionState::currentRefreshed(false, environment);
}

}  // namespace

std::string bonjourServiceName(const std::optional<std::string>& localizedName, const std::string& hostName) {
  std::string name(trimmedWhitespaceAndNewlines(localizedName ? *localizedName : hostName));
  return name.empty() ? std::string(kLocalFallbackServiceName) : name;
}

bool bonjourDisabled(const EnvironmentLookup& environment) {
  auto value = environment(std::string(kDisableBonjourVariable));
  return value && *value == "1";
}

std::string localNetworkStatusLine(const LocalNetworkRuntimeStatus& status) {
  if (!status.isRunning) {
    return status.lastError ? "Vantrel: local network stopped (" + *status.lastError + ")"
                            : std::string("Vantrel: local network stopped");
  }
  std::string line = "Vantrel: local network on port " + (status.port ? std::to_string(*status.port) : "?");
  if (status.pairingLocked) {
    line += ", pairing locked";
  } else if (status.pairingCode) {
    line += ", pairing code " + *status.pairingCode;
  }
  if (status.activeSessions > 0) line += ", " + std::to_string(status.activeSessions) + " active";
  return line;
}

std::string newLocalAgentToken() { return "local-agent-" + randomUUIDString(); }

// ---- the plane's state ----

struct LocalNetworkControlPlane::Impl final : std::enable_shared_from_this<Impl>, LocalSessionEndingHooks {
  Impl(LocalNetworkControlPlane& owner, Dependencies deps);

  // Cleared when the plane goes; work still queued then talks to no one.
  LocalNetworkControlPlane* owner;
  Dependencies d;
  const std::string localAgentToken = newLocalAgentToken();
  TrustedProxyAddresses trustedProxies;
  Mode mode = Mode::advertise;
  // Every route and gate records through this one sink.
  LocalSecurityAuditSink audit;
  LocalDeviceIdentityLoader identityLoader;
  LocalServiceAnnouncer announcer;
  LocalAuthorizationV2Lifecycle v2;

  LocalNetworkRuntimeStatus status;
  LocalSessionTable sessions;
  LocalCommandRecords commands;
  std::unique_ptr<LocalSessionPublishers> publishers;
  LocalAuthFailureBudgets budgets = LocalAuthFailureBudgets::standard();
  LocalPairingLockout lockout{d.clock};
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
    return LocalBodyWork{asio::any_io_executor(d.bodyWork->executor())};
  }
  Mode effectiveMode() const { return protocolFloor > 1 ? Mode::requireV2 : mode; }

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
  // Work handed to the main actor from other threads. The plane is only ever
  // locked on the main actor, so it is never destroyed elsewhere.
  std::function<void(std::function<void()>)> poster() {
    return [weak = weak_from_this(), main = &d.main](std::function<void()> task) {
      main->post([weak, task = std::move(task)] {
        if (weak.lock()) task();
      });
    };
  }
};

LocalNetworkControlPlane::Impl::Impl(LocalNetworkControlPlane& o, Dependencies deps)
    : owner(&o),
      d(std::move(deps)),
      audit([store = &d.securityAuditStore](const LocalSecurityAuditEntry& entry) {
        store->record(entry.remoteAddress, entry.route, entry.method, entry.path, entry.outcome, entry.detail,
                      entry.controllerId);
      }),
      identityLoader(d.tokenStore),
      announcer(d.advertiser, d.environment),
      v2(d.main, d.sleeper, kV2ReadinessDeadline) {
  if (!d.api) throw std::invalid_argument("the local control plane needs an API client");
  trustedProxies = parseTrustedProxyAddresses(d.environment("VANTREL_TRUSTED_PROXY_ADDRESSES"));
  mode = d.localAuthorizationV2Mode ? *d.localAuthorizationV2Mode : rolloutModeFromEnvironment(d.environment);
  if (d.localPairingRequestReplayStore) {
    replayStore = d.localPairingRequestReplayStore;
  } else if (d.localPairingRequestReplayStorePath) {
    replayStore = std::make_shared<LocalPairingRequestReplayStore>(*d.localPairingRequestReplayStorePath);
  } else {
    replayStore = std::make_shared<LocalPairingRequestReplayStore>();
  }
}

LocalRequestAuthorizationState LocalNetworkControlPlane::Impl::authorizationState() {
  LocalRequestAuthorizationState state;
  state.clock = &d.clock;
  state.trustedProxyAddresses = trustedProxies;
  state.budgets = &budgets;
  state.pairingLockout = &lockout;
  state.approvalGate = gate.get();
  state.replayStore = replayStore.get();
  state.tokenStore = &d.tokenStore;
  state.deviceIdentity = [this] { return identityLoader.load(); };
  state.audit = audit;
  state.admissionOpen = [this] { return admissionOpen(); };
  state.admissionGeneration = [this] { return admissionGeneration(); };
  state.pairingCode = [this] { return pairingCode; };
  state.onPairingLocked = [this] { refreshStatus(); };
  return state;
}

namespace {

using PlaneRef = std::weak_ptr<LocalNetworkControlPlane::Impl>;

asio::awaitable<std::optional<std::vector<std::string>>> terminateForEnding(PlaneRef weak, std::string reason);

asio::awaitable<std::vector<std::string>> terminateV2ForTransitions(PlaneRef weak, std::string reason) {
  auto ended = co_await terminateForEnding(std::move(weak), std::move(reason));
  co_return ended.value_or(std::vector<std::string>{});
}

asio::awaitable<std::vector<std::string>> endAllForPlane(PlaneRef weak, std::string reason) {
  auto self = weak.lock();
  if (!self) co_return std::vector<std::string>{};
  co_return co_await self->endAllSessions(std::move(reason));
}

asio::awaitable<void> endOneSession(PlaneRef weak, std::string sessionId, std::string reason) {
  auto self = weak.lock();
  if (!self) co_return;
  co_await endLocalSession(self->sessions, *self, self->d.clock, std::move(sessionId), std::move(reason));
  self->refreshStatus();
}

asio::awaitable<Result<DirectReadinessResponse, LocalHTTPError>> readinessReport(
    std::shared_ptr<const DirectRouteAdviceHooks> hooks, PermissionState permissions) {
  auto report = co_await directReadiness(*hooks, std::move(permissions));
  if (!report) co_return Unexpected{LocalHTTPError::internalServerError(report.error().description())};
  co_return std::move(report).value();
}

asio::awaitable<std::optional<std::string>> noMagicDNSName() { co_return std::nullopt; }
asio::awaitable<std::optional<bool>> unknownServeStatus(std::int64_t) { co_return std::nullopt; }

asio::awaitable<void> recoverTransitions(std::shared_ptr<NativeAccountTransitions> transitions, PlaneRef weak) {
  co_await transitions->recoverNativeAccountTransition();
  if (auto self = weak.lock()) self->refreshStatus();
}

// The account owner of a signed-in host that has none stored yet.
asio::awaitable<void> backfillAccountOwnerId(AccountRouteHooksRef hooks) {
  TokenStore& store = *hooks->tokenStore;
  if (auto owner = store.read(VantrelTokenKey::accountOwnerId);
      owner && *owner && !trimmedWhitespaceAndNewlines(**owner).empty()) {
    co_return;
  }
  auto token = store.read(VantrelTokenKey::authSessionToken);
  if (!token || !*token) co_return;
  const std::string trimmed(trimmedWhitespaceAndNewlines(**token));
  if (trimmed.empty() || !hooks->api) co_return;
  auto account = co_await fetchAccountEnsuringOwner(hooks, trimmed);
  if (!account || !account->owner) co_return;
  (void)store.write(account->owner->id, VantrelTokenKey::accountOwnerId);
}

}  // namespace

// ---- the plane as each group of routes sees it ----

namespace {

class ApprovalContext final : public OwnerApprovalContext {
 public:
  explicit ApprovalContext(LocalNetworkControlPlane::Impl& plane) : plane_(plane) {}

  std::optional<std::string> pairingCode() override { return plane_.pairingCode; }
  bool hasLocalSessions() override { return plane_.sessions.activeCount() > 0; }
  bool isHostControlledExternally() override {
    return plane_.owner && plane_.owner->isHostControlledExternally && plane_.owner->isHostControlledExternally();
  }
  void onControllerApprovalsChange() override { plane_.notifyApprovalsChanged(); }

 private:
  LocalNetworkControlPlane::Impl& plane_;
};

// Posting goes through the plane's poster, so it is safe after the plane has
// gone.
class PublisherHost final : public LocalSessionPublisherHost {
 public:
  PublisherHost(LocalNetworkControlPlane::Impl& plane, std::function<void(std::function<void()>)> post)
      : plane_(plane), post_(std::move(post)) {}

  StreamingPublisherFactory* factory() override { return plane_.d.publishers; }
  std::optional<int> port() override {
    if (!plane_.port) return std::nullopt;
    return static_cast<int>(*plane_.port);
  }
  std::shared_ptr<HttpTransport> transport() override { return plane_.d.loopbackTransport; }
  std::string localAgentToken() override { return plane_.localAgentToken; }
  void runAfter(std::chrono::milliseconds delay, std::function<void()> task) override {
    plane_.d.sleeper.schedule(delay, [post = post_, task = std::move(task)](bool elapsed) {
      if (elapsed) post(task);
    });
  }
  void post(std::function<void()> task) override { post_(std::move(task)); }

 private:
  LocalNetworkControlPlane::Impl& plane_;
  std::function<void(std::function<void()>)> post_;
};

// The plane's floor and phone host switch, as the dispatcher reads them.
class RoutePolicy final : public LocalRoutePolicy {
 public:
  explicit RoutePolicy(LocalNetworkControlPlane::Impl& plane) : plane_(plane) {}
  int protocolFloor() override { return static_cast<int>(plane_.protocolFloor); }
  bool phoneHostModeEnabled() override { return plane_.d.phoneHostModeEnabled && plane_.d.phoneHostModeEnabled(); }

 private:
  LocalNetworkControlPlane::Impl& plane_;
};

class DeviceServices final : public LocalDeviceServices {
 public:
  DeviceServices(LocalNetworkControlPlane::Impl& plane, LocalControllerAuthorization authorize,
                 AccountRouteHooksRef account)
      : plane_(plane), authorize_(std::move(authorize)), account_(std::move(account)) {}

  const Clock& clock() override { return plane_.d.clock; }
  Result<DeviceIdentity, TokenStoreError> deviceIdentity() override { return plane_.identityLoader.load(); }
  std::string currentOwnerId() override { return plane_.currentOwnerId(); }
  JSONObject hostCapabilities(const PermissionState& permissions) override {
    if (plane_.d.hostCapabilities) return plane_.d.hostCapabilities(permissions);
    return vantrel::hostCapabilities(permissions, false, [] { return false; });
  }
  JSONObject bundleInfo() override { return mainBundleInfo(); }
  std::optional<std::string> localizedHostName() override {
    return plane_.d.localizedHostName ? plane_.d.localizedHostName() : std::nullopt;
  }
  std::string processHostName() override {
    return plane_.d.processHostName ? plane_.d.processHostName() : std::string();
  }
  std::string operatingSystemVersion() override {
    return plane_.d.operatingSystemVersion ? plane_.d.operatingSystemVersion() : std::string();
  }
  asio::awaitable<PermissionState> permissionState() override { return refreshedPermissions(plane_.d.permissions); }
  HeartbeatPayload heartbeat() override { return plane_.d.heartbeat ? plane_.d.heartbeat() : HeartbeatPayload{}; }
  MacAccountSessionStorageStatus accountStorageStatus() override {
    return plane_.d.accountStorageStatus ? plane_.d.accountStorageStatus() : MacAccountSessionStorageStatus{};
  }
  asio::awaitable<LocalDiagnosticsAccountSessionHealth> accountSessionHealth(bool present) override {
    return vantrel::accountSessionHealth(account_, present);
  }
  LocalUserActionDiagnostics userActionDiagnostics() override { return plane_.userActions; }
  asio::awaitable<Result<LocalControllerAuth, LocalHTTPError>> authorizeController(
      const LocalHTTPRequest& request) override {
    return authorize_(request);
  }

 private:
  LocalNetworkControlPlane::Impl& plane_;
  LocalControllerAuthorization authorize_;
  AccountRouteHooksRef account_;
};

class StopServices final : public EmergencyStopServices {
 public:
  explicit StopServices(LocalNetworkControlPlane::Impl& plane) : plane_(plane) {}

  asio::awaitable<std::vector<std::string>> endAllSessions(std::string reason) override {
    return plane_.endAllSessions(std::move(reason));
  }
  TokenStore& tokenStore() override { return plane_.d.tokenStore; }
  SecurityAuditStore& auditStore() override { return plane_.d.securityAuditStore; }
  const Clock& clock() override { return plane_.d.clock; }
  std::string acquireControllerAdmissionLease() override { return plane_.acquireAdmissionLease(); }
  void releaseControllerAdmissionLease(const std::string& lease) override { plane_.releaseAdmissionLease(lease); }
  bool revokeAllControllerApprovals() override { return plane_.ownerActions->revokeAllControllerApprovals(); }

 private:
  LocalNetworkControlPlane::Impl& plane_;
};

class DirectAccess final : public DirectAccessServices {
 public:
  DirectAccess(LocalNetworkControlPlane::Impl& plane, PlaneRef weak, LocalControllerAuthorization authorize,
               std::shared_ptr<const DirectRouteAdviceHooks> advice)
      : plane_(plane), weak_(std::move(weak)), authorize_(std::move(authorize)), advice_(std::move(advice)) {}

  const Clock& clock() override { return plane_.d.clock; }
  TokenStore& tokenStore() override { return plane_.d.tokenStore; }
  int protocolFloor() override { return static_cast<int>(plane_.protocolFloor); }
  std::int64_t listenPort() override {
    return plane_.status.port ? *plane_.status.port : configuredLocalPort(plane_.d.environment);
  }
  asio::awaitable<PermissionState> permissionState() override { return refreshedPermissions(plane_.d.permissions); }
  Result<Device, TokenStoreError> deviceRecord(const PermissionState& permissions) override {
    return advice_->deviceRecord(permissions);
  }
  Result<DeviceIdentity, TokenStoreError> deviceIdentity() override { return plane_.identityLoader.load(); }
  asio::awaitable<Result<LocalControllerAuth, LocalHTTPError>> authorizeController(
      const LocalHTTPRequest& request) override {
    return authorize_(request);
  }
  const LocalSessionTable& sessions() override { return plane_.sessions; }
  asio::awaitable<void> endLocalSession(std::string sessionId, std::string reason) override {
    return endOneSession(weak_, std::move(sessionId), std::move(reason));
  }
  std::string acquireControllerAdmissionLease() override { return plane_.acquireAdmissionLease(); }
  void releaseControllerAdmissionLease(const std::string& lease) override { plane_.releaseAdmissionLease(lease); }
  asio::awaitable<Result<DirectReadinessResponse, LocalHTTPError>> directReadiness(
      PermissionState permissions) override {
    return readinessReport(advice_, std::move(permissions));
  }

 private:
  LocalNetworkControlPlane::Impl& plane_;
  PlaneRef weak_;
  LocalControllerAuthorization authorize_;
  std::shared_ptr<const DirectRouteAdviceHooks> advice_;
};

class PhoneHost final : public PhoneHostServices {
 public:
  PhoneHost(LocalNetworkControlPlane::Impl& plane, LocalControllerAuthorization authorize)
      : plane_(plane), authorize_(std::move(authorize)) {}

  const Clock& clock() override { return plane_.d.clock; }
  asio::awaitable<Result<LocalControllerAuth, LocalHTTPError>> authorizeController(
      const LocalHTTPRequest& request) override {
    return authorize_(request);
  }
  SecurityAuditStore& auditStore() override { return plane_.d.securityAuditStore; }
  PhoneHostState& state() override { return plane_.phoneHost; }
  PhoneMirroringApp& mirroringApp() override { return *plane_.mirroringApp; }
  std::optional<DeviceIdentity> cachedDeviceIdentity() override {
    auto identity = plane_.identityLoader.load();
    if (!identity) return std::nullopt;
    return *identity;
  }
  std::string hostName() override { return plane_.computerName(); }
  bool phoneHostModeEnabled() override { return plane_.d.phoneHostModeEnabled && plane_.d.phoneHostModeEnabled(); }
  bool isListening() override { return plane_.status.port.has_value(); }
  LocalBodyWork bodyWork() override { return plane_.bodyWork(); }

 private:
  LocalNetworkControlPlane::Impl& plane_;
  LocalControllerAuthorization authorize_;
};

}  // namespace

// ---- building ----

// Every route of the /v1 API, group by group, after the parts they share.
void LocalNetworkControlPlane::Impl::buildRoutes() {
  using Install = void (Impl::*)();
  static constexpr Install kRouteGroups[] = {
      &Impl::installSessionRoutes,            // /v1/controllers/sessions: creation, reading, traffic
      &Impl::installDeviceRoutes,             // the device record and diagnostics
      &Impl::installSecurityRoutes,           // the audit log, blocks and the emergency stop
      &Impl::installAccountRoutes,            // the host's account
      &Impl::installDirectAccessRoutes,       // direct access and its readiness report
      &Impl::installWebPairingRoutes,         // pairing from the web console
      &Impl::installAccountControllerRoutes,  // controllers of the owner's account
      &Impl::installPhoneHostRoutes,          // the phone host
  };
  buildParts();
  for (Install install : kRouteGroups) (this->*install)();
  buildFrontDoor();
}

// What the routes share: account transitions, admission, approvals and the
// session publishers.
void LocalNetworkControlPlane::Impl::buildParts() {
  PlaneRef weak = weak_from_this();

  NativeAccountTransitionHooks transitionHooks;
  transitionHooks.tokenStore = &d.tokenStore;
  transitionHooks.clock = &d.clock;
  transitionHooks.executor = d.main.asioExecutor();
  transitionHooks.localAuthorizationHost = [this]() -> std::optional<LocalAuthorizationHostAccess> {
    if (!v2.host()) return std::nullopt;
    return localAuthorizationHostAccess(v2.host());
  };
  transitionHooks.terminateLocalAuthorizationV2Sessions = [weak](std::string reason) {
    return terminateV2ForTransitions(weak, std::move(reason));
  };
  transitionHooks.endAllSessions = [weak](std::string reason) { return endAllForPlane(weak, std::move(reason)); };
  transitionHooks.hasActiveSessions = [this] { return ownerActions && ownerActions->hasActiveSessions(); };
  transitionHooks.onControllerApprovalsChange = [this] { notifyApprovalsChanged(); };
  transitionHooks.showStatusMessage = [this](const std::string& message) {
    status.lastError = message;
    if (owner && owner->onStatusChange) owner->onStatusChange(status);
  };
  transitionHooks.withdrawStatusMessage = [this](const std::string& message) {
    if (status.lastError != message) return;
    status.lastError.reset();
    refreshStatus();
  };
  transitions = std::make_shared<NativeAccountTransitions>(std::move(transitionHooks));

  auto accountRouteHooks = std::make_shared<AccountRouteHooks>();
  accountRouteHooks->tokenStore = &d.tokenStore;
  accountRouteHooks->clock = &d.clock;
  if (d.api) accountRouteHooks->api = *d.api;
  accountHooks = accountRouteHooks;
  gate = std::make_unique<ControllerApprovalGate>(VantrelControllerApproval(d.tokenStore, d.clock), audit,
                                                  [this] { notifyApprovalsChanged(); });
  authorizer = std::make_unique<LocalRequestAuthorizer>(authorizationState());

  v2Effects = std::make_shared<LocalAuthorizationV2SessionEffects>();
  v2Effects->releaseSession = [this](const std::string& sessionId, std::string_view reason) {
    releaseHeldInput(sessionId, std::string(reason));
  };
  v2Effects->refreshRuntimeStatus = [this] { refreshStatus(); };

  ownerActions = std::make_shared<OwnerApprovalActions>(d.tokenStore, d.securityAuditStore, v2Sessions,
                                                        std::make_shared<ApprovalContext>(*this), d.clock);
  publishers = std::make_unique<LocalSessionPublishers>(sessions, std::make_shared<PublisherHost>(*this, poster()));
  dispatcher.setPolicy(std::make_shared<RoutePolicy>(*this));
}

void LocalNetworkControlPlane::Impl::installSessionRoutes() {
  auto creation = std::make_shared<LocalSessionCreationContext>();
  creation->sessions = &sessions;
  creation->ending = this;
  creation->clock = &d.clock;
  creation->authorizeController = authorizeController();
  creation->audit = &d.securityAuditStore;
  creation->hooksFor = [this](const LocalControllerAuth& auth) -> std::unique_ptr<LocalSessionCreationHooks> {
    return makePlaneCreationHooks(auth);
  };
  registerLocalSessionCreationRoutes(dispatcher, creation);

  auto context = std::make_shared<LocalSessionRouteContext>();
  context->sessions = &sessions;
  context->commands = &commands;
  context->executor = &d.commandExecutor;
  context->screenFrames = &d.screenFrameProvider;
  context->ending = this;
  context->clock = &d.clock;
  context->authorizeController = authorizeController();
  context->localAgentToken = [this] { return localAgentToken; };
  context->currentOwnerId = [this] { return currentOwnerId(); };
  context->hostIdentity = [this]() -> Result<DeviceIdentity, std::string> {
    auto identity = identityLoader.load();
    if (!identity) return Unexpected{identity.error().description()};
    return *identity;
  };
  context->directStunServers = [this] { return directSTUNServers(d.environment); };
  context->bodyWork = bodyWork();
  registerLocalSessionRoutes(dispatcher, context);
}

void LocalNetworkControlPlane::Impl::installDeviceRoutes() {
  deviceServices = std::make_unique<DeviceServices>(*this, authorizeController(), accountHooks);
  installLocalDeviceRoutes(dispatcher, *deviceServices);
}

void LocalNetworkControlPlane::Impl::installSecurityRoutes() {
  auto security = std::make_shared<SecurityRouteHooks>();
  security->authorizeController = authorizeController();
  security->auditStore = &d.securityAuditStore;
  security->trustedProxyAddresses = trustedProxies;
  emergencyStopAction = [stop = std::make_shared<StopServices>(*this)](EmergencyStopRequest request) {
    return vantrel::emergencyStop(*stop, std::move(request));
  };
  security->emergencyStop = emergencyStopAction;
  vantrel::installSecurityRoutes(dispatcher, security);
}

void LocalNetworkControlPlane::Impl::installAccountRoutes() { vantrel::installAccountRoutes(dispatcher, accountHooks); }

void LocalNetworkControlPlane::Impl::installDirectAccessRoutes() {
  auto advice = std::make_shared<DirectRouteAdviceHooks>(makeSystemDirectRouteAdviceHooks());
  advice->clock = &d.clock;
  advice->settings = d.settings;
  advice->environment = d.environment;
  advice->statusPort = [this]() -> std::optional<std::int64_t> {
    if (!status.port) return std::nullopt;
    return static_cast<std::int64_t>(*status.port);
  };
  advice->deviceRecord = [this](const PermissionState& permissions) {
    return localDeviceRecord(*deviceServices, permissions);
  };
  advice->currentDirectAccessSecret = [this] { return currentDirectAccessSecret(d.tokenStore); };
  advice->directAccessUsesSeparateSecret = [this]() -> Result<bool, TokenStoreError> {
    auto secret = currentDirectAccessSecret(d.tokenStore);
    if (!secret) return Unexpected{secret.error()};
    return !*secret || !pairingCode || **secret != *pairingCode;
  };
  if (TailscaleMagicDNS* magicDNS = d.magicDNS) {
    advice->lookupMagicDNSSelfName = [magicDNS] { return magicDNS->lookupSelfName(); };
    advice->lookupServeStatus = [magicDNS](std::int64_t p) { return magicDNS->lookupServeStatus(static_cast<int>(p)); };
  }
  if (!advice->lookupMagicDNSSelfName) advice->lookupMagicDNSSelfName = [] { return noMagicDNSName(); };
  if (!advice->lookupServeStatus) advice->lookupServeStatus = [](std::int64_t p) { return unknownServeStatus(p); };
  adviceHooks = advice;

  directAccess = std::make_shared<DirectAccess>(*this, weak_from_this(), authorizeController(), advice);
  vantrel::installDirectAccessRoutes(dispatcher, directAccess);
}

void LocalNetworkControlPlane::Impl::installWebPairingRoutes() {
  auto web = std::make_shared<WebPairingHooks>();
  web->trustedProxyAddresses = trustedProxies;
  web->budgets = &budgets;
  web->pairingLockout = &lockout;
  web->authorizer = authorizer.get();
  web->approvalGate = gate.get();
  web->pairingCode = [this] { return pairingCode; };
  web->audit = audit;
  web->directAccess = directAccess;
  vantrel::installWebPairingRoutes(dispatcher, web);
}

void LocalNetworkControlPlane::Impl::installAccountControllerRoutes() {
  auto account = std::make_shared<AccountControllerHooks>();
  account->trustedProxyAddresses = trustedProxies;
  account->budgets = &budgets;
  account->authorizer = authorizer.get();
  account->approvalGate = gate.get();
  account->tokenStore = &d.tokenStore;
  account->apiClient = [api = d.api] { return *api; };
  account->audit = audit;
  account->directAccess = directAccess;
  vantrel::installAccountControllerRoutes(dispatcher, account);
}

void LocalNetworkControlPlane::Impl::installPhoneHostRoutes() {
  vantrel::installPhoneHostRoutes(dispatcher, std::make_shared<PhoneHost>(*this, authorizeController()));
}

void LocalNetworkControlPlane::Impl::buildFrontDoor() {
  LocalHTTPFrontDoor::Options doorOptions;
  doorOptions.trustedProxies = trustedProxies;
  doorOptions.blockedPeers.activeBlock = [this](std::string_view client) {
    return d.securityAuditStore.activeBlock(client);
  };
  doorOptions.blockedPeers.countBlockedAttempt = [this](std::string_view client) {
    AuthFailureKey key{std::string(client), AuthFailureScope::blockedPeer};
    return budgets.nextAuditAttempt(key, AuthAuditSignature::blocked(), d.clock.now());
  };
  doorOptions.blockedPeers.recordBlocked = [this](const LocalHTTPRequest& request, std::string_view client,
                                                  const std::string& detail) {
    audit(LocalSecurityAuditEntry{std::string(client), std::string(auditRouteName(request, trustedProxies)),
                                  request.method, request.path, "blocked", detail, std::nullopt});
  };
  frontDoor = std::make_unique<LocalHTTPFrontDoor>(dispatcher, std::move(doorOptions));
}

// ---- work that outlives a call: free coroutines holding the plane weakly ----

namespace {

asio::awaitable<std::optional<std::vector<std::string>>> terminateForEnding(PlaneRef weak, std::string reason) {
  auto self = weak.lock();
  if (!self || !self->v2.host()) co_return std::nullopt;
  co_return co_await self->terminateV2Sessions(self->v2.host(), std::move(reason));
}

asio::awaitable<LocalHTTPResponse> answerLocalRequest(PlaneRef weak, LocalHTTPRequest request) {
  auto self = weak.lock();
  if (!self || !self->frontDoor) {
    co_return errorResponse(LocalHTTPError::notFound(std::string(localHTTPCode::kRouteNotFound)));
  }
  LocalHTTPResponse response = co_await self->frontDoor->handleRequest(request);
  self->noteControllerAnswered(request, response);
  co_return response;
}

asio::awaitable<void> afterV2Failure(PlaneRef weak, std::shared_ptr<VantrelLocalAuthorizationHost> host,
                                     std::string reason) {
  {
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->terminateV2Sessions(host, "local_authorization_v2_listener_failed");
  }
  auto self = weak.lock();
  if (!self) co_return;
  self->refreshBonjourAdvertisement();
  if (self->protocolFloor < 2 && self->mode != Mode::requireV2) {
    consoleLine("VANTREL_LOCAL_NETWORK_V2_DEGRADED " + reason);
    co_return;
  }
  if (self->listener) self->listener->stop();
  self->listener.reset();
  self->port.reset();
  self->announcer.withdraw();
  self->pairingCode.reset();
  self->publish(false, std::nullopt, std::nullopt, self->computerName(), reason);
}

asio::awaitable<void> stopPlane(PlaneRef weak, std::function<void()> done) {
  std::shared_ptr<VantrelLocalAuthorizationHost> host;
  {
    auto self = weak.lock();
    if (!self) {
      if (done) done();
      co_return;
    }
    self->stopNow(host);
  }
  if (host) {
    auto self = weak.lock();
    if (self) co_await self->terminateV2Sessions(host, "local_control_stopped");
  }
  if (done) done();
}

asio::awaitable<void> endAllThenReport(PlaneRef weak, std::string reason,
                                       std::function<void(std::vector<std::string>)> done) {
  std::vector<std::string> ended;
  if (auto self = weak.lock()) ended = co_await self->endAllSessions(std::move(reason));
  if (done) done(std::move(ended));
}

}  // namespace

// ---- creating sessions ----

namespace {

class PlaneCreationHooks final : public LocalSessionCreationHooks {
 public:
  PlaneCreationHooks(LocalControllerAuth auth, TokenStore& store, PermissionEnvironment& permissions,
                     std::string agentVersion, std::function<bool(std::uint64_t)> admissionOpenAt,
                     std::function<void(const RemoteSession&)> startPublisher)
      : store_(store),
        permissions_(permissions),
        auth_(std::move(auth)),
        agentVersion_(std::move(agentVersion)),
        admissionOpenAt_(std::move(admissionOpenAt)),
        startPublisher_(std::move(startPublisher)) {}

  Status<LocalSessionFailure> checkDirectAccess() override {
    auto secret = currentDirectAccessSecret(store_);
    if (!secret) return Unexpected{LocalSessionFailure{500, secret.error().description()}};
    if (!*secret || !constantTimeEquals(**secret, auth_.credential)) {
      return Unexpected{LocalSessionFailure{401, "invalid_direct_access_token"}};
    }
    return {};
  }
  asio::awaitable<PermissionState> currentPermissions() override { return refreshedPermissions(permissions_); }
  std::string agentVersion() override { return agentVersion_; }
  Result<bool, LocalSessionFailure> registerIfApproved(const std::function<void()>& registration) override {
    static constexpr std::string_view kAdmissionChanged = "controller_admission_changed";
    VantrelControllerApproval ledger(store_);
    std::function<Result<bool, VantrelControllerApprovalError>()> operation =
        [&]() -> Result<bool, VantrelControllerApprovalError> {
      if (!admissionOpenAt_(auth_.admissionGeneration)) {
        return Unexpected{VantrelControllerApprovalError::caller(std::string(kAdmissionChanged))};
      }
      registration();
      return true;
    };
    auto ran = ledger.requireApprovedController<bool>(auth_.approvalCredentialId, auth_.publicKey, operation);
    if (!ran) {
      const auto& error = ran.error();
      if (auto caller = error.as<VantrelControllerApproval::CallerError>();
          caller && caller->description == kAdmissionChanged) {
        return Unexpected{LocalSessionFailure{401, std::string(kAdmissionChanged)}};
      }
      if (error.isLedgerUnreadable()) return Unexpected{LocalSessionFailure{403, "controller_approvals_unreadable"}};
      return Unexpected{LocalSessionFailure{500, error.description()}};
    }
    return ran->value_or(false);
  }
  void startStreamingPublisher(const RemoteSession& session) override { startPublisher_(session); }

 private:
  TokenStore& store_;
  PermissionEnvironment& permissions_;
  LocalControllerAuth auth_;
  std::string agentVersion_;
  std::function<bool(std::uint64_t)> admissionOpenAt_;
  std::function<void(const RemoteSession&)> startPublisher_;
};

}  // namespace

std::unique_ptr<LocalSessionCreationHooks> LocalNetworkControlPlane::Impl::makePlaneCreationHooks(
    const LocalControllerAuth& auth) {
  return std::make_unique<PlaneCreationHooks>(
      auth, d.tokenStore, d.permissions, d.agentVersion,
      [this](std::uint64_t generation) { return admissionOpen() && admissionGeneration() == generation; },
      [this](const RemoteSession& session) { publishers->startStreamingPublisher(session); });
}

asio::awaitable<std::vector<std::string>> LocalNetworkControlPlane::Impl::terminateV2Sessions(
    std::shared_ptr<VantrelLocalAuthorizationHost> host, std::string reason) {
  if (!host) co_return std::vector<std::string>{};
  auto self = shared_from_this();
  std::vector<std::string> ids = co_await host->endAllSessions();
  // The host's own ended events already took them off the session tracker.
  for (const auto& id : ids) releaseHeldInput(id, reason);
  co_return ids;
}

asio::awaitable<std::vector<std::string>> LocalNetworkControlPlane::Impl::endAllSessions(std::string reason) {
  auto self = shared_from_this();
  AllSessionsEnding ending;
  ending.table = &sessions;
  ending.endingHooks = this;
  ending.clock = &d.clock;
  ending.terminateLocalAuthorizationV2 =
      [weak = weak_from_this()](std::string why) -> asio::awaitable<std::optional<std::vector<std::string>>> {
    return terminateForEnding(weak, std::move(why));
  };
  std::vector<std::string> ended = co_await vantrel::endAllSessions(std::move(ending), std::move(reason));
  refreshStatus();
  co_return ended;
}

// ---- start ----

void LocalNetworkControlPlane::Impl::start() {
  VANTREL_ASSERT_MAIN(d.main);
  if (listener || v2.isOpen()) return;

  InputHoldRelease blind = d.commandExecutor.inputHolds().blindReleaseAll("agent_started");
  if (!blind.errors.empty()) consoleLine("VANTREL_INPUT_HOLD_BLIND_RELEASE_PARTIAL " + blind.logSummary());
  startInputHoldWatchdog();

  auto security = VantrelLocalAuthorizationHost::securityState(d.tokenStore);
  if (!security) return failStart(std::string(errorDescription(security.error())));
  protocolFloor = security->protocolFloor;

  consoleLine("VANTREL_LOCAL_NETWORK_LOADING_IDENTITY");
  auto identity = identityLoader.load();
  if (!identity) return failStart(identity.error().description());
  asio::co_spawn(d.main.asioExecutor(), backfillAccountOwnerId(accountHooks), asio::detached);

  std::optional<std::string> socketFailure;
  if (auto started = startLocalAuthorizationV2(socketFailure); !started.ok()) {
    const auto& error = started.error();
    // A socket that could not be opened says why; the host's errors speak for themselves.
    const std::string description = socketFailure ? *socketFailure : error.description();
    if (protocolFloor > 1 || mode == Mode::requireV2 ||
        error.isProtocolError(VantrelLocalAuthorizationError::updateRequired)) {
      return failStart(description);
    }
    (void)v2.close();
    consoleLine("VANTREL_LOCAL_NETWORK_V2_DEGRADED " + description);
  }

  if (protocolFloor > 1) {
    pairingCode.reset();
  } else {
    consoleLine("VANTREL_LOCAL_NETWORK_LOADING_PAIRING_CODE");
    auto code = LocalPairingCode(d.tokenStore).loadOrCreate();
    if (!code) return failStart(code.error().description());
    pairingCode = *code;
  }

  ownerActions->importLegacyControllerKeys();

  if (protocolFloor > 1) {
    publish(false, std::nullopt, std::nullopt, computerName(), recoveryMessage());
    return;
  }

  consoleLine("VANTREL_LOCAL_NETWORK_CREATING_LISTENER");
  LocalHTTPListenerOptions options;
  options.address = d.listenAddress;
  options.port = configuredLocalPort(d.environment);
  auto weak = weak_from_this();
  options.onFailed = [post = poster(), weak](const std::string& description) {
    post([weak, description] {
      if (auto self = weak.lock()) self->listenerFailed(description);
    });
  };
  auto handler = [weak](LocalHTTPRequest request) -> asio::awaitable<LocalHTTPResponse> {
    return answerLocalRequest(weak, std::move(request));
  };
  Sleeper& listenerSleeper = d.listenerSleeper ? *d.listenerSleeper : d.sleeper;
  auto made = std::make_unique<LocalHTTPListener>(d.runtime.executor(), d.main.asioExecutor(), d.clock, listenerSleeper,
                                                  options, handler);
  auto bound = made->start();
  if (!bound && options.port != 0) {
    consoleLine("VANTREL_LOCAL_NETWORK_FIXED_PORT_UNAVAILABLE " + bound.error());
    options.port = 0;
    made = std::make_unique<LocalHTTPListener>(d.runtime.executor(), d.main.asioExecutor(), d.clock, listenerSleeper,
                                               options, handler);
    bound = made->start();
  }
  if (!bound) return failStart(bound.error());
  listener = std::move(made);
  listenerFailedForGood = false;
  publish(false, std::nullopt, pairingCode, computerName(), recoveryMessage());
  // The socket listens once bound; report it ready from the main actor as the
  // listener's own state change would.
  d.main.post([weak, port = *bound] {
    if (auto self = weak.lock(); self && self->listener) self->listenerReady(port);
  });
}

void LocalNetworkControlPlane::Impl::listenerReady(std::uint16_t boundPort) {
  port = boundPort;
  publish(true, port, pairingCode, status.serviceName, recoveryMessage());
  refreshBonjourAdvertisement();
  consoleLine("VANTREL_LOCAL_NETWORK_READY port=" + std::to_string(boundPort) +
              " pairingCodeReady=" + ((pairingCode && !pairingCode->empty()) ? "true" : "false"));
}

// The /v1 listener stopped accepting for good: it stays as it is (no retry,
// no restart before the next start), and nothing is announced for it.
void LocalNetworkControlPlane::Impl::listenerFailed(const std::string& description) {
  if (!listener || listenerFailedForGood) return;
  listenerFailedForGood = true;
  consoleLine("VANTREL_LOCAL_NETWORK_FAILED " + description);
  announcer.withdraw();
  publish(false, status.port, pairingCode, status.serviceName, description);
}

void LocalNetworkControlPlane::Impl::failStart(const std::string& description) {
  pairingCode.reset();
  (void)v2.close();
  consoleLine("VANTREL_LOCAL_NETWORK_START_FAILED " + description);
  publish(false, std::nullopt, std::nullopt, computerName(), description);
}

Status<VantrelLocalAuthorizationHostError> LocalNetworkControlPlane::Impl::startLocalAuthorizationV2(
    std::optional<std::string>& socketFailure) {
  if (effectiveMode() == Mode::disabled) return {};
  auto identity = identityLoader.load();
  if (!identity) return Unexpected{VantrelLocalAuthorizationHostError(identity.error())};

  VantrelLocalAuthorizationHost::Configuration configuration;
  configuration.hostId = localDeviceId(identity->publicKeyBase64URL());
  configuration.accountSessionToken = [&store =
                                           d.tokenStore]() -> Result<std::string, VantrelLocalAuthorizationHostError> {
    auto token = store.read(VantrelTokenKey::authSessionToken);
    if (!token || !*token)
      return Unexpected{VantrelLocalAuthorizationHostError(VantrelLocalAuthorizationError::authorizationFailed)};
    std::string trimmed(trimmedWhitespaceAndNewlines(**token));
    if (trimmed.empty())
      return Unexpected{VantrelLocalAuthorizationHostError(VantrelLocalAuthorizationError::authorizationFailed)};
    return trimmed;
  };
  configuration.nativeSessionBinding = makeNativeSessionBindingProvider(d.tokenStore);
  configuration.tokenStore = &d.tokenStore;
  if (d.api) {
    if (auto adapter = LocalAuthorizationV2HTTPSAssertionAdapter::make(*d.api)) {
      configuration.assertionRedeemer = hostAssertionRedeemer(*adapter);
    }
  }
  configuration.configuredRolloutMode = effectiveMode();
  configuration.admissionEnabled = admissionOpen();
  configuration.admissionGeneration = admissionGeneration();
  auto post = poster();
  configuration.controllerApprovalObserver = [observer =
                                                  OwnerApprovalActions::makeApprovalObserver(ownerActions, post)](
                                                 const VantrelLocalAuthorizationControllerApprovalEvent& event) {
    observer(ControllerApprovalPendingEvent{event.controllerId, event.credentialId, event.fingerprint,
                                            event.firstSeenAddress});
  };
  configuration.sessionLifecycleObserver = [observer =
                                                makeLocalAuthorizationV2SessionObserver(v2Sessions, v2Effects, post)](
                                               const VantrelLocalAuthorizationSessionLifecycleEvent& event) {
    observer(event.sessionId, event.kind == VantrelLocalAuthorizationSessionLifecycleEvent::Kind::ended);
  };
  configuration.executor = d.runtime.strand("vantrel.local-authorization-host");
  configuration.clock = &d.clock;
  auto host = VantrelLocalAuthorizationHost::create(*identity, std::move(configuration));
  if (!host) return Unexpected{host.error()};

  if ((*host)->requiresLegacyCredentialPurge()) {
    protocolFloor = (*host)->effectiveProtocolFloor();
    pairingCode.reset();
    asio::co_spawn(d.main.asioExecutor(), publishers->stopAll(), asio::detached);
    sessions.clear();
    commands.clear();
    d.commandExecutor.clearCommandCrypto();
  }

  std::unique_ptr<LocalAuthorizationV2HTTPListener> made;
  if (d.localAuthorizationV2ListenerFactory) {
    made = d.localAuthorizationV2ListenerFactory(*host, d.commandExecutor);
  } else {
    made = makeLocalAuthorizationV2HTTPListener(*host, d.commandExecutor, d.main, d.runtime);
  }
  auto weak = weak_from_this();
  LocalAuthorizationV2Lifecycle::Events events;
  events.stateChanged = [weak](const LocalAuthorizationV2HTTPListenerState& state) {
    if (auto self = weak.lock()) self->handleV2State(state);
  };
  events.notReadyInTime = [weak] {
    if (auto self = weak.lock()) self->failV2("Local authorization v2 listener did not become ready.");
  };
  if (auto opened = v2.open(*host, std::move(made), std::move(events)); !opened.ok()) {
    socketFailure = opened.error();
    return Unexpected{VantrelLocalAuthorizationHostError(VantrelLocalAuthorizationError::authorizationFailed)};
  }
  return {};
}

void LocalNetworkControlPlane::Impl::handleV2State(const LocalAuthorizationV2HTTPListenerState& state) {
  using Kind = LocalAuthorizationV2HTTPListenerState::Kind;
  switch (state.kind) {
    case Kind::waiting:
    case Kind::failed: failV2(state.error); break;
    case Kind::ready:
      v2.markReady();
      consoleLine("VANTREL_LOCAL_AUTHORIZATION_READY port=" + std::to_string(v2.port().value_or(0)));
      refreshBonjourAdvertisement();
      if (protocolFloor > 1) {
        publish(true, v2.port(), std::nullopt, computerName(), recoveryMessage());
        // Version 2 alone: its listener is announced, with the same record
        // (the mode reads requireV2 at this floor).
        announcer.announce(computerName(), v2.port().value_or(kLocalAuthorizationV2Port), announcedAuthorization());
      }
      break;
    case Kind::cancelled:
      if (!v2.isClosing()) failV2(std::string(errorDescription(VantrelLocalAuthorizationError::authorizationFailed)));
      break;
    default: break;
  }
}

void LocalNetworkControlPlane::Impl::failV2(const std::string& reason) {
  auto host = v2.close();
  asio::co_spawn(d.main.asioExecutor(), afterV2Failure(weak_from_this(), host, reason), asio::detached);
}

void LocalNetworkControlPlane::Impl::refreshBonjourAdvertisement() {
  if (!listener || listenerFailedForGood || !port) return;
  announcer.announce(computerName(), *port, announcedAuthorization());
}

// ---- controllers hearing of ended sessions ----

void LocalNetworkControlPlane::Impl::noteControllerAnswered(const LocalHTTPRequest& request,
                                                            const LocalHTTPResponse& response) {
  // A controller has heard of the end, and why, once it was given the
  // session's signals since: the host's "disconnected" signal is among them.
  static constexpr std::string_view kSessionsPrefix = "/v1/controllers/sessions/";
  static constexpr std::string_view kSignalsSuffix = "/signals";
  const std::string_view path = request.path;
  if (request.method != "GET" || response.statusCode != 200 || !path.starts_with(kSessionsPrefix) ||
      !path.ends_with(kSignalsSuffix)) {
    return;
  }
  const std::string id(
      path.substr(kSessionsPrefix.size(), path.size() - kSessionsPrefix.size() - kSignalsSuffix.size()));
  auto session = sessions.lookup(id);
  if (!session || session->status != sessionStatus::kEnded) return;
  if (endHeard.size() >= sessions.limits().maxEndedSessions) endHeard.clear();
  endHeard.insert(id);
  if (auto notice = endNotice; notice && notice->unseen.erase(id) > 0 && notice->unseen.empty()) {
    // This reply is still to be written: whoever waits may stop the listener.
    afterRepliesSent(
        [weak = weak_from_this(), notice] {
          if (auto self = weak.lock()) self->finishEndNotice(notice);
        },
        kReplyDrainLimit);
  }
}

void LocalNetworkControlPlane::Impl::afterRepliesSent(std::function<void()> done, std::chrono::milliseconds limit) {
  if (!listener) {
    done();
    return;
  }
  auto pending = std::make_shared<std::function<void()>>(std::move(done));
  auto once = [pending] {
    if (auto run = std::exchange(*pending, nullptr)) run();
  };
  SleepHandle drainLimit = d.sleeper.schedule(limit, [main = &d.main, once](bool elapsed) {
    if (elapsed) main->post(once);
  });
  listener->whenRepliesSent([once, drainLimit] {
    drainLimit.cancel();
    once();
  });
}

void LocalNetworkControlPlane::Impl::finishEndNotice(const std::shared_ptr<EndNotice>& notice) {
  if (endNotice == notice) endNotice.reset();
  if (notice->deadline) notice->deadline->cancel();
  notice->deadline.reset();
  if (auto done = std::exchange(notice->done, nullptr)) done();
}

// ---- the input-hold watchdog ----

void LocalNetworkControlPlane::Impl::startInputHoldWatchdog() {
  if (watchdog || d.commandExecutor.inputHolds().timeoutSeconds() <= 0) return;
  scheduleWatchdogTick();
}

void LocalNetworkControlPlane::Impl::scheduleWatchdogTick() {
  watchdog = d.sleeper.schedule(kInputHoldWatchdogPeriod, [weak = weak_from_this(), main = &d.main](bool elapsed) {
    if (!elapsed) return;
    main->post([weak] {
      auto plane = weak.lock();
      if (!plane || !plane->watchdog) return;
      for (const auto& release :
           plane->d.commandExecutor.releaseStaleInputHolds(plane->d.commandExecutor.inputHolds().now())) {
        consoleLine("VANTREL_INPUT_HOLD_STALE_RELEASED " + release.logSummary());
      }
      plane->scheduleWatchdogTick();
    });
  });
}

// ---- stop ----

void LocalNetworkControlPlane::Impl::stopNow(std::shared_ptr<VantrelLocalAuthorizationHost>& takenHost) {
  VANTREL_ASSERT_MAIN(d.main);
  if (listener) listener->stop();
  listener.reset();
  announcer.withdraw();
  takenHost = v2.close();

  asio::co_spawn(d.main.asioExecutor(), publishers->stopAll(), asio::detached);
  sessions.dropActive();
  commands.clear();

  InputHoldRegistry& holds = d.commandExecutor.inputHolds();
  {
    std::lock_guard lock(holds.lock());
    holds.release(holds.holdingSessionIds(), "local_control_stopped", true);
  }
  d.commandExecutor.resetGamepadState();
  if (watchdog) watchdog->cancel();
  watchdog.reset();
  publish(false, status.port, pairingCode, status.serviceName, std::nullopt);
}

// ---- the public face ----

LocalNetworkControlPlane::LocalNetworkControlPlane(Dependencies dependencies)
    : impl_(std::make_shared<Impl>(*this, std::move(dependencies))) {
  impl_->buildRoutes();
  impl_->announcer.observe(impl_->poster(), [impl = impl_.get()] { impl->refreshStatus(); });
  // An account change cut short by a crash is settled before any controller
  // is admitted; admission stays shut until then.
  asio::co_spawn(impl_->d.main.asioExecutor(), recoverTransitions(impl_->transitions, impl_), asio::detached);
}

LocalNetworkControlPlane::~LocalNetworkControlPlane() {
  impl_->owner = nullptr;
  // Nothing may reach the plane once it is gone: close the sockets now.
  if (impl_->listener) impl_->listener->stop();
  (void)impl_->v2.close();
  if (impl_->watchdog) impl_->watchdog->cancel();
  impl_->announcer.withdraw();
}

void LocalNetworkControlPlane::start() { impl_->start(); }

void LocalNetworkControlPlane::stop(std::function<void()> done) {
  asio::co_spawn(impl_->d.main.asioExecutor(), stopPlane(impl_, std::move(done)), asio::detached);
}

void LocalNetworkControlPlane::endAllSessions(std::string reason, std::function<void(std::vector<std::string>)> done) {
  asio::co_spawn(impl_->d.main.asioExecutor(), endAllThenReport(impl_, std::move(reason), std::move(done)),
                 asio::detached);
}

void LocalNetworkControlPlane::whenControllersHaveSeenEnd(std::vector<std::string> sessionIds,
                                                          std::chrono::milliseconds limit, std::function<void()> done) {
  Impl& p = *impl_;
  auto notice = std::make_shared<Impl::EndNotice>();
  notice->done = std::move(done);
  for (auto& id : sessionIds) {
    auto session = p.sessions.lookup(id);
    if (session && session->status == sessionStatus::kEnded && !p.endHeard.contains(id)) {
      notice->unseen.insert(std::move(id));
    }
  }
  if (p.endNotice) p.finishEndNotice(p.endNotice);
  if (notice->unseen.empty()) {
    p.finishEndNotice(notice);
    return;
  }
  p.endNotice = notice;
  notice->deadline =
      p.d.sleeper.schedule(limit, [weak = std::weak_ptr<Impl>(impl_), notice, main = &p.d.main](bool elapsed) {
        if (!elapsed) return;
        main->post([weak, notice] {
          if (auto plane = weak.lock()) plane->finishEndNotice(notice);
        });
      });
}

bool LocalNetworkControlPlane::resetPairingCode() {
  Impl& p = *impl_;
  if (p.ownerActions->hasActiveSessions()) return false;
  auto outcome = LocalPairingCode(p.d.tokenStore).reset(p.pairingCode, p.protocolFloor, p.lockout, [&p] {
    p.ownerActions->pruneApprovalBuckets();
    if (p.owner->onControllerApprovalsChange) p.owner->onControllerApprovalsChange();
  });
  using Kind = LocalPairingCodeResetOutcome::Kind;
  p.pairingCode = outcome.pairingCode;
  p.publish(p.status.isRunning, p.status.port, p.pairingCode, p.status.serviceName, outcome.lastError);
  return outcome.kind == Kind::replaced;
}

void LocalNetworkControlPlane::emergencyStop(EmergencyStopRequest request,
                                             std::function<void(SecurityEmergencyStopResponse)> done) {
  auto run = [](std::shared_ptr<Impl> plane, EmergencyStopRequest request,
                std::function<void(SecurityEmergencyStopResponse)> done) -> asio::awaitable<void> {
    SecurityEmergencyStopResponse reply = co_await plane->emergencyStopAction(std::move(request));
    if (done) done(std::move(reply));
  };
  asio::co_spawn(impl_->d.main.asioExecutor(), run(impl_, std::move(request), std::move(done)), asio::detached);
}

void LocalNetworkControlPlane::setAccountDiagnostic(LocalUserActionDiagnostic diagnostic) {
  impl_->userActions.account = std::move(diagnostic);
}
void LocalNetworkControlPlane::setUpdateDiagnostic(LocalUserActionDiagnostic diagnostic) {
  impl_->userActions.update = std::move(diagnostic);
}

const LocalNetworkRuntimeStatus& LocalNetworkControlPlane::status() const { return impl_->status; }
std::optional<std::uint16_t> LocalNetworkControlPlane::boundPort() const { return impl_->port; }
std::optional<std::uint16_t> LocalNetworkControlPlane::localAuthorizationPort() const { return impl_->v2.port(); }
const std::string& LocalNetworkControlPlane::localAgentToken() const { return impl_->localAgentToken; }
VantrelLocalAuthorizationRolloutMode LocalNetworkControlPlane::localAuthorizationV2Mode() const { return impl_->mode; }
std::int64_t LocalNetworkControlPlane::effectiveLocalAuthorizationProtocolFloor() const { return impl_->protocolFloor; }
OwnerApprovalActions& LocalNetworkControlPlane::ownerApprovalActions() { return *impl_->ownerActions; }
std::shared_ptr<NativeAccountTransitions> LocalNetworkControlPlane::nativeAccountTransitions() {
  return impl_->transitions;
}

}  // namespace vantrel
