#include "core/localauth/AuthorizationEnvelopes.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "core/encoding/Base64.h"
#include "core/identity/Digest.h"

namespace vantrel {
namespace {

using Op = VantrelAuthorizationOperation;
using E = VantrelLocalAuthorizationError;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

SymmetricKey randomKey() {
  SymmetricKey key;
  Bytes random = secureRandomBytes(key.bytes.size());
  std::copy(random.begin(), random.end(), key.bytes.begin());
  return key;
}

Bytes encodedEnvelope(const AuthorizationAttemptEnvelope& envelope) { return bytesFromString(*json::encode(envelope)); }

// One session with its two directional keys, and helpers for both ends.
class EnvelopeTest : public ::testing::Test {
 protected:
  AuthorizationSessionBinding session{"host_1", "controller_1", "session_abc", 7};
  SymmetricKey controllerToHost = randomKey();
  SymmetricKey hostToController = randomKey();

  VantrelAuthorizationAttempt seal(Op op, std::uint64_t sequence, const Bytes& body) {
    auto attempt = sealAttempt(session, op, sequence, body, controllerToHost);
    EXPECT_TRUE(attempt);
    return *attempt;
  }

  VantrelAuthorizedContext hostContext(const VantrelAuthorizationAttempt& attempt, std::uint64_t expected) {
    auto opened = openAttempt(attempt, session, expected, controllerToHost);
    EXPECT_TRUE(opened);
    return VantrelAuthorizedContext::make(*opened, std::make_shared<VantrelAuthorizationReplySealer>(hostToController));
  }
};

TEST_F(EnvelopeTest, CommandRoundTripsBetweenTheTwoEnds) {
  VantrelAuthorizedCommand command{"keyboard", {{"key", JSONValue::string("a")}}};
  const Bytes body = bytesFromString(*json::encode(command));
  auto attempt = seal(Op::command, 0, body);

  auto context = hostContext(attempt, 0);
  EXPECT_EQ(context.body, body);
  EXPECT_EQ(context.operation, Op::command);
  EXPECT_EQ(context.direction, VantrelAuthorizationDirection::controllerToHost);
  EXPECT_EQ(context.requestDigest, authorizationDigest(attempt.encoded));
  EXPECT_EQ(context.bodyDigest, authorizationDigest(body));

  VantrelAuthorizedCommandResult result{"completed", JSONObject{{"ok", JSONValue::boolean(true)}}};
  auto reply = context.sealReply(bytesFromString(*json::encode(result)), Op::commandResult);
  ASSERT_TRUE(reply);
  auto opened = openReply(*reply, attempt, session, Op::commandResult, hostToController);
  ASSERT_TRUE(opened);
  auto decoded = json::decode<VantrelAuthorizedCommandResult>(stringFromBytes(*opened));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, result);

  auto replyEnvelope = decodeReplyEnvelope(reply->encoded);
  ASSERT_TRUE(replyEnvelope);
  EXPECT_EQ(replyEnvelope->sequence, 0u);
  EXPECT_EQ(replyEnvelope->direction, VantrelAuthorizationDirection::hostToController);
}

TEST_F(EnvelopeTest, EndAndItsReplyCarryEmptyBodies) {
  auto attempt = seal(Op::end, 4, {});
  auto envelope = decodeAttemptEnvelope(attempt.encoded);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(dataFromBase64URL(envelope->ciphertext)->size(), 28u);
  EXPECT_EQ(envelope->bodyDigest, authorizationDigest(Bytes{}));

  auto context = hostContext(attempt, 4);
  EXPECT_TRUE(context.body.empty());
  auto reply = context.sealReply({}, Op::endResult);
  ASSERT_TRUE(reply);
  auto replyEnvelope = decodeReplyEnvelope(reply->encoded);
  ASSERT_TRUE(replyEnvelope);
  EXPECT_EQ(dataFromBase64URL(replyEnvelope->ciphertext)->size(), 28u);
  auto opened = openReply(*reply, attempt, session, Op::endResult, hostToController);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

struct HeaderTamper {
  const char* field;
  std::function<void(AuthorizationAttemptEnvelope&)> change;
};

// Each row changes one associated-data field after sealing; the host is then
// told to expect exactly the changed header, so only the seal can refuse it.
const HeaderTamper kHeaderTampers[] = {
    {"hostId", [](auto& e) { e.hostId = "host_2"; }},
    {"controllerId", [](auto& e) { e.controllerId = "controller_2"; }},
    {"sessionId", [](auto& e) { e.sessionId = "session_other"; }},
    {"epoch", [](auto& e) { e.epoch += 1; }},
    {"operation", [](auto& e) { e.operation = Op::end; }},
    {"sequence", [](auto& e) { e.sequence += 1; }},
    {"bodyDigest", [](auto& e) { e.bodyDigest = authorizationDigest(Bytes{1}); }},
};

TEST_F(EnvelopeTest, AHeaderChangedAfterSealingDoesNotOpen) {
  auto attempt = seal(Op::command, 3, bytesFromString("{}"));
  auto original = *decodeAttemptEnvelope(attempt.encoded);
  // Re-encoding alone changes nothing the seal covers.
  ASSERT_TRUE(openAttempt({encodedEnvelope(original)}, session, 3, controllerToHost));

  for (const auto& tamper : kHeaderTampers) {
    auto changed = original;
    tamper.change(changed);
    AuthorizationSessionBinding expected{changed.hostId, changed.controllerId, changed.sessionId, changed.epoch};
    auto opened = openAttempt({encodedEnvelope(changed)}, expected, changed.sequence, controllerToHost);
    ASSERT_FALSE(opened) << tamper.field;
    EXPECT_EQ(opened.error(), E::authorizationFailed) << tamper.field;
  }
}

TEST_F(EnvelopeTest, FieldChecksRefuseEveryMismatch) {
  auto attempt = seal(Op::command, 3, bytesFromString("{}"));
  struct Case {
    const char* reason;
    AuthorizationSessionBinding binding;
    std::uint64_t expected;
    SymmetricKey key;
  };
  const Case cases[] = {
      {"sequence one below", session, 4, controllerToHost},
      {"sequence one above", session, 2, controllerToHost},
      {"another host", {"host_2", "controller_1", "session_abc", 7}, 3, controllerToHost},
      {"another epoch", {"host_1", "controller_1", "session_abc", 8}, 3, controllerToHost},
      {"the other direction's key", session, 3, hostToController},
      {"a stranger's key", session, 3, randomKey()},
  };
  for (const auto& c : cases) {
    auto opened = openAttempt(attempt, c.binding, c.expected, c.key);
    ASSERT_FALSE(opened) << c.reason;
    EXPECT_EQ(opened.error(), E::authorizationFailed) << c.reason;
  }
}

TEST_F(EnvelopeTest, RefusesWrongPurposeDirectionVersionAndShortCiphertext) {
  auto attempt = seal(Op::command, 0, bytesFromString("{}"));
  auto original = *decodeAttemptEnvelope(attempt.encoded);
  const HeaderTamper tampers[] = {
      {"enrollment purpose", [](auto& e) { e.purpose = "local_authorization_enrollment"; }},
      {"reply direction", [](auto& e) { e.direction = VantrelAuthorizationDirection::hostToController; }},
      {"version 3", [](auto& e) { e.protocolVersion = 3; }},
      {"27-byte box", [](auto& e) { e.ciphertext = base64URLEncodedString(Bytes(27, 0)); }},
      {"not base64url", [](auto& e) { e.ciphertext = "%%%%"; }},
      {"one byte flipped",
       [](auto& e) {
         Bytes box = *dataFromBase64URL(e.ciphertext);
         box.back() ^= 1;
         e.ciphertext = base64URLEncodedString(box);
       }},
  };
  for (const auto& tamper : tampers) {
    auto changed = original;
    tamper.change(changed);
    EXPECT_FALSE(openAttempt({encodedEnvelope(changed)}, session, 0, controllerToHost)) << tamper.field;
  }
  EXPECT_FALSE(openAttempt({bytesFromString("not json")}, session, 0, controllerToHost));
}

TEST_F(EnvelopeTest, ATamperedHeaderByteInTheRawAttemptFails) {
  auto attempt = seal(Op::command, 0, bytesFromString("{}"));
  std::string text = stringFromBytes(attempt.encoded);
  auto at = text.find("controller_1");
  ASSERT_NE(at, std::string::npos);
  text[at + 11] = '2';
  EXPECT_FALSE(openAttempt({bytesFromString(text)}, {"host_1", "controller_2", "session_abc", 7}, 0, controllerToHost));
}

TEST_F(EnvelopeTest, ControllerRefusesRepliesThatDoNotAnswerItsAttempt) {
  auto attempt = seal(Op::command, 5, bytesFromString("{}"));
  auto context = hostContext(attempt, 5);
  auto reply = *context.sealReply(bytesFromString(R"({"status":"ok"})"), Op::commandResult);

  struct Case {
    const char* reason;
    Op expected;
    AuthorizationSessionBinding binding;
    std::optional<SymmetricKey> key;
  };
  const Case cases[] = {
      {"another reply operation", Op::endResult, session, hostToController},
      {"another session", Op::commandResult, {"host_1", "controller_1", "session_xyz", 7}, hostToController},
      {"no receive key", Op::commandResult, session, std::nullopt},
      {"the send key", Op::commandResult, session, controllerToHost},
  };
  for (const auto& c : cases) {
    auto opened = openReply(reply, attempt, c.binding, c.expected, c.key);
    ASSERT_FALSE(opened) << c.reason;
    EXPECT_TRUE(isAuthorizationFailure(opened.error())) << c.reason;
  }

  // A reply to a different attempt (sequence 6) does not answer this one.
  auto otherAttempt = seal(Op::command, 6, bytesFromString("{}"));
  auto opened = openReply(reply, otherAttempt, session, Op::commandResult, hostToController);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(isAuthorizationFailure(opened.error()));
}

TEST_F(EnvelopeTest, RequestDigestCoversTheAttemptBytesAsSent) {
  auto attempt = seal(Op::command, 0, bytesFromString("{}"));
  // The host digests a copy with other spacing: same fields, other bytes.
  std::string spaced = stringFromBytes(attempt.encoded);
  spaced.insert(1, " ");
  auto context = hostContext({bytesFromString(spaced)}, 0);
  auto reply = context.sealReply(bytesFromString(R"({"status":"ok"})"), Op::commandResult);
  ASSERT_TRUE(reply);
  auto opened = openReply(*reply, attempt, session, Op::commandResult, hostToController);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(isAuthorizationFailure(opened.error()));
}

TEST_F(EnvelopeTest, UndecodableRepliesPassTheDecodingErrorOn) {
  auto attempt = seal(Op::command, 0, bytesFromString("{}"));
  auto opened =
      openReply({bytesFromString(R"({"protocolVersion":2})")}, attempt, session, Op::commandResult, hostToController);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(std::holds_alternative<json::DecodingError>(opened.error()));
}

TEST_F(EnvelopeTest, NoReplyIsSealedOnceTheSealerIsCleared) {
  auto attempt = seal(Op::command, 0, bytesFromString("{}"));
  auto context = hostContext(attempt, 0);
  context.replySealer->clear();
  auto reply = context.sealReply({}, Op::commandResult);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), E::authorizationFailed);
  EXPECT_FALSE(context.replySealer->hasKey());
}

TEST_F(EnvelopeTest, TheLastSequenceNumberIsNeverSealed) {
  auto attempt = sealAttempt(session, Op::command, kMax, {}, controllerToHost);
  ASSERT_FALSE(attempt);
  EXPECT_EQ(attempt.error(), E::authorizationFailed);
}

TEST(AuthorizationEnvelopeCodingTest, EnvelopesKeepFieldOrderAndFullUnsignedRange) {
  AuthorizationAttemptEnvelope envelope;
  envelope.hostId = "h";
  envelope.controllerId = "c";
  envelope.sessionId = "s";
  envelope.epoch = kMax;
  envelope.sequence = kMax;
  envelope.bodyDigest = "d";
  envelope.ciphertext = "x";
  auto text = json::encode(envelope);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"protocolVersion":2,"hostId":"h","controllerId":"c","sessionId":"s","epoch":18446744073709551615,)"
            R"("direction":"controller_to_host","operation":"command","sequence":18446744073709551615,)"
            R"("purpose":"local_authorization_session","bodyDigest":"d","ciphertext":"x"})");
  auto back = json::decode<AuthorizationAttemptEnvelope>(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, envelope);

  // The associated data is the framed header, ciphertext left out.
  EXPECT_EQ(attemptAuthenticatedData(envelope),
            encodeTranscript({"2", "h", "c", "s", "18446744073709551615", "controller_to_host", "command",
                              "18446744073709551615", "local_authorization_session", "d"}));

  for (const char* bad : {R"("sequence":-1)", R"("sequence":1.5)", R"("epoch":"7")", R"("operation":"Command")"}) {
    std::string changed = *text;
    const std::string key = std::string(bad).substr(0, std::string(bad).find(':') + 1);
    auto start = changed.find(key);
    auto end = changed.find(',', start);
    changed.replace(start, end - start, bad);
    EXPECT_FALSE(json::decode<AuthorizationAttemptEnvelope>(changed)) << bad;
  }
  EXPECT_FALSE(json::decode<AuthorizationAttemptEnvelope>(R"({"protocolVersion":2})")) << "missing keys";
}

TEST(AuthorizationEnvelopeCodingTest, ReplyAssociatedDataPutsRequestDigestBeforeBodyDigest) {
  AuthorizationReplyEnvelope reply;
  reply.hostId = "h";
  reply.controllerId = "c";
  reply.sessionId = "s";
  reply.requestDigest = "r";
  reply.bodyDigest = "b";
  EXPECT_EQ(replyAuthenticatedData(reply),
            encodeTranscript({"2", "h", "c", "s", "0", "host_to_controller", "command_result", "0",
                              "local_authorization_session", "r", "b"}));
}

TEST(AuthorizationEnvelopeCodingTest, BodiesAndOpaqueContainers) {
  EXPECT_EQ(*json::encode(VantrelAuthorizedCommandResult{"completed", std::nullopt}), R"({"status":"completed"})");
  EXPECT_FALSE(json::decode<VantrelAuthorizedCommand>(R"({"type":"keyboard"})")) << "payload is required";
  EXPECT_FALSE(json::decode<VantrelAuthorizedCommand>(R"({"type":"keyboard","payload":[]})")) << "payload is an object";
  auto result = json::decode<VantrelAuthorizedCommandResult>(R"({"status":"ok","result":null})");
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->result);

  VantrelAuthorizationAttempt attempt{Bytes{0xfb, 0xff, 0x00}};
  EXPECT_EQ(*json::encode(attempt), R"({"encoded":"+/8A"})");
  EXPECT_EQ(*json::decode<VantrelAuthorizationAttempt>(R"({"encoded":"+/8A"})"), attempt);
  EXPECT_FALSE(json::decode<VantrelEstablishmentReply>(R"({"encoded":"-_8A"})")) << "standard base64 only";
}

}  // namespace
}  // namespace vantrel
