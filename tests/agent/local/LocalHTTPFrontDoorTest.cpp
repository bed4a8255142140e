#include "agent/local/LocalHTTPFrontDoor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "tests/agent/local/LocalTestRequest.h"
#include "tests/support/AsyncTest.h"

namespace vantrel {
namespace {

using test::localRequest;

struct Item {
  std::string name;
  void toJSON(const json::ObjectWriter& w) const { w.put("name", name); }
};

asio::awaitable<LocalRouteReply> created(const LocalHTTPRequest&, const LocalRouteMatch& match) {
  co_return LocalRouteReply::of(201, Item{match.id});
}
asio::awaitable<LocalRouteReply> throwsConflict(const LocalHTTPRequest&, const LocalRouteMatch&) {
  throw LocalHTTPError::conflict("session_active");
  co_return LocalRouteReply{};
}
asio::awaitable<LocalRouteReply> throwsOther(const LocalHTTPRequest&, const LocalRouteMatch&) {
  throw std::runtime_error(R"(disk "full")");
  co_return LocalRouteReply{};
}
asio::awaitable<LocalRouteReply> unencodable(const LocalHTTPRequest&, const LocalRouteMatch&) {
  co_return LocalRouteReply::of(200, Item{"\xff"});
}

class LocalHTTPFrontDoorTest : public ::testing::Test {
 protected:
  LocalHTTPFrontDoorTest() {
    dispatcher.setHandler(LocalRoute::createSession, created);
    dispatcher.setHandler(LocalRoute::controllerSession, created);
    dispatcher.setHandler(LocalRoute::controllerEndSession, throwsConflict);
    dispatcher.setHandler(LocalRoute::controllerSessionTransport, throwsOther);
    dispatcher.setHandler(LocalRoute::controllerCommand, unencodable);
  }

  LocalHTTPResponse handle(const LocalHTTPRequest& r, LocalHTTPFrontDoor::Options options = {}) {
    options.consolePage = "<html>console</html>";
    LocalHTTPFrontDoor door(dispatcher, std::move(options));
    return test::runAsync(door.handleRequest(r));
  }

  LocalRouteDispatcher dispatcher;
};

TEST_F(LocalHTTPFrontDoorTest, ServesTheConsoleItsIconAndPreflight) {
  for (const char* path : {"/", "/index.html"}) {
    auto page = handle(localRequest("GET", path));
    EXPECT_EQ(page.statusCode, 200);
    EXPECT_EQ(page.body, "<html>console</html>");
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    EXPECT_EQ(page.extraHeaders, consoleSecurityHeaders());
    EXPECT_EQ(page.extraHeaders.size(), 5u);
  }
  auto icon = handle(localRequest("GET", "/favicon.svg"));
  EXPECT_EQ(icon.contentType, "image/svg+xml");
  EXPECT_TRUE(icon.body.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\">"));
  EXPECT_EQ(icon.extraHeaders.at("Cache-Control"), "public, max-age=86400");

  auto preflight = handle(localRequest("OPTIONS", "/anything/at/all"));
  EXPECT_EQ(serializeResponse(preflight),
            "HTTP/1.1 204 No Content\r\nContent-Type: application/json\r\nContent-Length: 0\r\nConnection: close\r\n"
            "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: Authorization, Content-Type\r\n"
            "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n\r\n");

  auto head = handle(localRequest("HEAD", "/"));
  EXPECT_EQ(head.statusCode, 404);
  EXPECT_EQ(head.body, R"({"error":"route_not_found"})");
}

TEST_F(LocalHTTPFrontDoorTest, TurnsRouteResultsAndErrorsIntoOneReply) {
  struct Case {
    LocalHTTPRequest request;
    std::string_view statusLine;
    std::string_view body;
  };
  const Case cases[] = {
      {localRequest("POST", "/v1/controllers/sessions"), "HTTP/1.1 201 Created", R"({"name":""})"},
      {localRequest("GET", "/v1/controllers/sessions/s9"), "HTTP/1.1 201 Created", R"({"name":"s9"})"},
      {localRequest("POST", "/v1/controllers/sessions/s9/end"), "HTTP/1.1 409 Conflict",
       R"({"error":"session_active"})"},
      // A library's message goes to the log, never to the peer.
      {localRequest("GET", "/v1/controllers/sessions/s9/transport"), "HTTP/1.1 500 Internal Server Error",
       R"({"error":"internal_error"})"},
      {localRequest("GET", "/v1/nothing"), "HTTP/1.1 404 Not Found", R"({"error":"route_not_found"})"},
  };
  for (const auto& c : cases) {
    std::string wire = serializeResponse(handle(c.request));
    EXPECT_TRUE(wire.starts_with(c.statusLine)) << c.request.path << ": " << wire;
    EXPECT_TRUE(wire.ends_with(c.body)) << c.request.path << ": " << wire;
  }
  auto failedEncoding = handle(localRequest("GET", "/v1/controllers/commands/c1"));
  EXPECT_EQ(failedEncoding.statusCode, 500);
  EXPECT_EQ(failedEncoding.body, R"({"error":"internal_error"})");
}

// Audit store and failure budgets as the blocked-peer check sees them.
struct BlockLedger {
  std::optional<SecurityBlock> block;
  std::vector<std::string> lookedUp;
  std::int64_t attempts = 0;
  std::vector<std::string> details;

  LocalBlockedPeerChecks checks() {
    return {
        [this](std::string_view client) {
          lookedUp.emplace_back(client);
          return block;
        },
        [this](std::string_view) -> std::optional<std::int64_t> {
          ++attempts;
          // Audited on the 1st, 2nd, 4th, 8th ... attempt.
          if ((attempts & (attempts - 1)) == 0) return attempts;
          return std::nullopt;
        },
        [this](const LocalHTTPRequest&, std::string_view, const std::string& detail) { details.push_back(detail); },
    };
  }
};

TEST_F(LocalHTTPFrontDoorTest, BlockedPeersAreRefusedBeforeEverything) {
  BlockLedger ledger;
  ledger.block = SecurityBlock{"192.168.1.5", "2026-01-01T00:00:00.000Z", std::nullopt, std::nullopt};
  LocalHTTPFrontDoor::Options options;
  options.blockedPeers = ledger.checks();

  for (const char* method : {"OPTIONS", "GET", "GET", "POST", "GET"}) {
    auto reply = handle(localRequest(method, "/"), options);
    EXPECT_EQ(reply.statusCode, 403);
    EXPECT_EQ(reply.body, R"({"error":"remote_peer_blocked"})");
  }
  EXPECT_EQ(ledger.details, (std::vector<std::string>{"Blocked forever", "Blocked forever (attempt 2)",
                                                      "Blocked forever (attempt 4)"}));

  ledger.block->expiresAt = "2026-01-02T00:00:00.000Z";
  ledger.attempts = 0;
  ledger.details.clear();
  handle(localRequest("GET", "/favicon.svg"), options);
  EXPECT_EQ(ledger.details, (std::vector<std::string>{"Blocked until 2026-01-02T00:00:00.000Z"}));

  ledger.block.reset();
  EXPECT_EQ(handle(localRequest("GET", "/favicon.svg"), options).statusCode, 200);
}

TEST_F(LocalHTTPFrontDoorTest, APeerBehindATrustedProxyIsJudgedByItsClient) {
  BlockLedger ledger;
  LocalHTTPFrontDoor::Options options;
  options.blockedPeers = ledger.checks();
  options.trustedProxies = parseTrustedProxyAddresses("127.0.0.1");
  handle(localRequest("GET", "/", "127.0.0.1:40000", {{"x-forwarded-for", "203.0.113.9"}}), options);
  // An untrusted peer's header is ignored.
  handle(localRequest("GET", "/", "198.51.100.7:40000", {{"x-forwarded-for", "203.0.113.9"}}), options);
  EXPECT_EQ(ledger.lookedUp, (std::vector<std::string>{"203.0.113.9", "198.51.100.7"}));
}

}  // namespace
}  // namespace vantrel
