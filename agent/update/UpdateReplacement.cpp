#include "agent/update/UpdateReplacement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "agent/update/AgentUnitFile.h"
#include "agent/update/SecureDirectoryPrimitives.h"
#include "agent/update/UpdateErrors.h"
#include "agent/update/UpdateFaultPoints.h"
#include "agent/update/UpdateTransaction.h"
#include "core/concurrency/Tasks.h"
#include "platform/files/FolderWatch.h"
#include "platform/process/ChildProcess.h"

namespace vantrel {

using namespace update_transaction;
using OutcomeStatus = MacAgentUpdateOutcome::Status;

namespace {

constexpr auto kLauncherTimeout = std::chrono::seconds(60);

// Runs a program to its end within the timeout; throws when it cannot be
// run, fails or takes too long.
void runToCompletion(const std::vector<std::string>& arguments) {
  ChildProcessOptions options;
  options.arguments = arguments;
  options.searchPath = true;
  // In this helper's group: the group marks the update's generation.
  options.ownProcessGroup = false;
  options.standardOutput = ChildOutput::inherit;
  options.standardError = ChildOutput::inherit;
  options.deadline = kLauncherTimeout;
  auto exit = runChild(std::move(options));
  if (!exit) {
    throwRecoveryRequired("The agent could not be restarted: " + arguments[0] + " did not start",
                          exit.error().errorNumber);
  }
  if (exit->deadlinePassed) {
    throwRecoveryRequired("The agent could not be restarted: " + arguments[0] + " did not finish in time.");
  }
  if (!exit->succeeded()) throwRecoveryRequired("The agent could not be restarted: " + arguments[0] + " failed.");
}

// Waits for the recovery lock of an existing update state.
std::unique_ptr<MacAgentUpdateRecoveryLock> acquirePreparedState(
    const MacAgentUpdateInstaller::Configuration& configuration) {
  try {
    return MacAgentUpdateRecoveryLock::acquire(configuration, false, true);
  } catch (const MacAgentUpdateBoundedFileError& error) {
    if (error.kind() == MacAgentUpdateBoundedFileError::Kind::notFound) {
      throw MacAgentUpdateRefusal("No update transaction has been prepared.");
    }
    throw;
  }
}

class Completion {
 public:
  Completion(const MacAgentUpdateReplacement::Request& request, const MacAgentUpdateReplacement::Dependencies& deps,
             const MacAgentUpdateSecureDirectory& updates)
      : request_(request), deps_(deps), updates_(updates), configuration_(request.configuration) {}

  void run() {
    auto owner = readOwner(updates_);
    if (!owner || owner->transactionID != request_.transactionID) {
      throwRecoveryRequired("The update transaction is not owned by this request.");
    }
    auto journal = Journal::read(updates_);
    if (!journal || journal->transactionID != request_.transactionID || journal->phase != Phase::prepared) {
      throwRecoveryRequired("The update transaction is not prepared for completion.");
    }
    if (MacAgentUpdateSecureDirectory::standardizedPath(journal->installedAppPath) !=
        MacAgentUpdateSecureDirectory::standardizedPath(configuration_.installedAppPath)) {
      throwRecoveryRequired("The update transaction names another installed program folder.");
    }
    journal_ = *journal;
    joinGeneration(*owner);
    log("started");
    try {
      install(*owner);
    } catch (const std::exception& error) {
      const std::string reason = updateErrorDescription(error);
      log("failed: " + reason);
      rollBackAfter(reason);
      throw;
    }
    finish(configuration_, updates_, journal_, OutcomeStatus::installed, installedMessage(journal_));
    log("installed");
  }

 private:
  void log(const std::string& line) {
    appendUpdateLog(configuration_, "complete " + request_.transactionID + ": " + line);
  }

  void joinGeneration(const MacAgentUpdateTransactionOwner& owner) {
    FileDescriptor fence = updates_.openFenceFile(update_files::kGenerationFence, true);
    verifyGenerationFenceIdentity(fence.get(), owner);
    if (::flock(fence.get(), LOCK_SH | LOCK_NB) != 0) {
      throwRecoveryRequired("The update generation fence is held by another process", errno);
    }
    MacAgentUpdateHelperStartClaim claim{request_.transactionID,
                                         currentProcessIdentity(),
                                         static_cast<std::int32_t>(::getpgrp()),
                                         static_cast<std::int32_t>(::getsid(0)),
                                         owner.generationFenceDevice,
                                         owner.generationFenceInode};
    writeUpdateRecord(updates_, update_files::kHelperStartClaim, claim, true);
    fence_ = std::move(fence);
  }

  void stopRunningAgent(const MacAgentUpdateProcessIdentity& agent) {
    // Held before the inspection, so the signal and the wait reach the
    // process inspected even if its id is taken again; none: it has ended.
    auto process = ProcessHandle::open(static_cast<pid_t>(agent.processIdentifier));
    auto inspection = deps_.inspect(agent);
    if (inspection.kind == MacAgentUpdateProcessInspection::Kind::indeterminate) {
      throwRecoveryRequired("The running agent could not be identified: " + inspection.text);
    }
    if (inspection.kind != MacAgentUpdateProcessInspection::Kind::exactMatch || !process) return;
    if (!process->signal(SIGTERM)) return;
    // Woken by its exit, not by looking again.
    if (!process->waitForExit(deps_.agentStopTimeout)) {
      throwRecoveryRequired("The running agent did not stop for the update.");
    }
  }

  void install(const MacAgentUpdateTransactionOwner& owner) {
    advance(journal_, Phase::stopping, updates_);
    stopRunningAgent(owner.claimantProcessIdentity);
    advance(journal_, Phase::stopped, updates_);

    auto install = openInstallDirectory(journal_);
    const std::string installed = lastComponentOf(journal_.installedAppPath);
    const std::string pending = lastComponentOf(journal_.pendingAppPath);
    const std::string backup = lastComponentOf(journal_.backupAppPath);
    auto original = install->entryMetadata(installed);
    if (!original || !original->isDirectory() || original->owner != realUser()) {
      throwRecoveryRequired("The installed program folder is not a folder of this user.");
    }
    if (install->entryMetadata(pending) || install->entryMetadata(backup)) {
      throwRecoveryRequired("A program folder of this update already exists beside the installed one.");
    }
    journal_.originalAppDevice = original->device;
    journal_.originalAppInode = original->inode;
    advance(journal_, Phase::replacing, updates_);

    auto staged = MacAgentUpdateSecureDirectory::openCanonical(parentOf(journal_.workspace.stagedAppPath), realUser(),
                                                               false, false);
    MacAgentUpdateSecureDirectory::copyTree(staged->descriptor(), lastComponentOf(journal_.workspace.stagedAppPath),
                                            install->descriptor(), pending);
    MacAgentUpdateSecureDirectory::synchronizeTopology(install->descriptor(), pending, realUser());
    install->synchronize();
    updateDurableStepReached("copy " + pending);
    install->swapDirectories(pending, installed);
    install->moveDirectory(pending, backup);
    advance(journal_, Phase::replacementInstalled, updates_);

    MacAgentUpdateUnitFile::write(configuration_, {{kUpdateTransactionEnvironment, journal_.transactionID},
                                                   {kUpdateReadyPathEnvironment, journal_.workspace.readyProofPath()}});
    advance(journal_, Phase::launchAgentWritten, updates_);
    advance(journal_, Phase::restartRequested, updates_);
    log("restarting " + configuration_.launchAgentLabel);
    deps_.launcher.restart(configuration_.launchAgentLabel, configuration_.launchAgentUnitPath);
    waitForReadiness();
    advance(journal_, Phase::healthy, updates_);
  }

  // Looks again each time the workspace changes (the proof is written
  // there), not on a timer. The watch is armed before the first look, so a
  // proof written in between still wakes the wait. Without a watch it looks
  // again on the timer.
  void waitForReadiness() {
    FolderWatch workspace = deps_.watchFolder(journal_.workspace.rootPath);
    const auto deadline = std::chrono::steady_clock::now() + deps_.readinessTimeout;
    for (;;) {
      if (readinessProved(journal_)) return;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) throwRecoveryRequired("The restarted agent did not prove it was ready in time.");
      if (!workspace.waitForChange(left) && !workspace.armed())
        blockFor(deps_.sleeper, std::min(left, deps_.unwatchedLook));
    }
  }

  void rollBackAfter(const std::string& reason) {
    const bool restarted = journal_.phase == Phase::restartRequested;
    journal_ = update_transaction::rollBack(configuration_, updates_, journal_, rolledBackMessage(journal_, reason));
    if (!restarted) return;
    // The restarted agent may be the new program: start the previous one.
    try {
      deps_.launcher.restart(configuration_.launchAgentLabel, configuration_.launchAgentUnitPath);
    } catch (const std::exception& error) {
      log("restart after rollback failed: " + updateErrorDescription(error));
    }
  }

  const MacAgentUpdateReplacement::Request& request_;
  const MacAgentUpdateReplacement::Dependencies& deps_;
  const MacAgentUpdateSecureDirectory& updates_;
  const MacAgentUpdateInstaller::Configuration& configuration_;
  Journal journal_;
  // Shared-locked while the transaction runs: it marks this helper's
  // process group as the transaction's generation.
  FileDescriptor fence_;
};

}  // namespace

MacAgentUpdateLauncher MacAgentUpdateLauncher::live() {
  return {[](const std::string& label, const std::string&) {
    runToCompletion({"systemctl", "--user", "daemon-reload"});
    runToCompletion({"systemctl", "--user", "restart", label});
  }};
}

std::optional<MacAgentUpdateReplacement::Request> MacAgentUpdateReplacement::Request::parse(
    const std::vector<std::string>& arguments, const EnvironmentLookup& environment) {
  constexpr const char* kFlag = "--complete-mac-agent-update";
  if (std::find(arguments.begin(), arguments.end(), kFlag) == arguments.end()) return std::nullopt;
  if (arguments.size() != 3 || arguments[0] != kFlag || arguments[1] != "--transaction") {
    throw MacAgentUpdateRefusal("The update completion request is malformed.");
  }
  try {
    MacAgentUpdateSecureDirectory::validateCleanupTransaction(arguments[2]);
  } catch (const MacAgentUpdateInstallError&) {
    throw MacAgentUpdateRefusal("The update completion request names an invalid transaction.");
  }
  return Request{arguments[2], Configuration::standard(environment)};
}

MacAgentUpdateReplacement::Dependencies MacAgentUpdateReplacement::Dependencies::live(MacAgentUpdateLauncher launcher) {
  Dependencies dependencies;
  dependencies.validateRequest = [](const Request& request) {
    MacAgentUpdateRecoveryLock::serializationNamespaceURL(request.configuration);
    const std::string installed =
        MacAgentUpdateSecureDirectory::standardizedPath(request.configuration.installedAppPath);
    if (installed.front() != '/' || parentOf(installed) == installed) {
      throwRecoveryRequired("The installed program folder is not a folder that can be replaced.");
    }
  };
  dependencies.acquireRecoveryLock = acquirePreparedState;
  dependencies.launcher = std::move(launcher);
  return dependencies;
}

void MacAgentUpdateReplacement::run(const Request& request, const Dependencies& dependencies,
                                    const MacAgentUpdateSecureDirectory& updates) {
  Completion(request, dependencies, updates).run();
}

void MacAgentUpdateReplacement::perform(const Request& request, const Dependencies& dependencies) {
  auto lock = acquirePreparedState(request.configuration);
  lock->withRetainedRecoveryDirectory(
      [&](const MacAgentUpdateSecureDirectory& updates) { run(request, dependencies, updates); });
}

MacAgentUpdateTransactionJournal MacAgentUpdatePreparation::prepare(
    const MacAgentUpdateInstaller::Configuration& configuration, const Request& request) {
  MacAgentUpdateSecureDirectory::validateCleanupTransaction(request.transactionID);
  auto lock = MacAgentUpdateRecoveryLock::acquire(configuration, true, true);
  return lock->withRetainedRecoveryDirectory([&](const MacAgentUpdateSecureDirectory& updates) {
    auto journal = Journal::read(updates);
    if (readOwner(updates) || (journal && journal->phase != Phase::completed)) {
      throw MacAgentUpdateInstallError::updateInProgress();
    }
    if (updates.entryMetadata(update_files::kOutcome)) {
      throw MacAgentUpdateRefusal("A published update result awaits acknowledgement.");
    }
    FileDescriptor fence = updates.openFenceFile(update_files::kGenerationFence, true);
    struct stat fenceStatus {};
    if (::fstat(fence.get(), &fenceStatus) != 0) throw MacAgentUpdateBoundedFileError::unreadable(errno);
    MacAgentUpdateTransactionOwner owner{request.transactionID, request.claimant,
                                         static_cast<std::uint64_t>(fenceStatus.st_dev),
                                         static_cast<std::uint64_t>(fenceStatus.st_ino)};
    writeUpdateRecord(updates, update_files::kOwner, owner, true);

    const std::string installed = MacAgentUpdateSecureDirectory::standardizedPath(configuration.installedAppPath);
    const std::string folder = parentOf(installed);
    const std::string appName = lastComponentOf(installed);
    Journal prepared;
    prepared.transactionID = request.transactionID;
    prepared.offeredVersion = request.offeredVersion;
    prepared.offeredBuild = request.offeredBuild;
    prepared.installedAppPath = installed;
    prepared.pendingAppPath = folder + "/." + appName + "-pending-" + request.transactionID;
    prepared.backupAppPath = folder + "/." + appName + "-backup-" + request.transactionID;
    prepared.workspace = MacAgentUpdateWorkspace::forTransaction(updates.url(), request.transactionID, appName);

    auto root = updates.openChildDirectory(request.transactionID, true);
    auto staged = root->openChildDirectory("staged", true);
    const std::string source = MacAgentUpdateSecureDirectory::standardizedPath(request.stagedSourcePath);
    int error = 0;
    FileDescriptor sourceParent(update_primitives::openDirectoryNoFollow(AT_FDCWD, parentOf(source).c_str(), error));
    if (!sourceParent.valid()) throwRecoveryRequired("The staged program folder could not be opened", error);
    MacAgentUpdateSecureDirectory::copyTree(sourceParent.get(), lastComponentOf(source), staged->descriptor(), appName);
    MacAgentUpdateSecureDirectory::synchronizeTopology(staged->descriptor(), appName, realUser());
    staged->synchronize();
    Journal::write(prepared, updates);
    return prepared;
  });
}

}  // namespace vantrel
