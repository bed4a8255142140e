// The controller model's account against a scripted hosted API: what each
// refresh outcome leaves (state, saved token, error text, the owner kept), when
// the found hosts are split again, sign-out, and the texts the screens show.
#include "controller/model/AccountPart.h"

#include <gtest/gtest.h>

#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/ManualClock.h"
#include "core/json/Json.h"
#include "tests/controller/FakeCommandChannel.h"
#include "tests/core/api/ScriptedHttpTransport.h"
#include "tests/support/AsyncTest.h"

namespace vantrel::test {
namespace {

class CountingAccountSite : public AccountChangeListener {
 public:
  int changes = 0;
  void accountChanged() override { ++changes; }
};

std::string meReply(bool withOwner) {
  VantrelAccountMeResponse me;
  me.user.id = "user_1";
  me.user.email = "ada@example.com";
  if (withOwner) {
    me.owner = Owner{};
    me.owner->id = "owner_1";
    me.owner->displayName = "Ada";
    me.owner->createdAt = me.owner->updatedAt = "2026-01-01T00:00:00Z";
  }
  return *json::encode(me);
}

class AccountPartTest : public ::testing::Test {
 protected:
  std::optional<std::string> savedToken() { return tokens.read(VantrelTokenKey::authSessionToken).value(); }

  std::shared_ptr<testing::ScriptedHttpTransport> transport = std::make_shared<testing::ScriptedHttpTransport>();
  VantrelAPIClient api{"http://127.0.0.1:9", transport};
  MemoryTokenStore tokens;
  IoContextMainExecutor main;
  ManualClock clock;
  FakeCommandChannel status;  // only its registrar
  CountingAccountSite site;
  AccountPart account{
      status.registrar, site, api, tokens, main, clock, environmentFrom({}), VantrelNativeAccountPlatform::macOS};
};

TEST_F(AccountPartTest, EachRefreshOutcomeLeavesItsStateTokenAndText) {
  using Kind = AccountConnectionState::Kind;
  struct Case {
    const char* name;
    std::optional<std::string> token;
    std::optional<std::pair<int, std::string>> reply;
    Kind state;
    std::optional<std::string> error;  // "*": any text
    std::optional<std::string> tokenAfter;
    const char* actionTitle;
    int requests;
    int changes;
  };
  const Case cases[] = {
      {"no token", std::nullopt, std::nullopt, Kind::signedOut, std::nullopt, std::nullopt, "Log in", 0, 0},
      {"blank token is no token", " \n ", std::nullopt, Kind::signedOut, std::nullopt, " \n ", "Log in", 0, 0},
      {"signed in", "plain", std::pair{200, meReply(true)}, Kind::signedIn, std::nullopt, "plain", "Manage account", 1,
       1},
      {"expired", "plain", std::pair{401, R"({"error":"unauthorized"})"}, Kind::signedOut,
       "Sign in again to refresh account access.", std::nullopt, "Log in", 1, 1},
      {"login too old", "plain", std::pair{401, R"({"error":"native_login_update_required"})"}, Kind::signedOut,
       "Update Vantrel, then sign in again.", std::nullopt, "Log in", 1, 1},
      {"service failing", "plain", std::pair{500, R"({"error":"boom"})"}, Kind::unavailable, "*", "plain",
       "Manage account", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)tokens.remove(VantrelTokenKey::authSessionToken);
    if (c.token) ASSERT_TRUE(tokens.write(*c.token, VantrelTokenKey::authSessionToken));
    transport->requests.clear();
    site.changes = 0;
    if (c.reply) transport->reply(c.reply->first, c.reply->second);
    runAsync(account.refreshAccount());
    EXPECT_EQ(account.accountConnectionState().kind, c.state);
    if (c.error && *c.error == "*") {
      ASSERT_TRUE(account.accountLastError());
      EXPECT_EQ(account.accountStatusText(),
                "Account access is saved on this Mac. Could not refresh details: " + *account.accountLastError());
    } else {
      EXPECT_EQ(account.accountLastError(), c.error);
    }
    EXPECT_EQ(savedToken(), c.tokenAfter);
    EXPECT_EQ(account.accountHasSavedToken(), c.state != Kind::signedOut);
    EXPECT_EQ(account.accountActionTitle(), c.actionTitle);
    EXPECT_EQ(static_cast<int>(transport->requests.size()), c.requests);
    EXPECT_EQ(site.changes, c.changes);
  }
}

TEST_F(AccountPartTest, TheOwnerIsKeptAfterARefreshAndForgottenAtSignOut) {
  ASSERT_TRUE(tokens.write("plain", VantrelTokenKey::authSessionToken));
  transport->reply(200, meReply(true));
  runAsync(account.refreshAccount());
  EXPECT_EQ(account.accountOwnerId(), "owner_1");
  EXPECT_EQ(account.accountStatusText(), "ada@example.com");
  account.accountSnapshot.set(std::nullopt);
  EXPECT_EQ(account.accountOwnerId(), "owner_1");  // as stored

  site.changes = 0;
  account.signOutAccount();
  EXPECT_EQ(account.accountConnectionState().kind, AccountConnectionState::Kind::signedOut);
  EXPECT_FALSE(account.accountHasSavedToken());
  EXPECT_FALSE(savedToken());
  EXPECT_FALSE(account.accountOwnerId());
  EXPECT_EQ(site.changes, 1);
  EXPECT_EQ(account.accountStatusText(), "Sign in to use your Vantrel account on this Mac.");
}

TEST_F(AccountPartTest, ASignInFailureKeepsALiveAccountSignedIn) {
  const ModelError failure(VantrelRouteError::Kind::missingControllerToken);
  account.recordAccountSignInFailure(failure, false);
  EXPECT_EQ(account.accountConnectionState().kind, AccountConnectionState::Kind::unavailable);
  EXPECT_EQ(account.accountLastError(), failure.localizedDescription());

  transport->reply(200, meReply(true));
  ASSERT_TRUE(tokens.write("plain", VantrelTokenKey::authSessionToken));
  runAsync(account.refreshAccount());
  account.recordAccountSignInFailure(failure, true);
  EXPECT_EQ(account.accountConnectionState().kind, AccountConnectionState::Kind::signedIn);
  EXPECT_EQ(account.accountLastError(), failure.localizedDescription());
  account.recordAccountRefreshFailure("offline");
  EXPECT_EQ(account.accountConnectionState().kind, AccountConnectionState::Kind::signedIn);
  EXPECT_EQ(account.accountLastError(), "offline");
}

}  // namespace
}  // namespace vantrel::test
