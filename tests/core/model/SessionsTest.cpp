#include <gtest/gtest.h>

#include <string>

#include "core/model/Sessions.h"
#include "tests/core/model/RecordCodingSupport.h"

namespace vantrel {
namespace {

using namespace recordtest;

// ---- RemoteSession ----

constexpr const char* kSession = R"({"id":"s1","ownerId":"o1","controllerId":"c1","deviceId":"d1","status":"active",)"
                                 R"("transportMode":"hybrid","metadata":{"maxHeight":720,"quality":"720p"},)"
                                 R"("createdAt":"2025-03-14T09:26:53.589Z","acceptedAt":"2025-03-14T09:26:54Z"})";

TEST(RemoteSessionTest, RoundTripsInFieldOrderAndKeepsDatesAsText) {
  EXPECT_EQ(reencoded<RemoteSession>(kSession), kSession);
  auto session = *json::decode<RemoteSession>(kSession);
  EXPECT_EQ(session.acceptedAt, "2025-03-14T09:26:54Z");
  EXPECT_FALSE(session.endedAt);
  EXPECT_EQ(session.metadata.at("maxHeight"), JSONValue::number(720));
}

TEST(RemoteSessionTest, AbsentOrNullOptionalDatesAreNotWritten) {
  const char* bare = R"({"id":"s","ownerId":"o","controllerId":"c","deviceId":"d","status":"ended",)"
                     R"("transportMode":"hybrid","metadata":{},"createdAt":"t"})";
  const char* nulls = R"({"id":"s","ownerId":"o","controllerId":"c","deviceId":"d","status":"ended",)"
                      R"("transportMode":"hybrid","metadata":{},"createdAt":"t","acceptedAt":null,"endedAt":null})";
  EXPECT_EQ(reencoded<RemoteSession>(bare), bare);
  EXPECT_EQ(reencoded<RemoteSession>(nulls), bare);
}

TEST(RemoteSessionTest, UnknownKeysAreIgnoredAndDroppedOnReencoding) {
  const char* extra = R"({"extra":{"deep":[1,2]},"id":"s","ownerId":"o","controllerId":"c","deviceId":"d",)"
                      R"("status":"paused","transportMode":"relay","metadata":{},"createdAt":"t","zzz":null})";
  EXPECT_EQ(reencoded<RemoteSession>(extra),
            R"({"id":"s","ownerId":"o","controllerId":"c","deviceId":"d","status":"paused",)"
            R"("transportMode":"relay","metadata":{},"createdAt":"t"})");
}

TEST(RemoteSessionTest, MetadataMembersMayBeNull) {
  const char* text = R"({"id":"s","ownerId":"o","controllerId":"c","deviceId":"d","status":"active",)"
                     R"("transportMode":"hybrid","metadata":{"controllerPublicKey":null},"createdAt":"t"})";
  auto decoded = json::decode<RemoteSession>(text);
  ASSERT_TRUE(decoded.ok()) << decoded.error().what();
  EXPECT_TRUE(decoded->metadata.at("controllerPublicKey").isNull());
  EXPECT_EQ(*json::encode(*decoded), text);
}

const BadRecord kBadSessions[] = {
    {R"({"id":"s","ownerId":"o","controllerId":"c","deviceId":"d","status":"a","transportMode":"h","createdAt":"t"})",
     "metadata", Kind::keyNotFound, "metadata missing"},
    {R"({"id":"s","ownerId":"o","controllerId":"c","deviceId":"d","status":"a","transportMode":"h","metadata":null,"createdAt":"t"})",
     "metadata", Kind::valueNotFound, "metadata null"},
    {R"({"id":"s","ownerId":"o","controllerId":"c","deviceId":"d","status":"a","transportMode":"h","metadata":[],"createdAt":"t"})",
     "metadata", Kind::typeMismatch, "metadata an array"},
    {R"({"id":7,"ownerId":"o","controllerId":"c","deviceId":"d","status":"a","transportMode":"h","metadata":{},"createdAt":"t"})",
     "id", Kind::typeMismatch, "id a number"},
    {R"({"id":"s","ownerId":"o","controllerId":"c","deviceId":"d","status":"a","transportMode":"h","metadata":{}})",
     "createdAt", Kind::keyNotFound, "createdAt missing"},
    {R"({"id":"s","ownerId":"o","controllerId":"c","deviceId":"d","status":"a","transportMode":"h","metadata":{},"createdAt":"t","endedAt":5})",
     "endedAt", Kind::typeMismatch, "optional date of the wrong type"},
};

TEST(RemoteSessionTest, RefusesBadRecordsNamingTheKey) {
  for (const auto& c : kBadSessions) expectRefused<RemoteSession>(c);
}

TEST(RemoteSessionTest, ComparesAllFields) {
  auto a = *json::decode<RemoteSession>(kSession);
  auto b = a;
  EXPECT_EQ(a, b);
  b.metadata["quality"] = JSONValue::string("1080p");
  EXPECT_NE(a, b);
  b = a;
  b.endedAt = "x";
  EXPECT_NE(a, b);
}

TEST(SessionsResponseTest, EmptyListDecodesAndOneBadSessionFailsTheWhole) {
  auto empty = json::decode<SessionsResponse>(R"({"sessions":[]})");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->sessions.empty());
  std::string mixed = std::string(R"({"sessions":[)") + kSession + R"(,{"id":"s2"}]})";
  auto decoded = json::decode<SessionsResponse>(mixed);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().path(), "sessions[1].ownerId");
  EXPECT_EQ(reencoded<SessionResponse>((std::string(R"({"session":)") + kSession + "}").c_str()),
            std::string(R"({"session":)") + kSession + "}");
}

// ---- VantrelSignal ----

std::string signalText(const char* sequence) {
  return std::string(R"({"sequence":)") + sequence +
         R"(,"id":"g","sessionId":"s","ownerId":"o","controllerId":"c","deviceId":"d",)"
         R"("sender":"agent","type":"ice","payload":{"candidate":"candidate:1","sdpMLineIndex":0,"sdpMid":null},)"
         R"("createdAt":"t"})";
}

TEST(VantrelSignalTest, SequenceBoundsOnDecoding) {
  struct Case {
    const char* sequence;
    bool ok;
    const char* reason;
  };
  const Case cases[] = {
      {"1", true, "smallest"},           {"9007199254740991", true, "2^53 - 1"},
      {"12.0", true, "integral double"}, {"0", false, "zero"},
      {"-1", false, "negative"},         {"9007199254740992", false, "2^53"},
  };
  for (const auto& c : cases) {
    auto decoded = json::decode<VantrelSignal>(signalText(c.sequence));
    ASSERT_EQ(decoded.ok(), c.ok) << c.reason;
    if (c.ok) continue;
    EXPECT_EQ(decoded.error().path(), "sequence") << c.reason;
    EXPECT_EQ(decoded.error().kind(), Kind::dataCorrupted) << c.reason;
    EXPECT_EQ(decoded.error().message(), "Signal sequence must be a positive bounded integer") << c.reason;
  }
}

TEST(VantrelSignalTest, SequenceOfTheWrongKindFailsAsTypeMismatch) {
  const BadRecord cases[] = {
      {"", "sequence", Kind::typeMismatch, "fraction"},
      {"", "sequence", Kind::typeMismatch, "string"},
      {"", "sequence", Kind::valueNotFound, "null"},
  };
  const char* sequences[] = {"1.5", "\"3\"", "null"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string text = signalText(sequences[i]);
    BadRecord c = cases[i];
    c.text = text.c_str();
    expectRefused<VantrelSignal>(c);
  }
}

TEST(VantrelSignalTest, RoundTripsWithNullPayloadMembers) {
  std::string text = signalText("9007199254740991");
  auto decoded = json::decode<VantrelSignal>(text);
  ASSERT_TRUE(decoded.ok()) << decoded.error().what();
  EXPECT_TRUE(decoded->payload.at("sdpMid").isNull());
  EXPECT_EQ(decoded->sequence, 9007199254740991);
  // Payload members come back in key order.
  EXPECT_EQ(*json::encode(*decoded),
            R"({"sequence":9007199254740991,"id":"g","sessionId":"s","ownerId":"o","controllerId":"c",)"
            R"("deviceId":"d","sender":"agent","type":"ice","payload":{"candidate":"candidate:1",)"
            R"("sdpMLineIndex":0,"sdpMid":null},"createdAt":"t"})");
}

TEST(VantrelSignalTest, EncodingAnOutOfBoundsSequenceFailsWithPathAndValue) {
  VantrelSignal signal{0, "g", "s", "o", "c", "d", "controller", "answer", {}, "t"};
  for (std::int64_t bad : {std::int64_t{0}, std::int64_t{-7}, std::int64_t{9007199254740992}}) {
    signal.sequence = bad;
    auto encoded = json::encode(signal);
    ASSERT_FALSE(encoded.ok()) << bad;
    EXPECT_EQ(encoded.error().path(), "sequence");
    EXPECT_EQ(encoded.error().message(), "Signal sequence must be a positive bounded integer");
    EXPECT_EQ(encoded.error().invalidInteger(), bad);
  }
  SignalsResponse response{{signal, signal}};
  response.signals[0].sequence = 4;
  auto encoded = json::encode(response);
  ASSERT_FALSE(encoded.ok());
  EXPECT_EQ(encoded.error().path(), "signals[1].sequence");
}

TEST(VantrelSignalTest, ComparesAllFields) {
  auto a = *json::decode<VantrelSignal>(signalText("3"));
  auto b = a;
  EXPECT_EQ(a, b);
  b.sequence = 4;
  EXPECT_NE(a, b);
  b = a;
  b.payload["sdpMid"] = JSONValue::string("0");
  EXPECT_NE(a, b);
}

TEST(SignalsResponseTest, EmptyListDecodesAndOneBadSequenceFailsTheWhole) {
  auto empty = json::decode<SignalsResponse>(R"({"signals":[]})");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->signals.empty());
  std::string mixed = "{\"signals\":[" + signalText("1") + "," + signalText("0") + "]}";
  auto decoded = json::decode<SignalsResponse>(mixed);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().path(), "signals[1].sequence");
  EXPECT_EQ(decoded.error().message(), "Signal sequence must be a positive bounded integer");
  auto one = json::decode<SignalResponse>("{\"signal\":" + signalText("2") + "}");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->signal.sequence, 2);
}

// ---- transport ----

TEST(TransportConfigResponseTest, DecodesListsAndLeavesOutAbsentCredentials) {
  const char* text = R"({"mode":"direct-internet","fallbackMode":"direct-internet",)"
                     R"("iceServers":[{"urls":["stun:stun.example.net:3478"]},)"
                     R"({"urls":["turn:t.example.net"],"username":"u","credential":"p"}],)"
                     R"("relays":[{"id":"r1","region":"eu","turn":"turn:r1","priority":2}]})";
  EXPECT_EQ(reencoded<TransportConfigResponse>(text), text);
  auto config = *json::decode<TransportConfigResponse>(text);
  EXPECT_EQ(config.iceServers[0], (VantrelICEServer{{"stun:stun.example.net:3478"}, std::nullopt, std::nullopt}));
  EXPECT_EQ(config.relays[0], (VantrelRelay{"r1", "eu", std::nullopt, "turn:r1", 2}));
  const char* empty = R"({"mode":"direct-local","fallbackMode":"direct-local","iceServers":[],"relays":[]})";
  EXPECT_EQ(reencoded<TransportConfigResponse>(empty), empty);
}

const BadRecord kBadTransport[] = {
    {R"({"mode":"m","fallbackMode":"f","iceServers":[]})", "relays", Kind::keyNotFound, "relays missing"},
    {R"({"mode":"m","fallbackMode":"f","iceServers":[{}],"relays":[]})", "iceServers[0].urls", Kind::keyNotFound,
     "server without urls"},
    {R"({"mode":"m","fallbackMode":"f","iceServers":[{"urls":"stun:x"}],"relays":[]})", "iceServers[0].urls",
     Kind::typeMismatch, "urls not a list"},
    {R"({"mode":"m","fallbackMode":"f","iceServers":[{"urls":["a",null]}],"relays":[]})", "iceServers[0].urls[1]",
     Kind::valueNotFound, "null url"},
    {R"({"mode":"m","fallbackMode":"f","iceServers":[],"relays":[{"id":"r","region":"eu","priority":2.5}]})",
     "relays[0].priority", Kind::typeMismatch, "fractional priority"},
    {R"({"mode":"m","fallbackMode":"f","iceServers":[],"relays":[{"id":"r","region":"eu"}]})", "relays[0].priority",
     Kind::keyNotFound, "priority missing"},
};

TEST(TransportConfigResponseTest, RefusesBadRecordsNamingTheKey) {
  for (const auto& c : kBadTransport) expectRefused<TransportConfigResponse>(c);
  EXPECT_EQ(json::decode<VantrelRelay>(R"({"id":"r","region":"eu","priority":12.0})")->priority, 12);
}

// ---- request bodies ----

TEST(EndSessionPayloadTest, AbsentReasonIsTheEmptyObject) {
  EXPECT_EQ(*json::encode(EndSessionPayload{}), "{}");
  EXPECT_EQ(*json::encode(EndSessionPayload{"emergency_stop"}), R"({"reason":"emergency_stop"})");
  EXPECT_FALSE(json::decode<EndSessionPayload>("{}")->reason);
  EXPECT_FALSE(json::decode<EndSessionPayload>(R"({"reason":null})")->reason);
  EXPECT_FALSE(json::decode<EndSessionPayload>(R"({"reason":1})").ok());
}

TEST(RequestBodiesTest, WriteTheirFieldsInOrder) {
  CreateSessionPayload create{"d1",
                              std::string(kHybridTransportMode),
                              {{"requestedVideoTransport", JSONValue::string("native_videotoolbox")},
                               {"coordinatorAllowed", JSONValue::boolean(false)}}};
  EXPECT_EQ(*json::encode(create),
            R"({"deviceId":"d1","transportMode":"hybrid","metadata":{"coordinatorAllowed":false,)"
            R"("requestedVideoTransport":"native_videotoolbox"}})");
  EXPECT_EQ(*json::encode(SessionMetadataPayload{}), R"({"metadata":{}})");
  SignalPayload signal{"quality", {{"quality", JSONValue::string("720p")}, {"maxHeight", JSONValue::number(720)}}};
  EXPECT_EQ(*json::encode(signal), R"({"type":"quality","payload":{"maxHeight":720,"quality":"720p"}})");

  const BadRecord bad[] = {
      {R"({"deviceId":"d","transportMode":"hybrid"})", "metadata", Kind::keyNotFound, "create without metadata"},
      {R"({"type":"offer","payload":"sdp"})", "payload", Kind::typeMismatch, "payload not an object"},
  };
  expectRefused<CreateSessionPayload>(bad[0]);
  expectRefused<SignalPayload>(bad[1]);
}

}  // namespace
}  // namespace vantrel
