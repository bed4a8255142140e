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

}  // namespace
}  // namespace vantrel::rtc
