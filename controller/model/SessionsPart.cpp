// The one path every remote action sends its command on: the session it
// goes to, the sealed envelope, the result polling and what the model shows;
// and the local unlock asked for before a host is controlled.
#include "controller/model/SessionsPart.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "controller/model/SupportRoutines.h"
#include "controller/routes/Ordering.h"
#include "core/identity/UUID.h"
#include "core/localauth/Establishment.h"
#include "core/model/SealedTraffic.h"
#include "core/util/ISO8601.h"
#include "core/util/Text.h"

namespace vantrel {
namespace {

// The host offers no notice for either, and the controller's protocol spaces
// its looks this way: a command's result every 0.25 s within the action's
// limit, the agent's confirmation of a new session 24 (80 through the
// coordinator) times 0.25 s apart. Kept as polls for that reason.
constexpr auto kResultPollInterval = std::chrono::milliseconds(250);
constexpr auto kConfirmationPollInterval = std::chrono::milliseconds(250);
constexpr auto kRecoveryPause = std::chrono::milliseconds(2500);

bool isFinalStatus(const std::string& status) { return status == "succeeded" || status == "failed"; }

std::optional<std::string> stringEntry(const JSONObject& result, const char* key) {
  auto found = result.find(key);
  if (found == result.end()) return std::nullopt;
  if (auto text = found->second.asString()) return std::string(*text);
  return std::nullopt;
}

// Counts travel as JSON numbers; shown as whole numbers, truncated.
std::optional<std::string> countEntry(const JSONObject& result, const char* key) {
  auto found = result.find(key);
  if (found == result.end()) return std::nullopt;
  auto number = found->second.asNumber();
  if (!number || !std::isfinite(*number) || std::fabs(*number) >= 9.2e18) return std::nullopt;
  return std::to_string(static_cast<std::int64_t>(std::trunc(*number)));
}

std::int64_t millisecondsSince(Clock::Instant start, Clock::Instant now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
}

}  // namespace

std::optional<std::string> SessionsPart::commandResultSummary(const std::string& status,
                                                              const std::optional<JSONObject>& result) {
  if (!result || result->empty()) return std::nullopt;
  if (auto reason = stringEntry(*result, "reason")) return reason;
  if (auto inner = stringEntry(*result, "innerType")) return inner;
  if (auto characters = countEntry(*result, "characters")) return *characters + " characters";
  if (auto path = stringEntry(*result, "path")) return std::filesystem::path(*path).filename().string();
  auto received = countEntry(*result, "receivedBytes");
  auto expected = countEntry(*result, "expectedBytes");
  if (received && expected) return *received + "/" + *expected + " bytes";
  return status;
}

std::optional<RemoteCommand> SessionsPart::applyCommandError(
    const ModelError& error, const std::optional<LostLocalSessionFailureContext>& context) {
  if (isCancellationError(error)) return std::nullopt;
  const auto* api = error.apiError();
  if (api && api->kind() == VantrelAPIError::Kind::httpStatus && api->statusCode() == 404 &&
      (selection_.selectedLocalHost() || selection_.selectedSavedRoute()) &&
      api->message().find("session_not_found") != std::string::npos && context) {
    scheduleLostSessionRecovery(*context);
    return std::nullopt;
  }
  state_.set(ScreenState::error(error.localizedDescription()));
  return std::nullopt;
}

std::optional<LostLocalSessionFailureContext> SessionsPart::failureContextFor(
    const std::optional<RemoteSession>& session) const {
  if (!session) return std::nullopt;
  auto identity = currentLostLocalSessionRouteIdentity();
  if (!identity) return std::nullopt;
  return LostLocalSessionFailureContext{session->id, session->deviceId, *identity};
}

asio::awaitable<std::optional<RemoteCommand>> SessionsPart::sendCommand(ControllerCommand command,
                                                                        std::string successMessage, bool awaitsResult,
                                                                        int resultPollLimit,
                                                                        std::optional<std::string> expectedSessionId) {
  const std::string type(commandType(command));
  const JSONObject payload = encodeCommand(command);
  if (commandTap) commandTap(type, payload, successMessage, awaitsResult, resultPollLimit);
  if (expectedSessionId) {
    const auto& session = activeSession.peek();
    if (!session || session->id != *expectedSessionId || session->status != sessionStatus::kActive) {
      co_return std::nullopt;
    }
  }
  // The version-2 path is taken only with a binding for this very host and key.
  if (!expectedSessionId && localAuthorizationV2Session) {
    const auto& local = selection_.selectedLocalHost();
    if (local && localAuthorizationV2Session->hostId == local->device.id && local->device.publicKey &&
        localAuthorizationV2Session->hostIdentityKey == *local->device.publicKey) {
      const VantrelAuthorizedSession session = localAuthorizationV2Session->session;
      const auto started = clock_.now();
      auto reply = co_await session.sendCommand(VantrelAuthorizedCommand{type, payload});
      if (!reply) {
        const auto* own = reply.error().authorizationError();
        co_return applyCommandError(own ? ModelError(*own) : ModelError::described("The command could not be encoded."),
                                    std::nullopt);
      }
      const std::string at = VantrelISO8601::format(clock_.wallNow());
      commandCount.set(commandCount.peek() + 1);
      lastCommandStatus.set(reply->status);
      lastCommandResultSummary.set(commandResultSummary(reply->status, reply->result));
      lastCommandSecurity.set("Local authorization v2 AEAD");
      lastMessage_.set(reply->status == "failed"
                           ? "Command failed: " + lastCommandResultSummary.peek().value_or("unknown error")
                           : successMessage);
      lastCommandRoundTripMilliseconds.set(millisecondsSince(started, clock_.now()));
      RemoteCommand record;
      record.id = "local_v2_" + randomUUIDString();
      record.sessionId = session.id;
      record.controllerId = session.controllerId;
      record.deviceId = session.hostId;
      record.type = type;
      record.payload = payload;
      record.status = reply->status;
      record.result = reply->result;
      record.createdAt = at;
      record.claimedAt = at;
      record.completedAt = at;
      co_return record;
    }
  }

  auto route = route_.controlRoute();
  if (!route) co_return applyCommandError(route.error(), std::nullopt);
  if (lostLocalSessionRecoveryTask_) cancelLostSessionRecovery();
  const auto contextA = failureContextFor(activeSession.peek());
  std::string target;
  if (expectedSessionId) {
    target = *expectedSessionId;
  } else {
    auto resolved = co_await sessionIDForCommand(*route);
    if (!resolved) co_return applyCommandError(resolved.error(), contextA);
    if (!*resolved) co_return std::nullopt;
    target = std::move(**resolved);
  }
  const auto& now = activeSession.peek();
  const auto contextB = now && now->id == target ? failureContextFor(now) : contextA;

  const auto started = clock_.now();
  const std::string key = makeCommandKey(type);
  auto envelope = commandEnvelope(type, payload, target, key);
  if (!envelope) co_return applyCommandError(envelope.error(), contextB);
  auto queued = co_await route->api.enqueueCommand(route->controllerToken, target, std::move(*envelope));
  if (!queued) co_return applyCommandError(ModelError(queued.error()), contextB);

  commandCount.set(commandCount.peek() + 1);
  lastCommandStatus.set(queued->status);
  lastCommandResultSummary.set(std::nullopt);
  lastCommandSecurity.set("E2EE command envelope");
  lastMessage_.set(successMessage);
  auto finish = [&](const RemoteCommand& record) {
    lastCommandStatus.set(record.status);
    lastCommandResultSummary.set(commandResultSummary(record.status, record.result));
    if (record.status == "failed") {
      lastMessage_.set("Command failed: " + lastCommandResultSummary.peek().value_or("unknown error"));
    }
    lastCommandRoundTripMilliseconds.set(millisecondsSince(started, clock_.now()));
  };
  if (!awaitsResult) {
    lastCommandRoundTripMilliseconds.set(millisecondsSince(started, clock_.now()));
    co_return std::move(*queued);
  }
  if (isFinalStatus(queued->status)) {
    finish(*queued);
    co_return std::move(*queued);
  }
  auto polled = co_await awaitCommandResult(route->api, route->controllerToken, queued->id, resultPollLimit);
  if (!polled) co_return applyCommandError(polled.error(), contextB);
  if (!*polled) {
    lastCommandRoundTripMilliseconds.set(millisecondsSince(started, clock_.now()));
    co_return std::move(*queued);
  }
  finish(**polled);
  co_return std::move(**polled);
}

asio::awaitable<ModelResult<std::optional<std::string>>> SessionsPart::sessionIDForCommand(ControlRoute route) {
  using Found = std::optional<std::string>;
  const int polls = route.kind == ControlRouteKind::coordinator ? 80 : 24;
  const std::string notAccepted = "Session requested. Try the command again after the Mac accepts it.";
  while (true) {
    const auto session = activeSession.peek();
    if (!session || session->status == sessionStatus::kEnded) break;
    const auto device = keys_.selectedHostDevice();
    if (!device || device->id != session->deviceId) {
      tearDownActiveSession();
      continue;
    }
    if (session->status == sessionStatus::kActive) co_return Found(session->id);
    auto confirmed = co_await awaitMacAgentConfirmation(route, route.controllerToken, session->id, polls, std::nullopt);
    if (!confirmed) co_return Unexpected{confirmed.error()};
    if (*confirmed) co_return Found(co_await adoptCommandSession(**confirmed));
    lastMessage_.set(notAccepted);
    co_return Found();
  }
  const auto device = keys_.selectedHostDevice();
  if (!device) co_return Found();
  auto requested = co_await requestControllerSession(route, *device);
  if (!requested) co_return Unexpected{requested.error()};
  activeSession.set(*requested);
  lastMessage_.set("Session requested. Waiting for Mac agent...");
  auto confirmed = co_await awaitMacAgentConfirmation(route, route.controllerToken, requested->id, polls, std::nullopt);
  if (!confirmed) co_return Unexpected{confirmed.error()};
  if (*confirmed) co_return Found(co_await adoptCommandSession(**confirmed));
  lastMessage_.set(notAccepted);
  co_return Found();
}

asio::awaitable<std::string> SessionsPart::adoptCommandSession(RemoteSession confirmed) {
  // A session a command opened is as live as one opened by Start: its
  // picture and its end are watched the same way, or the preview would wait
  // for frames nobody fetches and a host's end would go unnoticed.
  const auto current = activeSession.peek();
  if (current && current->id == confirmed.id) {
    activeSession.set(confirmed);
    co_await beginLiveSession();
  }
  co_return confirmed.id;
}

ModelResult<EnqueueCommandPayload> SessionsPart::commandEnvelope(const std::string& type, const JSONObject& payload,
                                                                 const std::string& sessionId,
                                                                 const std::string& idempotencyKey) {
  auto peer = sealingPeer(keys_, errorDescription(VantrelCommandEncryptionError::missingAgentPublicKey));
  if (!peer) return Unexpected{peer.error()};
  auto crypto = commandCrypto(peer->identity, peer->hostPublicKey, sessionId);
  if (!crypto) return Unexpected{crypto.error()};
  auto sealed = makeEncryptedCommand(*crypto, peer->identity.publicKeyBase64URL(), type, payload, sessionId,
                                     idempotencyKey, VantrelISO8601::format(clock_.wallNow()));
  if (sealed) return std::move(sealed).value();
  if (!sealed.error().crypto) return Unexpected{ModelError::described("The command could not be encoded.")};
  return Unexpected{ModelError::described(sealed.error().crypto->description())};
}

ModelResult<VantrelSessionCommandCrypto> SessionsPart::commandCrypto(const DeviceIdentity& identity,
                                                                     const std::string& hostPublicKey,
                                                                     const std::string& sessionId) {
  auto crypto = commandKeys_.cryptoFor(identity, hostPublicKey, sessionId);
  if (!crypto) return Unexpected{ModelError::described(crypto.error().description())};
  return std::move(crypto).value();
}

asio::awaitable<ModelResult<std::optional<RemoteCommand>>> SessionsPart::awaitCommandResult(VantrelAPIClient api,
                                                                                            std::string token,
                                                                                            std::string commandId,
                                                                                            int pollLimit) {
  const int limit = std::max(pollLimit, 1);
  for (int polls = 0;;) {
    auto record = co_await api.controllerCommand(token, commandId);
    if (!record) co_return Unexpected{ModelError(record.error())};
    if (isFinalStatus(record->status)) co_return std::optional<RemoteCommand>(std::move(*record));
    lastCommandStatus.set(record->status);
    if (!co_await wait(kResultPollInterval)) co_return Unexpected{ModelError(CancellationError{})};
    if (++polls >= limit) co_return std::optional<RemoteCommand>();
  }
}

void SessionsPart::forgetCommandCrypto() { commandKeys_.forget(); }

bool SessionsPart::isSessionLive() const {
  const auto& session = activeSession.peek();
  return session && session->status == sessionStatus::kActive;
}

// ---- local unlock ----

void SessionsPart::setLastLocalUnlockNow() {
  lastLocalUnlockInstant_ = clock_.now();
  lastLocalUnlockAt.set(VantrelISO8601::format(clock_.wallNow()));
}

asio::awaitable<bool> SessionsPart::requireLocalUnlock(std::string reason) {
  // Measured on the monotonic clock: a wall clock set back or forward never
  // stretches the trusted window.
  if (lastLocalUnlockInstant_) {
    const auto now = clock_.now();
    if (now >= *lastLocalUnlockInstant_ && now - *lastLocalUnlockInstant_ < kLocalUnlockWindow) co_return true;
  }
  if (!localUnlock_->canEvaluate()) {
    setLastLocalUnlockNow();
    co_return true;
  }
  const auto outcome = co_await localUnlock_->evaluate(std::move(reason));
  if (outcome != LocalUnlock::Outcome::passed) co_return false;
  setLastLocalUnlockNow();
  co_return true;
}

// ---- start ----

void SessionsPart::showOwnerApprovalDecision(VantrelLocalAuthorizationError decision) {
  lastMessage_.set(std::string(errorDescription(decision)));
  awaitingOwnerApproval.set(decision == VantrelLocalAuthorizationError::awaitingOwnerApproval);
}

void SessionsPart::showStatus(std::string text, std::optional<std::string> accountRouteHost) {
  lastMessage_.set(std::move(text));
  accountRouteFailedHostId.set(std::move(accountRouteHost));
}

void SessionsPart::showFailure(const ModelError& error) {
  if (const auto* own = error.as<VantrelLocalAuthorizationError>()) return showOwnerApprovalDecision(*own);
  std::optional<std::string> accountRouteHost;
  if (isAccountRouteFailure(error)) {
    const auto host = keys_.selectedHostDevice();
    accountRouteHost = host ? host->id : std::string();
  }
  showStatus(error.localizedDescription(), std::move(accountRouteHost));
}

void SessionsPart::reportStartFailure(const ModelError& error) {
  // The host's approval gate refuses a key it has not approved with a reason
  // code; the owner's next step is the message.
  if (const auto decision = ownerApprovalDecision(error)) {
    showOwnerApprovalDecision(*decision);
  } else if (const auto* route = error.as<VantrelRouteError>()) {
    // The account route's failure says more than the missing code it led to.
    if (!(route->kind() == VantrelRouteError::Kind::missingLocalPairingCode && accountRouteFailedHostId.peek())) {
      showFailure(error);
    }
  } else if (error.as<VantrelLocalAuthorizationError>()) {
    showFailure(error);
  } else if (!isCancellationError(error)) {
    state_.set(ScreenState::error(error.localizedDescription()));
  }
  isSessionStarting.set(false);
}

asio::awaitable<void> SessionsPart::startSession() {
  if (isSessionStarting.peek()) co_return;
  const auto startDevice = keys_.selectedHostDevice();
  if (!startDevice) {
    lastMessage_.set("Select a Mac first.");
    co_return;
  }
  cancelLostSessionRecovery();
  if (auto missing = missingHostPermissionsMessage(*startDevice)) lastMessage_.set(*missing);

  if (isSessionLive()) {
    if (activeSession.peek()->deviceId == startDevice->id) {
      auto prepared = co_await authorization_.prepareSelectedLocalMacAuthorization();
      ModelResult<ControlRoute> route =
          prepared ? route_.controlRoute() : ModelResult<ControlRoute>(Unexpected{prepared.error()});
      if (!route) {
        if (!isCancellationError(route.error())) showFailure(route.error());
        co_return;
      }
      co_await beginLiveSession();
      lastMessage_.set(selection_.activeRouteLabelText() + " session already active");
      co_return;
    }
    tearDownActiveSession();
    co_await startSession();
    co_return;
  }
  if (auto message = hostPermissionReadinessMessage(*startDevice)) {
    lastMessage_.set(*message);
    co_return;
  }
  isSessionStarting.set(true);
  co_await runStartSession();
  isSessionStarting.set(false);
}

asio::awaitable<void> SessionsPart::runStartSession() {
  const Device startDevice = *keys_.selectedHostDevice();
  stream_.chooseVideoTransport(pendingLiveTransportSwitch);
  if (!pendingLiveTransportSwitch) manualTransportSelection.reset();
  pendingLiveTransportSwitch.reset();
  if (auto prepared = co_await authorization_.prepareSelectedLocalMacAuthorization(); !prepared) {
    reportStartFailure(prepared.error());
    co_return;
  }
  const Device device = keys_.selectedHostDevice().value_or(startDevice);
  if (auto trusted = keys_.checkTrustedDeviceKey(device); !trusted) {
    reportStartFailure(trusted.error());
    co_return;
  }
  auto route = route_.controlRoute();
  if (!route) {
    reportStartFailure(route.error());
    co_return;
  }
  if (!co_await requireLocalUnlock("Unlock Vantrel to control your Mac.")) {
    lastMessage_.set("Local authentication was cancelled");
    co_return;
  }
  auto opened = co_await requestSessionAndWait(std::move(*route), device, std::nullopt);
  if (opened) co_return;
  co_await route_.runLocalNetworkFallback(opened.error(), device);
}

asio::awaitable<void> SessionsPart::beginLiveSession() {
  co_await stream_.applyVideoQualityToLiveSession();
  preview_.startScreenPreview(true);
}

asio::awaitable<bool> SessionsPart::wait(std::chrono::steady_clock::duration delay) {
  return pauseFor(sleeper_, delay);
}

std::vector<std::string> SessionsPart::hostPermissionSummary(const Device& device) {
  std::vector<std::string> none;
  if (asciiLowercased(trimmedString(device.platform)).find("mac") == std::string::npos) return none;
  std::vector<std::string> names;
  for (const auto& name : capabilityStringList("missingHostPermissions", device.capabilities)) {
    std::string clean = trimmedString(name);
    if (clean.empty() || std::find(names.begin(), names.end(), clean) != names.end()) continue;
    names.push_back(std::move(clean));
  }
  if (!names.empty()) return sortedHostPermissionNames(std::move(names));
  auto flag = [&](const char* key) -> std::optional<bool> {
    auto it = device.capabilities.find(key);
    if (it == device.capabilities.end()) return std::nullopt;
    return it->second.asBool();
  };
  const auto capture = flag("screenCapture");
  const auto accessibility = flag("accessibility");
  const auto control = flag("screenControl");
  auto network = flag("localNetwork");
  if (!network) network = flag("localNetworkConfigured");
  if (control != std::optional<bool>(false) && capture != std::optional<bool>(false) &&
      accessibility != std::optional<bool>(false) && network != std::optional<bool>(false)) {
    return none;
  }
  if (capture == std::optional<bool>(false)) names.push_back("Screen Recording");
  if (accessibility == std::optional<bool>(false)) names.push_back("Accessibility");
  if (network == std::optional<bool>(false)) names.push_back("Local Network");
  if (names.empty() && control == std::optional<bool>(false)) names.push_back("Screen Recording and Accessibility");
  return names;
}

std::optional<std::string> SessionsPart::hostPermissionReadinessMessage(const Device& device) {
  const auto names = hostPermissionSummary(device);
  if (names.empty()) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? " and " : "") + names[i];
  return device.name + " is not ready for remote control. On " + device.name +
         ", open Vantrel Mac Agent > Open Host Diagnostics, use the permission buttons for " + joined +
         ", then allow those permissions in System Settings. After changing Screen Recording, choose Quit Vantrel "
         "from the Mac's menu bar item and reopen the app.";
}

asio::awaitable<bool> SessionsPart::ensureActiveSession() {
  if (isSessionLive()) co_return true;
  co_await startSession();
  co_return isSessionLive();
}

// ---- opening and confirmation ----

asio::awaitable<ModelResult<bool>> SessionsPart::requestSessionAndWait(
    ControlRoute route, Device device, std::optional<LostLocalSessionRecoveryContext> recovery) {
  auto requested = co_await requestControllerSession(route, device);
  if (!requested) co_return Unexpected{requested.error()};
  if (route.verifiedPrivateMeshRoute && route.verifiedPrivateMeshRoute->deviceId == device.id) {
    selection_.provePrivateMeshRoute(*route.verifiedPrivateMeshRoute);
  }
  auto abandon = [&]() -> asio::awaitable<ModelResult<bool>> {
    if (!sessionMatchesSelection(*requested)) co_await endRecoveryCancelledSession(*requested, route);
    co_return Unexpected{ModelError(CancellationError{})};
  };
  if (recovery && !isLostSessionRecoveryCurrent(*recovery)) co_return co_await abandon();
  activeSession.set(*requested);
  if (route.kind == ControlRouteKind::localNetwork) codes_.keepTypedLocalPairingCode();
  const int polls = route.kind == ControlRouteKind::coordinator ? 80 : 24;
  auto confirmed = co_await awaitMacAgentConfirmation(route, route.controllerToken, requested->id, polls, recovery);
  if (!confirmed) {
    if (recovery && !isLostSessionRecoveryCurrent(*recovery)) (void)co_await abandon();
    co_return Unexpected{confirmed.error()};
  }
  const std::string unconfirmed =
      std::string(label(route.kind)) +
      " session requested, but the Mac agent did not confirm it quickly. Make sure Vantrel is running on the Mac, then "
      "try again.";
  if (!*confirmed) {
    if (!recovery) {
      lastMessage_.set(unconfirmed);
      co_return false;
    }
    if (isLostSessionRecoveryCurrent(*recovery)) {
      co_await endRecoveryCancelledSession(*requested, route);
      lastMessage_.set(unconfirmed);
      co_return false;
    }
    co_return co_await abandon();
  }
  if (recovery && !isLostSessionRecoveryCurrent(*recovery)) co_return co_await abandon();
  activeSession.set(**confirmed);
  lastMessage_.set(std::nullopt);
  co_await beginLiveSession();
  co_return true;
}

asio::awaitable<ModelResult<RemoteSession>> SessionsPart::createSessionWithCapabilities(ControlRoute route,
                                                                                        std::string token,
                                                                                        Device device) {
  CreateSessionPayload payload{device.id, std::string(kHybridTransportMode), stream_.sessionCapabilities()};
  auto created = co_await route.api.createSession(std::move(token), std::move(payload));
  if (!created) co_return Unexpected{ModelError(created.error())};
  co_return std::move(*created);
}

asio::awaitable<ModelResult<RemoteSession>> SessionsPart::requestControllerSession(ControlRoute route, Device device) {
  for (int attempt = 1;; ++attempt) {
    auto created = co_await createSessionWithCapabilities(route, route.controllerToken, device);
    if (created) co_return created;
    if (route.kind != ControlRouteKind::privateRoute || attempt > 2 || !isUnreachableNetworkError(created.error())) {
      co_return created;
    }
    if (!co_await wait(std::chrono::milliseconds(600) * attempt)) co_return Unexpected{ModelError(CancellationError{})};
  }
}

asio::awaitable<ModelResult<std::optional<RemoteSession>>> SessionsPart::awaitMacAgentConfirmation(
    ControlRoute route, std::string token, std::optional<std::string> sessionId, int pollLimit,
    std::optional<LostLocalSessionRecoveryContext> recovery) {
  using Answer = std::optional<RemoteSession>;
  if (!sessionId || pollLimit <= 0) co_return Answer();
  int unreachable = 0;
  for (int poll = 0; poll < pollLimit; ++poll) {
    auto read = co_await route.api.controllerSession(token, *sessionId);
    if (!read) {
      ModelError error(read.error());
      if (unreachable >= 3 || !isUnreachableNetworkError(error)) co_return Unexpected{error};
      ++unreachable;
    } else {
      if (recovery && !isLostSessionRecoveryCurrent(*recovery)) co_return Unexpected{ModelError(CancellationError{})};
      if (activeSession.peek() != std::optional<RemoteSession>(*read)) activeSession.set(*read);
      if (read->status == sessionStatus::kActive) co_return Answer(std::move(*read));
      if (read->status == sessionStatus::kEnded) co_return Answer();
      unreachable = 0;
    }
    if (!co_await wait(kConfirmationPollInterval)) co_return Unexpected{ModelError(CancellationError{})};
  }
  co_return Answer();
}

asio::awaitable<void> SessionsPart::endRecoveryCancelledSession(RemoteSession session, ControlRoute route) {
  if (const auto& active = activeSession.peek(); active && active->id == session.id) activeSession.set(std::nullopt);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (attempt == 2) (void)co_await wait(std::chrono::milliseconds(500));
    if (attempt == 3) (void)co_await wait(std::chrono::seconds(2));
    auto ended = co_await route.api.endControllerSession(route.controllerToken, session.id,
                                                         std::string(sessionEndReason::kRecoveryCancelled));
    if (ended) co_return;
    const auto* api = ended.error().apiError();
    if (api && api->kind() == VantrelAPIError::Kind::httpStatus && api->statusCode() == 404) co_return;
  }
}

bool SessionsPart::sessionMatchesSelection(const RemoteSession& session) const {
  const auto& active = activeSession.peek();
  const auto device = keys_.selectedHostDevice();
  return active && active->id == session.id && device && device->id == session.deviceId;
}

// ---- lost-session recovery ----

std::optional<LostLocalSessionRouteIdentity> SessionsPart::currentLostLocalSessionRouteIdentity() const {
  using Kind = LostLocalSessionRouteIdentity::Kind;
  if (const auto& local = selection_.selectedLocalHost())
    return LostLocalSessionRouteIdentity{Kind::localNetwork, local->device.id, local->baseURL, {}};
  if (const auto& route = selection_.selectedSavedRoute()) {
    return LostLocalSessionRouteIdentity{Kind::privateRoute, route->device.id, route->baseURLString,
                                         std::string(rawValue(route->routeKind))};
  }
  return std::nullopt;
}

void SessionsPart::scheduleLostSessionRecovery(const LostLocalSessionFailureContext& context) {
  if (lostLocalSessionRecoveryTask_ || isSessionStarting.peek()) return;
  const auto device = keys_.selectedHostDevice();
  const auto& session = activeSession.peek();
  if (!device || !session || session->id != context.sessionId || session->deviceId != context.deviceId) return;
  if (device->id != context.deviceId) return;
  if (currentLostLocalSessionRouteIdentity() != std::optional<LostLocalSessionRouteIdentity>(context.routeIdentity))
    return;
  const std::uint64_t generation = ++lostLocalSessionRecoveryGeneration_;
  activeSession.set(std::nullopt);
  preview_.dropLatestScreenFrame();
  lostLocalSessionRecoveryTaskGeneration_ = generation;
  LostLocalSessionRecoveryContext recovery{generation, device->id, context.routeIdentity};
  lostLocalSessionRecoveryTask_ = tasks_.start([this, recovery, host = *device](std::shared_ptr<ModelTask> task) {
    return runLostSessionRecovery(std::move(task), recovery, host);
  });
}

bool SessionsPart::recoveryCurrent(const LostLocalSessionRecoveryContext& context, const ModelTask* task) const {
  if (task && task->isCancelled()) return false;
  if (lostLocalSessionRecoveryGeneration_ != context.generation) return false;
  const auto device = keys_.selectedHostDevice();
  if (!device || device->id != context.deviceId) return false;
  return currentLostLocalSessionRouteIdentity() == std::optional<LostLocalSessionRouteIdentity>(context.routeIdentity);
}

bool SessionsPart::isLostSessionRecoveryCurrent(const LostLocalSessionRecoveryContext& context) const {
  return recoveryCurrent(context, lostLocalSessionRecoveryTask_.get());
}

asio::awaitable<void> SessionsPart::runLostSessionRecovery(std::shared_ptr<ModelTask> task,
                                                           LostLocalSessionRecoveryContext context, Device device) {
  // Cancelled at the model's end, before anything of the part is touched;
  // otherwise the model stays while its recovery runs.
  if (task->isCancelled()) co_return;
  auto owner = tasks_.holdOwner();
  if (!owner) co_return;
  auto reconnecting = [this](std::string_view label) {
    lastMessage_.set("Reconnecting to " + std::string(label) + "\u2026");
  };
  while (recoveryCurrent(context, task.get())) {
    auto route = route_.controlRoute();
    if (!route) {
      if (isCancellationError(route.error()) || !recoveryCurrent(context, task.get())) break;
      reconnecting(selection_.activeRouteLabelText());
    } else {
      if (!recoveryCurrent(context, task.get())) break;
      reconnecting(label(route->kind));
      lostLocalSessionRecoveryRequestInFlight_ = true;
      auto opened = co_await requestSessionAndWait(std::move(*route), device, context);
      lostLocalSessionRecoveryRequestInFlight_ = false;
      if (opened && *opened) break;
      if (!opened) {
        if (isCancellationError(opened.error()) || !recoveryCurrent(context, task.get())) break;
        reconnecting(selection_.activeRouteLabelText());
      }
    }
    if (!co_await wait(kRecoveryPause)) break;
  }
  finishLostSessionRecovery(context.generation);
}

void SessionsPart::cancelLostSessionRecovery() {
  ++lostLocalSessionRecoveryGeneration_;
  if (lostLocalSessionRecoveryRequestInFlight_) return;
  if (lostLocalSessionRecoveryTask_) lostLocalSessionRecoveryTask_->cancel();
  lostLocalSessionRecoveryTask_.reset();
  lostLocalSessionRecoveryTaskGeneration_.reset();
}

void SessionsPart::finishLostSessionRecovery(std::uint64_t generation) {
  if (lostLocalSessionRecoveryTaskGeneration_ != std::optional<std::uint64_t>(generation)) return;
  lostLocalSessionRecoveryTask_.reset();
  lostLocalSessionRecoveryTaskGeneration_.reset();
  lostLocalSessionRecoveryRequestInFlight_ = false;
}

// ---- end ----

asio::awaitable<void> SessionsPart::endSession(std::string reason) {
  const bool ended = co_await endCurrentLocalAuthorizationV2Session();
  const std::string message =
      ended ? "Session ended" : ModelError(VantrelLocalAuthorizationError::resultUncertain).localizedDescription();
  const auto session = activeSession.peek();
  if (!session) {
    tearDownActiveSession();
    lastMessage_.set(message);
    co_return;
  }
  auto route = route_.controlRoute();
  tearDownActiveSession();
  lastMessage_.set(message);
  if (route) (void)co_await route->api.endControllerSession(route->controllerToken, session->id, reason);
}

void SessionsPart::tearDownActiveSession() {
  cancelLostSessionRecovery();
  endLocalAuthorizationV2Session();
  activeSession.set(std::nullopt);
  forgetCommandCrypto();
  preview_.endScreenPreview();
}

void SessionsPart::applyEndedSession(const RemoteSession& session) {
  activeSession.set(session);
  forgetCommandCrypto();
  preview_.endScreenPreview();
  lastMessage_.set(endedSessionText(session.status));
}

// ---- version 2 session ends ----

asio::awaitable<bool> SessionsPart::finishPendingLocalAuthorizationV2End(std::string key, bool withoutDisambiguation) {
  auto parked = pendingEnds_.binding(key);
  if (!parked) co_return true;
  auto ended =
      withoutDisambiguation ? co_await parked->session.endWithoutDisambiguation() : co_await parked->session.end();
  if (!ended) co_return false;
  pendingEnds_.remove(key, parked->session.id);
  co_return true;
}

void SessionsPart::endLocalAuthorizationV2Session() {
  if (!localAuthorizationV2Session) return;
  if (!pendingEnds_.insert(*localAuthorizationV2Session)) {
    lastMessage_.set(ModelError(VantrelLocalAuthorizationError::resultUncertain).localizedDescription());
    return;
  }
  const std::string key = localAuthorizationV2Session->entryKey();
  localAuthorizationV2Session.reset();
  tasks_.start([this, key](std::shared_ptr<ModelTask> task) { return finishEndInBackground(std::move(task), key); });
}

asio::awaitable<void> SessionsPart::finishEndInBackground(std::shared_ptr<ModelTask> task, std::string key) {
  // Cancelled at the model's end, before anything of the part is touched.
  if (task->isCancelled()) co_return;
  auto owner = tasks_.holdOwner();
  if (!owner) co_return;
  (void)co_await finishPendingLocalAuthorizationV2End(std::move(key), false);
}

asio::awaitable<bool> SessionsPart::endCurrentLocalAuthorizationV2Session() {
  if (!localAuthorizationV2Session) co_return true;
  if (!pendingEnds_.insert(*localAuthorizationV2Session)) co_return false;
  const std::string key = localAuthorizationV2Session->entryKey();
  localAuthorizationV2Session.reset();
  co_return co_await finishPendingLocalAuthorizationV2End(key, false);
}

asio::awaitable<void> SessionsPart::parkAndEndLocalAuthorizationV2Binding(
    VantrelLocalAuthorizationV2SessionBinding binding) {
  if (!pendingEnds_.insert(binding)) {
    (void)co_await binding.session.end();
    co_return;
  }
  (void)co_await finishPendingLocalAuthorizationV2End(binding.entryKey(), false);
}

asio::awaitable<void> SessionsPart::cleanUpLocalAuthorizationOnBackground() {
  for (const auto& key : pendingEnds_.keys()) {
    auto parked = pendingEnds_.binding(key);
    if (!parked) continue;
    if (co_await parked->session.endWithoutDisambiguation()) pendingEnds_.remove(key, parked->session.id);
  }
  if (!localAuthorizationV2Session) co_return;
  if (!pendingEnds_.insert(*localAuthorizationV2Session)) co_return;
  const std::string key = localAuthorizationV2Session->entryKey();
  localAuthorizationV2Session.reset();
  (void)co_await finishPendingLocalAuthorizationV2End(key, true);
}

}  // namespace vantrel
