#pragma once
// Files only their owner may read: folders created 0700, files written whole
// through a 0600 temporary file renamed over the target, so a reader sees the
// old file or the new one and the bytes are never readable by others. Modes
// are exact whatever the umask.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/util/Result.h"

namespace vantrel {

struct PrivateFileError {
  // Which step failed, so a caller can word its own message.
  enum class Step {
    notAFolder,  // a file stands where a folder should be
    createFolder,
    setPermissions,
    createTemporary,
    write,
    sync,
    close,
    replace,  // the rename over the target
  };
  Step step = Step::write;
  int errorNumber = 0;
  // What the failing step worked on: a folder, the temporary file or the target.
  std::filesystem::path path;
  // "Cannot write <path>: <strerror>", "Not a folder: <path>: <strerror>", ...
  std::string message;
};

// Owns one descriptor and closes it on every path out. Move-only.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and returns what close(2) did: a failed close may mean lost data.
  int close();
  // Hands the descriptor to a new owner; this one holds none after.
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Creates each missing folder of `folder` with mode 0700 from the start.
// Folders that exist keep their mode.
Status<PrivateFileError> createPrivateDirectories(const std::filesystem::path& folder);

// Sets an existing folder back to mode 0700. A folder that already has it is
// left alone: a chmod is seen by every inotify watch on the folder, even when
// it changes nothing.
Status<PrivateFileError> restrictFolderToOwner(const std::filesystem::path& folder);

struct FileRead {
  enum class Outcome {
    read,
    missing,  // no such file, or a folder on the way is a file
    failed,
  };
  Outcome outcome = Outcome::missing;
  std::string bytes;
  // The errno behind missing or failed, 0 when read.
  int errorNumber = 0;
  // Why a private read refused the file ("a symbolic link", ...), or null.
  const char* refusal = nullptr;
};

FileRead readWholeFile(const std::filesystem::path& file);

// Reads a file that holds a secret of ours: never through a symbolic link,
// only a regular file this user owns; anything else fails with `refusal` set.
// A file of ours that others may read or write is narrowed to 0600 first, so
// the secret is kept rather than refused.
FileRead readPrivateFile(const std::filesystem::path& file);

// Replaces `file` with `bytes`: a temporary file beside it, created 0600 and
// never through a symbolic link, is written, synced, renamed over the target,
// and the folder synced. Creates no folders. On failure the temporary file is
// removed and the target is as it was.
Status<PrivateFileError> writePrivateFileAtomically(const std::filesystem::path& file, std::string_view bytes);

// Blocks until `fd` can be read or `timeout` passed; a signal does not end
// the wait early. How a process's exit (its pidfd) or a folder's change (an
// inotify queue) is waited for by a blocking caller.
enum class FdWait { readable, timedOut, failed };
FdWait waitReadable(int fd, std::chrono::milliseconds timeout);

}  // namespace vantrel
