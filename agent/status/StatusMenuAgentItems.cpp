// The status menu's three agent items (start, reset pairing, stop) and the
// local emergency stop that the Stop item and the session overlay share:
// each renders the agent's and the plane's status again.
#include "agent/status/StatusMenuController.h"

namespace vantrel {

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
  overlay_.hide();
  applySecuritySnapshot(d_.securityAuditStore.response(100));
  renderAfterLocalStop();
  co_return response;
}

void StatusMenuController::renderAfterLocalStop() {
  applyLocalStatus(d_.localControlPlane.status());
  applyAgentStatus(localAgentRuntimeStatus(switches(), latestLocalStatus_));
}

}  // namespace vantrel
