#include <gtest/gtest.h>

#include <string>

#include "core/model/Commands.h"
#include "core/services/CommandExecution.h"
#include "tests/core/model/RecordCodingSupport.h"

namespace vantrel {
namespace {

using namespace recordtest;

// ---- RemoteCommand ----

constexpr const char* kFullCommand =
    R"({"id":"local_cmd_1","sessionId":"s","controllerId":"c","deviceId":"d","type":"encrypted_command",)"
    R"("payload":{"byteLength":40,"commandBase64":"QUJD","contentFormat":"vantrel-command-v1+json",)"
    R"("encryption":"p256-hkdf-sha256-aes-gcm","senderPublicKey":"k"},"status":"succeeded",)"
    R"("idempotencyKey":"keyboardText-1","result":{"encrypted":true,"innerType":"keyboardText"},)"
    R"("createdAt":"t0","claimedAt":"t0","completedAt":"t1"})";

constexpr const char* kBareCommand =
    R"({"id":"x","sessionId":"s","controllerId":"c","deviceId":"d","type":"tap","payload":{},)"
    R"("status":"queued","createdAt":"t0"})";

TEST(RemoteCommandTest, RoundTripsInFieldOrder) {
  EXPECT_EQ(reencoded<RemoteCommand>(kFullCommand), kFullCommand);
  auto command = *json::decode<RemoteCommand>(kFullCommand);
  EXPECT_EQ(command.result->at("innerType"), JSONValue::string("keyboardText"));
}

TEST(RemoteCommandTest, OptionalFieldsAbsentOrNullAreNotWritten) {
  auto bare = json::decode<RemoteCommand>(kBareCommand);
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(bare->idempotencyKey);
  EXPECT_FALSE(bare->result);
  EXPECT_FALSE(bare->claimedAt);
  EXPECT_FALSE(bare->completedAt);
  EXPECT_EQ(*json::encode(*bare), kBareCommand);

  std::string withNulls = R"({"id":"x","sessionId":"s","controllerId":"c","deviceId":"d","type":"tap","payload":{},)"
                          R"("status":"queued","idempotencyKey":null,"result":null,"createdAt":"t0",)"
                          R"("claimedAt":null,"completedAt":null,"unknown":1})";
  EXPECT_EQ(reencoded<RemoteCommand>(withNulls), kBareCommand);
}

const BadRecord kBadCommands[] = {
    {R"({"id":"x","sessionId":"s","controllerId":"c","deviceId":"d","type":"tap","status":"queued","createdAt":"t"})",
     "payload", Kind::keyNotFound, "payload missing"},
    {R"({"id":"x","sessionId":"s","controllerId":"c","deviceId":"d","type":"tap","payload":[],"status":"queued","createdAt":"t"})",
     "payload", Kind::typeMismatch, "payload an array"},
    {R"({"id":"x","sessionId":"s","controllerId":"c","deviceId":"d","type":"tap","payload":{},"status":null,"createdAt":"t"})",
     "status", Kind::valueNotFound, "status null"},
    {R"({"id":"x","sessionId":"s","controllerId":"c","deviceId":"d","type":"tap","payload":{},"status":"q","createdAt":"t","result":"ok"})",
     "result", Kind::typeMismatch, "result not an object"},
    {R"({"id":"x","sessionId":"s","controllerId":"c","deviceId":"d","type":"tap","payload":{},"status":"q","createdAt":"t","idempotencyKey":3})",
     "idempotencyKey", Kind::typeMismatch, "key a number"},
};

TEST(RemoteCommandTest, RefusesBadRecordsNamingTheKey) {
  for (const auto& c : kBadCommands) expectRefused<RemoteCommand>(c);
}

TEST(RemoteCommandTest, ComparesAllFields) {
  auto a = *json::decode<RemoteCommand>(kFullCommand);
  auto b = a;
  EXPECT_EQ(a, b);
  (*b.result)["encrypted"] = JSONValue::boolean(false);
  EXPECT_NE(a, b);
}

TEST(CommandsResponseTest, EmptyListDecodesAndOneBadCommandFailsTheWhole) {
  auto empty = json::decode<CommandsResponse>(R"({"commands":[]})");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->commands.empty());
  auto mixed = json::decode<CommandsResponse>(std::string(R"({"commands":[)") + kBareCommand + R"(,{"id":"y"}]})");
  ASSERT_FALSE(mixed.ok());
  EXPECT_EQ(mixed.error().path(), "commands[1].sessionId");
  EXPECT_FALSE(json::decode<CommandsResponse>("{}").ok());
  EXPECT_EQ(reencoded<CommandResponse>(std::string(R"({"command":)") + kBareCommand + "}"),
            std::string(R"({"command":)") + kBareCommand + "}");
}

// ---- request bodies ----

TEST(CompleteCommandPayloadTest, EmptyResultIsStillWritten) {
  EXPECT_EQ(*json::encode(CompleteCommandPayload{"succeeded", {}}), R"({"status":"succeeded","result":{}})");
  CompleteCommandPayload rejected{
      std::string(commandStatus::kFailed),
      {{"type", JSONValue::string("tap")},
       {"reason", JSONValue::string(std::string(command_reason::plaintextCommandRejected))}}};
  EXPECT_EQ(*json::encode(rejected),
            R"({"status":"failed","result":{"reason":"plaintext_command_rejected","type":"tap"}})");
  EXPECT_FALSE(json::decode<CompleteCommandPayload>(R"({"status":"failed"})").ok());
}

TEST(EncryptedCommandEnvelopeTest, EnqueuePayloadCarriesTheEnvelope) {
  auto envelope = EncryptedCommandEnvelope::make("pubkey", "AAAA", 3);
  auto payload = EnqueueCommandPayload::encrypted(envelope, "keyboardText-6F1C");
  EXPECT_EQ(*json::encode(payload),
            R"({"type":"encrypted_command","payload":{"byteLength":3,"commandBase64":"AAAA",)"
            R"("contentFormat":"vantrel-command-v1+json","encryption":"p256-hkdf-sha256-aes-gcm",)"
            R"("senderPublicKey":"pubkey"},"idempotencyKey":"keyboardText-6F1C"})");
  EXPECT_EQ(EncryptedCommandEnvelope::fromJSONObject(payload.payload), envelope);
  EXPECT_EQ(*json::encode(EnqueueCommandPayload{"tap", {}, std::nullopt}), R"({"type":"tap","payload":{}})");
}

TEST(EncryptedCommandEnvelopeTest, ReadsMembersWithoutJudgingValues) {
  JSONObject object = EncryptedCommandEnvelope::make("k", "QUJD", 2'000'001).toJSONObject();
  object["encryption"] = JSONValue::string("rsa");
  auto members = EncryptedCommandEnvelope::readMembers(object);
  EXPECT_EQ(members.encryption, "rsa");
  EXPECT_EQ(members.byteLength, 2'000'001);  // range is the executor's check
  EXPECT_TRUE(EncryptedCommandEnvelope::fromJSONObject(object));

  struct Case {
    const char* key;
    JSONValue value;
    const char* reason;
  };
  const Case wrongKinds[] = {
      {"senderPublicKey", JSONValue::null(), "null key"},
      {"senderPublicKey", JSONValue::number(1), "key a number"},
      {"commandBase64", JSONValue::array({}), "base64 an array"},
      {"byteLength", JSONValue::string("12"), "length as text"},
      {"byteLength", JSONValue::number(1.5), "fractional length"},
      {"byteLength", JSONValue::number(9007199254740992.0), "length beyond 2^53 - 1"},
      {"byteLength", JSONValue::boolean(true), "length a bool"},
  };
  for (const auto& c : wrongKinds) {
    JSONObject bad = object;
    bad[c.key] = c.value;
    auto read = EncryptedCommandEnvelope::readMembers(bad);
    bool keyRead = std::string(c.key) == "senderPublicKey" ? bool(read.senderPublicKey)
                   : std::string(c.key) == "commandBase64" ? bool(read.commandBase64)
                                                           : bool(read.byteLength);
    EXPECT_FALSE(keyRead) << c.reason;
    EXPECT_TRUE(read.encryption && read.contentFormat) << c.reason;
    EXPECT_FALSE(EncryptedCommandEnvelope::fromJSONObject(bad)) << c.reason;
  }
  JSONObject missing = object;
  missing.erase("senderPublicKey");
  EXPECT_FALSE(EncryptedCommandEnvelope::readMembers(missing).senderPublicKey);
  EXPECT_EQ(EncryptedCommandEnvelope::readMembers(JSONObject{{"byteLength", JSONValue::number(12.0)}}).byteLength, 12);
}

TEST(PlainCommandEnvelopeTest, OnlyTypeAndPayloadAreRequired) {
  auto minimal = json::decode<VantrelPlainCommandEnvelope>(R"({"type":"tap","payload":{"x":1}})");
  ASSERT_TRUE(minimal.ok());
  EXPECT_EQ(*minimal, (VantrelPlainCommandEnvelope{"tap", {{"x", JSONValue::number(1)}}, {}, {}, {}, {}}));
  const char* full = R"({"type":"keyboardText","payload":{"text":"hi"},"sessionId":"s","commandId":"k",)"
                     R"("idempotencyKey":"k","sentAt":"2025-03-14T09:26:53.589Z"})";
  EXPECT_EQ(reencoded<VantrelPlainCommandEnvelope>(full), full);
  auto a = *json::decode<VantrelPlainCommandEnvelope>(full);
  auto b = a;
  b.sentAt.reset();
  EXPECT_NE(a, b);
  expectRefused<VantrelPlainCommandEnvelope>({R"({"type":"tap"})", "payload", Kind::keyNotFound, "no payload"});
}

// ---- frames ----

// A sealed 1,000-byte JPEG: 12-byte nonce and 16-byte tag make 1,028 bytes,
// 1,372 base64 characters.
std::string sealedFrameText() {
  return R"({"id":"local_frame_1","sessionId":"s","deviceId":"d","format":"jpeg+a256gcm","contentFormat":"jpeg",)"
         R"("encryption":"p256-hkdf-sha256-aes-gcm","imageBase64":")" +
         std::string(1372, 'A') +
         R"(","width":1280,"height":800,"displayWidth":1440,"displayHeight":900,"byteLength":1028,)"
         R"("capturedAt":"t0","receivedAt":"t1"})";
}

TEST(ScreenFrameTest, SealedFrameRoundTrips) {
  std::string text = sealedFrameText();
  EXPECT_EQ(reencoded<ScreenFrame>(text), text);
  auto frame = *json::decode<ScreenFrame>(text);
  EXPECT_EQ(frame.format, kSealedFrameFormat);
  EXPECT_EQ(frame.byteLength, 1028);
  auto other = frame;
  other.receivedAt = "t2";
  EXPECT_NE(frame, other);
  EXPECT_EQ(reencoded<ScreenFrameResponse>("{\"frame\":" + text + "}"), "{\"frame\":" + text + "}");
}

TEST(ScreenFrameTest, PlainFrameHasNoContentFormatOrEncryption) {
  const char* plain = R"({"format":"jpeg","imageBase64":"/9j/","width":12.0,"height":8,"displayWidth":12,)"
                      R"("displayHeight":8,"byteLength":3,"capturedAt":"t0"})";
  auto payload = json::decode<ScreenFramePayload>(plain);
  ASSERT_TRUE(payload.ok());
  EXPECT_FALSE(payload->contentFormat);
  EXPECT_FALSE(payload->encryption);
  EXPECT_EQ(payload->width, 12);
  EXPECT_EQ(*json::encode(*payload), R"({"format":"jpeg","imageBase64":"/9j/","width":12,"height":8,)"
                                     R"("displayWidth":12,"displayHeight":8,"byteLength":3,"capturedAt":"t0"})");
}

const BadRecord kBadFrames[] = {
    {R"({"format":"jpeg","imageBase64":"","width":12.5,"height":8,"displayWidth":12,"displayHeight":8,"byteLength":0,"capturedAt":"t"})",
     "width", Kind::typeMismatch, "fractional width"},
    {R"({"format":"jpeg","imageBase64":"","width":12,"height":8,"displayWidth":12,"displayHeight":8,"byteLength":"0","capturedAt":"t"})",
     "byteLength", Kind::typeMismatch, "length as text"},
    {R"({"format":"jpeg","imageBase64":"","width":12,"height":true,"displayWidth":12,"displayHeight":8,"byteLength":0,"capturedAt":"t"})",
     "height", Kind::typeMismatch, "bool height"},
    {R"({"format":"jpeg","width":12,"height":8,"displayWidth":12,"displayHeight":8,"byteLength":0,"capturedAt":"t"})",
     "imageBase64", Kind::keyNotFound, "no image"},
    {R"({"format":"jpeg","imageBase64":"","width":12,"height":8,"displayWidth":12,"displayHeight":8,"byteLength":0,"capturedAt":"t","encryption":7})",
     "encryption", Kind::typeMismatch, "encryption a number"},
};

TEST(ScreenFrameTest, RefusesBadPayloadsNamingTheKey) {
  for (const auto& c : kBadFrames) expectRefused<ScreenFramePayload>(c);
  expectRefused<ScreenFrame>({R"({"id":"f"})", "sessionId", Kind::keyNotFound, "frame without session"});
}

}  // namespace
}  // namespace vantrel
