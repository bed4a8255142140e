#include "agent/update/UpdateStartup.h"

#include <asio/post.hpp>

#include "agent/update/AgentUnitFile.h"
#include "agent/update/ProcessIdentity.h"
#include "agent/update/SecureDirectory.h"
#include "agent/update/UpdateErrors.h"
#include "agent/update/UpdateTransaction.h"
#include "core/concurrency/Tasks.h"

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
                                             EnvironmentLookup environment, Console console, Sleeper* sleeper)
    : configuration_(std::move(configuration)),
      environment_(std::move(environment)),
      console_(std::move(console)),
      sleeper_(sleeper) {}

MacAgentUpdateStartup::~MacAgentUpdateStartup() {
  SleepHandle pending;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    pending = pendingRetry_;
  }
  pending.cancel();
  if (finished_.valid()) finished_.wait();
}

void MacAgentUpdateStartup::publishInBackground(const asio::any_io_executor& work) {
  if (finished_.valid()) return;
  // Dropped unrun, the last holder's promise breaks, which readies the future too.
  auto done = std::make_shared<std::promise<void>>();
  finished_ = done->get_future();
  work_ = work;
  if (!sleeper_) {
    ownSleeper_ = std::make_unique<AsioSleeper>(work);
    sleeper_ = ownSleeper_.get();
  }
  asio::post(work, [this, done = std::move(done)]() mutable {
    publishProof();
    observeOutcome(0, std::move(done));
  });
}

void MacAgentUpdateStartup::publishProof() {
  try {
    if (auto transaction = MacAgentUpdateReadyProof::publish(configuration_, environment_)) {
      console_("VANTREL_UPDATE_READY_PROOF transaction=" + *transaction, false);
    }
  } catch (const std::exception& error) {
    const std::string description = updateErrorDescription(error);
    appendUpdateLog(configuration_, "readiness proof failed: " + description);
    console_("VANTREL_UPDATE_READY_PROOF failed=" + description, true);
  }
}

void MacAgentUpdateStartup::observeOutcome(int retry, Done done) {
  try {
    // Readers in this process take turns, so a busy lock is another
    // process: usually a helper's short reconciliation, whose outcome this
    // line must still tell. A lock held longer (an update still running) is
    // told as pending.
    constexpr auto kRetryPause = std::chrono::milliseconds(100);
    constexpr int kBusyRetries = 50;
    auto observation = MacAgentUpdateOutcome::observe(configuration_);
    if (retry < kBusyRetries && isBusy(observation)) {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        pendingRetry_ = sleeper_->schedule(kRetryPause, [this, retry, observation, done](bool elapsed) {
          if (elapsed) {
            asio::post(work_, [this, retry, done] { observeOutcome(retry + 1, done); });
          } else {
            console_(updateOutcomeConsoleLine(observation), false);
            done->set_value();
          }
        });
        return;
      }
    }
    console_(updateOutcomeConsoleLine(observation), false);
  } catch (const std::exception& error) {
    const std::string description = updateErrorDescription(error);
    appendUpdateLog(configuration_, "start-up recovery failed: " + description);
    console_("VANTREL_UPDATE_OUTCOME failed=" + description, true);
  }
  done->set_value();
}

}  // namespace vantrel
