// The status menu's security section: the monitor line and its
// notifications, the "Controllers" submenu (owner approvals), blocks, log
// upkeep, lockdown and the three agent items.
#include <asio/co_spawn.hpp>

#include "agent/status/StatusMenuController.h"
#include "agent/status/StatusSettings.h"
#include "core/util/PrivateFile.h"

namespace vantrel {

namespace {
using I = StatusMenuItem;
}

void StatusMenuController::applySecuritySnapshot(const SecurityAuditResponse& snapshot) {
  latestSecuritySnapshot_ = snapshot;
  statusWindow_->setLatestSecuritySnapshot(snapshot);
  statusWindow_->applySecuritySnapshot();
  statusWindow_->refreshReadinessPanel();
  menu_[I::securitySummary].title = securitySummaryTitle(snapshot);
  if (!snapshot.events.empty()) postSecurityNotification(snapshot.events.front());
  const bool blockable = d_.securityAuditStore.lastBlockablePeerAddress().has_value();
  menu_[I::blockLastPeerOneHour].enabled = blockable;
  menu_[I::blockLastPeerForever].enabled = blockable;
  menu_[I::clearExpiredBlocks].enabled = true;
  changed();
}

void StatusMenuController::postSecurityNotification(const SecurityAuditEvent& event) {
  if (lastNotifiedSecurityEventId_ == event.id) return;
  auto body = securityNotificationText(event);
  if (!body) return;
  lastNotifiedSecurityEventId_ = event.id;
  d_.desktop.notify("Vantrel Security", *body, event.id);
}

void StatusMenuController::refreshControllerApprovals() {
  pendingControllerSummaries_ = d_.localControlPlane.pendingControllerSummaries();
  approvedControllerSummaries_ = d_.localControlPlane.approvedControllerSummaries();
  const bool sessionActive = d_.localControlPlane.hasActiveSessions();
  menu_[I::controllers].title =
      controllersMenuTitle(pendingControllerSummaries_.size(), approvedControllerSummaries_.size());
  menu_.controllers = controllersSubmenu(pendingControllerSummaries_, approvedControllerSummaries_, sessionActive);
  changed();
}

void StatusMenuController::performControllersEntry(std::size_t index) {
  if (index >= menu_.controllers.size()) return;
  const ControllersSubmenuEntry entry = menu_.controllers[index];
  if (entry.separator || !entry.enabled) return;
  approvalAction(entry.action, entry.tag);
}

void StatusMenuController::approvalAction(ControllersSubmenuEntry::Action action, int tag) {
  using Action = ControllersSubmenuEntry::Action;
  if (tag < 0) return;
  const auto index = static_cast<std::size_t>(tag);
  Status<ControllerApprovalActionError> outcome;
  if (action == Action::approve || action == Action::refuse) {
    if (index >= pendingControllerSummaries_.size()) return;
    const PendingControllerSummary summary = pendingControllerSummaries_[index];
    outcome = action == Action::approve
                  ? d_.localControlPlane.approveControllerKey(summary.credentialId, summary.fingerprint)
                  : d_.localControlPlane.refuseControllerKey(summary.credentialId, summary.fingerprint);
  } else if (action == Action::revoke) {
    if (index >= approvedControllerSummaries_.size()) return;
    const ApprovedControllerSummary summary = approvedControllerSummaries_[index];
    outcome = d_.localControlPlane.revokeControllerKey(summary.credentialId, summary.fingerprint);
  } else {
    return;
  }
  if (outcome) return;  // the plane's approvals callback rebuilds the submenu
  if (outcome.error() == ControllerApprovalActionError::sessionActive) {
    sessionActiveAlert();
  } else {
    refreshControllerApprovals();
  }
}

void StatusMenuController::openFileOrFolder(const std::filesystem::path& file) {
  (void)createPrivateDirectories(file.parent_path());
  std::error_code error;
  if (std::filesystem::exists(file, error)) {
    d_.desktop.revealFile(file.string());
  } else {
    d_.desktop.openFolder(file.parent_path().string());
  }
}

void StatusMenuController::blockLastPeer(std::optional<std::int64_t> seconds, std::string reason) {
  auto address = d_.securityAuditStore.lastBlockablePeerAddress();
  if (!address) return;
  (void)d_.securityAuditStore.block(*address, seconds, std::move(reason));
}

void StatusMenuController::startAgent() {
  if (d_.cloudAgentEnabled) {
    d_.coordinator.start();
    applyAgentStatus(AgentRuntimeStatus::initial());
    return;
  }
  const ConnectionSwitches current = switches();
  if (current.localNetworkEnabled && current.incomingConnectionsEnabled) d_.localControlPlane.start();
  applyAgentStatus(localAgentRuntimeStatus(current, latestLocalStatus_));
}

void StatusMenuController::resetPairing() {
  if (!d_.cloudAgentEnabled) {
    auto reset = d_.localControlPlane.resetPairingCode();
    if (reset) {
      applyAgentStatus(localAgentRuntimeStatus(switches(), latestLocalStatus_));
    } else if (reset.error() == PairingResetFailure::sessionActive) {
      sessionActiveAlert();
    }
    return;
  }
  d_.coordinator.deleteAgentToken();
  d_.coordinator.setStatus(AgentRuntimeStatus::initial());
  d_.coordinator.start();
  applyAgentStatus(AgentRuntimeStatus::initial());
}

void StatusMenuController::stopAgent() {
  if (d_.cloudAgentEnabled) {
    d_.coordinator.emergencyStop();
    applyAgentStatus(latestStatus_);
    return;
  }
  spawn([](StatusMenuController* self) -> asio::awaitable<void> {
    std::string reason = "Emergency stop from Mac menu";
    co_await self->performLocalEmergencyStop(std::move(reason));
  }(this));
}

asio::awaitable<SecurityEmergencyStopResponse> StatusMenuController::performLocalEmergencyStop(std::string reason) {
  auto alive = alive_;
  EmergencyStopRequest request{true, true, std::move(reason), "mac-menu", "mac-agent"};
  SecurityEmergencyStopResponse response = co_await d_.localControlPlane.emergencyStop(std::move(request));
  if (!*alive) co_return response;
  d_.overlay.hide();
  applySecuritySnapshot(d_.securityAuditStore.response(100));
  applyLocalStatus(d_.localControlPlane.status());
  applyAgentStatus(localAgentRuntimeStatus(switches(), latestLocalStatus_));
  co_return response;
}

asio::awaitable<void> StatusMenuController::overlayDisconnect() {
  auto alive = alive_;
  std::string reason = "host_keyboard_disconnect";
  co_await d_.localControlPlane.endAllSessions(std::move(reason));
  if (!*alive) co_return;
  d_.overlay.hide();
  applyLocalStatus(d_.localControlPlane.status());
  applyAgentStatus(localAgentRuntimeStatus(switches(), latestLocalStatus_));
}

}  // namespace vantrel
