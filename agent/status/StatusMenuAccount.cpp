// The status menu's account section: the account lines of the menu and the
// status window, browser sign-in with its callback and watchdog, account
// replacement, the account page, sign-out and the 60 s refresh.
#include "agent/status/StatusMenuAccount.h"

#include "agent/status/AgentStatusWindowController.h"
#include "agent/status/DeepLinks.h"
#include "core/concurrency/AwaitCallback.h"
#include "core/concurrency/Tasks.h"
#include "core/util/ISO8601.h"
#include "core/util/Text.h"

namespace vantrel {

namespace {
using I = StatusMenuItem;

bool isSessionActiveFailure(const HostAccountError& error) {
  const auto* transition = error.transitionFailure();
  return transition && transition->sessionActive;
}

}  // namespace

StatusMenuAccount::StatusMenuAccount(StatusMenuSite& site, Dependencies dependencies)
    : site_(site), d_(std::move(dependencies)), refreshTimer_(d_.main, d_.sleeper) {}

StatusMenuAccount::~StatusMenuAccount() { *alive_ = false; }

void StatusMenuAccount::start() {
  auto refresh = [this] { site_.spawn(refreshAccountStatus()); };
  refreshTimer_.start(kRefreshInterval, refresh);
  refresh();
}

bool StatusMenuAccount::accountTransitionBlocked() const {
  return d_.localControlPlane.nativeAccountTransitionBlocked();
}

void StatusMenuAccount::setAccountDiagnostic(std::string phase, std::string detail) {
  d_.localControlPlane.setAccountDiagnostic(
      LocalUserActionDiagnostic{std::move(phase), std::move(detail), VantrelISO8601::format(d_.clock.wallNow())});
}

void StatusMenuAccount::postAccountSessionChanged() { d_.controllerWindow.accountSessionChanged(); }

void StatusMenuAccount::renderAccount(const AccountPresentation& account) {
  StatusMenuModel& menu = site_.editableMenu();
  menu[I::account].title = account.menuTitle;
  if (account.signOutTitle) menu[I::accountSignOut].title = *account.signOutTitle;
  if (account.signOutHidden) menu[I::accountSignOut].hidden = *account.signOutHidden;
  if (account.signOutEnabled) menu[I::accountSignOut].enabled = *account.signOutEnabled;
  if (account.signedIn) latestAccountIsSignedIn_ = *account.signedIn;
  if (account.email) latestAccountEmail_ = *account.email;
  site_.statusWindow().renderAccount(account);
  site_.menuChanged();
}

asio::awaitable<void> StatusMenuAccount::refreshAccountStatus() {
  auto alive = alive_;
  co_await d_.localControlPlane.recoverNativeAccountTransition();
  if (!*alive) co_return;
  auto busy = [this] { return d_.localControlPlane.hasActiveSessions(); };
  if (accountTransitionBlocked()) {
    renderAccount(accountRecoveryRequired(busy()));
    co_return;
  }
  if (!d_.coordinator.hasAccountSession()) {
    renderAccount(accountSignedOut("Log in to manage your Vantrel account and this Mac's registered devices."));
    co_return;
  }
  auto account = co_await d_.coordinator.fetchAccount();
  if (!*alive) co_return;
  if (account) {
    if (accountTransitionBlocked()) {
      renderAccount(accountRecoveryRequired(busy()));
    } else {
      renderAccount(accountSignedIn(account->user.email, busy()));
    }
    co_return;
  }
  if (accountTransitionBlocked()) {
    renderAccount(accountRecoveryRequired(busy()));
    co_return;
  }
  if (!isAccountAuthenticationFailure(account.error())) {
    renderAccount(accountSavedRefreshFailed(account.error().description(), busy()));
    co_return;
  }
  auto signedOut = co_await d_.coordinator.signOutAccount();
  if (!*alive) co_return;
  if (accountTransitionBlocked()) {
    renderAccount(accountRecoveryRequired(busy()));
  } else if (signedOut) {
    d_.controllerWindow.reloadAccountSession();
    renderAccount(accountSignedOut("Sign in again to refresh account access."));
  } else {
    renderAccount(accountSavedRefreshFailed(signedOut.error().description(), busy()));
  }
}

void StatusMenuAccount::openAccountPage() {
  const bool accountPage = latestAccountIsSignedIn_;
  std::string url;
  if (!accountPage) {
    auto prepared = d_.coordinator.prepareAccountSignInURL();
    if (!prepared) {
      const std::string description = prepared.error().description();
      renderAccount(accountSignedOut(description));
      site_.alert("Vantrel could not start account sign-in.", description);
      return;
    }
    url = *prepared;
    d_.controllerWindow.hostSignInStarted();
  } else {
    url = accountPageURL();
  }
  const std::uint64_t attempt = ++nextAttemptID_;
  accountOpenAttemptID_ = attempt;
  ++watchdogGeneration_;  // cancels the earlier watchdog
  renderAccount(accountOpening(accountPage));
  setAccountDiagnostic("opening_browser", accountPage ? "account_page" : "sign_in");
  d_.desktop.openURL(
      url, [this, alive = alive_, attempt, accountPage, url](bool success, std::optional<std::string> message) {
        if (*alive) handleAccountOpenResult(success, std::move(message), attempt, accountPage, url);
      });
  if (accountPage) site_.spawn(refreshAfterAccountPage());
}

asio::awaitable<void> StatusMenuAccount::refreshAfterAccountPage() {
  auto alive = alive_;
  co_await sleepFor(d_.sleeper, std::chrono::seconds(2));
  if (!*alive) co_return;
  co_await refreshAccountStatus();
}

void StatusMenuAccount::handleAccountOpenResult(bool success, std::optional<std::string> message, std::uint64_t attempt,
                                                bool accountPage, std::string url) {
  if (accountOpenAttemptID_ != attempt) return;
  const std::string detail = accountPage ? "account_page" : "sign_in";
  if (!success) {
    if (!accountPage) d_.coordinator.abandonSignInAttempt();
    accountOpenAttemptID_.reset();
    renderAccount(accountOpenFailed(accountPage));
    setAccountDiagnostic("browser_open_failed", detail);
    site_.alert("Vantrel could not open account sign-in.", accountOpenFailureMessage(url, message));
    return;
  }
  setAccountDiagnostic("browser_opened", detail);
  if (!accountPage) {
    renderAccount(accountWaitingForCallback());
    startAccountCallbackWatchdog(attempt, url);
  } else {
    accountOpenAttemptID_.reset();
    renderAccount(accountBrowserOpened(latestAccountEmail_));
  }
}

void StatusMenuAccount::startAccountCallbackWatchdog(std::uint64_t attempt, std::string url) {
  const std::uint64_t generation = ++watchdogGeneration_;
  site_.spawn(callbackWatchdog(attempt, generation, std::move(url)));
}

asio::awaitable<void> StatusMenuAccount::callbackWatchdog(std::uint64_t attempt, std::uint64_t generation,
                                                          std::string url) {
  auto alive = alive_;
  co_await sleepFor(d_.sleeper, d_.callbackTimeout);
  if (!*alive || watchdogGeneration_ != generation) co_return;
  if (accountOpenAttemptID_ != attempt || latestAccountIsSignedIn_) co_return;
  accountOpenAttemptID_.reset();
  renderAccount(accountCallbackTimeout());
  setAccountDiagnostic("callback_timeout", "sign_in");
  site_.alert("Vantrel is still waiting for account sign-in.",
              "Open " + url + " in your browser to finish account sign-in.");
}

void StatusMenuAccount::handleAccountCallback(const std::string& url) {
  VantrelMacAccountCallback callback(url);
  switch (callback.kind) {
    case VantrelMacAccountCallback::Kind::ignored: return;
    case VantrelMacAccountCallback::Kind::updateRequired: {
      accountOpenAttemptID_.reset();
      ++watchdogGeneration_;
      setAccountDiagnostic("callback_error", "sign_in");
      const std::string message = "Update Vantrel, then start account sign-in again.";
      if (latestAccountIsSignedIn_) {
        renderAccount(accountSavedRefreshFailed(message, d_.localControlPlane.hasActiveSessions()));
      } else {
        renderAccount(accountSignedOut(message));
      }
      d_.controllerWindow.recordAccountRefreshFailure(message);
      site_.alert("Vantrel could not finish signing in.", message);
      return;
    }
    case VantrelMacAccountCallback::Kind::authorization:
      accountOpenAttemptID_.reset();
      ++watchdogGeneration_;
      setAccountDiagnostic("callback_received", "sign_in");
      if (!latestAccountIsSignedIn_) renderAccount(accountSignedOut("Finishing account sign-in..."));
      site_.spawn(finishAccountSignIn(callback.url));
      return;
  }
}

asio::awaitable<void> StatusMenuAccount::finishAccountSignIn(std::string url) {
  auto alive = alive_;
  std::optional<VantrelAccountMeResponse> account;
  std::optional<std::string> failure;
  auto outcome = co_await d_.coordinator.completeAccountSignIn(std::move(url));
  if (!*alive) co_return;
  if (!outcome) {
    failure = outcome.error().description();
  } else if (auto* signedIn = outcome->signedIn()) {
    account = *signedIn;
  } else if (auto* replacement = outcome->replacementConfirmationRequired()) {
    StatusAlert ask;
    ask.title = "Switch Vantrel account?";
    ask.message = "This Mac is signed in as " + replacement->currentAccount + ". The browser returned " +
                  replacement->incomingAccount + ".";
    ask.buttons = {"Switch Account", "Keep Current Account"};
    ask.style = StatusAlert::Style::warning;
    ask.destructiveFirst = true;
    StatusDesktop* desktop = &d_.desktop;
    auto answered = awaitCallback<int>([desktop, ask = std::move(ask)](std::function<void(int)> resume) mutable {
      desktop->presentAlert(std::move(ask), std::move(resume));
    });
    const int answer = co_await std::move(answered);
    if (!*alive) co_return;
    if (answer != 0) {
      co_await d_.coordinator.cancelAccountReplacement();
      if (!*alive) co_return;
      co_await refreshAccountStatus();
      if (!*alive) co_return;
      site_.alert("Kept current Vantrel account.", "The incoming account was not connected.");
      co_return;
    }
    auto confirmed = co_await d_.coordinator.confirmAccountReplacement();
    if (!*alive) co_return;
    if (confirmed) {
      account = *confirmed;
    } else {
      failure = confirmed.error().description();
    }
  }
  if (account) {
    renderAccount(accountSignedIn(account->user.email, d_.localControlPlane.hasActiveSessions()));
    postAccountSessionChanged();
    co_await d_.controllerWindow.refreshAccount();
    if (!*alive) co_return;
    std::string email = account->user.email ? std::string(trimmedWhitespaceAndNewlines(*account->user.email)) : "";
    site_.alert("Vantrel account connected.", email.empty() ? "This Mac is connected to your Vantrel account." : email);
    co_return;
  }
  const std::string description = failure.value_or("Account sign-in failed.");
  if (d_.coordinator.hasAccountSession()) {
    renderAccount(accountSavedRefreshFailed(description, d_.localControlPlane.hasActiveSessions()));
  } else {
    renderAccount(accountSignedOut(description));
  }
  d_.controllerWindow.recordAccountRefreshFailure(description);
  co_await d_.controllerWindow.refreshAccount();
  if (!*alive) co_return;
  postAccountSessionChanged();
  site_.alert("Vantrel could not finish signing in.", description);
}

asio::awaitable<void> StatusMenuAccount::signOutAccountFromMenu() {
  auto alive = alive_;
  auto signedOut = co_await d_.coordinator.signOutAccount();
  if (!*alive) co_return;
  if (signedOut) {
    d_.controllerWindow.reloadAccountSession();
    renderAccount(accountSignedOut("Logged out of your Vantrel account on this Mac. Browser sessions stay signed in."));
    postAccountSessionChanged();
    co_return;
  }
  if (isSessionActiveFailure(signedOut.error())) {
    site_.sessionActiveAlert();
    co_return;
  }
  if (accountTransitionBlocked()) {
    renderAccount(accountRecoveryRequired(d_.localControlPlane.hasActiveSessions()));
  } else {
    renderAccount(accountSavedRefreshFailed(signedOut.error().description(), d_.localControlPlane.hasActiveSessions()));
  }
}

}  // namespace vantrel
