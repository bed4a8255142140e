#pragma once
// The exchange messages that turn a fresh ceremony into an enrollment (the
// host records the controller's identity key) or into a session (a pair of
// directional keys for sealed attempts), with the transcripts that bind each
// message to its sender's identity key and the session key schedule.
//
// Signatures never cover JSON text: each side rebuilds the transcript from
// decoded fields.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/identity/DeviceIdentity.h"
#include "core/identity/SessionCrypto.h"
#include "core/json/Json.h"
#include "core/localauth/AssertionClaims.h"
#include "core/localauth/AuthorizationEnvelopes.h"
#include "core/localauth/LocalAuthorizationV2.h"
#include "core/util/Bytes.h"

namespace vantrel {

enum class EstablishmentKind { enrollment, session };
std::string_view rawValue(EstablishmentKind kind);
std::optional<EstablishmentKind> establishmentKindFromRawValue(std::string_view text);

enum class EnrollmentApprovalGuidance { awaitingOwnerApproval, refused, queueFull, approvalsUnavailable };
std::string_view rawValue(EnrollmentApprovalGuidance guidance);
std::optional<EnrollmentApprovalGuidance> approvalGuidanceFromRawValue(std::string_view text);
// The error the controller reports for a guidance.
VantrelLocalAuthorizationError errorForGuidance(EnrollmentApprovalGuidance guidance);

// Read from an exchange body before the whole message.
struct EstablishmentKindProbe {
  EstablishmentKind kind = EstablishmentKind::enrollment;
  static EstablishmentKindProbe fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const EstablishmentKindProbe&, const EstablishmentKindProbe&) = default;
};

// Read from an attempt body to find the session and the operation.
struct AuthorizationAttemptProbe {
  std::string sessionId;
  VantrelAuthorizationOperation operation = VantrelAuthorizationOperation::command;
  static AuthorizationAttemptProbe fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const AuthorizationAttemptProbe&, const AuthorizationAttemptProbe&) = default;
};

struct EnrollmentEstablishmentRequest {
  EstablishmentKind kind = EstablishmentKind::enrollment;
  VantrelLocalAuthorizationAssertionClaims claims;
  std::string assertion;
  std::string transcriptSignature;

  static EnrollmentEstablishmentRequest fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const EnrollmentEstablishmentRequest&, const EnrollmentEstablishmentRequest&) = default;
};

struct EnrollmentReply {
  EstablishmentKind kind = EstablishmentKind::enrollment;
  std::int64_t protocolVersion = VantrelLocalAuthorizationV2::protocolVersion;
  VantrelLocalAuthorizationRolloutMode rolloutMode = VantrelLocalAuthorizationRolloutMode::advertise;
  std::int64_t protocolFloor = 0;
  std::string hostId;
  std::string hostIdentityKey;
  std::string controllerId;
  std::string controllerIdentityKey;
  std::string enrollmentId;
  std::string assertionId;
  std::string ceremonyId;
  std::optional<EnrollmentApprovalGuidance> approvalGuidance;
  std::optional<std::string> redemptionWitness;
  std::string hostSignature;

  static EnrollmentReply fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const EnrollmentReply&, const EnrollmentReply&) = default;
};

struct SessionOpenRequest {
  EstablishmentKind kind = EstablishmentKind::session;
  std::int64_t protocolVersion = VantrelLocalAuthorizationV2::protocolVersion;
  std::string purpose{VantrelLocalAuthorizationV2::sessionPurpose};
  std::string hostId;
  std::string hostIdentityKey;
  std::string controllerId;
  std::string controllerIdentityKey;
  std::string enrollmentId;
  std::string ceremonyId;
  std::string challenge;
  VantrelLocalAuthorizationIntent intent = VantrelLocalAuthorizationIntent::fullControl;
  std::string controllerEphemeralKey;
  std::string controllerSignature;

  static SessionOpenRequest fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const SessionOpenRequest&, const SessionOpenRequest&) = default;
};

struct SessionOpenReply {
  EstablishmentKind kind = EstablishmentKind::session;
  std::int64_t protocolVersion = VantrelLocalAuthorizationV2::protocolVersion;
  VantrelLocalAuthorizationRolloutMode rolloutMode = VantrelLocalAuthorizationRolloutMode::advertise;
  std::int64_t protocolFloor = 0;
  std::string hostId;
  std::string controllerId;
  std::string enrollmentId;
  std::string ceremonyId;
  VantrelLocalAuthorizationIntent intent = VantrelLocalAuthorizationIntent::fullControl;
  std::string sessionId;
  std::uint64_t epoch = 0;
  std::string hostEphemeralKey;
  std::string hostSignature;

  static SessionOpenReply fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const SessionOpenReply&, const SessionOpenReply&) = default;
};

// ---- transcripts ----

std::vector<std::string> enrollmentRequestTranscript(const VantrelLocalAuthorizationAssertionClaims& claims,
                                                     std::string_view assertion);
// 12 items, 13 when the reply carries a guidance.
std::vector<std::string> enrollmentReplyTranscript(const EnrollmentReply& reply);
std::vector<std::string> sessionOpenRequestTranscript(const SessionOpenRequest& request);
// Item 12 is the request's ephemeral key, which the reply does not carry.
std::vector<std::string> sessionOpenReplyTranscript(const SessionOpenReply& reply,
                                                    std::string_view controllerEphemeralKey);

// The expiry as transcripts write it: UTC with three digits of milliseconds.
std::string transcriptDateText(std::chrono::system_clock::time_point time);

// ---- signing and verifying the four messages ----
// Signing fills the signature field; verifying checks it against the
// signer's identity key text. Verification folds every failure into false.

LocalAuthorizationStatus signEnrollmentRequest(EnrollmentEstablishmentRequest& request,
                                               const DeviceIdentity& controllerIdentity);
bool verifyEnrollmentRequest(const EnrollmentEstablishmentRequest& request);  // with claims.controllerIdentityKey
LocalAuthorizationStatus signEnrollmentReply(EnrollmentReply& reply, const DeviceIdentity& hostIdentity);
bool verifyEnrollmentReply(const EnrollmentReply& reply, std::string_view hostIdentityKey);
LocalAuthorizationStatus signSessionOpenRequest(SessionOpenRequest& request, const DeviceIdentity& controllerIdentity);
bool verifySessionOpenRequest(const SessionOpenRequest& request);  // with request.controllerIdentityKey
LocalAuthorizationStatus signSessionOpenReply(SessionOpenReply& reply, std::string_view controllerEphemeralKey,
                                              const DeviceIdentity& hostIdentity);
bool verifySessionOpenReply(const SessionOpenReply& reply, std::string_view controllerEphemeralKey,
                            std::string_view hostIdentityKey);

// ---- session keys ----

struct LocalAuthorizationSessionKeys {
  SymmetricKey controllerToHost;  // host: receive key; controller: send key
  SymmetricKey hostToController;  // host: send key; controller: receive key
  friend bool operator==(const LocalAuthorizationSessionKeys&, const LocalAuthorizationSessionKeys&) = default;
};

namespace LocalAuthorizationKeyLabels {
inline constexpr std::string_view controllerToHost = "vantrel-local-authorization-v2/controller-to-host/session";
inline constexpr std::string_view hostToController = "vantrel-local-authorization-v2/host-to-controller/session";
}  // namespace LocalAuthorizationKeyLabels

// An ephemeral P-256 key-agreement key pair for one session open; never
// reused, never stored. Its public text is publicKeyBase64URL().
inline DeviceIdentity makeEphemeralKeyPair() { return DeviceIdentity::generate(); }

// Whether the text reads as unpadded base64url of a raw 64-byte point on P-256.
bool isKeyAgreementPublicKey(std::string_view text);

// ECDH between the own ephemeral key and the peer's, salted with SHA-256 of
// the encoded session-open-reply transcript, HKDF-SHA256 per direction.
// authorizationFailed when the peer key does not read as a P-256 point.
LocalAuthorizationResult<LocalAuthorizationSessionKeys> deriveSessionKeys(
    const DeviceIdentity& ownEphemeralKey, std::string_view peerEphemeralKey,
    const std::vector<std::string>& sessionOpenReplyTranscript);

// ---- exchange bodies ----

// Decoders for exchange bodies: any failure is authorizationFailed. A request
// decodes only with its own fixed "kind", "purpose" and "protocolVersion"
// (the enrollment's in its claims).
LocalAuthorizationResult<EstablishmentKind> probeEstablishmentKind(const VantrelEstablishmentMessage& message);
LocalAuthorizationResult<EnrollmentEstablishmentRequest> decodeEnrollmentRequest(const VantrelEstablishmentMessage& m);
LocalAuthorizationResult<SessionOpenRequest> decodeSessionOpenRequest(const VantrelEstablishmentMessage& message);
LocalAuthorizationResult<AuthorizationAttemptProbe> probeAttempt(const VantrelAuthorizationAttempt& attempt);
// The controller's decoders of replies pass the decoder's error on.
Result<EnrollmentReply, json::DecodingError> decodeEnrollmentReply(const VantrelEstablishmentReply& reply);
Result<SessionOpenReply, json::DecodingError> decodeSessionOpenReply(const VantrelEstablishmentReply& reply);

// Encoders; a record of valid UTF-8 texts always encodes.
LocalAuthorizationResult<VantrelEstablishmentMessage> encodeEstablishmentMessage(
    const EnrollmentEstablishmentRequest& request);
LocalAuthorizationResult<VantrelEstablishmentMessage> encodeEstablishmentMessage(const SessionOpenRequest& request);
LocalAuthorizationResult<VantrelEstablishmentReply> encodeEstablishmentReply(const EnrollmentReply& reply);
LocalAuthorizationResult<VantrelEstablishmentReply> encodeEstablishmentReply(const SessionOpenReply& reply);

// Fresh ids from 16 random bytes: "session_…" (30 characters) and
// "enrollment_…" (33 characters). Other counts are authorizationFailed.
LocalAuthorizationResult<std::string> sessionIdFromRandomBytes(const Bytes& randomBytes);
LocalAuthorizationResult<std::string> enrollmentIdFromRandomBytes(const Bytes& randomBytes);

}  // namespace vantrel
