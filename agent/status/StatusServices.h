#pragma once
// What the status menu controller works with, as interfaces: the local
// control plane, the cloud coordinator (its loop and the host's account),
// the controller window, the status window and overlay it shows, and the
// desktop (pasteboard, browser, file manager, notifications, alerts). Start-up
// adapts the real objects to them (agent/app/StatusServiceAdapters.h); tests
// give fakes.
//
// Everything here is called on the main actor. Include only from async code
// (pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/host/AgentRuntimeStatus.h"
#include "agent/host/HostAccount.h"
#include "agent/local/EmergencyStop.h"
#include "agent/local/LocalNetworkControlPlane.h"
#include "agent/local/LocalReplyRecords.h"
#include "agent/local/OwnerApprovalActions.h"
#include "agent/status/StatusWindowModel.h"
#include "core/model/Account.h"
#include "core/util/Result.h"

namespace vantrel {

// Why the owner's pairing reset did not take.
enum class PairingResetFailure { sessionActive, failed };

class StatusLocalControlPlane {
 public:
  virtual ~StatusLocalControlPlane() = default;

  virtual LocalNetworkRuntimeStatus status() const = 0;
  virtual void start() = 0;
  virtual asio::awaitable<void> stop() = 0;
  virtual asio::awaitable<void> endAllSessions(std::string reason) = 0;
  virtual asio::awaitable<SecurityEmergencyStopResponse> emergencyStop(EmergencyStopRequest request) = 0;
  // `failed`: the reason is in the status's last error.
  virtual Status<PairingResetFailure> resetPairingCode() = 0;
  // A local session, a local authorization session, or one the coordinator serves.
  virtual bool hasActiveSessions() const = 0;

  // Over every current approval credential, in order.
  virtual std::vector<PendingControllerSummary> pendingControllerSummaries() const = 0;
  virtual std::vector<ApprovedControllerSummary> approvedControllerSummaries() const = 0;
  virtual Status<ControllerApprovalActionError> approveControllerKey(const std::string& credentialId,
                                                                     const std::string& fingerprint) = 0;
  virtual Status<ControllerApprovalActionError> refuseControllerKey(const std::string& credentialId,
                                                                    const std::string& fingerprint) = 0;
  virtual Status<ControllerApprovalActionError> revokeControllerKey(const std::string& credentialId,
                                                                    const std::string& fingerprint) = 0;
  // Every waiting key at once, as many refusals.
  virtual Status<ControllerApprovalActionError> refuseAllPendingControllers() = 0;

  virtual asio::awaitable<void> recoverNativeAccountTransition() = 0;
  // A native-account transition is recorded, or it could not be read.
  virtual bool nativeAccountTransitionBlocked() const = 0;
  virtual void setAccountDiagnostic(LocalUserActionDiagnostic diagnostic) = 0;
  virtual void setUpdateDiagnostic(LocalUserActionDiagnostic diagnostic) = 0;

  // Set once by the menu controller.
  virtual void setOnStatusChange(std::function<void(const LocalNetworkRuntimeStatus&)> callback) = 0;
  virtual void setOnControllerApprovalsChange(std::function<void()> callback) = 0;
  virtual void setIsHostControlledExternally(std::function<bool()> callback) = 0;
};

class StatusAgentCoordinator {
 public:
  virtual ~StatusAgentCoordinator() = default;

  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void emergencyStop() = 0;
  virtual void setStatus(AgentRuntimeStatus status) = 0;
  // The hosted agent's credential; a failure is ignored.
  virtual void deleteAgentToken() = 0;
  virtual void setOnStatusChange(std::function<void(const AgentRuntimeStatus&)> callback) = 0;

  virtual bool hasAccountSession() = 0;
  virtual asio::awaitable<HostAccountResult<VantrelAccountMeResponse>> fetchAccount() = 0;
  virtual HostAccountResult<std::string> prepareAccountSignInURL() = 0;
  virtual asio::awaitable<HostAccountResult<NativeAccountSignInOutcome>> completeAccountSignIn(std::string url) = 0;
  virtual asio::awaitable<HostAccountResult<VantrelAccountMeResponse>> confirmAccountReplacement() = 0;
  virtual asio::awaitable<void> cancelAccountReplacement() = 0;
  virtual asio::awaitable<HostAccountStatus> signOutAccount() = 0;
  // The browser could not open the sign-in: the attempt and anything in
  // flight are abandoned (the lifecycle generation moves, the pending
  // attempt is cleared).
  virtual void abandonSignInAttempt() = 0;
};

// The controller window of this host (the host driving another host); it
// comes with the viewer. Its model hears of account changes.
class StatusControllerWindow {
 public:
  virtual ~StatusControllerWindow() = default;
  virtual void showWindowAndActivate() = 0;
  // On screen now (the owner opened it).
  virtual bool isVisible() const { return false; }
  virtual void reloadAccountSession() = 0;
  virtual void recordAccountRefreshFailure(const std::string& message) = 0;
  virtual asio::awaitable<void> refreshAccount() = 0;
  // The account session of this host changed (signed in, failed, signed out).
  virtual void accountSessionChanged() = 0;
  // This host began a sign-in of its own: the browser's next callback is
  // this host's, not one the window started.
  virtual void hostSignInStarted() {}
};

// The window of the status interface. Rendering goes through `show`; the
// buttons come back through the controller's window actions.
class StatusWindowView {
 public:
  virtual ~StatusWindowView() = default;
  virtual void show(const StatusWindowModel& model) = 0;
  // Brings it to the front as a regular window.
  virtual void present() = 0;
  virtual bool isVisible() const = 0;
};

// One alert: a title, a message, its buttons (at least one) and a style.
struct StatusAlert {
  enum class Style { informational, warning };
  std::string title;
  std::string message;
  std::vector<std::string> buttons{"OK"};
  Style style = Style::informational;
  // The first button is destructive (marked so).
  bool destructiveFirst = false;
  // False for an alert the owner did not ask for: it comes up without taking
  // the keyboard, so keys meant for another window (the owner's or a
  // controller's) cannot answer it.
  bool takesFocus = true;
};

// What the desktop does for the menu.
class StatusDesktop {
 public:
  virtual ~StatusDesktop() = default;
  // Replaces the clipboard's text.
  virtual void copyText(const std::string& text) = 0;
  // Opens a URL (the browser for web addresses) and reports once whether it
  // could, with the system's message when not.
  virtual void openURL(const std::string& url,
                       std::function<void(bool success, std::optional<std::string> message)> completion) = 0;
  // Shows the file selected in the file manager, or opens a folder.
  virtual void revealFile(const std::string& path) = 0;
  virtual void openFolder(const std::string& path) = 0;
  // Posts a user notification now.
  virtual void notify(const std::string& title, const std::string& body, const std::string& identifier) = 0;
  // Shows an alert; `answer` gets the chosen button's index once dismissed.
  virtual void presentAlert(StatusAlert alert, std::function<void(int button)> answer) = 0;
  // The running application's path, for texts.
  virtual std::string applicationPath() const = 0;
  // Quits the agent for real.
  virtual void fullQuit() = 0;
};

// The pill shown on every screen during a local session.
class StatusSessionOverlay {
 public:
  virtual ~StatusSessionOverlay() = default;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void setOnDisconnect(std::function<void()> callback) = 0;
  virtual void setOnLockDown(std::function<void()> callback) = 0;
};

// The private-mesh set-up window.
struct PrivateMeshSetupPresentation {
  std::string url;
  std::string routeCode;
  std::string serveCommand;
  enum class ServeStatus { running, notRunning, unknown };
  ServeStatus serveStatus = ServeStatus::unknown;
};
class PrivateMeshSetupView {
 public:
  virtual ~PrivateMeshSetupView() = default;
  // Replaces any earlier set-up window with a new one.
  virtual void show(const PrivateMeshSetupPresentation& presentation) = 0;
};

}  // namespace vantrel
