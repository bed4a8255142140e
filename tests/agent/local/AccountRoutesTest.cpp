#include <gtest/gtest.h>

#include <memory>

#include "agent/local/AccountRoutes.h"
#include "core/util/Text.h"
#include "tests/agent/local/LocalTestRequest.h"
#include "tests/core/api/ScriptedHttpTransport.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/FaultyTokenStore.h"

namespace vantrel {
namespace {

using Key = VantrelTokenKey;

constexpr const char* kOwnerJSON =
    R"({"id":"owner-1","displayName":"Ada","createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-01T00:00:00.000Z"})";

std::string accountJSON(bool withOwner,
                        const char* user = R"({"id":"user-1","email":"ada@example.com","name":"Ada"})") {
  std::string body = std::string(R"({"user":)") + user;
  if (withOwner) body += std::string(R"(,"owner":)") + kOwnerJSON;
  return body + R"(,"controllers":[],"devices":[]})";
}

std::string encoded(const LocalDiagnosticsAccountSessionHealth& health) { return json::encode(health).value(); }

struct AccountRoutesFixture {
  AccountRoutesFixture() {
    auto h = std::make_shared<AccountRouteHooks>();
    h->tokenStore = &store;
    h->api.emplace("https://api.example.test", transport);
    hooks = h;
  }
  LocalDiagnosticsAccountSessionHealth health(bool activeStoreSessionPresent = true) {
    return test::runAsync(accountSessionHealth(hooks, activeStoreSessionPresent));
  }
  const HttpHeader* header(std::size_t request, std::string_view name) const {
    for (const auto& h : transport->requests.at(request).headers) {
      if (asciiEqualsIgnoringCase(h.name, name)) return &h;
    }
    return nullptr;
  }

  testing::FaultyTokenStore store;
  std::shared_ptr<testing::ScriptedHttpTransport> transport = std::make_shared<testing::ScriptedHttpTransport>();
  AccountRouteHooksRef hooks;
};

// ---- GET /v1/local/account ----

struct SignedInCase {
  const char* name;
  std::optional<std::string> token;
  bool failRead;
  const char* reply;
};

const SignedInCase kSignedInCases[] = {
    {"a token is stored", "vn_native_abc", false, R"({"signedIn":true})"},
    {"only spaces and a line break", "  \n ", false, R"({"signedIn":false})"},
    {"nothing stored", std::nullopt, false, R"({"signedIn":false})"},
    {"the store cannot be read", "vn_native_abc", true, R"({"signedIn":false})"},
};

TEST(AccountRoutesTest, TheAccountRouteSaysWhetherAnAccountIsSignedIn) {
  for (const SignedInCase& c : kSignedInCases) {
    SCOPED_TRACE(c.name);
    AccountRoutesFixture f;
    if (c.token) f.store.put(Key::authSessionToken, *c.token);
    if (c.failRead) f.store.failReads(Key::authSessionToken);
    LocalRouteDispatcher dispatcher;
    installAccountRoutes(dispatcher, f.hooks);
    auto reply =
        test::runAsync(dispatcher.routeRequest(test::localRequest("GET", "/v1/local/account", "127.0.0.1:4000")));
    EXPECT_EQ(reply.statusCode, 200);
    EXPECT_EQ(reply.payload.encode().value(), c.reply);
    EXPECT_TRUE(f.transport->requests.empty());
  }
}

// ---- error codes of the account API ----

struct SanitizedCase {
  const char* body;
  std::optional<std::string> code;
};

const SanitizedCase kSanitizedCases[] = {
    {R"({"error":"invalid_native_session"})", "invalid_native_session"},
    {R"({"error":"native-login-2","detail":"x"})", "native-login-2"},
    {R"({"error":""})", ""},
    {R"({"error":"fehler_überprüfung"})", "fehler_überprüfung"},  // letters beyond ASCII
    {R"({"error":"e\u0301"})", "e\xCC\x81"},                      // a combining mark
    {R"({"error":"bad code"})", std::nullopt},                    // space
    {R"({"error":"bad.code"})", std::nullopt},                    // dot
    {R"({"error":"slash/code"})", std::nullopt},
    {R"({"error":"smile\u263A"})", std::nullopt},  // a symbol
    {R"({"error":42})", std::nullopt},
    {R"({"message":"invalid_native_session"})", std::nullopt},
    {R"(["invalid_native_session"])", std::nullopt},
    {"Service Unavailable", std::nullopt},
    {"", std::nullopt},
};

TEST(AccountRoutesTest, OnlyPlainErrorCodesAreTakenFromAnErrorBody) {
  for (const SanitizedCase& c : kSanitizedCases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(sanitizedAccountAPIErrorCode(c.body), c.code);
  }
}

struct HealthForCase {
  const char* name;
  int status;
  const char* body;
  const char* json;
};

const HealthForCase kHealthForCases[] = {
    {"old token", 401, R"({"error":"invalid_workos_token"})",
     R"({"status":"old-workos-token","accountAPIStatusCode":401,"accountAPIError":"invalid_workos_token","userPresent":false,"recommendedAction":"refresh-mac-account-native-session"})"},
    {"a native-session code wins over 401", 401, R"({"error":"invalid_native_session"})",
     R"({"status":"invalid-native-session","accountAPIStatusCode":401,"accountAPIError":"invalid_native_session","userPresent":false,"recommendedAction":"sign-in-mac-account-again"})"},
    {"login update", 426, R"({"error":"native_login_update_required"})",
     R"({"status":"native-login-update-required","accountAPIStatusCode":426,"accountAPIError":"native_login_update_required","userPresent":false,"recommendedAction":"update-mac-account-login-and-sign-in"})"},
    {"store not configured", 503, R"({"error":"native_authorization_store_not_configured"})",
     R"({"status":"web-native-authorization-store-unavailable","accountAPIStatusCode":503,"accountAPIError":"native_authorization_store_not_configured","userPresent":false,"recommendedAction":"fix-web-native-authorization-store-and-sign-in"})"},
    {"store unavailable", 500, R"({"error":"native_authorization_store_unavailable"})",
     R"({"status":"web-native-authorization-store-unavailable","accountAPIStatusCode":500,"accountAPIError":"native_authorization_store_unavailable","userPresent":false,"recommendedAction":"fix-web-native-authorization-store-and-sign-in"})"},
    {"another 401", 401, R"({"error":"token_expired"})",
     R"({"status":"account-session-rejected","accountAPIStatusCode":401,"accountAPIError":"token_expired","userPresent":false,"recommendedAction":"sign-in-mac-account-again"})"},
    {"a body that is not JSON", 503, "<html>down</html>",
     R"({"status":"account-api-unavailable","accountAPIStatusCode":503,"accountAPIError":"http_503","userPresent":false,"recommendedAction":"retry-account-refresh"})"},
    {"a code with a dot", 503, R"({"error":"bad.code"})",
     R"({"status":"account-api-unavailable","accountAPIStatusCode":503,"accountAPIError":"http_503","userPresent":false,"recommendedAction":"retry-account-refresh"})"},
    {"an empty code is kept", 500, R"({"error":""})",
     R"({"status":"account-api-unavailable","accountAPIStatusCode":500,"accountAPIError":"","userPresent":false,"recommendedAction":"retry-account-refresh"})"},
    {"a 401 without a code", 401, "",
     R"({"status":"account-session-rejected","accountAPIStatusCode":401,"accountAPIError":"http_401","userPresent":false,"recommendedAction":"sign-in-mac-account-again"})"},
};

TEST(AccountRoutesTest, HTTPErrorsOfTheAccountAPIMapToTheirHealth) {
  for (const HealthForCase& c : kHealthForCases) {
    SCOPED_TRACE(c.name);
    AccountFetchError error = ControlPlaneError(VantrelAPIError::httpStatus(c.status, c.body));
    EXPECT_EQ(encoded(accountSessionHealthFor(error)), c.json);
  }
}

constexpr const char* kUnavailableJSON =
    R"({"status":"account-api-unavailable","accountAPIError":"account_api_unavailable","userPresent":false,"recommendedAction":"retry-account-refresh"})";
constexpr const char* kMissingJSON =
    R"({"status":"missing","userPresent":false,"recommendedAction":"sign-in-mac-account"})";
constexpr const char* kReadyJSON =
    R"({"status":"ready","accountAPIStatusCode":200,"userPresent":true,"ownerPresent":true})";

// ---- the health check against the account API ----

TEST(AccountRoutesTest, WithoutAUsableSessionNothingIsFetched) {
  struct Case {
    const char* name;
    bool active;
    std::optional<std::string> token;
    bool failRead;
  };
  const Case cases[] = {
      {"the active store has no session", false, "vn_native_abc", false},
      {"a token of spaces", true, "   ", false},
      {"no token", true, std::nullopt, false},
      {"the token cannot be read", true, "vn_native_abc", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountRoutesFixture f;
    if (c.token) f.store.put(Key::authSessionToken, *c.token);
    if (c.failRead) f.store.failReads(Key::authSessionToken);
    EXPECT_EQ(encoded(f.health(c.active)), kMissingJSON);
    EXPECT_TRUE(f.transport->requests.empty());
  }
}

TEST(AccountRoutesTest, AnAccountWithAnOwnerIsReadyAndItsOwnerIsStored) {
  AccountRoutesFixture f;
  f.store.put(Key::authSessionToken, " session-token \n");
  f.transport->reply(200, accountJSON(true));
  EXPECT_EQ(encoded(f.health()), kReadyJSON);
  EXPECT_EQ(f.store.peek(Key::accountOwnerId), "owner-1");
  ASSERT_EQ(f.transport->requests.size(), 1u);
  EXPECT_EQ(f.transport->requests[0].url, "https://api.example.test/v1/account/me");
  EXPECT_EQ(f.header(0, "authorization")->value, "Bearer session-token");
  // Not a native session token: no installation headers.
  EXPECT_FALSE(f.header(0, "x-vantrel-installation-id"));
}

TEST(AccountRoutesTest, AMissingOwnerIsCreatedOnceThenTheAccountIsReadAgain) {
  struct Case {
    const char* name;
    const char* user;
    std::optional<std::string> displayName;
    bool ownerAfterwards;
    const char* json;
  };
  const Case cases[] = {
      {"the owner appears", R"({"id":"u","email":"ada@example.com","name":"Ada"})", "Ada", true, kReadyJSON},
      {"still no owner", R"({"id":"u","email":"ada@example.com"})", "ada@example.com", false,
       R"({"status":"owner-missing","accountAPIStatusCode":200,"userPresent":true,"ownerPresent":false,"recommendedAction":"refresh-account-owner"})"},
      {"neither name nor e-mail", R"({"id":"u"})", std::nullopt, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountRoutesFixture f;
    f.store.put(Key::authSessionToken, "session-token");
    f.transport->reply(200, accountJSON(false, c.user));
    f.transport->reply(200, std::string(R"({"owner":)") + kOwnerJSON + "}");
    f.transport->reply(200, accountJSON(c.ownerAfterwards, c.user));
    auto health = f.health();
    if (c.json) {
      EXPECT_EQ(encoded(health), c.json);
    }
    ASSERT_EQ(f.transport->requests.size(), 3u);
    EXPECT_EQ(f.transport->requests[1].method, "POST");
    EXPECT_EQ(f.transport->requests[1].url, "https://api.example.test/v1/account/owner");
    auto payload = json::decode<AccountOwnerPayload>(f.transport->requests[1].body.value_or("{}"));
    ASSERT_TRUE(payload.ok());
    EXPECT_EQ(payload->displayName, c.displayName);
    EXPECT_EQ(f.transport->requests[2].url, "https://api.example.test/v1/account/me");
  }
}

TEST(AccountRoutesTest, ANativeSessionTravelsWithTheInstallationId) {
  AccountRoutesFixture f;
  f.store.put(Key::authSessionToken, "vn_native_session");
  f.transport->reply(200, accountJSON(true));
  EXPECT_EQ(encoded(f.health()), kReadyJSON);
  auto installationId = f.store.peek(Key::nativeAccountInstallationId);
  ASSERT_TRUE(installationId);
  ASSERT_TRUE(f.header(0, "x-vantrel-installation-id"));
  EXPECT_EQ(f.header(0, "x-vantrel-installation-id")->value, *installationId);
  EXPECT_EQ(f.header(0, "x-vantrel-platform")->value, "macos");
}

TEST(AccountRoutesTest, FailuresWithoutAnHTTPStatusAreTheUnavailableRow) {
  {
    SCOPED_TRACE("the installation id cannot be had");
    AccountRoutesFixture f;
    f.store.put(Key::authSessionToken, "vn_native_session");
    f.store.failReads(Key::nativeAccountInstallationId);
    EXPECT_EQ(encoded(f.health()), kUnavailableJSON);
    EXPECT_TRUE(f.transport->requests.empty());
  }
  {
    SCOPED_TRACE("the network is down");
    AccountRoutesFixture f;
    f.store.put(Key::authSessionToken, "session-token");
    f.transport->fail(TransferError{"offline", TransferError::Kind::cannotConnect});
    EXPECT_EQ(encoded(f.health()), kUnavailableJSON);
  }
  {
    SCOPED_TRACE("the owner creation is refused");
    AccountRoutesFixture f;
    f.store.put(Key::authSessionToken, "session-token");
    f.transport->reply(200, accountJSON(false));
    f.transport->reply(403, R"({"error":"forbidden"})");
    auto health = f.health();
    EXPECT_EQ(health.accountAPIStatusCode, 403);
    EXPECT_EQ(health.accountAPIError, "forbidden");
  }
}

TEST(AccountRoutesTest, TheHealthIsReadyEvenWhenTheOwnerCannotBeStored) {
  AccountRoutesFixture f;
  f.store.put(Key::authSessionToken, "session-token");
  f.store.failWrites(Key::accountOwnerId);
  f.transport->reply(200, accountJSON(true));
  EXPECT_EQ(encoded(f.health()), kReadyJSON);
}

}  // namespace
}  // namespace vantrel
