// The account section: the refresh, browser sign-in with its callback and
// watchdog, account replacement and sign-out, as the menu and the status
// window show them.
#include "tests/agent/status/StatusMenuControllerFixture.h"

namespace vantrel::test {
namespace {

using I = StatusMenuItem;
using namespace std::chrono_literals;

VantrelAccountMeResponse account(std::optional<std::string> email) {
  VantrelAccountMeResponse me;
  me.user.id = "user-1";
  me.user.email = std::move(email);
  return me;
}

class StatusMenuAccountTest : public StatusMenuControllerFixture {};

TEST_F(StatusMenuAccountTest, RefreshShowsSignedOutSignedInOrRecovery) {
  start();
  EXPECT_EQ(item(I::account).title, "Account: Log in");
  EXPECT_TRUE(item(I::accountSignOut).hidden);
  EXPECT_EQ(plane_.count("recoverNativeAccountTransition"), 1u);

  coordinator_.accountSession = true;
  coordinator_.fetchAnswers.push_back(account(std::string(" owner@example.com \n")));
  advance(60s);
  EXPECT_EQ(item(I::account).title, "Account: Manage account (owner@example.com)");
  EXPECT_FALSE(item(I::accountSignOut).hidden);
  EXPECT_TRUE(item(I::accountSignOut).enabled);
  EXPECT_EQ(view_.shown.label("accountBadge").text, "Logged in");
  EXPECT_EQ(view_.shown.label("accountValue").text, "Logged in as owner@example.com");
  EXPECT_EQ(view_.shown.button("openAccount").title, "Manage Account");

  plane_.transitionBlocked = true;
  plane_.sessionsActive = true;
  advance(60s);
  EXPECT_EQ(item(I::accountSignOut).title, "Account: Repair authorization");
  EXPECT_FALSE(item(I::accountSignOut).enabled);
}

TEST_F(StatusMenuAccountTest, ARefusedSessionSignsOutOrShowsTheSignOutsError) {
  coordinator_.accountSession = true;
  coordinator_.fetchAnswers.push_back(Unexpected{AccountSignInError{}});
  start();
  EXPECT_EQ(coordinator_.count("signOutAccount"), 1u);
  EXPECT_EQ(view_.shown.label("accountValue").text, "Sign in again to refresh account access.");
  EXPECT_EQ(controllerWindow_.calls.front(), "reloadAccountSession");

  coordinator_.accountSession = true;
  coordinator_.fetchAnswers.push_back(Unexpected{AccountSignInError{}});
  coordinator_.signOutAnswers.push_back(Unexpected{CredentialTransitionFailure{"the store is locked"}});
  advance(60s);
  EXPECT_EQ(view_.shown.label("accountValue").text,
            "Account access is saved on this Mac. Could not refresh details: the store is locked");
}

TEST_F(StatusMenuAccountTest, BrowserSignInCompletesFromItsCallback) {
  start();
  controller_->perform(I::account);
  ASSERT_EQ(desktop_.opened.size(), 1u);
  EXPECT_EQ(desktop_.opened[0].url, "https://vantrel.app/account/sign-in?returnTo=x");
  EXPECT_EQ(item(I::account).title, "Account: Opening sign in");
  ASSERT_TRUE(plane_.accountDiagnostic);
  EXPECT_EQ(plane_.accountDiagnostic->phase, "opening_browser");
  EXPECT_EQ(plane_.accountDiagnostic->detail, std::optional<std::string>("sign_in"));

  desktop_.opened[0].completion(true, std::nullopt);
  EXPECT_EQ(item(I::account).title, "Account: Waiting for sign-in");
  EXPECT_EQ(plane_.accountDiagnostic->phase, "browser_opened");

  NativeAccountSignInOutcome outcome;
  outcome.value = account(std::string("owner@example.com"));
  coordinator_.completeAnswers.push_back(outcome);
  controller_->handleAccountCallback("vantrel-mac://account?version=2&code=abc&state=s");
  EXPECT_EQ(plane_.accountDiagnostic->phase, "callback_received");
  settle();
  EXPECT_EQ(coordinator_.calls.back(), "completeAccountSignIn:vantrel-mac://account?version=2&code=abc&state=s");
  EXPECT_EQ(item(I::account).title, "Account: Manage account (owner@example.com)");
  EXPECT_TRUE(controller_->latestAccountIsSignedIn());
  EXPECT_NE(std::find(controllerWindow_.calls.begin(), controllerWindow_.calls.end(), "accountSessionChanged"),
            controllerWindow_.calls.end());
  ASSERT_EQ(desktop_.alertTitles(), (std::vector<std::string>{"Vantrel account connected."}));
  EXPECT_EQ(desktop_.alerts[0].alert.message, "owner@example.com");
  // The watchdog of that attempt never fires.
  advance(9s);
  EXPECT_EQ(desktop_.alerts.size(), 1u);
}

TEST_F(StatusMenuAccountTest, NoCallbackWithinEightSecondsNeedsAttention) {
  start();
  controller_->perform(I::account);
  desktop_.opened[0].completion(true, std::nullopt);
  settle();
  advance(7900ms);
  EXPECT_TRUE(desktop_.alerts.empty());
  advance(100ms);
  EXPECT_EQ(item(I::account).title, "Account: Sign-in needs attention");
  EXPECT_EQ(plane_.accountDiagnostic->phase, "callback_timeout");
  ASSERT_EQ(desktop_.alertTitles(), (std::vector<std::string>{"Vantrel is still waiting for account sign-in."}));
  EXPECT_EQ(desktop_.alerts[0].alert.message,
            "Open https://vantrel.app/account/sign-in?returnTo=x in your browser to finish account sign-in.");
}

TEST_F(StatusMenuAccountTest, AnOlderOpeningsReportAndACallbackBeforeTheReportChangeNothing) {
  start();
  controller_->perform(I::account);
  controller_->perform(I::account);  // opened twice: the first report is stale
  desktop_.opened[0].completion(false, std::string("no browser"));
  EXPECT_TRUE(desktop_.alerts.empty());
  EXPECT_EQ(coordinator_.count("abandonSignInAttempt"), 0u);

  controller_->handleAccountCallback("vantrel-mac://account?code=abc");
  settle();
  desktop_.opened[1].completion(true, std::nullopt);
  settle();
  EXPECT_NE(item(I::account).title, "Account: Waiting for sign-in");
  advance(9s);
  const auto titles = desktop_.alertTitles();
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Vantrel is still waiting for account sign-in."), 0);
}

TEST_F(StatusMenuAccountTest, ABrowserThatCannotOpenAbandonsTheAttempt) {
  start();
  controller_->perform(I::account);
  desktop_.opened[0].completion(false, std::string("No application knows how to open the URL"));
  EXPECT_EQ(coordinator_.count("abandonSignInAttempt"), 1u);
  EXPECT_EQ(item(I::account).title, "Account: Could not open sign in");
  ASSERT_EQ(desktop_.alertTitles(), (std::vector<std::string>{"Vantrel could not open account sign-in."}));
  EXPECT_EQ(desktop_.alerts[0].alert.message,
            "Open https://vantrel.app/account/sign-in?returnTo=x in your browser to finish account sign-in.\n\nmacOS "
            "reported: No application knows how to open the URL");
}

TEST_F(StatusMenuAccountTest, ACallbackCarryingATokenAsksForAnUpdateAndNeverSignsIn) {
  start();
  controller_->handleAccountCallback("vantrel-mac://account?Access_Token=leaked");
  settle();
  EXPECT_EQ(coordinator_.count("completeAccountSignIn:vantrel-mac://account?Access_Token=leaked"), 0u);
  EXPECT_EQ(plane_.accountDiagnostic->phase, "callback_error");
  EXPECT_EQ(view_.shown.label("accountValue").text, "Update Vantrel, then start account sign-in again.");
  EXPECT_EQ(desktop_.alertTitles(), (std::vector<std::string>{"Vantrel could not finish signing in."}));
}

TEST_F(StatusMenuAccountTest, DecliningAReplacementCancelsItAndKeepsTheAccount) {
  start();
  NativeAccountSignInOutcome outcome;
  outcome.value = AccountReplacementRequest{"Current <a@example.com>", "Incoming <b@example.com>"};
  coordinator_.completeAnswers.push_back(outcome);
  controller_->handleAccountCallback("vantrel-mac://account?code=abc");
  settle();
  ASSERT_EQ(desktop_.alerts.size(), 1u);
  const StatusAlert& ask = desktop_.alerts[0].alert;
  EXPECT_EQ(ask.title, "Switch Vantrel account?");
  EXPECT_EQ(ask.message,
            "This Mac is signed in as Current <a@example.com>. The browser returned Incoming <b@example.com>.");
  EXPECT_EQ(ask.buttons, (std::vector<std::string>{"Switch Account", "Keep Current Account"}));
  EXPECT_TRUE(ask.destructiveFirst);
  desktop_.answer(1);
  settle();
  EXPECT_EQ(coordinator_.count("cancelAccountReplacement"), 1u);
  EXPECT_EQ(coordinator_.count("confirmAccountReplacement"), 0u);
  EXPECT_EQ(desktop_.alertTitles(), (std::vector<std::string>{"Kept current Vantrel account."}));
}

TEST_F(StatusMenuAccountTest, SignOutDuringASessionExplainsAndKeepsTheLines) {
  coordinator_.accountSession = true;
  coordinator_.fetchAnswers.push_back(account(std::string("owner@example.com")));
  start();
  coordinator_.signOutAnswers.push_back(
      Unexpected{CredentialTransitionFailure{"A session is active.", /*sessionActive=*/true}});
  controller_->perform(I::accountSignOut);
  settle();
  EXPECT_EQ(desktop_.alertTitles(), (std::vector<std::string>{"End the active session first"}));
  EXPECT_EQ(item(I::account).title, "Account: Manage account (owner@example.com)");

  controller_->perform(I::accountSignOut);
  settle();
  EXPECT_EQ(item(I::account).title, "Account: Log in");
  EXPECT_TRUE(item(I::accountSignOut).hidden);
  EXPECT_EQ(view_.shown.label("accountValue").text,
            "Logged out of your Vantrel account on this Mac. Browser sessions stay signed in.");
}

TEST_F(StatusMenuAccountTest, TheAccountPageOpensWhenSignedInAndRefreshesTwoSecondsLater) {
  coordinator_.accountSession = true;
  coordinator_.fetchAnswers.push_back(account(std::string("owner@example.com")));
  start();
  coordinator_.fetchAnswers.push_back(account(std::string("owner@example.com")));
  const auto fetchesBefore = coordinator_.count("fetchAccount");
  // The status window's account button runs the same action.
  view_.shown = {};
  controller_->statusWindow().perform("openAccount");
  ASSERT_EQ(desktop_.opened.size(), 1u);
  EXPECT_EQ(desktop_.opened[0].url, "https://vantrel.app/account");
  desktop_.opened[0].completion(true, std::nullopt);
  settle();
  EXPECT_EQ(item(I::account).title, "Account: Browser opened");
  EXPECT_EQ(view_.shown.label("accountValue").text, "Opened account management for owner@example.com.");
  advance(2s);
  EXPECT_EQ(coordinator_.count("fetchAccount"), fetchesBefore + 1);
}

}  // namespace
}  // namespace vantrel::test
