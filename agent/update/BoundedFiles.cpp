// Reading the updater's small records within a bound and with proofs of
// identity; replacing them atomically or creating them exclusively.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "agent/update/SecureDirectory.h"
#include "agent/update/SecureDirectoryPrimitives.h"
#include "agent/update/UpdateErrors.h"
#include "agent/update/UpdateFaultPoints.h"
#include "core/identity/UUID.h"

namespace vantrel {

using update_primitives::openDirectoryNoFollow;
using update_primitives::synchronizeDescriptor;
using BoundedError = MacAgentUpdateBoundedFileError;

namespace {

constexpr std::int64_t kReadBufferBytes = 16384;
// O_NONBLOCK: a FIFO put where a record belongs must be refused, not wait
// for a writer forever; it changes nothing for regular files.
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

bool outsideReadBounds(std::int64_t maxBytes) {
  return maxBytes < 1 || maxBytes == std::numeric_limits<std::int64_t>::max();
}

// Reads until end of file or until more than `maxBytes` bytes are held.
std::string readUpToBound(int fd, std::int64_t maxBytes, std::int64_t expectedSize) {
  std::string result;
  result.reserve(static_cast<std::size_t>(std::min(std::max<std::int64_t>(expectedSize, 0), maxBytes + 1)));
  std::string buffer(static_cast<std::size_t>(std::min(maxBytes + 1, kReadBufferBytes)), '\0');
  while (static_cast<std::int64_t>(result.size()) <= maxBytes) {
    const std::int64_t wanted =
        std::min<std::int64_t>(maxBytes + 1 - static_cast<std::int64_t>(result.size()), buffer.size());
    ssize_t count = ::read(fd, buffer.data(), static_cast<std::size_t>(wanted));
    if (count < 0) {
      if (errno == EINTR) continue;
      throw BoundedError::unreadable(errno);
    }
    if (count == 0) break;
    result.append(buffer.data(), static_cast<std::size_t>(count));
  }
  return result;
}

struct stat fstatOrThrow(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) throw BoundedError::unreadable(errno);
  return status;
}

void validateOpenedFile(const struct stat& status, std::uint32_t owner, std::int64_t maxBytes) {
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1) throw BoundedError::unsafe();
  if (status.st_uid != owner) throw BoundedError::wrongOwner();
  if (status.st_size < 0 || status.st_size > maxBytes) throw BoundedError::tooLarge();
}

// Writes every byte; the message names the failed write's errno.
void writeAll(int fd, std::string_view data) {
  std::size_t written = 0;
  while (written < data.size()) {
    ssize_t count = ::write(fd, data.data() + written, data.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) throwRecoveryRequired("The updater metadata file could not be written", count == 0 ? EIO : errno);
    written += static_cast<std::size_t>(count);
  }
}

// Steps 3 to 5 of both writes: the bytes, the exact mode, fsync, close.
void fillAndClose(FileDescriptor& fd, std::string_view data, std::uint16_t mode) {
  writeAll(fd.get(), data);
  if (::fchmod(fd.get(), mode) != 0)
    throwRecoveryRequired("The updater metadata file could not be synchronized", errno);
  if (int failed = synchronizeDescriptor(fd.get())) {
    throwRecoveryRequired("The updater metadata file could not be synchronized", failed);
  }
  if (fd.close() != 0) throwRecoveryRequired("The updater metadata file could not be closed safely.");
}

int createEntryExclusively(int directory, const std::string& name, std::uint16_t mode) {
  return ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

}  // namespace

std::string MacAgentUpdateSecureDirectory::readBoundedFile(const std::string& name, std::int64_t maxBytes) const {
  validateEntryName(name);
  if (outsideReadBounds(maxBytes)) throw BoundedError::tooLarge();
  FileDescriptor fd(::openat(descriptor_, name.c_str(), kReadFlags));
  if (!fd.valid()) {
    if (errno == ENOENT) throw BoundedError::notFound();
    if (errno == ELOOP) throw BoundedError::unsafe();
    throw BoundedError::unreadable(errno);
  }
  const struct stat opening = fstatOrThrow(fd.get());
  validateOpenedFile(opening, expectedOwner_, maxBytes);
  std::string bytes = readUpToBound(fd.get(), maxBytes, opening.st_size);

  const struct stat closing = fstatOrThrow(fd.get());
  struct stat named {};
  if (::fstatat(descriptor_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) throw BoundedError::notFound();
    throw BoundedError::unreadable(errno);
  }
  struct stat path {};
  if (::fstatat(AT_FDCWD, url_.c_str(), &path, AT_SYMLINK_NOFOLLOW) != 0) throw BoundedError::changed();
  const struct stat directory = fstatOrThrow(descriptor_);

  if (static_cast<std::int64_t>(bytes.size()) > maxBytes) throw BoundedError::tooLarge();
  const bool directoryStill = path.st_dev == directory.st_dev && path.st_ino == directory.st_ino &&
                              path.st_uid == directory.st_uid &&
                              (path.st_mode & S_IFMT) == (directory.st_mode & S_IFMT);
  if (!sameFileIdentity(opening, closing) || !sameFileIdentity(closing, named) ||
      closing.st_size != static_cast<off_t>(bytes.size()) || !directoryStill) {
    throw BoundedError::changed();
  }
  return bytes;
}

std::string MacAgentUpdateSecureDirectory::readBoundedFileAtPath(const std::string& url, std::int64_t maxBytes,
                                                                 std::uint32_t expectedOwner) {
  if (outsideReadBounds(maxBytes)) throw BoundedError::tooLarge();
  const std::string file = standardizedPath(url);
  const std::size_t slash = file.rfind('/');
  if (slash == std::string::npos || slash + 1 >= file.size()) throw BoundedError::unsafe();
  const std::string parent = slash == 0 ? "/" : file.substr(0, slash);
  const std::string name = file.substr(slash + 1);
  if (name == "." || name == "..") throw BoundedError::unsafe();

  int error = 0;
  FileDescriptor directory(openDirectoryNoFollow(AT_FDCWD, parent.c_str(), error));
  if (!directory.valid()) {
    if (error == ENOENT) throw BoundedError::notFound();
    if (error == ELOOP) throw BoundedError::unsafe();
    throw BoundedError::unreadable(error);
  }
  const auto parentBefore = MacAgentUpdateBoundedFileMetadata::from(fstatOrThrow(directory.get()));
  if (!S_ISDIR(parentBefore.mode) || parentBefore.owner != expectedOwner) throw BoundedError::unsafe();

  FileDescriptor fd(::openat(directory.get(), name.c_str(), kReadFlags));
  if (!fd.valid()) {
    if (errno == ENOENT) throw BoundedError::notFound();
    if (errno == ELOOP) throw BoundedError::unsafe();
    throw BoundedError::unreadable(errno);
  }
  const struct stat openingStatus = fstatOrThrow(fd.get());
  validateOpenedFile(openingStatus, expectedOwner, maxBytes);
  const auto opening = MacAgentUpdateBoundedFileMetadata::from(openingStatus);
  std::string bytes = readUpToBound(fd.get(), maxBytes, opening.byteCount);

  const auto closing = MacAgentUpdateBoundedFileMetadata::from(fstatOrThrow(fd.get()));
  struct stat named {};
  if (::fstatat(directory.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) throw BoundedError::changed();
    throw BoundedError::unreadable(errno);
  }
  const auto parentAfter = MacAgentUpdateBoundedFileMetadata::from(fstatOrThrow(directory.get()));
  struct stat parentPath {};
  if (::fstatat(AT_FDCWD, parent.c_str(), &parentPath, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) throw BoundedError::changed();
    throw BoundedError::unreadable(errno);
  }

  if (static_cast<std::int64_t>(bytes.size()) > maxBytes || opening.byteCount > maxBytes ||
      closing.byteCount > maxBytes) {
    throw BoundedError::tooLarge();
  }
  if (!(opening == closing) || static_cast<std::int64_t>(bytes.size()) != opening.byteCount) {
    throw BoundedError::changed();
  }
  if (!(MacAgentUpdateBoundedFileMetadata::from(named) == closing) || !(parentAfter == parentBefore) ||
      !(MacAgentUpdateBoundedFileMetadata::from(parentPath) == parentAfter)) {
    throw BoundedError::changed();
  }
  return bytes;
}

void MacAgentUpdateSecureDirectory::replaceMetadataFile(const std::string& name, std::string_view data,
                                                        std::uint16_t mode, std::string_view durableStep) const {
  validateEntryName(name);
  const std::string temporary = "." + name + "-" + randomUUIDString() + ".tmp";
  FileDescriptor fd(createEntryExclusively(descriptor_, temporary, mode));
  if (!fd.valid()) throwRecoveryRequired("The updater metadata temporary file could not be created", errno);
  try {
    fillAndClose(fd, data, mode);
    if (::renameat(descriptor_, temporary.c_str(), descriptor_, name.c_str()) != 0) {
      throwRecoveryRequired("The updater metadata file could not be committed", errno);
    }
  } catch (...) {
    fd.close();
    ::unlinkat(descriptor_, temporary.c_str(), 0);
    throw;
  }
  synchronize();
  updateDurableStepReached(durableStep.empty() ? "write " + name : std::string(durableStep));
}

void MacAgentUpdateSecureDirectory::createMetadataFileExclusively(const std::string& name, std::string_view data,
                                                                  std::uint16_t mode) const {
  validateEntryName(name);
  FileDescriptor fd(createEntryExclusively(descriptor_, name, mode));
  if (!fd.valid()) {
    if (errno == EEXIST) throw MacAgentUpdateInstallError::updateInProgress();
    throwRecoveryRequired("The updater metadata file could not be exclusively created", errno);
  }
  try {
    fillAndClose(fd, data, mode);
    synchronize();
  } catch (...) {
    fd.close();
    ::unlinkat(descriptor_, name.c_str(), 0);
    throw;
  }
  updateDurableStepReached("create " + name);
}

}  // namespace vantrel
