#pragma once
// Builds the host agent's token store: the primary file store, in front of
// the keyring and of the legacy dot-folder store whose values move forward on
// first read. Also reports which of those stores hold an account session.
//
// Environment:
//   VANTREL_TOKEN_STORE_DIR             primary folder (default: the production folder)
//   VANTREL_LEGACY_TOKEN_STORE_DIR      legacy folder (default: ~/.vantrel/production-mac-agent-token-store)
//   VANTREL_DISABLE_KEYCHAIN_MIGRATION  exactly "1": the primary file store alone

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/Json.h"
#include "core/storage/TokenStore.h"
#include "core/util/Result.h"

namespace vantrel {

// Which stores hold an account session token; the local control plane sends
// it as "accountStorage" in its diagnostics.
struct MacAccountSessionStorageStatus {
  bool activeStoreSessionPresent = false;
  bool keychainSessionPresent = false;
  bool primaryFileSessionPresent = false;
  bool defaultFileSessionPresent = false;
  bool legacyFileSessionPresent = false;

  friend bool operator==(const MacAccountSessionStorageStatus&, const MacAccountSessionStorageStatus&) = default;
  void toJSON(const json::ObjectWriter& w) const;
};

namespace MacAgentTokenStoreFactory {

inline constexpr std::string_view kTokenStoreDirVariable = "VANTREL_TOKEN_STORE_DIR";
inline constexpr std::string_view kLegacyTokenStoreDirVariable = "VANTREL_LEGACY_TOKEN_STORE_DIR";
inline constexpr std::string_view kDisableKeychainMigrationVariable = "VANTREL_DISABLE_KEYCHAIN_MIGRATION";

// One environment variable's value, absent when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
// This process's environment, read at each lookup.
EnvironmentLookup processEnvironment();
// A fixed environment, for tests.
EnvironmentLookup environmentFrom(std::map<std::string, std::string> variables);

struct StoreDirectories {
  std::filesystem::path primary;
  std::optional<std::filesystem::path> legacy;
  friend bool operator==(const StoreDirectories&, const StoreDirectories&) = default;
};

struct DiagnosticsPlan {
  std::filesystem::path primary;
  std::filesystem::path defaultStore;
  std::optional<std::filesystem::path> legacy;
  friend bool operator==(const DiagnosticsPlan&, const DiagnosticsPlan&) = default;
};

// The volume holding a path's nearest existing ancestor: its device number
// and whether names on it are case-sensitive.
struct VolumeProperties {
  std::optional<std::uint64_t> identifier;
  std::optional<bool> supportsCaseSensitiveNames;
};

// Device and inode of an existing file or folder.
struct FileResourceIdentifier {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileResourceIdentifier&, const FileResourceIdentifier&) = default;
};

enum class DirectoryMatch { same, different, undetermined };

using FileIdentityProbe = std::function<std::optional<FileResourceIdentifier>(const std::filesystem::path&)>;
using VolumeProbe = std::function<VolumeProperties(const std::filesystem::path&)>;

// The primary folder: VANTREL_TOKEN_STORE_DIR as given (not trimmed; empty
// counts as unset), else
// the production folder of `home` (under XDG_DATA_HOME from `environment`).
std::filesystem::path primaryStoreDirectory(const EnvironmentLookup& environment, const std::filesystem::path& home);
// VANTREL_LEGACY_TOKEN_STORE_DIR, else the legacy production folder; given
// whether it exists or not.
std::filesystem::path legacyStoreDirectory(const EnvironmentLookup& environment, const std::filesystem::path& home);
bool keychainMigrationDisabled(const EnvironmentLookup& environment);

// No legacy folder when migration is disabled, or when the legacy candidate
// is (or may be) the primary folder itself.
StoreDirectories storeDirectories(const EnvironmentLookup& environment, const std::filesystem::path& home);
// What the diagnostics look at; ignores VANTREL_DISABLE_KEYCHAIN_MIGRATION.
DiagnosticsPlan diagnosticsPlan(const EnvironmentLookup& environment, const std::filesystem::path& home);

// The probes replace fileResourceIdentifier and volumeProperties when given.
DirectoryMatch isSameDirectory(const std::filesystem::path& first, const std::filesystem::path& second,
                               const FileIdentityProbe& fileIdentity = {}, const VolumeProbe& volume = {});
VolumeProperties volumeProperties(const std::filesystem::path& path);
std::optional<FileResourceIdentifier> fileResourceIdentifier(const std::filesystem::path& path);
std::optional<std::filesystem::path> nearestExistingAncestor(const std::filesystem::path& path);

// Absent when not under tests; otherwise the distinct production folders
// among `directories`, in order of first finding, or absent when none.
std::optional<std::vector<std::filesystem::path>> refusedProductionDirectories(
    const std::vector<std::filesystem::path>& directories, const std::filesystem::path& home, bool runningUnderTests,
    const std::optional<std::string>& xdgDataHome);

std::vector<std::filesystem::path> directoryURLs(const StoreDirectories& directories);
std::vector<std::filesystem::path> directoryURLs(const DiagnosticsPlan& plan);

// The agent's store. `keychain` replaces the agent's keyring store when
// given. Inside a test process a production folder, or the real keyring, is
// refused with refusedInTestProcess and no store is built.
Result<std::shared_ptr<TokenStore>, TokenStoreError> makeTokenStore(const EnvironmentLookup& environment,
                                                                    const std::filesystem::path& home,
                                                                    std::shared_ptr<TokenStore> keychain = nullptr);

// Reading the active store may migrate the token forward. Refused inside a
// test process when the plan names a production folder, or when no keychain
// store is given.
Result<MacAccountSessionStorageStatus, TokenStoreError> accountSessionStorageStatus(
    TokenStore& activeStore, const DiagnosticsPlan& plan, std::shared_ptr<TokenStore> keychain,
    const EnvironmentLookup& environment, const std::filesystem::path& home);

// True when authSessionToken holds something besides white space; a failed
// read counts as no session.
bool hasAccountSession(TokenStore& store);
bool fileStoreHasAccountSession(const std::filesystem::path& directory);

}  // namespace MacAgentTokenStoreFactory

}  // namespace vantrel
