// Observing and acknowledging the published outcome of an update.
#include <mutex>

#include "agent/update/RecoveryLock.h"
#include "agent/update/TransactionRecords.h"
#include "agent/update/UpdateErrors.h"
#include "agent/update/UpdateRecovery.h"
#include "agent/update/UpdateTransaction.h"

namespace vantrel {

using namespace update_transaction;

namespace {

constexpr const char* kOutcomeUnreadable = "The published update outcome is unreadable.";

// The recovery lock is an flock, held per open file: two readers in this
// process would see each other as an update in progress. They take turns here
// instead, so that a busy lock always means another process.
std::mutex& inProcessReaders() {
  static std::mutex mutex;
  return mutex;
}

bool isNotFound(const MacAgentUpdateBoundedFileError& error) {
  return error.kind() == MacAgentUpdateBoundedFileError::Kind::notFound;
}

}  // namespace

MacAgentUpdateOutcomeObservation readUpdateOutcomeObservation(const MacAgentUpdateSecureDirectory& updates) {
  if (auto owner = readOwner(updates)) return MacAgentUpdateOutcomeObservation::pending(owner->transactionID);
  auto journal = Journal::read(updates);
  if (journal && journal->phase != Phase::completed) {
    return MacAgentUpdateOutcomeObservation::pending(journal->transactionID);
  }
  if (auto outcome = readUpdateRecord<MacAgentUpdateOutcome>(updates, update_files::kOutcome, kOutcomeUnreadable)) {
    return MacAgentUpdateOutcomeObservation::ready(MacAgentUpdateOutcomeReport{*outcome, {}});
  }
  return MacAgentUpdateOutcomeObservation::none();
}

MacAgentUpdateOutcomeObservation MacAgentUpdateOutcome::observe(
    const MacAgentUpdateInstaller::Configuration& configuration) {
  std::lock_guard turn(inProcessReaders());
  std::unique_ptr<MacAgentUpdateRecoveryLock> lock;
  try {
    lock = MacAgentUpdateRecoveryLock::acquire(configuration, false, false);
  } catch (const MacAgentUpdateBoundedFileError& error) {
    if (isNotFound(error)) return MacAgentUpdateOutcomeObservation::none();
    throw;
  }
  if (!lock) return MacAgentUpdateOutcomeObservation::pending(std::nullopt);
  return lock->withRetainedRecoveryDirectory([&](const MacAgentUpdateSecureDirectory& updates) {
    MacAgentUpdateRecovery::reconcileLocked(configuration, updates, {});
    return readUpdateOutcomeObservation(updates);
  });
}

MacAgentUpdateOutcomeObservation MacAgentUpdateOutcome::observeShared(
    const MacAgentUpdateInstaller::Configuration& configuration) {
  std::lock_guard turn(inProcessReaders());
  try {
    auto result = MacAgentUpdateRecoveryLock::observe(configuration);
    switch (result.kind) {
      case MacAgentUpdateRecoveryLock::ObservationResult::Kind::absent: return MacAgentUpdateOutcomeObservation::none();
      case MacAgentUpdateRecoveryLock::ObservationResult::Kind::busy:
        return MacAgentUpdateOutcomeObservation::pending(std::nullopt);
      case MacAgentUpdateRecoveryLock::ObservationResult::Kind::observing: break;
    }
    return result.lock->withRetainedObservation(readUpdateOutcomeObservation);
  } catch (const MacAgentUpdateBoundedFileError& error) {
    if (isNotFound(error)) return MacAgentUpdateOutcomeObservation::none();
    throw MacAgentUpdateInstallError::cleanupFailed("The updater state directory is unsafe: " + error.description());
  } catch (const MacAgentUpdateInstallError&) {
    throw;
  } catch (const std::exception& error) {
    throw MacAgentUpdateInstallError::cleanupFailed("The updater state directory is unsafe: " +
                                                    updateErrorDescription(error));
  }
}

void MacAgentUpdateOutcome::acknowledge(const std::string& transactionID,
                                        const MacAgentUpdateInstaller::Configuration& configuration) {
  std::lock_guard turn(inProcessReaders());
  std::unique_ptr<MacAgentUpdateRecoveryLock> lock;
  try {
    lock = MacAgentUpdateRecoveryLock::acquire(configuration, false, true);
  } catch (const MacAgentUpdateBoundedFileError& error) {
    if (isNotFound(error)) return;
    throw;
  }
  lock->withRetainedRecoveryDirectory(
      [&](const MacAgentUpdateSecureDirectory& updates) { acknowledgeLocked(transactionID, configuration, updates); });
}

void MacAgentUpdateOutcome::acknowledgeLocked(const std::string& transactionID,
                                              const MacAgentUpdateInstaller::Configuration& configuration,
                                              const MacAgentUpdateSecureDirectory& updates) {
  MacAgentUpdateSecureDirectory::validateCleanupTransaction(transactionID);
  auto journal = Journal::read(updates);
  if (readOwner(updates) || (journal && journal->phase != Phase::completed)) {
    throw MacAgentUpdateRefusal("The update result cannot be acknowledged while its transaction remains active.");
  }
  // A live outcome, or the tombstone of one whose acknowledgement stopped halfway.
  auto outcome = readUpdateRecord<MacAgentUpdateOutcome>(updates, update_files::kOutcome, kOutcomeUnreadable);
  if (!outcome) {
    const std::string tombstone = MacAgentUpdateSecureDirectory::tombstoneName(update_files::kOutcome, transactionID);
    outcome = readUpdateRecord<MacAgentUpdateOutcome>(updates, tombstone, kOutcomeUnreadable);
    if (!outcome) return;
  }
  if (outcome->transactionID != transactionID) {
    throw MacAgentUpdateRefusal("A different update result is awaiting acknowledgement.");
  }
  if (outcome->status == Status::recoveryRequired) {
    throw MacAgentUpdateRefusal("An update result that requires recovery cannot be acknowledged.");
  }
  const std::string workspace = updates.url() + "/" + transactionID;
  const bool workspaceOurs = !outcome->workspacePath || *outcome->workspacePath == workspace;
  const bool backupOurs =
      !outcome->backupPath || parentOf(*outcome->backupPath) == parentOf(configuration.installedAppPath);
  if (!workspaceOurs || !backupOurs) {
    throw MacAgentUpdateRefusal("The update result names leftovers outside the update folders and was preserved.");
  }
  // The outcome goes to its tombstone first, so an acknowledgement cut short
  // already reads as done; the leftovers go before the tombstone does.
  updates.removeMetadataFile(update_files::kOutcome, std::nullopt, transactionID, {}, [&] {
    if (outcome->workspacePath) updates.removeCleanupEntry(transactionID, transactionID);
    if (outcome->backupPath) removeLeftover(*outcome->backupPath, transactionID);
  });
}

}  // namespace vantrel
