#pragma once
// The updater's durable state is reached only through directory descriptors
// opened by a link-free walk from "/" in which every component was checked
// for type, owner and permissions. Every later operation works relative to
// such a descriptor and never by path, except to re-open the path and prove
// that it still leads to the same directory. Nothing here repairs what it
// finds: an unexpected entry is reported and preserved.
//
// Errors: MacAgentUpdateBoundedFileError for a condition of one file or
// directory, MacAgentUpdateInstallError (recovery required) for a broken
// protocol. Messages about a failed system call carry its errno.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/PrivateFile.h"

namespace vantrel {

// The identity of a file or directory as one fstat/fstatat saw it. Any change
// (a touch of the times, a new hard link) makes two snapshots unequal.
struct MacAgentUpdateBoundedFileMetadata {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t linkCount = 0;
  std::int64_t byteCount = 0;
  std::uint32_t owner = 0;
  std::uint16_t mode = 0;  // type and permission bits
  std::int64_t modificationSeconds = 0;
  std::int64_t modificationNanoseconds = 0;
  std::int64_t statusChangeSeconds = 0;
  std::int64_t statusChangeNanoseconds = 0;

  static MacAgentUpdateBoundedFileMetadata from(const struct stat& status);
  bool operator==(const MacAgentUpdateBoundedFileMetadata&) const = default;
};

// The same file with the same owner and mode; times and link counts may differ.
inline bool sameDeviceInodeOwnerMode(const MacAgentUpdateBoundedFileMetadata& a,
                                     const MacAgentUpdateBoundedFileMetadata& b) {
  return a.device == b.device && a.inode == b.inode && a.owner == b.owner && a.mode == b.mode;
}

// What a removal has just made durable, with the entry name concerned.
enum class MacAgentUpdateRemovalStep { movedToTombstone, removed, absent };
using MacAgentUpdateRemovalProgress = std::function<void(MacAgentUpdateRemovalStep, const std::string& name)>;

class MacAgentUpdateSecureDirectory {
 public:
  // An entry as a no-follow fstatat reports it (a link is itself).
  struct EntryMetadata {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t owner = 0;
    std::uint16_t mode = 0;
    std::uint64_t linkCount = 0;
    bool operator==(const EntryMetadata&) const = default;
    bool isDirectory() const { return S_ISDIR(mode); }
    bool isRegularFile() const { return S_ISREG(mode); }
  };

  struct LockFileOpenResult {
    FileDescriptor descriptor;
    bool created = false;
    // The directory as it was right after the file was opened and checked.
    MacAgentUpdateBoundedFileMetadata directory;
  };

  struct AnchoredEntrySnapshot {
    MacAgentUpdateBoundedFileMetadata entry;      // the lock-style file, through its descriptor
    MacAgentUpdateBoundedFileMetadata directory;  // the directory, through its descriptor
  };

  struct TreeWalkMode {
    enum class Kind { remove, synchronize };
    Kind kind = Kind::synchronize;
    // Remove mode: told of every entry (and directory) removed; may throw.
    MacAgentUpdateRemovalProgress progress;
  };

  static constexpr std::size_t kTreeEntryLimit = 4096;
  static constexpr int kTreeDepthLimit = 64;
  static constexpr std::size_t kListingLimit = 256;

  // Opens the standardized path by the checked walk. The path is taken as it
  // is: no component is rewritten.
  static std::unique_ptr<MacAgentUpdateSecureDirectory> openCanonical(const std::string& url,
                                                                      std::uint32_t expectedOwner,
                                                                      bool allowRootDirectoryOwner, bool create);
  // The walk itself; the caller owns the descriptor. Throws bounded-file errors.
  static FileDescriptor openDirectoryPath(const std::string& url, std::uint32_t expectedOwner,
                                          bool allowRootDirectoryOwner, bool create);

  ~MacAgentUpdateSecureDirectory();
  MacAgentUpdateSecureDirectory(const MacAgentUpdateSecureDirectory&) = delete;
  MacAgentUpdateSecureDirectory& operator=(const MacAgentUpdateSecureDirectory&) = delete;

  const std::string& url() const { return url_; }
  int descriptor() const { return descriptor_; }
  std::uint32_t expectedOwner() const { return expectedOwner_; }
  bool allowRootDirectoryOwner() const { return allowRootDirectoryOwner_; }

  // "." and ".." removed, separators collapsed; links are not resolved.
  static std::string standardizedPath(std::string_view path);
  // A directory owned by root or `owner`, writable by nobody else unless it is
  // a root-owned sticky directory.
  static bool isTrustedDirectory(const struct stat& status, std::uint32_t owner);
  // Device, inode, owner, file type, link count, size, modification and
  // status-change times (permission bits are not compared).
  static bool sameFileIdentity(const struct stat& a, const struct stat& b);
  static void validateEntryName(std::string_view name);

  std::unique_ptr<MacAgentUpdateSecureDirectory> openChildDirectory(const std::string& name, bool create) const;
  std::optional<EntryMetadata> entryMetadata(const std::string& name) const;
  MacAgentUpdateBoundedFileMetadata currentMetadata() const;
  void synchronize() const;

  // ---- bounded files and atomic metadata writes ----
  std::string readBoundedFile(const std::string& name, std::int64_t maxBytes) const;
  // A file by absolute path: its parent must be owned by `expectedOwner`.
  static std::string readBoundedFileAtPath(const std::string& url, std::int64_t maxBytes, std::uint32_t expectedOwner);
  // `durableStep` names the write among the durable steps ("write <name>" when empty).
  void replaceMetadataFile(const std::string& name, std::string_view data, std::uint16_t mode,
                           std::string_view durableStep = {}) const;
  // Refuses an existing entry with `updateInProgress`.
  void createMetadataFileExclusively(const std::string& name, std::string_view data, std::uint16_t mode) const;

  // ---- lock files and directory locks ----
  LockFileOpenResult openLockFile(const std::string& name) const;
  FileDescriptor openFenceFile(const std::string& name, bool closeOnExec) const;
  std::optional<FileDescriptor> openExistingEntry(const std::string& name, bool closeOnExec) const;
  AnchoredEntrySnapshot verifyLockFileUnchanged(const std::string& name, int descriptor) const;
  // True when held; false when another holder has it and `wait` is false.
  bool lockDirectory(bool exclusive, bool wait) const;
  void unlockDirectory() const;
  void requireSafeDirectory() const;
  void verifyUnchanged(const MacAgentUpdateBoundedFileMetadata& expected) const;
  void verifyNamespaceUnchanged(const MacAgentUpdateBoundedFileMetadata& expected) const;
  void requireSafeLockFile(const struct stat& status) const;
  void requireOwnerOnlyLockFile(const struct stat& status) const;

  // ---- removal through tombstones, moves and swaps ----
  static void validateCleanupTransaction(std::string_view transaction);
  static std::string tombstoneName(const std::string& name, const std::string& transaction);
  std::vector<std::string> listEntryNames(std::size_t limit) const;
  std::vector<std::string> tombstoneTransactions(const std::string& name) const;
  void removeMetadataFile(const std::string& name, const std::optional<EntryMetadata>& expected,
                          const std::string& transaction, const MacAgentUpdateRemovalProgress& progress = {},
                          const std::function<void()>& preUnlinkCheck = {}) const;
  void performAndSynchronize(const std::string& name, const MacAgentUpdateRemovalProgress& progress = {}) const;
  void restoreMetadataFile(const std::string& name, const std::optional<EntryMetadata>& expected,
                           const std::string& transaction) const;
  void removeDirectoryTree(const std::string& name, const std::optional<EntryMetadata>& expected,
                           const std::string& transaction, const MacAgentUpdateRemovalProgress& progress = {}) const;
  void removeCleanupEntry(const std::string& name, const std::string& transaction,
                          const MacAgentUpdateRemovalProgress& progress = {}) const;
  void moveDirectory(const std::string& source, const std::string& destination) const;
  void swapDirectories(const std::string& first, const std::string& second) const;

  // ---- directory trees ----
  static void walkTree(int parentDescriptor, const std::string& name, std::uint32_t owner, const TreeWalkMode& mode);
  // Makes one entry durable: a link is left alone, a file synchronized, a
  // directory walked.
  static void synchronizeTopology(int parentDescriptor, const std::string& name, std::uint32_t owner);
  // Copies the tree `sourceName` (folders, regular files and links, within
  // the walk's limits, never following a link) to the new entry
  // `destinationName`, keeping permission bits. The copy is not yet durable.
  static void copyTree(int sourceParent, const std::string& sourceName, int destinationParent,
                       const std::string& destinationName);

 private:
  MacAgentUpdateSecureDirectory(std::string url, FileDescriptor descriptor, std::uint32_t expectedOwner,
                                bool allowRootDirectoryOwner);
  void verifyIdentity(const MacAgentUpdateBoundedFileMetadata& expected, bool wholeIdentity, const char* message) const;

  std::string url_;
  FileDescriptor owned_;
  int descriptor_;  // owned_, for the calls
  std::uint32_t expectedOwner_;
  bool allowRootDirectoryOwner_;
};

}  // namespace vantrel
