#include "core/localauth/Establishment.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/encoding/Base64.h"
#include "core/identity/Digest.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using E = VantrelLocalAuthorizationError;
using Mode = VantrelLocalAuthorizationRolloutMode;

std::chrono::system_clock::time_point newYear2026() { return std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}; }

// Both identities and the records one enrollment and one session open carry.
class EstablishmentTest : public ::testing::Test {
 protected:
  DeviceIdentity host = DeviceIdentity::generate();
  DeviceIdentity controller = DeviceIdentity::generate();

  VantrelLocalAuthorizationAssertionClaims claims() const {
    VantrelLocalAuthorizationAssertionClaims c;
    c.hostId = "host_1";
    c.hostIdentityKey = host.publicKeyBase64URL();
    c.controllerId = "controller_1";
    c.controllerIdentityKey = controller.publicKeyBase64URL();
    c.ceremonyId = "ceremony_x";
    c.challenge = "challenge";
    c.controllerProof = *signTranscript(controller, assertionProofTranscript(c));
    c.assertionId = "assertion_1";
    c.expiresAt = newYear2026() + 500ms;
    return c;
  }

  EnrollmentEstablishmentRequest enrollmentRequest() const {
    EnrollmentEstablishmentRequest request{EstablishmentKind::enrollment, claims(), "opaque-assertion", ""};
    EXPECT_TRUE(signEnrollmentRequest(request, controller));
    return request;
  }

  EnrollmentReply enrollmentReply(std::optional<EnrollmentApprovalGuidance> guidance = std::nullopt) const {
    EnrollmentReply reply;
    reply.rolloutMode = Mode::preferV2;
    reply.protocolFloor = 2;
    reply.hostId = "host_1";
    reply.hostIdentityKey = host.publicKeyBase64URL();
    reply.controllerId = "controller_1";
    reply.controllerIdentityKey = controller.publicKeyBase64URL();
    reply.enrollmentId = "enrollment_1";
    reply.assertionId = "assertion_1";
    reply.ceremonyId = "ceremony_x";
    reply.approvalGuidance = guidance;
    reply.redemptionWitness = "witness";
    EXPECT_TRUE(signEnrollmentReply(reply, host));
    return reply;
  }

  SessionOpenRequest sessionRequest(const DeviceIdentity& ephemeral) const {
    SessionOpenRequest request;
    request.hostId = "host_1";
    request.hostIdentityKey = host.publicKeyBase64URL();
    request.controllerId = "controller_1";
    request.controllerIdentityKey = controller.publicKeyBase64URL();
    request.enrollmentId = "enrollment_1";
    request.ceremonyId = "ceremony_y";
    request.challenge = "challenge_y";
    request.intent = VantrelLocalAuthorizationIntent::guidedView;
    request.controllerEphemeralKey = ephemeral.publicKeyBase64URL();
    EXPECT_TRUE(signSessionOpenRequest(request, controller));
    return request;
  }

  SessionOpenReply sessionReply(const SessionOpenRequest& request, const DeviceIdentity& hostEphemeral) const {
    SessionOpenReply reply;
    reply.rolloutMode = Mode::advertise;
    reply.protocolFloor = 1;
    reply.hostId = request.hostId;
    reply.controllerId = request.controllerId;
    reply.enrollmentId = request.enrollmentId;
    reply.ceremonyId = request.ceremonyId;
    reply.intent = request.intent;
    reply.sessionId = *sessionIdFromRandomBytes(Bytes(16, 3));
    reply.epoch = 42;
    reply.hostEphemeralKey = hostEphemeral.publicKeyBase64URL();
    EXPECT_TRUE(signSessionOpenReply(reply, request.controllerEphemeralKey, host));
    return reply;
  }
};

TEST_F(EstablishmentTest, EnrollmentRequestTravelsAndVerifiesAtTheHost) {
  auto request = enrollmentRequest();
  auto message = encodeEstablishmentMessage(request);
  ASSERT_TRUE(message);
  EXPECT_EQ(probeEstablishmentKind(*message).value(), EstablishmentKind::enrollment);
  auto decoded = decodeEnrollmentRequest(*message);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, request);
  EXPECT_TRUE(verifyEnrollmentRequest(*decoded));
  EXPECT_TRUE(verifyTranscriptSignature(decoded->claims.controllerProof, assertionProofTranscript(decoded->claims),
                                        decoded->claims.controllerIdentityKey));

  const auto transcript = enrollmentRequestTranscript(request.claims, request.assertion);
  ASSERT_EQ(transcript.size(), 14u);
  EXPECT_EQ(transcript[12], "2026-01-01T00:00:00.500Z");
  EXPECT_EQ(transcript[13], authorizationDigest(std::string_view("opaque-assertion")));
}

TEST_F(EstablishmentTest, AnyChangedEnrollmentFieldBreaksTheSignature) {
  const auto request = enrollmentRequest();
  struct Change {
    const char* field;
    void (*apply)(EnrollmentEstablishmentRequest&);
  };
  const Change changes[] = {
      {"assertion", [](auto& r) { r.assertion += "x"; }},
      {"hostId", [](auto& r) { r.claims.hostId = "host_2"; }},
      {"ceremonyId", [](auto& r) { r.claims.ceremonyId = "ceremony_z"; }},
      {"expiresAt by a millisecond", [](auto& r) { r.claims.expiresAt += 1ms; }},
      {"controllerProof", [](auto& r) { r.claims.controllerProof = "AAAA"; }},
      {"signature", [](auto& r) { r.transcriptSignature = r.claims.controllerProof; }},
  };
  for (const auto& change : changes) {
    auto changed = request;
    change.apply(changed);
    EXPECT_FALSE(verifyEnrollmentRequest(changed)) << change.field;
  }
  auto otherKey = request;
  otherKey.claims.controllerIdentityKey = host.publicKeyBase64URL();
  EXPECT_FALSE(verifyEnrollmentRequest(otherKey)) << "verified only with the claimed controller key";
}

TEST_F(EstablishmentTest, EnrollmentReplyGuidanceIsSignedAndWitnessIsNot) {
  const std::string hostKey = host.publicKeyBase64URL();
  auto plain = enrollmentReply();
  EXPECT_EQ(enrollmentReplyTranscript(plain).size(), 12u);
  EXPECT_TRUE(verifyEnrollmentReply(plain, hostKey));
  auto text = stringFromBytes(encodeEstablishmentReply(plain)->encoded);
  EXPECT_EQ(text.find("approvalGuidance"), std::string::npos) << "an absent guidance is left out";

  // A guidance added after signing the 12-item form does not verify.
  auto guided = plain;
  guided.approvalGuidance = EnrollmentApprovalGuidance::queueFull;
  EXPECT_EQ(enrollmentReplyTranscript(guided).size(), 13u);
  EXPECT_FALSE(verifyEnrollmentReply(guided, hostKey));
  EXPECT_TRUE(verifyEnrollmentReply(enrollmentReply(EnrollmentApprovalGuidance::queueFull), hostKey));

  // The witness sits outside the transcript; the controller compares it itself.
  auto swapped = plain;
  swapped.redemptionWitness = "another";
  EXPECT_TRUE(verifyEnrollmentReply(swapped, hostKey));
  EXPECT_FALSE(constantTimeEquals(std::string_view(*swapped.redemptionWitness), std::string_view("witness")));

  EXPECT_FALSE(verifyEnrollmentReply(plain, controller.publicKeyBase64URL()));
}

TEST_F(EstablishmentTest, EnrollmentReplyDecodesWithoutWitnessAndRefusesUnknownGuidance) {
  auto reply = enrollmentReply(EnrollmentApprovalGuidance::awaitingOwnerApproval);
  reply.redemptionWitness.reset();
  auto encoded = encodeEstablishmentReply(reply);
  ASSERT_TRUE(encoded);
  auto decoded = decodeEnrollmentReply(*encoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, reply);
  EXPECT_FALSE(decoded->redemptionWitness);

  std::string text = stringFromBytes(encoded->encoded);
  auto at = text.find("controller_key_awaiting_owner_approval");
  text.replace(at, 38, "controller_key_waiting_for_approval___");
  EXPECT_FALSE(decodeEnrollmentReply({bytesFromString(text)}));
}

TEST(EstablishmentGuidanceTest, EachGuidanceMapsToItsApprovalError) {
  struct Row {
    EnrollmentApprovalGuidance guidance;
    const char* raw;
    E error;
  };
  const Row rows[] = {
      {EnrollmentApprovalGuidance::awaitingOwnerApproval, "controller_key_awaiting_owner_approval",
       E::awaitingOwnerApproval},
      {EnrollmentApprovalGuidance::refused, "controller_key_refused", E::ownerApprovalRefused},
      {EnrollmentApprovalGuidance::queueFull, "controller_approval_queue_full", E::ownerApprovalQueueFull},
      {EnrollmentApprovalGuidance::approvalsUnavailable, "controller_approvals_unreadable",
       E::ownerApprovalsUnavailable},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(rawValue(row.guidance), row.raw);
    EXPECT_EQ(approvalGuidanceFromRawValue(row.raw), row.guidance);
    EXPECT_EQ(errorForGuidance(row.guidance), row.error);
  }
  EXPECT_FALSE(approvalGuidanceFromRawValue("Controller_key_refused"));
}

TEST_F(EstablishmentTest, SessionOpenSignsBothWaysAndBothEndsDeriveTheSameKeys) {
  const DeviceIdentity controllerEphemeral = makeEphemeralKeyPair();
  const DeviceIdentity hostEphemeral = makeEphemeralKeyPair();
  auto request = sessionRequest(controllerEphemeral);

  // Host: decode, verify, answer, derive.
  auto message = encodeEstablishmentMessage(request);
  ASSERT_TRUE(message);
  EXPECT_EQ(probeEstablishmentKind(*message).value(), EstablishmentKind::session);
  auto received = decodeSessionOpenRequest(*message);
  ASSERT_TRUE(received);
  EXPECT_TRUE(verifySessionOpenRequest(*received));
  EXPECT_TRUE(isKeyAgreementPublicKey(received->controllerEphemeralKey));
  auto reply = sessionReply(*received, hostEphemeral);
  auto hostKeys = deriveSessionKeys(hostEphemeral, received->controllerEphemeralKey,
                                    sessionOpenReplyTranscript(reply, received->controllerEphemeralKey));
  ASSERT_TRUE(hostKeys);

  // Controller: decode the reply, verify with the key it sent, derive.
  auto answered = decodeSessionOpenReply(*encodeEstablishmentReply(reply));
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->sessionId.size(), 30u);
  EXPECT_TRUE(verifySessionOpenReply(*answered, request.controllerEphemeralKey, host.publicKeyBase64URL()));
  auto controllerKeys = deriveSessionKeys(controllerEphemeral, answered->hostEphemeralKey,
                                          sessionOpenReplyTranscript(*answered, request.controllerEphemeralKey));
  ASSERT_TRUE(controllerKeys);
  EXPECT_EQ(*controllerKeys, *hostKeys);
  EXPECT_NE(hostKeys->controllerToHost, hostKeys->hostToController);

  // An attempt sealed by the controller opens at the host, and not under the
  // other direction's key.
  AuthorizationSessionBinding binding{answered->hostId, answered->controllerId, answered->sessionId, answered->epoch};
  auto attempt = sealAttempt(binding, VantrelAuthorizationOperation::end, 0, {}, controllerKeys->controllerToHost);
  ASSERT_TRUE(attempt);
  EXPECT_TRUE(openAttempt(*attempt, binding, 0, hostKeys->controllerToHost));
  EXPECT_FALSE(openAttempt(*attempt, binding, 0, hostKeys->hostToController));
}

TEST_F(EstablishmentTest, SessionReplyTranscriptNeedsTheRequestsEphemeralKey) {
  const DeviceIdentity controllerEphemeral = makeEphemeralKeyPair();
  auto request = sessionRequest(controllerEphemeral);
  auto reply = sessionReply(request, makeEphemeralKeyPair());
  const auto transcript = sessionOpenReplyTranscript(reply, request.controllerEphemeralKey);
  ASSERT_EQ(transcript.size(), 15u);
  EXPECT_EQ(transcript[3], "local_authorization_session");
  EXPECT_EQ(transcript[11], request.controllerEphemeralKey);

  const std::string hostKey = host.publicKeyBase64URL();
  EXPECT_FALSE(verifySessionOpenReply(reply, "", hostKey)) << "built from the reply's fields alone";
  EXPECT_FALSE(verifySessionOpenReply(reply, makeEphemeralKeyPair().publicKeyBase64URL(), hostKey));
  auto changed = reply;
  changed.epoch += 1;
  EXPECT_FALSE(verifySessionOpenReply(changed, request.controllerEphemeralKey, hostKey));

  auto tamperedRequest = request;
  tamperedRequest.intent = VantrelLocalAuthorizationIntent::fullControl;
  EXPECT_FALSE(verifySessionOpenRequest(tamperedRequest));
}

TEST_F(EstablishmentTest, KeysFromAnotherTranscriptOrABadPeerKeyOpenNothing) {
  const DeviceIdentity mine = makeEphemeralKeyPair();
  const DeviceIdentity theirs = makeEphemeralKeyPair();
  const std::vector<std::string> transcript{"vantrel-local-authorization-v2", "session-open-reply", "a"};
  auto keys = deriveSessionKeys(mine, theirs.publicKeyBase64URL(), transcript);
  ASSERT_TRUE(keys);
  auto other = deriveSessionKeys(mine, theirs.publicKeyBase64URL(), {"vantrel-local-authorization-v2", "b"});
  ASSERT_TRUE(other);
  EXPECT_NE(keys->controllerToHost, other->controllerToHost);

  Bytes offCurve(64, 0x01);
  Bytes prefixed{0x04};
  prefixed.insert(prefixed.end(), theirs.rawPublicKey().begin(), theirs.rawPublicKey().end());
  for (const std::string& bad :
       {base64URLEncodedString(offCurve), base64URLEncodedString(prefixed), std::string("not a key"), std::string()}) {
    EXPECT_FALSE(isKeyAgreementPublicKey(bad)) << bad;
    auto failed = deriveSessionKeys(mine, bad, transcript);
    ASSERT_FALSE(failed) << bad;
    EXPECT_EQ(failed.error(), E::authorizationFailed);
  }
}

TEST_F(EstablishmentTest, ProbeSucceedsWhereTheFullDecodeRefuses) {
  auto enrollment = encodeEstablishmentMessage(enrollmentRequest());
  std::string text = stringFromBytes(enrollment->encoded);
  text.replace(text.find(R"("kind":"enrollment")"), 19, R"("kind":"session")");
  const VantrelEstablishmentMessage message{bytesFromString(text)};
  EXPECT_EQ(probeEstablishmentKind(message).value(), EstablishmentKind::session);
  auto decoded = decodeSessionOpenRequest(message);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), E::authorizationFailed);

  for (const char* body : {"", "[]", R"({"kind":"pairing"})", R"({"kind":null})"}) {
    auto probe = probeEstablishmentKind({bytesFromString(body)});
    ASSERT_FALSE(probe) << body;
    EXPECT_EQ(probe.error(), E::authorizationFailed) << body;
  }
  auto attemptProbe = probeAttempt({bytesFromString(R"({"sessionId":"session_1","operation":"end","x":1})")});
  ASSERT_TRUE(attemptProbe);
  EXPECT_EQ(attemptProbe->operation, VantrelAuthorizationOperation::end);
  EXPECT_FALSE(probeAttempt({bytesFromString(R"({"sessionId":"session_1","operation":"finish"})")}));
}

// Each decoder takes only its own kind: a message whose fixed values belong
// to the other request, or to neither, never decodes, whatever else it carries.
TEST_F(EstablishmentTest, EachRequestDecoderRefusesAnotherKindsFixedValues) {
  struct Case {
    const char* why;
    std::function<void(EnrollmentEstablishmentRequest&)> enrollment;
    std::function<void(SessionOpenRequest&)> session;
  };
  const Case cases[] = {
      {"kind of the other request", [](auto& r) { r.kind = EstablishmentKind::session; },
       [](auto& r) { r.kind = EstablishmentKind::enrollment; }},
      {"purpose of the other request", [](auto& r) { r.claims.purpose = VantrelLocalAuthorizationV2::sessionPurpose; },
       [](auto& r) { r.purpose = VantrelLocalAuthorizationV2::enrollmentPurpose; }},
      {"garbled purpose", [](auto& r) { r.claims.purpose = "local_authorization_ment"; },
       [](auto& r) { r.purpose = "local_authorization_ment"; }},
      {"another protocol version", [](auto& r) { r.claims.protocolVersion = 3; },
       [](auto& r) { r.protocolVersion = 1; }},
  };
  for (const Case& c : cases) {
    auto enrollment = enrollmentRequest();
    c.enrollment(enrollment);
    auto refusedEnrollment = decodeEnrollmentRequest(*encodeEstablishmentMessage(enrollment));
    ASSERT_FALSE(refusedEnrollment) << c.why;
    EXPECT_EQ(refusedEnrollment.error(), E::authorizationFailed) << c.why;

    auto session = sessionRequest(makeEphemeralKeyPair());
    c.session(session);
    auto refusedSession = decodeSessionOpenRequest(*encodeEstablishmentMessage(session));
    ASSERT_FALSE(refusedSession) << c.why;
    EXPECT_EQ(refusedSession.error(), E::authorizationFailed) << c.why;
  }
}

TEST_F(EstablishmentTest, ClaimsHaveAReferenceDateNumberOnTheExchangeAndWholeSecondsAtTheHostedAPI) {
  auto c = claims();
  c.expiresAt = newYear2026() + 500ms;
  auto exchange = json::encode(c);
  ASSERT_TRUE(exchange);
  // 2026-01-01 is 788,918,400 s after 2001-01-01.
  EXPECT_NE(exchange->find(R"("expiresAt":788918400.5)"), std::string::npos) << *exchange;
  auto back = json::decode<VantrelLocalAuthorizationAssertionClaims>(*exchange);
  ASSERT_TRUE(back);
  EXPECT_EQ(transcriptDateText(back->expiresAt), "2026-01-01T00:00:00.500Z");
  EXPECT_EQ(transcriptDateText(newYear2026()), "2026-01-01T00:00:00.000Z");

  struct HostedClaims {
    VantrelLocalAuthorizationAssertionClaims claims;
    static HostedClaims fromJSON(const json::ObjectReader& r) {
      return {VantrelLocalAuthorizationAssertionClaims::fromHostedJSON(r)};
    }
    void toJSON(const json::ObjectWriter& w) const { claims.toHostedJSON(w); }
  };
  auto hosted = json::encode(HostedClaims{c});
  ASSERT_TRUE(hosted);
  EXPECT_NE(hosted->find(R"("expiresAt":"2026-01-01T00:00:00Z")"), std::string::npos) << *hosted;
  EXPECT_TRUE(json::decode<HostedClaims>(*hosted));
  // The date itself: a random field may hold "00Z" too.
  std::string fractional = *hosted;
  const std::string whole = R"("expiresAt":"2026-01-01T00:00:00Z")";
  fractional.replace(fractional.find(whole), whole.size(), R"("expiresAt":"2026-01-01T00:00:00.5Z")");
  EXPECT_FALSE(json::decode<HostedClaims>(fractional));

  for (const char* date : {"1e300", "-1e300", R"("2026-01-01T00:00:00Z")"}) {
    std::string changed = *exchange;
    auto start = changed.find(R"("expiresAt":)") + 12;
    changed.replace(start, changed.find('}', start) - start, date);
    EXPECT_FALSE(json::decode<VantrelLocalAuthorizationAssertionClaims>(changed)) << date;
  }
}

TEST(EstablishmentIdsTest, IdsTakeSixteenRandomBytes) {
  EXPECT_EQ(sessionIdFromRandomBytes(Bytes(16, 0)).value(), "session_AAAAAAAAAAAAAAAAAAAAAA");
  EXPECT_EQ(enrollmentIdFromRandomBytes(Bytes(16, 0xff)).value().size(), 33u);
  EXPECT_FALSE(sessionIdFromRandomBytes(Bytes(15, 0)));
  EXPECT_FALSE(enrollmentIdFromRandomBytes({}));
}

}  // namespace
}  // namespace vantrel
