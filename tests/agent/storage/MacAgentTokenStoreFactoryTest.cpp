#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "agent/storage/MacAgentTokenStoreFactory.h"
#include "core/json/Json.h"
#include "core/storage/FileTokenStore.h"
#include "tests/agent/storage/ScriptedTokenStore.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
namespace factory = MacAgentTokenStoreFactory;
using factory::DirectoryMatch;
using test::ScriptedTokenStore;
using enum VantrelTokenKey;

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void putFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A throwaway home folder with a primary and a legacy store folder named by
// the environment, and a keyring stand-in.
class AgentStoreFixture : public ::testing::Test {
 protected:
  AgentStoreFixture() {
    variables_ = {{"VANTREL_TOKEN_STORE_DIR", (home_ / "primary").string()},
                  {"VANTREL_LEGACY_TOKEN_STORE_DIR", (home_ / "legacy").string()}};
  }

  factory::EnvironmentLookup environment() const { return factory::environmentFrom(variables_); }

  std::shared_ptr<TokenStore> makeStore() {
    auto store = factory::makeTokenStore(environment(), home_, keychain_);
    EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error().description());
    return store.ok() ? store.value() : nullptr;
  }

  fs::path primaryFile(VantrelTokenKey key) const { return home_ / "primary" / (std::string(rawName(key)) + ".txt"); }
  fs::path legacyFile(VantrelTokenKey key) const { return home_ / "legacy" / (std::string(rawName(key)) + ".txt"); }

  test::TemporaryFolder temporary_;
  fs::path home_ = temporary_.path();
  std::map<std::string, std::string> variables_;
  std::shared_ptr<ScriptedTokenStore> keychain_ = std::make_shared<ScriptedTokenStore>();
};

TEST_F(AgentStoreFixture, KeychainValueIsCopiedIntoThePrimaryFileAndKept) {
  keychain_->values[agentToken] = "from-keychain";
  auto store = makeStore();
  EXPECT_EQ(store->read(agentToken).value(), std::optional<std::string>("from-keychain"));
  EXPECT_EQ(contentsOf(primaryFile(agentToken)), "from-keychain\n");
  EXPECT_EQ(keychain_->value(agentToken), "from-keychain");
  // Later reads come from the file.
  keychain_->values.clear();
  EXPECT_EQ(store->read(agentToken).value(), std::optional<std::string>("from-keychain"));
}

TEST_F(AgentStoreFixture, LegacyFileMovesIntoThePrimaryFolder) {
  putFile(legacyFile(localPairingCode), "12345678\n");
  auto store = makeStore();
  EXPECT_EQ(store->read(localPairingCode).value(), std::optional<std::string>("12345678"));
  EXPECT_EQ(contentsOf(primaryFile(localPairingCode)), "12345678\n");
  EXPECT_FALSE(fs::exists(legacyFile(localPairingCode)));
}

TEST_F(AgentStoreFixture, LookupOrderIsPrimaryThenKeychainThenLegacy) {
  putFile(legacyFile(agentToken), "legacy\n");
  keychain_->values[agentToken] = "keychain";
  auto store = makeStore();
  EXPECT_EQ(store->read(agentToken).value(), std::optional<std::string>("keychain"));
  // The value found ahead of the legacy folder still clears the legacy file.
  EXPECT_FALSE(fs::exists(legacyFile(agentToken)));

  putFile(primaryFile(accountOwnerId), "primary\n");
  keychain_->values[accountOwnerId] = "keychain";
  EXPECT_EQ(store->read(accountOwnerId).value(), std::optional<std::string>("primary"));
}

TEST_F(AgentStoreFixture, WriteClearsTheLegacyFileButKeepsTheKeychainItem) {
  putFile(legacyFile(agentToken), "legacy\n");
  keychain_->values[agentToken] = "keychain";
  auto store = makeStore();
  ASSERT_TRUE(store->write("new", agentToken).ok());
  EXPECT_EQ(contentsOf(primaryFile(agentToken)), "new\n");
  EXPECT_FALSE(fs::exists(legacyFile(agentToken)));
  EXPECT_EQ(keychain_->value(agentToken), "keychain");
}

TEST_F(AgentStoreFixture, DeleteRemovesFromAllThreeEvenWhenTheKeychainRefuses) {
  putFile(primaryFile(agentToken), "primary\n");
  putFile(legacyFile(agentToken), "legacy\n");
  keychain_->values[agentToken] = "keychain";
  keychain_->removeFailure = TokenStoreError::unexpectedStatus(-25293);
  auto store = makeStore();
  EXPECT_TRUE(store->remove(agentToken).ok());
  EXPECT_FALSE(fs::exists(primaryFile(agentToken)));
  EXPECT_FALSE(fs::exists(legacyFile(agentToken)));

  keychain_->removeFailure.reset();
  ASSERT_TRUE(store->remove(agentToken).ok());
  EXPECT_FALSE(keychain_->value(agentToken).has_value());
}

TEST_F(AgentStoreFixture, KeychainFailureFailsTheReadEvenWithALegacyValue) {
  putFile(legacyFile(agentToken), "legacy\n");
  keychain_->readFailure = TokenStoreError::unexpectedStatus(-25308);
  auto store = makeStore();
  auto read = store->read(agentToken);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), TokenStoreError::unexpectedStatus(-25308));
  EXPECT_TRUE(fs::exists(legacyFile(agentToken)));
}

TEST_F(AgentStoreFixture, UnreachableKeychainHoldsNothingToMigrate) {
  putFile(legacyFile(agentToken), "legacy\n");
  keychain_->readFailure = TokenStoreError::unavailable("The keyring is not available: no D-Bus session bus");
  auto store = makeStore();
  EXPECT_EQ(store->read(agentToken).value(), std::optional<std::string>("legacy"));
  auto absent = store->read(devicePrivateKey);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
}

TEST_F(AgentStoreFixture, DisabledMigrationUsesThePrimaryFileStoreAlone) {
  variables_["VANTREL_DISABLE_KEYCHAIN_MIGRATION"] = "1";
  keychain_->values[agentToken] = "keychain";
  putFile(legacyFile(authSessionToken), "legacy\n");
  auto store = makeStore();
  EXPECT_FALSE(store->read(agentToken)->has_value());
  EXPECT_FALSE(store->read(authSessionToken)->has_value());
  EXPECT_EQ(keychain_->reads, 0);

  // No keyring store is created either: none is given and none is refused.
  auto alone = factory::makeTokenStore(environment(), home_, nullptr);
  EXPECT_TRUE(alone.ok());
}

TEST_F(AgentStoreFixture, OnlyExactlyOneDisablesMigration) {
  for (const char* word : {"true", "yes", " 1", "1\n", "0", ""}) {
    variables_["VANTREL_DISABLE_KEYCHAIN_MIGRATION"] = word;
    keychain_->values[agentToken] = "keychain";
    fs::remove_all(home_ / "primary");
    auto store = makeStore();
    EXPECT_EQ(store->read(agentToken).value(), std::optional<std::string>("keychain")) << "'" << word << "'";
    EXPECT_TRUE(factory::storeDirectories(environment(), home_).legacy.has_value()) << "'" << word << "'";
  }
}

TEST_F(AgentStoreFixture, TestProcessIsRefusedProductionFoldersAndTheRealKeyring) {
  struct Refusal {
    std::map<std::string, std::string> variables;
    bool passKeychain;
    const char* reason;
  };
  const fs::path production = VantrelOwnerCredentialPaths::productionTokenStoreDirectory(home_, std::nullopt);
  const fs::path legacy = VantrelOwnerCredentialPaths::legacyProductionTokenStoreDirectory(home_);
  const Refusal refusals[] = {
      {{}, true, "default primary and legacy are the production folders"},
      {{{"VANTREL_TOKEN_STORE_DIR", (home_ / "primary").string()}}, true, "default legacy folder"},
      {{{"VANTREL_TOKEN_STORE_DIR", production.string() + "/"}, {"VANTREL_DISABLE_KEYCHAIN_MIGRATION", "1"}},
       true,
       "production folder named explicitly"},
      {{{"VANTREL_TOKEN_STORE_DIR", (home_ / "primary").string()},
        {"VANTREL_LEGACY_TOKEN_STORE_DIR", (home_ / "legacy").string()}},
       false,
       "the real keyring"},
  };
  for (const auto& row : refusals) {
    auto store =
        factory::makeTokenStore(factory::environmentFrom(row.variables), home_, row.passKeychain ? keychain_ : nullptr);
    ASSERT_FALSE(store.ok()) << row.reason;
    EXPECT_EQ(store.error().kind(), TokenStoreError::Kind::refusedInTestProcess) << row.reason;
  }
  EXPECT_FALSE(fs::exists(production));
  EXPECT_FALSE(fs::exists(legacy));

  // The real home's production folders are refused by the file store itself,
  // even when the factory is handed another home.
  const char* realHome = std::getenv("HOME");
  ASSERT_NE(realHome, nullptr);
  auto viaRealHome = factory::makeTokenStore(
      factory::environmentFrom({{"VANTREL_TOKEN_STORE_DIR",
                                 VantrelOwnerCredentialPaths::legacyProductionTokenStoreDirectory(realHome).string()},
                                {"VANTREL_DISABLE_KEYCHAIN_MIGRATION", "1"}}),
      home_, keychain_);
  ASSERT_FALSE(viaRealHome.ok());
  EXPECT_EQ(viaRealHome.error().kind(), TokenStoreError::Kind::refusedInTestProcess);
}

TEST_F(AgentStoreFixture, RefusedDirectoriesAreDistinctAndInOrder) {
  const auto production = VantrelOwnerCredentialPaths::productionTokenStoreDirectory(home_, std::nullopt);
  const auto legacy = VantrelOwnerCredentialPaths::legacyProductionTokenStoreDirectory(home_);
  const std::vector<fs::path> directories{home_ / "elsewhere", legacy, production, legacy / ""};
  EXPECT_FALSE(factory::refusedProductionDirectories(directories, home_, false, std::nullopt).has_value());
  EXPECT_EQ(factory::refusedProductionDirectories(directories, home_, true, std::nullopt),
            (std::vector<fs::path>{legacy, production}));
  EXPECT_FALSE(factory::refusedProductionDirectories({home_ / "elsewhere"}, home_, true, std::nullopt).has_value());
}

TEST_F(AgentStoreFixture, StoreDirectoriesFromTheEnvironment) {
  using factory::StoreDirectories;
  EXPECT_EQ(factory::storeDirectories(factory::environmentFrom({}), home_),
            (StoreDirectories{home_ / ".local/share/Vantrel/production-mac-agent-token-store",
                              home_ / ".vantrel/production-mac-agent-token-store"}));
  EXPECT_EQ(factory::primaryStoreDirectory(factory::environmentFrom({{"XDG_DATA_HOME", "/data"}}), home_),
            fs::path("/data/Vantrel/production-mac-agent-token-store"));
  // Taken as given, without trimming.
  EXPECT_EQ(factory::primaryStoreDirectory(factory::environmentFrom({{"VANTREL_TOKEN_STORE_DIR", "/x/store "}}), home_),
            fs::path("/x/store "));
  // Empty would be the working directory (the replay database landed there).
  EXPECT_EQ(factory::primaryStoreDirectory(factory::environmentFrom({{"VANTREL_TOKEN_STORE_DIR", ""}}), home_),
            home_ / ".local/share/Vantrel/production-mac-agent-token-store");

  fs::create_directories(home_ / "primary");
  fs::create_directory_symlink(home_ / "primary", home_ / "link");
  const std::pair<const char*, bool> legacyCandidates[] = {
      {"primary", false}, {"primary/", false}, {"link", false}, {"./primary/../primary", false},
      {"legacy", true},   {"Primary", true},  // case-sensitive volume
  };
  for (const auto& [legacy, kept] : legacyCandidates) {
    variables_["VANTREL_LEGACY_TOKEN_STORE_DIR"] = (home_ / legacy).string();
    auto directories = factory::storeDirectories(environment(), home_);
    EXPECT_EQ(directories.primary, home_ / "primary");
    EXPECT_EQ(directories.legacy.has_value(), kept) << legacy;
  }
}

struct SamenessCase {
  const char* name;
  factory::VolumeProperties first;
  factory::VolumeProperties second;
  std::optional<factory::FileResourceIdentifier> firstIdentity;
  std::optional<factory::FileResourceIdentifier> secondIdentity;
  const char* secondPath;  // compared with "/store/Primary"
  DirectoryMatch expected;
};

const SamenessCase kSameness[] = {
    {"other volume", {1, true}, {2, true}, {}, {}, "/other/place", DirectoryMatch::different},
    {"volume unknown", {std::nullopt, true}, {2, true}, {}, {}, "/other/place", DirectoryMatch::undetermined},
    {"same file identity",
     {1, true},
     {1, true},
     factory::FileResourceIdentifier{1, 7},
     factory::FileResourceIdentifier{1, 7},
     "/other/place",
     DirectoryMatch::same},
    {"other file identity",
     {1, false},
     {1, false},
     factory::FileResourceIdentifier{1, 7},
     factory::FileResourceIdentifier{1, 8},
     "/store/primary",
     DirectoryMatch::different},
    {"case sensitivity unknown", {1, std::nullopt}, {1, true}, {}, {}, "/store/primary", DirectoryMatch::undetermined},
    {"case sensitivity differs", {1, false}, {1, true}, {}, {}, "/store/primary", DirectoryMatch::undetermined},
    {"both case-sensitive", {1, true}, {1, true}, {}, {}, "/store/primary", DirectoryMatch::different},
    {"case-insensitive, same letters", {1, false}, {1, false}, {}, {}, "/store/PRIMARY", DirectoryMatch::same},
    {"case-insensitive, missing legacy elsewhere",
     {1, false},
     {1, false},
     {},
     {},
     "/store/legacy",
     DirectoryMatch::different},
};

TEST(IsSameDirectoryTest, DecidesFromVolumesIdentitiesAndCase) {
  for (const auto& row : kSameness) {
    const fs::path first = "/nonexistent-vantrel/store/Primary";
    const fs::path second = fs::path("/nonexistent-vantrel") / fs::path(row.secondPath).relative_path();
    auto volume = [&](const fs::path& p) { return p == first ? row.first : row.second; };
    auto identity = [&](const fs::path& p) { return p == first ? row.firstIdentity : row.secondIdentity; };
    EXPECT_EQ(factory::isSameDirectory(first, second, identity, volume), row.expected) << row.name;
  }
  // Equal paths never need a probe.
  EXPECT_EQ(factory::isSameDirectory("/a/b/", "/a/./b", {},
                                     [](const fs::path&) -> factory::VolumeProperties {
                                       ADD_FAILURE();
                                       return {};
                                     }),
            DirectoryMatch::same);
}

TEST_F(AgentStoreFixture, StorageStatusOfAKeychainOnlyToken) {
  keychain_->values[authSessionToken] = "session";
  auto store = makeStore();
  factory::DiagnosticsPlan plan{home_ / "primary", home_ / "primary", home_ / "legacy"};
  auto status = factory::accountSessionStorageStatus(*store, plan, keychain_, environment(), home_);
  ASSERT_TRUE(status.ok()) << status.error().description();
  // Reading the active store migrated the token into the primary folder,
  // which here is also the default store.
  EXPECT_EQ(status.value(), (MacAccountSessionStorageStatus{true, true, true, true, false}));
  EXPECT_EQ(json::encode(status.value()).value(),
            R"({"activeStoreSessionPresent":true,"keychainSessionPresent":true,"primaryFileSessionPresent":true,)"
            R"("defaultFileSessionPresent":true,"legacyFileSessionPresent":false})");
}

TEST_F(AgentStoreFixture, StorageStatusTreatsBlankAndUnreadableAsNoSession) {
  putFile(home_ / "legacy" / "authSessionToken.txt", "legacy-session\n");
  putFile(home_ / "default" / "authSessionToken.txt", " \t \n");
  keychain_->readFailure = TokenStoreError::unexpectedStatus(-25308);
  ScriptedTokenStore active;
  active.readFailure = TokenStoreError::io("unreadable", 13);
  factory::DiagnosticsPlan plan{home_ / "primary", home_ / "default", home_ / "legacy"};
  auto status = factory::accountSessionStorageStatus(active, plan, keychain_, environment(), home_);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.value(), (MacAccountSessionStorageStatus{false, false, false, false, true}));

  plan.legacy.reset();
  EXPECT_FALSE(
      factory::accountSessionStorageStatus(active, plan, keychain_, environment(), home_)->legacyFileSessionPresent);
}

TEST_F(AgentStoreFixture, StorageStatusIsRefusedProductionFoldersAndTheRealKeyring) {
  MemoryTokenStore active;
  factory::DiagnosticsPlan production = factory::diagnosticsPlan(factory::environmentFrom({}), home_);
  auto refused = factory::accountSessionStorageStatus(active, production, keychain_, environment(), home_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), TokenStoreError::Kind::refusedInTestProcess);

  factory::DiagnosticsPlan plan{home_ / "primary", home_ / "default", std::nullopt};
  auto noKeychain = factory::accountSessionStorageStatus(active, plan, nullptr, environment(), home_);
  ASSERT_FALSE(noKeychain.ok());
  EXPECT_EQ(noKeychain.error().kind(), TokenStoreError::Kind::refusedInTestProcess);
}

TEST_F(AgentStoreFixture, DiagnosticsPlanIgnoresTheMigrationSwitch) {
  variables_["VANTREL_DISABLE_KEYCHAIN_MIGRATION"] = "1";
  auto plan = factory::diagnosticsPlan(environment(), home_);
  EXPECT_EQ(plan,
            (factory::DiagnosticsPlan{
                home_ / "primary", home_ / ".local/share/Vantrel/production-mac-agent-token-store", home_ / "legacy"}));
}

}  // namespace
}  // namespace vantrel
