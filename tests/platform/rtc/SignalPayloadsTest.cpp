#include <gtest/gtest.h>

#include "platform/rtc/SignalPayloads.h"

namespace vantrel::rtc {
namespace {

JSONObject candidatePayload(JSONValue index, std::optional<std::string> mid = "0") {
  JSONObject payload{{"candidate", JSONValue::string("candidate:1 1 UDP 1 127.0.0.1 5000 typ host")},
                     {"sdpMLineIndex", std::move(index)}};
  if (mid) payload["sdpMid"] = JSONValue::string(*mid);
  return payload;
}

struct CandidateCase {
  const char* name;
  JSONObject payload;
  bool accepted;
};

TEST(SignalPayloadsTest, CandidatesNeedTextAndAnExactLineIndex) {
  const CandidateCase cases[] = {
      {"complete", candidatePayload(JSONValue::number(1)), true},
      {"no mid", candidatePayload(JSONValue::number(0), std::nullopt), true},
      {"fractional index", candidatePayload(JSONValue::number(1.5)), false},
      {"negative index", candidatePayload(JSONValue::number(-1)), false},
      {"index as text", candidatePayload(JSONValue::string("1")), false},
      {"index past 32 bits", candidatePayload(JSONValue::number(4294967296.0)), false},
      {"no index", JSONObject{{"candidate", JSONValue::string("candidate:1")}}, false},
      {"empty candidate", JSONObject{{"candidate", JSONValue::string("")}, {"sdpMLineIndex", JSONValue::number(0)}},
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(iceCandidateFromSignalPayload(c.payload).has_value(), c.accepted) << c.name;
  auto emptyMid = iceCandidateFromSignalPayload(candidatePayload(JSONValue::number(0), ""));
  ASSERT_TRUE(emptyMid);
  EXPECT_FALSE(emptyMid->sdpMid) << "an empty mid counts as none";
}

// The key a candidate has on arrival and the key of the payload it is sent
// as agree, so one candidate is never taken or posted twice.
TEST(SignalPayloadsTest, ACandidatesKeySurvivesTheRoundTrip) {
  const IceCandidate withMid{"candidate:1 1 UDP 1 127.0.0.1 5000 typ host", "application1", 1};
  const IceCandidate withoutMid{"candidate:2 1 UDP 1 127.0.0.1 5001 typ host", std::nullopt, 0};
  for (const auto& candidate : {withMid, withoutMid}) {
    const JSONObject payload = signalPayloadForIceCandidate(candidate);
    EXPECT_EQ(iceCandidatePayloadKey(payload), iceCandidateKey(candidate));
    auto back = iceCandidateFromSignalPayload(payload);
    ASSERT_TRUE(back);
    EXPECT_EQ(iceCandidateKey(*back), iceCandidateKey(candidate));
  }
  EXPECT_EQ(iceCandidateKey(withMid), "application1|1|candidate:1 1 UDP 1 127.0.0.1 5000 typ host");
  EXPECT_TRUE(signalPayloadForIceCandidate(withoutMid).at("sdpMid").isNull());
  EXPECT_EQ(iceCandidatePayloadKey({{"sdpMLineIndex", JSONValue::number(2.5)}}), "_|0|");
}

TEST(SignalPayloadsTest, DescriptionTypesAreReadWithoutCaseAndDefaultToAnswer) {
  struct Case {
    JSONObject payload;
    std::optional<SdpType> type;
  };
  const Case cases[] = {
      {{{"sdp", JSONValue::string("v=0")}, {"sdpType", JSONValue::string("OFFER")}}, SdpType::offer},
      {{{"sdp", JSONValue::string("v=0")}, {"type", JSONValue::string("pranswer")}}, SdpType::pranswer},
      {{{"sdp", JSONValue::string("v=0")},
        {"sdpType", JSONValue::string("rollback")},
        {"type", JSONValue::string("offer")}},
       SdpType::rollback},
      {{{"sdp", JSONValue::string("v=0")}, {"sdpType", JSONValue::string("whatever")}}, SdpType::answer},
      {{{"sdp", JSONValue::string("v=0")}}, SdpType::answer},
      {{{"sdp", JSONValue::string("")}}, std::nullopt},
      {{{"sdpType", JSONValue::string("answer")}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto description = sessionDescriptionFromSignalPayload(c.payload);
    EXPECT_EQ(description ? std::optional<SdpType>(description->type) : std::nullopt, c.type);
  }
  const auto payload = signalPayloadForSessionDescription({SdpType::offer, "v=0"});
  EXPECT_EQ(*payload.at("sdpType").asString(), "offer");
}

// An offer as webrtcbin 1.22 writes it (the stream named in a=ssrc only),
// around the lines that name the track.
std::string offerNaming(const std::string& msidLine, const std::string& ssrcTrack) {
  return "v=0\r\n"
         "o=- 1 0 IN IP4 0.0.0.0\r\n"
         "s=-\r\n"
         "t=0 0\r\n"
         "a=group:BUNDLE video0 audio1 application2\r\n"
         "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
         "c=IN IP4 0.0.0.0\r\n"
         "a=sendonly\r\n"
         "a=mid:video0\r\n" +
         msidLine +
         "a=rtpmap:96 H264/90000\r\n"
         "a=ssrc:1234 msid:vantrel-screen " +
         ssrcTrack +
         "\r\n"
         "a=ssrc:1234 cname:x\r\n"
         "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
         "a=recvonly\r\n"
         "a=mid:audio1\r\n"
         "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
         "a=mid:application2\r\n";
}
const std::string kOffer = offerNaming("", "webrtctransceiver0");
const std::string kNamed = offerNaming("a=msid:vantrel-screen vantrel-screen-s1\r\n", "vantrel-screen-s1");

TEST(SignalPayloadsTest, TheSentVideoSectionNamesItsStreamAndTrackInAMsidLine) {
  EXPECT_EQ(withSentTrackMsids(kOffer, {{"vantrel-screen", "vantrel-screen-s1"}}), kNamed);
  // Applied twice (a description read back and sent again): no second line.
  EXPECT_EQ(withSentTrackMsids(kNamed, {{"vantrel-screen", "vantrel-screen-s1"}}), kNamed);
}

struct MsidCase {
  const char* name;
  std::string sdp;
  std::vector<SentTrackIds> tracks;
  std::string expected;
};

TEST(SignalPayloadsTest, OnlySendingVideoSectionsWithoutAMsidAreNamed) {
  const std::string receiving = "v=0\nm=video 9 RTP/AVP 96\na=recvonly\na=mid:0\n";
  const std::string inactive = "v=0\nm=video 9 RTP/AVP 96\na=inactive\na=mid:0\n";
  const std::string ownMsid = "v=0\nm=video 9 RTP/AVP 96\na=mid:0\na=msid:theirs t\n";
  const MsidCase cases[] = {
      {"receive-only video", receiving, {{"s", "t"}}, receiving},
      {"inactive video", inactive, {{"s", "t"}}, inactive},
      {"a msid already", ownMsid, {{"s", "t"}}, ownMsid},
      {"no track id", kOffer, {{"vantrel-screen", ""}}, kOffer},
      {"no tracks", kOffer, {}, kOffer},
      // Bare line feeds stay bare; no direction is send and receive.
      {"line feeds",
       "v=0\nm=video 9 RTP/AVP 96\na=mid:0\na=rtpmap:96 H264/90000\n",
       {{"s", "t"}},
       "v=0\nm=video 9 RTP/AVP 96\na=mid:0\na=msid:s t\na=rtpmap:96 H264/90000\n"},
      {"no mid, no final ending",
       "v=0\r\nm=video 9 RTP/AVP 96\r\na=sendrecv",
       {{"", "t"}},
       "v=0\r\nm=video 9 RTP/AVP 96\r\na=sendrecv\r\na=msid:- t"},
      // Two sent tracks and a receive-only one between them: in order of
      // the sending sections.
      {"two tracks",
       "v=0\nm=video 9 RTP/AVP 96\na=mid:0\nm=video 9 RTP/AVP 96\na=recvonly\na=mid:1\n"
       "m=video 9 RTP/AVP 96\na=sendonly\na=mid:2\n",
       {{"s", "first"}, {"s", "second"}},
       "v=0\nm=video 9 RTP/AVP 96\na=mid:0\na=msid:s first\nm=video 9 RTP/AVP 96\na=recvonly\na=mid:1\n"
       "m=video 9 RTP/AVP 96\na=sendonly\na=mid:2\na=msid:s second\n"},
  };
  for (const MsidCase& c : cases) EXPECT_EQ(withSentTrackMsids(c.sdp, c.tracks), c.expected) << c.name;
}

}  // namespace
}  // namespace vantrel::rtc
