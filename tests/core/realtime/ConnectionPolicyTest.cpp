#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/model/Sessions.h"
#include "core/realtime/ConnectionPolicy.h"

namespace vantrel {
namespace {

using Policy = VantrelConnectionPolicy;
using Mode = VantrelVideoTransportMode;

struct PolicyNameRow {
  Policy policy;
  const char* wire;
  const char* title;
  const char* detail;
};

const PolicyNameRow kPolicyNames[] = {
    {Policy::localOnly, "local_only", "Local Only", "same network only"},
    {Policy::directPreferred, "direct_preferred", "Direct Preferred", "no media relay"},
    {Policy::relayAllowed, "relay_allowed", "Relay Disabled", "legacy setting ignored"},
};

TEST(ConnectionPolicyTest, NamesTitlesAndDetails) {
  std::unordered_set<Policy> seen;
  for (const auto& row : kPolicyNames) {
    EXPECT_EQ(row.policy.rawValue(), row.wire);
    EXPECT_EQ(row.policy.title(), row.title);
    EXPECT_EQ(row.policy.detail(), row.detail);
    EXPECT_EQ(Policy::fromRawValue(row.wire), row.policy);
    EXPECT_EQ(row.policy.isDirectPreferred(), row.policy == Policy::directPreferred) << row.wire;
    EXPECT_TRUE(seen.insert(row.policy).second);
  }
}

TEST(ConnectionPolicyTest, TheLegacyRelayPolicyIsNeverOffered) {
  const std::vector<Policy> offered = {Policy::localOnly, Policy::directPreferred};
  EXPECT_EQ(std::vector<Policy>(Policy::allCases().begin(), Policy::allCases().end()), offered);
  EXPECT_EQ(std::vector<Policy>(Policy::selectablePolicies.begin(), Policy::selectablePolicies.end()), offered);
}

TEST(ConnectionPolicyTest, ExactConstructionRefusesAnyVariation) {
  for (const char* text : {"Local_Only", " local_only", "local-only", "relay_allowed\n", ""}) {
    EXPECT_FALSE(Policy::fromRawValue(text).has_value()) << '"' << text << '"';
  }
}

struct PolicyParseRow {
  std::optional<std::string> text;
  Policy expected;
};

const PolicyParseRow kPolicyParses[] = {
    {" Local-Only\n", Policy::localOnly},
    {"RELAY_ALLOWED", Policy::relayAllowed},
    {"relay-allowed", Policy::relayAllowed},
    {"\t\r\ndirect-PREFERRED  ", Policy::directPreferred},
    {"\xC2\xA0local_only\xE2\x80\xA8", Policy::localOnly},  // no-break space, line separator
    {"direct", Policy::directPreferred},
    {"localonly", Policy::directPreferred},
    {"local only", Policy::directPreferred},
    {"", Policy::directPreferred},
    {std::nullopt, Policy::directPreferred},
};

TEST(ConnectionPolicyTest, LenientParseFallsBackToDirectPreferred) {
  for (const auto& row : kPolicyParses) {
    std::optional<std::string_view> text;
    if (row.text) text = *row.text;
    EXPECT_EQ(Policy::parse(text), row.expected) << (row.text ? '"' + *row.text + '"' : "absent");
  }
}

TEST(ConnectionPolicyTest, JSONIsTheExactWireName) {
  auto legacy = json::decode<Policy>(R"("relay_allowed")");
  ASSERT_TRUE(legacy.ok());
  EXPECT_EQ(*legacy, Policy::relayAllowed);
  EXPECT_EQ(*json::encode(Policy(Policy::localOnly)), R"("local_only")");

  for (const char* text : {R"("Relay_Allowed")", R"("relay-allowed")", R"("")"}) {
    auto bad = json::decode<Policy>(text);
    ASSERT_FALSE(bad.ok()) << text;
    EXPECT_EQ(bad.error().kind(), json::DecodingError::Kind::dataCorrupted) << text;
  }
  EXPECT_EQ(json::decode<Policy>("1").error().kind(), json::DecodingError::Kind::typeMismatch);
}

struct RelayURLRow {
  const char* url;
  bool relay;
};

const RelayURLRow kRelayURLs[] = {
    {"turn:192.0.2.2:3478", true},
    {" TURN:192.0.2.2:3478", true},
    {"turns:192.0.2.3:443", true},
    {"\nTurnS:relay.example.net?transport=tcp\n", true},
    {"stun:192.0.2.1:3478", false},
    {"stunturn:x", false},
    {"urn:turn", false},
    {"turn", false},
    {"", false},
};

TEST(ConnectionPolicyTest, RelayURLsAreRecognisedByPrefixOnly) {
  for (const auto& row : kRelayURLs) EXPECT_EQ(Policy::isRelayURL(row.url), row.relay) << '"' << row.url << '"';
}

VantrelICEServer server(std::vector<std::string> urls, std::optional<std::string> username = std::nullopt,
                        std::optional<std::string> credential = std::nullopt) {
  return VantrelICEServer{std::move(urls), std::move(username), std::move(credential)};
}

TEST(ConnectionPolicyTest, FilterStripsRelaysAndTheirCredentialsForEveryPolicy) {
  const std::vector<VantrelICEServer> input = {
      server({"stun:192.0.2.1:3478", " TURN:192.0.2.2:3478"}, "user", "secret"),
      server({"turns:192.0.2.3:443"}, "user", "secret"),
      server({"stun:192.0.2.4:3478", "STUN:192.0.2.5:3478"}, "keep", "kept"),
      server({"stunturn:x", "urn:turn", "turn:192.0.2.6"}),
      server({}),
  };
  const std::vector<VantrelICEServer> expected = {
      server({"stun:192.0.2.1:3478"}),
      server({"stun:192.0.2.4:3478", "STUN:192.0.2.5:3478"}, "keep", "kept"),
      server({"stunturn:x", "urn:turn"}),
  };
  for (Policy policy : {Policy::localOnly, Policy::directPreferred, Policy::relayAllowed}) {
    EXPECT_EQ(policy.filterICEServers(input), expected) << policy.rawValue();
  }
  EXPECT_TRUE(Policy(Policy::directPreferred).filterICEServers({}).empty());
}

TEST(VideoTransportModeTest, NamesAndOrder) {
  const std::vector<std::pair<Mode, const char*>> names = {
      {Mode::webRTC, "webrtc"}, {Mode::nativeVideoToolbox, "native_videotoolbox"}, {Mode::auto_, "auto"}};
  ASSERT_EQ(Mode::allCases().size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(Mode::allCases()[i], names[i].first);
    EXPECT_EQ(names[i].first.rawValue(), names[i].second);
    EXPECT_EQ(Mode::fromRawValue(names[i].second), names[i].first);
    EXPECT_EQ(*json::encode(names[i].first), std::string("\"") + names[i].second + "\"");
    EXPECT_EQ(*json::decode<Mode>(std::string("\"") + names[i].second + "\""), names[i].first);
  }
  EXPECT_FALSE(json::decode<Mode>(R"("AUTO")").ok());
  EXPECT_FALSE(Mode::fromRawValue("Auto").has_value());
}

struct ModeParseRow {
  std::optional<std::string> text;
  Mode expected;
};

const ModeParseRow kModeParses[] = {
    {" AUTO ", Mode::auto_},
    {"native_videotoolbox", Mode::nativeVideoToolbox},
    {"\nNATIVE_VIDEOTOOLBOX\r\n", Mode::nativeVideoToolbox},
    {"native-videotoolbox", Mode::webRTC},  // no "-" rewriting here, unlike the policy
    {"nativeVideoToolbox", Mode::webRTC},
    {"vp9", Mode::webRTC},
    {"", Mode::webRTC},
    {std::nullopt, Mode::webRTC},
};

TEST(VideoTransportModeTest, LenientParseFallsBackToWebRTC) {
  for (const auto& row : kModeParses) {
    std::optional<std::string_view> text;
    if (row.text) text = *row.text;
    EXPECT_EQ(Mode::parse(text), row.expected) << (row.text ? '"' + *row.text + '"' : "absent");
  }
}

}  // namespace
}  // namespace vantrel
