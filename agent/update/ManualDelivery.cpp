#include "agent/update/ManualDelivery.h"

#include <asio/any_io_executor.hpp>

#include "agent/update/UpdateErrors.h"
#include "core/concurrency/RunOn.h"

namespace vantrel {
namespace {

class ManualDeliveryCoordinator final : public MacAgentManualDeliveryCoordinating {
 public:
  ManualDeliveryCoordinator(std::string manifestURL, UpdateCheckRunner check, UpdateOutcomeObservationReader observe,
                            asio::any_io_executor executor)
      : policy_{std::move(manifestURL)},
        check_(std::move(check)),
        observe_(std::move(observe)),
        executor_(std::move(executor)) {}

  asio::awaitable<MacAgentManualDeliveryGate> currentGate() override {
    // The observation takes the recovery lock and reads files: off the caller's actor.
    std::function<MacAgentManualDeliveryGate()> read = [observe = observe_] {
      try {
        return gateOf(observe());
      } catch (const std::exception& error) {
        return MacAgentManualDeliveryGate::unreadable(updateErrorDescription(error));
      }
    };
    auto reading = runOn<MacAgentManualDeliveryGate>(executor_, std::move(read));
    co_return co_await std::move(reading);
  }

  asio::awaitable<MacAgentManualDeliveryDiscovery> discover() override {
    using Kind = MacAgentManualDeliveryDiscovery::Kind;
    MacAgentManualDeliveryDiscovery discovery;
    auto gating = currentGate();
    auto gate = co_await std::move(gating);
    if (gate.kind != MacAgentManualDeliveryGate::Kind::allowed) co_return blocked(std::move(gate));

    auto checking = check_();
    MacAgentUpdateCheckResult result = co_await std::move(checking);
    switch (result.kind) {
      case MacAgentUpdateCheckResult::Kind::upToDate:
        discovery.kind = Kind::upToDate;
        discovery.currentVersion = std::move(result.currentVersion);
        discovery.currentBuild = std::move(result.currentBuild);
        co_return discovery;
      case MacAgentUpdateCheckResult::Kind::failed:
        discovery.kind = Kind::failed;
        discovery.text = std::move(result.text);
        co_return discovery;
      case MacAgentUpdateCheckResult::Kind::available: break;
    }
    // Recovery may have begun while the check ran.
    auto regating = currentGate();
    gate = co_await std::move(regating);
    if (gate.kind != MacAgentManualDeliveryGate::Kind::allowed) co_return blocked(std::move(gate));
    auto url = manualDownloadURL(result.manifest);
    if (!url) {
      discovery.kind = Kind::rejected;
      discovery.text = url.error();
      co_return discovery;
    }
    discovery.kind = Kind::available;
    discovery.manifest = std::move(result.manifest);
    discovery.url = std::move(*url);
    co_return discovery;
  }

  Result<std::string, std::string> manualDownloadURL(const MacAgentUpdateManifest& manifest) override {
    try {
      return policy_.manualDownloadURL(manifest);
    } catch (const MacAgentUpdateError& error) {
      return Unexpected{error.description()};
    }
  }

 private:
  static MacAgentManualDeliveryDiscovery blocked(MacAgentManualDeliveryGate gate) {
    MacAgentManualDeliveryDiscovery discovery;
    discovery.kind = MacAgentManualDeliveryDiscovery::Kind::blocked;
    discovery.gate = std::move(gate);
    return discovery;
  }

  MacAgentUpdateURLPolicy policy_;
  UpdateCheckRunner check_;
  UpdateOutcomeObservationReader observe_;
  asio::any_io_executor executor_;
};

}  // namespace

std::unique_ptr<MacAgentManualDeliveryCoordinating> makeManualDeliveryCoordinator(
    std::string manifestURL, UpdateCheckRunner check, UpdateOutcomeObservationReader observe,
    asio::any_io_executor observationExecutor) {
  return std::make_unique<ManualDeliveryCoordinator>(std::move(manifestURL), std::move(check), std::move(observe),
                                                     std::move(observationExecutor));
}

MacAgentManualDeliveryGate gateOf(const MacAgentUpdateOutcomeObservation& observation) {
  if (observation.kind == MacAgentUpdateOutcomeObservation::Kind::none) return MacAgentManualDeliveryGate::allowed();
  return MacAgentManualDeliveryGate::blocked(observation);
}

ManualRecoveryTexts manualRecoveryTexts(const std::string& updateLogPath) {
  ManualRecoveryTexts texts;
  texts.updateLogPath = updateLogPath;
  texts.downloadInstructions = VantrelMacAgentManualRecoveryContract::manualInstallInstructions();
  texts.recoveryLogHint = VantrelMacAgentManualRecoveryContract::recoveryLogHintFor(updateLogPath);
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
