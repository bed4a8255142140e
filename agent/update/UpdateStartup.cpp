#include "agent/update/UpdateStartup.h"

#include <asio/post.hpp>
#include <thread>

#include "agent/update/AgentUnitFile.h"
#include "agent/update/ProcessIdentity.h"
#include "agent/update/SecureDirectory.h"
#include "agent/update/UpdateErrors.h"
#include "agent/update/UpdateTransaction.h"

namespace vantrel {
namespace {

// Pending without a transaction: another holder of the recovery lock.
bool isBusy(const MacAgentUpdateOutcomeObservation& observation) {
  return observation.kind == MacAgentUpdateOutcomeObservation::Kind::pending && !observation.transactionID;
}

}  // namespace

std::optional<std::string> MacAgentUpdateReadyProof::publish(
    const MacAgentUpdateInstaller::Configuration& configuration, const EnvironmentLookup& environment) {
  auto transaction = environment(kUpdateTransactionEnvironment);
  auto path = environment(kUpdateReadyPathEnvironment);
  if (!transaction && !path) return std::nullopt;
  if (!transaction || !path) throwRecoveryRequired("The update readiness environment is incomplete.");
  MacAgentUpdateSecureDirectory::validateCleanupTransaction(*transaction);
  const std::string updates = MacAgentUpdateSecureDirectory::standardizedPath(configuration.updatesDirectoryPath);
  const std::string expected = updates + "/" + *transaction + "/" + update_files::kReadyProof;
  if (MacAgentUpdateSecureDirectory::standardizedPath(*path) != expected) {
    throwRecoveryRequired("The update readiness path lies outside the transaction's Updates folder.");
  }
  auto workspace = MacAgentUpdateSecureDirectory::openCanonical(update_transaction::parentOf(expected),
                                                                update_transaction::realUser(), false, false);
  MacAgentUpdateReadyProofRecord proof{*transaction, currentProcessIdentity(), configuration.currentVersion,
                                       configuration.currentBuild};
  writeUpdateRecord(*workspace, update_files::kReadyProof, proof, true);
  return transaction;
}

std::string updateOutcomeConsoleLine(const MacAgentUpdateOutcomeObservation& observation) {
  switch (observation.kind) {
    case MacAgentUpdateOutcomeObservation::Kind::none: return "VANTREL_UPDATE_OUTCOME state=none";
    case MacAgentUpdateOutcomeObservation::Kind::pending:
      return "VANTREL_UPDATE_OUTCOME state=pending transaction=" + observation.transactionID.value_or("unknown");
    case MacAgentUpdateOutcomeObservation::Kind::ready: {
      const MacAgentUpdateOutcome& outcome = observation.report->outcome;
      return "VANTREL_UPDATE_OUTCOME state=ready status=" +
             std::string(MacAgentUpdateOutcome::rawValue(outcome.status)) + " transaction=" + outcome.transactionID +
             " version=" + outcome.version + " build=" + outcome.build + " message=" + outcome.message;
    }
  }
  return {};
}

MacAgentUpdateStartup::MacAgentUpdateStartup(MacAgentUpdateInstaller::Configuration configuration,
                                             EnvironmentLookup environment, Console console, Pause pause)
    : configuration_(std::move(configuration)),
      environment_(std::move(environment)),
      console_(std::move(console)),
      pause_(std::move(pause)) {
  if (!pause_) pause_ = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
}

MacAgentUpdateStartup::~MacAgentUpdateStartup() {
  if (finished_.valid()) finished_.wait();
}

void MacAgentUpdateStartup::publishInBackground(const asio::any_io_executor& work) {
  if (finished_.valid()) return;
  std::promise<void> finished;
  finished_ = finished.get_future();
  asio::post(work, [this, finished = std::move(finished)]() mutable {
    run();
    finished.set_value();
  });
}

void MacAgentUpdateStartup::run() {
  try {
    if (auto transaction = MacAgentUpdateReadyProof::publish(configuration_, environment_)) {
      console_("VANTREL_UPDATE_READY_PROOF transaction=" + *transaction, false);
    }
  } catch (const std::exception& error) {
    const std::string description = updateErrorDescription(error);
    appendUpdateLog(configuration_, "readiness proof failed: " + description);
    console_("VANTREL_UPDATE_READY_PROOF failed=" + description, true);
  }
  try {
    // Readers in this process take turns, so a busy lock is another
    // process: usually a helper's short reconciliation, whose outcome this
    // line must still tell. A lock held longer (an update still running) is
    // told as pending.
    constexpr auto kRetryPause = std::chrono::milliseconds(100);
    constexpr int kBusyRetries = 50;
    auto observation = MacAgentUpdateOutcome::observe(configuration_);
    for (int retry = 0; retry < kBusyRetries && isBusy(observation); ++retry) {
      pause_(kRetryPause);
      observation = MacAgentUpdateOutcome::observe(configuration_);
    }
    console_(updateOutcomeConsoleLine(observation), false);
  } catch (const std::exception& error) {
    const std::string description = updateErrorDescription(error);
    appendUpdateLog(configuration_, "start-up recovery failed: " + description);
    console_("VANTREL_UPDATE_OUTCOME failed=" + description, true);
  }
}

}  // namespace vantrel
