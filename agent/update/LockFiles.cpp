// Lock-style files (the recovery lock file, the initialization anchor, the
// generation fence), their identity proofs, and flock on directories.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "agent/update/SecureDirectory.h"
#include "agent/update/UpdateErrors.h"

namespace vantrel {

using BoundedError = MacAgentUpdateBoundedFileError;

namespace {

constexpr const char* kLockFileUnsafe = "The updater lock file is unsafe.";

}  // namespace

void MacAgentUpdateSecureDirectory::requireSafeLockFile(const struct stat& status) const {
  if (!S_ISREG(status.st_mode) || status.st_uid != expectedOwner_ || status.st_nlink != 1 || status.st_size != 0 ||
      (status.st_mode & 0777) != 0600) {
    throwRecoveryRequired(kLockFileUnsafe);
  }
}

void MacAgentUpdateSecureDirectory::requireOwnerOnlyLockFile(const struct stat& status) const {
  if (!S_ISREG(status.st_mode) || status.st_uid != expectedOwner_ || status.st_nlink != 1 || status.st_size != 0 ||
      (status.st_mode & 0077) != 0) {
    throwRecoveryRequired(kLockFileUnsafe);
  }
}

MacAgentUpdateSecureDirectory::LockFileOpenResult MacAgentUpdateSecureDirectory::openLockFile(
    const std::string& name) const {
  validateEntryName(name);
  FileDescriptor fd;
  bool created = false;
  for (int attempt = 0; attempt < 3 && !fd.valid(); ++attempt) {
    fd = FileDescriptor(::openat(descriptor_, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (fd.valid()) break;
    if (errno != ENOENT) throwRecoveryRequired("The updater lock file could not be opened", errno);
    fd = FileDescriptor(::openat(descriptor_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.valid()) {
      created = true;
      break;
    }
    if (errno != EEXIST) throwRecoveryRequired("The updater lock file could not be created", errno);
  }
  if (!fd.valid()) throwRecoveryRequired("The updater lock file changed repeatedly while it was being opened.");
  if (created && ::fchmod(fd.get(), 0600) != 0) {
    throwRecoveryRequired("The updater lock file permissions could not be sealed.");
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) throw BoundedError::unreadable(errno);
  requireSafeLockFile(status);
  MacAgentUpdateBoundedFileMetadata directory = currentMetadata();
  return LockFileOpenResult{std::move(fd), created, directory};
}

FileDescriptor MacAgentUpdateSecureDirectory::openFenceFile(const std::string& name, bool closeOnExec) const {
  validateEntryName(name);
  FileDescriptor fd(
      ::openat(descriptor_, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | (closeOnExec ? O_CLOEXEC : 0), 0600));
  if (!fd.valid()) throwRecoveryRequired("The updater lock file could not be opened", errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) throw BoundedError::unreadable(errno);
  if (!S_ISREG(status.st_mode) || status.st_uid != expectedOwner_ || status.st_nlink != 1 ||
      ::fchmod(fd.get(), 0600) != 0) {
    throwRecoveryRequired(kLockFileUnsafe);
  }
  return fd;
}

std::optional<FileDescriptor> MacAgentUpdateSecureDirectory::openExistingEntry(const std::string& name,
                                                                               bool closeOnExec) const {
  validateEntryName(name);
  FileDescriptor fd(
      ::openat(descriptor_, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | (closeOnExec ? O_CLOEXEC : 0)));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::nullopt;
    if (errno == ELOOP) throw BoundedError::unsafe();
    throw BoundedError::unreadable(errno);
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) throw BoundedError::unreadable(errno);
  requireSafeLockFile(status);
  return fd;
}

MacAgentUpdateSecureDirectory::AnchoredEntrySnapshot MacAgentUpdateSecureDirectory::verifyLockFileUnchanged(
    const std::string& name, int descriptor) const {
  validateEntryName(name);
  try {
    struct stat throughDescriptor {};
    if (::fstat(descriptor, &throughDescriptor) != 0) throw BoundedError::unreadable(errno);
    struct stat throughName {};
    if (::fstatat(descriptor_, name.c_str(), &throughName, AT_SYMLINK_NOFOLLOW) != 0) {
      throw BoundedError::unreadable(errno);
    }
    requireOwnerOnlyLockFile(throughDescriptor);
    requireOwnerOnlyLockFile(throughName);
    FileDescriptor reopened = openDirectoryPath(url_, expectedOwner_, allowRootDirectoryOwner_, false);
    const auto directory = currentMetadata();
    struct stat reopenedStatus {};
    if (::fstat(reopened.get(), &reopenedStatus) != 0) throw BoundedError::unreadable(errno);
    const auto entry = MacAgentUpdateBoundedFileMetadata::from(throughDescriptor);
    if (!(entry == MacAgentUpdateBoundedFileMetadata::from(throughName)) ||
        !(directory == MacAgentUpdateBoundedFileMetadata::from(reopenedStatus))) {
      throwRecoveryRequired(kLockFileChanged);
    }
    return AnchoredEntrySnapshot{entry, directory};
  } catch (const MacAgentUpdateInstallError&) {
    throw;
  } catch (const std::exception&) {
    throwRecoveryRequired(kLockFileChanged);
  }
}

bool MacAgentUpdateSecureDirectory::lockDirectory(bool exclusive, bool wait) const {
  const int operation = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  while (::flock(descriptor_, operation) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    throwRecoveryRequired("The updater directory recovery lock could not be acquired", errno);
  }
  return true;
}

void MacAgentUpdateSecureDirectory::unlockDirectory() const { ::flock(descriptor_, LOCK_UN); }

void MacAgentUpdateSecureDirectory::requireSafeDirectory() const {
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0) throw BoundedError::unreadable(errno);
  if (!S_ISDIR(status.st_mode) || status.st_uid != expectedOwner_ || (status.st_mode & 0022) != 0) {
    throwRecoveryRequired("The updater recovery directory is unsafe.");
  }
}

void MacAgentUpdateSecureDirectory::verifyIdentity(const MacAgentUpdateBoundedFileMetadata& expected,
                                                   bool wholeIdentity, const char* message) const {
  try {
    const auto throughDescriptor = currentMetadata();
    FileDescriptor reopened = openDirectoryPath(url_, expectedOwner_, allowRootDirectoryOwner_, false);
    struct stat reopenedStatus {};
    if (::fstat(reopened.get(), &reopenedStatus) != 0) throw BoundedError::unreadable(errno);
    const auto throughPath = MacAgentUpdateBoundedFileMetadata::from(reopenedStatus);
    const bool same = wholeIdentity ? (throughDescriptor == expected && throughPath == expected)
                                    : (sameDeviceInodeOwnerMode(throughDescriptor, expected) &&
                                       sameDeviceInodeOwnerMode(throughPath, expected));
    if (!same) throwRecoveryRequired(message);
  } catch (const MacAgentUpdateInstallError&) {
    throw;
  } catch (const std::exception&) {
    throwRecoveryRequired(message);
  }
}

void MacAgentUpdateSecureDirectory::verifyUnchanged(const MacAgentUpdateBoundedFileMetadata& expected) const {
  verifyIdentity(expected, true, "The updater recovery directory changed while it was being observed.");
}

void MacAgentUpdateSecureDirectory::verifyNamespaceUnchanged(const MacAgentUpdateBoundedFileMetadata& expected) const {
  verifyIdentity(expected, false, "The updater recovery namespace changed while it was being observed.");
}

}  // namespace vantrel
