#include "agent/update/UpdateTransaction.h"

#include <unistd.h>

#include "agent/update/AgentUnitFile.h"
#include "agent/update/UpdateErrors.h"

namespace vantrel::update_transaction {

namespace {

using JournalStatus = MacAgentUpdateOutcome::Status;

constexpr const char* kOtherOwner = "Another update transaction owns recovery state.";

}  // namespace

void removeLeftover(const std::string& path, const std::string& transactionID) {
  std::unique_ptr<MacAgentUpdateSecureDirectory> parent;
  try {
    parent = MacAgentUpdateSecureDirectory::openCanonical(parentOf(path), realUser(), false, false);
  } catch (const MacAgentUpdateBoundedFileError& error) {
    if (error.kind() == MacAgentUpdateBoundedFileError::Kind::notFound) return;
    throw;
  }
  parent->removeCleanupEntry(lastComponentOf(path), transactionID);
}

std::uint32_t realUser() { return static_cast<std::uint32_t>(::getuid()); }

std::string parentOf(const std::string& path) {
  const std::string standardized = MacAgentUpdateSecureDirectory::standardizedPath(path);
  const std::size_t slash = standardized.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : standardized.substr(0, slash);
}

std::string lastComponentOf(const std::string& path) {
  const std::string standardized = MacAgentUpdateSecureDirectory::standardizedPath(path);
  return standardized.substr(standardized.rfind('/') + 1);
}

void advance(Journal& journal, Phase phase, const MacAgentUpdateSecureDirectory& updates) {
  journal.phase = phase;
  Journal::write(journal, updates);
}

std::optional<MacAgentUpdateTransactionOwner> readOwner(const MacAgentUpdateSecureDirectory& updates) {
  return readUpdateRecord<MacAgentUpdateTransactionOwner>(updates, update_files::kOwner,
                                                          "The update transaction owner record is unreadable.");
}

std::optional<MacAgentUpdateHelperStartClaim> readClaim(const MacAgentUpdateSecureDirectory& updates) {
  return readUpdateRecord<MacAgentUpdateHelperStartClaim>(updates, update_files::kHelperStartClaim,
                                                          "The update helper start claim is unreadable.");
}

std::unique_ptr<MacAgentUpdateSecureDirectory> openInstallDirectory(const Journal& journal) {
  const std::string folder = parentOf(journal.installedAppPath);
  if (folder != parentOf(journal.pendingAppPath) || folder != parentOf(journal.backupAppPath)) {
    throwRecoveryRequired("The update transaction's program folders are not side by side.");
  }
  return MacAgentUpdateSecureDirectory::openCanonical(folder, realUser(), false, false);
}

void restorePreviousApp(const Journal& journal) {
  if (!journal.originalAppDevice || !journal.originalAppInode) return;
  auto install = openInstallDirectory(journal);
  auto isOriginal = [&](const std::string& name) {
    auto entry = install->entryMetadata(name);
    return entry && entry->isDirectory() && entry->device == *journal.originalAppDevice &&
           entry->inode == *journal.originalAppInode;
  };
  const std::string installed = lastComponentOf(journal.installedAppPath);
  if (isOriginal(installed)) return;
  for (const std::string& candidate :
       {lastComponentOf(journal.pendingAppPath), lastComponentOf(journal.backupAppPath)}) {
    if (isOriginal(candidate)) {
      install->swapDirectories(candidate, installed);
      return;
    }
  }
  throwRecoveryRequired("The previously installed program folder could not be found exactly and was preserved.");
}

bool readinessProved(const Journal& journal) {
  try {
    auto root = MacAgentUpdateSecureDirectory::openCanonical(journal.workspace.rootPath, realUser(), false, false);
    auto proof = readUpdateRecord<MacAgentUpdateReadyProofRecord>(*root, update_files::kReadyProof,
                                                                  "The update readiness proof is unreadable.");
    return proof && proof->transactionID == journal.transactionID;
  } catch (const std::exception&) {
    return false;
  }
}

void releaseOwnership(const MacAgentUpdateSecureDirectory& updates, const std::string& transactionID) {
  auto claim = readClaim(updates);
  if (claim && claim->transactionID != transactionID) throwRecoveryRequired(kOtherOwner);
  updates.removeMetadataFile(update_files::kHelperStartClaim, std::nullopt, transactionID);
  auto owner = readOwner(updates);
  if (owner && owner->transactionID != transactionID) throwRecoveryRequired(kOtherOwner);
  updates.removeMetadataFile(update_files::kOwner, std::nullopt, transactionID);
}

std::string installedMessage(const Journal& journal) {
  return "Vantrel " + journal.offeredVersion + " (" + journal.offeredBuild + ") is installed.";
}

std::string rolledBackMessage(const Journal& journal, const std::string& reason) {
  return "The update to Vantrel " + journal.offeredVersion + " (" + journal.offeredBuild +
         ") was rolled back: " + reason;
}

Journal finish(const Configuration& configuration, const MacAgentUpdateSecureDirectory& updates, const Journal& journal,
               JournalStatus status, const std::string& message) {
  if (parentOf(configuration.outcomePath) != updates.url() ||
      lastComponentOf(configuration.outcomePath) != update_files::kOutcome) {
    throwRecoveryRequired("The update outcome location lies outside the Updates folder.");
  }
  MacAgentUpdateTransactionJournal::TerminalCleanupSteps steps;
  steps.writeJournal = [&](const Journal& next, const MacAgentUpdateWorkspace&) { Journal::write(next, updates); };
  steps.publishOutcome = [&](const MacAgentUpdateOutcome& outcome, const std::string&) {
    MacAgentUpdateOutcome::publish(outcome, updates);
  };
  steps.retireReadiness = [&] { MacAgentUpdateUnitFile::retireReadiness(configuration, journal.transactionID); };
  steps.cleanUpWorkspace = [&](const Journal& cleanup) {
    for (const std::string& path : cleanup.cleanupPaths) {
      // An installed outcome keeps the previous folder until it is
      // acknowledged; a recovery-required one keeps both folders for the
      // person who recovers it.
      const bool appFolder = path == cleanup.pendingAppPath || path == cleanup.backupAppPath;
      if (status == JournalStatus::installed && path == cleanup.backupAppPath) continue;
      if (status == JournalStatus::recoveryRequired && appFolder) continue;
      removeLeftover(path, cleanup.transactionID);
    }
  };
  steps.releaseOwnership = [&] { releaseOwnership(updates, journal.transactionID); };
  appendUpdateLog(configuration, "transaction " + journal.transactionID + " finishing as " +
                                     MacAgentUpdateOutcome::rawValue(status) + ": " + message);
  return Journal::runTerminalCleanup(journal, status, message, journal.workspace, configuration.outcomePath, steps);
}

Journal rollBack(const Configuration& configuration, const MacAgentUpdateSecureDirectory& updates, Journal journal,
                 const std::string& message) {
  try {
    if (journal.phase != Phase::rollingBack) advance(journal, Phase::rollingBack, updates);
    restorePreviousApp(journal);
    MacAgentUpdateUnitFile::retireReadiness(configuration, journal.transactionID);
  } catch (const std::exception& error) {
    const std::string failure = "The previous version could not be put back: " + updateErrorDescription(error);
    journal.terminalStatus = JournalStatus::recoveryRequired;
    journal.terminalMessage = failure;
    advance(journal, Phase::recoveryRequired, updates);
    finish(configuration, updates, journal, JournalStatus::recoveryRequired, failure);
    throwRecoveryRequired(failure);
  }
  return finish(configuration, updates, journal, JournalStatus::rolledBack, message);
}

}  // namespace vantrel::update_transaction
