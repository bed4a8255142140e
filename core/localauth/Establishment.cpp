#include "core/localauth/Establishment.h"

#include <openssl/crypto.h>

#include "core/encoding/Base64.h"
#include "core/identity/Digest.h"
#include "core/identity/OpenSSLHandles.h"
#include "core/util/ISO8601.h"

namespace vantrel {

namespace {

using E = VantrelLocalAuthorizationError;

constexpr std::pair<EstablishmentKind, std::string_view> kKinds[] = {{EstablishmentKind::enrollment, "enrollment"},
                                                                     {EstablishmentKind::session, "session"}};

constexpr std::pair<EnrollmentApprovalGuidance, std::string_view> kGuidance[] = {
    {EnrollmentApprovalGuidance::awaitingOwnerApproval, "controller_key_awaiting_owner_approval"},
    {EnrollmentApprovalGuidance::refused, "controller_key_refused"},
    {EnrollmentApprovalGuidance::queueFull, "controller_approval_queue_full"},
    {EnrollmentApprovalGuidance::approvalsUnavailable, "controller_approvals_unreadable"}};

template <class Enum, std::size_t N>
std::string_view rawOf(const std::pair<Enum, std::string_view> (&table)[N], Enum value) {
  for (const auto& [e, text] : table)
    if (e == value) return text;
  return {};
}

template <class Enum, std::size_t N>
std::optional<Enum> parseRaw(const std::pair<Enum, std::string_view> (&table)[N], std::string_view text) {
  for (const auto& [e, raw] : table)
    if (raw == text) return e;
  return std::nullopt;
}

std::string tag() { return std::string(VantrelLocalAuthorizationV2::domainTag); }

template <class T>
LocalAuthorizationResult<T> decodeOrRefuse(const Bytes& bytes) {
  auto decoded = json::decode<T>(textView(bytes));
  if (!decoded) return authorizationFailure();
  return std::move(*decoded);
}

template <class Container, class T>
LocalAuthorizationResult<Container> encodeOrRefuse(const T& value) {
  auto text = json::encode(value);
  if (!text) return authorizationFailure();
  return Container{bytesFromString(*text)};
}

LocalAuthorizationResult<std::string> prefixedId(std::string_view prefix, const Bytes& randomBytes) {
  if (randomBytes.size() != 16) return authorizationFailure();
  return std::string(prefix) + base64URLEncodedString(randomBytes);
}

LocalAuthorizationStatus signInto(std::string& field, const DeviceIdentity& identity,
                                  const std::vector<std::string>& transcript) {
  auto signature = signTranscript(identity, transcript);
  if (!signature) return Unexpected{signature.error()};
  field = std::move(*signature);
  return {};
}

}  // namespace

std::string_view rawValue(EstablishmentKind kind) { return rawOf(kKinds, kind); }
std::optional<EstablishmentKind> establishmentKindFromRawValue(std::string_view text) { return parseRaw(kKinds, text); }
std::string_view rawValue(EnrollmentApprovalGuidance guidance) { return rawOf(kGuidance, guidance); }
std::optional<EnrollmentApprovalGuidance> approvalGuidanceFromRawValue(std::string_view text) {
  return parseRaw(kGuidance, text);
}

VantrelLocalAuthorizationError errorForGuidance(EnrollmentApprovalGuidance guidance) {
  switch (guidance) {
    case EnrollmentApprovalGuidance::awaitingOwnerApproval: return E::awaitingOwnerApproval;
    case EnrollmentApprovalGuidance::refused: return E::ownerApprovalRefused;
    case EnrollmentApprovalGuidance::queueFull: return E::ownerApprovalQueueFull;
    case EnrollmentApprovalGuidance::approvalsUnavailable: return E::ownerApprovalsUnavailable;
  }
  return E::authorizationFailed;
}

}  // namespace vantrel

namespace vantrel::json {
template <>
struct Decoder<EstablishmentKind> {
  static EstablishmentKind decode(const ValueReader& r) {
    auto kind = establishmentKindFromRawValue(r.string());
    if (!kind) r.corrupted("not a valid establishment kind");
    return *kind;
  }
};
template <>
struct Encoder<EstablishmentKind> {
  static void encode(const ValueWriter& w, EstablishmentKind kind) { w.setString(rawValue(kind)); }
};
template <>
struct Decoder<EnrollmentApprovalGuidance> {
  static EnrollmentApprovalGuidance decode(const ValueReader& r) {
    auto guidance = approvalGuidanceFromRawValue(r.string());
    if (!guidance) r.corrupted("not a valid approval guidance");
    return *guidance;
  }
};
template <>
struct Encoder<EnrollmentApprovalGuidance> {
  static void encode(const ValueWriter& w, EnrollmentApprovalGuidance guidance) { w.setString(rawValue(guidance)); }
};
}  // namespace vantrel::json

namespace vantrel {

EstablishmentKindProbe EstablishmentKindProbe::fromJSON(const json::ObjectReader& r) {
  return {r.required<EstablishmentKind>("kind")};
}
void EstablishmentKindProbe::toJSON(const json::ObjectWriter& w) const { w.put("kind", kind); }

AuthorizationAttemptProbe AuthorizationAttemptProbe::fromJSON(const json::ObjectReader& r) {
  return {r.required<std::string>("sessionId"), r.required<VantrelAuthorizationOperation>("operation")};
}
void AuthorizationAttemptProbe::toJSON(const json::ObjectWriter& w) const {
  w.put("sessionId", sessionId);
  w.put("operation", operation);
}

EnrollmentEstablishmentRequest EnrollmentEstablishmentRequest::fromJSON(const json::ObjectReader& r) {
  EnrollmentEstablishmentRequest m;
  m.kind = r.required<EstablishmentKind>("kind");
  m.claims = r.required<VantrelLocalAuthorizationAssertionClaims>("claims");
  m.assertion = r.required<std::string>("assertion");
  m.transcriptSignature = r.required<std::string>("transcriptSignature");
  return m;
}
void EnrollmentEstablishmentRequest::toJSON(const json::ObjectWriter& w) const {
  w.put("kind", kind);
  w.put("claims", claims);
  w.put("assertion", assertion);
  w.put("transcriptSignature", transcriptSignature);
}

EnrollmentReply EnrollmentReply::fromJSON(const json::ObjectReader& r) {
  EnrollmentReply m;
  m.kind = r.required<EstablishmentKind>("kind");
  m.protocolVersion = r.required<std::int64_t>("protocolVersion");
  m.rolloutMode = r.required<VantrelLocalAuthorizationRolloutMode>("rolloutMode");
  m.protocolFloor = r.required<std::int64_t>("protocolFloor");
  m.hostId = r.required<std::string>("hostId");
  m.hostIdentityKey = r.required<std::string>("hostIdentityKey");
  m.controllerId = r.required<std::string>("controllerId");
  m.controllerIdentityKey = r.required<std::string>("controllerIdentityKey");
  m.enrollmentId = r.required<std::string>("enrollmentId");
  m.assertionId = r.required<std::string>("assertionId");
  m.ceremonyId = r.required<std::string>("ceremonyId");
  m.approvalGuidance = r.optional<EnrollmentApprovalGuidance>("approvalGuidance");
  m.redemptionWitness = r.optional<std::string>("redemptionWitness");
  m.hostSignature = r.required<std::string>("hostSignature");
  return m;
}
void EnrollmentReply::toJSON(const json::ObjectWriter& w) const {
  w.put("kind", kind);
  w.put("protocolVersion", protocolVersion);
  w.put("rolloutMode", rolloutMode);
  w.put("protocolFloor", protocolFloor);
  w.put("hostId", hostId);
  w.put("hostIdentityKey", hostIdentityKey);
  w.put("controllerId", controllerId);
  w.put("controllerIdentityKey", controllerIdentityKey);
  w.put("enrollmentId", enrollmentId);
  w.put("assertionId", assertionId);
  w.put("ceremonyId", ceremonyId);
  w.put("approvalGuidance", approvalGuidance);
  w.put("redemptionWitness", redemptionWitness);
  w.put("hostSignature", hostSignature);
}

SessionOpenRequest SessionOpenRequest::fromJSON(const json::ObjectReader& r) {
  SessionOpenRequest m;
  m.kind = r.required<EstablishmentKind>("kind");
  m.protocolVersion = r.required<std::int64_t>("protocolVersion");
  m.purpose = r.required<std::string>("purpose");
  m.hostId = r.required<std::string>("hostId");
  m.hostIdentityKey = r.required<std::string>("hostIdentityKey");
  m.controllerId = r.required<std::string>("controllerId");
  m.controllerIdentityKey = r.required<std::string>("controllerIdentityKey");
  m.enrollmentId = r.required<std::string>("enrollmentId");
  m.ceremonyId = r.required<std::string>("ceremonyId");
  m.challenge = r.required<std::string>("challenge");
  m.intent = r.required<VantrelLocalAuthorizationIntent>("intent");
  m.controllerEphemeralKey = r.required<std::string>("controllerEphemeralKey");
  m.controllerSignature = r.required<std::string>("controllerSignature");
  return m;
}
void SessionOpenRequest::toJSON(const json::ObjectWriter& w) const {
  w.put("kind", kind);
  w.put("protocolVersion", protocolVersion);
  w.put("purpose", purpose);
  w.put("hostId", hostId);
  w.put("hostIdentityKey", hostIdentityKey);
  w.put("controllerId", controllerId);
  w.put("controllerIdentityKey", controllerIdentityKey);
  w.put("enrollmentId", enrollmentId);
  w.put("ceremonyId", ceremonyId);
  w.put("challenge", challenge);
  w.put("intent", intent);
  w.put("controllerEphemeralKey", controllerEphemeralKey);
  w.put("controllerSignature", controllerSignature);
}

SessionOpenReply SessionOpenReply::fromJSON(const json::ObjectReader& r) {
  SessionOpenReply m;
  m.kind = r.required<EstablishmentKind>("kind");
  m.protocolVersion = r.required<std::int64_t>("protocolVersion");
  m.rolloutMode = r.required<VantrelLocalAuthorizationRolloutMode>("rolloutMode");
  m.protocolFloor = r.required<std::int64_t>("protocolFloor");
  m.hostId = r.required<std::string>("hostId");
  m.controllerId = r.required<std::string>("controllerId");
  m.enrollmentId = r.required<std::string>("enrollmentId");
  m.ceremonyId = r.required<std::string>("ceremonyId");
  m.intent = r.required<VantrelLocalAuthorizationIntent>("intent");
  m.sessionId = r.required<std::string>("sessionId");
  m.epoch = r.required<std::uint64_t>("epoch");
  m.hostEphemeralKey = r.required<std::string>("hostEphemeralKey");
  m.hostSignature = r.required<std::string>("hostSignature");
  return m;
}
void SessionOpenReply::toJSON(const json::ObjectWriter& w) const {
  w.put("kind", kind);
  w.put("protocolVersion", protocolVersion);
  w.put("rolloutMode", rolloutMode);
  w.put("protocolFloor", protocolFloor);
  w.put("hostId", hostId);
  w.put("controllerId", controllerId);
  w.put("enrollmentId", enrollmentId);
  w.put("ceremonyId", ceremonyId);
  w.put("intent", intent);
  w.put("sessionId", sessionId);
  w.put("epoch", epoch);
  w.put("hostEphemeralKey", hostEphemeralKey);
  w.put("hostSignature", hostSignature);
}

std::string transcriptDateText(std::chrono::system_clock::time_point time) {
  // The exchange carries the date as a double; rounding to microseconds first
  // keeps both ends on the same millisecond.
  return VantrelISO8601::format(std::chrono::round<std::chrono::microseconds>(time));
}

std::vector<std::string> enrollmentRequestTranscript(const VantrelLocalAuthorizationAssertionClaims& claims,
                                                     std::string_view assertion) {
  return {tag(),
          "enrollment-request",
          decimalText(claims.protocolVersion),
          claims.purpose,
          claims.hostId,
          claims.hostIdentityKey,
          claims.controllerId,
          claims.controllerIdentityKey,
          claims.controllerProof,
          claims.ceremonyId,
          claims.challenge,
          claims.assertionId,
          transcriptDateText(claims.expiresAt),
          authorizationDigest(assertion)};
}

std::vector<std::string> enrollmentReplyTranscript(const EnrollmentReply& reply) {
  std::vector<std::string> items{tag(),
                                 "enrollment-reply",
                                 decimalText(reply.protocolVersion),
                                 std::string(rawValue(reply.rolloutMode)),
                                 decimalText(reply.protocolFloor),
                                 reply.hostId,
                                 reply.hostIdentityKey,
                                 reply.controllerId,
                                 reply.controllerIdentityKey,
                                 reply.enrollmentId,
                                 reply.assertionId,
                                 reply.ceremonyId};
  if (reply.approvalGuidance) items.emplace_back(rawValue(*reply.approvalGuidance));
  return items;
}

std::vector<std::string> sessionOpenRequestTranscript(const SessionOpenRequest& request) {
  return {tag(),
          "session-open-request",
          decimalText(request.protocolVersion),
          request.purpose,
          request.hostId,
          request.hostIdentityKey,
          request.controllerId,
          request.controllerIdentityKey,
          request.enrollmentId,
          request.ceremonyId,
          request.challenge,
          std::string(rawValue(request.intent)),
          request.controllerEphemeralKey};
}

std::vector<std::string> sessionOpenReplyTranscript(const SessionOpenReply& reply,
                                                    std::string_view controllerEphemeralKey) {
  return {tag(),
          "session-open-reply",
          decimalText(reply.protocolVersion),
          std::string(VantrelLocalAuthorizationV2::sessionPurpose),
          std::string(rawValue(reply.rolloutMode)),
          decimalText(reply.protocolFloor),
          reply.hostId,
          reply.controllerId,
          reply.enrollmentId,
          reply.ceremonyId,
          std::string(rawValue(reply.intent)),
          std::string(controllerEphemeralKey),
          reply.sessionId,
          decimalText(reply.epoch),
          reply.hostEphemeralKey};
}

LocalAuthorizationStatus signEnrollmentRequest(EnrollmentEstablishmentRequest& request,
                                               const DeviceIdentity& controllerIdentity) {
  return signInto(request.transcriptSignature, controllerIdentity,
                  enrollmentRequestTranscript(request.claims, request.assertion));
}

bool verifyEnrollmentRequest(const EnrollmentEstablishmentRequest& request) {
  return verifyTranscriptSignature(request.transcriptSignature,
                                   enrollmentRequestTranscript(request.claims, request.assertion),
                                   request.claims.controllerIdentityKey);
}

LocalAuthorizationStatus signEnrollmentReply(EnrollmentReply& reply, const DeviceIdentity& hostIdentity) {
  return signInto(reply.hostSignature, hostIdentity, enrollmentReplyTranscript(reply));
}

bool verifyEnrollmentReply(const EnrollmentReply& reply, std::string_view hostIdentityKey) {
  return verifyTranscriptSignature(reply.hostSignature, enrollmentReplyTranscript(reply), hostIdentityKey);
}

LocalAuthorizationStatus signSessionOpenRequest(SessionOpenRequest& request, const DeviceIdentity& controllerIdentity) {
  return signInto(request.controllerSignature, controllerIdentity, sessionOpenRequestTranscript(request));
}

bool verifySessionOpenRequest(const SessionOpenRequest& request) {
  return verifyTranscriptSignature(request.controllerSignature, sessionOpenRequestTranscript(request),
                                   request.controllerIdentityKey);
}

LocalAuthorizationStatus signSessionOpenReply(SessionOpenReply& reply, std::string_view controllerEphemeralKey,
                                              const DeviceIdentity& hostIdentity) {
  return signInto(reply.hostSignature, hostIdentity, sessionOpenReplyTranscript(reply, controllerEphemeralKey));
}

bool verifySessionOpenReply(const SessionOpenReply& reply, std::string_view controllerEphemeralKey,
                            std::string_view hostIdentityKey) {
  return verifyTranscriptSignature(reply.hostSignature, sessionOpenReplyTranscript(reply, controllerEphemeralKey),
                                   hostIdentityKey);
}

bool isKeyAgreementPublicKey(std::string_view text) {
  auto raw = dataFromBase64URL(text);
  return raw && raw->size() == 64 && ossl::p256PublicKey(*raw) != nullptr;
}

LocalAuthorizationResult<LocalAuthorizationSessionKeys> deriveSessionKeys(
    const DeviceIdentity& ownEphemeralKey, std::string_view peerEphemeralKey,
    const std::vector<std::string>& sessionOpenReplyTranscript) {
  auto peer = dataFromBase64URL(peerEphemeralKey);
  if (!peer || peer->size() != 64) return authorizationFailure();
  auto secret = VantrelSessionCrypto::sharedSecret(ownEphemeralKey, *peer);
  if (!secret) return authorizationFailure();
  SHA256Digest digest = sha256(encodeTranscript(sessionOpenReplyTranscript));
  const Bytes salt(digest.begin(), digest.end());
  auto controllerToHost = VantrelSessionCrypto::hkdfKey(*secret, salt, LocalAuthorizationKeyLabels::controllerToHost);
  auto hostToController = VantrelSessionCrypto::hkdfKey(*secret, salt, LocalAuthorizationKeyLabels::hostToController);
  OPENSSL_cleanse(secret->data(), secret->size());
  if (!controllerToHost || !hostToController) return authorizationFailure();
  return LocalAuthorizationSessionKeys{*controllerToHost, *hostToController};
}

LocalAuthorizationResult<EstablishmentKind> probeEstablishmentKind(const VantrelEstablishmentMessage& message) {
  auto probe = decodeOrRefuse<EstablishmentKindProbe>(message.encoded);
  if (!probe) return Unexpected{probe.error()};
  return probe->kind;
}

// The fixed values tell the two requests apart: a message of the other kind
// never decodes as this one, whatever other fields it also carries.
LocalAuthorizationResult<EnrollmentEstablishmentRequest> decodeEnrollmentRequest(const VantrelEstablishmentMessage& m) {
  auto request = decodeOrRefuse<EnrollmentEstablishmentRequest>(m.encoded);
  if (!request) return request;
  if (request->kind != EstablishmentKind::enrollment ||
      request->claims.protocolVersion != VantrelLocalAuthorizationV2::protocolVersion ||
      request->claims.purpose != VantrelLocalAuthorizationV2::enrollmentPurpose)
    return authorizationFailure();
  return request;
}

LocalAuthorizationResult<SessionOpenRequest> decodeSessionOpenRequest(const VantrelEstablishmentMessage& message) {
  auto request = decodeOrRefuse<SessionOpenRequest>(message.encoded);
  if (!request) return request;
  if (request->kind != EstablishmentKind::session ||
      request->protocolVersion != VantrelLocalAuthorizationV2::protocolVersion ||
      request->purpose != VantrelLocalAuthorizationV2::sessionPurpose)
    return authorizationFailure();
  return request;
}

LocalAuthorizationResult<AuthorizationAttemptProbe> probeAttempt(const VantrelAuthorizationAttempt& attempt) {
  return decodeOrRefuse<AuthorizationAttemptProbe>(attempt.encoded);
}

Result<EnrollmentReply, json::DecodingError> decodeEnrollmentReply(const VantrelEstablishmentReply& reply) {
  return json::decode<EnrollmentReply>(textView(reply.encoded));
}

Result<SessionOpenReply, json::DecodingError> decodeSessionOpenReply(const VantrelEstablishmentReply& reply) {
  return json::decode<SessionOpenReply>(textView(reply.encoded));
}

LocalAuthorizationResult<VantrelEstablishmentMessage> encodeEstablishmentMessage(
    const EnrollmentEstablishmentRequest& request) {
  return encodeOrRefuse<VantrelEstablishmentMessage>(request);
}
LocalAuthorizationResult<VantrelEstablishmentMessage> encodeEstablishmentMessage(const SessionOpenRequest& request) {
  return encodeOrRefuse<VantrelEstablishmentMessage>(request);
}
LocalAuthorizationResult<VantrelEstablishmentReply> encodeEstablishmentReply(const EnrollmentReply& reply) {
  return encodeOrRefuse<VantrelEstablishmentReply>(reply);
}
LocalAuthorizationResult<VantrelEstablishmentReply> encodeEstablishmentReply(const SessionOpenReply& reply) {
  return encodeOrRefuse<VantrelEstablishmentReply>(reply);
}

LocalAuthorizationResult<std::string> sessionIdFromRandomBytes(const Bytes& randomBytes) {
  return prefixedId("session_", randomBytes);
}
LocalAuthorizationResult<std::string> enrollmentIdFromRandomBytes(const Bytes& randomBytes) {
  return prefixedId("enrollment_", randomBytes);
}

}  // namespace vantrel
