// The security routes through the route dispatcher, with a scripted
// controller authorization, the audit store on a temporary file and the real
// emergency stop over an empty session table.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "agent/local/SecurityAuditStore.h"
#include "agent/local/SecurityRoutes.h"
#include "core/concurrency/ManualClock.h"
#include "tests/agent/local/FakeEmergencyStopServices.h"
#include "tests/agent/local/LocalTestRequest.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::runAsync;
using AuthResult = Result<LocalControllerAuth, LocalHTTPError>;

asio::awaitable<AuthResult> scriptedAuthorization(AuthResult result) { co_return result; }

class QuietEndingHooks final : public LocalSessionEndingHooks {
 public:
  asio::awaitable<void> stopPublishers(std::string) override { co_return; }
  InputHoldRelease releaseHeldInput(const std::string&, const std::string&) override { return {}; }
  std::string currentOwnerId() override { return "owner-1"; }
  std::optional<std::string> hostPublicKey() override { return std::nullopt; }
  void scheduleFirstSessionReport(std::string, bool, bool, std::optional<std::string>, std::string) override {}
  void refreshRuntimeStatus() override {}
};

class SecurityRoutesTest : public ::testing::Test {
 protected:
  SecurityRoutesTest() {
    SecurityAuditStore::Options options;
    options.storagePath = root_ / "security-audit.json";
    options.clock = &clock;
    audit = SecurityAuditStore::open(std::move(options));

    auth.kind = LocalControllerAuth::Kind::directAccess;
    auth.remoteAddress = "203.0.113.50";
    auth.routeName = "direct-internet";

    auto hooks = std::make_shared<SecurityRouteHooks>();
    hooks->authorizeController = [this](const LocalHTTPRequest&) {
      ++authorizations;
      return scriptedAuthorization(refusal ? AuthResult(Unexpected{*refusal}) : AuthResult(auth));
    };
    hooks->auditStore = audit.get();
    hooks->trustedProxyAddresses = {"127.0.0.1"};
    stop = std::make_unique<testing::FakeEmergencyStopServices>(
        store, *audit, clock,
        [this](std::string reason) {
          return endAllSessions(AllSessionsEnding{&table, &endingHooks, &clock, {}}, std::move(reason));
        },
        [] { return true; });
    hooks->emergencyStop = [this](EmergencyStopRequest request) { return emergencyStop(*stop, std::move(request)); };
    installSecurityRoutes(dispatcher, hooks);
  }
  ~SecurityRoutesTest() override { audit->waitForPendingWrites(); }

  static LocalHTTPRequest request(std::string method, std::string path, std::string body = {},
                                  std::string peer = "192.168.1.5:50000", LocalHTTPRequest::TextMap headers = {}) {
    auto r = test::localRequest(std::move(method), std::move(path), std::move(peer), std::move(headers));
    r.body = std::move(body);
    return r;
  }

  template <class T>
  T send(const LocalHTTPRequest& r) {
    auto reply = runAsync(dispatcher.routeRequest(r));
    EXPECT_EQ(reply.statusCode, 200);
    auto text = reply.payload.encode();
    EXPECT_TRUE(text.ok());
    auto decoded = json::decode<T>(*text);
    EXPECT_TRUE(decoded.ok()) << *text;
    return std::move(decoded).value();
  }
  SecurityAuditResponse post(std::string path, std::string body, std::string peer = "192.168.1.5:50000",
                             LocalHTTPRequest::TextMap headers = {}) {
    return send<SecurityAuditResponse>(
        request("POST", std::move(path), std::move(body), std::move(peer), std::move(headers)));
  }

  // The refusal the route throws, or none.
  std::optional<LocalHTTPError> refusalOf(const LocalHTTPRequest& r) {
    return test::refusalOf([&] { (void)runAsync(dispatcher.routeRequest(r)); });
  }

  ManualClock clock;
  std::unique_ptr<SecurityAuditStore> audit;
  MemoryTokenStore store;
  LocalSessionTable table;
  QuietEndingHooks endingHooks;
  std::unique_ptr<testing::FakeEmergencyStopServices> stop;
  LocalControllerAuth auth;
  std::optional<LocalHTTPError> refusal;
  int authorizations = 0;
  LocalRouteDispatcher dispatcher;

 private:
  test::TemporaryFolder temporary_;
  fs::path root_ = temporary_.path();
};

struct RouteCase {
  const char* method;
  const char* path;
};
const RouteCase kRoutes[] = {
    {"GET", "/v1/controllers/security/events"},
    {"POST", "/v1/controllers/security/blocks"},
    {"POST", "/v1/controllers/security/blocks/remove"},
    {"POST", "/v1/controllers/security/retention"},
    {"POST", "/v1/controllers/security/retention/conditional"},
    {"POST", "/v1/controllers/security/emergency-stop"},
};

TEST_F(SecurityRoutesTest, EveryRouteRefusesAnUnauthorizedControllerBeforeReadingItsBody) {
  refusal = LocalHTTPError::unauthorized("invalid_direct_access_token");
  for (const auto& route : kRoutes) {
    auto refused = refusalOf(request(route.method, route.path, "not json"));
    ASSERT_TRUE(refused.has_value()) << route.path;
    EXPECT_EQ(refused->statusCode(), 401) << route.path;
    EXPECT_EQ(refused->code(), "invalid_direct_access_token") << route.path;
  }
  EXPECT_EQ(authorizations, 6);
  EXPECT_TRUE(audit->events().empty());
}

struct BadAuditBody {
  const char* path;
  const char* body;
  const char* why;
};
const BadAuditBody kBadBodies[] = {
    {"/v1/controllers/security/blocks", "", "empty body"},
    {"/v1/controllers/security/blocks", "{}", "ipAddress missing"},
    {"/v1/controllers/security/blocks", R"({"ipAddress":7})", "ipAddress not text"},
    {"/v1/controllers/security/blocks", R"({"ipAddress":"1.2.3.4","durationSeconds":1.5})", "fractional duration"},
    {"/v1/controllers/security/blocks", R"({"ipAddress":null})", "ipAddress null"},
    {"/v1/controllers/security/blocks/remove", R"({"address":"1.2.3.4"})", "ipAddress missing"},
    {"/v1/controllers/security/retention", R"({"maxEvents":"200"})", "limit as text"},
    {"/v1/controllers/security/retention", "[]", "not an object"},
    {"/v1/controllers/security/retention/conditional", R"({"maxEvents":200})", "expected missing"},
    {"/v1/controllers/security/retention/conditional", R"({"expected":{"maxEvents":800}})",
     "expected without retentionDays"},
    {"/v1/controllers/security/emergency-stop", R"({"revokeDirectAccess":true})", "endActiveSessions missing"},
    {"/v1/controllers/security/emergency-stop", R"({"revokeDirectAccess":"yes","endActiveSessions":false})",
     "flag as text"},
};

TEST_F(SecurityRoutesTest, BodiesThatDoNotDecodeAreRefusedAndChangeNothing) {
  for (const auto& c : kBadBodies) {
    auto refused = refusalOf(request("POST", c.path, c.body));
    ASSERT_TRUE(refused.has_value()) << c.why;
    EXPECT_EQ(refused->statusCode(), 400) << c.why;
    EXPECT_EQ(refused->code(), "invalid_json_body") << c.why;
  }
  EXPECT_TRUE(audit->events().empty());
  EXPECT_TRUE(audit->activeBlocks().empty());
  EXPECT_EQ(audit->retention(), (SecurityRetentionPolicy{800, 90}));
}

TEST_F(SecurityRoutesTest, EventsListTheNewestHundredWithPolicyAndPath) {
  for (int i = 0; i < 105; ++i)
    audit->record("10.0.0.1", "local-network", "GET", "/p" + std::to_string(i), "authorized");
  auto snapshot = send<SecurityAuditResponse>(request("GET", "/v1/controllers/security/events"));
  ASSERT_EQ(snapshot.events.size(), 100u);
  EXPECT_EQ(snapshot.events.front().path, "/p104");
  EXPECT_EQ(snapshot.retention, (SecurityRetentionPolicy{800, 90}));
  EXPECT_EQ(snapshot.logPath, audit->storagePath().string());
}

TEST_F(SecurityRoutesTest, BlocksAreAddedReplacedAndRemoved) {
  struct Case {
    const char* body;
    bool expires;
  };
  const Case cases[] = {
      {R"({"ipAddress":"203.0.113.9"})", false},
      {R"({"ipAddress":"203.0.113.9","durationSeconds":0})", false},
      {R"({"ipAddress":"203.0.113.9","durationSeconds":-5})", false},
      {R"({"ipAddress":" 203.0.113.9 ","durationSeconds":3600,"reason":"Blocked from iPhone temporarily"})", true},
  };
  for (const auto& c : cases) {
    auto snapshot = post("/v1/controllers/security/blocks", c.body);
    // Each block of the address replaces the one before.
    ASSERT_EQ(snapshot.blocks.size(), 1u) << c.body;
    EXPECT_EQ(snapshot.blocks[0].ipAddress, "203.0.113.9") << c.body;
    EXPECT_EQ(snapshot.blocks[0].expiresAt.has_value(), c.expires) << c.body;
    EXPECT_EQ(snapshot.events.front().outcome, "block_added") << c.body;
  }
  auto last = audit->activeBlocks();
  EXPECT_EQ(last[0].reason, "Blocked from iPhone temporarily");

  auto removed = post("/v1/controllers/security/blocks/remove", R"({"ipAddress":"203.0.113.9"})");
  EXPECT_TRUE(removed.blocks.empty());
  EXPECT_EQ(removed.events.front().outcome, "block_removed");
  EXPECT_EQ(removed.events.front().detail, "Manual unblock");
}

struct RetentionCase {
  const char* body;
  SecurityRetentionPolicy expected;
};
const RetentionCase kRetentionCases[] = {
    {R"({"maxEvents":10})", {100, 90}},
    {R"({"retentionDays":1000})", {800, 365}},
    {R"({})", {800, 90}},
    {R"({"maxEvents":9000,"retentionDays":0})", {5000, 1}},
    {R"({"maxEvents":250,"retentionDays":30})", {250, 30}},
};

TEST_F(SecurityRoutesTest, RetentionIsClampedAndEveryUpdateIsAudited) {
  for (const auto& c : kRetentionCases) {
    audit->updateRetention(800, 90);
    const auto eventsBefore = audit->events().size();
    auto snapshot = post("/v1/controllers/security/retention", c.body);
    EXPECT_EQ(snapshot.retention, c.expected) << c.body;
    EXPECT_EQ(audit->retention(), c.expected) << c.body;
    EXPECT_EQ(audit->events().size(), eventsBefore + 1) << c.body;
    const auto& event = snapshot.events.front();
    EXPECT_EQ(event.outcome, "retention_updated") << c.body;
    EXPECT_EQ(event.detail, "Security audit retention updated") << c.body;
    EXPECT_EQ(event.method, "POST") << c.body;
    EXPECT_EQ(event.path, "/v1/controllers/security/retention") << c.body;
  }
}

TEST_F(SecurityRoutesTest, RetentionEventsNameTheClientAndItsRoute) {
  struct Case {
    const char* peer;
    LocalHTTPRequest::TextMap headers;
    const char* address;
    const char* route;
  };
  const Case cases[] = {
      {"192.168.1.5:50000", {}, "192.168.1.5", "local-network"},
      {"100.64.1.2:50000", {}, "100.64.1.2", "private-mesh"},
      {"127.0.0.1:4000", {{"x-forwarded-for", "203.0.113.7"}}, "203.0.113.7", "direct-internet"},
  };
  for (const auto& c : cases) {
    auto snapshot = post("/v1/controllers/security/retention", "{}", c.peer, c.headers);
    EXPECT_EQ(snapshot.events.front().remoteAddress, c.address) << c.peer;
    EXPECT_EQ(snapshot.events.front().route, c.route) << c.peer;
  }
}

TEST_F(SecurityRoutesTest, ConditionalRetentionAppliesOnlyWhileThePolicyIsUnchanged) {
  auto refused = refusalOf(request("POST", "/v1/controllers/security/retention/conditional",
                                   R"({"maxEvents":300,"expected":{"maxEvents":800,"retentionDays":30}})"));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->statusCode(), 409);
  EXPECT_EQ(refused->code(), "retention_policy_changed");
  EXPECT_EQ(audit->retention(), (SecurityRetentionPolicy{800, 90}));
  EXPECT_TRUE(audit->events().empty());

  auto snapshot = post("/v1/controllers/security/retention/conditional",
                       R"({"maxEvents":1,"retentionDays":999,"expected":{"maxEvents":800,"retentionDays":90}})");
  EXPECT_EQ(snapshot.retention, (SecurityRetentionPolicy{100, 365}));
  EXPECT_EQ(snapshot.events.front().outcome, "retention_updated");
  EXPECT_EQ(snapshot.events.front().path, "/v1/controllers/security/retention/conditional");
}

TEST_F(SecurityRoutesTest, EmergencyStopAnswersWithWhatItDidAndAuditsTheAuthorizedClient) {
  auto response = send<SecurityEmergencyStopResponse>(request(
      "POST", "/v1/controllers/security/emergency-stop", R"({"revokeDirectAccess":false,"endActiveSessions":false})"));
  EXPECT_TRUE(response.endedSessionIds.empty());
  EXPECT_FALSE(response.directAccessTokenAvailable);
  ASSERT_EQ(response.audit.events.size(), 1u);
  const auto& event = response.audit.events.front();
  EXPECT_EQ(event.outcome, "emergency_stop");
  EXPECT_EQ(event.remoteAddress, "203.0.113.50");
  EXPECT_EQ(event.route, "direct-internet");

  const std::string now = "2026-01-01T00:00:00.000Z";
  ASSERT_TRUE(table.registerSession(
      RemoteSession{"local_session_A", "owner-1", "c", "d", "active", "hybrid", {}, now, now, {}}));
  auth.kind = LocalControllerAuth::Kind::localPairing;
  response = send<SecurityEmergencyStopResponse>(
      request("POST", "/v1/controllers/security/emergency-stop",
              R"({"revokeDirectAccess":false,"endActiveSessions":true,"reason":"web_console_emergency_stop"})"));
  EXPECT_EQ(response.endedSessionIds, std::vector<std::string>{"local_session_A"});
  EXPECT_EQ(response.audit.events.front().detail, "web_console_emergency_stop");
  EXPECT_EQ(table.lookup("local_session_A")->endedAt.has_value(), true);
}

}  // namespace
}  // namespace vantrel
