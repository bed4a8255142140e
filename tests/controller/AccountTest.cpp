// The account and the hosted registration against the fake hosted control
// plane: the browser sign-in with PKCE, replacing a saved account only after
// the user confirms, sign-out, registration and the account's devices.
#include <gtest/gtest.h>

#include "tests/controller/ControllerHarness.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/FakeControlPlane.h"

namespace vantrel::test {
namespace {

class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h_.apiURL = plane_.baseURL();
    h_.env["VANTREL_ACCOUNT_WEB_ORIGIN"] = plane_.baseURL();
    h_.env["VANTREL_SHOW_CLOUD_REGISTRATION"] = "1";
    model_ = &h_.make();
  }

  // What the browser does: opens the sign-in page, which sends it back to
  // the app's callback URL.
  std::string browserSignIn() {
    auto url = model_->account().prepareAccountSignInURL();
    EXPECT_TRUE(url) << url.error().localizedDescription();
    HttpRequest request;
    request.url = *url;
    auto reply = runAsync(h_.transport()->send(request));
    EXPECT_TRUE(reply && reply->status == 302);
    const std::string* location = reply->header("Location");
    return location ? *location : std::string();
  }

  std::vector<std::string> revocationReasons() {
    std::vector<std::string> reasons;
    for (const auto& r : plane_.requestsTo("POST", "/v1/account/native-sessions/revoke")) {
      auto body = json::decode<VantrelNativeAccountRevocationPayload>(r.body);
      reasons.push_back(body ? body->reason : "?");
    }
    return reasons;
  }

  std::optional<std::string> savedToken() { return h_.tokens->read(VantrelTokenKey::authSessionToken).value(); }

  FakeControlPlane plane_;
  ControllerHarness h_;
  VantrelAppModel* model_ = nullptr;
};

TEST_F(AccountTest, BrowserSignInActivatesTheSessionAndCreatesTheOwner) {
  const std::string callback = browserSignIn();
  ASSERT_TRUE(callback.starts_with("vantrel-mac://account?")) << callback;
  h_.await(model_->redeemNativeAuthorization(callback));

  EXPECT_EQ(model_->account().accountConnectionState().kind, AccountConnectionState::Kind::signedIn)
      << model_->account().accountLastError().value_or("");
  ASSERT_TRUE(savedToken());
  EXPECT_TRUE(savedToken()->starts_with("vn_native_"));
  EXPECT_TRUE(plane_.isNativeSession(*savedToken()));
  // The account had no owner: one created, then read again.
  EXPECT_EQ(plane_.requestsTo("POST", "/v1/account/owner").size(), 1u);
  EXPECT_EQ(plane_.requestsTo("GET", "/v1/account/me").size(), 2u);
  EXPECT_EQ(h_.tokens->read(VantrelTokenKey::accountOwnerId).value(), std::optional<std::string>("owner_1"));
  EXPECT_EQ(model_->accountStatusText(), "owner@example.test");
  EXPECT_EQ(model_->accountActionTitle(), "Manage account");
  // The same callback again is refused: the pending attempt is gone.
  h_.await(model_->redeemNativeAuthorization(callback));
  EXPECT_EQ(model_->account().accountConnectionState().kind, AccountConnectionState::Kind::signedIn);
  EXPECT_TRUE(model_->account().accountLastError().has_value());
}

// The model claims the browser's next callback only for the sign-in it
// started, until that callback came, the attempt was dropped, or another
// account session began one of its own.
TEST_F(AccountTest, TheModelAwaitsTheCallbackOfTheSignInItStartedOnly) {
  AccountPart& account = model_->account();
  EXPECT_FALSE(account.awaitsSignInCallback());
  (void)browserSignIn();
  EXPECT_TRUE(account.awaitsSignInCallback());
  account.signInStartedElsewhere();
  EXPECT_FALSE(account.awaitsSignInCallback());
  (void)browserSignIn();
  model_->account().clearPendingAccountSignIn();
  EXPECT_FALSE(account.awaitsSignInCallback());
  h_.await(model_->redeemNativeAuthorization(browserSignIn()));
  EXPECT_FALSE(account.awaitsSignInCallback());
  EXPECT_EQ(account.accountConnectionState().kind, AccountConnectionState::Kind::signedIn)
      << account.accountLastError().value_or("");
}

TEST_F(AccountTest, AnotherAccountReplacesTheSavedOneOnlyAfterConfirmation) {
  plane_.addPlainAccountSession("plain-token-2", {"user_2", "other@example.test", "Other Person", "owner_2"});
  ASSERT_TRUE(h_.tokens->write("plain-token-2", VantrelTokenKey::authSessionToken));
  h_.await(model_->refreshAccount());
  ASSERT_EQ(model_->account().accountConnectionState().kind, AccountConnectionState::Kind::signedIn);

  h_.await(model_->redeemNativeAuthorization(browserSignIn()));
  ASSERT_TRUE(model_->account().accountReplacementConfirmation());
  EXPECT_EQ(model_->account().accountReplacementConfirmation()->currentAccount, "Other Person (other@example.test)");
  EXPECT_EQ(model_->account().accountReplacementConfirmation()->incomingAccount, "Test Owner (owner@example.test)");
  EXPECT_EQ(savedToken(), "plain-token-2");
  // No new sign-in while the question is open.
  auto refused = model_->account().prepareAccountSignInURL();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().localizedDescription().find("replacement_confirmation_pending"), std::string::npos);

  // Declined: the incoming session is revoked, the saved account stays.
  h_.await(model_->cancelAccountReplacement());
  EXPECT_EQ(revocationReasons(), (std::vector<std::string>{"cancelled"}));
  EXPECT_EQ(savedToken(), "plain-token-2");
  EXPECT_EQ(model_->account().accountConnectionState().kind, AccountConnectionState::Kind::signedIn);

  // Confirmed: the incoming account is activated and saved.
  h_.await(model_->redeemNativeAuthorization(browserSignIn()));
  ASSERT_TRUE(model_->account().accountReplacementConfirmation());
  h_.await(model_->confirmAccountReplacement());
  EXPECT_FALSE(model_->account().accountReplacementConfirmation());
  ASSERT_TRUE(savedToken());
  EXPECT_TRUE(savedToken()->starts_with("vn_native_"));
  EXPECT_EQ(model_->accountStatusText(), "owner@example.test");

  // Signing out deletes the token and revokes the session as a logout.
  h_.onMain([&] { model_->account().signOutAccount(); });
  EXPECT_FALSE(savedToken());
  EXPECT_EQ(model_->account().accountConnectionState().kind, AccountConnectionState::Kind::signedOut);
  EXPECT_TRUE(h_.runUntil([&] { return revocationReasons().size() == 2; }));
  EXPECT_EQ(revocationReasons().back(), "logout");
}

Device hostRecord(std::string id, std::string name, std::string status, std::optional<std::string> key,
                  std::string seen) {
  Device d;
  d.id = std::move(id);
  d.ownerId = "owner_1";
  d.name = std::move(name);
  d.platform = "macos";
  d.publicKey = std::move(key);
  d.status = std::move(status);
  d.createdAt = "2026-01-01T00:00:00Z";
  d.updatedAt = seen;
  d.lastSeenAt = seen;
  return d;
}

TEST_F(AccountTest, RegistrationReloadsTheAccountsDevicesAndFoundMacsFollowTheAccount) {
  plane_.addOwnerDevice(hostRecord("mac-old", "Studio Mac", "offline", std::nullopt, "2026-01-01T00:00:00Z"));
  plane_.addOwnerDevice(hostRecord("mac-new", "studio-mac", "online", "AAAA", "2026-01-02T00:00:00Z"));
  plane_.addOwnerDevice(hostRecord("laptop", "Laptop", "offline", "BBBB", "2026-01-03T00:00:00Z"));
  model_->bootstrapToken.set(FakeControlPlane::kBootstrapToken);
  h_.await(model_->registerController());
  EXPECT_EQ(model_->state().kind, ScreenState::Kind::ready) << model_->state().message;
  EXPECT_TRUE(model_->vpsControllerRegistered());
  EXPECT_EQ(model_->bootstrapToken(), "");
  EXPECT_TRUE(h_.tokens->read(VantrelTokenKey::controllerToken).value());
  // No owner existed: created once with the bootstrap token.
  EXPECT_EQ(plane_.requestsTo("POST", "/v1/bootstrap/owner").size(), 1u);
  ASSERT_EQ(model_->devices().size(), 2u);
  EXPECT_EQ(model_->devices()[0].id, "mac-new");  // online first, duplicates merged
  EXPECT_EQ(model_->devices()[1].id, "laptop");
  ASSERT_TRUE(model_->selectedDevice());
  EXPECT_EQ(model_->selectedDevice()->id, "mac-new");
  EXPECT_EQ(model_->lastMessage().value_or("").rfind("Trusted Studio-mac", 0), std::string::npos);
  // The account's devices are what a direct probe looks for.
  std::vector<std::string> candidates;
  for (const auto& d : model_->fallbackProbeCandidates()) candidates.push_back(d.id);
  EXPECT_EQ(candidates, (std::vector<std::string>{"mac-new", "laptop"}));

  // Signed in as the owner of owner_1: found Macs of another account hide.
  h_.await(model_->redeemNativeAuthorization(browserSignIn()));
  ASSERT_EQ(model_->accountOwnerId(), "owner_1");
  auto found = [](std::string id, std::string owner) {
    LocalNetworkMac mac;
    mac.device = hostRecord(std::move(id), "Mac", "online", "K", "t");
    mac.device.ownerId = std::move(owner);
    return mac;
  };
  h_.onMain([&] {
    model_->reconcileLocalNetworkMacs(
        {found("mine", "owner_1"), found("theirs", "owner_9"), found("loose", " local-owner ")});
  });
  std::vector<std::string> visible;
  for (const auto& mac : model_->discovery().localNetworkMacs()) visible.push_back(mac.device.id);
  EXPECT_EQ(visible, (std::vector<std::string>{"mine", "loose"}));
  EXPECT_EQ(model_->discovery().localNetworkHiddenMacCount(), 1);
  // Signing out shows every found Mac again.
  h_.onMain([&] { model_->account().signOutAccount(); });
  EXPECT_EQ(model_->discovery().localNetworkMacs().size(), 3u);
}

}  // namespace
}  // namespace vantrel::test
