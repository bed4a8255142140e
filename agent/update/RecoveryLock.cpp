#include "agent/update/RecoveryLock.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "agent/update/UpdateErrors.h"
#include "agent/update/UpdateTransaction.h"
#include "core/concurrency/Tasks.h"

namespace vantrel {

using BoundedError = MacAgentUpdateBoundedFileError;

namespace {

// flock, retried while interrupted: 0, or the errno.
int lockFile(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Opens one of the two directories, mapping what is not ours to say.
std::unique_ptr<MacAgentUpdateSecureDirectory> openStateDirectory(const std::string& path, bool create,
                                                                  const char* unsafePrefix,
                                                                  const char* missingMessage) {
  try {
    return MacAgentUpdateSecureDirectory::openCanonical(path, update_transaction::realUser(), false, create);
  } catch (const MacAgentUpdateBoundedFileError& error) {
    if (error.kind() == BoundedError::Kind::notFound) {
      if (missingMessage) throwRecoveryRequired(missingMessage);
      throw;
    }
    throwRecoveryRequired(unsafePrefix + error.description());
  } catch (const MacAgentUpdateInstallError&) {
    throw;
  } catch (const std::exception& error) {
    throwRecoveryRequired(unsafePrefix + std::string(error.what()));
  }
}

bool anchorExists(const MacAgentUpdateSecureDirectory& serializationNamespace) {
  return serializationNamespace.openExistingEntry(update_files::kInitializationAnchor, true).has_value();
}

}  // namespace

std::string MacAgentUpdateRecoveryLock::serializationNamespaceURL(const Configuration& configuration) {
  const std::string space = MacAgentUpdateSecureDirectory::standardizedPath(configuration.recoveryNamespaceAnchorPath);
  const std::string updates = MacAgentUpdateSecureDirectory::standardizedPath(configuration.updatesDirectoryPath);
  if (space == "/" || space.front() != '/' || updates.size() <= space.size() + 1 ||
      updates.compare(0, space.size() + 1, space + "/") != 0) {
    throwRecoveryRequired("The updater recovery directory is outside its trusted serialization namespace.");
  }
  return space;
}

std::unique_ptr<MacAgentUpdateSecureDirectory> MacAgentUpdateRecoveryLock::openSerializationNamespace(
    const Configuration& configuration, bool create) {
  return openStateDirectory(serializationNamespaceURL(configuration), create,
                            "The updater recovery serialization namespace is unsafe: ", nullptr);
}

std::unique_ptr<MacAgentUpdateSecureDirectory> MacAgentUpdateRecoveryLock::openRecoveryDirectory(
    const Configuration& configuration, bool create, bool requireInitialized) {
  return openStateDirectory(
      MacAgentUpdateSecureDirectory::standardizedPath(configuration.updatesDirectoryPath),
      create && !requireInitialized, "The updater recovery directory is unsafe: ",
      requireInitialized || create ? "The initialized updater recovery directory is missing." : nullptr);
}

void MacAgentUpdateRecoveryLock::createInitializationAnchor(
    const MacAgentUpdateSecureDirectory& serializationNamespace) {
  auto opened = serializationNamespace.openLockFile(update_files::kInitializationAnchor);
  if (!opened.created) return;
  if (::fsync(opened.descriptor.get()) != 0) {
    throwRecoveryRequired("The updater recovery initialization anchor could not be synchronized.");
  }
  serializationNamespace.synchronize();
}

void MacAgentUpdateRecoveryLock::retainNamespace(std::unique_ptr<MacAgentUpdateSecureDirectory> space) {
  serializationMutationMonitor_ = std::make_unique<MacAgentUpdateDirectoryMutationMonitor>(space->descriptor(), false);
  serializationDirectorySnapshot_ = space->currentMetadata();
  serializationDirectory_ = std::move(space);
  serializationDirectory_->requireSafeDirectory();
}

void MacAgentUpdateRecoveryLock::retainUpdatesFolder(std::unique_ptr<MacAgentUpdateSecureDirectory> updates,
                                                     bool watchesContents) {
  directoryMutationMonitor_ =
      std::make_unique<MacAgentUpdateDirectoryMutationMonitor>(updates->descriptor(), watchesContents);
  anchoredDirectory_ = std::move(updates);
}

void MacAgentUpdateRecoveryLock::revalidateNamespace() const {
  serializationMutationMonitor_->revalidate();
  serializationDirectory_->requireSafeDirectory();
  serializationDirectory_->verifyNamespaceUnchanged(serializationDirectorySnapshot_);
}

void MacAgentUpdateRecoveryLock::revalidateUpdatesFolder() const {
  if (directoryMutationMonitor_) directoryMutationMonitor_->revalidate();
  anchoredDirectory_->requireSafeDirectory();
}

MacAgentUpdateSecureDirectory::AnchoredEntrySnapshot MacAgentUpdateRecoveryLock::proveLockFile() const {
  return anchoredDirectory_->verifyLockFileUnchanged(update_files::kRecoveryLock, lockFile_.get());
}

void MacAgentUpdateRecoveryLock::bindLockFile(const MacAgentUpdateSecureDirectory::AnchoredEntrySnapshot& bound,
                                              bool wholeDirectory) {
  // An exclusive holder writes into the folder itself, so only the folder's
  // identity must stay; an observer's folder must not change at all.
  requireAnchoredEntry_ = [this, bound, wholeDirectory] {
    const auto now = proveLockFile();
    const bool directoryKept =
        wholeDirectory ? now.directory == bound.directory : sameDeviceInodeOwnerMode(now.directory, bound.directory);
    if (!(now.entry == bound.entry) || !directoryKept) throwRecoveryRequired(kLockFileChanged);
  };
}

std::unique_ptr<MacAgentUpdateRecoveryLock> MacAgentUpdateRecoveryLock::acquire(const Configuration& configuration,
                                                                                bool create, bool wait) {
  // Every way out drops `lock`, which unlocks and closes what it holds so far.
  std::unique_ptr<MacAgentUpdateRecoveryLock> lock(new MacAgentUpdateRecoveryLock());
  lock->retainNamespace(openSerializationNamespace(configuration, create));
  const MacAgentUpdateSecureDirectory& space = *lock->serializationDirectory_;
  if (!space.lockDirectory(true, wait)) return nullptr;
  lock->revalidateNamespace();
  const bool anchored = anchorExists(space);

  lock->retainUpdatesFolder(openRecoveryDirectory(configuration, create, anchored), false);
  const MacAgentUpdateSecureDirectory& updates = *lock->anchoredDirectory_;
  updates.requireSafeDirectory();
  const auto updatesSnapshot = updates.currentMetadata();
  lock->revalidateUpdatesFolder();
  updates.verifyUnchanged(updatesSnapshot);
  if (!anchored) createInitializationAnchor(space);

  const auto preOpen = updates.currentMetadata();
  auto opened = updates.openLockFile(update_files::kRecoveryLock);
  lock->lockFile_ = std::move(opened.descriptor);
  const auto first = lock->proveLockFile();
  if (!(first.directory == preOpen) && !(opened.created && first.directory == opened.directory)) {
    throwRecoveryRequired("The updater lock file changed before acquisition completed.");
  }
  if (int failed = vantrel::lockFile(lock->lockFile_.get(), LOCK_EX | (wait ? 0 : LOCK_NB))) {
    if (failed == EWOULDBLOCK) return nullptr;
    throwRecoveryRequired("The update recovery lock could not be acquired", failed);
  }
  lock->revalidateNamespace();
  lock->revalidateUpdatesFolder();
  const auto proved = lock->proveLockFile();
  if (!(proved.entry == first.entry) || !sameDeviceInodeOwnerMode(proved.directory, first.directory)) {
    throwRecoveryRequired(kLockFileChanged);
  }
  lock->bindLockFile(proved, false);
  return lock;
}

MacAgentUpdateRecoveryLock::ObservationResult MacAgentUpdateRecoveryLock::observe(const Configuration& configuration,
                                                                                  const std::function<void()>& probe) {
  using Kind = ObservationResult::Kind;
  std::unique_ptr<MacAgentUpdateRecoveryLock> lock(new MacAgentUpdateRecoveryLock());
  try {
    lock->retainNamespace(openSerializationNamespace(configuration, false));
  } catch (const MacAgentUpdateBoundedFileError& error) {
    if (error.kind() == BoundedError::Kind::notFound) return {Kind::absent, nullptr};
    throw;
  }
  const MacAgentUpdateSecureDirectory& space = *lock->serializationDirectory_;
  const bool anchoredBefore = anchorExists(space);
  if (!space.lockDirectory(!anchoredBefore, false)) return {Kind::busy, nullptr};
  lock->revalidateNamespace();
  const bool anchored = anchorExists(space);
  if (anchoredBefore && !anchored) {
    throwRecoveryRequired("The updater recovery initialization anchor disappeared during observation.");
  }

  try {
    lock->retainUpdatesFolder(openRecoveryDirectory(configuration, false, anchored), true);
  } catch (const MacAgentUpdateBoundedFileError& error) {
    if (error.kind() == BoundedError::Kind::notFound) return {Kind::absent, nullptr};
    throw;
  }
  const MacAgentUpdateSecureDirectory& updates = *lock->anchoredDirectory_;
  const auto updatesSnapshot = updates.currentMetadata();
  updates.requireSafeDirectory();
  if (probe) probe();
  lock->revalidateUpdatesFolder();
  updates.verifyUnchanged(updatesSnapshot);
  if (!anchored) createInitializationAnchor(space);
  // Taken exclusively because the anchor looked absent: shared from here on,
  // even when a racing observer made the anchor before this one locked.
  if (!anchoredBefore) {
    if (!space.lockDirectory(false, false)) {
      throwRecoveryRequired("The updater recovery namespace could not enter shared observation.");
    }
  }

  const auto preOpen = updates.currentMetadata();
  auto existing = updates.openExistingEntry(update_files::kRecoveryLock, true);
  if (!existing) {
    lock->revalidateNamespace();
    lock->revalidateUpdatesFolder();
    updates.verifyUnchanged(preOpen);
    MacAgentUpdateRecoveryLock* held = lock.get();
    lock->requireAnchoredEntry_ = [held, preOpen] {
      held->anchoredDirectory_->verifyUnchanged(preOpen);
      if (held->anchoredDirectory_->entryMetadata(update_files::kRecoveryLock)) {
        throwRecoveryRequired("The updater recovery lock appeared during observation.");
      }
    };
    return {Kind::observing, std::move(lock)};
  }
  lock->lockFile_ = std::move(*existing);
  const auto first = lock->proveLockFile();
  if (!(first.directory == preOpen))
    throwRecoveryRequired("The updater lock file changed before observation completed.");
  if (int failed = vantrel::lockFile(lock->lockFile_.get(), LOCK_SH | LOCK_NB)) {
    if (failed == EWOULDBLOCK) return {Kind::busy, nullptr};
    throwRecoveryRequired("The update recovery lock could not be observed", failed);
  }
  lock->revalidateNamespace();
  lock->revalidateUpdatesFolder();
  const auto proved = lock->proveLockFile();
  if (!(proved.entry == first.entry) || !(proved.directory == first.directory)) throwRecoveryRequired(kLockFileChanged);
  lock->bindLockFile(proved, true);
  return {Kind::observing, std::move(lock)};
}

MacAgentUpdateRecoveryLock::~MacAgentUpdateRecoveryLock() {
  if (lockFile_.valid()) ::flock(lockFile_.get(), LOCK_UN);
  if (serializationDirectory_) serializationDirectory_->unlockDirectory();
}

void MacAgentUpdateRecoveryLock::revalidateRetained() const {
  revalidateNamespace();
  revalidateUpdatesFolder();
  requireAnchoredEntry_();
}

void MacAgentUpdateRecoveryLock::runRetainedBody(const std::function<void(const MacAgentUpdateSecureDirectory&)>& body,
                                                 const char* notRetainedMessage) {
  if (!anchoredDirectory_ || !requireAnchoredEntry_) throwRecoveryRequired(notRetainedMessage);
  revalidateRetained();
  try {
    body(*anchoredDirectory_);
    revalidateRetained();
  } catch (...) {
    std::exception_ptr earlier = std::current_exception();
    revalidateRetained();
    std::rethrow_exception(earlier);
  }
}

void verifyGenerationFenceIdentity(int fence, const MacAgentUpdateTransactionOwner& owner) {
  struct stat status {};
  if (::fstat(fence, &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_uid != owner.claimantProcessIdentity.userIdentifier || status.st_nlink != 1 ||
      static_cast<std::uint64_t>(status.st_dev) != owner.generationFenceDevice ||
      static_cast<std::uint64_t>(status.st_ino) != owner.generationFenceInode) {
    throwRecoveryRequired("The update transaction generation fence identity changed.");
  }
}

void stopInterruptedUpdateGeneration(const MacAgentUpdateTransactionOwner& owner,
                                     const std::optional<MacAgentUpdateHelperStartClaim>& claim,
                                     const MacAgentUpdateSecureDirectory& directory,
                                     const MacAgentUpdateProcessInspector& inspect,
                                     const MacAgentUpdateGenerationStopTiming& timing) {
  FileDescriptor fence = directory.openFenceFile(update_files::kGenerationFence, true);
  verifyGenerationFenceIdentity(fence.get(), owner);
  const int first = lockFile(fence.get(), LOCK_EX | LOCK_NB);
  if (first == 0) return;
  if (first != EWOULDBLOCK || !claim || claim->processGroupIdentifier < 2 ||
      claim->processGroupIdentifier != claim->sessionIdentifier ||
      claim->processGroupIdentifier != claim->helperProcessIdentity.processIdentifier ||
      claim->generationFenceDevice != owner.generationFenceDevice ||
      claim->generationFenceInode != owner.generationFenceInode) {
    throwRecoveryRequired("The pre-journal update generation could not be identified exactly and was preserved.");
  }
  auto requireClaimedLeader = [&] {
    auto inspection = inspect(claim->helperProcessIdentity);
    if (inspection.kind == MacAgentUpdateProcessInspection::Kind::mismatch ||
        inspection.kind == MacAgentUpdateProcessInspection::Kind::indeterminate) {
      throwRecoveryRequired(
          "The interrupted update generation leader was not the exact claimed helper and was preserved.");
    }
  };
  // True once the fence is free within `grace`.
  auto waitForFence = [&](std::chrono::milliseconds grace) {
    const auto deadline = timing.clock->now() + grace;
    for (;;) {
      const int attempt = lockFile(fence.get(), LOCK_EX | LOCK_NB);
      if (attempt == 0) return true;
      if (attempt != EWOULDBLOCK)
        throwRecoveryRequired("The interrupted update generation fence became indeterminate.");
      if (timing.clock->now() >= deadline) return false;
      blockFor(timing.sleeper, timing.pollInterval);
    }
  };
  const pid_t group = static_cast<pid_t>(claim->processGroupIdentifier);

  requireClaimedLeader();
  if (::kill(-group, SIGTERM) != 0 && errno != ESRCH) {
    throwRecoveryRequired("The interrupted update generation could not be stopped safely.");
  }
  if (waitForFence(timing.terminateGrace)) return;
  requireClaimedLeader();
  if (::kill(-group, SIGKILL) != 0 && errno != ESRCH) {
    throwRecoveryRequired("The interrupted update generation could not be reaped safely.");
  }
  if (waitForFence(timing.killGrace)) return;
  throwRecoveryRequired("The interrupted update generation did not terminate within the bounded recovery deadline.");
}

}  // namespace vantrel
