#include "core/localauth/HostAuthorization.h"

#include <algorithm>
#include <limits>

#include "core/concurrency/NewStrand.h"
#include "core/identity/Digest.h"
#include "core/localauth/HostAuthorizationState.h"
#include "core/util/Text.h"

namespace vantrel {

namespace {

using LAError = VantrelLocalAuthorizationError;
using Mode = VantrelLocalAuthorizationRolloutMode;
using Host = VantrelLocalAuthorizationHost;
using State = Host::State;
using HostError = Host::Error;

constexpr std::uint64_t kLargestEpoch = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kCeremonyRandomBytes = LocalAuthorizationCeremonyIssuer::randomByteCount;
constexpr std::size_t kIdRandomBytes = 16;

Unexpected<HostError> failure(LAError e) { return Unexpected{HostError(e)}; }

Bytes randomIdBytes(State& st) { return st.configuration.randomBytes(kIdRandomBytes); }

void notifyLifecycle(State& st, VantrelLocalAuthorizationSessionLifecycleEvent event) {
  if (st.configuration.sessionLifecycleObserver) st.configuration.sessionLifecycleObserver(event);
}

// ---- owner approval ----

Result<std::string, HostError> controllerApprovalDecision(State& st, const std::string& ownerId, bool recordOwner) {
  auto stored = st.tokenStore().read(VantrelTokenKey::accountOwnerId);
  if (!stored) return Unexpected{HostError(stored.error())};
  const bool hasOwner = stored.value() && !trimmedWhitespaceAndNewlines(*stored.value()).empty();
  if (hasOwner) {
    if (*stored.value() != ownerId) return failure(LAError::authorizationFailed);
  } else if (recordOwner) {
    if (auto written = st.tokenStore().write(ownerId, VantrelTokenKey::accountOwnerId); !written) {
      return Unexpected{HostError(written.error())};
    }
  } else {
    return failure(LAError::authorizationFailed);
  }
  auto bucket = st.ledger.credentialIdentity(VantrelControllerApproval::CredentialKind::accountOwner, ownerId);
  if (!bucket) return Unexpected{HostError(bucket.error())};
  return std::move(bucket).value();
}

std::optional<EnrollmentApprovalGuidance> guidanceFor(VantrelControllerApprovalDecision::Kind kind) {
  using Kind = VantrelControllerApprovalDecision::Kind;
  switch (kind) {
    case Kind::approved: return std::nullopt;
    case Kind::awaitingOwnerApproval: return EnrollmentApprovalGuidance::awaitingOwnerApproval;
    case Kind::unknown:
    case Kind::refused: return EnrollmentApprovalGuidance::refused;
    case Kind::queueFull: return EnrollmentApprovalGuidance::queueFull;
    case Kind::ledgerUnreadable: return EnrollmentApprovalGuidance::approvalsUnavailable;
  }
  return EnrollmentApprovalGuidance::refused;
}

Result<std::optional<EnrollmentApprovalGuidance>, HostError> approvalGuidance(State& st,
                                                                              const std::string& controllerId,
                                                                              const std::string& identityKey,
                                                                              const std::string& ownerId,
                                                                              const std::string& firstSeenAddress) {
  auto bucket = controllerApprovalDecision(st, ownerId, true);
  if (!bucket) return Unexpected{bucket.error()};
  auto decision = st.ledger.decision(*bucket, identityKey);
  if (!decision) return Unexpected{HostError(decision.error())};
  VantrelControllerApprovalDecision current = *decision;
  if (current.kind() == VantrelControllerApprovalDecision::Kind::unknown) {
    auto admission = st.ledger.admit(*bucket, identityKey, firstSeenAddress, st.clock().wallNow());
    if (!admission) return Unexpected{HostError(admission.error())};
    current = admission->decision;
    if (admission->recorded && current.kind() == VantrelControllerApprovalDecision::Kind::awaitingOwnerApproval &&
        st.configuration.controllerApprovalObserver) {
      st.configuration.controllerApprovalObserver(VantrelLocalAuthorizationControllerApprovalEvent{
          controllerId, *bucket, current.fingerprint().value_or(""), firstSeenAddress});
    }
  }
  return guidanceFor(current.kind());
}

// ---- construction ----

Status<HostError> purgeLegacyCredentials(TokenStore& store) {
  for (auto key : {VantrelTokenKey::localPairingCode, VantrelTokenKey::directAccessSecret}) {
    if (!store.remove(key)) return failure(LAError::updateRequired);
  }
  for (auto key : {VantrelTokenKey::localPairingCode, VantrelTokenKey::directAccessSecret}) {
    auto left = store.read(key);
    if (!left || left.value()) return failure(LAError::updateRequired);
  }
  return {};
}

// A new epoch at floor 2 with the legacy purge due.
Status<HostError> raiseToFloorTwo(HostPersistedState& state) {
  if (state.epoch == kLargestEpoch) return failure(LAError::updateRequired);
  state.epoch += 1;
  state.protocolFloor = 2;
  state.legacyPurgePending = true;
  return {};
}

// ---- discovery and establishment ----

std::optional<Clock::WallTime> verifyCeremony(State& st, const std::string& ceremonyId, const std::string& challenge) {
  auto expiry = st.ceremonyIssuer.verify(ceremonyId, challenge, st.clock().wallNow());
  if (!expiry || st.consumedCeremonies.isConsumed(ceremonyId)) return std::nullopt;
  return expiry;
}

std::size_t newControllerReservations(const State& st, const std::string* excludingAssertion) {
  std::size_t count = 0;
  for (const auto& [assertionId, reservation] : st.enrollmentReservations) {
    if (excludingAssertion && assertionId == *excludingAssertion) continue;
    if (reservation.reservesNewController) ++count;
  }
  return count;
}

Result<VantrelEstablishmentReply, HostError> signedEnrollmentReply(State& st, EnrollmentReply reply) {
  if (!signEnrollmentReply(reply, st.identity)) return failure(LAError::authorizationFailed);
  auto encoded = encodeEstablishmentReply(reply);
  if (!encoded) return failure(encoded.error());
  return std::move(encoded).value();
}

asio::awaitable<Result<VantrelEstablishmentReply, HostError>> enroll(std::shared_ptr<Host> host,
                                                                     VantrelEstablishmentMessage message,
                                                                     std::string firstSeenAddress) {
  State& st = HostActor::state(*host);
  const auto refused = [] { return failure(LAError::authorizationFailed); };

  HostActor::sweepAndPersist(st);
  HostActor::startCleanupTask(host);

  auto request = decodeEnrollmentRequest(message);
  if (!request || request->kind != EstablishmentKind::enrollment) co_return refused();
  const VantrelLocalAuthorizationAssertionClaims& claims = request->claims;
  if (claims.protocolVersion != VantrelLocalAuthorizationV2::protocolVersion ||
      claims.purpose != VantrelLocalAuthorizationV2::enrollmentPurpose || claims.hostId != host->hostId() ||
      claims.hostIdentityKey != host->hostIdentityKey() || !(claims.expiresAt > st.clock().wallNow())) {
    co_return refused();
  }
  if (!verifyCeremony(st, claims.ceremonyId, claims.challenge)) co_return refused();
  if (!st.consumedCeremonies.hasRoom(claims.ceremonyId)) co_return refused();
  if (st.persisted.consumedAssertionExpiries.contains(claims.assertionId)) co_return refused();
  if (!verifyTranscriptSignature(claims.controllerProof, assertionProofTranscript(claims),
                                 claims.controllerIdentityKey)) {
    co_return refused();
  }
  if (!verifyEnrollmentRequest(*request)) co_return refused();

  const std::string controllerId = claims.controllerId;
  const std::string assertionId = claims.assertionId;
  auto enrolled = st.persisted.controllers.find(controllerId);
  const bool wasEnrolled = enrolled != st.persisted.controllers.end();
  if (wasEnrolled && enrolled->second.identityKey != claims.controllerIdentityKey) {
    co_return failure(LAError::pairingRequired);
  }
  if (!wasEnrolled && st.persisted.controllers.size() + newControllerReservations(st, nullptr) >
                          HostPersistedState::maxControllers - 1) {
    co_return refused();
  }
  if (st.persisted.consumedAssertionExpiries.size() + st.enrollmentReservations.size() >
      HostPersistedState::maxConsumedAssertions - 1) {
    co_return refused();
  }
  if (st.enrollmentReservations.size() >= Host::maxEnrollmentReservations) co_return refused();
  if (st.enrollmentReservations.contains(assertionId)) co_return refused();
  for (const auto& [id, reservation] : st.enrollmentReservations) {
    if (reservation.controllerId == controllerId) co_return refused();
  }

  st.enrollmentReservations[assertionId] = EnrollmentReservation{controllerId, !wasEnrolled};
  // From here on every way out gives the reservation back.
  const auto release = [&st, assertionId] { st.enrollmentReservations.erase(assertionId); };
  const auto fail = [&](HostError error) {
    release();
    return Unexpected{std::move(error)};
  };

  std::string enrollmentId;
  if (wasEnrolled) {
    enrollmentId = enrolled->second.enrollmentId;
  } else {
    auto made = enrollmentIdFromRandomBytes(randomIdBytes(st));
    if (!made) co_return fail(made.error());
    enrollmentId = std::move(made).value();
  }
  if (!wasEnrolled) {
    if (!st.redemptionBudget.canSpend(firstSeenAddress, st.clock().now())) co_return fail(LAError::authorizationFailed);
    st.redemptionBudget.spend(firstSeenAddress, st.clock().now());
  }

  auto token = st.configuration.accountSessionToken
                   ? st.configuration.accountSessionToken()
                   : Result<std::string, HostError>(failure(LAError::authorizationFailed));
  if (!token) co_return fail(token.error());
  std::optional<VantrelNativeAccountSessionBinding> binding;
  if (st.configuration.nativeSessionBinding) {
    auto bound = st.configuration.nativeSessionBinding();
    if (!bound) co_return fail(bound.error());
    binding = std::move(bound).value();
  }
  if (!st.configuration.assertionRedeemer) co_return fail(LAError::authorizationFailed);

  // The actor is free while the hosted API answers; everything it can change
  // is checked again below.
  // A redemption that throws (the caller's cancellation included) must not
  // leave the reservation behind.
  Result<HostAssertionRedemption, LAError> redemption = Unexpected{LAError::authorizationFailed};
  try {
    redemption = co_await st.configuration.assertionRedeemer(request->assertion, claims, *token, binding);
  } catch (...) {
    redemption = Unexpected{LAError::authorizationFailed};
  }
  if (!redemption || !redemption->authorized || redemption->assertionId != assertionId) {
    co_return fail(LAError::authorizationFailed);
  }
  st.redemptionBudget.forgetPeer(firstSeenAddress);

  if (!st.admissionEnabled || !(claims.expiresAt > st.clock().wallNow())) co_return fail(LAError::authorizationFailed);
  auto ceremonyExpiry = verifyCeremony(st, claims.ceremonyId, claims.challenge);
  if (!ceremonyExpiry || !st.consumedCeremonies.hasRoom(claims.ceremonyId) ||
      st.persisted.consumedAssertionExpiries.contains(assertionId)) {
    co_return fail(LAError::authorizationFailed);
  }
  auto nowEnrolled = st.persisted.controllers.find(controllerId);
  const bool isEnrolled = nowEnrolled != st.persisted.controllers.end();
  if (!isEnrolled && st.persisted.controllers.size() + newControllerReservations(st, &assertionId) >
                         HostPersistedState::maxControllers - 1) {
    co_return fail(LAError::authorizationFailed);
  }
  if (st.persisted.consumedAssertionExpiries.size() + (st.enrollmentReservations.size() - 1) >
      HostPersistedState::maxConsumedAssertions - 1) {
    co_return fail(LAError::authorizationFailed);
  }
  if (isEnrolled && nowEnrolled->second.identityKey != claims.controllerIdentityKey) {
    co_return fail(LAError::pairingRequired);
  }
  if (isEnrolled && nowEnrolled->second.ownerId != redemption->ownerId) co_return fail(LAError::authorizationFailed);

  auto guidance =
      approvalGuidance(st, controllerId, claims.controllerIdentityKey, redemption->ownerId, firstSeenAddress);
  if (!guidance) co_return fail(guidance.error());

  EnrollmentReply reply;
  reply.kind = EstablishmentKind::enrollment;
  reply.protocolVersion = VantrelLocalAuthorizationV2::protocolVersion;
  reply.rolloutMode = st.persisted.rolloutMode;
  reply.protocolFloor = st.persisted.protocolFloor;
  reply.hostId = host->hostId();
  reply.hostIdentityKey = host->hostIdentityKey();
  reply.controllerId = controllerId;
  reply.controllerIdentityKey = claims.controllerIdentityKey;
  reply.enrollmentId = enrollmentId;
  reply.assertionId = assertionId;
  reply.ceremonyId = claims.ceremonyId;
  reply.redemptionWitness = redemption->redemptionWitness;

  if (*guidance) {
    // Not approved yet: nothing is recorded, the ceremony stays usable.
    reply.approvalGuidance = **guidance;
    auto answer = signedEnrollmentReply(st, std::move(reply));
    release();
    co_return answer;
  }

  HostPersistedState next = st.persisted;
  next.controllers[controllerId] = EnrolledController{claims.controllerIdentityKey, enrollmentId, redemption->ownerId};
  next.consumedAssertionExpiries[assertionId] = secondsSinceReferenceDate(claims.expiresAt);
  if (auto written = writeHostPersistedState(next, st.tokenStore()); !written) co_return fail(written.error());
  st.persisted = std::move(next);
  if (st.consumedCeremonies.hasRoom(claims.ceremonyId))
    st.consumedCeremonies.consume(claims.ceremonyId, *ceremonyExpiry);

  auto answer = signedEnrollmentReply(st, std::move(reply));
  release();
  co_return answer;
}

// The session itself, made under the approval ledger's lock.
Result<VantrelEstablishmentReply, HostError> createSession(const std::shared_ptr<Host>& host,
                                                           const SessionOpenRequest& request,
                                                           Clock::WallTime ceremonyExpiry) {
  State& st = HostActor::state(*host);
  const auto refused = [] { return failure(LAError::authorizationFailed); };
  HostActor::sweepAndPersist(st);
  HostActor::startCleanupTask(host);

  std::size_t ofController = 0;
  for (const auto& [id, session] : st.sessions) {
    if (session->controllerId == request.controllerId) ++ofController;
  }
  if (st.sessions.size() >= Host::maxSessions || ofController >= Host::maxSessionsPerController ||
      st.persisted.epoch == kLargestEpoch) {
    return refused();
  }
  if (!st.consumedCeremonies.hasRoom(request.ceremonyId)) return refused();
  st.consumedCeremonies.consume(request.ceremonyId, ceremonyExpiry);

  // The epoch moves in memory even when the write fails, so no epoch is
  // ever handed out twice.
  st.persisted.epoch += 1;
  if (!writeHostPersistedState(st.persisted, st.tokenStore())) return refused();

  auto madeId = sessionIdFromRandomBytes(randomIdBytes(st));
  if (!madeId) return refused();
  const std::string sessionId = std::move(madeId).value();
  const DeviceIdentity ephemeral = makeEphemeralKeyPair();

  SessionOpenReply reply;
  reply.kind = EstablishmentKind::session;
  reply.protocolVersion = VantrelLocalAuthorizationV2::protocolVersion;
  reply.rolloutMode = st.persisted.rolloutMode;
  reply.protocolFloor = st.persisted.protocolFloor;
  reply.hostId = host->hostId();
  reply.controllerId = request.controllerId;
  reply.enrollmentId = request.enrollmentId;
  reply.ceremonyId = request.ceremonyId;
  reply.intent = request.intent;
  reply.sessionId = sessionId;
  reply.epoch = st.persisted.epoch;
  reply.hostEphemeralKey = ephemeral.publicKeyBase64URL();

  auto keys = deriveSessionKeys(ephemeral, request.controllerEphemeralKey,
                                sessionOpenReplyTranscript(reply, request.controllerEphemeralKey));
  if (!keys) return refused();
  if (!signSessionOpenReply(reply, request.controllerEphemeralKey, st.identity)) return refused();
  auto encoded = encodeEstablishmentReply(reply);
  if (!encoded) return refused();

  auto session = std::make_shared<HostSession>();
  session->id = sessionId;
  session->controllerId = request.controllerId;
  session->epoch = st.persisted.epoch;
  session->intent = request.intent;
  session->receiveKey = keys->controllerToHost;
  session->sendKey = keys->hostToController;
  session->createdAt = session->lastActivityAt = st.clock().now();
  st.sessions[sessionId] = session;
  notifyLifecycle(st, VantrelLocalAuthorizationSessionLifecycleEvent::opened(sessionId));
  return std::move(encoded).value();
}

Result<VantrelEstablishmentReply, HostError> openSession(const std::shared_ptr<Host>& host,
                                                         const VantrelEstablishmentMessage& message) {
  State& st = HostActor::state(*host);
  const auto refused = [] { return failure(LAError::authorizationFailed); };

  auto request = decodeSessionOpenRequest(message);
  if (!request) return refused();
  if (request->kind != EstablishmentKind::session ||
      request->protocolVersion != VantrelLocalAuthorizationV2::protocolVersion ||
      request->purpose != VantrelLocalAuthorizationV2::sessionPurpose || request->hostId != host->hostId() ||
      request->hostIdentityKey != host->hostIdentityKey()) {
    return refused();
  }
  auto enrolled = st.persisted.controllers.find(request->controllerId);
  if (enrolled == st.persisted.controllers.end() || enrolled->second.identityKey != request->controllerIdentityKey ||
      enrolled->second.enrollmentId != request->enrollmentId) {
    return refused();
  }
  auto ceremonyExpiry = verifyCeremony(st, request->ceremonyId, request->challenge);
  if (!ceremonyExpiry) return refused();
  if (!verifySessionOpenRequest(*request)) return refused();
  if (!isKeyAgreementPublicKey(request->controllerEphemeralKey)) return refused();

  auto bucket = controllerApprovalDecision(st, enrolled->second.ownerId, false);
  if (!bucket) return Unexpected{bucket.error()};

  // The ledger lock is held from the approval check until the session is
  // registered, so an approval revoked meanwhile cannot slip through.
  std::optional<HostError> ownFailure;
  std::function<Result<VantrelEstablishmentReply, VantrelControllerApprovalError>()> create = [&] {
    auto made = createSession(host, *request, *ceremonyExpiry);
    if (!made) {
      ownFailure = made.error();
      return Result<VantrelEstablishmentReply, VantrelControllerApprovalError>(
          Unexpected{VantrelControllerApprovalError::caller("session open refused")});
    }
    return Result<VantrelEstablishmentReply, VantrelControllerApprovalError>(std::move(made).value());
  };
  auto opened =
      st.ledger.requireApprovedController<VantrelEstablishmentReply>(*bucket, request->controllerIdentityKey, create);
  if (ownFailure) return Unexpected{*ownFailure};
  if (!opened || !opened.value()) return failure(LAError::pairingRequired);
  return std::move(*opened.value());
}

asio::awaitable<Result<VantrelEstablishmentReply, HostError>> establishOnActor(std::shared_ptr<Host> host,
                                                                               VantrelEstablishmentMessage message,
                                                                               std::string firstSeenAddress) {
  State& st = HostActor::state(*host);
  if (!st.admissionEnabled) co_return failure(LAError::authorizationFailed);
  if (st.persisted.rolloutMode == Mode::disabled) co_return failure(LAError::updateRequired);
  auto kind = probeEstablishmentKind(message);
  if (!kind) co_return failure(LAError::authorizationFailed);
  if (*kind == EstablishmentKind::enrollment) {
    co_return co_await enroll(host, std::move(message), std::move(firstSeenAddress));
  }
  co_return openSession(host, message);
}

asio::awaitable<Result<VantrelDiscoveredHost, HostError>> discoverOnActor(std::shared_ptr<Host> host,
                                                                          std::string authorizationURL) {
  State& st = HostActor::state(*host);
  if (st.persisted.rolloutMode == Mode::disabled) co_return failure(LAError::updateRequired);
  HostActor::sweepAndPersist(st);
  HostActor::startCleanupTask(host);
  auto issued = st.ceremonyIssuer.issue(st.configuration.randomBytes(kCeremonyRandomBytes), st.clock().wallNow());
  if (!issued) co_return failure(LAError::authorizationFailed);
  VantrelDiscoveredHost answer;
  answer.hostId = host->hostId();
  answer.hostIdentityKey = host->hostIdentityKey();
  answer.authorizationURL = std::move(authorizationURL);
  answer.protocolVersion = VantrelLocalAuthorizationV2::protocolVersion;
  answer.rolloutMode = st.persisted.rolloutMode;
  answer.protocolFloor = st.persisted.protocolFloor;
  answer.ceremonyId = issued->ceremonyId;
  answer.challenge = issued->challenge;
  answer.expiresAt = issued->expiresAt;
  answer.manualPairingAvailable = false;
  co_return answer;
}

// ---- ending and resetting ----

asio::awaitable<std::vector<std::string>> endAllOnActor(std::shared_ptr<Host> host) {
  State& st = HostActor::state(*host);
  std::vector<std::string> ids;
  for (const auto& [id, session] : st.sessions) ids.push_back(id);
  for (const auto& id : ids) {
    auto found = st.sessions.find(id);
    if (found != st.sessions.end()) HostActor::endSession(st, found->second);
  }
  co_return ids;
}

asio::awaitable<Status<HostError>> resetAllOnActor(std::shared_ptr<Host> host) {
  State& st = HostActor::state(*host);
  st.admissionEnabled = false;
  std::vector<std::shared_ptr<HostSession>> open;
  for (const auto& [id, session] : st.sessions) open.push_back(session);
  for (const auto& session : open) HostActor::endSession(st, session);

  auto reset = resetHostPersistedState(st.persisted, st.tokenStore());
  if (!reset) co_return Unexpected{HostError(reset.error())};
  st.persisted = std::move(reset).value();
  st.ceremonyIssuer = LocalAuthorizationCeremonyIssuer();
  st.consumedCeremonies.removeAll();
  st.enrollmentReservations.clear();
  st.replyTombstones.clear();
  co_return Status<HostError>{};
}

asio::awaitable<void> setAdmissionOnActor(std::shared_ptr<Host> host, bool enabled,
                                          std::optional<std::uint64_t> generation) {
  State& st = HostActor::state(*host);
  if (generation) {
    if (st.admissionGeneration > *generation) co_return;
    st.admissionGeneration = *generation;
  }
  st.admissionEnabled = enabled;
}

asio::awaitable<void> sweep(std::shared_ptr<Host> host) {
  HostActor::sweepAndPersist(HostActor::state(*host));
  co_return;
}

asio::awaitable<HostPersistedState> snapshot(std::shared_ptr<Host> host) {
  co_return HostActor::state(*host).persisted;
}

asio::awaitable<void> cleanupLoop(std::weak_ptr<Host> weak, std::shared_ptr<Sleeper> sleeper) {
  for (;;) {
    // A cancelled sleep throws, which ends the loop.
    co_await sleepFor(*sleeper, Host::cleanupInterval);
    auto host = weak.lock();
    if (!host) co_return;
    HostActor::sweepAndPersist(HostActor::state(*host));
  }
}

}  // namespace

// ---- shared steps ----

void HostActor::sweepAndPersist(State& st) {
  const auto wall = st.clock().wallNow();
  const auto now = st.clock().now();
  st.consumedCeremonies.pruneExpired(wall);
  std::erase_if(st.replyTombstones, [&](const auto& entry) { return !(entry.second.expiresAt > now); });
  st.redemptionBudget.prune(now);

  const double wallSeconds = secondsSinceReferenceDate(wall);
  HostPersistedState next = st.persisted;
  const auto removed =
      std::erase_if(next.consumedAssertionExpiries, [&](const auto& entry) { return !(entry.second > wallSeconds); });
  // A failed write keeps the old state; the next sweep tries again.
  if (removed > 0 && writeHostPersistedState(next, st.tokenStore())) st.persisted = std::move(next);

  std::vector<std::shared_ptr<HostSession>> stale;
  for (const auto& [id, session] : st.sessions) {
    if (now - session->lastActivityAt >= Host::sessionIdleLimit || now - session->createdAt >= Host::sessionAgeLimit) {
      stale.push_back(session);
    }
  }
  for (const auto& session : stale) endSession(st, session);
}

void HostActor::startCleanupTask(const std::shared_ptr<Host>& host) {
  State& st = state(*host);
  if (st.cleanupStarted) return;
  st.cleanupStarted = true;
  st.cleanupTasks.spawn(st.strand, cleanupLoop(host, st.configuration.lifecycleSleeper));
}

// ---- the host ----

Host::VantrelLocalAuthorizationHost(std::unique_ptr<State> state) : state_(std::move(state)) {}

Host::~VantrelLocalAuthorizationHost() { state_->cleanupTasks.cancelAll(); }

const std::string& Host::hostId() const { return state_->configuration.hostId; }
const std::string& Host::hostIdentityKey() const { return state_->hostIdentityKey; }

Result<std::shared_ptr<Host>, HostError> Host::create(DeviceIdentity identity, Configuration configuration) {
  if (!configuration.tokenStore || !configuration.executor || !configuration.clock) {
    return failure(LAError::updateRequired);
  }
  if (!configuration.randomBytes)
    configuration.randomBytes = [](std::size_t count) { return secureRandomBytes(count); };
  if (!configuration.lifecycleSleeper) {
    configuration.lifecycleSleeper = std::make_shared<AsioSleeper>(configuration.executor);
  }
  TokenStore& store = *configuration.tokenStore;

  auto loaded = loadHostPersistedState(store);
  if (!loaded) return failure(loaded.error());
  const HostPersistedState stored = loaded->state;
  const std::int64_t floor = loaded->effectiveProtocolFloor;
  const Mode configured = configuration.configuredRolloutMode;
  const Mode resolved = floor >= 2 ? Mode::requireV2 : configured;

  HostPersistedState next = stored;
  if (configured == Mode::requireV2 && floor < 2) {
    if (!writeProtocolFloorSentinel(2, store)) return failure(LAError::updateRequired);
    if (auto raised = raiseToFloorTwo(next); !raised) return Unexpected{raised.error()};
  } else if (resolved == Mode::requireV2) {
    if (stored.protocolFloor < 2) {
      if (auto raised = raiseToFloorTwo(next); !raised) return Unexpected{raised.error()};
    } else {
      next.legacyPurgePending = true;
    }
  } else if (stored.protocolFloor >= 2) {
    next.legacyPurgePending = true;
  }
  next.rolloutMode = resolved;
  const std::int64_t effectiveFloor = std::max(next.protocolFloor, floor);
  const bool purge = effectiveFloor > 1;

  if (loaded->needsStateWrite || next != stored) {
    if (auto written = writeHostPersistedState(next, store); !written) return failure(written.error());
  }
  if (purge) {
    if (auto purged = purgeLegacyCredentials(store); !purged) return Unexpected{purged.error()};
    next.legacyPurgePending = false;
    if (auto written = writeHostPersistedState(next, store); !written) return failure(written.error());
  }

  auto strand = newStrand(configuration.executor);
  auto state = std::make_unique<State>(std::move(identity), std::move(configuration), std::move(strand));
  state->hostIdentityKey = state->identity.publicKeyBase64URL();
  state->persisted = std::move(next);
  state->ceremonyIssuer = LocalAuthorizationCeremonyIssuer();
  state->admissionEnabled = state->configuration.admissionEnabled;
  state->admissionGeneration = state->configuration.admissionGeneration;

  std::shared_ptr<Host> host(new Host(std::move(state)));
  host->requiresLegacyCredentialPurge_ = purge;
  host->effectiveProtocolFloor_ = effectiveFloor;
  return host;
}

asio::awaitable<Result<VantrelDiscoveredHost, HostError>> Host::discovery(std::string authorizationURL) {
  return HostActor::onActor(state_->strand, discoverOnActor(shared_from_this(), std::move(authorizationURL)));
}

asio::awaitable<Result<VantrelEstablishmentReply, HostError>> Host::establish(VantrelEstablishmentMessage message,
                                                                              std::string firstSeenAddress) {
  return HostActor::onActor(state_->strand,
                            establishOnActor(shared_from_this(), std::move(message), std::move(firstSeenAddress)));
}

asio::awaitable<AttemptOutcome> Host::withAuthorization(VantrelAuthorizationAttempt attempt, AttemptWork perform) {
  return HostActor::onActor(state_->strand,
                            HostActor::withAuthorization(shared_from_this(), std::move(attempt), std::move(perform)));
}

asio::awaitable<std::vector<std::string>> Host::endAllSessions() {
  return HostActor::onActor(state_->strand, endAllOnActor(shared_from_this()));
}

asio::awaitable<Status<HostError>> Host::resetAll() {
  return HostActor::onActor(state_->strand, resetAllOnActor(shared_from_this()));
}

asio::awaitable<void> Host::closeAdmission() {
  return HostActor::onActor(state_->strand, setAdmissionOnActor(shared_from_this(), false, std::nullopt));
}

asio::awaitable<void> Host::openAdmission() {
  return HostActor::onActor(state_->strand, setAdmissionOnActor(shared_from_this(), true, std::nullopt));
}

asio::awaitable<void> Host::setAdmission(bool enabled, std::uint64_t generation) {
  return HostActor::onActor(state_->strand, setAdmissionOnActor(shared_from_this(), enabled, generation));
}

asio::awaitable<void> Host::sweepAndPersist() { return HostActor::onActor(state_->strand, sweep(shared_from_this())); }

asio::awaitable<HostPersistedState> Host::persistedState() {
  return HostActor::onActor(state_->strand, snapshot(shared_from_this()));
}

Result<VantrelLocalAuthorizationHostSecurityState, LAError> Host::securityState(TokenStore& store) {
  return hostSecurityState(store);
}

Status<LAError> Host::resetPersistedState(TokenStore& store) {
  auto reset = resetStoredHostPersistedState(store);
  if (!reset) return Unexpected{reset.error()};
  return {};
}

std::string VantrelLocalAuthorizationHostError::description() const {
  return std::visit(
      [](const auto& cause) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(cause)>, VantrelLocalAuthorizationError>) {
          return std::string(errorDescription(cause));
        } else {
          return cause.description();
        }
      },
      cause_);
}

}  // namespace vantrel
