#include "agent/local/LocalRouteTable.h"

#include <gtest/gtest.h>

#include "tests/agent/local/FakeLocalRoutePolicy.h"
#include "tests/agent/local/LocalTestRequest.h"
#include "tests/support/AsyncTest.h"

namespace vantrel {
namespace {

using test::localRequest;

using R = LocalRoute;

struct MatchCase {
  std::string_view method;
  std::string_view path;
  std::optional<LocalRoute> route;
  std::string_view id;
  std::string_view why;
};

const MatchCase kMatchCases[] = {
    {"POST", "/v1/web/pair", R::webPair, "", "first row"},
    {"GET", "/v1/local/update/install", std::nullopt, "", "known path, other method"},
    {"PUT", "/v1/controllers/sessions", std::nullopt, "", "unknown method"},
    {"GET", "/v1/controllers/sessions/abc/", R::controllerSession, "abc", "trailing slash after an id"},
    {"GET", "/v1//controllers/sessions//abc", R::controllerSession, "abc", "empty components ignored"},
    {"GET", "/v1/controllers/sessions/abc/screen", std::nullopt, "", "five components, no route"},
    {"GET", "/v1/controllers/sessions/abc/screen/latest", R::controllerLatestScreen, "abc", "six components"},
    {"GET", "/v1/local/device/", std::nullopt, "", "exact paths take no trailing slash"},
    {"GET", "/V1/local/device", std::nullopt, "", "exact paths keep letter case"},
    {"GET", "/v1/controllers/devices/local-mac-1", R::controllerDevice, "local-mac-1", "any device id"},
    {"GET", "/v1/agent/sessions/s1/signals", R::agentSignals, "s1", "agent side"},
    {"POST", "/v1/controllers/sessions/s1/signals", R::controllerPostSignal, "s1", "controller side"},
    {"POST", "/v1/other/sessions/s1/signals", std::nullopt, "", "other second component"},
    {"POST", "/v1/controllers/sessions", R::createSession, "", "exact beats nothing"},
    {"GET", "/v1/controllers/commands/c1", R::controllerCommand, "c1", "last row"},
    {"get", "/v1/local/device", std::nullopt, "", "methods compare exactly"},
};

TEST(LocalRouteTableTest, MatchesInTableOrder) {
  for (const auto& c : kMatchCases) {
    auto match = matchLocalRoute(c.method, c.path);
    ASSERT_EQ(match.has_value(), c.route.has_value()) << c.why;
    if (!match) continue;
    EXPECT_EQ(match->route, *c.route) << c.why;
    EXPECT_EQ(match->id, c.id) << c.why;
  }
}

TEST(LocalRouteTableTest, EveryRowIsReachable) {
  // No row is shadowed by an earlier one.
  for (const auto& row : localRouteTable()) {
    std::string path(row.path);
    if (row.isPattern) path = "/" + path.replace(path.find("{id}"), 4, "X1");
    auto match = matchLocalRoute(row.method, path);
    ASSERT_TRUE(match) << path;
    EXPECT_EQ(match->route, row.route) << path;
    EXPECT_EQ(&localRouteRow(row.route), &row);
  }
}

asio::awaitable<LocalRouteReply> echoId(const LocalHTTPRequest&, const LocalRouteMatch& match) {
  co_return LocalRouteReply::of(200, match.id);
}

// Fixture: a dispatcher with a handler on every row that answers the id.
class LocalRouteDispatcherTest : public ::testing::Test {
 protected:
  LocalRouteDispatcherTest() {
    dispatcher.setPolicy(policy);
    for (const auto& row : localRouteTable()) dispatcher.setHandler(row.route, echoId);
  }

  // The reply body, or the error as "status code".
  std::string outcome(const LocalHTTPRequest& r) {
    try {
      auto reply = test::runAsync(dispatcher.routeRequest(r));
      return std::to_string(reply.statusCode) + " " + reply.payload.encode().value();
    } catch (const LocalHTTPError& error) {
      return std::to_string(error.statusCode()) + " " + error.code();
    }
  }

  LocalRouteDispatcher dispatcher;
  std::shared_ptr<testing::FakeLocalRoutePolicy> policy = std::make_shared<testing::FakeLocalRoutePolicy>();
};

TEST_F(LocalRouteDispatcherTest, ProtocolFloorAnswersUpdateRequiredBeforeAnyRoute) {
  policy->floor = 2;
  EXPECT_EQ(outcome(localRequest("POST", "/v1/web/pair")), "426 update_required");
  EXPECT_EQ(outcome(localRequest("PUT", "/v1/nothing")), "426 update_required");
  EXPECT_EQ(outcome(localRequest("GET", "/v2/x")), "404 route_not_found");
  policy->floor = 1;
  EXPECT_EQ(outcome(localRequest("GET", "/v1/controllers/sessions/abc")), R"(200 "abc")");
}

TEST_F(LocalRouteDispatcherTest, UnknownRoutesAndMissingHandlersAre404) {
  EXPECT_EQ(outcome(localRequest("GET", "/v1/local/update/install")), "404 route_not_found");
  EXPECT_EQ(outcome(localRequest("HEAD", "/")), "404 route_not_found");
  dispatcher.setHandler(LocalRoute::controllerCommand, {});
  EXPECT_EQ(outcome(localRequest("GET", "/v1/controllers/commands/c1")), "404 route_not_found");
}

TEST_F(LocalRouteDispatcherTest, PeerRulesRunBeforeTheHandler) {
  EXPECT_EQ(outcome(localRequest("GET", "/v1/local/device", "127.0.0.1:1", {{"x-forwarded-for", "127.0.0.1"}})),
            "401 local_device_metadata_not_allowed_from_public_peer");
  EXPECT_EQ(outcome(localRequest("GET", "/v1/local/diagnostics", "100.64.0.5:1")),
            "401 local_device_metadata_not_allowed_from_public_peer");
  EXPECT_EQ(outcome(localRequest("GET", "/v1/local/account", "192.168.1.5:1")), R"(200 "")");

  EXPECT_EQ(outcome(localRequest("POST", "/v1/controllers/phone-host/start")), "404 phone_host_mode_disabled");
  policy->phoneHost = true;
  EXPECT_EQ(outcome(localRequest("POST", "/v1/controllers/phone-host/start")), R"(200 "")");
}

TEST(LocalAgentTokenTest, RequiresTheBearerToken) {
  EXPECT_NO_THROW(requireLocalAgentToken(localRequest("GET", "/", "p", {{"authorization", "Bearer t0k"}}), "t0k"));
  const LocalHTTPRequest::TextMap bad[] = {
      {{"authorization", "Bearer t0"}},   // prefix of the token
      {{"authorization", "bearer t0k"}},  // scheme case
      {{"authorization", "t0k"}},         // no scheme
      {},                                 // no header
  };
  for (const auto& headers : bad) {
    EXPECT_THROW(requireLocalAgentToken(localRequest("GET", "/", "p", headers), "t0k"), LocalHTTPError);
  }
  // No token issued: nothing passes, not even "Bearer ".
  EXPECT_THROW(requireLocalAgentToken(localRequest("GET", "/", "p", {{"authorization", "Bearer"}}), ""),
               LocalHTTPError);
}

}  // namespace
}  // namespace vantrel
