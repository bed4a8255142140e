// One bounded walk below a directory, never following a link and keeping an
// explicit stack of open directories: it removes a quarantined tree entry by
// entry, or makes a copied tree durable.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "agent/update/SecureDirectory.h"
#include "agent/update/SecureDirectoryPrimitives.h"
#include "agent/update/UpdateErrors.h"

namespace vantrel {

using BoundedError = MacAgentUpdateBoundedFileError;
using update_primitives::synchronizeDescriptor;

namespace {

constexpr const char* kOpenFailed = "The updater directory tree could not be opened safely.";
constexpr const char* kChangedWhileOpened = "The updater directory tree changed while it was opened.";
constexpr const char* kEnumerationFailed = "The updater directory tree could not be enumerated safely.";

struct TreeWalkFrame {
  int descriptor = -1;
  DIR* stream = nullptr;
  int parentDescriptor = -1;
  std::string name;
  int depth = 0;
};

// The frames still open; closed on every way out.
class FrameStack {
 public:
  ~FrameStack() {
    while (!frames_.empty()) pop();
  }
  bool empty() const { return frames_.empty(); }
  TreeWalkFrame& top() { return frames_.back(); }
  void push(TreeWalkFrame frame) { frames_.push_back(std::move(frame)); }
  void pop() {
    TreeWalkFrame& frame = frames_.back();
    if (frame.stream) ::closedir(frame.stream);
    if (frame.descriptor >= 0) ::close(frame.descriptor);
    frames_.pop_back();
  }

 private:
  std::vector<TreeWalkFrame> frames_;
};

// Opens `name` in `parent` as a directory owned by `owner`; `expected`, when
// given, is the entry's no-follow status, which the opened one must match.
TreeWalkFrame openFrame(int parent, const std::string& name, std::uint32_t owner, const struct stat* expected,
                        int depth) {
  int error = 0;
  const int fd = update_primitives::openDirectoryNoFollow(parent, name.c_str(), error);
  if (fd < 0) throwRecoveryRequired(kOpenFailed);
  TreeWalkFrame frame;
  frame.descriptor = fd;
  frame.parentDescriptor = parent;
  frame.name = name;
  frame.depth = depth;
  auto fail = [&](auto&& raise) {
    ::close(fd);
    raise();
  };
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int failed = errno;
    fail([&] { throw BoundedError::unreadable(failed); });
  }
  const bool matches = !expected || (status.st_dev == expected->st_dev && status.st_ino == expected->st_ino &&
                                     (status.st_mode & S_IFMT) == (expected->st_mode & S_IFMT));
  if (!S_ISDIR(status.st_mode) || status.st_uid != owner || !matches) {
    fail([] { throwRecoveryRequired(kChangedWhileOpened); });
  }
  const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  frame.stream = duplicate >= 0 ? ::fdopendir(duplicate) : nullptr;
  if (!frame.stream) {
    if (duplicate >= 0) ::close(duplicate);
    fail([] { throwRecoveryRequired(kEnumerationFailed); });
  }
  return frame;
}

void synchronizeFile(int directory, const std::string& name, const struct stat& entry, std::uint32_t owner,
                     const char* openMessage, const char* syncMessage) {
  FileDescriptor fd(::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) throwRecoveryRequired(openMessage);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) throw BoundedError::unreadable(errno);
  if (!MacAgentUpdateSecureDirectory::sameFileIdentity(entry, opened) || opened.st_uid != owner ||
      opened.st_nlink != 1 || synchronizeDescriptor(fd.get()) != 0) {
    throwRecoveryRequired(syncMessage);
  }
}

}  // namespace

void MacAgentUpdateSecureDirectory::walkTree(int parentDescriptor, const std::string& name, std::uint32_t owner,
                                             const TreeWalkMode& mode) {
  const bool removing = mode.kind == TreeWalkMode::Kind::remove;
  FrameStack stack;
  stack.push(openFrame(parentDescriptor, name, owner, nullptr, 1));
  std::size_t count = 0;
  while (!stack.empty()) {
    TreeWalkFrame& frame = stack.top();
    errno = 0;
    dirent* entry = ::readdir(frame.stream);
    if (!entry) {
      if (errno != 0 || synchronizeDescriptor(frame.descriptor) != 0) {
        throwRecoveryRequired("The updater directory tree could not be synchronized.");
      }
      const int parent = frame.parentDescriptor;
      const std::string frameName = frame.name;
      stack.pop();
      if (removing) {
        if (::unlinkat(parent, frameName.c_str(), AT_REMOVEDIR) != 0 || synchronizeDescriptor(parent) != 0) {
          throwRecoveryRequired("The quarantined updater directory could not be removed durably.");
        }
        if (mode.progress) mode.progress(MacAgentUpdateRemovalStep::removed, frameName);
      }
      continue;
    }
    const std::string entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    if (++count > kTreeEntryLimit)
      throwRecoveryRequired("The updater directory tree exceeded its bounded entry limit.");
    struct stat status {};
    if (::fstatat(frame.descriptor, entryName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || status.st_uid != owner) {
      throw BoundedError::changed();
    }
    if (S_ISDIR(status.st_mode)) {
      if (frame.depth > kTreeDepthLimit - 1) {
        throwRecoveryRequired("The updater directory tree exceeded its bounded depth limit.");
      }
      const int depth = frame.depth + 1;
      stack.push(openFrame(frame.descriptor, entryName, owner, &status, depth));
      continue;
    }
    const bool link = S_ISLNK(status.st_mode);
    if (!link && !(S_ISREG(status.st_mode) && status.st_nlink == 1)) {
      throwRecoveryRequired("The updater directory tree contained an unsafe entry.");
    }
    if (!removing) {
      if (!link) {
        synchronizeFile(frame.descriptor, entryName, status, owner, "The updater file tree could not be opened safely.",
                        "The updater file tree could not be synchronized safely.");
      }
      continue;
    }
    if (::unlinkat(frame.descriptor, entryName.c_str(), 0) != 0 || synchronizeDescriptor(frame.descriptor) != 0) {
      throwRecoveryRequired("The quarantined updater entry could not be removed durably.");
    }
    if (mode.progress) mode.progress(MacAgentUpdateRemovalStep::removed, entryName);
  }
}

void MacAgentUpdateSecureDirectory::synchronizeTopology(int parentDescriptor, const std::string& name,
                                                        std::uint32_t owner) {
  struct stat status {};
  if (::fstatat(parentDescriptor, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || status.st_uid != owner) {
    throw BoundedError::changed();
  }
  if (S_ISLNK(status.st_mode)) return;
  if (S_ISREG(status.st_mode)) {
    synchronizeFile(parentDescriptor, name, status, owner, "The updater file topology could not be opened safely.",
                    "The updater file topology could not be synchronized safely.");
    return;
  }
  if (S_ISDIR(status.st_mode)) {
    walkTree(parentDescriptor, name, owner, TreeWalkMode{TreeWalkMode::Kind::synchronize, {}});
    return;
  }
  throwRecoveryRequired("The updater filesystem state contained an unsupported entry.");
}

namespace {

constexpr const char* kCopyFailed = "The update could not be copied into place safely.";

struct CopyFrame {
  FileDescriptor source;
  FileDescriptor destination;
  std::unique_ptr<DIR, int (*)(DIR*)> stream{nullptr, ::closedir};
  mode_t mode = 0700;  // given to the copy once its entries are in
  int depth = 0;
};

CopyFrame openCopyFrame(int sourceParent, const std::string& sourceName, int destinationParent,
                        const std::string& destinationName, mode_t mode, int depth) {
  CopyFrame frame;
  int error = 0;
  frame.source = FileDescriptor(update_primitives::openDirectoryNoFollow(sourceParent, sourceName.c_str(), error));
  if (!frame.source.valid()) throwRecoveryRequired(kCopyFailed);
  if (::mkdirat(destinationParent, destinationName.c_str(), 0700) != 0) throwRecoveryRequired(kCopyFailed);
  frame.destination =
      FileDescriptor(update_primitives::openDirectoryNoFollow(destinationParent, destinationName.c_str(), error));
  if (!frame.destination.valid()) throwRecoveryRequired(kCopyFailed);
  frame.mode = mode & 0777;
  const int duplicate = ::fcntl(frame.source.get(), F_DUPFD_CLOEXEC, 0);
  frame.stream.reset(duplicate >= 0 ? ::fdopendir(duplicate) : nullptr);
  if (!frame.stream) {
    if (duplicate >= 0) ::close(duplicate);
    throwRecoveryRequired(kCopyFailed);
  }
  frame.depth = depth;
  return frame;
}

void copyFile(int sourceDirectory, int destinationDirectory, const std::string& name, mode_t mode) {
  FileDescriptor source(::openat(sourceDirectory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  FileDescriptor destination(
      ::openat(destinationDirectory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!source.valid() || !destination.valid()) throwRecoveryRequired(kCopyFailed);
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(source.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throwRecoveryRequired(kCopyFailed);
    if (count == 0) break;
    for (ssize_t written = 0; written < count;) {
      ssize_t step = ::write(destination.get(), buffer + written, static_cast<std::size_t>(count - written));
      if (step < 0 && errno == EINTR) continue;
      if (step <= 0) throwRecoveryRequired(kCopyFailed);
      written += step;
    }
  }
  if (::fchmod(destination.get(), mode & 0777) != 0 || destination.close() != 0) throwRecoveryRequired(kCopyFailed);
}

void copyLink(int sourceDirectory, int destinationDirectory, const std::string& name, off_t size) {
  std::string target(static_cast<std::size_t>(size > 0 ? size : 4096) + 1, '\0');
  ssize_t length = ::readlinkat(sourceDirectory, name.c_str(), target.data(), target.size());
  if (length < 0 || static_cast<std::size_t>(length) >= target.size()) throwRecoveryRequired(kCopyFailed);
  target.resize(static_cast<std::size_t>(length));
  if (::symlinkat(target.c_str(), destinationDirectory, name.c_str()) != 0) throwRecoveryRequired(kCopyFailed);
}

}  // namespace

void MacAgentUpdateSecureDirectory::copyTree(int sourceParent, const std::string& sourceName, int destinationParent,
                                             const std::string& destinationName) {
  struct stat root {};
  if (::fstatat(sourceParent, sourceName.c_str(), &root, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(root.st_mode)) {
    throwRecoveryRequired(kCopyFailed);
  }
  std::vector<CopyFrame> stack;
  stack.push_back(openCopyFrame(sourceParent, sourceName, destinationParent, destinationName, root.st_mode, 1));
  std::size_t count = 0;
  while (!stack.empty()) {
    CopyFrame& frame = stack.back();
    errno = 0;
    dirent* entry = ::readdir(frame.stream.get());
    if (!entry) {
      if (errno != 0 || ::fchmod(frame.destination.get(), frame.mode) != 0) throwRecoveryRequired(kCopyFailed);
      stack.pop_back();
      continue;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (++count > kTreeEntryLimit)
      throwRecoveryRequired("The updater directory tree exceeded its bounded entry limit.");
    struct stat status {};
    if (::fstatat(frame.source.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      throwRecoveryRequired(kCopyFailed);
    }
    if (S_ISDIR(status.st_mode)) {
      if (frame.depth > kTreeDepthLimit - 1) {
        throwRecoveryRequired("The updater directory tree exceeded its bounded depth limit.");
      }
      const int depth = frame.depth + 1;
      const int source = frame.source.get();
      const int destination = frame.destination.get();
      stack.push_back(openCopyFrame(source, name, destination, name, status.st_mode, depth));
    } else if (S_ISREG(status.st_mode)) {
      copyFile(frame.source.get(), frame.destination.get(), name, status.st_mode);
    } else if (S_ISLNK(status.st_mode)) {
      copyLink(frame.source.get(), frame.destination.get(), name, status.st_size);
    } else {
      throwRecoveryRequired("The updater directory tree contained an unsafe entry.");
    }
  }
}

}  // namespace vantrel
