#include "agent/update/UpdateRecovery.h"

#include "agent/update/AgentUnitFile.h"
#include "agent/update/UpdateErrors.h"
#include "agent/update/UpdateTransaction.h"

namespace vantrel {

using namespace update_transaction;
using OutcomeStatus = MacAgentUpdateOutcome::Status;
using RecoveryKind = MacAgentUpdateRecovery::Result::Kind;

namespace {

MacAgentUpdateRecovery::Result finished(const Journal& completed) {
  MacAgentUpdateOutcome outcome;
  outcome.transactionID = completed.transactionID;
  outcome.status = completed.terminalStatus.value_or(OutcomeStatus::recoveryRequired);
  outcome.version = completed.offeredVersion;
  outcome.build = completed.offeredBuild;
  outcome.message = completed.terminalMessage.value_or("");
  outcome.workspacePath = completed.workspace.rootPath;
  if (outcome.status == OutcomeStatus::installed) outcome.backupPath = completed.backupAppPath;
  return {RecoveryKind::finished, completed.transactionID, outcome};
}

// Finishes an acknowledgement that stopped after the outcome went to its
// tombstone.
void finishInterruptedAcknowledgements(const MacAgentUpdateSecureDirectory& updates,
                                       const MacAgentUpdateRecovery::Configuration& configuration);

}  // namespace

MacAgentUpdateRecovery::Result MacAgentUpdateRecovery::reconcile(const Configuration& configuration,
                                                                 const Dependencies& dependencies) {
  std::unique_ptr<MacAgentUpdateRecoveryLock> lock;
  try {
    lock = MacAgentUpdateRecoveryLock::acquire(configuration, false, false);
  } catch (const MacAgentUpdateBoundedFileError& error) {
    if (error.kind() == MacAgentUpdateBoundedFileError::Kind::notFound) return {};
    throw;
  }
  if (!lock) return {RecoveryKind::busy, {}, std::nullopt};
  return lock->withRetainedRecoveryDirectory([&](const MacAgentUpdateSecureDirectory& updates) {
    return reconcileLocked(configuration, updates, dependencies);
  });
}

MacAgentUpdateRecovery::Result MacAgentUpdateRecovery::reconcileLocked(const Configuration& configuration,
                                                                       const MacAgentUpdateSecureDirectory& updates,
                                                                       const Dependencies& dependencies) {
  auto owner = readOwner(updates);
  auto journal = Journal::read(updates);
  auto claim = readClaim(updates);

  if (!journal || journal->phase == Phase::completed) {
    if (journal && (!owner || owner->transactionID == journal->transactionID)) {
      // A completed transaction may have stopped while releasing its claim
      // and owner record (even between a rename and its unlink): finish that.
      releaseOwnership(updates, journal->transactionID);
      if (owner) return {RecoveryKind::released, owner->transactionID, std::nullopt};
    }
    if (!owner) {
      finishInterruptedAcknowledgements(updates, configuration);
      return {RecoveryKind::idle, {}, std::nullopt};
    }
    // Claimed, but stopped before its journal was written: nothing was
    // installed; its workspace and records go.
    const std::string transaction = owner->transactionID;
    MacAgentUpdateSecureDirectory::validateCleanupTransaction(transaction);
    stopInterruptedUpdateGeneration(*owner, claim, updates, dependencies.inspect, dependencies.stopTiming);
    appendUpdateLog(configuration, "transaction " + transaction + " never started; releasing it");
    updates.removeCleanupEntry(transaction, transaction);
    releaseOwnership(updates, transaction);
    return {RecoveryKind::released, transaction, std::nullopt};
  }

  if (owner && owner->transactionID != journal->transactionID) {
    throwRecoveryRequired("Another update transaction owns recovery state.");
  }
  if (owner) {
    std::optional<MacAgentUpdateHelperStartClaim> generation;
    if (claim && claim->transactionID == journal->transactionID) generation = claim;
    stopInterruptedUpdateGeneration(*owner, generation, updates, dependencies.inspect, dependencies.stopTiming);
  }
  appendUpdateLog(configuration, "recovering transaction " + journal->transactionID + " from phase " +
                                     Journal::rawValue(journal->phase));

  switch (journal->phase) {
    case Phase::terminalCleanup:
      if (!journal->terminalStatus || !journal->terminalMessage) {
        throwRecoveryRequired("The terminal cleanup journal changed or was incomplete.");
      }
      return finished(finish(configuration, updates, *journal, *journal->terminalStatus, *journal->terminalMessage));
    case Phase::recoveryRequired:
      return finished(finish(configuration, updates, *journal, OutcomeStatus::recoveryRequired,
                             journal->terminalMessage.value_or("The update stopped in a state that needs recovery.")));
    case Phase::restartRequested:
      if (!readinessProved(*journal)) break;
      advance(*journal, Phase::healthy, updates);
      [[fallthrough]];
    case Phase::healthy:
      return finished(finish(configuration, updates, *journal, OutcomeStatus::installed, installedMessage(*journal)));
    default: break;
  }
  return finished(
      rollBack(configuration, updates, *journal,
               rolledBackMessage(*journal, "it was interrupted before the new version proved it was ready.")));
}

std::string MacAgentUpdateRecovery::describe(const Result& result) {
  switch (result.kind) {
    case RecoveryKind::noState: return "state=none";
    case RecoveryKind::busy: return "state=busy";
    case RecoveryKind::idle: return "state=idle";
    case RecoveryKind::released: return "state=released transaction=" + result.transactionID;
    case RecoveryKind::finished:
      return "state=finished transaction=" + result.transactionID +
             " status=" + MacAgentUpdateOutcome::rawValue(result.outcome->status);
  }
  return {};
}

namespace {

void finishInterruptedAcknowledgements(const MacAgentUpdateSecureDirectory& updates,
                                       const MacAgentUpdateRecovery::Configuration& configuration) {
  if (updates.entryMetadata(update_files::kOutcome)) return;
  for (const std::string& transaction : updates.tombstoneTransactions(update_files::kOutcome)) {
    MacAgentUpdateOutcome::acknowledgeLocked(transaction, configuration, updates);
  }
}

}  // namespace

}  // namespace vantrel
