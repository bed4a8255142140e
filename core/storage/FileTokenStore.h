#pragma once
// The host agent's secrets as plain files owned by the user: one file
// "<rawName>.txt" per key, holding the value and one line feed, in a 0700
// folder. Files are created 0600 from the start and replaced atomically.

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/TokenStore.h"
#include "core/util/Result.h"
#include "core/util/Text.h"

namespace vantrel {

// Where the owner's real ("production") token stores live, and the guard that
// keeps test processes away from them.
namespace VantrelOwnerCredentialPaths {

// The per-user data folder: `xdgDataHome` when it is an absolute path, else
// <home>/.local/share.
std::filesystem::path dataHomeDirectory(const std::filesystem::path& home,
                                        const std::optional<std::string>& xdgDataHome);

// XDG_DATA_HOME of this process, if set.
std::optional<std::string> processXDGDataHome();

// <data home>/Vantrel/production-mac-agent-token-store. Creates nothing.
std::filesystem::path productionTokenStoreDirectory(
    const std::filesystem::path& home, const std::optional<std::string>& xdgDataHome = processXDGDataHome());

// <home>/.vantrel/production-mac-agent-token-store. Creates nothing.
std::filesystem::path legacyProductionTokenStoreDirectory(const std::filesystem::path& home);

// Production first, then legacy.
std::array<std::filesystem::path, 2> productionTokenStoreDirectories(
    const std::filesystem::path& home, const std::optional<std::string>& xdgDataHome = processXDGDataHome());

// Symbolic links resolved as far as the path exists, ".", ".." and repeated or
// trailing separators removed, then lower-cased (ASCII).
std::string normalizedPath(const std::filesystem::path& path);

// The production directory (as built from `home`, not resolved) that
// `directory` names, ignoring letter case and seeing through symbolic links;
// absent when it names neither.
std::optional<std::filesystem::path> isProductionTokenStore(
    const std::filesystem::path& directory, const std::filesystem::path& home,
    const std::optional<std::string>& xdgDataHome = processXDGDataHome());

// The current user's home folders: HOME when absolute, and the password
// database's entry when it differs. A test that points HOME elsewhere is still
// kept away from the real one.
std::vector<std::filesystem::path> currentHomeDirectories();

}  // namespace VantrelOwnerCredentialPaths

class FileTokenStore final : public TokenStore {
 public:
  class Availability {
   public:
    static Availability allowed() { return Availability(std::nullopt); }
    static Availability refusedOwnerTokenStoreUnderTests(std::filesystem::path ownerPath) {
      return Availability(std::move(ownerPath));
    }
    bool isAllowed() const { return !ownerPath_.has_value(); }
    // The production directory that was matched, when refused.
    const std::optional<std::filesystem::path>& ownerPath() const { return ownerPath_; }
    friend bool operator==(const Availability&, const Availability&) = default;

   private:
    explicit Availability(std::optional<std::filesystem::path> ownerPath) : ownerPath_(std::move(ownerPath)) {}
    std::optional<std::filesystem::path> ownerPath_;
  };

  // A store over `rootDirectory`. Creates nothing on disk. Inside a test
  // process a production directory of the current user (under XDG_DATA_HOME
  // or the default data folder, of HOME or the password database's home) is
  // refused with refusedInTestProcess; elsewhere this never fails.
  static Result<FileTokenStore, TokenStoreError> open(std::filesystem::path rootDirectory);

  // The side-effect-free form of the check that open() makes.
  static Availability availability(
      const std::filesystem::path& rootDirectory, const std::filesystem::path& home, bool runningUnderTests,
      const std::optional<std::string>& xdgDataHome = VantrelOwnerCredentialPaths::processXDGDataHome());

  const std::filesystem::path& rootDirectory() const { return rootDirectory_; }
  std::filesystem::path fileFor(VantrelTokenKey key) const;

  // Absent when no file exists; line breaks (U+000A-U+000D, U+0085, U+2028,
  // U+2029) are trimmed from both ends, spaces and tabs stay. A value read
  // before is kept and given again while the file's inode, size, mtime and
  // ctime are those it was read under and the file was already old when it
  // was read; anything else reads the file again, so a file another process
  // replaces is seen at the next read. While an inotify watch on the folder
  // reports no change, a kept value (or absence) is given without looking at
  // the file, and looked at again at least once a second. Inside a run of
  // readTogether on the same thread only the first read asks the watch.
  Result<std::optional<std::string>, TokenStoreError> read(VantrelTokenKey key) override;
  // Creates the missing folders 0700, repairs the root folder's mode to 0700,
  // then replaces the file atomically with one created 0600.
  Status<TokenStoreError> write(std::string_view value, VantrelTokenKey key) override;
  // Removes the key's file; the folder stays.
  Status<TokenStoreError> remove(VantrelTokenKey key) override;
  // Runs on other threads meanwhile ask the watch at every read.
  TokenStoreReadRun readTogether() override;

 private:
  struct ReadCache;
  explicit FileTokenStore(std::filesystem::path rootDirectory);

  std::filesystem::path rootDirectory_;
  // Shared by the copies of this store, which read and write the same files.
  std::shared_ptr<ReadCache> cache_;
};

}  // namespace vantrel
