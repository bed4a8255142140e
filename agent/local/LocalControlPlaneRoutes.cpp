#include "agent/local/LocalControlPlaneState.h"

namespace vantrel {

namespace {

asio::awaitable<PermissionState> refreshedPermissions(PermissionEnvironment& environment) {
  co_return PermissionState::currentRefreshed(false, environment);
}

}  // namespace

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

// Posted work checks that the plane still lives, so posting is safe after it
// has gone.
class PublisherHost final : public LocalSessionPublisherHost {
 public:
  explicit PublisherHost(LocalNetworkControlPlane::Impl& plane)
      : plane_(plane), main_(plane.d.main), weak_(plane.weak_from_this()) {}

  StreamingPublisherFactory* factory() override { return plane_.d.publishers; }
  std::optional<int> port() override {
    if (!plane_.port) return std::nullopt;
    return static_cast<int>(*plane_.port);
  }
  std::shared_ptr<HttpTransport> transport() override { return plane_.d.loopbackTransport; }
  std::string localAgentToken() override { return plane_.localAgentToken; }
  void runAfter(std::chrono::milliseconds delay, std::function<void()> task) override {
    plane_.d.sleeper.schedule(delay, [&main = main_, weak = weak_, task = std::move(task)](bool elapsed) {
      if (elapsed) LocalNetworkControlPlane::Impl::postWhileAlive(main, weak, task);
    });
  }
  void post(std::function<void()> task) override {
    LocalNetworkControlPlane::Impl::postWhileAlive(main_, weak_, std::move(task));
  }

 private:
  LocalNetworkControlPlane::Impl& plane_;
  MainExecutor& main_;
  const std::weak_ptr<LocalNetworkControlPlane::Impl> weak_;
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
      &Impl::installUpdateRoutes,             // the agent's own update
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
  publishers = std::make_shared<LocalSessionPublishers>(sessions, std::make_shared<PublisherHost>(*this));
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

void LocalNetworkControlPlane::Impl::installUpdateRoutes() {
  if (!d.updateService) return;
  auto hooks = std::make_shared<UpdateRouteHooks>();
  hooks->authorizeController = authorizeController();
  hooks->auditStore = &d.securityAuditStore;
  hooks->updateService = d.updateService;
  vantrel::installUpdateRoutes(dispatcher, hooks);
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

}  // namespace vantrel
