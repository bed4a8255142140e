#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "core/identity/UUID.h"
#include "platform/keychain/KeychainTokenStore.h"
#include "platform/keychain/KeyringOrFileTokenStore.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using enum VantrelTokenKey;

// Sets environment variables for one test and restores them afterwards.
class EnvironmentScope {
 public:
  void set(const char* name, const char* value) {
    remember(name);
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvironmentScope() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  void remember(const char* name) {
    if (saved_.count(name)) return;
    const char* old = std::getenv(name);
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

KeychainTokenStore throwawayStore() {
  auto store = KeychainTokenStore::openThrowawaySessionKeyringForTests("test.vantrel." + randomLowercaseUUIDString());
  EXPECT_TRUE(store.ok());
  return std::move(store).value();
}

TEST(KeychainTokenStoreTest, TestProcessIsRefusedTheRealKeyring) {
  EXPECT_EQ(KeychainTokenStore::availability("dev.vantrel.agent", true),
            KeychainTokenStore::Availability::refusedRealKeychainUnderTests("dev.vantrel.agent"));
  EXPECT_EQ(KeychainTokenStore::availability("dev.vantrel.agent", false), KeychainTokenStore::Availability::allowed());
  EXPECT_NE(KeychainTokenStore::availability("a", true), KeychainTokenStore::availability("b", true));

  for (const char* service : {"dev.vantrel.agent", "any.other.service"}) {
    auto store = KeychainTokenStore::open(service);
    ASSERT_FALSE(store.ok()) << service;
    EXPECT_EQ(store.error().kind(), TokenStoreError::Kind::refusedInTestProcess);
    EXPECT_NE(store.error().description().find(service), std::string::npos);
  }
  // The throwaway keyring never stands in for the agent's service.
  auto borrowed =
      KeychainTokenStore::openThrowawaySessionKeyringForTests(std::string(KeychainTokenStore::kAgentServiceName));
  ASSERT_FALSE(borrowed.ok());
  EXPECT_EQ(borrowed.error().kind(), TokenStoreError::Kind::refusedInTestProcess);
}

struct NoService {
  const char* busAddress;  // nullptr: unset
  const char* note;
};

const NoService kNoService[] = {
    {nullptr, "no session bus configured"},
    {"unix:path=/nonexistent/vantrel-bus", "the bus socket does not exist"},
    {"not-an-address", "an address D-Bus cannot parse"},
};

TEST(KeychainTokenStoreTest, WithoutASecretServiceEveryOperationIsUnavailableAtOnce) {
  fs::path runtime = fs::temp_directory_path() / ("vantrel-no-bus-" + randomLowercaseUUIDString());
  fs::create_directory(runtime);
  for (const auto& row : kNoService) {
    EnvironmentScope environment;
    environment.set("DBUS_SESSION_BUS_ADDRESS", row.busAddress);
    environment.set("XDG_RUNTIME_DIR", runtime.c_str());  // no "bus" socket in it
    environment.set("DISPLAY", nullptr);
    KeychainTokenStore store = throwawayStore();
    auto started = std::chrono::steady_clock::now();

    auto read = store.read(agentToken);
    ASSERT_FALSE(read.ok()) << row.note;
    EXPECT_EQ(read.error().kind(), TokenStoreError::Kind::unavailable) << row.note;
    EXPECT_NE(read.error().description().find("not available"), std::string::npos) << read.error().description();
    auto written = store.write("abc", agentToken);
    ASSERT_FALSE(written.ok()) << row.note;
    EXPECT_EQ(written.error().kind(), TokenStoreError::Kind::unavailable) << row.note;
    auto removed = store.remove(agentToken);
    ASSERT_FALSE(removed.ok()) << row.note;
    EXPECT_EQ(removed.error().kind(), TokenStoreError::Kind::unavailable) << row.note;

    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << row.note;
  }
  fs::remove_all(runtime);
}

// Without a session bus the keyring gives way to private files, which keep
// what is written for the next opening; a folder that cannot be made is
// named with its reason and no store is given.
TEST(KeyringOrFileTokenStoreTest, WithoutASecretServiceSecretsGoToPrivateFiles) {
  test::TemporaryFolder home;
  const fs::path folder = home / "data/Vantrel/tokens";
  EnvironmentScope environment;
  environment.set("DBUS_SESSION_BUS_ADDRESS", nullptr);
  environment.set("XDG_RUNTIME_DIR", home.path().c_str());  // no "bus" socket in it
  {
    OpenedTokenStore opened =
        openKeyringOrFileTokenStore(std::make_shared<KeychainTokenStore>(throwawayStore()), folder);
    ASSERT_TRUE(opened.store) << opened.description;
    EXPECT_EQ(opened.description,
              "the folder " + folder.string() + " (The keyring is not available: no D-Bus session bus)");
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    ASSERT_TRUE(opened.store->write("kept", devicePrivateKey).ok());
  }
  OpenedTokenStore again = openKeyringOrFileTokenStore(nullptr, folder);
  ASSERT_TRUE(again.store);
  EXPECT_EQ(again.description, "the folder " + folder.string());
  EXPECT_EQ(again.store->read(devicePrivateKey).value(), std::optional<std::string>("kept"));

  std::ofstream(home / "file") << "x";
  OpenedTokenStore blocked = openKeyringOrFileTokenStore(nullptr, home / "file/Vantrel");
  EXPECT_FALSE(blocked.store);
  EXPECT_TRUE(
      blocked.description.starts_with("The token store in " + (home / "file/Vantrel").string() + " cannot be made: "))
      << blocked.description;
}

bool secretServiceMode(const char* mode) {
  const char* current = std::getenv("VANTREL_TEST_SECRET_SERVICE");
  return current && std::string(current) == mode;
}

// These run only on the private bus of with-secret-service.sh (the CTest
// entries named platform_keychain_*); elsewhere they are skipped.
class KeychainLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!secretServiceMode("live")) GTEST_SKIP() << "needs the private Secret Service of with-secret-service.sh";
  }
};

class KeychainUnresponsiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!secretServiceMode("unresponsive")) GTEST_SKIP() << "needs with-secret-service.sh --unresponsive";
  }
};

TEST_F(KeychainUnresponsiveTest, AServiceThatNeverAnswersIsUnavailableAfterTheTimeout) {
  auto opened = KeychainTokenStore::openThrowawaySessionKeyringForTests("test.vantrel." + randomLowercaseUUIDString(),
                                                                        std::chrono::milliseconds(300));
  ASSERT_TRUE(opened.ok());
  KeychainTokenStore store = std::move(opened).value();
  auto started = std::chrono::steady_clock::now();
  auto read = store.read(agentToken);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind(), TokenStoreError::Kind::unavailable);
  EXPECT_NE(read.error().description().find("did not answer in time"), std::string::npos) << read.error().description();
  auto written = store.write("abc", agentToken);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().kind(), TokenStoreError::Kind::unavailable);
  auto removed = store.remove(agentToken);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().kind(), TokenStoreError::Kind::unavailable);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(KeychainLiveTest, WriteReadReplaceDelete) {
  KeychainTokenStore store = throwawayStore();
  auto never = store.read(agentToken);
  ASSERT_TRUE(never.ok()) << never.error().description();
  EXPECT_FALSE(never->has_value());

  ASSERT_TRUE(store.write("abc", agentToken).ok());
  EXPECT_EQ(store.read(agentToken).value(), std::optional<std::string>("abc"));
  ASSERT_TRUE(store.write("second", agentToken).ok());
  EXPECT_EQ(store.read(agentToken).value(), std::optional<std::string>("second"));

  // One delete removes the key entirely, so the second write replaced the
  // first item rather than adding another.
  ASSERT_TRUE(store.remove(agentToken).ok());
  EXPECT_FALSE(store.read(agentToken)->has_value());
  EXPECT_TRUE(store.remove(agentToken).ok());
}

TEST_F(KeychainLiveTest, ValuesComeBackExactly) {
  KeychainTokenStore store = throwawayStore();
  const std::string values[] = {"", "  padded\n", std::string("nul\0inside", 10), "h\xC3\xA9 \xF0\x9F\x98\x80"};
  for (const auto& value : values) {
    ASSERT_TRUE(store.write(value, controllerApprovals).ok());
    EXPECT_EQ(store.read(controllerApprovals).value(), std::optional<std::string>(value));
  }
}

TEST_F(KeychainLiveTest, BytesThatAreNotUTF8AreInvalidData) {
  KeychainTokenStore store = throwawayStore();
  ASSERT_TRUE(store.write("\xFF\xFE", devicePrivateKey).ok());
  auto read = store.read(devicePrivateKey);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), TokenStoreError::invalidData());
}

TEST_F(KeychainLiveTest, AnAnsweringKeyringIsKeptAndNoFolderIsMade) {
  test::TemporaryFolder home;
  auto keyring = std::make_shared<KeychainTokenStore>(throwawayStore());
  OpenedTokenStore opened = openKeyringOrFileTokenStore(keyring, home / "tokens");
  EXPECT_EQ(opened.store, keyring);
  EXPECT_EQ(opened.description, "the keyring");
  EXPECT_FALSE(fs::exists(home / "tokens"));
}

TEST_F(KeychainLiveTest, ServicesAndKeysAreSeparateItems) {
  KeychainTokenStore first = throwawayStore();
  KeychainTokenStore second = throwawayStore();
  ASSERT_TRUE(first.write("one", agentToken).ok());
  ASSERT_TRUE(first.write("two", authSessionToken).ok());
  EXPECT_FALSE(second.read(agentToken)->has_value());
  ASSERT_TRUE(second.write("other", agentToken).ok());
  ASSERT_TRUE(second.remove(agentToken).ok());
  EXPECT_EQ(first.read(agentToken).value(), std::optional<std::string>("one"));
  EXPECT_EQ(first.read(authSessionToken).value(), std::optional<std::string>("two"));
}

}  // namespace
}  // namespace vantrel
