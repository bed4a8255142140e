#include <gtest/gtest.h>

#include <chrono>

#include "core/localauth/DiscoveredHost.h"
#include "core/localauth/LocalAuthorizationTransport.h"
#include "tests/core/api/ScriptedHttpTransport.h"
#include "tests/support/AsyncTest.h"

namespace vantrel {
namespace {

using E = VantrelLocalAuthorizationError;
using testing::ScriptedHttpTransport;

constexpr const char* kDiscovery =
    R"({"hostId":"host_1","hostIdentityKey":"key","authorizationURL":"http://127.0.0.1:57952",)"
    R"("protocolVersion":2,"rolloutMode":"preferV2","protocolFloor":2,"ceremonyId":"ceremony_x",)"
    R"("challenge":"c","expiresAt":"2026-01-02T03:04:05Z","manualPairingAvailable":false})";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(DiscoveredHostTest, DecodesAndWritesWholeSecondDates) {
  auto host = json::decode<VantrelDiscoveredHost>(kDiscovery);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->rolloutMode, VantrelLocalAuthorizationRolloutMode::preferV2);
  EXPECT_EQ(host->expiresAt, std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} + std::chrono::hours{3} +
                                 std::chrono::minutes{4} + std::chrono::seconds{5});
  EXPECT_EQ(*json::encode(*host), kDiscovery);
}

struct BadDiscovery {
  std::string text;
  const char* reason;
};

const BadDiscovery kBadDiscoveries[] = {
    {replaced(kDiscovery, "05Z", "05.250Z"), "fractional seconds"},
    {replaced(kDiscovery, R"(,"manualPairingAvailable":false)", ""), "missing manualPairingAvailable"},
    {replaced(kDiscovery, "preferV2", "preferv2"), "rollout mode outside the four raw values"},
    {replaced(kDiscovery, R"("protocolFloor":2)", R"("protocolFloor":null)"), "required null"},
    {replaced(kDiscovery, "2026-01-02T03:04:05Z", "2026-01-02"), "date without time"},
};

TEST(DiscoveredHostTest, RefusesAnswersOutsideTheFormat) {
  for (const auto& bad : kBadDiscoveries) EXPECT_FALSE(json::decode<VantrelDiscoveredHost>(bad.text)) << bad.reason;
}

struct URLCase {
  const char* base;
  std::optional<std::string> url;
  const char* reason;
};

const URLCase kURLCases[] = {
    {"http://127.0.0.1:57952", "http://127.0.0.1:57952/v2/authorization/attempt", "plain"},
    {"HTTPS://host.local/", "HTTPS://host.local/v2/authorization/attempt", "capital scheme, trailing slash"},
    {"https://host.local/base", "https://host.local/base/v2/authorization/attempt", "path kept"},
    {"file:///tmp/socket", std::nullopt, "another scheme"},
    {"127.0.0.1:57952", std::nullopt, "no scheme"},
    {"http://user@127.0.0.1", std::nullopt, "user name"},
    {"http://user:secret@127.0.0.1", std::nullopt, "user name and password"},
    {"http://", std::nullopt, "no host"},
};

TEST(LocalAuthorizationTransportTest, RouteURLsFollowTheSchemeAndUserRules) {
  for (const auto& c : kURLCases) {
    auto url = localAuthorizationRouteURL(c.base, LocalAuthorizationV2Routes::attempt);
    if (c.url) {
      ASSERT_TRUE(url) << c.reason;
      EXPECT_EQ(*url, *c.url) << c.reason;
    } else {
      ASSERT_FALSE(url) << c.reason;
      EXPECT_EQ(url.error(), E::authorizationFailed) << c.reason;
    }
  }
}

class TransportTest : public ::testing::Test {
 protected:
  ScriptedHttpTransport http;
  LocalAuthorizationV2HTTPTransport transport{http};
  const std::string base = "http://127.0.0.1:57952";

  LocalAuthorizationTransportResult<VantrelDiscoveredHost> discover(std::string url) {
    return test::runAsync(transport.discover(std::move(url)));
  }
  LocalAuthorizationTransportResult<VantrelEstablishmentReply> exchange(Bytes body) {
    return test::runAsync(transport.exchange(VantrelEstablishmentMessage{std::move(body)}, base));
  }
  LocalAuthorizationTransportResult<VantrelAuthorizationReply> attempt(Bytes body) {
    return test::runAsync(transport.attempt(VantrelAuthorizationAttempt{std::move(body)}, base));
  }
};

TEST_F(TransportTest, SendsEachRouteWithItsMethodHeadersAndBody) {
  http.reply(200, kDiscovery);
  http.reply(200, "establishment-reply");
  http.reply(200, "reply-envelope");
  ASSERT_TRUE(discover(base));
  auto reply = exchange(bytesFromString("message"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->encoded, bytesFromString("establishment-reply"));
  auto sealed = attempt(bytesFromString("attempt"));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->encoded, bytesFromString("reply-envelope"));

  ASSERT_EQ(http.requests.size(), 3u);
  const auto& get = http.requests[0];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.url, "http://127.0.0.1:57952/v2/authorization/discovery");
  EXPECT_EQ(get.headers, (std::vector<HttpHeader>{{"accept", "application/json"}}));
  EXPECT_FALSE(get.body);
  EXPECT_EQ(get.idleTimeout, std::chrono::seconds(60));

  const auto& post = http.requests[2];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.url, "http://127.0.0.1:57952/v2/authorization/attempt");
  EXPECT_EQ(post.headers, (std::vector<HttpHeader>{{"accept", "application/octet-stream"},
                                                   {"content-type", "application/octet-stream"}}));
  EXPECT_EQ(post.body, "attempt");
  EXPECT_EQ(http.requests[1].url, "http://127.0.0.1:57952/v2/authorization/exchange");
}

struct StatusCase {
  int status;
  E establishment;  // discover and exchange
};

// An attempt's refusal is always uncertain: the host may have run it.
const StatusCase kStatusCases[] = {
    {426, E::updateRequired},      {409, E::pairingRequired},     {401, E::authorizationFailed},
    {500, E::authorizationFailed}, {302, E::authorizationFailed},
};

TEST_F(TransportTest, MapsRefusalStatusesPerOperation) {
  for (const auto& c : kStatusCases) {
    http.reply(c.status, R"({"error":"x"})");
    http.reply(c.status, "");
    http.reply(c.status, "");
    auto discovered = discover(base);
    auto exchanged = exchange({});
    auto attempted = attempt({});
    ASSERT_FALSE(discovered);
    ASSERT_FALSE(exchanged);
    ASSERT_FALSE(attempted);
    EXPECT_TRUE(discovered.error().is(c.establishment)) << c.status;
    EXPECT_TRUE(exchanged.error().is(c.establishment)) << c.status;
    EXPECT_TRUE(attempted.error().is(E::resultUncertain)) << c.status;
  }
}

TEST_F(TransportTest, RefusedURLsSendNothing) {
  for (const char* url : {"file:///tmp/x", "host.local", "http://user:pw@127.0.0.1"}) {
    auto result = discover(url);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(E::authorizationFailed)) << url;
    auto sent = test::runAsync(transport.attempt(VantrelAuthorizationAttempt{}, url));
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().is(E::authorizationFailed)) << url << ": before anything is sent, nothing is uncertain";
  }
  EXPECT_TRUE(http.requests.empty());
}

TEST_F(TransportTest, TransferFailuresPassThroughUnchanged) {
  const TransferError refused{"connection refused", TransferError::Kind::cannotConnect};
  http.fail(refused);
  http.fail(refused);
  auto discovered = discover(base);
  ASSERT_FALSE(discovered);
  ASSERT_TRUE(discovered.error().transferError());
  EXPECT_EQ(*discovered.error().transferError(), refused);
  auto attempted = attempt({});
  ASSERT_FALSE(attempted);
  ASSERT_TRUE(attempted.error().transferError());
  EXPECT_EQ(*attempted.error().transferError(), refused);
}

TEST_F(TransportTest, EmptySuccessAndUndecodableDiscovery) {
  http.reply(204, "");
  auto reply = exchange(bytesFromString("m"));
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->encoded.empty());

  http.reply(200, replaced(kDiscovery, "05Z", "05.5Z"));
  auto discovered = discover(base);
  ASSERT_FALSE(discovered);
  EXPECT_TRUE(discovered.error().is(E::authorizationFailed));
}

}  // namespace
}  // namespace vantrel
