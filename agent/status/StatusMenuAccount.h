#pragma once
// The status menu's account part: the account lines of the menu and the
// status window, browser sign-in with its callback and watchdog, account
// replacement, the account page, sign-out and the 60 s refresh.
//
// Main actor only. Work that outlives a call checks that the part still
// exists after every wait. Include only from async code.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/status/MainTimer.h"
#include "agent/status/StatusMenuSite.h"
#include "agent/status/StatusServices.h"
#include "agent/status/StatusTexts.h"
#include "core/concurrency/Clock.h"
#include "core/concurrency/MainExecutor.h"

namespace vantrel {

class StatusMenuAccount {
 public:
  static constexpr std::chrono::seconds kRefreshInterval{60};

  struct Dependencies {
    MainExecutor& main;
    const Clock& clock;
    Sleeper& sleeper;
    StatusLocalControlPlane& localControlPlane;
    StatusAgentCoordinator& coordinator;
    StatusControllerWindow& controllerWindow;
    StatusDesktop& desktop;
    // How long a browser sign-in waits for its callback.
    std::chrono::milliseconds callbackTimeout{8000};
  };

  StatusMenuAccount(StatusMenuSite& site, Dependencies dependencies);
  ~StatusMenuAccount();
  StatusMenuAccount(const StatusMenuAccount&) = delete;
  StatusMenuAccount& operator=(const StatusMenuAccount&) = delete;

  // Refreshes now and then every minute.
  void start();
  asio::awaitable<void> refreshAccountStatus();
  // The account item: sign-in while signed out, the account page otherwise.
  void openAccountPage();
  void handleAccountCallback(const std::string& url);
  asio::awaitable<void> signOutAccountFromMenu();
  bool latestAccountIsSignedIn() const { return latestAccountIsSignedIn_; }

 private:
  void renderAccount(const AccountPresentation& account);
  void handleAccountOpenResult(bool success, std::optional<std::string> message, std::uint64_t attempt,
                               bool accountPage, std::string url);
  void startAccountCallbackWatchdog(std::uint64_t attempt, std::string url);
  asio::awaitable<void> finishAccountSignIn(std::string url);
  asio::awaitable<void> refreshAfterAccountPage();
  asio::awaitable<void> callbackWatchdog(std::uint64_t attempt, std::uint64_t generation, std::string url);
  bool accountTransitionBlocked() const;
  void setAccountDiagnostic(std::string phase, std::string detail);
  void postAccountSessionChanged();

  StatusMenuSite& site_;
  Dependencies d_;
  MainRepeatingTimer refreshTimer_;
  std::optional<std::uint64_t> accountOpenAttemptID_;
  std::uint64_t nextAttemptID_ = 0;
  std::uint64_t watchdogGeneration_ = 0;
  bool latestAccountIsSignedIn_ = false;
  std::optional<std::string> latestAccountEmail_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantrel
