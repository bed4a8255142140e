#include "agent/local/LocalRequestAuthorization.h"

#include <gtest/gtest.h>

#include "tests/agent/local/AuthorizationTestFixture.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::AuthorizationFixture;
using testing::refusedWith;
using AuthKind = LocalControllerAuth::Kind;
using CredentialKind = VantrelControllerApproval::CredentialKind;

const std::string kAccessSecret = "dIrEcT-aCcEsS_sEcReT-0123456789abcdefghijklmn";  // 45 characters
const std::string kKey = "controller-key-A";
// A real key nobody approved: key text that is no key is refused before the gate asks the owner.
const std::string kUnapprovedKey = DeviceIdentity::generate().publicKeyBase64URL();

struct ParseCase {
  const char* token;
  std::optional<AuthKind> kind;
  const char* credential;
  const char* publicKey;
  const char* why;
};

const ParseCase kParseCases[] = {
    {"local.v1.12345678.keyA", AuthKind::localPairing, "12345678", "keyA", "plain pairing token"},
    {"direct.v1.secret.keyA", AuthKind::directAccess, "secret", "keyA", "plain direct-access token"},
    {"account.v1.x.keyA", AuthKind::legacyAccount, "", "keyA", "legacy account token keeps no credential"},
    {"local.v2.keyA.p.q", AuthKind::localPairing, "", "keyA", "sealed pairing token"},
    {"direct.v2.keyA.p.q", AuthKind::directAccess, "", "keyA", "sealed direct-access token"},
    {"local.v1..keyA", std::nullopt, "", "", "empty code piece"},
    {"local.v1.12345678.keyA.extra", std::nullopt, "", "", "five pieces with v1"},
    {"local.v2.keyA.p", std::nullopt, "", "", "four pieces with v2"},
    {"account.v2.keyA.p.q", std::nullopt, "", "", "account has no sealed form"},
    {"Local.v1.12345678.keyA", std::nullopt, "", "", "words compare case-sensitively"},
    {"local.V1.12345678.keyA", std::nullopt, "", "", "version compares case-sensitively"},
    {"direct.v2.keyA..q", std::nullopt, "", "", "empty sealed piece"},
    {"", std::nullopt, "", "", "empty token"},
    {"local.v1.12345678.", std::nullopt, "", "", "empty key"},
};

TEST(ControllerBearerTokenTest, ParsesOnlyTheFiveForms) {
  for (const auto& c : kParseCases) {
    SCOPED_TRACE(c.why);
    auto parsed = parseControllerBearerToken(c.token);
    ASSERT_EQ(parsed.has_value(), c.kind.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->kind, *c.kind);
    EXPECT_EQ(parsed->credential, c.credential);
    EXPECT_EQ(parsed->publicKey, c.publicKey);
    EXPECT_EQ(parsed->remoteAddress, "unknown");
    EXPECT_EQ(parsed->routeName, "local-network");
    const bool sealed = std::string_view(c.token).find(".v2.") != std::string_view::npos;
    EXPECT_EQ(parsed->sealedLocalPairingToken.has_value(), sealed && *c.kind == AuthKind::localPairing);
    EXPECT_EQ(parsed->sealedDirectAccessToken.has_value(), sealed && *c.kind == AuthKind::directAccess);
  }
}

// Plain tokens: one request each, on a fresh fixture.
struct PlainCase {
  const char* why;
  const char* peer;
  std::optional<std::string> authorization;
  std::optional<std::string> forwardedFor;
  std::optional<std::string> forwardedProto;
  int status;  // 200: authorized
  const char* code;
  std::optional<AuthFailureScope> charged;
};

const PlainCase kPlainCases[] = {
    {"right code, approved key",
     AuthorizationFixture::kLanPeer,
     "Bearer local.v1.12345678." + kKey,
     {},
     {},
     200,
     "",
     {}},
    {"wrong code",
     AuthorizationFixture::kLanPeer,
     "Bearer local.v1.12345679." + kKey,
     {},
     {},
     401,
     "invalid_local_pairing_code",
     AuthFailureScope::pairingCode},
    {"code of another length",
     AuthorizationFixture::kLanPeer,
     "Bearer local.v1.1234567." + kKey,
     {},
     {},
     401,
     "invalid_local_pairing_code",
     AuthFailureScope::pairingCode},
    {"no header",
     AuthorizationFixture::kLanPeer,
     std::nullopt,
     {},
     {},
     401,
     "missing_local_controller_token",
     AuthFailureScope::unclassifiedController},
    {"lower-case scheme",
     AuthorizationFixture::kLanPeer,
     "bearer local.v1.12345678." + kKey,
     {},
     {},
     401,
     "missing_local_controller_token",
     AuthFailureScope::unclassifiedController},
    {"empty code piece costs the unclassified budget",
     AuthorizationFixture::kLanPeer,
     "Bearer local.v1.." + kKey,
     {},
     {},
     401,
     "missing_local_controller_token",
     AuthFailureScope::unclassifiedController},
    {"legacy account token",
     AuthorizationFixture::kLanPeer,
     "Bearer account.v1.tok." + kKey,
     {},
     {},
     401,
     "native_login_update_required",
     AuthFailureScope::unclassifiedController},
    {"pairing code through a proxy",
     AuthorizationFixture::kLanPeer,
     "Bearer local.v1.12345678." + kKey,
     "10.0.0.9",
     {},
     401,
     "local_pairing_code_not_allowed_through_proxy",
     AuthFailureScope::pairingCode},
    {"pairing code from the mesh",
     AuthorizationFixture::kMeshPeer,
     "Bearer local.v1.12345678." + kKey,
     {},
     {},
     401,
     "local_pairing_code_not_allowed_from_public_peer",
     AuthFailureScope::pairingCode},
    {"pairing code from a public peer",
     AuthorizationFixture::kPublicPeer,
     "Bearer local.v1.12345678." + kKey,
     {},
     {},
     401,
     "local_pairing_code_not_allowed_from_public_peer",
     AuthFailureScope::pairingCode},
    {"right secret, approved key",
     AuthorizationFixture::kLanPeer,
     "Bearer direct.v1." + kAccessSecret + "." + kKey,
     {},
     {},
     200,
     "",
     {}},
    {"right secret over the mesh",
     AuthorizationFixture::kMeshPeer,
     "Bearer direct.v1." + kAccessSecret + "." + kKey,
     {},
     {},
     200,
     "",
     {}},
    {"right secret behind the trusted https proxy",
     AuthorizationFixture::kProxyPeer,
     "Bearer direct.v1." + kAccessSecret + "." + kKey,
     "203.0.113.50",
     "https",
     200,
     "",
     {}},
    {"wrong secret",
     AuthorizationFixture::kLanPeer,
     "Bearer direct.v1." + kAccessSecret + "x." + kKey,
     {},
     {},
     401,
     "invalid_direct_access_token",
     AuthFailureScope::directAccessController},
    {"secret's prefix",
     AuthorizationFixture::kLanPeer,
     "Bearer direct.v1." + kAccessSecret.substr(0, 44) + "." + kKey,
     {},
     {},
     401,
     "invalid_direct_access_token",
     AuthFailureScope::directAccessController},
    {"secret from a public peer",
     AuthorizationFixture::kPublicPeer,
     "Bearer direct.v1." + kAccessSecret + "." + kKey,
     {},
     {},
     401,
     "direct_access_requires_https_proxy_or_local_peer",
     AuthFailureScope::directAccessController},
    {"secret behind the trusted proxy over plain http", AuthorizationFixture::kProxyPeer,
     "Bearer direct.v1." + kAccessSecret + "." + kKey, "203.0.113.50", "http", 401,
     "direct_access_requires_https_proxy_or_local_peer", AuthFailureScope::directAccessController},
    {"right secret, key never approved",
     AuthorizationFixture::kLanPeer,
     "Bearer direct.v1." + kAccessSecret + "." + kUnapprovedKey,
     {},
     {},
     403,
     "controller_key_awaiting_owner_approval",
     {}},
    {"right secret, text that is no key",
     AuthorizationFixture::kLanPeer,
     "Bearer direct.v1." + kAccessSecret + ".unknown-key",
     {},
     {},
     401,
     "invalid_controller_public_key",
     {}},
};

class PlainTokenTest : public AuthorizationFixture, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(PlainTokenTest, AuthorizesOrRefusesWithItsReason) {
  const PlainCase& c = GetParam();
  ASSERT_TRUE(store.write(kAccessSecret, VantrelTokenKey::directAccessSecret).ok());
  approvePairing(kKey);
  approve(kKey, CredentialKind::directAccessSecret, kAccessSecret);
  auto r = request(c.peer, c.authorization);
  if (c.forwardedFor) r.headers["x-forwarded-for"] = *c.forwardedFor;
  if (c.forwardedProto) r.headers["x-forwarded-proto"] = *c.forwardedProto;

  auto result = authorize(r);
  if (c.status == 200) {
    ASSERT_TRUE(result.ok()) << result.error().code();
    EXPECT_EQ(result->publicKey, kKey);
    EXPECT_EQ(result->admissionGeneration, 7u);
    EXPECT_FALSE(result->localPairingChallenge);
    EXPECT_EQ(result->credential, result->kind == AuthKind::localPairing ? std::string(kCode) : kAccessSecret);
    EXPECT_EQ(result->approvalCredentialId, result->kind == AuthKind::localPairing
                                                ? bucket(CredentialKind::localPairingCode, kCode)
                                                : bucket(CredentialKind::directAccessSecret, kAccessSecret));
    EXPECT_EQ(outcomes(), std::vector<std::string>{"authorized"});
    return;
  }
  EXPECT_TRUE(refusedWith(result, c.status, c.code));
  std::size_t chargedEntries = 0;
  for (const auto& [key, entry] : budgets.entries) {
    if (entry.failures.empty()) continue;
    ++chargedEntries;
    ASSERT_TRUE(c.charged);
    EXPECT_EQ(key.scope, *c.charged);
    EXPECT_EQ(key.peer, c.forwardedFor ? (std::string(c.peer) == kProxyPeer ? *c.forwardedFor : "192.168.1.20")
                                       : normalizedPeerHost(c.peer));
  }
  EXPECT_EQ(chargedEntries, c.charged ? 1u : 0u);
  if (c.charged) {
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].outcome, "auth_failed");
    EXPECT_EQ(audit[0].detail, c.code);
    EXPECT_FALSE(audit[0].controllerId);
  }
  // Only a wrong pairing code counts toward the lockout.
  EXPECT_EQ(lockout.failures(), std::string_view(c.code) == "invalid_local_pairing_code" ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlainTokenTest, ::testing::ValuesIn(kPlainCases), [](const auto& info) {
  std::string name;
  for (char ch : std::string(info.param.why)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

// Sealed tokens with signed requests, on the same fixture.
class SealedTokenTest : public AuthorizationFixture {
 protected:
  SealedTokenTest() {
    controllerKey = controller.publicKeyBase64URL();
    pairingToken = sealPairing(kCode);
    directToken = sealDirect(kAccessSecret);
    EXPECT_TRUE(store.write(kAccessSecret, VantrelTokenKey::directAccessSecret).ok());
    approvePairing(controllerKey);
    approve(controllerKey, CredentialKind::directAccessSecret, kAccessSecret);
  }

  LocalHTTPRequest signedRequest(const std::string& token, const DeviceIdentity& signer,
                                 std::optional<Clock::WallTime> issuedAt = {},
                                 std::string nonce = randomBase64URLNonce()) {
    auto r = request(kLanPeer, "Bearer " + token);
    sign(r, signer, issuedAt.value_or(clock.wallNow()), std::move(nonce));
    return r;
  }

  std::string sealPairing(const std::string& code) {
    return sealPairingCredential(code, challenge, controller, host.publicKeyBase64URL()).value();
  }
  std::string sealDirect(const std::string& secret) {
    return sealDirectCredential(secret, challenge, controller, host.publicKeyBase64URL()).value();
  }

  DeviceIdentity controller = DeviceIdentity::generate();
  DeviceIdentity stranger = DeviceIdentity::generate();
  const std::string challenge = randomBase64URLNonce();
  std::string controllerKey, pairingToken, directToken;
};

TEST_F(SealedTokenTest, SignedRequestsAuthorizeOnceAndEveryFlawIsRefused) {
  auto good = signedRequest(pairingToken, controller);
  auto first = authorize(good);
  ASSERT_TRUE(first.ok()) << first.error().code();
  EXPECT_EQ(first->kind, AuthKind::localPairing);
  EXPECT_EQ(first->credential, kCode);
  EXPECT_EQ(first->localPairingChallenge, challenge);
  EXPECT_EQ(first->sealedLocalPairingToken, pairingToken);

  struct Case {
    const char* why;
    LocalHTTPRequest request;
    const char* code;
  };
  auto unsigned_ = request(kLanPeer, "Bearer " + pairingToken);
  auto textIssuedAt = signedRequest(pairingToken, controller);
  textIssuedAt.headers["x-vantrel-controller-issued-at"] = "soon";
  auto otherBody = signedRequest(pairingToken, controller);
  otherBody.body = "{\"x\":1}";
  const Case cases[] = {
      {"the same request again", good, "local_pairing_request_replayed"},
      {"signed by another key", signedRequest(pairingToken, stranger), "invalid_local_pairing_request_proof"},
      {"issued 271 s ago", signedRequest(pairingToken, controller, clock.wallNow() - 271s),
       "invalid_local_pairing_request_proof"},
      {"issued 31 s ahead", signedRequest(pairingToken, controller, clock.wallNow() + 31s),
       "invalid_local_pairing_request_proof"},
      {"no proof headers", unsigned_, "invalid_local_pairing_request_proof"},
      {"issued-at not a number", textIssuedAt, "invalid_local_pairing_request_proof"},
      {"body changed after signing", otherBody, "invalid_local_pairing_request_proof"},
      {"token that does not open",
       signedRequest("local.v2." + controllerKey + "." + challenge + ".Zm9yZ2Vk", controller),
       "invalid_local_pairing_code"},
      {"sealed for another host",
       signedRequest(
           sealPairingCredential(kCode, challenge, controller, DeviceIdentity::generate().publicKeyBase64URL()).value(),
           controller),
       "invalid_local_pairing_code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_TRUE(refusedWith(authorize(c.request), 401, c.code));
  }
  // Only the tokens that did not open counted as wrong pairing codes.
  EXPECT_EQ(lockout.failures(), 2);

  // The direct-access form: authorized once, then replayed.
  auto direct = signedRequest(directToken, controller);
  auto directResult = authorize(direct);
  ASSERT_TRUE(directResult.ok()) << directResult.error().code();
  EXPECT_EQ(directResult->credential, kAccessSecret);
  EXPECT_FALSE(directResult->localPairingChallenge);
  EXPECT_TRUE(refusedWith(authorize(direct), 401, "local_direct_request_replayed"));
  EXPECT_TRUE(refusedWith(authorize(signedRequest(directToken, stranger)), 401, "invalid_local_direct_request_proof"));
}

TEST_F(SealedTokenTest, WrongSecretInsideTheTokenIsAWrongCodeAndSpendsNoNonce) {
  const std::string nonce = randomBase64URLNonce();
  EXPECT_TRUE(refusedWith(authorize(signedRequest(sealPairing("87654321"), controller, {}, nonce)), 401,
                          "invalid_local_pairing_code"));
  EXPECT_EQ(lockout.failures(), 1);
  // The nonce was not consumed: with the right code the same nonce works.
  EXPECT_TRUE(authorize(signedRequest(pairingToken, controller, {}, nonce)).ok());

  EXPECT_TRUE(refusedWith(authorize(signedRequest(sealDirect(kAccessSecret + "x"), controller)), 401,
                          "invalid_direct_access_token"));
  EXPECT_EQ(lockout.failures(), 0);  // reset by the success above; direct secrets never count
}

TEST_F(SealedTokenTest, LockoutRefusalOfTheSecretCheckReachesTheClientUncharged) {
  for (int i = 0; i < 100; ++i) lockout.recordWrongPairingCode();
  DeviceIdentity newcomer = DeviceIdentity::generate();
  const std::string token = sealPairingCredential(kCode, challenge, newcomer, host.publicKeyBase64URL()).value();
  EXPECT_TRUE(refusedWith(authorize(signedRequest(token, newcomer)), 401, "local_pairing_locked_out"));
  for (const auto& [key, entry] : budgets.entries) EXPECT_TRUE(entry.failures.empty());
  EXPECT_TRUE(audit.empty());
  // The approved controller still pairs, and the lock stays.
  EXPECT_TRUE(authorize(signedRequest(pairingToken, controller)).ok());
  EXPECT_TRUE(lockout.isLocked());
}

TEST_F(SealedTokenTest, UnreadableReplayStateFailsClosed) {
  testing::BrokenReplayStore broken;
  replayStore = &broken;
  rebuild();
  EXPECT_TRUE(
      refusedWith(authorize(signedRequest(pairingToken, controller)), 500, "local_pairing_replay_state_unreadable"));
  // Not an authentication failure: nothing charged.
  for (const auto& [key, entry] : budgets.entries) EXPECT_TRUE(entry.failures.empty());
  // Plain tokens do not touch the replay store.
  EXPECT_TRUE(authorize(request(kLanPeer, "Bearer local.v1.12345678." + controllerKey)).ok());
}

TEST_F(SealedTokenTest, ReplayedNonceStaysRefusedWithAReopenedStoreFile) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("vantrel-replay-" + std::to_string(::getpid()) + "-" + randomBase64URLNonce().substr(0, 8));
  auto replayFile = LocalPairingRequestReplayStore::pathInTokenStoreDirectory(path);
  auto good = signedRequest(pairingToken, controller);
  {
    LocalPairingRequestReplayStore onDisk(replayFile);
    replayStore = &onDisk;
    rebuild();
    ASSERT_TRUE(authorize(good).ok());
  }
  LocalPairingRequestReplayStore reopened(replayFile);
  replayStore = &reopened;
  rebuild();
  EXPECT_TRUE(refusedWith(authorize(good), 401, "local_pairing_request_replayed"));
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

TEST_F(AuthorizationFixture, ThirteenthFailureOfAHostAndScopeIsRateLimitedEvenWithTheRightCode) {
  approvePairing(kKey);
  for (int i = 0; i < 12; ++i)
    EXPECT_TRUE(refusedWith(authorize(request(kLanPeer, "Bearer local.v1.00000000." + kKey)), 401,
                            "invalid_local_pairing_code"));
  const auto right = request(kLanPeer, "Bearer local.v1.12345678." + kKey);
  EXPECT_TRUE(refusedWith(authorize(right), 401, "too_many_auth_failures"));
  EXPECT_TRUE(refusedWith(authorize(right), 401, "too_many_auth_failures"));
  // Other scopes of the host, and other hosts, are not affected.
  EXPECT_TRUE(refusedWith(authorize(request(kLanPeer, std::nullopt)), 401, "missing_local_controller_token"));
  EXPECT_TRUE(authorize(request("192.168.1.21:5000", "Bearer local.v1.12345678." + kKey)).ok());

  // Audit ladder: failures audited on attempts 1, 2, 4, 8; rate limits on 1, 2.
  std::vector<std::string> details;
  for (const auto& e : audit) {
    const std::string detail = e.detail.value_or("");
    if (detail.starts_with("invalid_local_pairing_code") || detail.starts_with("too_many_auth_failures"))
      details.push_back(e.outcome + ":" + detail);
  }
  EXPECT_EQ(details, (std::vector<std::string>{
                         "auth_failed:invalid_local_pairing_code",
                         "auth_failed:invalid_local_pairing_code (attempt 2)",
                         "auth_failed:invalid_local_pairing_code (attempt 4)",
                         "auth_failed:invalid_local_pairing_code (attempt 8)",
                         "rate_limited:too_many_auth_failures",
                         "rate_limited:too_many_auth_failures (attempt 2)",
                     }));

  // Once the failures lie more than 300 s back there is room again; the right
  // code clears the host's failures.
  clock.advance(301s);
  ASSERT_TRUE(authorize(right).ok());
  EXPECT_TRUE(budgets.hasBudget({"192.168.1.20", AuthFailureScope::pairingCode}, clock.now()));
  EXPECT_TRUE(budgets.entries.at({"192.168.1.20", AuthFailureScope::pairingCode}).failures.empty());
}

TEST_F(AuthorizationFixture, HundredWrongCodesFromManyPeersLockPairingForUnapprovedKeys) {
  approvePairing(kKey);
  // Spread over peers so no single budget runs out: the global count does.
  for (int i = 0; i < 100; ++i) {
    const std::string peer = "192.168.2." + std::to_string(i) + ":4000";
    EXPECT_TRUE(
        refusedWith(authorize(request(peer, "Bearer local.v1.00000000.guesser")), 401, "invalid_local_pairing_code"));
  }
  EXPECT_TRUE(lockout.isLocked());
  EXPECT_EQ(lockedNotices, 1);
  std::size_t lockEvents = 0;
  for (const auto& e : audit) {
    if (e.outcome != "local_pairing_locked_out") continue;
    ++lockEvents;
    EXPECT_EQ(e.detail, LocalPairingLockout::lockedOutAuditDetail());
    EXPECT_EQ(e.remoteAddress, "192.168.2.99");
  }
  EXPECT_EQ(lockEvents, 1u);

  // The 101st wrong code changes nothing further.
  const auto auditBefore = audit.size();
  EXPECT_TRUE(refusedWith(authorize(request("192.168.3.1:4000", "Bearer local.v1.00000000.guesser")), 401,
                          "local_pairing_locked_out"));
  EXPECT_EQ(lockout.failures(), 100);
  EXPECT_EQ(audit.size(), auditBefore);  // refused before the code: no failure, no audit

  // A new key with the right code: locked out. The approved key: accepted,
  // and the lock stays.
  EXPECT_TRUE(refusedWith(authorize(request(kLanPeer, "Bearer local.v1.12345678." + keyNamed("new-key"))), 401,
                          "local_pairing_locked_out"));
  EXPECT_TRUE(authorize(request(kLanPeer, "Bearer local.v1.12345678." + kKey)).ok());
  EXPECT_EQ(lockout.failures(), 100);

  // Resetting the code (the plane clears the count) lets new keys pair again.
  lockout.reset();
  EXPECT_TRUE(refusedWith(authorize(request(kLanPeer, "Bearer local.v1.12345678." + keyNamed("new-key"))), 403,
                          "controller_key_awaiting_owner_approval"));
}

TEST_F(AuthorizationFixture, LockoutCheckThatCannotReadTheLedgerIsAServerError) {
  for (int i = 0; i < 100; ++i) lockout.recordWrongPairingCode();
  ASSERT_TRUE(store.write("{not json", VantrelTokenKey::controllerApprovals).ok());
  EXPECT_TRUE(refusedWith(authorize(request(kLanPeer, "Bearer local.v1.12345678." + kKey)), 500,
                          "controller_enrollment_lookup_failed"));
  for (const auto& [key, entry] : budgets.entries) EXPECT_TRUE(entry.failures.empty());
}

TEST_F(AuthorizationFixture, AdmissionClosedOrChangedRefusesValidCredentials) {
  approvePairing(kKey);
  const auto right = request(kLanPeer, "Bearer local.v1.12345678." + kKey);
  admissionOpen = false;
  EXPECT_TRUE(refusedWith(authorize(right), 401, "controller_admission_closed"));
  EXPECT_TRUE(budgets.entries.empty());
  admissionOpen = true;
  // The generation moves while the request is being authorized.
  std::uint64_t calls = 0;
  generation = [&calls] { return calls++ == 0 ? std::uint64_t{7} : std::uint64_t{8}; };
  EXPECT_TRUE(refusedWith(authorize(right), 401, "controller_admission_changed"));
}

TEST_F(AuthorizationFixture, SuccessesAreAuditedOnlyOffThePollingPaths) {
  approvePairing(kKey);
  const std::string token = "Bearer local.v1.12345678." + kKey;
  ASSERT_TRUE(authorize(request(kLanPeer, token, "/v1/controllers/sessions/local_session_X/signals")).ok());
  ASSERT_TRUE(authorize(request(kLanPeer, token, "/v1/controllers/commands/abc")).ok());
  EXPECT_TRUE(audit.empty());
  ASSERT_TRUE(authorize(request(kLanPeer, token, "/v1/controllers/sessions")).ok());
  ASSERT_TRUE(authorize(request(kLanPeer, token, "/v1/controllers/sessions")).ok());
  ASSERT_TRUE(authorize(request(kLanPeer, token, "/v1/controllers/sessions")).ok());
  ASSERT_EQ(audit.size(), 2u);  // attempts 1 and 2; the third is thinned
  EXPECT_EQ(audit[0].outcome, "authorized");
  EXPECT_EQ(audit[0].detail, "Controller request authorized");
  EXPECT_EQ(audit[1].detail, "Controller request authorized (attempt 2)");
  EXPECT_EQ(audit[0].controllerId, localControllerId(kKey));
  EXPECT_EQ(audit[0].route, "local-network");
  EXPECT_EQ(audit[0].method, "POST");
  EXPECT_EQ(audit[0].path, "/v1/controllers/sessions");
}

}  // namespace
}  // namespace vantrel
