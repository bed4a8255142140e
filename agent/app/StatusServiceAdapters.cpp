#include "agent/app/StatusServiceAdapters.h"

#include "agent/coordinator/AgentCoordinator.h"
#include "agent/local/NativeAccountTransitions.h"
#include "core/concurrency/AwaitCallback.h"

namespace vantrel {

namespace {

Status<ControllerApprovalActionError> kindOf(const OwnerApprovalActions::Outcome& outcome) {
  if (outcome.ok()) return {};
  return Unexpected{outcome.error().kind};
}

}  // namespace

LocalNetworkRuntimeStatus LocalControlPlaneStatusAdapter::status() const { return plane_.status(); }

void LocalControlPlaneStatusAdapter::start() { plane_.start(); }

asio::awaitable<void> LocalControlPlaneStatusAdapter::stop() {
  co_await awaitCallback([this](std::function<void()> resume) { plane_.stop(std::move(resume)); });
}

// The start functions capture only plain pointers: GCC 12 destroys
// non-trivial captures of a temporary inside co_await twice.
asio::awaitable<void> LocalControlPlaneStatusAdapter::endAllSessions(std::string reason) {
  std::string* held = &reason;
  auto start = [this, held](std::function<void()> resume) {
    plane_.endAllSessions(std::move(*held), [resume = std::move(resume)](std::vector<std::string>) { resume(); });
  };
  co_await awaitCallback(std::move(start));
}

asio::awaitable<SecurityEmergencyStopResponse> LocalControlPlaneStatusAdapter::emergencyStop(
    EmergencyStopRequest request) {
  EmergencyStopRequest* held = &request;
  auto start = [this, held](std::function<void(SecurityEmergencyStopResponse)> resume) {
    plane_.emergencyStop(std::move(*held), std::move(resume));
  };
  SecurityEmergencyStopResponse reply = co_await awaitCallback<SecurityEmergencyStopResponse>(std::move(start));
  co_return reply;
}

Status<PairingResetFailure> LocalControlPlaneStatusAdapter::resetPairingCode() {
  if (plane_.ownerApprovalActions().hasActiveSessions()) return Unexpected{PairingResetFailure::sessionActive};
  if (!plane_.resetPairingCode()) return Unexpected{PairingResetFailure::failed};
  return {};
}

bool LocalControlPlaneStatusAdapter::hasActiveSessions() const {
  return plane_.ownerApprovalActions().hasActiveSessions();
}

std::vector<PendingControllerSummary> LocalControlPlaneStatusAdapter::pendingControllerSummaries() const {
  return plane_.ownerApprovalActions().pendingControllerSummaries();
}

std::vector<ApprovedControllerSummary> LocalControlPlaneStatusAdapter::approvedControllerSummaries() const {
  return plane_.ownerApprovalActions().approvedControllerSummaries();
}

Status<ControllerApprovalActionError> LocalControlPlaneStatusAdapter::approveControllerKey(
    const std::string& credentialId, const std::string& fingerprint) {
  return kindOf(plane_.ownerApprovalActions().approveControllerKey(credentialId, fingerprint));
}

Status<ControllerApprovalActionError> LocalControlPlaneStatusAdapter::refuseControllerKey(
    const std::string& credentialId, const std::string& fingerprint) {
  return kindOf(plane_.ownerApprovalActions().refuseControllerKey(credentialId, fingerprint));
}

Status<ControllerApprovalActionError> LocalControlPlaneStatusAdapter::revokeControllerKey(
    const std::string& credentialId, const std::string& fingerprint) {
  return kindOf(plane_.ownerApprovalActions().revokeControllerKey(credentialId, fingerprint));
}

Status<ControllerApprovalActionError> LocalControlPlaneStatusAdapter::refuseAllPendingControllers() {
  auto refused = plane_.ownerApprovalActions().refuseAllPendingControllers();
  if (refused.ok()) return {};
  return Unexpected{refused.error().kind};
}

asio::awaitable<void> LocalControlPlaneStatusAdapter::recoverNativeAccountTransition() {
  if (auto transitions = plane_.nativeAccountTransitions()) co_await transitions->recoverNativeAccountTransition();
}

bool LocalControlPlaneStatusAdapter::nativeAccountTransitionBlocked() const {
  auto transitions = plane_.nativeAccountTransitions();
  return transitions && (transitions->transition().has_value() || transitions->isTransitionUnreadable());
}

void LocalControlPlaneStatusAdapter::setAccountDiagnostic(LocalUserActionDiagnostic diagnostic) {
  plane_.setAccountDiagnostic(std::move(diagnostic));
}

void LocalControlPlaneStatusAdapter::setUpdateDiagnostic(LocalUserActionDiagnostic diagnostic) {
  plane_.setUpdateDiagnostic(std::move(diagnostic));
}

void LocalControlPlaneStatusAdapter::setOnStatusChange(std::function<void(const LocalNetworkRuntimeStatus&)> callback) {
  plane_.onStatusChange = std::move(callback);
}

void LocalControlPlaneStatusAdapter::setOnControllerApprovalsChange(std::function<void()> callback) {
  plane_.onControllerApprovalsChange = std::move(callback);
}

void LocalControlPlaneStatusAdapter::setIsHostControlledExternally(std::function<bool()> callback) {
  plane_.isHostControlledExternally = std::move(callback);
}

void CoordinatorStatusAdapter::start() { coordinator_.start(); }

void CoordinatorStatusAdapter::stop() { coordinator_.stop(); }

void CoordinatorStatusAdapter::emergencyStop() { coordinator_.emergencyStop(); }

void CoordinatorStatusAdapter::setStatus(AgentRuntimeStatus status) { coordinator_.setStatus(std::move(status)); }

void CoordinatorStatusAdapter::deleteAgentToken() { (void)tokenStore_.remove(VantrelTokenKey::agentToken); }

void CoordinatorStatusAdapter::setOnStatusChange(std::function<void(const AgentRuntimeStatus&)> callback) {
  coordinator_.onStatusChange = std::move(callback);
}

bool CoordinatorStatusAdapter::hasAccountSession() { return coordinator_.hasAccountSession(); }

asio::awaitable<HostAccountResult<VantrelAccountMeResponse>> CoordinatorStatusAdapter::fetchAccount() {
  return coordinator_.fetchAccount();
}

HostAccountResult<std::string> CoordinatorStatusAdapter::prepareAccountSignInURL() {
  return coordinator_.prepareAccountSignInURL();
}

asio::awaitable<HostAccountResult<NativeAccountSignInOutcome>> CoordinatorStatusAdapter::completeAccountSignIn(
    std::string url) {
  return coordinator_.completeAccountSignIn(std::move(url));
}

asio::awaitable<HostAccountResult<VantrelAccountMeResponse>> CoordinatorStatusAdapter::confirmAccountReplacement() {
  return coordinator_.confirmAccountReplacement();
}

asio::awaitable<void> CoordinatorStatusAdapter::cancelAccountReplacement() {
  return coordinator_.cancelAccountReplacement();
}

asio::awaitable<HostAccountStatus> CoordinatorStatusAdapter::signOutAccount() { return coordinator_.signOutAccount(); }

void CoordinatorStatusAdapter::abandonSignInAttempt() { coordinator_.account().abandonSignInAttempt(); }

}  // namespace vantrel
