#include "agent/host/PeerAddress.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using Scope = PeerNetworkScope;

struct ScopeCase {
  std::string_view host;
  Scope scope;
};

// Range edges of each private, link-local, CGNAT and mesh block, with the
// endpoint forms the listener produces.
const ScopeCase kScopeCases[] = {
    {"127.0.0.1:5555", Scope::local},  // loopback with port
    {"127.255.255.254", Scope::local},
    {"10.0.0.1", Scope::local},
    {"172.16.0.1", Scope::local},
    {"172.31.0.1", Scope::local},
    {"172.32.0.1", Scope::other},  // just past 172.16/12
    {"172.15.255.255", Scope::other},
    {"192.168.1.5:57852", Scope::local},
    {"169.254.10.1", Scope::local},  // link-local
    {"169.253.1.1", Scope::other},
    {"100.64.0.1", Scope::mesh},  // CGNAT / mesh
    {"100.127.255.255", Scope::mesh},
    {"100.63.255.255", Scope::other},
    {"100.128.0.1", Scope::other},
    {"203.0.113.9:44321", Scope::other},  // public
    {"8.8.8.8", Scope::other},
    {"0.0.0.0", Scope::other},
    {"::1", Scope::local},
    {"[::1]:57852", Scope::local},
    {"::1.57852", Scope::local},  // address-dot-port form
    {"fe80::1", Scope::local},
    {"[fe80::1%en0]:8080", Scope::local},  // zone and port
    {"febf::1", Scope::local},             // still fe80::/10
    {"fec0::1", Scope::other},
    {"fd00::1", Scope::local},  // fc00::/7
    {"fc00::1", Scope::local},
    {"fd7a:115c:a1e0:ab12::1", Scope::mesh},  // mesh prefix inside fc00::/7
    {"fd7a:115c:a1e1::1", Scope::local},
    {"2001:db8::1", Scope::other},
    {"::", Scope::other},
    {"::ffff:192.168.1.5", Scope::local},  // v4-mapped takes its IPv4 scope
    {"::ffff:100.64.0.1", Scope::mesh},
    {"[::ffff:203.0.113.9]:443", Scope::other},
    {"LOCALHOST", Scope::local},
    {"loopback", Scope::local},
    {"printer.local.", Scope::local},
    {"MyMac.local:57852", Scope::local},
    {"example.com", Scope::other},
    {"", Scope::other},
    {"   ", Scope::other},
    {"not an address", Scope::other},
    {std::string_view("100.64.0.1\0x", 12), Scope::other},  // NUL inside: no address
};

TEST(PeerAddressTest, HostNetworkScope) {
  for (const auto& c : kScopeCases) {
    EXPECT_EQ(hostNetworkScope(c.host), c.scope)
        << "'" << c.host << "' gave " << peerNetworkScopeName(hostNetworkScope(c.host));
  }
}

TEST(PeerAddressTest, ScopeOfRawBytesNeedsTheRightLength) {
  const std::uint8_t three[] = {10, 0, 0};
  const std::uint8_t four[] = {10, 0, 0, 1};
  EXPECT_EQ(ipv4NetworkScope(three), Scope::other);
  EXPECT_EQ(ipv4NetworkScope(four), Scope::local);
  EXPECT_EQ(ipv6NetworkScope(four), Scope::other);
}

struct HostCase {
  std::string_view text;
  std::string_view host;
};

const HostCase kHostCases[] = {
    {"203.0.113.9:1111", "203.0.113.9"},
    {"203.0.113.9:2222", "203.0.113.9"},
    {"[fe80::1%en0]:8080", "fe80::1"},
    {"::1.57852", "::1"},
    {"MyHost:443", "myhost"},
    {"192.168.1.5", "192.168.1.5"},  // the whole text is tried before the dot-port form
    {"  10.0.0.1 \n", "10.0.0.1"},
    {"[::1]", "::1"},
    {"fe80::1%en0", "fe80::1"},
    {"2001:db8::1", "2001:db8::1"},  // last group is digits but the text is an address
    {"host:name:80", "host:name:80"},
    {"host:", "host:"},
    {"", ""},
};

TEST(PeerAddressTest, NormalizedPeerHost) {
  for (const auto& c : kHostCases) EXPECT_EQ(normalizedPeerHost(c.text), c.host) << c.text;
}

struct KeyCase {
  std::string_view text;
  std::optional<std::string> key;
};

const KeyCase kKeyCases[] = {
    {"192.168.1.5", "v4:c0a80105"},
    {"::ffff:192.168.1.5", "v4:c0a80105"},
    {"[192.168.1.5]", "v4:c0a80105"},
    {" [[::1]] ", "v6:00000000000000000000000000000001"},
    {"FD7A:115C:A1E0::1", "v6:fd7a115ca1e000000000000000000001"},
    {"mac.local", std::nullopt},
    {"192.168.1.5:80", std::nullopt},
    {"1.2.3", std::nullopt},
    {"fe80::1%en0", std::nullopt},
    {"", std::nullopt},
    {std::string_view("::1\0junk", 8), std::nullopt},  // no address by its prefix
    {std::string_view("10.0.0.1\0", 9), std::nullopt},
};

TEST(PeerAddressTest, NormalizedIPAddressKeys) {
  for (const auto& c : kKeyCases) EXPECT_EQ(normalizedIPAddress(c.text), c.key) << c.text;
}

TEST(PeerAddressTest, TrustedProxyConfigurationKeepsOnlyAddresses) {
  EXPECT_TRUE(parseTrustedProxyAddresses(std::nullopt).empty());
  EXPECT_EQ(parseTrustedProxyAddresses(" [::1] , proxy.example,,10.0.0.2 ,\n"),
            (TrustedProxyAddresses{"::1", "10.0.0.2"}));
  // Membership compares keys, so other spellings of the same address match.
  auto trusted = parseTrustedProxyAddresses("::ffff:127.0.0.1,0:0:0:0:0:0:0:1");
  EXPECT_TRUE(isTrustedProxyAddress("127.0.0.1:5555", trusted));
  EXPECT_TRUE(isTrustedProxyAddress("[::1]:80", trusted));
  EXPECT_FALSE(isTrustedProxyAddress("127.0.0.2:5555", trusted));
  EXPECT_FALSE(isTrustedProxyAddress("localhost", trusted));
  EXPECT_FALSE(isTrustedProxyAddress("127.0.0.1", {}));
}

struct ClientCase {
  std::string_view peer;
  std::optional<std::string_view> forwardedFor;
  std::string_view trusted;
  std::string_view client;
  std::string_view why;
};

const ClientCase kClientCases[] = {
    {"203.0.113.9:44321", "10.0.0.1", "", "203.0.113.9", "header of an untrusted peer ignored"},
    {"127.0.0.1:5555", "100.64.0.7, 127.0.0.1", "127.0.0.1", "100.64.0.7", "trusted hops skipped from the right"},
    {"127.0.0.1:5555", "unknown, 127.0.0.1", "127.0.0.1", "127.0.0.1", "a non-address ends the walk"},
    {"127.0.0.1:5555", "100.64.0.7,,127.0.0.1", "127.0.0.1", "127.0.0.1", "an empty element ends the walk"},
    {"127.0.0.1:5555", "127.0.0.1", "127.0.0.1", "127.0.0.1", "every element trusted"},
    {"127.0.0.1:5555", " \n", "127.0.0.1", "127.0.0.1", "blank header"},
    {"127.0.0.1:5555", std::nullopt, "127.0.0.1", "127.0.0.1", "no header"},
    {"192.0.2.10:8443", "1.1.1.1, 203.0.113.9", "192.0.2.10", "203.0.113.9", "a spoofed left entry is never reached"},
    {"192.0.2.10:8443", "[2001:db8::5]:1234", "192.0.2.10", "2001:db8::5", "bracketed element with port"},
};

TEST(PeerAddressTest, EffectiveClientHost) {
  for (const auto& c : kClientCases) {
    EXPECT_EQ(effectiveClientHost(c.peer, c.forwardedFor, parseTrustedProxyAddresses(c.trusted)), c.client) << c.why;
  }
}

struct OriginCase {
  std::string_view peer;
  std::optional<std::string_view> forwardedFor;
  std::optional<std::string_view> proto;
  std::string_view trusted;
  bool localOrMesh;
  bool localOrTrustedHTTPSProxy;
  std::string_view why;
};

const OriginCase kOriginCases[] = {
    {"192.0.2.10:8443", "203.0.113.9", "http", "192.0.2.10", false, false, "trusted proxy, plain http"},
    {"192.0.2.10:8443", "203.0.113.9", " HTTPS ", "192.0.2.10", false, true, "trusted proxy, https, public client"},
    {"192.0.2.10:8443", "100.64.0.1", "http", "192.0.2.10", false, false, "mesh client over http"},
    {"192.0.2.10:8443", "100.64.0.1", "https", "192.0.2.10", true, true, "mesh client over https"},
    {"192.0.2.10:8443", "192.168.1.20", "https", "192.0.2.10", false, true, "local client behind the proxy"},
    {"192.0.2.10:8443", std::nullopt, "https", "192.0.2.10", false, false, "proxy address is public"},
    {"203.0.113.9:44321", "203.0.113.9", "https", "", false, false, "untrusted public peer with headers"},
    {"192.168.1.5:50000", "203.0.113.9", "http", "", true, true, "untrusted local peer judged by itself"},
    {"127.0.0.1:5555", "203.0.113.9", std::nullopt, "127.0.0.1", false, false, "trusted proxy, no protocol"},
    {"127.0.0.1:5555", "  ", "http", "127.0.0.1", true, true, "blank header: not proxied"},
    {"100.64.0.9:1", std::nullopt, std::nullopt, "", true, true, "direct mesh peer"},
};

TEST(PeerAddressTest, OriginPredicates) {
  for (const auto& c : kOriginCases) {
    auto trusted = parseTrustedProxyAddresses(c.trusted);
    EXPECT_EQ(isLocalOrMeshOrigin(c.peer, c.forwardedFor, c.proto, trusted), c.localOrMesh) << c.why;
    EXPECT_EQ(isLocalOrTrustedHTTPSProxyOrigin(c.peer, c.forwardedFor, c.proto, trusted), c.localOrTrustedHTTPSProxy)
        << c.why;
  }
}

}  // namespace
}  // namespace vantrel
