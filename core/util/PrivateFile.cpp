#include "core/util/PrivateFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

namespace vantrel {

namespace fs = std::filesystem;

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::close() {
  int result = ::close(fd_);
  fd_ = -1;
  return result;
}

namespace {

using Step = PrivateFileError::Step;

Unexpected<PrivateFileError> failure(Step step, const char* what, const fs::path& path, int error) {
  std::string message = what;
  message += ' ';
  message += path.string();
  message += ": ";
  message += std::strerror(error);
  return Unexpected{PrivateFileError{step, error, path, std::move(message)}};
}

Status<PrivateFileError> writeAll(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return failure(Step::write, "Cannot write", path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

}  // namespace

Status<PrivateFileError> createPrivateDirectories(const fs::path& folder) {
  if (folder.empty()) return {};
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return failure(Step::notAFolder, "Not a folder:", folder, ENOTDIR);
  }
  fs::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    if (auto made = createPrivateDirectories(parent); !made) return made;
  }
  if (::mkdir(folder.c_str(), 0700) != 0) {
    // Another process made it first.
    if (errno == EEXIST) return {};
    return failure(Step::createFolder, "Cannot create", folder, errno);
  }
  // A restrictive umask may have taken the owner's own bits from the new folder.
  if (::chmod(folder.c_str(), 0700) != 0)
    return failure(Step::setPermissions, "Cannot set permissions of", folder, errno);
  return {};
}

Status<PrivateFileError> restrictFolderToOwner(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return failure(Step::setPermissions, "Cannot inspect", folder, errno);
  if (!S_ISDIR(info.st_mode)) return failure(Step::notAFolder, "Not a folder:", folder, ENOTDIR);
  if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
    return failure(Step::setPermissions, "Cannot set permissions of", folder, errno);
  return {};
}

namespace {

// Opens for reading; on failure fills `result` as missing or failed.
FileDescriptor openForReading(const fs::path& file, int flags, FileRead& result) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | flags));
  if (!fd.valid()) {
    result.errorNumber = errno;
    // ENOTDIR: a folder on the way is a file, so this file does not exist.
    const bool missing = result.errorNumber == ENOENT || result.errorNumber == ENOTDIR;
    result.outcome = missing ? FileRead::Outcome::missing : FileRead::Outcome::failed;
  }
  return fd;
}

void readRest(int fd, FileRead& result) {
  char buffer[16384];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      result.errorNumber = errno;
      result.outcome = FileRead::Outcome::failed;
      result.bytes.clear();
      return;
    }
    if (count == 0) break;
    result.bytes.append(buffer, static_cast<std::size_t>(count));
  }
  result.outcome = FileRead::Outcome::read;
}

FileRead refused(const char* why, int error) {
  FileRead result;
  result.outcome = FileRead::Outcome::failed;
  result.errorNumber = error;
  result.refusal = why;
  return result;
}

}  // namespace

FileRead readWholeFile(const fs::path& file) {
  FileRead result;
  FileDescriptor fd = openForReading(file, 0, result);
  if (fd.valid()) readRest(fd.get(), result);
  return result;
}

FileRead readPrivateFile(const fs::path& file) {
  FileRead result;
  // O_NONBLOCK: a FIFO planted here must not hang the open; it is refused below.
  FileDescriptor fd = openForReading(file, O_NOFOLLOW | O_NONBLOCK, result);
  if (!fd.valid()) {
    if (result.errorNumber == ELOOP) return refused("a symbolic link", ELOOP);
    return result;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return refused("cannot be examined", errno);
  if (S_ISDIR(info.st_mode)) return refused("a folder", EISDIR);
  if (!S_ISREG(info.st_mode)) return refused("not a regular file", EINVAL);
  if (info.st_uid != ::geteuid()) return refused("owned by another user", EPERM);
  if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0) return refused("others may read it", errno);
  readRest(fd.get(), result);
  return result;
}

Status<PrivateFileError> writePrivateFileAtomically(const fs::path& file, std::string_view bytes) {
  const fs::path folder = file.parent_path();
  thread_local std::mt19937_64 random{std::random_device{}()};
  fs::path temporary;
  int fd = -1;
  int openError = 0;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
    std::string name(1, '.');
    name += file.filename().string();
    name += suffix;
    temporary = folder / name;
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    openError = errno;
    if (fd < 0 && openError != EEXIST) break;
  }
  if (fd < 0) return failure(Step::createTemporary, "Cannot create a temporary file in", folder, openError);
  FileDescriptor owned(fd);
  auto discard = [&](Status<PrivateFileError> failed) {
    ::unlink(temporary.c_str());
    return failed;
  };
  // A restrictive umask may have taken the owner's bits; never wider than 0600.
  if (::fchmod(owned.get(), 0600) != 0)
    return discard(failure(Step::setPermissions, "Cannot set permissions of", temporary, errno));
  if (auto written = writeAll(owned.get(), bytes, temporary); !written) return discard(written);
  if (::fsync(owned.get()) != 0) return discard(failure(Step::sync, "Cannot sync", temporary, errno));
  if (owned.close() != 0) return discard(failure(Step::close, "Cannot close", temporary, errno));
  if (::rename(temporary.c_str(), file.c_str()) != 0)
    return discard(failure(Step::replace, "Cannot replace", file, errno));
  // Make the rename itself durable. The bytes are already in place, so a
  // folder that cannot be synced (some file systems refuse) is no failure.
  FileDescriptor directory(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.valid()) ::fsync(directory.get());
  return {};
}

FdWait waitReadable(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready > 0) return FdWait::readable;
    if (ready == 0) return FdWait::timedOut;
    if (errno != EINTR) return FdWait::failed;
  }
}

}  // namespace vantrel
