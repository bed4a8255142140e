#include "core/localauth/ControllerAuthorization.h"

#include "core/api/APIClient.h"
#include "core/concurrency/Tasks.h"
#include "core/identity/Digest.h"
#include "core/identity/UUID.h"
#include "core/localauth/Establishment.h"
#include "core/util/Text.h"

namespace vantrel {

namespace {

using E = VantrelLocalAuthorizationError;
using CreationResult =
    Result<std::shared_ptr<VantrelLocalAuthorizationController>, LocalAuthorizationControllerCreationError>;

Unexpected<E> refuse(E error) { return Unexpected{error}; }

// A refusal of the host or hosted service passes on; any other failure
// (network, time-out) is authorizationFailed.
E passOn(const LocalAuthorizationTransportError& error) {
  if (const auto* own = error.authorizationError()) return *own;
  return E::authorizationFailed;
}

E passOn(const LocalAuthorizationAssertionError& error) {
  if (const auto* own = error.authorizationError()) return *own;
  return E::authorizationFailed;
}

// The HTTP transport with its URL session kept alive beside it.
class OwningHTTPTransport final : public VantrelLocalAuthorizationTransport {
 public:
  explicit OwningHTTPTransport(std::shared_ptr<HttpTransport> session)
      : session_(std::move(session)), transport_(*session_) {}

  asio::awaitable<LocalAuthorizationTransportResult<VantrelDiscoveredHost>> discover(std::string baseURL) override {
    return transport_.discover(std::move(baseURL));
  }
  asio::awaitable<LocalAuthorizationTransportResult<VantrelEstablishmentReply>> exchange(
      VantrelEstablishmentMessage message, std::string baseURL) override {
    return transport_.exchange(std::move(message), std::move(baseURL));
  }
  asio::awaitable<LocalAuthorizationTransportResult<VantrelAuthorizationReply>> attempt(
      VantrelAuthorizationAttempt attempt, std::string baseURL) override {
    return transport_.attempt(std::move(attempt), std::move(baseURL));
  }

 private:
  std::shared_ptr<HttpTransport> session_;
  LocalAuthorizationV2HTTPTransport transport_;
};

}  // namespace

CreationResult VantrelLocalAuthorizationController::make(TokenStore& store, std::string_view accountSessionToken,
                                                         std::optional<VantrelNativeAccountSessionBinding> binding,
                                                         const VantrelAPIClient& api,
                                                         std::shared_ptr<HttpTransport> hostSession,
                                                         asio::any_io_executor executor, const Clock& clock,
                                                         std::shared_ptr<Sleeper> lifecycleSleeper) {
  // The token rules come first, as for any creation.
  if (!usableAccountSessionToken(accountSessionToken, binding))
    return Unexpected{LocalAuthorizationControllerCreationError(E::authorizationFailed)};
  auto adapter = LocalAuthorizationV2HTTPSAssertionAdapter::make(api);
  if (!adapter) return Unexpected{LocalAuthorizationControllerCreationError(adapter.error())};
  if (!hostSession) return Unexpected{LocalAuthorizationControllerCreationError(E::authorizationFailed)};
  Parts parts;
  parts.assertionIssuer = std::move(*adapter);
  parts.transport = std::make_shared<OwningHTTPTransport>(std::move(hostSession));
  parts.executor = std::move(executor);
  parts.clock = &clock;
  parts.lifecycleSleeper = std::move(lifecycleSleeper);
  return make(store, accountSessionToken, std::move(binding), std::move(parts));
}

CreationResult VantrelLocalAuthorizationController::make(TokenStore& store, std::string_view accountSessionToken,
                                                         std::optional<VantrelNativeAccountSessionBinding> binding,
                                                         Parts parts) {
  auto token = usableAccountSessionToken(accountSessionToken, binding);
  if (!token || !parts.assertionIssuer || !parts.transport || !parts.executor)
    return Unexpected{LocalAuthorizationControllerCreationError(E::authorizationFailed)};

  auto stored = store.read(VantrelTokenKey::localAuthorizationV2ControllerId);
  if (!stored) return Unexpected{LocalAuthorizationControllerCreationError(stored.error())};
  std::string controllerId;
  if (*stored) controllerId = std::string(trimmedWhitespaceAndNewlines(**stored));
  if (controllerId.empty()) {
    controllerId = "controller_" + randomLowercaseUUIDString();
    auto written = store.write(controllerId, VantrelTokenKey::localAuthorizationV2ControllerId);
    if (!written) return Unexpected{LocalAuthorizationControllerCreationError(written.error())};
  }

  auto identity = DeviceIdentity::loadOrCreate(store);
  if (!identity) return Unexpected{LocalAuthorizationControllerCreationError(identity.error())};
  if (!parts.clock) parts.clock = &SystemClock::shared();
  if (!parts.lifecycleSleeper) parts.lifecycleSleeper = std::make_shared<AsioSleeper>(parts.executor);
  return std::shared_ptr<VantrelLocalAuthorizationController>(new VantrelLocalAuthorizationController(
      std::move(*identity), std::move(controllerId), std::move(*token), std::move(binding), std::move(parts)));
}

// ---- enrolment ----

asio::awaitable<LocalAuthorizationResult<VantrelAuthorizedHost>> VantrelLocalAuthorizationController::enroll(
    VantrelDiscoveredHost discovered, std::string expectedHostId, std::string expectedHostIdentityKey) {
  if (discovered.hostId != expectedHostId || discovered.hostIdentityKey != expectedHostIdentityKey)
    co_return refuse(E::pairingRequired);
  if (discovered.protocolVersion != VantrelLocalAuthorizationV2::protocolVersion ||
      !isEnabled(discovered.rolloutMode) ||
      !rolloutModeAgreesWithFloor(discovered.rolloutMode, discovered.protocolFloor) ||
      discovered.expiresAt <= parts_.clock->wallNow())
    co_return refuse(E::updateRequired);

  const std::string controllerIdentityKey = identity_.publicKeyBase64URL();
  VantrelLocalAuthorizationAssertionIssueRequest issue;
  issue.protocolVersion = VantrelLocalAuthorizationV2::protocolVersion;
  issue.purpose = std::string(VantrelLocalAuthorizationV2::enrollmentPurpose);
  issue.hostId = discovered.hostId;
  issue.hostIdentityKey = discovered.hostIdentityKey;
  issue.controllerId = controllerId_;
  issue.controllerIdentityKey = controllerIdentityKey;
  issue.ceremonyId = discovered.ceremonyId;
  issue.challenge = discovered.challenge;
  auto proof = signTranscript(
      identity_,
      assertionProofTranscript(issue.protocolVersion, issue.purpose, issue.hostId, issue.hostIdentityKey,
                               issue.controllerId, issue.controllerIdentityKey, issue.ceremonyId, issue.challenge));
  if (!proof) co_return Unexpected{proof.error()};
  issue.controllerProof = std::move(*proof);

  auto issued = co_await parts_.assertionIssuer->issueAssertion(issue, accountSessionToken_, nativeSessionBinding_);
  if (!issued) co_return refuse(passOn(issued.error()));
  if (issued->expiresAt <= parts_.clock->wallNow()) co_return refuse(E::authorizationFailed);

  EnrollmentEstablishmentRequest request;
  request.claims.protocolVersion = issue.protocolVersion;
  request.claims.purpose = issue.purpose;
  request.claims.hostId = issue.hostId;
  request.claims.hostIdentityKey = issue.hostIdentityKey;
  request.claims.controllerId = issue.controllerId;
  request.claims.controllerIdentityKey = issue.controllerIdentityKey;
  request.claims.controllerProof = issue.controllerProof;
  request.claims.ceremonyId = issue.ceremonyId;
  request.claims.challenge = issue.challenge;
  request.claims.assertionId = issued->assertionId;
  request.claims.expiresAt = issued->expiresAt;
  request.assertion = issued->assertion;
  if (auto signedRequest = signEnrollmentRequest(request, identity_); !signedRequest)
    co_return refuse(signedRequest.error());
  auto message = encodeEstablishmentMessage(request);
  if (!message) co_return refuse(E::authorizationFailed);

  auto answer = co_await parts_.transport->exchange(std::move(*message), discovered.authorizationURL);
  if (!answer) co_return refuse(passOn(answer.error()));
  auto reply = decodeEnrollmentReply(*answer);
  if (!reply) co_return refuse(E::authorizationFailed);

  const bool matches =
      reply->kind == EstablishmentKind::enrollment &&
      reply->protocolVersion == VantrelLocalAuthorizationV2::protocolVersion && reply->hostId == discovered.hostId &&
      reply->hostIdentityKey == discovered.hostIdentityKey && reply->rolloutMode == discovered.rolloutMode &&
      reply->protocolFloor == discovered.protocolFloor && reply->controllerId == controllerId_ &&
      reply->controllerIdentityKey == controllerIdentityKey && reply->assertionId == issued->assertionId &&
      reply->ceremonyId == discovered.ceremonyId && verifyEnrollmentReply(*reply, discovered.hostIdentityKey);
  if (!matches) co_return refuse(E::authorizationFailed);
  // The witness lies outside the host's signature; the issue answer vouches for it.
  if (!reply->redemptionWitness) co_return refuse(E::updateRequired);
  if (!constantTimeEquals(std::string_view(*reply->redemptionWitness), std::string_view(issued->redemptionWitness)))
    co_return refuse(E::authorizationFailed);
  if (reply->approvalGuidance) co_return refuse(errorForGuidance(*reply->approvalGuidance));

  co_return VantrelAuthorizedHost{discovered.hostId,
                                  discovered.hostIdentityKey,
                                  controllerId_,
                                  controllerIdentityKey,
                                  reply->enrollmentId,
                                  discovered.authorizationURL,
                                  VantrelLocalAuthorizationV2::protocolVersion,
                                  reply->rolloutMode,
                                  discovered.protocolFloor};
}

// ---- session open ----

asio::awaitable<LocalAuthorizationResult<VantrelAuthorizedSession>> VantrelLocalAuthorizationController::openSession(
    VantrelAuthorizedHost host, VantrelLocalAuthorizationIntent intent) {
  const std::string controllerIdentityKey = identity_.publicKeyBase64URL();
  if (host.protocolVersion != VantrelLocalAuthorizationV2::protocolVersion || host.controllerId != controllerId_ ||
      host.controllerIdentityKey != controllerIdentityKey ||
      !rolloutModeAgreesWithFloor(host.rolloutMode, host.protocolFloor))
    co_return refuse(E::pairingRequired);

  auto fresh = co_await parts_.transport->discover(host.authorizationURL);
  if (!fresh) co_return refuse(passOn(fresh.error()));
  if (fresh->protocolVersion != VantrelLocalAuthorizationV2::protocolVersion || fresh->hostId != host.hostId ||
      fresh->hostIdentityKey != host.hostIdentityKey || !isEnabled(fresh->rolloutMode) ||
      !rolloutModeAgreesWithFloor(fresh->rolloutMode, fresh->protocolFloor) ||
      fresh->protocolFloor < host.protocolFloor || fresh->expiresAt <= parts_.clock->wallNow())
    co_return refuse(E::updateRequired);

  // Made for this open only, and dropped with it.
  const DeviceIdentity ephemeral = makeEphemeralKeyPair();
  const std::string ephemeralKey = ephemeral.publicKeyBase64URL();
  SessionOpenRequest request;
  request.hostId = host.hostId;
  request.hostIdentityKey = host.hostIdentityKey;
  request.controllerId = controllerId_;
  request.controllerIdentityKey = controllerIdentityKey;
  request.enrollmentId = host.enrollmentId;
  request.ceremonyId = fresh->ceremonyId;
  request.challenge = fresh->challenge;
  request.intent = intent;
  request.controllerEphemeralKey = ephemeralKey;
  if (auto signedRequest = signSessionOpenRequest(request, identity_); !signedRequest)
    co_return refuse(signedRequest.error());
  auto message = encodeEstablishmentMessage(request);
  if (!message) co_return refuse(E::authorizationFailed);

  auto answer = co_await parts_.transport->exchange(std::move(*message), host.authorizationURL);
  if (!answer) co_return refuse(passOn(answer.error()));
  auto reply = decodeSessionOpenReply(*answer);
  if (!reply) co_return refuse(E::authorizationFailed);

  const bool matches = reply->kind == EstablishmentKind::session &&
                       reply->protocolVersion == VantrelLocalAuthorizationV2::protocolVersion &&
                       reply->hostId == host.hostId && reply->controllerId == controllerId_ &&
                       reply->enrollmentId == host.enrollmentId && reply->ceremonyId == fresh->ceremonyId &&
                       reply->intent == intent && reply->rolloutMode == fresh->rolloutMode &&
                       reply->protocolFloor == fresh->protocolFloor &&
                       verifySessionOpenReply(*reply, ephemeralKey, host.hostIdentityKey) &&
                       isKeyAgreementPublicKey(reply->hostEphemeralKey);
  if (!matches) co_return refuse(E::authorizationFailed);

  auto keys = deriveSessionKeys(ephemeral, reply->hostEphemeralKey, sessionOpenReplyTranscript(*reply, ephemeralKey));
  if (!keys) co_return refuse(keys.error());

  AuthorizedSessionBackendConfiguration configuration;
  configuration.hostId = host.hostId;
  configuration.controllerId = controllerId_;
  configuration.sessionId = reply->sessionId;
  configuration.epoch = reply->epoch;
  configuration.authorizationURL = host.authorizationURL;
  configuration.transport = parts_.transport;
  configuration.clock = parts_.clock;
  configuration.lifecycleSleeper = parts_.lifecycleSleeper;
  configuration.sendKey = keys->controllerToHost;
  configuration.receiveKey = keys->hostToController;
  auto backend = VantrelAuthorizedSessionBackend::make(parts_.executor, std::move(configuration));
  backend->startCleanupTask();

  co_return VantrelAuthorizedSession{host.hostId,  host.hostIdentityKey, controllerId_,        reply->sessionId,
                                     reply->epoch, reply->rolloutMode,   reply->protocolFloor, std::move(backend)};
}

}  // namespace vantrel
