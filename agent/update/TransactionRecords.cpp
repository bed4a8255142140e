#include "agent/update/TransactionRecords.h"

#include <limits>

#include "agent/update/SecureDirectory.h"
#include "agent/update/UpdateErrors.h"

namespace vantrel {

namespace {

std::uint32_t readUInt32(const json::ObjectReader& r, std::string_view key) {
  json::ValueReader value = r.at(key);
  const std::uint64_t number = value.uint64();
  if (number > std::numeric_limits<std::uint32_t>::max()) value.corrupted("Value does not fit in 32 bits");
  return static_cast<std::uint32_t>(number);
}

std::string parentPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

constexpr std::pair<MacAgentUpdateTransactionJournal::Phase, const char*> kPhases[] = {
    {MacAgentUpdateTransactionJournal::Phase::prepared, "prepared"},
    {MacAgentUpdateTransactionJournal::Phase::stopping, "stopping"},
    {MacAgentUpdateTransactionJournal::Phase::stopped, "stopped"},
    {MacAgentUpdateTransactionJournal::Phase::replacing, "replacing"},
    {MacAgentUpdateTransactionJournal::Phase::replacementInstalled, "replacement_installed"},
    {MacAgentUpdateTransactionJournal::Phase::launchAgentWritten, "launch_agent_written"},
    {MacAgentUpdateTransactionJournal::Phase::restartRequested, "restart_requested"},
    {MacAgentUpdateTransactionJournal::Phase::healthy, "healthy"},
    {MacAgentUpdateTransactionJournal::Phase::terminalCleanup, "terminal_cleanup"},
    {MacAgentUpdateTransactionJournal::Phase::completed, "completed"},
    {MacAgentUpdateTransactionJournal::Phase::rollingBack, "rolling_back"},
    {MacAgentUpdateTransactionJournal::Phase::recoveryRequired, "recovery_required"},
};

constexpr std::pair<MacAgentUpdateOutcome::Status, const char*> kStatuses[] = {
    {MacAgentUpdateOutcome::Status::installed, "installed"},
    {MacAgentUpdateOutcome::Status::rolledBack, "rolled_back"},
    {MacAgentUpdateOutcome::Status::recoveryRequired, "recovery_required"},
};

MacAgentUpdateOutcome::Status readStatus(const json::ValueReader& value) {
  auto status = MacAgentUpdateOutcome::statusFromRaw(value.string());
  if (!status) value.corrupted("Unknown update outcome status");
  return *status;
}

}  // namespace

// ---- process identity, workspace ----

MacAgentUpdateProcessIdentity MacAgentUpdateProcessIdentity::fromJSON(const json::ObjectReader& r) {
  MacAgentUpdateProcessIdentity identity;
  identity.processIdentifier = r.required<std::int32_t>("processIdentifier");
  identity.startSeconds = r.required<std::uint64_t>("startSeconds");
  identity.startMicroseconds = r.required<std::uint64_t>("startMicroseconds");
  identity.userIdentifier = readUInt32(r, "userIdentifier");
  identity.executablePath = r.required<std::string>("executablePath");
  return identity;
}

void MacAgentUpdateProcessIdentity::toJSON(const json::ObjectWriter& w) const {
  w.put("processIdentifier", processIdentifier);
  w.put("startSeconds", startSeconds);
  w.put("startMicroseconds", startMicroseconds);
  w.put("userIdentifier", std::uint64_t{userIdentifier});
  w.put("executablePath", executablePath);
}

MacAgentUpdateWorkspace MacAgentUpdateWorkspace::forTransaction(const std::string& updatesDirectory,
                                                                const std::string& transactionID,
                                                                const std::string& appName) {
  MacAgentUpdateWorkspace workspace;
  workspace.rootPath = updatesDirectory + "/" + transactionID;
  workspace.diskImagePath = workspace.rootPath + "/update-archive";
  workspace.mountPath = workspace.rootPath + "/unpacked";
  workspace.stagedAppPath = workspace.rootPath + "/staged/" + appName;
  return workspace;
}

MacAgentUpdateWorkspace MacAgentUpdateWorkspace::fromJSON(const json::ObjectReader& r) {
  return {r.required<std::string>("rootPath"), r.required<std::string>("diskImagePath"),
          r.required<std::string>("mountPath"), r.required<std::string>("stagedAppPath")};
}

void MacAgentUpdateWorkspace::toJSON(const json::ObjectWriter& w) const {
  w.put("rootPath", rootPath);
  w.put("diskImagePath", diskImagePath);
  w.put("mountPath", mountPath);
  w.put("stagedAppPath", stagedAppPath);
}

// ---- outcome ----

const char* MacAgentUpdateOutcome::rawValue(Status status) {
  for (const auto& [value, raw] : kStatuses) {
    if (value == status) return raw;
  }
  return "";
}

std::optional<MacAgentUpdateOutcome::Status> MacAgentUpdateOutcome::statusFromRaw(std::string_view raw) {
  for (const auto& [value, name] : kStatuses) {
    if (raw == name) return value;
  }
  return std::nullopt;
}

MacAgentUpdateOutcome MacAgentUpdateOutcome::fromJSON(const json::ObjectReader& r) {
  MacAgentUpdateOutcome outcome;
  outcome.transactionID = r.required<std::string>("transactionID");
  outcome.status = readStatus(r.at("status"));
  outcome.version = r.required<std::string>("version");
  outcome.build = r.required<std::string>("build");
  outcome.message = r.required<std::string>("message");
  outcome.workspacePath = r.optional<std::string>("workspacePath");
  outcome.backupPath = r.optional<std::string>("backupPath");
  return outcome;
}

void MacAgentUpdateOutcome::toJSON(const json::ObjectWriter& w) const {
  w.put("transactionID", transactionID);
  w.put("status", rawValue(status));
  w.put("version", version);
  w.put("build", build);
  w.put("message", message);
  w.put("workspacePath", workspacePath);
  w.put("backupPath", backupPath);
}

void MacAgentUpdateOutcome::publish(const MacAgentUpdateOutcome& outcome,
                                    const MacAgentUpdateSecureDirectory& updates) {
  auto existing = readUpdateRecord<MacAgentUpdateOutcome>(updates, update_files::kOutcome,
                                                          "The published update outcome is unreadable.");
  if (existing && existing->transactionID == outcome.transactionID) {
    if (*existing == outcome) return;
    throwRecoveryRequired("A different outcome was already published for this update transaction.");
  }
  writeUpdateRecord(updates, update_files::kOutcome, outcome, false);
}

// ---- journal ----

const char* MacAgentUpdateTransactionJournal::rawValue(Phase phase) {
  for (const auto& [value, raw] : kPhases) {
    if (value == phase) return raw;
  }
  return "";
}

std::optional<MacAgentUpdateTransactionJournal::Phase> MacAgentUpdateTransactionJournal::phaseFromRaw(
    std::string_view raw) {
  for (const auto& [value, name] : kPhases) {
    if (raw == name) return value;
  }
  return std::nullopt;
}

MacAgentUpdateTransactionJournal MacAgentUpdateTransactionJournal::fromJSON(const json::ObjectReader& r) {
  MacAgentUpdateTransactionJournal journal;
  journal.schemaVersion = r.required<std::int64_t>("schemaVersion");
  journal.transactionID = r.required<std::string>("transactionID");
  json::ValueReader phase = r.at("phase");
  auto parsed = phaseFromRaw(phase.string());
  if (!parsed) phase.corrupted("Unknown update transaction phase");
  journal.phase = *parsed;
  journal.offeredVersion = r.required<std::string>("offeredVersion");
  journal.offeredBuild = r.required<std::string>("offeredBuild");
  journal.installedAppPath = r.required<std::string>("installedAppPath");
  journal.pendingAppPath = r.required<std::string>("pendingAppPath");
  journal.backupAppPath = r.required<std::string>("backupAppPath");
  journal.workspace = r.required<MacAgentUpdateWorkspace>("workspace");
  journal.originalAppDevice = r.optional<std::uint64_t>("originalAppDevice");
  journal.originalAppInode = r.optional<std::uint64_t>("originalAppInode");
  if (auto status = r.find("terminalStatus")) journal.terminalStatus = readStatus(*status);
  journal.terminalMessage = r.optional<std::string>("terminalMessage");
  journal.cleanupRetryCount = r.required<std::int64_t>("cleanupRetryCount");
  journal.cleanupPaths = r.required<std::vector<std::string>>("cleanupPaths");
  return journal;
}

void MacAgentUpdateTransactionJournal::toJSON(const json::ObjectWriter& w) const {
  w.put("schemaVersion", schemaVersion);
  w.put("transactionID", transactionID);
  w.put("phase", rawValue(phase));
  w.put("offeredVersion", offeredVersion);
  w.put("offeredBuild", offeredBuild);
  w.put("installedAppPath", installedAppPath);
  w.put("pendingAppPath", pendingAppPath);
  w.put("backupAppPath", backupAppPath);
  w.put("workspace", workspace);
  w.put("originalAppDevice", originalAppDevice);
  w.put("originalAppInode", originalAppInode);
  if (terminalStatus) w.put("terminalStatus", MacAgentUpdateOutcome::rawValue(*terminalStatus));
  w.put("terminalMessage", terminalMessage);
  w.put("cleanupRetryCount", cleanupRetryCount);
  w.put("cleanupPaths", cleanupPaths);
}

std::vector<std::string> MacAgentUpdateTransactionJournal::expectedCleanupPaths(
    const MacAgentUpdateWorkspace& workspace) const {
  return {pendingAppPath,
          backupAppPath,
          workspace.diskImagePath,
          workspace.mountPath,
          parentPath(workspace.stagedAppPath),
          workspace.rootPath + "/" + update_files::kReadyProof};
}

void MacAgentUpdateTransactionJournal::write(const MacAgentUpdateTransactionJournal& journal,
                                             const MacAgentUpdateSecureDirectory& directory) {
  auto encoded = json::encode(journal);
  if (!encoded) throwRecoveryRequired("The update recovery journal is unreadable or incomplete.");
  if (static_cast<std::int64_t>(encoded->size()) > update_files::kJournalMaxBytes) {
    throwRecoveryRequired("The update recovery journal exceeded its bounded size.");
  }
  directory.replaceMetadataFile(update_files::kJournal, *encoded, 0600,
                                std::string("journal ") + rawValue(journal.phase));
}

std::optional<MacAgentUpdateTransactionJournal> MacAgentUpdateTransactionJournal::read(
    const MacAgentUpdateSecureDirectory& directory) {
  constexpr const char* kUnreadable = "The update recovery journal is unreadable or incomplete.";
  auto text = readUpdateRecordText(directory, update_files::kJournal, update_files::kJournalMaxBytes, kUnreadable);
  if (!text) return std::nullopt;
  if (text->empty()) throwRecoveryRequired(kUnreadable);
  auto decoded = json::decode<MacAgentUpdateTransactionJournal>(*text);
  if (!decoded) throwRecoveryRequired(kUnreadable);
  if (decoded->schemaVersion != 1) throwRecoveryRequired("The update recovery journal has an unsupported schema.");
  return std::move(decoded).value();
}

MacAgentUpdateTransactionJournal MacAgentUpdateTransactionJournal::runTerminalCleanup(
    const MacAgentUpdateTransactionJournal& journal, MacAgentUpdateOutcome::Status status, const std::string& message,
    const MacAgentUpdateWorkspace& workspace, const std::string& outcomeLocation, const TerminalCleanupSteps& steps) {
  const std::vector<std::string> expected = journal.expectedCleanupPaths(workspace);
  MacAgentUpdateTransactionJournal cleanup = journal;
  if (journal.phase != Phase::terminalCleanup) {
    cleanup.phase = Phase::terminalCleanup;
    cleanup.terminalStatus = status;
    cleanup.terminalMessage = message;
    cleanup.cleanupPaths = expected;
    steps.writeJournal(cleanup, workspace);
  } else if (journal.terminalStatus != status || journal.terminalMessage != std::optional<std::string>(message) ||
             journal.cleanupPaths != expected) {
    throwRecoveryRequired("The terminal cleanup journal changed or was incomplete.");
  }

  auto countFailure = [&](const char* attempt, const std::exception& error) {
    MacAgentUpdateTransactionJournal counted = cleanup;
    counted.cleanupRetryCount += 1;
    try {
      steps.writeJournal(counted, workspace);
    } catch (...) {
    }
    return MacAgentUpdateInstallError::cleanupFailed("Transaction " + journal.transactionID + attempt +
                                                     std::to_string(counted.cleanupRetryCount) +
                                                     " failed: " + updateErrorDescription(error));
  };

  try {
    MacAgentUpdateOutcome outcome;
    outcome.transactionID = journal.transactionID;
    outcome.status = status;
    outcome.version = journal.offeredVersion;
    outcome.build = journal.offeredBuild;
    outcome.message = message;
    outcome.workspacePath = workspace.rootPath;
    if (status == MacAgentUpdateOutcome::Status::installed) outcome.backupPath = journal.backupAppPath;
    steps.publishOutcome(outcome, outcomeLocation);
    if (status == MacAgentUpdateOutcome::Status::installed) steps.retireReadiness();
    steps.cleanUpWorkspace(cleanup);
  } catch (const std::exception& error) {
    throw countFailure(" cleanup attempt ", error);
  }

  MacAgentUpdateTransactionJournal completed = cleanup;
  completed.phase = Phase::completed;
  completed.cleanupPaths.clear();
  try {
    steps.writeJournal(completed, workspace);
    steps.releaseOwnership();
  } catch (const std::exception& error) {
    throw countFailure(" completion attempt ", error);
  }
  return completed;
}

// ---- owner, claim, readiness proof ----

MacAgentUpdateTransactionOwner MacAgentUpdateTransactionOwner::fromJSON(const json::ObjectReader& r) {
  return {r.required<std::string>("transactionID"),
          r.required<MacAgentUpdateProcessIdentity>("claimantProcessIdentity"),
          r.required<std::uint64_t>("generationFenceDevice"), r.required<std::uint64_t>("generationFenceInode")};
}

void MacAgentUpdateTransactionOwner::toJSON(const json::ObjectWriter& w) const {
  w.put("transactionID", transactionID);
  w.put("claimantProcessIdentity", claimantProcessIdentity);
  w.put("generationFenceDevice", generationFenceDevice);
  w.put("generationFenceInode", generationFenceInode);
}

MacAgentUpdateHelperStartClaim MacAgentUpdateHelperStartClaim::fromJSON(const json::ObjectReader& r) {
  return {r.required<std::string>("transactionID"),
          r.required<MacAgentUpdateProcessIdentity>("helperProcessIdentity"),
          r.required<std::int32_t>("processGroupIdentifier"),
          r.required<std::int32_t>("sessionIdentifier"),
          r.required<std::uint64_t>("generationFenceDevice"),
          r.required<std::uint64_t>("generationFenceInode")};
}

void MacAgentUpdateHelperStartClaim::toJSON(const json::ObjectWriter& w) const {
  w.put("transactionID", transactionID);
  w.put("helperProcessIdentity", helperProcessIdentity);
  w.put("processGroupIdentifier", processGroupIdentifier);
  w.put("sessionIdentifier", sessionIdentifier);
  w.put("generationFenceDevice", generationFenceDevice);
  w.put("generationFenceInode", generationFenceInode);
}

MacAgentUpdateReadyProofRecord MacAgentUpdateReadyProofRecord::fromJSON(const json::ObjectReader& r) {
  return {r.required<std::string>("transactionID"), r.required<MacAgentUpdateProcessIdentity>("processIdentity"),
          r.required<std::string>("version"), r.required<std::string>("build")};
}

void MacAgentUpdateReadyProofRecord::toJSON(const json::ObjectWriter& w) const {
  w.put("transactionID", transactionID);
  w.put("processIdentity", processIdentity);
  w.put("version", version);
  w.put("build", build);
}

// ---- reading and writing ----

std::optional<std::string> readUpdateRecordText(const MacAgentUpdateSecureDirectory& directory, const std::string& name,
                                                std::int64_t maxBytes, const char* unreadableMessage) {
  try {
    return directory.readBoundedFile(name, maxBytes);
  } catch (const MacAgentUpdateBoundedFileError& error) {
    if (error.kind() == MacAgentUpdateBoundedFileError::Kind::notFound) return std::nullopt;
    throwRecoveryRequired(unreadableMessage);
  }
}

void writeUpdateRecordText(const MacAgentUpdateSecureDirectory& directory, const std::string& name,
                           const std::string& text, bool exclusively) {
  if (exclusively) {
    directory.createMetadataFileExclusively(name, text, 0600);
  } else {
    directory.replaceMetadataFile(name, text, 0600);
  }
}

}  // namespace vantrel
