#include "agent/coordinator/AgentCoordinator.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/this_coro.hpp>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

#include "agent/commands/HostCommandExecutor.h"
#include "core/approval/KeyPinning.h"
#include "core/concurrency/Tasks.h"
#include "core/encoding/Base64.h"
#include "core/identity/DeviceIdentity.h"
#include "core/identity/SessionCrypto.h"
#include "core/model/Devices.h"
#include "core/model/Enrollment.h"
#include "core/model/Snapshot.h"
#include "core/services/CommandExecution.h"
#include "core/services/HostAgent.h"
#include "core/services/RunCommandToEnd.h"
#include "core/storage/TokenStore.h"
#include "core/util/SwitchWord.h"
#include "core/util/Text.h"

namespace vantrel {

namespace {

CoordinatorError fromControlPlane(const ControlPlaneError& error) {
  const TransferError* transfer = error.transferError();
  return CoordinatorError{error.description(), transfer && transfer->kind == TransferError::Kind::cancelled};
}

asio::awaitable<bool> isCancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

const CoordinatorError kStoppedError{"stopped", true};

bool isAbort(const std::system_error& error) { return error.code() == asio::error::operation_aborted; }

asio::awaitable<void> stopPublisher(std::shared_ptr<StreamingSessionPublisher> publisher) {
  co_await publisher->stop();
}

asio::awaitable<void> endActiveSessions(VantrelAPIClient api, TokenStore& tokenStore) {
  auto token = tokenStore.read(VantrelTokenKey::agentToken);
  if (!token || !token->has_value() || (*token)->empty()) co_return;
  auto active = co_await api.activeAgentSessions(**token);
  if (!active) co_return;
  for (const auto& session : active->sessions) {
    (void)co_await api.endAgentSession(**token, session.id, std::string(sessionEndReason::kEmergencyStop));
  }
}

}  // namespace

bool isCloudAgentEnabled(const EnvironmentLookup& environment) {
  auto value = environment(kCloudAgentVariable);
  return parseSwitchWord(value) == true;
}

std::optional<std::string> metadataText(const JSONObject& metadata, std::string_view key) {
  auto it = metadata.find(std::string(key));
  if (it == metadata.end()) return std::nullopt;
  const std::string* text = it->second.asString();
  if (!text || text->empty()) return std::nullopt;
  return *text;
}

bool prefersNativeVideoToolbox(const RemoteSession& session) {
  auto requested = metadataText(session.metadata, "requestedVideoTransport");
  if (!requested) return false;
  return asciiLowercased(trimmedWhitespaceAndNewlines(*requested)) ==
         VantrelVideoTransportMode(VantrelVideoTransportMode::nativeVideoToolbox).rawValue();
}

std::map<std::string, std::string> controllerPublicKeysBySession(const std::vector<RemoteSession>& sessions) {
  std::map<std::string, std::string> keys;
  for (const auto& session : sessions) {
    if (auto key = metadataText(session.metadata, "controllerPublicKey")) keys[session.id] = *key;
  }
  return keys;
}

AgentCoordinator::AgentCoordinator(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      status_(AgentRuntimeStatus::initial()),
      account_(deps_.main, deps_.clock, deps_.api, deps_.tokenStore) {}

AgentCoordinator::~AgentCoordinator() {
  if (loopTasks_) loopTasks_->cancelAll();
}

void AgentCoordinator::setStatus(AgentRuntimeStatus status) {
  status_ = std::move(status);
  if (onStatusChange) onStatusChange(AgentRuntimeStatus(status_));
}

void AgentCoordinator::setLastErrorThenDegraded(const std::string& error, const std::string& message) {
  AgentRuntimeStatus next = status_;
  next.lastError = error;
  setStatus(next);
  next.connection = AgentConnectionState::degraded(message);
  setStatus(std::move(next));
}

bool AgentCoordinator::isRunning() const { return loopTasks_ && loopTasks_->running() > 0; }

void AgentCoordinator::whenLoopEnded(std::function<void()> ended) {
  VANTREL_ASSERT_MAIN(deps_.main);
  if (!isRunning()) {
    ended();
    return;
  }
  loopEndWaiters_.push_back(std::move(ended));
}

void AgentCoordinator::start() {
  VANTREL_ASSERT_MAIN(deps_.main);
  // A stopped loop may not have ended yet; it no longer counts.
  if (loopTasks_ && !loopTasks_->cancelled() && loopTasks_->running() > 0) return;
  stopRequested_ = false;
  // A group that was cancelled cancels whatever it is given later.
  loopTasks_ = std::make_unique<TaskGroup>();
  loopTasks_->spawn(deps_.main.asioExecutor(), runLoop(),
                    [this, alive = std::weak_ptr<int>(lifetime_)](std::exception_ptr) {
                      // A loop started after a stop may still run.
                      if (!alive.lock() || isRunning()) return;
                      for (auto& ended : std::exchange(loopEndWaiters_, {})) ended();
                    });
}

void AgentCoordinator::stop() { stopSequence(kCloudAgentStoppedReason); }

void AgentCoordinator::emergencyStop() {
  stopSequence(kCloudAgentEmergencyStopReason);
  asio::co_spawn(deps_.main.asioExecutor(), endActiveSessions(deps_.api, deps_.tokenStore), asio::detached);
}

void AgentCoordinator::stopSequence(std::string_view releaseReason) {
  VANTREL_ASSERT_MAIN(deps_.main);
  stopRequested_ = true;
  if (loopTasks_) loopTasks_->cancelAll();
  if (!webRTCPublishers_.empty() || !nativeVideoPublishers_.empty()) {
    std::fprintf(stderr, "vantrel: the hosted agent stops (%.*s) with %zu streaming sessions\n",
                 static_cast<int>(releaseReason.size()), releaseReason.data(),
                 webRTCPublishers_.size() + nativeVideoPublishers_.size());
  }

  for (PublisherTable* publishers : {&webRTCPublishers_, &nativeVideoPublishers_}) {
    PublisherTable stopping;
    stopping.swap(*publishers);
    for (auto& [id, publisher] : stopping) {
      asio::co_spawn(deps_.main.asioExecutor(), stopPublisher(publisher), asio::detached);
    }
  }

  InputHoldRegistry& holds = deps_.commandExecutor.inputHolds();
  std::vector<InputHoldRegistry::SessionKey> holding;
  {
    std::lock_guard guard(holds.lock());
    holding = holds.holdingSessionIds();
  }
  if (!holding.empty()) (void)holds.release(holding, std::string(releaseReason), true);
  deps_.commandExecutor.resetGamepadState();

  AgentRuntimeStatus next = status_;
  next.connection = AgentConnectionState::stopped();
  setStatus(std::move(next));
}

std::vector<std::string> AgentCoordinator::webRTCSessionIds() const {
  std::vector<std::string> ids;
  for (const auto& [id, publisher] : webRTCPublishers_) ids.push_back(id);
  return ids;
}

std::vector<std::string> AgentCoordinator::nativeVideoSessionIds() const {
  std::vector<std::string> ids;
  for (const auto& [id, publisher] : nativeVideoPublishers_) ids.push_back(id);
  return ids;
}

// ---- the loop ----

asio::awaitable<void> AgentCoordinator::runLoop() {
  if (!isCloudAgentEnabled(deps_.environment)) {
    AgentRuntimeStatus off;
    off.connection = AgentConnectionState::online(deps_.hostName);
    setStatus(std::move(off));
    co_return;
  }

  std::string deviceName = deps_.hostName;
  std::optional<AgentRuntimeStatus::Time> lastHeartbeat;
  Clock::Instant nextHeartbeat = Clock::Instant::min();
  Clock::Instant nextFrame = Clock::Instant::min();

  while (!(co_await isCancelled())) {
    std::optional<CoordinatorResult<SessionPassCounts>> outcome;
    try {
      outcome.emplace(co_await runCycleSteps(deviceName, lastHeartbeat, nextHeartbeat, nextFrame));
    } catch (const std::system_error& error) {
      if (isAbort(error)) co_return;
      outcome.emplace(Unexpected{CoordinatorError{error.what(), false}});
    } catch (const std::exception& error) {
      outcome.emplace(Unexpected{CoordinatorError{error.what(), false}});
    }

    if (*outcome) {
      if (stopRequested_) co_return;
      const SessionPassCounts& counts = outcome->value();
      AgentRuntimeStatus next;
      next.connection = AgentConnectionState::online(deviceName);
      next.lastHeartbeatAt = lastHeartbeat;
      next.activeSessions = counts.activeSessions;
      next.pendingCommands = counts.pendingCommands;
      next.activeWebRTCSessions = counts.webRTCSessions;
      next.activeNativeVideoToolboxSessions = counts.nativeVideoSessions;
      next.uploadedScreenFrames = counts.uploadedScreenFrames;
      next.lastScreenFrameUploadedAt =
          counts.uploadedScreenFrames >= 1 ? std::optional(deps_.clock.wallNow()) : status_.lastScreenFrameUploadedAt;
      setStatus(std::move(next));
      try {
        co_await sleepFor(deps_.sleeper, counts.activeSessions >= 1 ? Sleeper::Duration(kActiveCadence)
                                                                    : Sleeper::Duration(kIdleCadence));
      } catch (const std::system_error&) {
        co_return;
      }
      continue;
    }

    if (outcome->error().cancelled) co_return;
    setLastErrorThenDegraded(outcome->error().description, outcome->error().description);
    try {
      co_await sleepFor(deps_.sleeper, kFailureBackOff);
    } catch (const std::system_error&) {
      // The loop condition sees the cancellation.
    }
  }
}

asio::awaitable<CoordinatorResult<SessionPassCounts>> AgentCoordinator::runCycleSteps(
    std::string& deviceName, std::optional<AgentRuntimeStatus::Time>& lastHeartbeat, Clock::Instant& nextHeartbeat,
    Clock::Instant& nextFrame) {
  auto token = co_await ensureEnrolled();
  if (!token) co_return Unexpected{token.error()};

  if (deps_.clock.now() >= nextHeartbeat) {
    HeartbeatPayload payload = deps_.snapshots.heartbeatPayload();
    auto reply = co_await deps_.api.heartbeat(*token, std::move(payload));
    if (!reply) co_return Unexpected{fromControlPlane(reply.error())};
    deviceName = reply->device.name;
    lastHeartbeat = deps_.clock.wallNow();
    nextHeartbeat = deps_.clock.now() + kHeartbeatInterval;
  }

  const bool framesDue = deps_.clock.now() >= nextFrame;
  auto counts = co_await processSessions(*token, framesDue);
  if (!counts) co_return Unexpected{counts.error()};
  if (framesDue) nextFrame = deps_.clock.now() + kFallbackFrameInterval;
  co_return counts;
}

// ---- enrolment ----

asio::awaitable<CoordinatorResult<std::string>> AgentCoordinator::ensureEnrolled() {
  // An empty stored token is no credential: it would only earn 401s.
  auto readToken = [this]() -> CoordinatorResult<std::optional<std::string>> {
    auto stored = deps_.tokenStore.read(VantrelTokenKey::agentToken);
    if (!stored) return Unexpected{CoordinatorError{stored.error().description(), false}};
    if (stored->has_value() && (*stored)->empty()) return std::optional<std::string>();
    return *stored;
  };

  auto stored = readToken();
  if (!stored) co_return Unexpected{stored.error()};
  if (stored->has_value()) co_return **stored;

  auto identity = DeviceIdentity::loadOrCreate(deps_.tokenStore);
  if (!identity) co_return Unexpected{CoordinatorError{identity.error().description(), false}};
  EnrollmentRequestPayload payload = deps_.snapshots.enrollmentPayload(identity->publicKeyBase64URL());
  auto created = co_await deps_.api.createEnrollmentRequest(std::move(payload));
  if (!created) co_return Unexpected{fromControlPlane(created.error())};
  const std::string requestId = created->request.id;
  const std::string code = created->code;

  AgentRuntimeStatus pairing = status_;
  pairing.connection = AgentConnectionState::pairing(code, created->request.expiresAt);
  setStatus(std::move(pairing));

  while (true) {
    if (co_await isCancelled()) co_return Unexpected{CoordinatorError{"cancelled", true}};
    co_await sleepFor(deps_.sleeper, kEnrollmentPollInterval);
    auto again = readToken();
    if (!again) co_return Unexpected{again.error()};
    if (again->has_value()) co_return **again;

    auto claim = co_await deps_.api.claimEnrollmentRequest(requestId, code);
    if (!claim) co_return Unexpected{fromControlPlane(claim.error())};
    if (claim->agentToken) {
      auto written = deps_.tokenStore.write(*claim->agentToken, VantrelTokenKey::agentToken);
      if (!written) co_return Unexpected{CoordinatorError{written.error().description(), false}};
      co_return *claim->agentToken;
    }
    const std::string& requestStatus = claim->request.status;
    if (requestStatus == enrollmentStatus::kDenied || requestStatus == enrollmentStatus::kExpired) {
      co_return Unexpected{CoordinatorError{AgentError{requestStatus}.description(), false}};
    }
  }
}

// ---- sessions ----

bool AgentCoordinator::checkControllerPublicKey(const RemoteSession& session) {
  auto key = metadataText(session.metadata, "controllerPublicKey");
  auto pinned =
      VantrelKeyPinning(deps_.tokenStore)
          .pinControllerPublicKey(session.controllerId, key ? std::optional<std::string_view>(*key) : std::nullopt);
  if (pinned) return true;
  const std::string description = pinned.error().description();
  setLastErrorThenDegraded(description, std::string(kSecurityBlockPrefix) + description);
  return false;
}

asio::awaitable<CoordinatorResult<SessionPassCounts>> AgentCoordinator::processSessions(std::string agentToken,
                                                                                        bool framesDue) {
  // 1. Offers.
  auto pending = co_await deps_.api.pendingAgentSessions(agentToken);
  if (!pending) co_return Unexpected{fromControlPlane(pending.error())};
  std::int64_t accepted = 0;
  for (const RemoteSession& offer : pending->sessions) {
    if (!checkControllerPublicKey(offer)) {
      (void)co_await deps_.api.endAgentSession(agentToken, offer.id,
                                               std::string(sessionEndReason::kControllerPublicKeyMismatch));
      continue;
    }
    std::vector<std::string> missing = deps_.missingSessionPermissions();
    if (!missing.empty()) {
      (void)co_await deps_.api.endAgentSession(agentToken, offer.id, hostAgent::missingPermissionsEndReason(missing));
      continue;
    }
    if (stopRequested_) co_return Unexpected{kStoppedError};
    const bool native = prefersNativeVideoToolbox(offer);
    JSONObject metadata = hostAgent::acceptanceMetadata(
        trimmedWhitespaceAndNewlines(metadataText(offer.metadata, "requestedVideoTransport").value_or("")),
        native ? VantrelVideoTransportMode(VantrelVideoTransportMode::nativeVideoToolbox).rawValue()
               : VantrelVideoTransportMode(VantrelVideoTransportMode::webRTC).rawValue(),
        deps_.agentVersion);
    auto acceptedReply = co_await deps_.api.acceptAgentSession(agentToken, offer.id, std::move(metadata));
    if (!acceptedReply) co_return Unexpected{fromControlPlane(acceptedReply.error())};
    ++accepted;
  }

  // 2. Active sessions, checked again.
  auto active = co_await deps_.api.activeAgentSessions(agentToken);
  if (!active) co_return Unexpected{fromControlPlane(active.error())};
  std::vector<std::string> missing = deps_.missingSessionPermissions();
  std::vector<RemoteSession> checked;
  for (const RemoteSession& session : active->sessions) {
    if (!checkControllerPublicKey(session)) {
      (void)co_await deps_.api.endAgentSession(agentToken, session.id,
                                               std::string(sessionEndReason::kControllerPublicKeyMismatch));
    } else if (!missing.empty()) {
      (void)co_await deps_.api.endAgentSession(agentToken, session.id, hostAgent::missingPermissionsEndReason(missing));
    } else {
      checked.push_back(session);
    }
  }

  // 3. Only the newest session is served.
  std::vector<RemoteSession> served = co_await endSupersededSessions(agentToken, checked);

  // 4. Input held for sessions no longer served, or idle too long, is let go.
  std::set<std::string> servedIds;
  for (const auto& session : served) servedIds.insert(session.id);
  deps_.commandExecutor.pruneGamepadStreams(servedIds);
  (void)deps_.commandExecutor.releaseInputHoldsForVanishedSessions(servedIds);
  (void)deps_.commandExecutor.releaseStaleInputHolds(deps_.commandExecutor.inputHolds().now());

  // 5. Publishers.
  std::vector<RemoteSession> nativeList;
  std::vector<RemoteSession> webRTCList;
  for (const auto& session : served) (prefersNativeVideoToolbox(session) ? nativeList : webRTCList).push_back(session);
  const auto webRTCCount = static_cast<std::int64_t>(webRTCList.size());
  const auto nativeCount = static_cast<std::int64_t>(nativeList.size());
  co_await reconcileWebRTCSessions(agentToken, std::move(webRTCList));
  co_await reconcileNativeVideoSessions(agentToken, std::move(nativeList));

  // 6. At most one fallback frame.
  std::int64_t uploaded = 0;
  if (framesDue && !served.empty()) {
    auto payload = makeFallbackFramePayload(served.front());
    if (!payload) co_return Unexpected{payload.error()};
    if (payload->has_value()) {
      auto reply = co_await deps_.api.uploadScreenFrame(agentToken, served.front().id, std::move(**payload));
      if (!reply) co_return Unexpected{fromControlPlane(reply.error())};
      uploaded = 1;
    }
  }

  // 7. Commands. Only the served session's: a session superseded in this
  // cycle was just ended, and its queued commands must not act any more.
  auto fetched = co_await runCommands(agentToken, served);
  if (!fetched) co_return Unexpected{fetched.error()};

  SessionPassCounts counts;
  counts.activeSessions = std::max(static_cast<std::int64_t>(served.size()), accepted);
  counts.pendingCommands = *fetched;
  counts.webRTCSessions = webRTCCount;
  counts.nativeVideoSessions = nativeCount;
  counts.uploadedScreenFrames = uploaded;
  co_return counts;
}

asio::awaitable<CoordinatorResult<std::int64_t>> AgentCoordinator::runCommands(
    std::string agentToken, std::vector<RemoteSession> servedSessions) {
  const std::map<std::string, std::string> keys = controllerPublicKeysBySession(servedSessions);
  auto fetched = co_await deps_.api.agentCommands(agentToken, kCommandFetchLimit);
  if (!fetched) co_return Unexpected{fromControlPlane(fetched.error())};
  for (const RemoteCommand& command : fetched->commands) {
    if (stopRequested_) co_return Unexpected{kStoppedError};
    CommandOutcome outcome;
    auto key = keys.find(command.sessionId);
    if (key == keys.end() || key->second.empty()) {
      outcome = failedOutcome(command_reason::missingPinnedControllerPublicKey);
    } else if (command.type == kEncryptedCommandType) {
      outcome = co_await runCommandToEnd(
          [&] { return deps_.commandExecutor.execute(command.payload, command.sessionId, key->second); });
    } else {
      outcome.status = std::string(commandStatus::kFailed);
      outcome.result = JSONObject{{"type", JSONValue::string(command.type)},
                                  {"reason", JSONValue::string(std::string(command_reason::plaintextCommandRejected))}};
    }
    auto completed = co_await deps_.api.completeCommand(agentToken, command.id, std::move(outcome.status),
                                                        std::move(outcome.result));
    if (!completed) co_return Unexpected{fromControlPlane(completed.error())};
  }
  co_return static_cast<std::int64_t>(fetched->commands.size());
}

// ---- supersession and publishers ----

namespace {
const std::string& recencyKey(const RemoteSession& session) {
  return session.acceptedAt ? *session.acceptedAt : session.createdAt;
}
}  // namespace

bool AgentCoordinator::isNewerSession(const RemoteSession& a, const RemoteSession& b) {
  return recencyKey(a) > recencyKey(b);
}

asio::awaitable<std::vector<RemoteSession>> AgentCoordinator::endSupersededSessions(
    std::string agentToken, std::vector<RemoteSession> sessions) {
  if (sessions.size() < 2) co_return sessions;
  std::stable_sort(sessions.begin(), sessions.end(), &AgentCoordinator::isNewerSession);
  for (std::size_t i = 1; i < sessions.size(); ++i) {
    (void)co_await deps_.api.endAgentSession(agentToken, sessions[i].id,
                                             std::string(sessionEndReason::kSupersededByNewerSession));
  }
  co_return std::vector<RemoteSession>{sessions.front()};
}

asio::awaitable<void> AgentCoordinator::reconcileWebRTCSessions(std::string agentToken,
                                                                std::vector<RemoteSession> sessions) {
  co_await reconcile(Kind::webRTC, std::move(agentToken), std::move(sessions));
}

asio::awaitable<void> AgentCoordinator::reconcileNativeVideoSessions(std::string agentToken,
                                                                     std::vector<RemoteSession> sessions) {
  co_await reconcile(Kind::nativeVideo, std::move(agentToken), std::move(sessions));
}

asio::awaitable<void> AgentCoordinator::reconcile(Kind kind, std::string agentToken,
                                                  std::vector<RemoteSession> sessions) {
  std::set<std::string> wanted;
  for (const auto& session : sessions) wanted.insert(session.id);

  const PublisherTable snapshot = table(kind);
  for (const auto& [id, publisher] : snapshot) {
    if (wanted.contains(id)) continue;
    std::fprintf(stderr, "vantrel: a hosted session is no longer active; its %s publisher stops\n",
                 kind == Kind::webRTC ? "WebRTC" : "native video");
    co_await publisher->stop();
    table(kind).erase(id);
  }

  for (const auto& session : sessions) {
    if (stopRequested_) co_return;
    if (table(kind).contains(session.id)) continue;
    std::shared_ptr<StreamingSessionPublisher> publisher;
    if (kind == Kind::webRTC) {
      auto policyText = metadataText(session.metadata, "connectionPolicy");
      publisher = deps_.publishers.makeWebRTCPublisher(
          deps_.api, agentToken, session.id,
          VantrelConnectionPolicy::parse(policyText ? std::optional<std::string_view>(*policyText) : std::nullopt),
          metadataText(session.metadata, "controllerPublicKey"), nullptr);
    } else {
      publisher = deps_.publishers.makeNativeVideoPublisher(deps_.api, agentToken, session, nullptr);
    }
    std::weak_ptr<int> alive = lifetime_;
    std::weak_ptr<StreamingSessionPublisher> weakPublisher = publisher;
    publisher->setOnDidStop([this, alive, weakPublisher, kind, sessionId = session.id] {
      auto strong = weakPublisher.lock();
      if (alive.expired() || !strong) return;
      removePublisherIfCurrent(kind, sessionId, strong.get());
    });
    table(kind)[session.id] = publisher;
    publisher->start();
  }
}

void AgentCoordinator::removePublisherIfCurrent(Kind kind, const std::string& sessionId,
                                                const StreamingSessionPublisher* publisher) {
  auto it = table(kind).find(sessionId);
  if (it != table(kind).end() && it->second.get() == publisher) table(kind).erase(it);
}

// ---- fallback frames ----

CoordinatorResult<std::optional<ScreenFramePayload>> AgentCoordinator::makeFallbackFramePayload(
    const RemoteSession& session) {
  auto controllerKey = metadataText(session.metadata, "controllerPublicKey");
  if (!controllerKey) return std::optional<ScreenFramePayload>();
  auto captured = deps_.captureScreenFrame();
  if (!captured) return Unexpected{CoordinatorError{captured.error(), false}};
  if (!captured->has_value()) return std::optional<ScreenFramePayload>();
  const ScreenFramePayload& frame = **captured;
  auto jpeg = dataFromBase64(frame.imageBase64);
  if (!jpeg) return std::optional<ScreenFramePayload>();
  auto identity = DeviceIdentity::loadOrCreate(deps_.tokenStore);
  if (!identity) return Unexpected{CoordinatorError{identity.error().description(), false}};
  auto sealed = VantrelSessionCrypto::sealScreenFrame(*jpeg, *identity, *controllerKey, session.id);
  if (!sealed) return Unexpected{CoordinatorError{sealed.error().description(), false}};

  ScreenFramePayload payload;
  payload.format = std::string(kSealedFrameFormat);
  payload.contentFormat = std::string(kFrameContentFormat);
  payload.encryption = std::string(VantrelSessionCrypto::algorithm);
  payload.imageBase64 = base64EncodedString(*sealed);
  payload.width = frame.width;
  payload.height = frame.height;
  payload.displayWidth = frame.displayWidth;
  payload.displayHeight = frame.displayHeight;
  payload.byteLength = static_cast<std::int64_t>(sealed->size());
  payload.capturedAt = frame.capturedAt;
  return std::optional<ScreenFramePayload>(std::move(payload));
}

}  // namespace vantrel
