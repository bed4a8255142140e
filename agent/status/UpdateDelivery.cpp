#include "agent/status/UpdateDelivery.h"

#include "agent/status/StatusWindowModel.h"

namespace vantrel {

ManualRecoveryTexts displayedRecoveryTexts(const std::string& updateLogPath, const std::string& home) {
  return manualRecoveryTexts(displayBundlePath(updateLogPath, home));
}

bool MacAgentControllerUpdateRecoveryState::publishBlockedRecoveryGate(std::optional<MacAgentManualDeliveryGate> gate,
                                                                       std::optional<std::uint64_t> expectedRevision) {
  if (expectedRevision && *expectedRevision != revision_) return false;
  if (gate == gate_) return true;
  gate_ = std::move(gate);
  ++revision_;  // unsigned: wraps to 0 past the top
  // A copy: an observer may remove itself.
  auto observers = observers_;
  for (const auto& [id, observer] : observers) observer();
  return true;
}

std::uint64_t MacAgentControllerUpdateRecoveryState::addObserver(std::function<void()> observer) {
  const std::uint64_t id = ++nextObserver_;
  observers_.emplace(id, std::move(observer));
  return id;
}

void MacAgentControllerUpdateRecoveryState::removeObserver(std::uint64_t id) { observers_.erase(id); }

}  // namespace vantrel
