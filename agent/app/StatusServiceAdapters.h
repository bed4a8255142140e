#pragma once
// The host's real objects as the status menu controller sees them: the local
// control plane and the coordinator.
// Include only from async code (pulls in asio's coroutine types).

#include "agent/status/StatusServices.h"

namespace vantrel {

class AgentCoordinator;

class LocalControlPlaneStatusAdapter final : public StatusLocalControlPlane {
 public:
  explicit LocalControlPlaneStatusAdapter(LocalNetworkControlPlane& plane) : plane_(plane) {}

  LocalNetworkRuntimeStatus status() const override;
  void start() override;
  asio::awaitable<void> stop() override;
  asio::awaitable<void> endAllSessions(std::string reason) override;
  asio::awaitable<SecurityEmergencyStopResponse> emergencyStop(EmergencyStopRequest request) override;
  Status<PairingResetFailure> resetPairingCode() override;
  bool hasActiveSessions() const override;
  std::vector<PendingControllerSummary> pendingControllerSummaries() const override;
  std::vector<ApprovedControllerSummary> approvedControllerSummaries() const override;
  Status<ControllerApprovalActionError> approveControllerKey(const std::string& credentialId,
                                                             const std::string& fingerprint) override;
  Status<ControllerApprovalActionError> refuseControllerKey(const std::string& credentialId,
                                                            const std::string& fingerprint) override;
  Status<ControllerApprovalActionError> refuseAllPendingControllers() override;
  Status<ControllerApprovalActionError> revokeControllerKey(const std::string& credentialId,
                                                            const std::string& fingerprint) override;
  asio::awaitable<void> recoverNativeAccountTransition() override;
  bool nativeAccountTransitionBlocked() const override;
  void setAccountDiagnostic(LocalUserActionDiagnostic diagnostic) override;
  void setUpdateDiagnostic(LocalUserActionDiagnostic diagnostic) override;
  void setOnStatusChange(std::function<void(const LocalNetworkRuntimeStatus&)> callback) override;
  void setOnControllerApprovalsChange(std::function<void()> callback) override;
  void setIsHostControlledExternally(std::function<bool()> callback) override;

 private:
  LocalNetworkControlPlane& plane_;
};

class CoordinatorStatusAdapter final : public StatusAgentCoordinator {
 public:
  CoordinatorStatusAdapter(AgentCoordinator& coordinator, TokenStore& tokenStore)
      : coordinator_(coordinator), tokenStore_(tokenStore) {}

  void start() override;
  void stop() override;
  void emergencyStop() override;
  void setStatus(AgentRuntimeStatus status) override;
  void deleteAgentToken() override;
  void setOnStatusChange(std::function<void(const AgentRuntimeStatus&)> callback) override;
  bool hasAccountSession() override;
  asio::awaitable<HostAccountResult<VantrelAccountMeResponse>> fetchAccount() override;
  HostAccountResult<std::string> prepareAccountSignInURL() override;
  asio::awaitable<HostAccountResult<NativeAccountSignInOutcome>> completeAccountSignIn(std::string url) override;
  asio::awaitable<HostAccountResult<VantrelAccountMeResponse>> confirmAccountReplacement() override;
  asio::awaitable<void> cancelAccountReplacement() override;
  asio::awaitable<HostAccountStatus> signOutAccount() override;
  void abandonSignInAttempt() override;

 private:
  AgentCoordinator& coordinator_;
  TokenStore& tokenStore_;
};

}  // namespace vantrel
