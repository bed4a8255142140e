// The direct-access routes through the route dispatcher, over a token store
// that can be made to fail, a scripted controller authorization and an
// in-memory session table. Sealed replies are opened with the controller's
// own key, as the controller would.
#include <gtest/gtest.h>

#include <regex>

#include "agent/local/DirectAccessRoutes.h"
#include "core/util/ISO8601.h"
#include "tests/agent/local/FakeDirectAccessServices.h"
#include "tests/agent/local/LocalTestRequest.h"
#include "tests/support/FaultyTokenStore.h"

namespace vantrel {
namespace {

using test::refusalOf;
using test::runAsync;
using testing::replyJSON;
using AuthKind = LocalControllerAuth::Kind;

constexpr const char* kUpdateRequiredText = "Update Vantrel to use this Host.";
// A stored secret in the accepted form (43 base64url characters).
constexpr const char* kStoredSecret = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

class DirectAccessRoutesTest : public ::testing::Test {
 protected:
  DirectAccessRoutesTest() : harness(store, clock, host) {
    harness.auth.kind = AuthKind::localPairing;
    harness.auth.publicKey = controller.publicKeyBase64URL();
    harness.permissions.screenCaptureGranted = true;
    installDirectAccessRoutes(dispatcher, harness.services);
  }

  LocalRouteReply send(const char* method, const char* path) {
    return runAsync(dispatcher.routeRequest(test::localRequest(method, path)));
  }
  std::optional<LocalHTTPError> refusalOfRoute(const char* method, const char* path) {
    return refusalOf([&] { (void)send(method, path); });
  }
  DirectAccessConfigResponse plainConfig(const char* method, const char* path) {
    LocalRouteReply reply = send(method, path);
    EXPECT_EQ(reply.statusCode, 200);
    auto text = reply.payload.encode();
    auto config = json::decode<DirectAccessConfigResponse>(text.value());
    EXPECT_TRUE(config.ok()) << *text;
    return std::move(config).value();
  }
  std::optional<std::string> storedSecret() { return store.peek(VantrelTokenKey::directAccessSecret); }

  ManualClock clock;
  testing::FaultyTokenStore store;
  DeviceIdentity host = DeviceIdentity::generate();
  DeviceIdentity controller = DeviceIdentity::generate();
  testing::FakeDirectAccessServices harness;
  LocalRouteDispatcher dispatcher;
};

struct PairingOnlyRoute {
  const char* method;
  const char* path;
  const char* refusal;
};
const PairingOnlyRoute kPairingOnlyRoutes[] = {
    {"GET", "/v1/local/direct-access", "direct_access_config_requires_local_pairing"},
    {"POST", "/v1/local/direct-access/rotate", "direct_access_rotation_requires_local_pairing"},
    {"POST", "/v1/local/direct-access/revoke", "direct_access_revocation_requires_local_pairing"},
    {"GET", "/v1/local/direct-readiness", "direct_readiness_requires_local_pairing"},
};

TEST_F(DirectAccessRoutesTest, AControllerProvenByTheDirectSecretIsRefusedOnEveryRoute) {
  harness.auth.kind = AuthKind::directAccess;
  store.put(VantrelTokenKey::directAccessSecret, kStoredSecret);
  harness.addSession("local_session_A", "direct-internet");
  for (const auto& route : kPairingOnlyRoutes) {
    auto refused = refusalOfRoute(route.method, route.path);
    ASSERT_TRUE(refused) << route.path;
    EXPECT_EQ(refused->statusCode(), 401) << route.path;
    EXPECT_EQ(refused->code(), route.refusal) << route.path;
  }
  // Nothing was read, issued, ended or revoked.
  EXPECT_EQ(storedSecret(), kStoredSecret);
  EXPECT_EQ(harness.permissionReads, 0);
  EXPECT_TRUE(harness.endings.empty());
  EXPECT_EQ(harness.leasesTaken, 0);
}

TEST_F(DirectAccessRoutesTest, TheAuthorizationRefusalIsTheReply) {
  harness.refusal = LocalHTTPError::unauthorized("controller_admission_closed");
  for (const auto& route : kPairingOnlyRoutes) {
    auto refused = refusalOfRoute(route.method, route.path);
    ASSERT_TRUE(refused) << route.path;
    EXPECT_EQ(refused->code(), "controller_admission_closed") << route.path;
  }
  EXPECT_EQ(harness.authorizations, 4);
  EXPECT_FALSE(storedSecret());
}

TEST_F(DirectAccessRoutesTest, TheFirstRequestIssuesASecretTheNextKeepsItAndRotationReplacesIt) {
  const auto first = plainConfig("GET", "/v1/local/direct-access");
  EXPECT_TRUE(std::regex_match(first.tokenSecret, std::regex("^[A-Za-z0-9_-]{43}$"))) << first.tokenSecret;
  EXPECT_EQ(storedSecret(), first.tokenSecret);
  EXPECT_EQ(first.listenPort, testing::kTestListenPort);
  EXPECT_TRUE(first.requiresHTTPS);
  EXPECT_EQ(first.recommendedExternalPort, 443);
  EXPECT_EQ(first.route, "direct-internet");
  EXPECT_EQ(first.device, testing::testHostRecord(host, harness.permissions));

  const auto second = plainConfig("GET", "/v1/local/direct-access");
  EXPECT_EQ(second.tokenSecret, first.tokenSecret);

  const auto rotated = plainConfig("POST", "/v1/local/direct-access/rotate");
  EXPECT_NE(rotated.tokenSecret, first.tokenSecret);
  EXPECT_EQ(storedSecret(), rotated.tokenSecret);
  // Every check reads the store again, so the old secret is gone at once.
  EXPECT_EQ(currentDirectAccessSecret(store).value(), rotated.tokenSecret);
}

struct StoredSecretCase {
  const char* stored;
  bool kept;
  const char* why;
};
const StoredSecretCase kStoredSecrets[] = {
    {kStoredSecret, true, "43 base64url characters"},
    {"abcdefghijklmnopqrstuvwxyz_-0123456789ABCDEFGHIJ", true, "longer than 43"},
    {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false, "42 characters"},
    {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", false, "padding character"},
    {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA+", false, "standard base64 character"},
    {"", false, "empty"},
};

TEST_F(DirectAccessRoutesTest, AStoredSecretOfTheWrongFormIsReplaced) {
  for (const auto& c : kStoredSecrets) {
    store.put(VantrelTokenKey::directAccessSecret, c.stored);
    const auto config = plainConfig("GET", "/v1/local/direct-access");
    if (c.kept)
      EXPECT_EQ(config.tokenSecret, c.stored) << c.why;
    else
      EXPECT_EQ(config.tokenSecret.size(), 43u) << c.why;
    EXPECT_EQ(storedSecret(), config.tokenSecret) << c.why;
  }
}

TEST_F(DirectAccessRoutesTest, ASealedPairingTokenGetsTheConfigurationSealedUnderItsChallenge) {
  const std::string challenge = "q9fQzK3m0yP2lV8cH1nB4xW7tR5uJ6eA0sD3gF2hK1o";
  harness.auth.localPairingChallenge = challenge;
  for (const char* path : {"/v1/local/direct-access", "/v1/local/direct-access/rotate"}) {
    const char* method = std::string_view(path).ends_with("rotate") ? "POST" : "GET";
    auto reply = send(method, path);
    ASSERT_EQ(reply.statusCode, 200);
    const auto body = replyJSON(reply);
    ASSERT_TRUE(body.contains("encryptedConfig")) << test::jsonDump(body);
    EXPECT_FALSE(body.contains("tokenSecret")) << path;

    EncryptedDirectAccessConfigResponse sealed{test::jsonText(body, "encryptedConfig")};
    auto opened = openDirectAccessConfig(sealed, controller, host.publicKeyBase64URL(), challenge);
    ASSERT_TRUE(opened.ok()) << path;
    EXPECT_EQ(opened->tokenSecret, storedSecret()) << path;
    EXPECT_EQ(opened->device.id, testing::testHostRecord(host, harness.permissions).id);

    // Another salt, or another controller's key, does not open it.
    EXPECT_FALSE(openDirectAccessConfig(sealed, controller, host.publicKeyBase64URL(), "other-challenge").ok());
    EXPECT_FALSE(openDirectAccessConfig(sealed, DeviceIdentity::generate(), host.publicKeyBase64URL(), challenge).ok());
  }
}

TEST_F(DirectAccessRoutesTest, RotationWaitsForLocalSessionsToEnd) {
  harness.addSession("local_session_A", "local-network");
  auto refused = refusalOfRoute("POST", "/v1/local/direct-access/rotate");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->statusCode(), 400);
  EXPECT_EQ(refused->code(), "direct_access_rotation_requires_no_active_sessions");
  EXPECT_FALSE(storedSecret());

  auto ending = harness.sessionTable.beginEnd("local_session_A");
  harness.sessionTable.finishEnd(*ending.base);
  const auto rotated = plainConfig("POST", "/v1/local/direct-access/rotate");
  EXPECT_EQ(storedSecret(), rotated.tokenSecret);
}

TEST_F(DirectAccessRoutesTest, AboveProtocolFloorOneNothingIsIssuedButRevocationAndReadinessStillWork) {
  store.put(VantrelTokenKey::directAccessSecret, kStoredSecret);
  harness.protocolFloorValue = 2;
  for (const auto& route : {kPairingOnlyRoutes[0], kPairingOnlyRoutes[1]}) {
    auto refused = refusalOfRoute(route.method, route.path);
    ASSERT_TRUE(refused) << route.path;
    EXPECT_EQ(refused->statusCode(), 500) << route.path;
    EXPECT_EQ(refused->code(), kUpdateRequiredText) << route.path;
    EXPECT_EQ(storedSecret(), kStoredSecret) << route.path;
  }
  // The existing-only mode still hands out what is stored.
  auto existing = makeDirectAccessConfig(*harness.services, DirectAccessIssuance::existing, harness.permissions);
  ASSERT_TRUE(existing.ok() && existing->has_value());
  EXPECT_EQ((*existing)->tokenSecret, kStoredSecret);

  EXPECT_EQ(send("GET", "/v1/local/direct-readiness").statusCode, 200);
  EXPECT_EQ(send("POST", "/v1/local/direct-access/revoke").statusCode, 200);
  EXPECT_FALSE(storedSecret());
}

TEST_F(DirectAccessRoutesTest, TheExistingModeNeverIssues) {
  auto none = makeDirectAccessConfig(*harness.services, DirectAccessIssuance::existing, harness.permissions);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(storedSecret());
  EXPECT_EQ(store.writes, 0);

  auto refused = directAccessConfiguration(*harness.services, DirectAccessIssuance::existing, harness.permissions);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().statusCode(), 500);
  EXPECT_EQ(refused.error().code(), "direct_access_issuance_produced_no_secret");
}

TEST_F(DirectAccessRoutesTest, StoreAndRecordFailuresFailTheRequest) {
  store.failReads(VantrelTokenKey::directAccessSecret);
  auto readFailure = refusalOfRoute("GET", "/v1/local/direct-access");
  ASSERT_TRUE(readFailure);
  EXPECT_EQ(readFailure->statusCode(), 500);
  store.failReads(VantrelTokenKey::directAccessSecret, false);

  store.failWrites(VantrelTokenKey::directAccessSecret);
  auto writeFailure = refusalOfRoute("POST", "/v1/local/direct-access/rotate");
  ASSERT_TRUE(writeFailure);
  EXPECT_EQ(writeFailure->statusCode(), 500);
  EXPECT_FALSE(storedSecret());
  store.failWrites(VantrelTokenKey::directAccessSecret, false);

  harness.deviceRecordFailure = TokenStoreError::io("identity unreadable");
  auto recordFailure = refusalOfRoute("GET", "/v1/local/direct-access");
  ASSERT_TRUE(recordFailure);
  EXPECT_EQ(recordFailure->statusCode(), 500);
}

TEST_F(DirectAccessRoutesTest, RevocationEndsOnlyRemoteRouteSessionsInIdOrderAndDeletesTheSecret) {
  store.put(VantrelTokenKey::directAccessSecret, kStoredSecret);
  harness.addSession("local_session_C", "direct-internet");
  harness.addSession("local_session_B", "local-network");
  harness.addSession("local_session_A", "private-mesh");
  harness.addSession("local_session_D", nullptr);
  clock.setWallTime(VantrelISO8601::parse("2026-12-13T19:30:00.250Z").value());

  auto reply = send("POST", "/v1/local/direct-access/revoke");
  ASSERT_EQ(reply.statusCode, 200);
  auto text = reply.payload.encode();
  auto revoked = json::decode<DirectAccessRevocationResponse>(text.value());
  ASSERT_TRUE(revoked.ok()) << *text;

  EXPECT_EQ(revoked->endedSessionIds, (std::vector<std::string>{"local_session_A", "local_session_C"}));
  EXPECT_EQ(harness.endings,
            (std::vector<testing::FakeDirectAccessServices::Ending>{{"local_session_A", "direct_access_revoked"},
                                                                    {"local_session_C", "direct_access_revoked"}}));
  EXPECT_EQ(harness.sessionTable.activeSessionIds(), (std::vector<std::string>{"local_session_B", "local_session_D"}));
  EXPECT_FALSE(storedSecret());
  EXPECT_EQ(revoked->revokedAt, "2026-12-13T19:30:00.250Z");
  EXPECT_FALSE(revoked->directAccessTokenAvailable);
  EXPECT_EQ(revoked->device, testing::testHostRecord(host, harness.permissions));
  EXPECT_EQ(harness.leasesTaken, 1);
  EXPECT_EQ(harness.leasesReleased, (std::vector<std::string>{"lease-1"}));
}

TEST_F(DirectAccessRoutesTest, AFailedRevocationGivesItsLeaseBackAndEndedSessionsStayEnded) {
  store.put(VantrelTokenKey::directAccessSecret, kStoredSecret);
  harness.addSession("local_session_A", "direct-internet");
  store.failRemovals(VantrelTokenKey::directAccessSecret);

  auto refused = refusalOfRoute("POST", "/v1/local/direct-access/revoke");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->statusCode(), 500);
  EXPECT_EQ(harness.leasesReleased, (std::vector<std::string>{"lease-1"}));
  EXPECT_EQ(harness.sessionTable.activeCount(), 0u);
  EXPECT_EQ(storedSecret(), kStoredSecret);

  // A record failure after the delete gives the lease back too.
  store.failRemovals(VantrelTokenKey::directAccessSecret, false);
  harness.deviceRecordFailure = TokenStoreError::io("identity unreadable");
  ASSERT_TRUE(refusalOfRoute("POST", "/v1/local/direct-access/revoke"));
  EXPECT_EQ(harness.leasesReleased, (std::vector<std::string>{"lease-1", "lease-2"}));
  EXPECT_FALSE(storedSecret());
}

TEST_F(DirectAccessRoutesTest, ReadinessIsThePlainReportForTheCurrentPermissions) {
  harness.permissions.screenCaptureGranted = false;
  auto reply = send("GET", "/v1/local/direct-readiness");
  ASSERT_EQ(reply.statusCode, 200);
  auto text = reply.payload.encode();
  auto readiness = json::decode<DirectReadinessResponse>(text.value());
  ASSERT_TRUE(readiness.ok()) << *text;
  EXPECT_EQ(*readiness, harness.readiness(harness.permissions));
  EXPECT_EQ(harness.permissionReads, 1);

  harness.readinessFailure = LocalHTTPError::internalServerError("interfaces unreadable");
  auto refused = refusalOfRoute("GET", "/v1/local/direct-readiness");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code(), "interfaces unreadable");
}

}  // namespace
}  // namespace vantrel
