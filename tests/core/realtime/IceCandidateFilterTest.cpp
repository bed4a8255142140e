#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/realtime/IceCandidateFilter.h"

namespace vantrel {
namespace {

namespace Filter = VantrelIceCandidateFilter;
using Reason = Filter::RejectionReason;

struct CandidateRow {
  const char* line;
  std::optional<Reason> expected;
  const char* why;
};

const CandidateRow kCandidates[] = {
    {"candidate:1 1 udp 100 169.254.12.7 999 typ host", Reason::ipv4LinkLocal, "IPv4 link-local host"},
    {"candidate:1 1 udp 100 192.168.1.20 999 typ host", std::nullopt, "private but routable"},
    {"   candidate:1 1 udp 100 169.254.12.7 999 typ host\r\n", Reason::ipv4LinkLocal, "trimmed first"},
    {"a=candidate:1 1 udp 100 169.254.12.7 999 typ host", Reason::ipv4LinkLocal, "attribute prefix removed"},
    {"CANDIDATE:1 1 UDP 100 169.254.12.7 999 typ host", Reason::ipv4LinkLocal, "prefix is case-insensitive"},
    {"candidate:1   1  udp 100    169.254.12.7 999 typ host", Reason::ipv4LinkLocal, "runs of spaces are one"},
    {"candidate:2 1 udp 100 fe80::1c2b:3dff:fe4e:5f60%en0 999 typ host", Reason::ipv6LinkLocal, "zone dropped"},
    {"candidate:2 1 udp 100 [FE80::1] 999 typ host", Reason::ipv6LinkLocal, "bracketed, upper case"},
    {"candidate:3 1 udp 100 2001:db8::1 999 typ host", std::nullopt, "global IPv6"},
    {"candidate:4 1 udp 100 4e2a7c1d-8f.local 999 typ host", std::nullopt, "mDNS name"},
    {"candidate:1 1 udp 100 169.254.12.7", std::nullopt, "only 5 pieces"},
    {"candidate:1\t1 udp 100 169.254.12.7 999 typ host", std::nullopt, "a tab does not separate: the address shifts"},
    {"A=candidate:1 1 udp 100 169.254.12.7 999 typ host", std::nullopt, "upper-case A= is kept, so no candidate"},
    {"foundation 1 udp 100 169.254.12.7 999 typ host", std::nullopt, "not a candidate line"},
    {"a=a=candidate:1 1 udp 100 169.254.12.7 999 typ host", std::nullopt, "only one a= is removed"},
    {"", std::nullopt, "empty"},
};

TEST(IceCandidateFilterTest, CandidateLines) {
  for (const auto& row : kCandidates) EXPECT_EQ(Filter::rejectionReason(row.line), row.expected) << row.why;
}

struct AddressRow {
  const char* address;
  std::optional<Reason> expected;
};

const AddressRow kAddresses[] = {
    {"169.254.0.0", Reason::ipv4LinkLocal},
    {"169.254.255.255", Reason::ipv4LinkLocal},
    {"169.254.010.1", Reason::ipv4LinkLocal},  // leading zeros accepted
    {"[169.254.1.1]", Reason::ipv4LinkLocal},
    {"169.254.300.1", std::nullopt},
    {"169.254.1", std::nullopt},
    {"169.254..1", std::nullopt},
    {"169.254.1.x", std::nullopt},
    {"169.254.1.1.1", std::nullopt},
    {"169.254.1.99999999999999999999999", std::nullopt},  // no overflow into range
    {"169.254.-1.1", std::nullopt},
    {"169.253.1.1", std::nullopt},
    {"fe80::1", Reason::ipv6LinkLocal},
    {"febf::1", Reason::ipv6LinkLocal},
    {"FE80::1%25eth0", Reason::ipv6LinkLocal},
    {"fec0::1", std::nullopt},
    {"fe7f::1", std::nullopt},
    {"2001:db8::1", std::nullopt},
    {"::1", std::nullopt},
    {"::ffff:169.254.1.1", std::nullopt},  // IPv4 inside IPv6 notation passes neither test
    {"0fe80::1", std::nullopt},            // five hex digits
    {"fe8g::1", std::nullopt},
    {"fe80", std::nullopt},  // no colon
    {"", std::nullopt},
};

TEST(IceCandidateFilterTest, ConnectionAddresses) {
  for (const auto& row : kAddresses) {
    EXPECT_EQ(Filter::addressRejectionReason(row.address), row.expected) << row.address;
  }
}

TEST(IceCandidateFilterTest, ReasonRawValuesAndKeys) {
  EXPECT_EQ(Filter::rawValue(Reason::ipv4LinkLocal), "ipv4_link_local");
  EXPECT_EQ(Filter::rawValue(Reason::ipv6LinkLocal), "ipv6_link_local");
  EXPECT_EQ(Filter::rejectionReasonFromRawValue("ipv6_link_local"), Reason::ipv6LinkLocal);
  EXPECT_EQ(Filter::rejectionReasonFromRawValue("IPV6_LINK_LOCAL"), std::nullopt);
  EXPECT_EQ(Filter::allowLinkLocalEnvironmentKey, "VANTREL_WEBRTC_ALLOW_LINK_LOCAL");
  EXPECT_EQ(Filter::allowLinkLocalDefaultsKey, "vantrel.webRTC.allowLinkLocalCandidates");
}

struct SwitchRow {
  std::optional<std::string> environment;
  std::optional<SettingValue> stored;
  bool allowed;
  const char* why;
};

const SwitchRow kSwitches[] = {
    {std::nullopt, std::nullopt, false, "neither set: refused"},
    {" Yes ", SettingValue(false), true, "environment allows over the default"},
    {"off", SettingValue(true), false, "environment forbids over the default"},
    {"maybe", SettingValue(true), true, "unknown environment word: default decides"},
    {"", SettingValue(true), true, "empty environment value: default decides"},
    {"", std::nullopt, false, "empty environment value, no default"},
    {std::nullopt, SettingValue(std::string("enabled")), true, "default text on-word"},
    {std::nullopt, SettingValue(std::string("disabled")), false, "default text off-word"},
    {std::nullopt, SettingValue(std::string("maybe")), false, "default text unknown word"},
    {std::nullopt, SettingValue(std::int64_t{2}), true, "default number non-zero"},
    {std::nullopt, SettingValue(std::int64_t{0}), false, "default number zero"},
    {std::nullopt, SettingValue(0.5), true, "default fraction non-zero"},
    {std::nullopt, SettingValue(std::vector<std::string>{"true"}), false, "default of another kind"},
};

TEST(IceCandidateFilterTest, LinkLocalSwitch) {
  for (const auto& row : kSwitches) {
    MemorySettingsStore defaults;
    if (row.stored) {
      ASSERT_TRUE(defaults.set(Filter::allowLinkLocalDefaultsKey, *row.stored).ok());
    }
    std::map<std::string, std::string, std::less<>> variables;
    if (row.environment) variables.emplace(Filter::allowLinkLocalEnvironmentKey, *row.environment);
    EXPECT_EQ(Filter::allowsLinkLocalCandidates(defaults, environmentFrom(variables)), row.allowed) << row.why;
  }
}

TEST(IceCandidateFilterTest, AnEmptyLookupLeavesTheDecisionToTheDefault) {
  MemorySettingsStore defaults;
  ASSERT_TRUE(defaults.setBool(Filter::allowLinkLocalDefaultsKey, true).ok());
  EXPECT_TRUE(Filter::allowsLinkLocalCandidates(defaults, EnvironmentLookup{}));
  EXPECT_TRUE(Filter::allowsLinkLocalCandidates(defaults, [](std::string_view) { return std::nullopt; }));
}

}  // namespace
}  // namespace vantrel
