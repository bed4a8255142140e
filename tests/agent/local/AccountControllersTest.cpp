// Same-account controllers: the proof is redeemed with the fake hosted
// control plane over loopback HTTP; budgets, ledger and audit are the real
// controller-authorization state in memory. Sealed replies are opened with
// the controller's key and the proof id, as the controller would.
#include <gtest/gtest.h>

#include <memory>

#include "agent/local/AccountControllers.h"
#include "core/api/NativeAccountSignIn.h"
#include "platform/http/CurlTransport.h"
#include "tests/agent/local/AuthorizationTestFixture.h"
#include "tests/agent/local/FakeDirectAccessServices.h"
#include "tests/agent/local/LocalTestRequest.h"
#include "tests/support/FakeControlPlane.h"
#include "tests/support/FaultyTokenStore.h"
#include "tests/support/HttpRuntime.h"

namespace vantrel {
namespace {

using test::CannedReply;
using test::FakeControlPlane;
using test::jsonDump;
using test::refusalOf;
using test::runAsync;
using CredentialKind = VantrelControllerApproval::CredentialKind;

constexpr const char* kRedeemPath = "/v1/account/local-direct-access/proofs/redeem";
constexpr const char* kAccessPath = "/v1/local/account-direct-access";
constexpr const char* kReadinessPath = "/v1/local/account-direct-readiness";
constexpr const char* kSessionToken = "plain-account-session";
constexpr const char* kProof = "proof-text";
constexpr const char* kProofId = "proof_123";
constexpr const char* kOwnerId = "owner_42";

std::string redemptionAnswer(bool authorized, const std::string& proofId, const std::string& ownerId = kOwnerId) {
  return jsonDump(JSONValue::object({{"authorized", JSONValue::boolean(authorized)},
                                     {"proofId", jsonText(proofId)},
                                     {"ownerId", jsonText(ownerId)}}));
}

class AccountControllersTest : public testing::AuthorizationFixture {
 protected:
  AccountControllersTest()
      : transport(std::make_shared<CurlTransport>(test::httpRuntime())), direct(store, clock, host) {
    auto hooks = std::make_shared<AccountControllerHooks>();
    hooks->trustedProxyAddresses = parseTrustedProxyAddresses("192.0.2.10");
    hooks->budgets = &budgets;
    hooks->authorizer = authorizer.get();
    hooks->approvalGate = gate.get();
    hooks->tokenStore = &store;
    hooks->apiClient = [this] { return VantrelAPIClient(plane.baseURL(), transport); };
    hooks->audit = [this](const LocalSecurityAuditEntry& e) { audit.push_back(e); };
    hooks->directAccess = direct.services;
    installAccountControllerRoutes(dispatcher, hooks);
    (void)store.write(kSessionToken, VantrelTokenKey::authSessionToken);
  }

  LocalHTTPRequest accountRequest(const char* path, std::string publicKey, std::string peer = kLanPeer,
                                  LocalHTTPRequest::TextMap headers = {}, std::string proofId = kProofId) {
    auto r = test::localRequest("POST", path, std::move(peer), std::move(headers));
    r.body = jsonDump(JSONValue::object(
        {{"publicKey", jsonText(publicKey)}, {"proof", jsonText(kProof)}, {"proofId", jsonText(proofId)}}));
    return r;
  }
  void answerRedemption(bool authorized, const std::string& proofId = kProofId) {
    plane.enqueue("POST", kRedeemPath, CannedReply::json(200, redemptionAnswer(authorized, proofId)));
  }
  JSONObject send(const LocalHTTPRequest& r) {
    LocalRouteReply reply = runAsync(dispatcher.routeRequest(r));
    EXPECT_EQ(reply.statusCode, 200);
    return testing::replyJSON(reply);
  }
  std::optional<LocalHTTPError> refusal(const LocalHTTPRequest& r) {
    return refusalOf([&] { (void)runAsync(dispatcher.routeRequest(r)); });
  }
  void approveUnderOwner() { approve(controllerKey, CredentialKind::accountOwner, kOwnerId); }
  std::size_t redemptions() const { return plane.requestsTo("POST", kRedeemPath).size(); }

  FakeControlPlane plane;
  std::shared_ptr<CurlTransport> transport;
  DeviceIdentity controller = DeviceIdentity::generate();
  const std::string controllerKey = controller.publicKeyBase64URL();
  testing::FakeDirectAccessServices direct;
  LocalRouteDispatcher dispatcher;
};

TEST_F(AccountControllersTest, AnApprovedSameAccountControllerGetsTheConfigurationSealedUnderTheProofId) {
  approveUnderOwner();
  answerRedemption(true);
  // The key is trimmed before it is redeemed, approved and sealed for.
  const auto body = send(accountRequest(kAccessPath, "  " + controllerKey + "\n"));

  ASSERT_TRUE(body.contains("encryptedConfig")) << jsonDump(body);
  EncryptedDirectAccessConfigResponse sealed{test::jsonText(body, "encryptedConfig")};
  auto config = openDirectAccessConfig(sealed, controller, host.publicKeyBase64URL(), kProofId);
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->tokenSecret, store.read(VantrelTokenKey::directAccessSecret).value());
  EXPECT_EQ(config->tokenSecret.size(), 43u);
  EXPECT_EQ(config->device.id, localDeviceId(host.publicKeyBase64URL()));
  EXPECT_FALSE(openDirectAccessConfig(sealed, controller, host.publicKeyBase64URL(), "other-proof").ok());

  // What the hosted API was asked.
  const auto asked = plane.requestsTo("POST", kRedeemPath);
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_TRUE(asked[0].header("authorization"));
  EXPECT_EQ(*asked[0].header("authorization"), std::string("Bearer ") + kSessionToken);
  EXPECT_FALSE(asked[0].header("x-vantrel-installation-id"));
  const auto sent = test::jsonBody(asked[0].body);
  EXPECT_EQ(test::jsonText(sent, "deviceId"), localDeviceId(host.publicKeyBase64URL()));
  EXPECT_EQ(test::jsonText(sent, "publicKey"), controllerKey);
  EXPECT_EQ(test::jsonText(sent, "proof"), kProof);

  EXPECT_EQ(store.read(VantrelTokenKey::accountOwnerId).value(), kOwnerId);
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].outcome, "account_direct_access_granted");
  EXPECT_EQ(audit[0].detail, "Same-account controller received local direct access");
  EXPECT_EQ(audit[0].controllerId, accountControllerId(controllerKey));
  EXPECT_EQ(audit[0].route, "local-network");
}

TEST_F(AccountControllersTest, TheReadinessReportIsSealedForTheControllerToo) {
  approveUnderOwner();
  answerRedemption(true);
  const auto body = send(accountRequest(kReadinessPath, controllerKey, kMeshPeer));
  ASSERT_TRUE(body.contains("encryptedReadiness")) << jsonDump(body);
  EncryptedDirectReadinessResponse sealed{test::jsonText(body, "encryptedReadiness")};
  auto readiness = openDirectReadiness(sealed, controller, host.publicKeyBase64URL(), kProofId);
  ASSERT_TRUE(readiness.ok());
  EXPECT_EQ(*readiness, direct.readiness(direct.permissions));
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].outcome, "account_direct_readiness_granted");
  EXPECT_EQ(audit[0].detail, "Same-account controller received direct readiness");
  EXPECT_EQ(audit[0].route, "private-mesh");
  // Readiness issues no secret.
  EXPECT_FALSE(store.read(VantrelTokenKey::directAccessSecret).value());
}

TEST_F(AccountControllersTest, AFirstRedemptionQueuesTheKeyUnderTheOwnerAfterRecordingTheOwner) {
  answerRedemption(true);
  auto refused = refusal(accountRequest(kAccessPath, controllerKey));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->statusCode(), 403);
  EXPECT_EQ(refused->code(), "controller_key_awaiting_owner_approval");
  EXPECT_EQ(store.read(VantrelTokenKey::accountOwnerId).value(), kOwnerId);
  EXPECT_EQ(outcomes(), (std::vector<std::string>{"controller_key_pending_approval"}));
  EXPECT_EQ(audit[0].controllerId, accountControllerId(controllerKey));
  auto pending = ledger().pendingControllers(bucket(CredentialKind::accountOwner, kOwnerId));
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].firstSeenAddress, "192.168.1.20");
  EXPECT_FALSE(store.read(VantrelTokenKey::directAccessSecret).value());
}

struct ProofRefusal {
  std::optional<std::string> answer;  // the redemption reply body; none: an error status
  int status;
  const char* reason;
  const char* why;
};
const ProofRefusal kProofRefusals[] = {
    {std::nullopt, 500, "local_access_proof_invalid", "the hosted API failed"},
    {std::nullopt, 404, "local_access_proof_invalid", "the hosted API does not know the proof"},
    {std::string(R"({"authorized":true})"), 200, "local_access_proof_invalid", "an answer that does not decode"},
    {redemptionAnswer(false, kProofId), 200, "local_access_proof_mismatch", "not authorized"},
    {redemptionAnswer(true, "proof_124"), 200, "local_access_proof_mismatch", "another proof id"},
    {redemptionAnswer(true, ""), 200, "local_access_proof_mismatch", "an empty proof id"},
};

TEST_F(AccountControllersTest, ProofsTheHostedAPIDoesNotVouchForAreChargedFailures) {
  approveUnderOwner();
  for (const auto& c : kProofRefusals) {
    plane.enqueue("POST", kRedeemPath, CannedReply::json(c.status, c.answer.value_or(R"({"error":"nope"})")));
    auto refused = refusal(accountRequest(kAccessPath, controllerKey));
    ASSERT_TRUE(refused) << c.why;
    EXPECT_EQ(refused->statusCode(), 401) << c.why;
    EXPECT_EQ(refused->code(), c.reason) << c.why;
  }
  const auto& entry = budgets.entries.at({"192.168.1.20", AuthFailureScope::accountLocalController});
  EXPECT_EQ(entry.failures.size(), std::size(kProofRefusals));
  EXPECT_FALSE(store.read(VantrelTokenKey::accountOwnerId).value());
  EXPECT_FALSE(store.read(VantrelTokenKey::directAccessSecret).value());
}

TEST_F(AccountControllersTest, AnUnreachableHostedAPIIsAnInvalidProof) {
  approveUnderOwner();
  plane.enqueue("POST", kRedeemPath, CannedReply::dropped());
  auto refused = refusal(accountRequest(kAccessPath, controllerKey));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code(), "local_access_proof_invalid");
  EXPECT_EQ(outcomes(), (std::vector<std::string>{"auth_failed"}));
}

struct EarlyRefusal {
  const char* peer;
  const char* forwardedFor;
  const char* forwardedProto;
  bool signedIn;
  const char* publicKey;  // null: the controller's key
  int status;
  const char* reason;
  bool charged;
  const char* why;
};
// The trusted proxy is 192.0.2.10.
const EarlyRefusal kEarlyRefusals[] = {
    {"203.0.113.9:44321", nullptr, nullptr, true, nullptr, 401,
     "account_direct_access_requires_local_or_private_mesh_https", true, "public peer"},
    {"192.0.2.10:8443", "192.168.1.30", "https", true, nullptr, 401,
     "account_direct_access_requires_local_or_private_mesh_https", true, "LAN client behind the proxy"},
    {"192.0.2.10:8443", "100.100.1.2", "http", true, nullptr, 401,
     "account_direct_access_requires_local_or_private_mesh_https", true, "mesh client forwarded without https"},
    {testing::AuthorizationFixture::kLanPeer, nullptr, nullptr, false, nullptr, 401, "host_account_sign_in_required",
     true, "host not signed in"},
    {testing::AuthorizationFixture::kLanPeer, nullptr, nullptr, true, " \n\t", 400, "missing_controller_public_key",
     false, "blank key"},
    {testing::AuthorizationFixture::kLanPeer, nullptr, nullptr, true, "", 400, "missing_controller_public_key", false,
     "empty key"},
    {testing::AuthorizationFixture::kLanPeer, nullptr, nullptr, true, "not-a-key", 400, "invalid_controller_public_key",
     false, "no public key: never sent to the hosted API"},
    {testing::AuthorizationFixture::kLanPeer, nullptr, nullptr, true,
     "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ", 400,
     "invalid_controller_public_key", false, "64 bytes off the curve"},
};

TEST_F(AccountControllersTest, RefusalsBeforeTheRedemptionNeverCallTheHostedAPI) {
  for (const auto& c : kEarlyRefusals) {
    budgets.entries.clear();
    if (c.signedIn)
      ASSERT_TRUE(store.write(kSessionToken, VantrelTokenKey::authSessionToken).ok());
    else
      ASSERT_TRUE(store.write("  \n", VantrelTokenKey::authSessionToken).ok());
    LocalHTTPRequest::TextMap headers;
    if (c.forwardedFor) headers["x-forwarded-for"] = c.forwardedFor;
    if (c.forwardedProto) headers["x-forwarded-proto"] = c.forwardedProto;
    auto refused = refusal(accountRequest(kAccessPath, c.publicKey ? c.publicKey : controllerKey, c.peer, headers));
    ASSERT_TRUE(refused) << c.why;
    EXPECT_EQ(refused->statusCode(), c.status) << c.why;
    EXPECT_EQ(refused->code(), c.reason) << c.why;
    EXPECT_EQ(!budgets.entries.empty(), c.charged) << c.why;
  }
  EXPECT_EQ(redemptions(), 0u);
}

TEST_F(AccountControllersTest, TwelveFailedProofsBlockTheHostOnThisScopeOnly) {
  for (int i = 0; i < 12; ++i) {
    answerRedemption(false);
    ASSERT_TRUE(refusal(accountRequest(kReadinessPath, controllerKey)));
  }
  audit.clear();
  approveUnderOwner();
  answerRedemption(true);
  auto limited = refusal(accountRequest(kReadinessPath, controllerKey));
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->statusCode(), 401);
  EXPECT_EQ(limited->code(), "too_many_auth_failures");
  EXPECT_EQ(redemptions(), 12u);
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].outcome, "rate_limited");
  EXPECT_EQ(audit[0].detail, "too_many_account_direct_readiness_failures");

  // The pairing scope of the same host is untouched.
  approvePairing(controllerKey);
  EXPECT_TRUE(authorize(request(kLanPeer, "Bearer local.v1." + std::string(kCode) + "." + controllerKey)).ok());
  // Another host still gets through; the first stays blocked.
  EXPECT_TRUE(send(accountRequest(kReadinessPath, controllerKey, "192.168.1.77:50000")).contains("encryptedReadiness"));
  auto stillLimited = refusal(accountRequest(kAccessPath, controllerKey));
  ASSERT_TRUE(stillLimited);
  EXPECT_EQ(stillLimited->code(), "too_many_auth_failures");
}

TEST_F(AccountControllersTest, ANativeSessionRedeemsWithTheInstallation) {
  approveUnderOwner();
  const std::string token = "vn_native_" + std::string(43, 'A');
  ASSERT_TRUE(store.write(token, VantrelTokenKey::authSessionToken).ok());
  answerRedemption(true);
  (void)send(accountRequest(kAccessPath, controllerKey));

  const auto installation = store.read(VantrelTokenKey::nativeAccountInstallationId).value();
  ASSERT_TRUE(installation);
  const auto asked = plane.requestsTo("POST", kRedeemPath);
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_TRUE(asked[0].header("x-vantrel-installation-id"));
  EXPECT_EQ(*asked[0].header("x-vantrel-installation-id"), *installation);
  ASSERT_TRUE(asked[0].header("x-vantrel-platform"));
  EXPECT_EQ(*asked[0].header("x-vantrel-platform"), "macos");
  EXPECT_EQ(*asked[0].header("authorization"), "Bearer " + token);
}

TEST_F(AccountControllersTest, AboveProtocolFloorOneAccountDirectAccessFailsButReadinessWorks) {
  approveUnderOwner();
  direct.protocolFloorValue = 2;
  answerRedemption(true);
  auto refused = refusal(accountRequest(kAccessPath, controllerKey));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->statusCode(), 500);
  EXPECT_EQ(refused->code(), "Update Vantrel to use this Host.");
  answerRedemption(true);
  EXPECT_TRUE(send(accountRequest(kReadinessPath, controllerKey)).contains("encryptedReadiness"));
}

TEST(NativeSessionBindingTest, FollowsTheHostsAccountSession) {
  testing::FaultyTokenStore store;
  auto provider = makeNativeSessionBindingProvider(store);

  auto none = provider();
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().isProtocolError(VantrelLocalAuthorizationError::authorizationFailed));
  store.put(VantrelTokenKey::authSessionToken, " \n");
  EXPECT_FALSE(provider().ok());

  store.put(VantrelTokenKey::authSessionToken, "plain-session");
  auto plain = provider();
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->has_value());

  store.put(VantrelTokenKey::authSessionToken, "  vn_native_" + std::string(43, 'B') + "\n");
  auto native = provider();
  ASSERT_TRUE(native.ok() && native->has_value());
  EXPECT_EQ((*native)->platform, VantrelNativeAccountPlatform::macOS);
  EXPECT_EQ((*native)->installationId, store.peek(VantrelTokenKey::nativeAccountInstallationId));
  EXPECT_TRUE(VantrelNativeAccountLogin::isInstallationId((*native)->installationId));
  // The same installation the next time.
  EXPECT_EQ(provider()->value().installationId, (*native)->installationId);

  store.failReads(VantrelTokenKey::authSessionToken);
  auto failed = provider();
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(std::holds_alternative<TokenStoreError>(failed.error().cause()));
}

}  // namespace
}  // namespace vantrel
