#include "agent/status/UpdateDelivery.h"

#include <asio/any_io_executor.hpp>

#include "agent/update/UpdateErrors.h"
#include "core/concurrency/RunOn.h"

namespace vantrel {
namespace {

class UnavailableUpdateCheckCoordinator final : public MacAgentManualDeliveryCoordinating {
 public:
  UnavailableUpdateCheckCoordinator(UpdateOutcomeObservationReader observe, asio::any_io_executor executor)
      : observe_(std::move(observe)), executor_(std::move(executor)) {}

  asio::awaitable<MacAgentManualDeliveryGate> currentGate() override {
    // The observation takes the recovery lock and reads files: off the caller's actor.
    std::function<MacAgentManualDeliveryGate()> read = [observe = observe_] {
      try {
        return gateOf(observe());
      } catch (const MacAgentUpdateError& error) {
        return MacAgentManualDeliveryGate::unreadable(error.description());
      } catch (const std::exception& error) {
        return MacAgentManualDeliveryGate::unreadable(error.what());
      }
    };
    auto reading = runOn<MacAgentManualDeliveryGate>(executor_, std::move(read));
    co_return co_await std::move(reading);
  }

  asio::awaitable<MacAgentManualDeliveryDiscovery> discover() override {
    MacAgentManualDeliveryDiscovery discovery;
    auto reading = currentGate();
    auto gate = co_await std::move(reading);
    if (gate.kind != MacAgentManualDeliveryGate::Kind::allowed) {
      discovery.kind = MacAgentManualDeliveryDiscovery::Kind::blocked;
      discovery.gate = std::move(gate);
      co_return discovery;
    }
    discovery.kind = MacAgentManualDeliveryDiscovery::Kind::failed;
    discovery.text = "Update checks are not available in this build of Vantrel.";
    co_return discovery;
  }

  Result<std::string, std::string> manualDownloadURL(const MacAgentUpdateManifest&) override {
    return Unexpected{std::string("Manual downloads are not available in this build of Vantrel.")};
  }

 private:
  UpdateOutcomeObservationReader observe_;
  asio::any_io_executor executor_;
};

}  // namespace

std::unique_ptr<MacAgentManualDeliveryCoordinating> makeUnavailableUpdateCheckCoordinator(
    UpdateOutcomeObservationReader observe, asio::any_io_executor observationExecutor) {
  return std::make_unique<UnavailableUpdateCheckCoordinator>(std::move(observe), std::move(observationExecutor));
}

MacAgentManualDeliveryGate gateOf(const MacAgentUpdateOutcomeObservation& observation) {
  if (observation.kind == MacAgentUpdateOutcomeObservation::Kind::none) return MacAgentManualDeliveryGate::allowed();
  return MacAgentManualDeliveryGate::blocked(observation);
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

ManualRecoveryTexts manualRecoveryTexts(const std::string& updateLogPath) {
  ManualRecoveryTexts texts;
  texts.updateLogPath = updateLogPath;
  texts.downloadInstructions =
      "After the download finishes: Open the downloaded DMG, drag VantrelMacAgent.app to Applications, and reopen "
      "it. The installed app path is /Applications/VantrelMacAgent.app.";
  texts.recoveryLogHint =
      "If update recovery blocks the download or another retry, inspect " + updateLogPath + " before retrying.";
  return texts;
}

std::string gateMessage(const MacAgentManualDeliveryGate& gate, const ManualRecoveryTexts& texts) {
  using Kind = MacAgentManualDeliveryGate::Kind;
  using Observation = MacAgentUpdateOutcomeObservation;
  std::string text;
  if (gate.kind == Kind::allowed || (gate.kind == Kind::blocked && gate.observation.kind == Observation::Kind::none)) {
    return "The manual update download is unavailable.";
  }
  if (gate.kind == Kind::unreadable) {
    text = "The saved update recovery state could not be read: " + gate.text;
  } else if (gate.observation.kind == Observation::Kind::pending) {
    text = "Finish the pending update recovery before downloading another release.";
    if (gate.observation.transactionID) {
      text += " Transaction " + *gate.observation.transactionID + " is still pending.";
    }
  } else {
    const MacAgentUpdateOutcome& outcome = gate.observation.report->outcome;
    switch (outcome.status) {
      case MacAgentUpdateOutcome::Status::installed:
        text = "A completed update outcome is still being finalized.";
        break;
      case MacAgentUpdateOutcome::Status::rolledBack: text = "A rollback outcome is still being finalized."; break;
      case MacAgentUpdateOutcome::Status::recoveryRequired:
        text = "Update recovery is blocking another download.";
        break;
    }
    text += " " + outcome.message;
  }
  return text + " " + texts.recoveryLogHint;
}

}  // namespace vantrel
