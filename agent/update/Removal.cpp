// Removal through transaction-bound tombstones, exclusive moves and atomic
// swaps. Every step is proved against the entry's identity and made durable
// by synchronizing the directory; an unexpected entry is preserved.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "agent/update/SecureDirectory.h"
#include "agent/update/SecureDirectoryPrimitives.h"
#include "agent/update/UpdateErrors.h"
#include "agent/update/UpdateFaultPoints.h"

namespace vantrel {

using BoundedError = MacAgentUpdateBoundedFileError;
using EntryMetadata = MacAgentUpdateSecureDirectory::EntryMetadata;

namespace {

constexpr std::string_view kTombstonePrefix = ".vantrel-delete-";
constexpr std::size_t kMaxTransactionBytes = 64;
constexpr std::size_t kMaxTombstoneNameBytes = 255;

void reportStep(const MacAgentUpdateRemovalProgress& progress, MacAgentUpdateRemovalStep step,
                const std::string& name) {
  if (progress) progress(step, name);
}

bool isSafeRegularFile(const EntryMetadata& entry, std::uint32_t owner) {
  return entry.isRegularFile() && entry.owner == owner && entry.linkCount == 1;
}

bool sameDeviceInodeOwnerMode(const EntryMetadata& a, const EntryMetadata& b) {
  return a.device == b.device && a.inode == b.inode && a.owner == b.owner && a.mode == b.mode;
}

bool matchesFile(const EntryMetadata& entry, const std::optional<EntryMetadata>& expected) {
  return !expected || (sameDeviceInodeOwnerMode(entry, *expected) && entry.linkCount == 1);
}

bool matchesDirectory(const EntryMetadata& entry, const std::optional<EntryMetadata>& expected) {
  return !expected || (sameDeviceInodeOwnerMode(entry, *expected) && entry.linkCount == expected->linkCount);
}

// The identity a rename must carry over (device, inode, owner, mode, links).
bool sameEntry(const std::optional<EntryMetadata>& a, const EntryMetadata& b) { return a && *a == b; }

// Linux's exclusive and exchanging renames; never emulated by two steps.
int renameNoReplace(int directory, const std::string& from, const std::string& to) {
  return ::renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE);
}
int renameExchange(int directory, const std::string& first, const std::string& second) {
  return ::renameat2(directory, first.c_str(), directory, second.c_str(), RENAME_EXCHANGE);
}

void unlinkTombstone(int directory, const std::string& tombstone) {
  if (::unlinkat(directory, tombstone.c_str(), 0) != 0) {
    throwRecoveryRequired("The transaction-bound updater metadata tombstone could not be removed.");
  }
}

}  // namespace

void MacAgentUpdateSecureDirectory::validateCleanupTransaction(std::string_view transaction) {
  auto invalid = [] { throwRecoveryRequired("The updater cleanup transaction identity is invalid."); };
  if (transaction.empty() || transaction.size() > kMaxTransactionBytes) invalid();
  const auto* bytes = reinterpret_cast<const uint8_t*>(transaction.data());
  const auto length = static_cast<int32_t>(transaction.size());
  int32_t offset = 0;
  while (offset < length) {
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    if (c < 0) invalid();
    if (c == '-') continue;
    // Letters, marks and digits of any script.
    const auto category = U_GET_GC_MASK(c);
    if ((category & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) == 0) invalid();
  }
}

std::string MacAgentUpdateSecureDirectory::tombstoneName(const std::string& name, const std::string& transaction) {
  validateCleanupTransaction(transaction);
  validateEntryName(name);
  std::string tombstone = std::string(kTombstonePrefix) + transaction + "-" + name;
  if (tombstone.size() > kMaxTombstoneNameBytes)
    throwRecoveryRequired("The transaction-bound updater cleanup name is too long.");
  return tombstone;
}

std::vector<std::string> MacAgentUpdateSecureDirectory::listEntryNames(std::size_t limit) const {
  struct stat before {};
  if (::fstat(descriptor_, &before) != 0) throw BoundedError::unreadable(errno);
  int error = 0;
  int fd = update_primitives::openDirectoryNoFollow(descriptor_, ".", error);
  DIR* stream = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!stream) {
    if (fd >= 0) ::close(fd);
    throwRecoveryRequired("The updater state directory could not be enumerated safely.");
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(stream, ::closedir);
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (names.size() >= limit) {
      throwRecoveryRequired("The updater state directory contains too many entries to reconcile safely.");
    }
    names.emplace_back(name);
  }
  struct stat after {};
  if (::fstat(descriptor_, &after) != 0) throw BoundedError::unreadable(errno);
  struct stat path {};
  auto sameDirectory = [&](const struct stat& s) {
    return s.st_dev == before.st_dev && s.st_ino == before.st_ino && s.st_uid == before.st_uid &&
           (s.st_mode & S_IFMT) == (before.st_mode & S_IFMT);
  };
  if (!sameDirectory(after) || ::fstatat(AT_FDCWD, url_.c_str(), &path, AT_SYMLINK_NOFOLLOW) != 0 ||
      !sameDirectory(path)) {
    throw BoundedError::changed();
  }
  return names;
}

std::vector<std::string> MacAgentUpdateSecureDirectory::tombstoneTransactions(const std::string& name) const {
  validateEntryName(name);
  const std::string suffix = "-" + name;
  std::vector<std::string> transactions;
  for (const std::string& entry : listEntryNames(kListingLimit)) {
    if (entry.size() <= kTombstonePrefix.size() + suffix.size()) continue;
    if (entry.compare(0, kTombstonePrefix.size(), kTombstonePrefix) != 0) continue;
    if (entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    std::string transaction =
        entry.substr(kTombstonePrefix.size(), entry.size() - kTombstonePrefix.size() - suffix.size());
    validateCleanupTransaction(transaction);
    transactions.push_back(std::move(transaction));
  }
  std::sort(transactions.begin(), transactions.end());
  return transactions;
}

void MacAgentUpdateSecureDirectory::performAndSynchronize(const std::string& name,
                                                          const MacAgentUpdateRemovalProgress& progress) const {
  if (int failed = update_primitives::synchronizeDescriptor(descriptor_)) {
    throwRecoveryRequired("The updater directory could not be synchronized", failed);
  }
  reportStep(progress, MacAgentUpdateRemovalStep::absent, name);
}

void MacAgentUpdateSecureDirectory::removeMetadataFile(const std::string& name,
                                                       const std::optional<EntryMetadata>& expected,
                                                       const std::string& transaction,
                                                       const MacAgentUpdateRemovalProgress& progress,
                                                       const std::function<void()>& preUnlinkCheck) const {
  validateEntryName(name);
  const std::string tombstone = tombstoneName(name, transaction);
  auto live = entryMetadata(name);
  auto buried = entryMetadata(tombstone);
  constexpr const char* kCollision =
      "The transaction-bound updater metadata tombstone changed or collided with a live entry.";

  if (buried && live) throwRecoveryRequired(kCollision);
  if (!buried && !live) {
    performAndSynchronize(name, progress);
    return;
  }
  if (live) {
    if (!isSafeRegularFile(*live, expectedOwner_) || !matchesFile(*live, expected)) {
      throwRecoveryRequired("The updater metadata file changed or was unsafe and was preserved.");
    }
    if (renameNoReplace(descriptor_, name, tombstone) != 0) {
      throwRecoveryRequired("The updater entry could not be moved to its transaction-bound tombstone", errno);
    }
    synchronize();
    updateDurableStepReached("bury " + name);
    reportStep(progress, MacAgentUpdateRemovalStep::movedToTombstone, name);
    if (entryMetadata(name) || !sameEntry(entryMetadata(tombstone), *live)) throw BoundedError::changed();
  } else if (!isSafeRegularFile(*buried, expectedOwner_) || !matchesFile(*buried, expected)) {
    throwRecoveryRequired(kCollision);
  }
  if (preUnlinkCheck) preUnlinkCheck();
  unlinkTombstone(descriptor_, tombstone);
  synchronize();
  updateDurableStepReached("unlink " + tombstone);
  reportStep(progress, MacAgentUpdateRemovalStep::removed, tombstone);
}

void MacAgentUpdateSecureDirectory::restoreMetadataFile(const std::string& name,
                                                        const std::optional<EntryMetadata>& expected,
                                                        const std::string& transaction) const {
  validateEntryName(name);
  const std::string tombstone = tombstoneName(name, transaction);
  auto live = entryMetadata(name);
  auto buried = entryMetadata(tombstone);
  auto refuse = [] { throwRecoveryRequired("The updater outcome evidence could not be restored exactly."); };
  if (live && !buried) {
    if (!isSafeRegularFile(*live, expectedOwner_) || !matchesFile(*live, expected)) refuse();
    return;
  }
  if (live.has_value() == buried.has_value()) refuse();
  if (!isSafeRegularFile(*buried, expectedOwner_) || !matchesFile(*buried, expected)) refuse();
  if (renameNoReplace(descriptor_, tombstone, name) != 0) refuse();
  if (!sameEntry(entryMetadata(name), *buried) || entryMetadata(tombstone)) refuse();
  synchronize();
  updateDurableStepReached("restore " + name);
}

void MacAgentUpdateSecureDirectory::removeDirectoryTree(const std::string& name,
                                                        const std::optional<EntryMetadata>& expected,
                                                        const std::string& transaction,
                                                        const MacAgentUpdateRemovalProgress& progress) const {
  validateEntryName(name);
  const std::string tombstone = tombstoneName(name, transaction);
  auto buried = entryMetadata(tombstone);
  auto live = entryMetadata(name);
  auto removeBuriedTree = [&](const EntryMetadata& entry) {
    walkTree(descriptor_, tombstone, entry.owner, TreeWalkMode{TreeWalkMode::Kind::remove, progress});
    synchronize();
    updateDurableStepReached("remove " + tombstone);
  };
  if (buried) {
    if (live || !buried->isDirectory() || buried->owner != expectedOwner_ || !matchesDirectory(*buried, expected)) {
      throwRecoveryRequired("The transaction-bound updater directory tombstone changed or collided with a live entry.");
    }
    removeBuriedTree(*buried);
    return;
  }
  if (!live) {
    performAndSynchronize(name, progress);
    return;
  }
  if (!live->isDirectory() || live->owner != expectedOwner_ || !matchesDirectory(*live, expected)) {
    throwRecoveryRequired("The updater directory changed or was unsafe and was preserved.");
  }
  if (renameNoReplace(descriptor_, name, tombstone) != 0) {
    throwRecoveryRequired("The updater entry could not be moved to its transaction-bound tombstone", errno);
  }
  synchronize();
  updateDurableStepReached("bury " + name);
  reportStep(progress, MacAgentUpdateRemovalStep::movedToTombstone, name);
  auto moved = entryMetadata(tombstone);
  if (entryMetadata(name) || !sameEntry(moved, *live)) throw BoundedError::changed();
  removeBuriedTree(*moved);
}

void MacAgentUpdateSecureDirectory::removeCleanupEntry(const std::string& name, const std::string& transaction,
                                                       const MacAgentUpdateRemovalProgress& progress) const {
  const std::string tombstone = tombstoneName(name, transaction);
  auto live = entryMetadata(name);
  auto buried = entryMetadata(tombstone);
  if (live && buried)
    throwRecoveryRequired("The transaction-bound updater cleanup tombstone collided with a live entry.");
  if (!live && !buried) {
    performAndSynchronize(name, progress);
    return;
  }
  const EntryMetadata& existing = live ? *live : *buried;
  if (existing.isDirectory()) {
    removeDirectoryTree(name, live, transaction, progress);
  } else if (existing.isRegularFile()) {
    removeMetadataFile(name, live, transaction, progress);
  } else {
    throwRecoveryRequired("The updater cleanup entry was not a safe regular file or directory.");
  }
}

void MacAgentUpdateSecureDirectory::moveDirectory(const std::string& source, const std::string& destination) const {
  validateEntryName(source);
  validateEntryName(destination);
  auto from = entryMetadata(source);
  if (!from || !from->isDirectory() || from->owner != expectedOwner_ || entryMetadata(destination)) {
    throwRecoveryRequired("The updater directory move did not match its trusted source and destination.");
  }
  constexpr std::string_view kNotCommitted = "The updater directory move could not be committed exactly";
  if (renameNoReplace(descriptor_, source, destination) != 0) throwRecoveryRequired(kNotCommitted, errno);
  if (entryMetadata(source) || !sameEntry(entryMetadata(destination), *from)) throwRecoveryRequired(kNotCommitted, 0);
  synchronize();
  updateDurableStepReached("move " + source + " " + destination);
}

void MacAgentUpdateSecureDirectory::swapDirectories(const std::string& first, const std::string& second) const {
  validateEntryName(first);
  validateEntryName(second);
  auto a = entryMetadata(first);
  auto b = entryMetadata(second);
  auto trusted = [&](const std::optional<EntryMetadata>& entry) {
    return entry && entry->isDirectory() && entry->owner == expectedOwner_;
  };
  if (!trusted(a) || !trusted(b))
    throwRecoveryRequired("The updater directory swap did not match two trusted directories.");
  if (renameExchange(descriptor_, first, second) != 0) {
    throwRecoveryRequired("The updater entries could not be swapped atomically", errno);
  }
  if (!sameEntry(entryMetadata(first), *b) || !sameEntry(entryMetadata(second), *a)) {
    // Put an exact exchange back before reporting; a failed swap-back is not
    // reported in place of the change.
    if (sameEntry(entryMetadata(first), *b) && sameEntry(entryMetadata(second), *a) &&
        renameExchange(descriptor_, first, second) == 0) {
      (void)update_primitives::synchronizeDescriptor(descriptor_);
    }
    throw BoundedError::changed();
  }
  synchronize();
  updateDurableStepReached("swap " + first + " " + second);
}

}  // namespace vantrel
