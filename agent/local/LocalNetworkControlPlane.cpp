#include "agent/local/LocalNetworkControlPlane.h"

#include "agent/local/LocalControlPlaneState.h"
#include "core/concurrency/OwnedTask.h"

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
  return line + takenPortSuffix(status);
}

std::vector<std::string> takenPortNotices(const LocalNetworkRuntimeStatus& status) {
  std::vector<std::string> notices;
  if (status.takenAPIPort) {
    const std::string instead = status.port ? "port " + std::to_string(*status.port) : std::string("another port");
    notices.push_back("Port " + std::to_string(*status.takenAPIPort) +
                      " could not be opened (another program may hold it), so the local API uses " + instead +
                      " instead: controllers that reach this Mac by its address at port " +
                      std::to_string(*status.takenAPIPort) + " do not find it.");
  }
  if (status.takenAuthorizationPort) {
    notices.push_back("Port " + std::to_string(*status.takenAuthorizationPort) +
                      " could not be opened (another program may hold it), so the local authorization server is "
                      "off: controllers that sign in through it cannot connect; pairing by code still works.");
  }
  return notices;
}

std::string takenPortSuffix(const LocalNetworkRuntimeStatus& status) {
  std::string suffix;
  if (status.takenAPIPort) {
    suffix += ", port " + std::to_string(*status.takenAPIPort) + " taken";
    if (status.port) suffix += " (API on " + std::to_string(*status.port) + ")";
  }
  if (status.takenAuthorizationPort) {
    suffix += ", port " + std::to_string(*status.takenAuthorizationPort) + " taken (authorization server off)";
  }
  return suffix;
}

std::string newLocalAgentToken() { return "local-agent-" + randomUUIDString(); }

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

namespace {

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

// ---- work that outlives a call: free coroutines holding the plane weakly ----

asio::awaitable<std::optional<std::vector<std::string>>> terminateForEnding(PlaneRef weak, std::string reason) {
  auto self = weak.lock();
  if (!self || !self->v2.host()) co_return std::nullopt;
  co_return co_await self->terminateV2Sessions(self->v2.host(), std::move(reason));
}

namespace {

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
  takenAPIPort.reset();
  takenAuthorizationPort.reset();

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
    if (socketFailure) takenAuthorizationPort = localAuthorizationV2PortFromEnvironment(d.environment);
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
  if (d.bulkNetwork) options.bulkExecutor = asio::any_io_executor(d.bulkNetwork->executor());
  auto weak = weak_from_this();
  options.onFailed = [&main = d.main, weak](const std::string& description) {
    main.post([weak, description] {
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
    takenAPIPort = options.port;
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
  configuration.controllerApprovalObserver = [observer =
                                                  OwnerApprovalActions::makeApprovalObserver(ownerActions, d.main)](
                                                 const VantrelLocalAuthorizationControllerApprovalEvent& event) {
    observer(ControllerApprovalPendingEvent{event.controllerId, event.credentialId, event.fingerprint,
                                            event.firstSeenAddress});
  };
  configuration.sessionLifecycleObserver = [observer =
                                                makeLocalAuthorizationV2SessionObserver(v2Sessions, v2Effects, d.main)](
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
    asio::co_spawn(d.main.asioExecutor(), ownedTask(publishers, &LocalSessionPublishers::stopAll), asio::detached);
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

  asio::co_spawn(d.main.asioExecutor(), ownedTask(publishers, &LocalSessionPublishers::stopAll), asio::detached);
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
  impl_->announcer.observe(impl_->d.main, [impl = impl_.get()] { impl->refreshStatus(); });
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
