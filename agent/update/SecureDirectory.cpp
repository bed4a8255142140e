#include "agent/update/SecureDirectory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "agent/update/SecureDirectoryPrimitives.h"
#include "agent/update/UpdateErrors.h"

namespace vantrel {

using update_primitives::openDirectoryNoFollow;
using update_primitives::synchronizeDescriptor;
using BoundedError = MacAgentUpdateBoundedFileError;

MacAgentUpdateBoundedFileMetadata MacAgentUpdateBoundedFileMetadata::from(const struct stat& status) {
  MacAgentUpdateBoundedFileMetadata metadata;
  metadata.device = static_cast<std::uint64_t>(status.st_dev);
  metadata.inode = static_cast<std::uint64_t>(status.st_ino);
  metadata.linkCount = static_cast<std::uint64_t>(status.st_nlink);
  metadata.byteCount = static_cast<std::int64_t>(status.st_size);
  metadata.owner = static_cast<std::uint32_t>(status.st_uid);
  metadata.mode = static_cast<std::uint16_t>(status.st_mode);
  metadata.modificationSeconds = status.st_mtim.tv_sec;
  metadata.modificationNanoseconds = status.st_mtim.tv_nsec;
  metadata.statusChangeSeconds = status.st_ctim.tv_sec;
  metadata.statusChangeNanoseconds = status.st_ctim.tv_nsec;
  return metadata;
}

MacAgentUpdateSecureDirectory::MacAgentUpdateSecureDirectory(std::string url, FileDescriptor descriptor,
                                                             std::uint32_t expectedOwner, bool allowRootDirectoryOwner)
    : url_(std::move(url)),
      owned_(std::move(descriptor)),
      descriptor_(owned_.get()),
      expectedOwner_(expectedOwner),
      allowRootDirectoryOwner_(allowRootDirectoryOwner) {}

MacAgentUpdateSecureDirectory::~MacAgentUpdateSecureDirectory() = default;

std::string MacAgentUpdateSecureDirectory::standardizedPath(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) result += '/';
    result += parts[i];
  }
  if (result.empty()) result = ".";
  return result;
}

bool MacAgentUpdateSecureDirectory::isTrustedDirectory(const struct stat& status, std::uint32_t owner) {
  if (!S_ISDIR(status.st_mode)) return false;
  if (status.st_uid != 0 && status.st_uid != owner) return false;
  if ((status.st_mode & 0022) == 0) return true;
  return status.st_uid == 0 && (status.st_mode & S_ISVTX) != 0;
}

bool MacAgentUpdateSecureDirectory::sameFileIdentity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_uid == b.st_uid &&
         (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && a.st_nlink == b.st_nlink && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

void MacAgentUpdateSecureDirectory::validateEntryName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    throw BoundedError::unsafe();
  }
}

std::unique_ptr<MacAgentUpdateSecureDirectory> MacAgentUpdateSecureDirectory::openCanonical(
    const std::string& url, std::uint32_t expectedOwner, bool allowRootDirectoryOwner, bool create) {
  std::string canonical = standardizedPath(url);
  FileDescriptor descriptor = openDirectoryPath(canonical, expectedOwner, allowRootDirectoryOwner, create);
  return std::unique_ptr<MacAgentUpdateSecureDirectory>(new MacAgentUpdateSecureDirectory(
      std::move(canonical), std::move(descriptor), expectedOwner, allowRootDirectoryOwner));
}

FileDescriptor MacAgentUpdateSecureDirectory::openDirectoryPath(const std::string& url, std::uint32_t expectedOwner,
                                                                bool allowRootDirectoryOwner, bool create) {
  if (url.empty() || url.front() != '/') throw BoundedError::unsafe();
  FileDescriptor current(::open("/", O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) throw BoundedError::unreadable(errno);

  std::size_t start = 1;
  while (start < url.size()) {
    std::size_t end = url.find('/', start);
    if (end == std::string::npos) end = url.size();
    const std::string component = url.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;

    int error = 0;
    int next = openDirectoryNoFollow(current.get(), component.c_str(), error);
    if (next < 0 && error == ENOENT && create) {
      if (::mkdirat(current.get(), component.c_str(), 0700) != 0 && errno != EEXIST) {
        throw BoundedError::unreadable(errno);
      }
      if (int failed = synchronizeDescriptor(current.get())) throw BoundedError::unreadable(failed);
      next = openDirectoryNoFollow(current.get(), component.c_str(), error);
    }
    if (next < 0) {
      if (error == ENOENT) throw BoundedError::notFound();
      throw BoundedError::unreadable(error);
    }
    current = FileDescriptor(next);
    struct stat status {};
    if (::fstat(current.get(), &status) != 0) throw BoundedError::unreadable(errno);
    if (!isTrustedDirectory(status, expectedOwner)) throw BoundedError::unsafe();
  }

  struct stat status {};
  if (::fstat(current.get(), &status) != 0) throw BoundedError::unreadable(errno);
  const bool ownerAccepted = status.st_uid == expectedOwner || (status.st_uid == 0 && allowRootDirectoryOwner);
  if (!ownerAccepted || !isTrustedDirectory(status, expectedOwner)) throw BoundedError::wrongOwner();
  return current;
}

std::unique_ptr<MacAgentUpdateSecureDirectory> MacAgentUpdateSecureDirectory::openChildDirectory(
    const std::string& name, bool create) const {
  validateEntryName(name);
  int error = 0;
  int fd = openDirectoryNoFollow(descriptor_, name.c_str(), error);
  if (fd < 0 && error == ENOENT && create) {
    if (::mkdirat(descriptor_, name.c_str(), 0700) != 0 && errno != EEXIST) throw BoundedError::unreadable(errno);
    if (int failed = synchronizeDescriptor(descriptor_)) throw BoundedError::unreadable(failed);
    fd = openDirectoryNoFollow(descriptor_, name.c_str(), error);
  }
  if (fd < 0) {
    if (error == ENOENT) throw BoundedError::notFound();
    if (error == ELOOP) throw BoundedError::unsafe();
    throw BoundedError::unreadable(error);
  }
  FileDescriptor child(fd);
  struct stat opened {};
  if (::fstat(child.get(), &opened) != 0) throw BoundedError::unreadable(errno);
  struct stat named {};
  if (::fstatat(descriptor_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) throw BoundedError::notFound();
    throw BoundedError::unreadable(errno);
  }
  const bool ownerAccepted = opened.st_uid == expectedOwner_ || (opened.st_uid == 0 && allowRootDirectoryOwner_);
  if (!isTrustedDirectory(opened, expectedOwner_) || !ownerAccepted || !sameFileIdentity(opened, named)) {
    throw BoundedError::unsafe();
  }
  return std::unique_ptr<MacAgentUpdateSecureDirectory>(new MacAgentUpdateSecureDirectory(
      standardizedPath(url_ + "/" + name), std::move(child), expectedOwner_, allowRootDirectoryOwner_));
}

std::optional<MacAgentUpdateSecureDirectory::EntryMetadata> MacAgentUpdateSecureDirectory::entryMetadata(
    const std::string& name) const {
  validateEntryName(name);
  struct stat status {};
  if (::fstatat(descriptor_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw BoundedError::unreadable(errno);
  }
  return EntryMetadata{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                       static_cast<std::uint32_t>(status.st_uid), static_cast<std::uint16_t>(status.st_mode),
                       static_cast<std::uint64_t>(status.st_nlink)};
}

MacAgentUpdateBoundedFileMetadata MacAgentUpdateSecureDirectory::currentMetadata() const {
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0) throw BoundedError::unreadable(errno);
  return MacAgentUpdateBoundedFileMetadata::from(status);
}

void MacAgentUpdateSecureDirectory::synchronize() const {
  if (int failed = synchronizeDescriptor(descriptor_)) {
    throwRecoveryRequired("The updater directory could not be synchronized", failed);
  }
}

}  // namespace vantrel
