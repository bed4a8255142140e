#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/IntegratedTunnel.h"

namespace vantrel {
namespace {

using Config = IntegratedWireGuardTunnelConfiguration;
using Peer = IntegratedWireGuardPeerConfiguration;

// Bytes 0 ... 31 in base64; the 31- and 33-byte forms are its neighbours.
constexpr const char* kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr const char* kKey31 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==";
constexpr const char* kKey33 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g";

Config validConfig() {
  return Config{"phone",
                kKey,
                {"10.7.0.2/32"},
                std::nullopt,
                std::nullopt,
                {},
                {Peer{kKey, std::nullopt, {"10.7.0.1/32"}, "203.0.113.5:51820", std::nullopt}}};
}

// ---- key, address, endpoint checks ----

struct CheckCase {
  const char* text;
  bool valid;
  const char* reason;
};

const CheckCase kKeyCases[] = {
    {kKey, true, "44 characters, 32 bytes"},
    {"  AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\n", true, "surrounding blanks and a trailing line break"},
    {"AAECAwQFBgcICQoLDA0ODxAREh\nMUFRYXGBkaGxwdHh8=", false, "line break inside"},
    {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", false, "padding missing"},
    {kKey31, false, "31 bytes"},
    {kKey33, false, "33 bytes"},
    {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd-h8=", false, "base64url character"},
    {"", false, "empty"},
};

TEST(IntegratedTunnelChecksTest, KeyCheck) {
  for (const auto& c : kKeyCases) EXPECT_EQ(Config::isValidKey(c.text), c.valid) << c.reason;
}

const CheckCase kCIDRCases[] = {
    {"10.7.0.2/32", true, "IPv4 host route"},
    {"fd00::2/128", true, "IPv6 host route"},
    {" 10.0.0.0/8\n", true, "trimmed"},
    {"10.7.0.2/+24", true, "the prefix parse takes a plus sign"},
    {"0.0.0.0/0", true, "full tunnel is a well-formed range"},
    {"10.7.0.2", false, "no prefix"},
    {"10.7.0.2/33", false, "IPv4 prefix too long"},
    {"fd00::2/129", false, "IPv6 prefix too long"},
    {"10.7.0.2/", false, "empty prefix"},
    {"10.7.0.2/24/1", false, "two slashes"},
    {"10.7.0.2/-1", false, "negative prefix"},
    {"10.7.0.2/99999999999999999999", false, "prefix overflows"},
    {"10.7.0.2/92233720368547758088", false, "prefix that wraps to 8 in 64 bits"},
    {"10.7.0.2 /24", false, "blank inside"},
    {"host.example/24", false, "not an address"},
    {"10.7.0/24", false, "three octets"},
};

TEST(IntegratedTunnelChecksTest, AddressWithPrefixCheck) {
  for (const auto& c : kCIDRCases) EXPECT_EQ(Config::isValidCIDR(c.text), c.valid) << c.text << ": " << c.reason;
}

const CheckCase kEndpointCases[] = {
    {"vpn-1.mesh.example:51820", true, "host name of letters, digits, dots and hyphens"},
    {"203.0.113.5:51820", true, "IPv4"},
    {"[2001:db8::1]:51820", true, "bracketed IPv6"},
    {" 203.0.113.5:1\n", true, "trimmed, lowest port"},
    {"203.0.113.5:65535", true, "highest port"},
    {"203.0.113.5:+51820", true, "the port parse takes a plus sign"},
    {"2001:db8::1:51820", false, "unbracketed IPv6"},
    {"203.0.113.5:0", false, "port 0"},
    {"203.0.113.5:65536", false, "port overflows 16 bits"},
    {"203.0.113.5:92233720368547758081", false, "port that wraps to 1 in 64 bits"},
    {"203.0.113.5:", false, "empty port"},
    {":51820", false, "empty host"},
    {"[2001:db8::1]51820", false, "no colon after the bracket"},
    {"[2001:db8::1", false, "bracket not closed"},
    {"bad_host.example:51820", false, "underscore in the host name"},
    {"203.0.113.5", false, "no port"},
    {"203.0.113.5:5x", false, "port not a number"},
    {"", false, "empty"},
};

TEST(IntegratedTunnelChecksTest, EndpointCheck) {
  for (const auto& c : kEndpointCases)
    EXPECT_EQ(Config::isValidEndpoint(c.text), c.valid) << c.text << ": " << c.reason;
}

TEST(IntegratedTunnelChecksTest, FullTunnelRoutes) {
  EXPECT_TRUE(Config::isFullTunnelRoute("0.0.0.0/0"));
  EXPECT_TRUE(Config::isFullTunnelRoute(" 0.0.0.0 / 0\n"));
  EXPECT_TRUE(Config::isFullTunnelRoute("::/0"));
  EXPECT_TRUE(Config::isFullTunnelRoute(":: / 0"));
  EXPECT_FALSE(Config::isFullTunnelRoute("0.0.0.0/1"));
  EXPECT_FALSE(Config::isFullTunnelRoute("::0/0"));
}

// ---- validation messages ----

struct ValidationCase {
  const char* reason;
  void (*change)(Config&);
  std::vector<std::string> messages;
};

const ValidationCase kValidationCases[] = {
    {"valid as built", [](Config&) {}, {}},
    {"name, listen port and keep-alive are not checked",
     [](Config& c) {
       c.name = "";
       c.listenPort = 0;
       c.peers[0].persistentKeepAlive = 0;
     },
     {}},
    {"bad private key", [](Config& c) { c.privateKey = kKey31; }, {"The interface private key is missing or invalid."}},
    {"no addresses", [](Config& c) { c.addresses.clear(); }, {"At least one interface address is required."}},
    {"each bad address in order, untrimmed",
     [](Config& c) {
       c.addresses = {"10.7.0.2/32", "10.7.0.2", "fd00::2/128", " 10.7.0.2/33", "fd00::2/129"};
     },
     {"Invalid interface address: 10.7.0.2", "Invalid interface address:  10.7.0.2/33",
      "Invalid interface address: fd00::2/129"}},
    {"MTU 576", [](Config& c) { c.mtu = 576; }, {}},
    {"MTU 9000", [](Config& c) { c.mtu = 9000; }, {}},
    {"MTU 575", [](Config& c) { c.mtu = 575; }, {"MTU must be between 576 and 9000."}},
    {"MTU 9001", [](Config& c) { c.mtu = 9001; }, {"MTU must be between 576 and 9000."}},
    {"DNS addresses, also with blanks",
     [](Config& c) {
       c.dns = {"192.0.2.53", " 2001:db8::53 "};
     },
     {}},
    {"DNS host name and prefix",
     [](Config& c) {
       c.dns = {"dns.example", "192.0.2.53/32"};
     },
     {"Invalid DNS server address: dns.example", "Invalid DNS server address: 192.0.2.53/32"}},
    {"no peers: interface messages, then stop",
     [](Config& c) {
       c.privateKey = "";
       c.mtu = 100;
       c.peers.clear();
     },
     {"The interface private key is missing or invalid.", "MTU must be between 576 and 9000.",
      "At least one peer is required."}},
    {"bad peer keys",
     [](Config& c) {
       c.peers[0].publicKey = "nope";
       c.peers[0].preSharedKey = kKey33;
     },
     {"A peer public key is missing or invalid.", "A peer pre-shared key is invalid."}},
    {"good pre-shared key", [](Config& c) { c.peers[0].preSharedKey = kKey; }, {}},
    {"no allowed IPs",
     [](Config& c) { c.peers[0].allowedIPs.clear(); },
     {"Every peer must have at least one allowed IP range."}},
    {"full-tunnel routes give only the full-tunnel message",
     [](Config& c) {
       c.peers[0].allowedIPs = {"0.0.0.0/0", "::/0"};
     },
     {"Full-tunnel routes are not allowed for Vantrel integrated WireGuard: 0.0.0.0/0",
      "Full-tunnel routes are not allowed for Vantrel integrated WireGuard: ::/0"}},
    // Blanks around the slash fail the range check; the full-tunnel check
    // drops them, so both messages come.
    {"spaced full-tunnel route",
     [](Config& c) { c.peers[0].allowedIPs = {"0.0.0.0 / 0"}; },
     {"Invalid peer allowed IP range: 0.0.0.0 / 0",
      "Full-tunnel routes are not allowed for Vantrel integrated WireGuard: 0.0.0.0 / 0"}},
    {"malformed range that is not full tunnel",
     [](Config& c) { c.peers[0].allowedIPs = {"10.0.0.0"}; },
     {"Invalid peer allowed IP range: 10.0.0.0"}},
    {"bad endpoint",
     [](Config& c) { c.peers[0].endpoint = "2001:db8::1:51820"; },
     {"Invalid peer endpoint: 2001:db8::1:51820"}},
    {"every peer is checked in order",
     [](Config& c) {
       c.peers.push_back(Peer{"", std::nullopt, {}, ":1", std::nullopt});
       c.peers.push_back(Peer{kKey, "x", {"10.1.0.0/16", "10.2.0.0/99"}, std::nullopt, std::nullopt});
     },
     {"A peer public key is missing or invalid.", "Every peer must have at least one allowed IP range.",
      "Invalid peer endpoint: :1", "A peer pre-shared key is invalid.", "Invalid peer allowed IP range: 10.2.0.0/99"}},
};

TEST(IntegratedTunnelValidationTest, MessagesInOrder) {
  for (const auto& c : kValidationCases) {
    Config config = validConfig();
    c.change(config);
    EXPECT_EQ(config.validationErrors(), c.messages) << c.reason;
    EXPECT_EQ(config.isValid(), c.messages.empty()) << c.reason;
  }
}

// ---- JSON ----

TEST(IntegratedTunnelJSONTest, RoundTripsInFieldOrderLeavingAbsentFieldsOut) {
  const char* full =
      R"({"name":"phone","privateKey":"k","addresses":["10.7.0.2/32"],"listenPort":51820,"mtu":1280,)"
      R"("dns":["192.0.2.53"],"peers":[{"publicKey":"p","preSharedKey":"s","allowedIPs":["10.7.0.1/32"],)"
      R"("endpoint":"h:1","persistentKeepAlive":25}]})";
  auto decoded = json::decode<Config>(full);
  ASSERT_TRUE(decoded.ok()) << decoded.error().what();
  EXPECT_EQ(*json::encode(*decoded), full);

  const char* bare =
      R"({"name":"","privateKey":"","addresses":[],"dns":[],"peers":[{"publicKey":"","allowedIPs":[]}]})";
  EXPECT_EQ(*json::encode(*json::decode<Config>(bare)), bare);
  // Decoding does not validate.
  EXPECT_FALSE(json::decode<Config>(bare)->isValid());
}

struct BadJSON {
  const char* text;
  const char* path;
  const char* reason;
};

const BadJSON kBadConfigs[] = {
    {R"({"name":"n","privateKey":"k","addresses":[],"dns":[]})", "peers", "peers missing"},
    {R"({"name":"n","privateKey":"k","addresses":[],"dns":null,"peers":[]})", "dns", "dns null"},
    {R"({"name":"n","privateKey":"k","addresses":[],"mtu":65536,"dns":[],"peers":[]})", "mtu", "MTU above 16 bits"},
    {R"({"name":"n","privateKey":"k","addresses":[],"listenPort":-1,"dns":[],"peers":[]})", "listenPort",
     "negative port"},
    {R"({"name":"n","privateKey":"k","addresses":[],"listenPort":1.5,"dns":[],"peers":[]})", "listenPort", "fraction"},
    {R"({"name":"n","privateKey":"k","addresses":[],"dns":[],"peers":[{"publicKey":"p","allowedIPs":["a",1]}]})",
     "peers[0].allowedIPs[1]", "a number among the ranges"},
    {R"({"name":"n","privateKey":"k","addresses":[],"dns":[],"peers":[{"allowedIPs":[]}]})", "peers[0].publicKey",
     "peer key missing"},
    {R"({"name":"n","privateKey":"k","addresses":[],"dns":[],"peers":[{"publicKey":"p","allowedIPs":[],"persistentKeepAlive":"25"}]})",
     "peers[0].persistentKeepAlive", "keep-alive as text"},
};

TEST(IntegratedTunnelJSONTest, RefusesBadConfigurations) {
  for (const auto& c : kBadConfigs) {
    auto decoded = json::decode<Config>(c.text);
    ASSERT_FALSE(decoded.ok()) << c.reason;
    EXPECT_EQ(decoded.error().path(), c.path) << c.reason;
  }
  auto edge = json::decode<Config>(
      R"({"name":"n","privateKey":"k","addresses":[],"listenPort":65535.0,"mtu":0,"dns":[],"peers":[]})");
  ASSERT_TRUE(edge.ok());
  EXPECT_EQ(edge->listenPort, 65535);
  EXPECT_EQ(edge->mtu, 0);
}

TEST(IntegratedTunnelJSONTest, ReadinessOfThisBuild) {
  auto readiness = IntegratedWireGuardReadiness::current(57852);
  EXPECT_EQ(*json::encode(readiness),
            R"({"macIntegratedHostAvailable":false,"localAgentPort":57852,"routePolicy":"vantrel-split-tunnel-only",)"
            R"("setupSummary":"The iPhone packet-tunnel engine can be bundled, but this Mac build still needs a )"
            R"(Vantrel-owned WireGuard host tunnel before pairing can produce a runnable config.",)"
            R"("remainingRequirement":"Add and notarize a macOS Network Extension packet-tunnel host, then generate )"
            R"(per-phone peers from the Mac agent."})");
  EXPECT_EQ(*json::decode<IntegratedWireGuardReadiness>(*json::encode(readiness)), readiness);
  auto bare = json::decode<IntegratedWireGuardReadiness>(
      R"({"macIntegratedHostAvailable":true,"localAgentPort":1,"routePolicy":"p","setupSummary":"s"})");
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(bare->remainingRequirement);
  EXPECT_FALSE(json::decode<IntegratedWireGuardReadiness>(
                   R"({"macIntegratedHostAvailable":"false","localAgentPort":1,"routePolicy":"p","setupSummary":"s"})")
                   .ok());
}

// ---- provider configuration ----

TEST(IntegratedTunnelProviderTest, CarriesTheFixedKeysAndReadsBack) {
  Config config = validConfig();
  config.mtu = 1280;
  auto dictionary = config.providerConfiguration();
  ASSERT_TRUE(dictionary.ok());
  EXPECT_EQ(dictionary->at("vantrelTunnelVersion"), JSONValue::string("1"));
  EXPECT_EQ(dictionary->at("mode"), JSONValue::string("integrated-wireguard"));
  EXPECT_EQ(dictionary->at("routePolicy"), JSONValue::string("vantrel-split-tunnel-only"));
  EXPECT_EQ(dictionary->at("engine"), JSONValue::string("wireguard"));
  EXPECT_EQ(dictionary->at("vantrelWireGuardConfigJSON"), JSONValue::string(*json::encode(config)));

  auto back = Config::fromProviderConfiguration(*dictionary);
  ASSERT_TRUE(back.ok());
  ASSERT_TRUE(*back);
  EXPECT_EQ(**back, config);
  EXPECT_TRUE(Config::providerConfigurationValidationErrors(*dictionary).empty());

  // The other keys are not read.
  TunnelProviderConfiguration only{{"vantrelWireGuardConfigJSON", dictionary->at("vantrelWireGuardConfigJSON")}};
  EXPECT_EQ(**Config::decodeProviderConfiguration(only), config);
}

TEST(IntegratedTunnelProviderTest, NothingInstalledAndUndecodable) {
  const std::string notInstalled = "WireGuard peer configuration has not been installed yet.";
  using Messages = std::vector<std::string>;
  EXPECT_EQ(Config::providerConfigurationValidationErrors(std::nullopt), Messages{notInstalled});
  EXPECT_EQ(Config::providerConfigurationValidationErrors(TunnelProviderConfiguration{}), Messages{notInstalled});
  TunnelProviderConfiguration number{{"vantrelWireGuardConfigJSON", JSONValue::number(1)}};
  EXPECT_EQ(Config::providerConfigurationValidationErrors(number), Messages{notInstalled});
  EXPECT_FALSE(*Config::decodeProviderConfiguration(number));

  TunnelProviderConfiguration broken{{"vantrelWireGuardConfigJSON", JSONValue::string(R"({"name":"n"})")}};
  EXPECT_FALSE(Config::decodeProviderConfiguration(broken).ok());
  auto messages = Config::providerConfigurationValidationErrors(broken);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("WireGuard peer configuration could not be decoded: ", 0), 0u) << messages[0];
  EXPECT_NE(messages[0].find("privateKey"), std::string::npos) << messages[0];

  TunnelProviderConfiguration notJSON{{"vantrelWireGuardConfigJSON", JSONValue::string("{")}};
  EXPECT_EQ(Config::providerConfigurationValidationErrors(notJSON).size(), 1u);

  // A decodable but invalid configuration yields its validation messages.
  Config invalid = validConfig();
  invalid.peers.clear();
  EXPECT_EQ(Config::providerConfigurationValidationErrors(*invalid.providerConfiguration()),
            Messages{"At least one peer is required."});
}

}  // namespace
}  // namespace vantrel
