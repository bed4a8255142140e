#pragma once
// Stand-ins for what the status menu controller works with: each records
// what it was asked and answers as the test sets it up. Include only from
// async test code.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/status/ControlledSessionOverlayController.h"
#include "agent/status/StatusServices.h"
#include "agent/status/UpdateDelivery.h"
#include "core/concurrency/AwaitCallback.h"

namespace vantrel::test {

class FakeLocalControlPlane final : public StatusLocalControlPlane {
 public:
  LocalNetworkRuntimeStatus current;
  std::vector<std::string> calls;
  std::vector<EmergencyStopRequest> emergencyStops;
  std::vector<PendingControllerSummary> pending;
  std::vector<ApprovedControllerSummary> approved;
  bool sessionsActive = false;
  std::optional<ControllerApprovalActionError> approvalFailure;
  std::optional<PairingResetFailure> resetFailure;
  bool transitionBlocked = false;
  std::optional<LocalUserActionDiagnostic> accountDiagnostic;
  std::optional<LocalUserActionDiagnostic> updateDiagnostic;
  // Set: stop() waits until the test calls it.
  bool holdStop = false;
  std::function<void()> finishStop;

  std::function<void(const LocalNetworkRuntimeStatus&)> onStatusChange;
  std::function<void()> onApprovalsChange;
  std::function<bool()> isHostControlledExternally;

  // Publishes a status as the plane would.
  void publish(LocalNetworkRuntimeStatus status) {
    current = std::move(status);
    if (onStatusChange) onStatusChange(current);
  }

  LocalNetworkRuntimeStatus status() const override { return current; }
  void start() override {
    calls.push_back("start");
    current.isRunning = true;
    current.port = 57852;
    if (onStatusChange) onStatusChange(current);
  }
  asio::awaitable<void> stop() override {
    calls.push_back("stop");
    if (holdStop) {
      co_await awaitCallback([this](std::function<void()> resume) { finishStop = std::move(resume); });
    }
    current.isRunning = false;
    if (onStatusChange) onStatusChange(current);
  }
  asio::awaitable<void> endAllSessions(std::string reason) override {
    calls.push_back("endAllSessions:" + reason);
    current.activeSessions = 0;
    co_return;
  }
  asio::awaitable<SecurityEmergencyStopResponse> emergencyStop(EmergencyStopRequest request) override {
    calls.push_back("emergencyStop:" + request.reason.value_or(""));
    emergencyStops.push_back(request);
    current.activeSessions = 0;
    co_return SecurityEmergencyStopResponse{};
  }
  Status<PairingResetFailure> resetPairingCode() override {
    calls.push_back("resetPairingCode");
    if (resetFailure) return Unexpected{*resetFailure};
    current.pairingCode = "87654321";
    current.pairingLocked = false;
    return {};
  }
  bool hasActiveSessions() const override { return sessionsActive; }
  std::vector<PendingControllerSummary> pendingControllerSummaries() const override { return pending; }
  std::vector<ApprovedControllerSummary> approvedControllerSummaries() const override { return approved; }
  Status<ControllerApprovalActionError> approveControllerKey(const std::string& id, const std::string& fp) override {
    return act("approve", id, fp);
  }
  Status<ControllerApprovalActionError> refuseControllerKey(const std::string& id, const std::string& fp) override {
    return act("refuse", id, fp);
  }
  Status<ControllerApprovalActionError> revokeControllerKey(const std::string& id, const std::string& fp) override {
    return act("revoke", id, fp);
  }
  Status<ControllerApprovalActionError> refuseAllPendingControllers() override { return act("refuseAll", "", ""); }
  asio::awaitable<void> recoverNativeAccountTransition() override {
    calls.push_back("recoverNativeAccountTransition");
    co_return;
  }
  bool nativeAccountTransitionBlocked() const override { return transitionBlocked; }
  void setAccountDiagnostic(LocalUserActionDiagnostic d) override { accountDiagnostic = std::move(d); }
  void setUpdateDiagnostic(LocalUserActionDiagnostic d) override { updateDiagnostic = std::move(d); }
  void setOnStatusChange(std::function<void(const LocalNetworkRuntimeStatus&)> c) override {
    onStatusChange = std::move(c);
  }
  void setOnControllerApprovalsChange(std::function<void()> c) override { onApprovalsChange = std::move(c); }
  void setIsHostControlledExternally(std::function<bool()> c) override { isHostControlledExternally = std::move(c); }

  std::size_t count(const std::string& call) const {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
  }

 private:
  Status<ControllerApprovalActionError> act(const std::string& what, const std::string& id, const std::string& fp) {
    calls.push_back(what + ":" + id + ":" + fp);
    if (approvalFailure) return Unexpected{*approvalFailure};
    return {};
  }
};

class FakeCoordinator final : public StatusAgentCoordinator {
 public:
  std::vector<std::string> calls;
  AgentRuntimeStatus current = AgentRuntimeStatus::initial();
  std::function<void(const AgentRuntimeStatus&)> onStatusChange;

  bool accountSession = false;
  std::deque<HostAccountResult<VantrelAccountMeResponse>> fetchAnswers;
  std::optional<HostAccountResult<std::string>> signInURL;
  std::deque<HostAccountResult<NativeAccountSignInOutcome>> completeAnswers;
  std::optional<HostAccountResult<VantrelAccountMeResponse>> confirmAnswer;
  std::deque<HostAccountStatus> signOutAnswers;

  void start() override { calls.push_back("start"); }
  void stop() override { calls.push_back("stop"); }
  void emergencyStop() override { calls.push_back("emergencyStop"); }
  void setStatus(AgentRuntimeStatus status) override {
    calls.push_back("setStatus");
    current = std::move(status);
  }
  void deleteAgentToken() override { calls.push_back("deleteAgentToken"); }
  void setOnStatusChange(std::function<void(const AgentRuntimeStatus&)> c) override { onStatusChange = std::move(c); }

  bool hasAccountSession() override { return accountSession; }
  asio::awaitable<HostAccountResult<VantrelAccountMeResponse>> fetchAccount() override {
    calls.push_back("fetchAccount");
    auto answer = next(fetchAnswers, HostAccountResult<VantrelAccountMeResponse>(Unexpected{AccountSignInError{}}));
    co_return answer;
  }
  HostAccountResult<std::string> prepareAccountSignInURL() override {
    calls.push_back("prepareAccountSignInURL");
    return signInURL.value_or(HostAccountResult<std::string>("https://vantrel.app/account/sign-in?returnTo=x"));
  }
  asio::awaitable<HostAccountResult<NativeAccountSignInOutcome>> completeAccountSignIn(std::string url) override {
    calls.push_back("completeAccountSignIn:" + url);
    auto answer =
        next(completeAnswers, HostAccountResult<NativeAccountSignInOutcome>(Unexpected{AccountSignInError{}}));
    co_return answer;
  }
  asio::awaitable<HostAccountResult<VantrelAccountMeResponse>> confirmAccountReplacement() override {
    calls.push_back("confirmAccountReplacement");
    co_return confirmAnswer.value_or(HostAccountResult<VantrelAccountMeResponse>(Unexpected{AccountSignInError{}}));
  }
  asio::awaitable<void> cancelAccountReplacement() override {
    calls.push_back("cancelAccountReplacement");
    co_return;
  }
  asio::awaitable<HostAccountStatus> signOutAccount() override {
    calls.push_back("signOutAccount");
    auto answer = next(signOutAnswers, HostAccountStatus(std::monostate{}));
    if (answer) accountSession = false;
    co_return answer;
  }
  void abandonSignInAttempt() override { calls.push_back("abandonSignInAttempt"); }

  std::size_t count(const std::string& call) const {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
  }

 private:
  template <class T>
  static T next(std::deque<T>& answers, T fallback) {
    if (answers.empty()) return fallback;
    T answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
};

class FakeControllerWindow final : public StatusControllerWindow {
 public:
  std::vector<std::string> calls;
  void showWindowAndActivate() override { calls.push_back("show"); }
  void reloadAccountSession() override { calls.push_back("reloadAccountSession"); }
  void recordAccountRefreshFailure(const std::string& message) override {
    calls.push_back("recordAccountRefreshFailure:" + message);
  }
  asio::awaitable<void> refreshAccount() override {
    calls.push_back("refreshAccount");
    co_return;
  }
  void accountSessionChanged() override { calls.push_back("accountSessionChanged"); }
};

class FakeStatusWindowView final : public StatusWindowView {
 public:
  StatusWindowModel shown;
  int presented = 0;
  void show(const StatusWindowModel& model) override { shown = model; }
  void present() override { ++presented; }
  bool isVisible() const override { return presented > 0; }
};

class FakeDesktop final : public StatusDesktop {
 public:
  struct Notification {
    std::string title, body, identifier;
  };
  struct Opening {
    std::string url;
    std::function<void(bool, std::optional<std::string>)> completion;
  };
  struct ShownAlert {
    StatusAlert alert;
    std::function<void(int)> answer;
  };
  std::optional<std::string> clipboard;
  std::vector<Opening> opened;
  std::vector<std::string> revealed;
  std::vector<std::string> openedFolders;
  std::vector<Notification> notifications;
  std::vector<ShownAlert> alerts;
  int quits = 0;
  std::string appPath = "/home/owner/.local/opt/vantrel/vantrel";

  void copyText(const std::string& text) override { clipboard = text; }
  void openURL(const std::string& url, std::function<void(bool, std::optional<std::string>)> completion) override {
    opened.push_back({url, std::move(completion)});
  }
  void revealFile(const std::string& path) override { revealed.push_back(path); }
  void openFolder(const std::string& path) override { openedFolders.push_back(path); }
  void notify(const std::string& title, const std::string& body, const std::string& identifier) override {
    notifications.push_back({title, body, identifier});
  }
  void presentAlert(StatusAlert alert, std::function<void(int)> answer) override {
    alerts.push_back({std::move(alert), std::move(answer)});
  }
  std::string applicationPath() const override { return appPath; }
  void fullQuit() override { ++quits; }

  // Answers the oldest open alert.
  void answer(int button) {
    ASSERT_FALSE(alerts.empty());
    auto answer = std::move(alerts.front().answer);
    alerts.erase(alerts.begin());
    if (answer) answer(button);
  }
  std::vector<std::string> alertTitles() const {
    std::vector<std::string> titles;
    for (const auto& a : alerts) titles.push_back(a.alert.title);
    return titles;
  }
};

class FakeOverlay final : public StatusSessionOverlay {
 public:
  int shows = 0;
  int hides = 0;
  bool visible = false;
  std::function<void()> onDisconnect;
  std::function<void()> onLockDown;
  void show() override {
    ++shows;
    visible = true;
  }
  void hide() override {
    ++hides;
    visible = false;
  }
  void setOnDisconnect(std::function<void()> c) override { onDisconnect = std::move(c); }
  void setOnLockDown(std::function<void()> c) override { onLockDown = std::move(c); }
};

class FakePrivateMeshView final : public PrivateMeshSetupView {
 public:
  std::vector<PrivateMeshSetupPresentation> shown;
  void show(const PrivateMeshSetupPresentation& p) override { shown.push_back(p); }
};

// A discovery offering `version` (`build`) at `url`, already validated.
inline MacAgentManualDeliveryDiscovery availableDiscovery(std::string version, std::string build, std::string url) {
  MacAgentManualDeliveryDiscovery discovery;
  discovery.kind = MacAgentManualDeliveryDiscovery::Kind::available;
  discovery.manifest.version = std::move(version);
  discovery.manifest.build = std::move(build);
  discovery.manifest.downloadURL = url;
  discovery.url = std::move(url);
  return discovery;
}

class FakeManualDelivery final : public MacAgentManualDeliveryCoordinating {
 public:
  std::deque<MacAgentManualDeliveryDiscovery> discoveries;
  MacAgentManualDeliveryGate gate;
  Result<std::string, std::string> downloadURL = std::string("https://updates.vantrel.app/Vantrel.dmg");
  int discovers = 0;
  // Set: discover() waits until the test calls it.
  bool holdDiscover = false;
  std::vector<std::function<void()>> releaseDiscover;

  int gateReads = 0;
  // Set: currentGate() waits until the test calls it, then answers `gate`.
  bool holdGate = false;
  std::vector<std::function<void()>> releaseGate;

  asio::awaitable<MacAgentManualDeliveryGate> currentGate() override {
    ++gateReads;
    if (holdGate) {
      co_await awaitCallback([this](std::function<void()> resume) { releaseGate.push_back(std::move(resume)); });
    }
    co_return gate;
  }
  asio::awaitable<MacAgentManualDeliveryDiscovery> discover() override {
    ++discovers;
    if (holdDiscover) {
      co_await awaitCallback([this](std::function<void()> resume) { releaseDiscover.push_back(std::move(resume)); });
    }
    MacAgentManualDeliveryDiscovery discovery;
    discovery.kind = MacAgentManualDeliveryDiscovery::Kind::upToDate;
    discovery.currentVersion = "1.0.0";
    discovery.currentBuild = "100";
    if (!discoveries.empty()) {
      discovery = discoveries.front();
      discoveries.pop_front();
    }
    co_return discovery;
  }
  Result<std::string, std::string> manualDownloadURL(const MacAgentUpdateManifest&) override { return downloadURL; }
};

}  // namespace vantrel::test
