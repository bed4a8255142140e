#pragma once
// What the update menu needs of update delivery beyond the coordinator: the
// recovery state shared with the controller window.
//
// Include only from async code (pulls in asio's coroutine types).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "agent/update/ManualDelivery.h"

namespace vantrel {

// The recovery texts as the menu and the update banners show them: the update
// log's path with the home folder written as "~".
ManualRecoveryTexts displayedRecoveryTexts(const std::string& updateLogPath, const std::string& home);

// The recovery gate shared with the controller window; its revision moves
// every time a different gate is published. Main actor.
class MacAgentControllerUpdateRecoveryState {
 public:
  MacAgentControllerUpdateRecoveryState() = default;
  // Starts at `revision` (tests of the wrap-around).
  explicit MacAgentControllerUpdateRecoveryState(std::uint64_t revision) : revision_(revision) {}
  const std::optional<MacAgentManualDeliveryGate>& blockedRecoveryGate() const { return gate_; }
  std::uint64_t revision() const { return revision_; }
  // False (and nothing changes) when `expectedRevision` is given and differs.
  bool publishBlockedRecoveryGate(std::optional<MacAgentManualDeliveryGate> gate,
                                  std::optional<std::uint64_t> expectedRevision = std::nullopt);

  // Told after each accepted change of the gate; the menu and the window's
  // banners each hold one.
  std::uint64_t addObserver(std::function<void()> observer);
  void removeObserver(std::uint64_t id);

 private:
  std::optional<MacAgentManualDeliveryGate> gate_;
  std::uint64_t revision_ = 0;
  std::map<std::uint64_t, std::function<void()>> observers_;
  std::uint64_t nextObserver_ = 0;
};

}  // namespace vantrel
