#pragma once
// The readers of local authorization fed with arbitrary bytes: envelopes and
// their opening, exchange bodies and their probes, establishment replies, the
// discovery answer and ceremony ids. The index in kLocalAuthorizationChecks
// is the first byte of a fuzz_localauth input.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/localauth/AuthorizationEnvelopes.h"
#include "core/localauth/Ceremonies.h"
#include "core/localauth/DiscoveredHost.h"
#include "core/localauth/Establishment.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/RecordChecks.h"

namespace vantrel::fuzz {

// The one session the fuzzer's attempts and replies are checked against; the
// seeds are sealed under these keys so inputs reach the decryption.
inline const AuthorizationSessionBinding kFuzzSession{"host_1", "controller_1", "session_1", 1};
inline SymmetricKey fuzzKey(std::uint8_t fill) {
  SymmetricKey key;
  key.bytes.fill(fill);
  return key;
}
inline SymmetricKey fuzzControllerToHostKey() { return fuzzKey(0x42); }
inline SymmetricKey fuzzHostToControllerKey() { return fuzzKey(0x24); }
// The attempt every fuzzed reply claims to answer.
inline VantrelAuthorizationAttempt fuzzSentAttempt() {
  static const VantrelAuthorizationAttempt attempt = *sealAttempt(kFuzzSession, VantrelAuthorizationOperation::command,
                                                                  0, bytesFromString("{}"), fuzzControllerToHostKey());
  return attempt;
}

inline Bytes fuzzBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline void attemptEnvelope(std::string_view text) {
  roundTrip<AuthorizationAttemptEnvelope>(text);
  const VantrelAuthorizationAttempt attempt{fuzzBytes(text)};
  auto probe = probeAttempt(attempt);
  auto opened = openAttempt(attempt, kFuzzSession, 0, fuzzControllerToHostKey());
  if (!opened) {
    FUZZ_CHECK(opened.error() == VantrelLocalAuthorizationError::authorizationFailed);
    return;
  }
  FUZZ_CHECK(probe.ok() && probe->sessionId == kFuzzSession.sessionId);
  FUZZ_CHECK(opened->envelope.sequence == 0);
  FUZZ_CHECK(opened->requestDigest == authorizationDigest(attempt.encoded));
  FUZZ_CHECK(opened->envelope.bodyDigest == authorizationDigest(opened->body));
}

inline void replyEnvelope(std::string_view text) {
  roundTrip<AuthorizationReplyEnvelope>(text);
  const VantrelAuthorizationReply reply{fuzzBytes(text)};
  auto opened = openReply(reply, fuzzSentAttempt(), kFuzzSession, VantrelAuthorizationOperation::commandResult,
                          fuzzHostToControllerKey());
  if (!opened) return;
  auto envelope = decodeReplyEnvelope(reply.encoded);
  FUZZ_CHECK(envelope.ok() && envelope->requestDigest == authorizationDigest(fuzzSentAttempt().encoded));
  FUZZ_CHECK(envelope->bodyDigest == authorizationDigest(*opened));
}

// Dates travel as doubles, so a re-encoded request may move by a fraction of
// a microsecond; everything else must survive exactly.
inline void exchangeBody(std::string_view text) {
  const VantrelEstablishmentMessage message{fuzzBytes(text)};
  auto kind = probeEstablishmentKind(message);
  auto enrollment = decodeEnrollmentRequest(message);
  auto session = decodeSessionOpenRequest(message);
  if (enrollment.ok()) {
    FUZZ_CHECK(kind.ok() && *kind == EstablishmentKind::enrollment);
    (void)verifyEnrollmentRequest(*enrollment);
    auto encoded = encodeEstablishmentMessage(*enrollment);
    FUZZ_CHECK(encoded.ok());
    auto again = decodeEnrollmentRequest(*encoded);
    FUZZ_CHECK(again.ok());
    auto moved = again->claims.expiresAt - enrollment->claims.expiresAt;
    FUZZ_CHECK(moved < std::chrono::microseconds(1) && moved > -std::chrono::microseconds(1));
    again->claims.expiresAt = enrollment->claims.expiresAt;
    FUZZ_CHECK(*again == *enrollment);
  }
  if (session.ok()) {
    FUZZ_CHECK(kind.ok() && *kind == EstablishmentKind::session);
    (void)verifySessionOpenRequest(*session);
    (void)isKeyAgreementPublicKey(session->controllerEphemeralKey);
    roundTrip<SessionOpenRequest>(text);
  }
  FUZZ_CHECK(!(enrollment.ok() && session.ok()));
}

inline void establishmentReply(std::string_view text) {
  const VantrelEstablishmentReply reply{fuzzBytes(text)};
  if (auto enrollment = decodeEnrollmentReply(reply); enrollment.ok()) {
    (void)verifyEnrollmentReply(*enrollment, enrollment->hostIdentityKey);
    roundTrip<EnrollmentReply>(text);
  }
  if (auto session = decodeSessionOpenReply(reply); session.ok()) {
    (void)verifySessionOpenReply(*session, session->hostEphemeralKey, session->hostId);
    const DeviceIdentity own = *DeviceIdentity::fromRawPrivateKey(Bytes(32, 0x01));
    (void)deriveSessionKeys(own, session->hostEphemeralKey, sessionOpenReplyTranscript(*session, ""));
    roundTrip<SessionOpenReply>(text);
  }
}

// "<id> <challenge>" against a fixed secret.
inline void ceremony(std::string_view text) {
  const LocalAuthorizationCeremonyIssuer issuer(fuzzKey(0x77));
  const auto space = text.find(' ');
  const std::string_view id = text.substr(0, space);
  const std::string_view challenge = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
  auto expiry = issuer.verify(id, challenge, Clock::WallTime{});
  if (expiry) FUZZ_CHECK(*expiry > Clock::WallTime{});
}

inline constexpr RecordCheck kLocalAuthorizationChecks[] = {
    {"attempt", attemptEnvelope},
    {"reply", replyEnvelope},
    {"exchange", exchangeBody},
    {"establishmentReply", establishmentReply},
    {"discovery", roundTrip<VantrelDiscoveredHost>},
    {"ceremony", ceremony},
};

}  // namespace vantrel::fuzz
