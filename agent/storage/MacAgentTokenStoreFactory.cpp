#include "agent/storage/MacAgentTokenStoreFactory.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "agent/storage/MigratingTokenStore.h"
#include "core/storage/FileTokenStore.h"
#include "core/storage/TestProcess.h"
#include "platform/keychain/KeychainTokenStore.h"

namespace vantrel {

namespace fs = std::filesystem;

void MacAccountSessionStorageStatus::toJSON(const json::ObjectWriter& w) const {
  w.put("activeStoreSessionPresent", activeStoreSessionPresent);
  w.put("keychainSessionPresent", keychainSessionPresent);
  w.put("primaryFileSessionPresent", primaryFileSessionPresent);
  w.put("defaultFileSessionPresent", defaultFileSessionPresent);
  w.put("legacyFileSessionPresent", legacyFileSessionPresent);
}

namespace MacAgentTokenStoreFactory {

namespace {

// On Linux a keyring is often simply absent (no Secret Service on the
// session bus). Such a keyring holds nothing that could be migrated, so its
// unavailability reads as absence instead of failing every read of a key the
// file store does not hold yet. Any other keyring failure still surfaces.
class ReachableKeychainOnly final : public TokenStore {
 public:
  explicit ReachableKeychainOnly(std::shared_ptr<TokenStore> keychain) : keychain_(std::move(keychain)) {}

  Result<std::optional<std::string>, TokenStoreError> read(VantrelTokenKey key) override {
    auto value = keychain_->read(key);
    if (!value && value.error().kind() == TokenStoreError::Kind::unavailable) return std::optional<std::string>{};
    return value;
  }
  Status<TokenStoreError> write(std::string_view value, VantrelTokenKey key) override {
    return keychain_->write(value, key);
  }
  Status<TokenStoreError> remove(VantrelTokenKey key) override { return keychain_->remove(key); }

 private:
  std::shared_ptr<TokenStore> keychain_;
};

fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  fs::path canonical = fs::weakly_canonical(absolute, error);
  if (error) canonical = absolute;
  std::string text = canonical.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

std::string lowerCased(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

Result<std::shared_ptr<TokenStore>, TokenStoreError> fileStoreOn(const fs::path& directory) {
  auto store = FileTokenStore::open(directory);
  if (!store) return Unexpected{store.error()};
  return std::shared_ptr<TokenStore>(std::make_shared<FileTokenStore>(std::move(store).value()));
}

TokenStoreError refusal(const std::vector<fs::path>& directories) {
  std::string message = "A test process must not open the owner's token store at";
  for (std::size_t i = 0; i < directories.size(); ++i) message += (i ? ", " : " ") + directories[i].string();
  return TokenStoreError::refusedInTestProcess(message);
}

bool isBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; });
}

}  // namespace

EnvironmentLookup processEnvironment() {
  return [](std::string_view name) -> std::optional<std::string> {
    if (const char* value = std::getenv(std::string(name).c_str())) return std::string(value);
    return std::nullopt;
  };
}

EnvironmentLookup environmentFrom(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

fs::path primaryStoreDirectory(const EnvironmentLookup& environment, const fs::path& home) {
  // An empty value would name the working directory: it counts as unset.
  if (auto configured = environment(kTokenStoreDirVariable); configured && !configured->empty()) {
    return fs::path(*configured);
  }
  return VantrelOwnerCredentialPaths::productionTokenStoreDirectory(home, environment("XDG_DATA_HOME"));
}

fs::path legacyStoreDirectory(const EnvironmentLookup& environment, const fs::path& home) {
  if (auto configured = environment(kLegacyTokenStoreDirVariable)) return fs::path(*configured);
  return VantrelOwnerCredentialPaths::legacyProductionTokenStoreDirectory(home);
}

bool keychainMigrationDisabled(const EnvironmentLookup& environment) {
  auto value = environment(kDisableKeychainMigrationVariable);
  return value && *value == "1";
}

StoreDirectories storeDirectories(const EnvironmentLookup& environment, const fs::path& home) {
  StoreDirectories directories{primaryStoreDirectory(environment, home), std::nullopt};
  if (keychainMigrationDisabled(environment)) return directories;
  fs::path candidate = legacyStoreDirectory(environment, home);
  if (isSameDirectory(directories.primary, candidate) == DirectoryMatch::different) directories.legacy = candidate;
  return directories;
}

DiagnosticsPlan diagnosticsPlan(const EnvironmentLookup& environment, const fs::path& home) {
  DiagnosticsPlan plan{primaryStoreDirectory(environment, home),
                       VantrelOwnerCredentialPaths::productionTokenStoreDirectory(home, environment("XDG_DATA_HOME")),
                       std::nullopt};
  fs::path candidate = legacyStoreDirectory(environment, home);
  if (isSameDirectory(plan.primary, candidate) == DirectoryMatch::different) plan.legacy = candidate;
  return plan;
}

std::optional<fs::path> nearestExistingAncestor(const fs::path& path) {
  fs::path current = path;
  for (;;) {
    struct stat info {};
    if (!current.empty() && ::stat(current.c_str(), &info) == 0) return current;
    fs::path parent = current.parent_path();
    if (parent == current || current.empty()) return std::nullopt;
    current = parent;
  }
}

VolumeProperties volumeProperties(const fs::path& path) {
  VolumeProperties properties;
  auto ancestor = nearestExistingAncestor(path);
  if (!ancestor) return properties;
  struct stat info {};
  if (::stat(ancestor->c_str(), &info) != 0) return properties;
  properties.identifier = static_cast<std::uint64_t>(info.st_dev);
  struct statfs volume {};
  if (::statfs(ancestor->c_str(), &volume) != 0) return properties;
  if (volume.f_type == MSDOS_SUPER_MAGIC || volume.f_type == EXFAT_SUPER_MAGIC) {
    properties.supportsCaseSensitiveNames = false;
    return properties;
  }
  // ext4 and f2fs can fold case per folder.
  bool folded = false;
  int fd = ::open(ancestor->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    long flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) folded = (flags & FS_CASEFOLD_FL) != 0;
    ::close(fd);
  }
  properties.supportsCaseSensitiveNames = !folded;
  return properties;
}

std::optional<FileResourceIdentifier> fileResourceIdentifier(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileResourceIdentifier{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

DirectoryMatch isSameDirectory(const fs::path& first, const fs::path& second, const FileIdentityProbe& fileIdentity,
                               const VolumeProbe& volume) {
  const fs::path a = resolved(first);
  const fs::path b = resolved(second);
  if (a == b) return DirectoryMatch::same;
  VolumeProperties volumeA = volume ? volume(a) : volumeProperties(a);
  VolumeProperties volumeB = volume ? volume(b) : volumeProperties(b);
  if (!volumeA.identifier || !volumeB.identifier) return DirectoryMatch::undetermined;
  if (*volumeA.identifier != *volumeB.identifier) return DirectoryMatch::different;
  auto identityA = fileIdentity ? fileIdentity(a) : fileResourceIdentifier(a);
  auto identityB = fileIdentity ? fileIdentity(b) : fileResourceIdentifier(b);
  if (identityA && identityB) return *identityA == *identityB ? DirectoryMatch::same : DirectoryMatch::different;
  if (!volumeA.supportsCaseSensitiveNames || !volumeB.supportsCaseSensitiveNames ||
      *volumeA.supportsCaseSensitiveNames != *volumeB.supportsCaseSensitiveNames)
    return DirectoryMatch::undetermined;
  if (*volumeA.supportsCaseSensitiveNames) return DirectoryMatch::different;
  return lowerCased(a.string()) == lowerCased(b.string()) ? DirectoryMatch::same : DirectoryMatch::different;
}

std::optional<std::vector<fs::path>> refusedProductionDirectories(const std::vector<fs::path>& directories,
                                                                  const fs::path& home, bool runningUnderTests,
                                                                  const std::optional<std::string>& xdgDataHome) {
  if (!runningUnderTests) return std::nullopt;
  std::vector<fs::path> found;
  for (const fs::path& directory : directories) {
    auto production = VantrelOwnerCredentialPaths::isProductionTokenStore(directory, home, xdgDataHome);
    if (production && std::find(found.begin(), found.end(), *production) == found.end()) found.push_back(*production);
  }
  if (found.empty()) return std::nullopt;
  return found;
}

std::vector<fs::path> directoryURLs(const StoreDirectories& directories) {
  std::vector<fs::path> urls{directories.primary};
  if (directories.legacy) urls.push_back(*directories.legacy);
  return urls;
}

std::vector<fs::path> directoryURLs(const DiagnosticsPlan& plan) {
  std::vector<fs::path> urls{plan.primary, plan.defaultStore};
  if (plan.legacy) urls.push_back(*plan.legacy);
  return urls;
}

Result<std::shared_ptr<TokenStore>, TokenStoreError> makeTokenStore(const EnvironmentLookup& environment,
                                                                    const fs::path& home,
                                                                    std::shared_ptr<TokenStore> keychain) {
  const StoreDirectories directories = storeDirectories(environment, home);
  if (auto refused = refusedProductionDirectories(directoryURLs(directories), home,
                                                  VantrelTestProcess::isRunningTests(), environment("XDG_DATA_HOME")))
    return Unexpected{refusal(*refused)};

  auto primary = fileStoreOn(directories.primary);
  if (!primary) return primary;
  if (keychainMigrationDisabled(environment)) return primary;

  if (!keychain) {
    auto opened = KeychainTokenStore::open(std::string(KeychainTokenStore::kAgentServiceName));
    if (!opened) return Unexpected{opened.error()};
    keychain = std::make_shared<KeychainTokenStore>(std::move(opened).value());
  }
  // Keyring items are copied forward and kept; only a delete removes them.
  auto firstStage = std::make_shared<MigratingTokenStore>(
      std::move(primary).value(), std::make_shared<ReachableKeychainOnly>(std::move(keychain)), false);
  if (!directories.legacy) return std::shared_ptr<TokenStore>(std::move(firstStage));

  auto legacy = fileStoreOn(*directories.legacy);
  if (!legacy) return legacy;
  return std::shared_ptr<TokenStore>(
      std::make_shared<MigratingTokenStore>(std::move(firstStage), std::move(legacy).value(), true));
}

bool hasAccountSession(TokenStore& store) {
  auto value = store.read(VantrelTokenKey::authSessionToken);
  return value && value->has_value() && !isBlank(**value);
}

bool fileStoreHasAccountSession(const fs::path& directory) {
  auto store = FileTokenStore::open(directory);
  return store && hasAccountSession(*store);
}

Result<MacAccountSessionStorageStatus, TokenStoreError> accountSessionStorageStatus(
    TokenStore& activeStore, const DiagnosticsPlan& plan, std::shared_ptr<TokenStore> keychain,
    const EnvironmentLookup& environment, const fs::path& home) {
  if (auto refused = refusedProductionDirectories(directoryURLs(plan), home, VantrelTestProcess::isRunningTests(),
                                                  environment("XDG_DATA_HOME")))
    return Unexpected{refusal(*refused)};
  if (!keychain) {
    auto opened = KeychainTokenStore::open(std::string(KeychainTokenStore::kAgentServiceName));
    if (!opened) return Unexpected{opened.error()};
    keychain = std::make_shared<KeychainTokenStore>(std::move(opened).value());
  }
  MacAccountSessionStorageStatus status;
  status.activeStoreSessionPresent = hasAccountSession(activeStore);
  status.keychainSessionPresent = hasAccountSession(*keychain);
  status.primaryFileSessionPresent = fileStoreHasAccountSession(plan.primary);
  status.defaultFileSessionPresent = fileStoreHasAccountSession(plan.defaultStore);
  status.legacyFileSessionPresent = plan.legacy && fileStoreHasAccountSession(*plan.legacy);
  return status;
}

}  // namespace MacAgentTokenStoreFactory

}  // namespace vantrel
