#include "agent/status/StatusMenuSecurity.h"

#include "agent/status/AgentStatusWindowController.h"
#include "agent/status/StatusTexts.h"
#include "core/util/PrivateFile.h"

namespace vantrel {

namespace {
using I = StatusMenuItem;
}

StatusMenuSecurity::StatusMenuSecurity(StatusMenuSite& site, Dependencies dependencies)
    : site_(site), d_(std::move(dependencies)), accessLog_(d_.accessLogPath), accessLogTimer_(d_.main, d_.sleeper) {}

StatusMenuSecurity::~StatusMenuSecurity() { *alive_ = false; }

void StatusMenuSecurity::start() {
  auto poll = [this] { pollCaddyAccessLog(); };
  accessLogTimer_.start(kAccessLogInterval, poll);
  poll();
}

void StatusMenuSecurity::applySecuritySnapshot(const SecurityAuditResponse& snapshot) {
  latestSecuritySnapshot_ = snapshot;
  AgentStatusWindowController& statusWindow = site_.statusWindow();
  statusWindow.setLatestSecuritySnapshot(snapshot);
  statusWindow.applySecuritySnapshot();
  statusWindow.refreshReadinessPanel();
  StatusMenuModel& menu = site_.editableMenu();
  menu[I::securitySummary].title = securitySummaryTitle(snapshot);
  if (!snapshot.events.empty()) postSecurityNotification(snapshot.events.front());
  const bool blockable = d_.securityAuditStore.lastBlockablePeerAddress().has_value();
  menu[I::blockLastPeerOneHour].enabled = blockable;
  menu[I::blockLastPeerForever].enabled = blockable;
  menu[I::clearExpiredBlocks].enabled = true;
  site_.menuChanged();
}

void StatusMenuSecurity::postSecurityNotification(const SecurityAuditEvent& event) {
  if (lastNotifiedSecurityEventId_ == event.id) return;
  auto body = securityNotificationText(event);
  if (!body) return;
  lastNotifiedSecurityEventId_ = event.id;
  d_.desktop.notify("Vantrel Security", *body, event.id);
}

void StatusMenuSecurity::refreshControllerApprovals() {
  pendingControllerSummaries_ = d_.localControlPlane.pendingControllerSummaries();
  approvedControllerSummaries_ = d_.localControlPlane.approvedControllerSummaries();
  const bool sessionActive = d_.localControlPlane.hasActiveSessions();
  StatusMenuModel& menu = site_.editableMenu();
  menu[I::controllers].title =
      controllersMenuTitle(pendingControllerSummaries_.size(), approvedControllerSummaries_.size());
  menu.controllers = controllersSubmenu(pendingControllerSummaries_, approvedControllerSummaries_, sessionActive);
  site_.menuChanged();
}

void StatusMenuSecurity::performControllersEntry(std::size_t index) {
  const StatusMenuModel& menu = site_.editableMenu();
  if (index >= menu.controllers.size()) return;
  const ControllersSubmenuEntry entry = menu.controllers[index];
  if (entry.separator || !entry.enabled) return;
  approvalAction(entry.action, entry.tag);
}

void StatusMenuSecurity::approvalAction(ControllersSubmenuEntry::Action action, int tag) {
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
  } else if (action == Action::refuseAll) {
    outcome = d_.localControlPlane.refuseAllPendingControllers();
  } else if (action == Action::revoke) {
    if (index >= approvedControllerSummaries_.size()) return;
    const ApprovedControllerSummary summary = approvedControllerSummaries_[index];
    outcome = d_.localControlPlane.revokeControllerKey(summary.credentialId, summary.fingerprint);
  } else {
    return;
  }
  if (outcome) return;  // the plane's approvals callback rebuilds the submenu
  if (outcome.error() == ControllerApprovalActionError::sessionActive) {
    site_.sessionActiveAlert();
  } else {
    refreshControllerApprovals();
  }
}

void revealFileOrFolder(StatusDesktop& desktop, const std::filesystem::path& file) {
  (void)createPrivateDirectories(file.parent_path());
  std::error_code error;
  if (std::filesystem::exists(file, error)) {
    desktop.revealFile(file.string());
  } else {
    desktop.openFolder(file.parent_path().string());
  }
}

void StatusMenuSecurity::blockLastPeer(std::optional<std::int64_t> seconds, std::string reason) {
  auto address = d_.securityAuditStore.lastBlockablePeerAddress();
  if (!address) return;
  (void)d_.securityAuditStore.block(*address, seconds, std::move(reason));
}

void StatusMenuSecurity::openSecurityLog() { revealFileOrFolder(d_.desktop, d_.securityAuditStore.storagePath()); }
void StatusMenuSecurity::openAccessLog() { revealFileOrFolder(d_.desktop, accessLog_.path()); }

asio::awaitable<void> StatusMenuSecurity::emergencyLockdown() {
  auto alive = alive_;
  EmergencyStopRequest request{true, true, std::string("Emergency lockdown from Mac menu"), "mac-menu", "mac-agent"};
  co_await d_.localControlPlane.emergencyStop(std::move(request));
  if (!*alive) co_return;
  applySecuritySnapshot(d_.securityAuditStore.response(100));
}

void StatusMenuSecurity::pruneSecurityLog() {
  d_.securityAuditStore.prune(true);
  d_.securityAuditStore.clearExpiredBlocks(true);
  applySecuritySnapshot(d_.securityAuditStore.response(100));
}

void StatusMenuSecurity::clearExpiredBlocks() {
  d_.securityAuditStore.clearExpiredBlocks(true);
  applySecuritySnapshot(d_.securityAuditStore.response(100));
}

void StatusMenuSecurity::pollCaddyAccessLog() {
  for (const AccessLogEvent& event : accessLog_.poll()) {
    d_.securityAuditStore.record(event.remoteAddress, event.route, event.method, event.path, event.outcome,
                                 event.detail);
  }
}

}  // namespace vantrel
