#pragma once
// The records of an update transaction, each a small JSON file written
// through the secure directory: the journal (how far the transaction came),
// the owner record of the active transaction, the helper generation's start
// claim, the restarted agent's readiness proof and the published outcome.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/update/InstallerConfiguration.h"
#include "agent/update/UpdateErrors.h"
#include "core/json/Json.h"

namespace vantrel {

class MacAgentUpdateSecureDirectory;
struct MacAgentUpdateOutcomeObservation;

namespace update_files {
inline constexpr const char* kJournal = "transaction-journal.json";
inline constexpr const char* kOutcome = "last-update-outcome.json";
inline constexpr const char* kOwner = "active-transaction.json";
inline constexpr const char* kHelperStartClaim = "helper-start-claim.json";
inline constexpr const char* kReadyProof = "restart-ready.json";
inline constexpr const char* kRecoveryLock = "transaction-recovery.lock";
inline constexpr const char* kGenerationFence = "transaction-generation.fence";
inline constexpr const char* kInitializationAnchor = ".vantrel-mac-updater-recovery.initialized";
inline constexpr std::int64_t kJournalMaxBytes = 65536;
inline constexpr std::int64_t kRecordMaxBytes = 16384;
}  // namespace update_files

// A process as /proc shows it: the start time is counted from boot, so it
// stays the same for the life of the process and differs for a reused pid.
struct MacAgentUpdateProcessIdentity {
  std::int32_t processIdentifier = 0;
  std::uint64_t startSeconds = 0;
  std::uint64_t startMicroseconds = 0;
  std::uint32_t userIdentifier = 0;
  std::string executablePath;

  static MacAgentUpdateProcessIdentity fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  bool operator==(const MacAgentUpdateProcessIdentity&) const = default;
};

// The transaction's working folder (inside the Updates folder) and what lies in it.
struct MacAgentUpdateWorkspace {
  std::string rootPath;
  std::string diskImagePath;  // the downloaded artifact
  std::string mountPath;      // where the artifact was unpacked
  std::string stagedAppPath;  // the verified program folder, ready to install

  static MacAgentUpdateWorkspace forTransaction(const std::string& updatesDirectory, const std::string& transactionID,
                                                const std::string& appName);
  std::string readyProofPath() const { return rootPath + "/restart-ready.json"; }
  static MacAgentUpdateWorkspace fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  bool operator==(const MacAgentUpdateWorkspace&) const = default;
};

struct MacAgentUpdateOutcome {
  enum class Status { installed, rolledBack, recoveryRequired };

  std::string transactionID;
  Status status = Status::installed;
  std::string version;
  std::string build;
  std::string message;
  std::optional<std::string> workspacePath;
  std::optional<std::string> backupPath;

  static const char* rawValue(Status status);
  static std::optional<Status> statusFromRaw(std::string_view raw);
  static MacAgentUpdateOutcome fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  bool operator==(const MacAgentUpdateOutcome&) const = default;

  // Stores "last-update-outcome.json" in the Updates folder, once per
  // transaction: the same outcome again changes nothing, a different one for
  // the same transaction is refused, another transaction's is replaced.
  static void publish(const MacAgentUpdateOutcome& outcome, const MacAgentUpdateSecureDirectory& updates);

  // What the status menu reads and acknowledges. Each call takes the
  // recovery lock and touches files: run it off the main actor.
  //
  // Reconciles an interrupted transaction (without waiting for the lock),
  // then reads: pending while a transaction owns the state, ready while a
  // published outcome awaits acknowledgement, none otherwise.
  static MacAgentUpdateOutcomeObservation observe(const MacAgentUpdateInstaller::Configuration& configuration);
  // Removes the published outcome of `transactionID` with its workspace and
  // backup, waiting for the lock. Refuses (MacAgentUpdateRefusal) while the
  // transaction is active, for another transaction's outcome and for one
  // that requires recovery. Nothing to acknowledge is not an error.
  static void acknowledge(const std::string& transactionID,
                          const MacAgentUpdateInstaller::Configuration& configuration);
  // Read-only: a shared observation that never waits and changes nothing.
  static MacAgentUpdateOutcomeObservation observeShared(const MacAgentUpdateInstaller::Configuration& configuration);

  // `acknowledge` with the lock held.
  static void acknowledgeLocked(const std::string& transactionID,
                                const MacAgentUpdateInstaller::Configuration& configuration,
                                const MacAgentUpdateSecureDirectory& updates);
};

struct MacAgentUpdateTransactionJournal {
  enum class Phase {
    prepared,
    stopping,
    stopped,
    replacing,
    replacementInstalled,
    launchAgentWritten,
    restartRequested,
    healthy,
    terminalCleanup,
    completed,
    rollingBack,
    recoveryRequired,
  };

  std::int64_t schemaVersion = 1;
  std::string transactionID;
  Phase phase = Phase::prepared;
  std::string offeredVersion;
  std::string offeredBuild;
  std::string installedAppPath;
  std::string pendingAppPath;
  std::string backupAppPath;
  MacAgentUpdateWorkspace workspace;
  // The installed folder's identity before anything replaced it; written
  // with the "replacing" phase, so recovery can tell the old folder.
  std::optional<std::uint64_t> originalAppDevice;
  std::optional<std::uint64_t> originalAppInode;
  std::optional<MacAgentUpdateOutcome::Status> terminalStatus;
  std::optional<std::string> terminalMessage;
  std::int64_t cleanupRetryCount = 0;
  std::vector<std::string> cleanupPaths;

  static const char* rawValue(Phase phase);
  static std::optional<Phase> phaseFromRaw(std::string_view raw);
  static MacAgentUpdateTransactionJournal fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  bool operator==(const MacAgentUpdateTransactionJournal&) const = default;

  // Pending and backup folders, the artifact, its unpacked folder, the
  // staged folder's parent and the readiness proof, in this order.
  std::vector<std::string> expectedCleanupPaths(const MacAgentUpdateWorkspace& workspace) const;

  static void write(const MacAgentUpdateTransactionJournal& journal, const MacAgentUpdateSecureDirectory& directory);
  static std::optional<MacAgentUpdateTransactionJournal> read(const MacAgentUpdateSecureDirectory& directory);

  // The five steps a finishing transaction supplies; each may throw.
  struct TerminalCleanupSteps {
    std::function<void(const MacAgentUpdateTransactionJournal&, const MacAgentUpdateWorkspace&)> writeJournal;
    std::function<void(const MacAgentUpdateOutcome&, const std::string& outcomeLocation)> publishOutcome;
    std::function<void()> retireReadiness;
    std::function<void(const MacAgentUpdateTransactionJournal&)> cleanUpWorkspace;
    std::function<void()> releaseOwnership;
  };
  // Publishes the outcome, removes the leftovers and marks the journal
  // completed; a failed attempt is counted in the journal and reported as
  // `cleanupFailed`. Returns the completed journal.
  static MacAgentUpdateTransactionJournal runTerminalCleanup(
      const MacAgentUpdateTransactionJournal& journal, MacAgentUpdateOutcome::Status status, const std::string& message,
      const MacAgentUpdateWorkspace& workspace, const std::string& outcomeLocation, const TerminalCleanupSteps& steps);
};

// "active-transaction.json": the transaction that owns the update state.
struct MacAgentUpdateTransactionOwner {
  std::string transactionID;
  MacAgentUpdateProcessIdentity claimantProcessIdentity;
  std::uint64_t generationFenceDevice = 0;
  std::uint64_t generationFenceInode = 0;

  static MacAgentUpdateTransactionOwner fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  bool operator==(const MacAgentUpdateTransactionOwner&) const = default;
};

// "helper-start-claim.json": the helper generation that started.
struct MacAgentUpdateHelperStartClaim {
  std::string transactionID;
  MacAgentUpdateProcessIdentity helperProcessIdentity;
  std::int32_t processGroupIdentifier = 0;
  std::int32_t sessionIdentifier = 0;
  std::uint64_t generationFenceDevice = 0;
  std::uint64_t generationFenceInode = 0;

  static MacAgentUpdateHelperStartClaim fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  bool operator==(const MacAgentUpdateHelperStartClaim&) const = default;
};

// "restart-ready.json" in the workspace: the restarted agent reached start-up
// with this transaction's update environment.
struct MacAgentUpdateReadyProofRecord {
  std::string transactionID;
  MacAgentUpdateProcessIdentity processIdentity;
  std::string version;
  std::string build;

  static MacAgentUpdateReadyProofRecord fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  bool operator==(const MacAgentUpdateReadyProofRecord&) const = default;
};

struct MacAgentUpdateOutcomeReport {
  MacAgentUpdateOutcome outcome;
  std::vector<std::string> cleanupFailures;
  bool operator==(const MacAgentUpdateOutcomeReport&) const = default;
};

struct MacAgentUpdateOutcomeObservation {
  enum class Kind { pending, ready, none };
  Kind kind = Kind::none;
  std::optional<std::string> transactionID;           // pending
  std::optional<MacAgentUpdateOutcomeReport> report;  // ready

  static MacAgentUpdateOutcomeObservation pending(std::optional<std::string> transaction) {
    return {Kind::pending, std::move(transaction), std::nullopt};
  }
  static MacAgentUpdateOutcomeObservation ready(MacAgentUpdateOutcomeReport report) {
    return {Kind::ready, std::nullopt, std::move(report)};
  }
  static MacAgentUpdateOutcomeObservation none() { return {}; }
  bool operator==(const MacAgentUpdateOutcomeObservation&) const = default;
};

// The outcome state as it stands in the Updates folder, changing nothing; an
// acknowledgement that stopped halfway reads as acknowledged.
MacAgentUpdateOutcomeObservation readUpdateOutcomeObservation(const MacAgentUpdateSecureDirectory& updates);

// The text of a record in `directory`, read within its bound; absent when
// the file does not exist. Any other refusal of the file becomes recovery
// required with `unreadableMessage`; install errors pass through.
std::optional<std::string> readUpdateRecordText(const MacAgentUpdateSecureDirectory& directory, const std::string& name,
                                                std::int64_t maxBytes, const char* unreadableMessage);
// Writes the text atomically, or creates it exclusively, owner-only.
void writeUpdateRecordText(const MacAgentUpdateSecureDirectory& directory, const std::string& name,
                           const std::string& text, bool exclusively);

template <class Record>
std::optional<Record> readUpdateRecord(const MacAgentUpdateSecureDirectory& directory, const std::string& name,
                                       const char* unreadableMessage) {
  auto text = readUpdateRecordText(directory, name, update_files::kRecordMaxBytes, unreadableMessage);
  if (!text) return std::nullopt;
  auto decoded = json::decode<Record>(*text);
  if (!decoded) throwRecoveryRequired(unreadableMessage);
  return std::move(decoded).value();
}

template <class Record>
void writeUpdateRecord(const MacAgentUpdateSecureDirectory& directory, const std::string& name, const Record& record,
                       bool exclusively) {
  auto encoded = json::encode(record);
  if (!encoded) throwRecoveryRequired("The update record could not be encoded.");
  writeUpdateRecordText(directory, name, *encoded, exclusively);
}

}  // namespace vantrel
