// Web pairing over the real controller authorizer state (budgets, lockout,
// approval ledger) and the direct-access configuration builder, in memory.
#include <gtest/gtest.h>

#include "agent/local/WebPairing.h"
#include "core/encoding/Base64.h"
#include "core/util/ISO8601.h"
#include "core/util/Text.h"
#include "tests/agent/local/AuthorizationTestFixture.h"
#include "tests/agent/local/FakeDirectAccessServices.h"
#include "tests/agent/local/LocalTestRequest.h"

namespace vantrel {
namespace {

using test::jsonDump;
using test::jsonMember;
using test::refusalOf;
using test::runAsync;
using testing::refusedWith;
using CredentialKind = VantrelControllerApproval::CredentialKind;

constexpr const char* kStoredSecret = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
constexpr const char* kPairedAt = "2026-12-13T19:40:00.125Z";

class WebPairingTest : public testing::AuthorizationFixture {
 protected:
  WebPairingTest() : direct(store, clock, host) {
    clock.setWallTime(VantrelISO8601::parse(kPairedAt).value());
    auto hooks = std::make_shared<WebPairingHooks>();
    hooks->trustedProxyAddresses = parseTrustedProxyAddresses("192.0.2.10");
    hooks->budgets = &budgets;
    hooks->pairingLockout = &lockout;
    hooks->authorizer = authorizer.get();
    hooks->approvalGate = gate.get();
    hooks->pairingCode = [this] { return pairingCode; };
    hooks->audit = [this](const LocalSecurityAuditEntry& e) { audit.push_back(e); };
    hooks->directAccess = direct.services;
    installWebPairingRoutes(dispatcher, hooks);
  }

  static LocalHTTPRequest pairRequest(const std::string& code, const std::string& key, std::string peer = kLanPeer,
                                      LocalHTTPRequest::TextMap headers = {}) {
    auto r = test::localRequest("POST", "/v1/web/pair", std::move(peer), std::move(headers));
    r.body = jsonDump(JSONValue::object({{"pairingCode", jsonText(code)}, {"publicKey", jsonText(key)}}));
    return r;
  }

  JSONObject pair(const LocalHTTPRequest& r) {
    LocalRouteReply reply = runAsync(dispatcher.routeRequest(r));
    EXPECT_EQ(reply.statusCode, 200);
    return testing::replyJSON(reply);
  }
  std::optional<LocalHTTPError> refusal(const LocalHTTPRequest& r) {
    return refusalOf([&] { (void)runAsync(dispatcher.routeRequest(r)); });
  }

  std::vector<LocalSecurityAuditEntry> eventsWithOutcome(std::string_view outcome) const {
    std::vector<LocalSecurityAuditEntry> found;
    for (const auto& e : audit)
      if (e.outcome == outcome) found.push_back(e);
    return found;
  }

  const std::string browserKey = DeviceIdentity::generate().publicKeyBase64URL();
  testing::FakeDirectAccessServices direct;
  LocalRouteDispatcher dispatcher;
};

TEST_F(WebPairingTest, ANewBrowserKeyWaitsForTheOwnerAndPairsOnceApproved) {
  auto waiting = refusal(pairRequest(kCode, browserKey));
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->statusCode(), 403);
  EXPECT_EQ(waiting->code(), "controller_key_awaiting_owner_approval");
  EXPECT_EQ(outcomes(), (std::vector<std::string>{"controller_key_pending_approval"}));
  EXPECT_EQ(approvalNotices, 1);
  // Refused before the permissions were read.
  EXPECT_EQ(direct.permissionReads, 0);

  ASSERT_TRUE(ledger()
                  .approve(bucket(CredentialKind::localPairingCode, kCode),
                           VantrelControllerApproval::fingerprint(browserKey), "Browser")
                  .value());
  audit.clear();
  const auto body = pair(pairRequest(kCode, browserKey));
  EXPECT_EQ(test::jsonText(body, "routeName"), "local-network");
  EXPECT_EQ(test::jsonText(body, "pairedAt"), kPairedAt);
  EXPECT_FALSE(body.contains("directAccess")) << jsonDump(body);
  auto device = json::decode<Device>(jsonDump(jsonMember(body, "device")));
  ASSERT_TRUE(device.ok());
  EXPECT_EQ(*device, testing::testHostRecord(host, direct.permissions));

  ASSERT_EQ(audit.size(), 1u);
  const auto& paired = audit.front();
  EXPECT_EQ(paired.outcome, "web_paired");
  EXPECT_EQ(paired.detail,
            "Browser controller paired for private web console. Direct access was not issued because no Direct "
            "route exists on this Mac.");
  EXPECT_EQ(paired.controllerId, localControllerId(browserKey));
  EXPECT_EQ(paired.remoteAddress, "192.168.1.20");
  EXPECT_EQ(paired.route, "local-network");
  EXPECT_EQ(paired.method, "POST");
  EXPECT_EQ(paired.path, "/v1/web/pair");
  // Pairing hands out a secret only when one exists.
  EXPECT_FALSE(store.read(VantrelTokenKey::directAccessSecret).value());

  // Every pairing is its own event.
  (void)pair(pairRequest(kCode, browserKey));
  EXPECT_EQ(eventsWithOutcome("web_paired").size(), 2u);
}

TEST_F(WebPairingTest, AStoredSecretTravelsInTheReply) {
  approvePairing(browserKey);
  ASSERT_TRUE(store.write(kStoredSecret, VantrelTokenKey::directAccessSecret).ok());
  const auto body = pair(pairRequest(kCode, browserKey));
  ASSERT_TRUE(body.contains("directAccess")) << jsonDump(body);
  auto config = json::decode<DirectAccessConfigResponse>(jsonDump(jsonMember(body, "directAccess")));
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->tokenSecret, kStoredSecret);
  EXPECT_EQ(config->route, "direct-internet");
  EXPECT_EQ(config->listenPort, testing::kTestListenPort);
  ASSERT_EQ(eventsWithOutcome("web_paired").size(), 1u);
  EXPECT_EQ(eventsWithOutcome("web_paired").front().detail, "Browser controller paired for private web console");
}

struct OriginCase {
  const char* peer;
  const char* forwardedFor;  // null: no header
  const char* forwardedProto;
  bool accepted;
  const char* routeName;
  const char* why;
};
// The trusted proxy is 192.0.2.10.
const OriginCase kOrigins[] = {
    {"192.168.1.20:50111", nullptr, nullptr, true, "local-network", "direct LAN peer"},
    {"100.64.0.1:50000", nullptr, nullptr, true, "private-mesh", "direct mesh peer"},
    {"[fd7a:115c:a1e0::1]:50000", nullptr, nullptr, true, "private-mesh", "direct mesh IPv6 peer"},
    {"192.0.2.10:8443", "100.100.1.2", "https", true, "private-mesh", "mesh client behind the trusted proxy"},
    {"192.168.1.21:50000", "203.0.113.9", nullptr, true, "local-network", "untrusted LAN peer judged by itself"},
    {"203.0.113.9:44321", nullptr, nullptr, false, nullptr, "direct public peer"},
    {"192.0.2.10:8443", "192.168.1.30", "https", false, nullptr, "LAN client behind the trusted proxy"},
    {"192.0.2.10:8443", "100.100.1.2", "http", false, nullptr, "mesh client forwarded without https"},
    {"192.0.2.10:8443", "100.100.1.2", nullptr, false, nullptr, "mesh client forwarded without a protocol"},
    {"203.0.113.9:44321", "192.168.1.30", "https", false, nullptr, "untrusted public peer naming a LAN client"},
};

TEST_F(WebPairingTest, OnlyLocalOrPrivateMeshOriginsMayPair) {
  approvePairing(browserKey);
  for (const auto& c : kOrigins) {
    LocalHTTPRequest::TextMap headers;
    if (c.forwardedFor) headers["x-forwarded-for"] = c.forwardedFor;
    if (c.forwardedProto) headers["x-forwarded-proto"] = c.forwardedProto;
    const auto r = pairRequest(kCode, browserKey, c.peer, headers);
    audit.clear();
    if (c.accepted) {
      EXPECT_EQ(test::jsonText(pair(r), "routeName"), c.routeName) << c.why;
      continue;
    }
    auto refused = refusal(r);
    ASSERT_TRUE(refused) << c.why;
    EXPECT_EQ(refused->statusCode(), 401) << c.why;
    EXPECT_EQ(refused->code(), "web_pairing_requires_local_or_private_mesh_https") << c.why;
    ASSERT_EQ(audit.size(), 1u) << c.why;
    EXPECT_EQ(audit.front().outcome, "auth_failed") << c.why;
  }
}

TEST_F(WebPairingTest, WrongCodesShareTheBudgetAndTheLockoutCountWithPairingTokens) {
  approvePairing(browserKey);
  for (int i = 0; i < 6; ++i) {
    auto refused = refusal(pairRequest("87654321", browserKey));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), "invalid_web_pairing_code");
    EXPECT_TRUE(refusedWith(authorize(request(kLanPeer, "Bearer local.v1.87654321." + browserKey)), 401,
                            "invalid_local_pairing_code"));
  }
  EXPECT_EQ(lockout.failures(), 12);

  // The thirteenth attempt of that host is refused, right code or not.
  audit.clear();
  auto limited = refusal(pairRequest(kCode, browserKey));
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->statusCode(), 401);
  EXPECT_EQ(limited->code(), "too_many_auth_failures");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit.front().outcome, "rate_limited");
  EXPECT_EQ(audit.front().detail, "too_many_web_pairing_failures");
  EXPECT_TRUE(refusedWith(authorize(request(kLanPeer, "Bearer local.v1." + std::string(kCode) + "." + browserKey)), 401,
                          "too_many_auth_failures"));
  // Refusals by the budget are not failures themselves.
  EXPECT_EQ(lockout.failures(), 12);

  // Another host still pairs; its success forgives none of the first host's wrong codes.
  (void)pair(pairRequest(kCode, browserKey, "192.168.1.77:50000"));
  EXPECT_EQ(lockout.failures(), 12);
}

TEST_F(WebPairingTest, TheLockoutRefusesEvenAnApprovedKeyWithTheRightCode) {
  approvePairing(browserKey);
  for (int i = 0; i < LocalPairingLockout::threshold; ++i) lockout.recordWrongPairingCode();
  audit.clear();
  auto refused = refusal(pairRequest(kCode, browserKey));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->statusCode(), 401);
  EXPECT_EQ(refused->code(), "local_pairing_locked_out");
  EXPECT_TRUE(audit.empty());
  EXPECT_TRUE(budgets.hasBudget({"192.168.1.20", AuthFailureScope::pairingCode}, clock.now()));
  EXPECT_TRUE(budgets.entries.empty());
  // The pairing token makes an exception for approved keys; web pairing does not.
  EXPECT_TRUE(authorize(request(kLanPeer, "Bearer local.v1." + std::string(kCode) + "." + browserKey)).ok());
  EXPECT_EQ(lockout.failures(), LocalPairingLockout::threshold);
}

struct NoCodeCase {
  std::optional<std::string> held;
  const char* typed;
  const char* why;
};
const NoCodeCase kNoCodeCases[] = {
    {std::nullopt, "", "no code held, empty code typed"},
    {std::nullopt, "12345678", "no code held, a code typed"},
    {std::string(), "", "an empty code held, empty code typed"},
};

TEST_F(WebPairingTest, WithoutAPairingCodeNoCodePasses) {
  // Even a key the ledger knows under the empty secret must not get in.
  approve(browserKey, CredentialKind::localPairingCode, "");
  std::int64_t wrongCodes = 0;
  for (const auto& c : kNoCodeCases) {
    pairingCode = c.held;
    auto refused = refusal(pairRequest(c.typed, browserKey));
    ASSERT_TRUE(refused) << c.why;
    EXPECT_EQ(refused->statusCode(), 401) << c.why;
    EXPECT_EQ(refused->code(), "invalid_web_pairing_code") << c.why;
    EXPECT_EQ(lockout.failures(), ++wrongCodes) << c.why;
    const auto& failures = budgets.entries.at({"192.168.1.20", AuthFailureScope::pairingCode}).failures;
    EXPECT_EQ(static_cast<std::int64_t>(failures.size()), wrongCodes) << c.why;
    EXPECT_EQ(eventsWithOutcome("web_paired").size(), 0u) << c.why;
  }
  EXPECT_EQ(direct.permissionReads, 0);
}

TEST_F(WebPairingTest, PairingIgnoresControllerAdmission) {
  approvePairing(browserKey);
  admissionOpen = false;
  EXPECT_EQ(test::jsonText(pair(pairRequest(kCode, browserKey)), "routeName"), "local-network");
}

TEST_F(WebPairingTest, ASuccessClearsTheHostsFailures) {
  approvePairing(browserKey);
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(refusal(pairRequest("00000000", browserKey)));
  (void)pair(pairRequest(kCode, browserKey));
  EXPECT_EQ(lockout.failures(), 0);
  // A fresh budget: eleven more wrong codes still leave room for the right one.
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(refusal(pairRequest("00000000", browserKey)));
  (void)pair(pairRequest(kCode, browserKey));
}

struct BadPairingBody {
  const char* body;
  const char* why;
};
const BadPairingBody kBadPairingBodies[] = {
    {"", "empty body"},
    {"{}", "both keys missing"},
    {R"({"pairingCode":"12345678"})", "publicKey missing"},
    {R"({"pairingCode":12345678,"publicKey":"k"})", "code as a number"},
    {R"({"pairingCode":"12345678","publicKey":null})", "publicKey null"},
    {"[]", "not an object"},
};

TEST_F(WebPairingTest, BodiesThatAreNotPairingRequestsAreRefusedUncounted) {
  for (const auto& c : kBadPairingBodies) {
    auto r = pairRequest(kCode, browserKey);
    r.body = c.body;
    auto refused = refusal(r);
    ASSERT_TRUE(refused) << c.why;
    EXPECT_EQ(refused->statusCode(), 400) << c.why;
    EXPECT_EQ(refused->code(), "invalid_json_body") << c.why;
  }
  EXPECT_TRUE(audit.empty());
  EXPECT_TRUE(budgets.entries.empty());
  EXPECT_EQ(lockout.failures(), 0);
}

struct BadKey {
  std::string key;
  const char* reason;
  const char* why;
};

// With the right code, a key that could never be approved is the request's
// fault: a 400 with a reason, nothing charged, queued or audited, and never
// the ledger's own error text.
TEST_F(WebPairingTest, KeysThatAreNoPublicKeyAreBadRequests) {
  const std::vector<BadKey> cases = {
      {"", "missing_controller_public_key", "empty"},
      {" \n\t ", "missing_controller_public_key", "whitespace only"},
      {"not a key!", "invalid_controller_public_key", "not base64url"},
      {browserKey + "==", "invalid_controller_public_key", "padded"},
      {browserKey + std::string(1, '\0'), "invalid_controller_public_key", "a NUL after the key"},
      {base64URLEncodedString(Bytes(32, 0x04)), "invalid_controller_public_key", "32 bytes, not 64"},
      {browserKey.substr(0, browserKey.size() - 1), "invalid_controller_public_key", "one character short"},
      {base64URLEncodedString(Bytes(64, 0x01)), "invalid_controller_public_key", "64 bytes off the curve"},
      {asciiLowercased(browserKey), "invalid_controller_public_key", "lower-cased: no point"},
  };
  for (const auto& c : cases) {
    auto refused = refusal(pairRequest(kCode, c.key));
    ASSERT_TRUE(refused) << c.why;
    EXPECT_EQ(refused->statusCode(), 400) << c.why;
    EXPECT_EQ(refused->code(), c.reason) << c.why;
  }
  EXPECT_TRUE(audit.empty());
  EXPECT_TRUE(budgets.entries.empty());
  EXPECT_EQ(lockout.failures(), 0);
  EXPECT_EQ(approvalNotices, 0);
  EXPECT_TRUE(ledger().pendingControllers(bucket(CredentialKind::localPairingCode, kCode)).empty());
  EXPECT_EQ(direct.permissionReads, 0);

  // The code is judged first: a wrong code with a blank key is a wrong code.
  auto wrongCode = refusal(pairRequest("87654321", ""));
  ASSERT_TRUE(wrongCode);
  EXPECT_EQ(wrongCode->code(), "invalid_web_pairing_code");
  // Blanks around a good key are no fault; the ledger trims them.
  approvePairing(browserKey);
  EXPECT_EQ(test::jsonText(pair(pairRequest(kCode, " " + browserKey + "\n")), "routeName"), "local-network");
}

// A ledger that cannot be read or written fails the request with a bare
// reason; what the store said goes to the log once, never to the peer. An
// unreadable ledger is a decision of its own (fail closed), not a failure.
TEST_F(WebPairingTest, LedgerFailuresAnswerAReasonAndLogTheirDetail) {
  using Key = VantrelTokenKey;
  struct Fault {
    Key key;
    bool write;
    int status;
    const char* reason;
    const char* log;
    const char* why;
  };
  const Fault faults[] = {
      {Key::credentialIdentitySalt, false, 500, "internal_error", "Local API request failed: read failed\n",
       "the salt unreadable"},
      {Key::controllerApprovals, true, 500, "internal_error", "Local API request failed: write failed\n",
       "a new key not recorded"},
      {Key::controllerApprovals, false, 403, "controller_approvals_unreadable", "", "the ledger unreadable"},
  };
  for (const Fault& f : faults) {
    if (f.write)
      store.failWrites(f.key);
    else
      store.failReads(f.key);
    ::testing::internal::CaptureStderr();
    auto refused = refusal(pairRequest(kCode, browserKey));
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(refused) << f.why;
    EXPECT_EQ(refused->statusCode(), f.status) << f.why;
    EXPECT_EQ(refused->code(), f.reason) << f.why;
    EXPECT_EQ(log, f.log) << f.why;
    store.failReads(f.key, false);
    store.failWrites(f.key, false);
  }
  // The pairing goes on once the store is back.
  approvePairing(browserKey);
  EXPECT_EQ(test::jsonText(pair(pairRequest(kCode, browserKey)), "routeName"), "local-network");
}

}  // namespace
}  // namespace vantrel
