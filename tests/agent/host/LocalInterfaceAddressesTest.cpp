#include "agent/host/LocalInterfaceAddresses.h"

#include <gtest/gtest.h>

#include "core/settings/SettingsStore.h"

namespace vantrel {
namespace {

using Set = std::set<std::string>;

TEST(LocalInterfaceAddressesTest, AddressesAreClassifiedByKindAndInterface) {
  const std::vector<InterfaceAddress> addresses = {
      {"en0", "192.168.1.20", false},
      {"en0", "fe80::1%en0", true},
      {"en0", "fd12:3456::1", true},
      {"en0", "2001:db8::5", true},
      {"en0", "FF02::1", true},
      {"en0", "100.63.0.1", false},
      {"en0", "100.128.0.1", false},
      {"utun4", "100.101.102.103", false},
      {"utun4", "fd7a:115c:a1e0::1", true},
      {"utun4", "10.0.0.2", false},
      {"bridge0", "2001:db8::9", true},
      {"eth0", "10.1.2.3", false},
      {"wlp2s0", "2001:db8::7", true},
  };
  LocalInterfaceAddressSets sets = classifyInterfaceAddresses(addresses, defaultLocalNetworkInterfacePrefixes());
  EXPECT_EQ(sets.localIPv4, (Set{"10.1.2.3", "100.128.0.1", "100.63.0.1", "192.168.1.20"}));
  EXPECT_EQ(sets.linkLocalIPv6, (Set{"fe80::1"}));
  EXPECT_EQ(sets.uniqueLocalIPv6, (Set{"fd12:3456::1"}));
  EXPECT_EQ(sets.globalIPv6, (Set{"2001:db8::5", "2001:db8::7"}));
  EXPECT_EQ(sets.tailscaleIPv4, (Set{"100.101.102.103"}));
  EXPECT_EQ(sets.tailscaleIPv6, (Set{"fd7a:115c:a1e0::1"}));

  // With the "en" prefix only, Linux names face nothing.
  LocalInterfaceAddressSets macNames = classifyInterfaceAddresses(addresses, {"en"});
  EXPECT_EQ(macNames.localIPv4, (Set{"100.128.0.1", "100.63.0.1", "192.168.1.20"}));
  EXPECT_EQ(macNames.globalIPv6, (Set{"2001:db8::5"}));
}

TEST(LocalInterfaceAddressesTest, PrefixesComeFromTheSetting) {
  MemorySettingsStore settings;
  EXPECT_EQ(localNetworkInterfacePrefixes(&settings), defaultLocalNetworkInterfacePrefixes());
  ASSERT_TRUE(settings.set(kLocalNetworkInterfacePrefixesSetting, std::vector<std::string>{"br"}));
  EXPECT_EQ(localNetworkInterfacePrefixes(&settings), (std::vector<std::string>{"br"}));
  EXPECT_EQ(localNetworkInterfacePrefixes(nullptr), defaultLocalNetworkInterfacePrefixes());
}

TEST(LocalInterfaceAddressesTest, SystemListSkipsLoopback) {
  for (const InterfaceAddress& entry : systemInterfaceAddresses()) {
    EXPECT_NE(entry.numericHost, "127.0.0.1");
    EXPECT_NE(entry.numericHost, "::1");
  }
}

TEST(LocalInterfaceAddressesTest, STUNServersFromTheEnvironment) {
  auto with = [](std::optional<std::string> value) {
    std::map<std::string, std::string, std::less<>> values;
    if (value) values["VANTREL_DIRECT_STUN_URLS"] = *value;
    return directSTUNServers(environmentFrom(values));
  };
  EXPECT_TRUE(with("  NONE \n").empty());
  auto defaults = with(std::nullopt);
  ASSERT_EQ(defaults.size(), 1u);
  EXPECT_EQ(defaults[0].urls, (std::vector<std::string>{std::string(kDefaultDirectSTUNURL)}));
  EXPECT_EQ(with("   ").at(0).urls, defaults[0].urls);
  auto listed = with("stun:b.example:3478, turn:relay.example:3478,,stun:a.example:19302");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].urls, (std::vector<std::string>{"stun:b.example:3478", "stun:a.example:19302"}));
  EXPECT_FALSE(listed[0].username);
  EXPECT_TRUE(with("turns:relay.example:443").empty());
}

}  // namespace
}  // namespace vantrel
