#include "agent/local/LocalPeerPolicy.h"

#include <gtest/gtest.h>

#include <vector>

#include "agent/local/LocalHTTPResponse.h"
#include "tests/agent/local/LocalTestRequest.h"

namespace vantrel {
namespace {

LocalHTTPRequest requestFrom(std::string peer, LocalHTTPRequest::TextMap headers = {}) {
  return test::localRequest("GET", "/v1/local/device", std::move(peer), std::move(headers));
}

struct LocalOnlyCase {
  std::string_view peer;
  std::optional<std::string_view> forwardedFor;
  std::optional<std::string_view> code;  // pairing-code refusal, absent when allowed
  std::string_view why;
};

const LocalOnlyCase kLocalOnlyCases[] = {
    {"192.168.1.5:50000", std::nullopt, std::nullopt, "LAN peer"},
    {"127.0.0.1:50000", std::nullopt, std::nullopt, "loopback"},
    {"[fe80::1%en0]:50000", std::nullopt, std::nullopt, "link-local IPv6"},
    {"192.168.1.5:50000", "10.0.0.1", "local_pairing_code_not_allowed_through_proxy", "forwarded header"},
    {"127.0.0.1:50000", "", "local_pairing_code_not_allowed_through_proxy", "an empty header still counts"},
    {"100.64.0.1:50000", std::nullopt, "local_pairing_code_not_allowed_from_public_peer", "mesh peer"},
    {"203.0.113.9:50000", std::nullopt, "local_pairing_code_not_allowed_from_public_peer", "public peer"},
    {"[::ffff:203.0.113.9]:50000", std::nullopt, "local_pairing_code_not_allowed_from_public_peer", "mapped public"},
};

TEST(LocalPeerPolicyTest, LocalOnlyRules) {
  for (const auto& c : kLocalOnlyCases) {
    LocalHTTPRequest::TextMap headers;
    if (c.forwardedFor) headers.emplace("x-forwarded-for", *c.forwardedFor);
    auto request = requestFrom(std::string(c.peer), headers);

    EXPECT_EQ(localNetworkPeerRefusal(request, localPeerCode::kLocalPairingCodePrefix), c.code) << c.why;
    if (c.code) {
      try {
        requireLocalPeerForDeviceMetadata(request);
        ADD_FAILURE() << c.why << ": metadata allowed";
      } catch (const LocalHTTPError& error) {
        EXPECT_EQ(error.kind(), LocalHTTPErrorKind::unauthorized);
        EXPECT_EQ(error.code(), "local_device_metadata_not_allowed_from_public_peer");
      }
    } else {
      EXPECT_NO_THROW(requireLocalPeerForDeviceMetadata(request)) << c.why;
    }
  }
}

TEST(LocalPeerPolicyTest, RequireLocalNetworkPeerRecordsTheRefusalBeforeThrowing) {
  std::vector<std::pair<std::string, std::string>> recorded;
  auto record = [&](std::string_view client, std::string_view code) { recorded.emplace_back(client, code); };

  EXPECT_NO_THROW(requireLocalNetworkPeer(requestFrom("10.0.0.3:1"), "10.0.0.3", "local_pairing_code", record));
  EXPECT_TRUE(recorded.empty());

  try {
    requireLocalNetworkPeer(requestFrom("100.64.0.1:1"), "100.64.0.1", "local_pairing_code", record);
    FAIL() << "mesh peer allowed";
  } catch (const LocalHTTPError& error) {
    EXPECT_EQ(error.statusCode(), 401);
    EXPECT_EQ(error.code(), "local_pairing_code_not_allowed_from_public_peer");
  }
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0],
            (std::pair<std::string, std::string>{"100.64.0.1", "local_pairing_code_not_allowed_from_public_peer"}));
}

struct RouteNameCase {
  std::string_view peer;
  std::optional<std::string_view> forwardedFor;
  std::string_view route;
  std::string_view why;
};

// Trusted proxies: 127.0.0.1 and the mesh address 100.100.0.1.
const RouteNameCase kRouteNameCases[] = {
    {"192.168.1.5:1", std::nullopt, "local-network", "LAN peer"},
    {"100.64.0.1:1", std::nullopt, "private-mesh", "direct mesh peer"},
    {"127.0.0.1:1", "100.100.1.2", "private-mesh", "proxy forwarding a mesh client"},
    {"127.0.0.1:1", "203.0.113.9", "direct-internet", "proxy forwarding a public client"},
    {"127.0.0.1:1", "", "local-network", "proxy with an empty header"},
    {"100.100.0.1:1", "", "private-mesh", "mesh proxy with an empty header"},
    {"203.0.113.9:1", "100.64.0.1", "local-network", "untrusted peer's header ignored"},
};

TEST(LocalPeerPolicyTest, AuditRouteName) {
  auto trusted = parseTrustedProxyAddresses("127.0.0.1,100.100.0.1");
  for (const auto& c : kRouteNameCases) {
    LocalHTTPRequest::TextMap headers;
    if (c.forwardedFor) headers.emplace("x-forwarded-for", *c.forwardedFor);
    EXPECT_EQ(auditRouteName(requestFrom(std::string(c.peer), headers), trusted), c.route) << c.why;
  }
}

TEST(LocalPeerPolicyTest, TrustedProxiesComeFromTheEnvironment) {
  EXPECT_TRUE(trustedProxyAddressesFromEnvironment(environmentFrom({})).empty());
  EXPECT_EQ(trustedProxyAddressesFromEnvironment(
                environmentFrom({{"VANTREL_TRUSTED_PROXY_ADDRESSES", "192.0.2.10, [::1], proxy.lan"}})),
            (TrustedProxyAddresses{"192.0.2.10", "::1"}));
}

TEST(LocalPeerPolicyTest, PeerViewReadsForwardingHeadersInAnyCase) {
  auto trusted = parseTrustedProxyAddresses("192.0.2.10");
  LocalHTTPRequest request =
      requestFrom("192.0.2.10:8443", {{"x-forwarded-for", "100.64.0.1"}, {"x-forwarded-proto", "HTTPS"}});
  LocalPeerView view(request, trusted);
  EXPECT_EQ(view.effectiveClient(), "100.64.0.1");
  EXPECT_TRUE(view.forwardedByTrustedProxy());
  EXPECT_TRUE(view.localOrMeshOrigin());
  EXPECT_TRUE(view.localOrTrustedHTTPSProxyOrigin());
}

TEST(LocalPeerPolicyTest, AuditedControllerPaths) {
  for (std::string_view path :
       {"/v1/controllers/sessions", "/v1/controllers/devices/abc", "/v1/controllers/security/blocks"}) {
    EXPECT_TRUE(isAuditedControllerPath(path)) << path;
  }
  for (std::string_view path : {"/v1/controllers/sessions/abc/signals", "/v1/controllers/commands/abc",
                                "/v1/controllers/sessions/abc/screen/latest", "/v1/local/device", "/v1/controllers"}) {
    EXPECT_FALSE(isAuditedControllerPath(path)) << path;
  }
}

TEST(LocalPeerPolicyTest, RemoteRouteSessions) {
  EXPECT_TRUE(isRemoteRouteSession({{"route", JSONValue::string("direct-internet")}}));
  EXPECT_TRUE(isRemoteRouteSession({{"route", JSONValue::string("private-mesh")}}));
  EXPECT_FALSE(isRemoteRouteSession({{"route", JSONValue::string("local-network")}}));
  EXPECT_FALSE(isRemoteRouteSession({{"route", JSONValue::boolean(true)}}));
  EXPECT_FALSE(isRemoteRouteSession({}));
}

TEST(LocalPeerPolicyTest, ReadinessSelfCheckHoldsForTheseRules) {
  auto security = directReadinessSecuritySelfCheck(true);
  EXPECT_TRUE(security.localPairingRestrictedToLocalPeers);
  EXPECT_TRUE(security.localDeviceMetadataRestrictedToLocalPeers);
  EXPECT_TRUE(security.directAccessUsesSeparateSecret);
  EXPECT_FALSE(security.requiresPinnedDeviceKey);
  EXPECT_FALSE(security.controllerKeyTrustedOnFirstUse);
  EXPECT_TRUE(security.requiresOwnerApprovedControllerKey);
  EXPECT_TRUE(security.plainHTTPRejectedByController);
  EXPECT_TRUE(security.publicDirectAccessRequiresHTTPSProxy);
  EXPECT_TRUE(security.failedAuthRateLimited);
  EXPECT_FALSE(directReadinessSecuritySelfCheck(false).directAccessUsesSeparateSecret);
}

}  // namespace
}  // namespace vantrel
