#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/storage/FileTokenStore.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitUntil.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using enum VantrelTokenKey;

using test::TemporaryFolder;

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void putFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

FileTokenStore storeOn(const fs::path& root) {
  auto store = FileTokenStore::open(root);
  EXPECT_TRUE(store.ok());
  return std::move(store).value();
}

// Sets the process umask for one test and puts the old one back.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskScope() { ::umask(previous_); }

 private:
  mode_t previous_;
};

class FileTokenStoreUmaskTest : public ::testing::TestWithParam<mode_t> {};

// 0 would let the default mode of a plain create through untouched; 022 is
// the usual one; 0277 takes even the owner's write bit.
INSTANTIATE_TEST_SUITE_P(Umasks, FileTokenStoreUmaskTest, ::testing::Values(0000, 0022, 0277), [](const auto& info) {
  char name[16];
  std::snprintf(name, sizeof name, "umask%04o", static_cast<unsigned>(info.param));
  return std::string(name);
});

TEST_P(FileTokenStoreUmaskTest, FirstWriteCreatesPrivateFoldersAndFile) {
  TemporaryFolder temporary;
  const fs::path root = temporary.path() / "deeper" / "store";
  FileTokenStore store = storeOn(root);
  {
    UmaskScope mask(GetParam());
    ASSERT_TRUE(store.write("abc", agentToken).ok());
  }
  EXPECT_EQ(modeOf(temporary.path() / "deeper"), 0700u);
  EXPECT_EQ(modeOf(root), 0700u);
  EXPECT_EQ(modeOf(root / "agentToken.txt"), 0600u);
  EXPECT_EQ(contentsOf(root / "agentToken.txt"), "abc\n");
  // Nothing but the file itself is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

TEST(FileTokenStoreTest, MissingFolderReadsAbsentAndDeleteSucceeds) {
  TemporaryFolder temporary;
  FileTokenStore store = storeOn(temporary.path() / "missing");
  for (auto key : {ownerToken, devicePrivateKey, localFirstContactSeenHosts}) {
    auto value = store.read(key);
    ASSERT_TRUE(value.ok());
    EXPECT_FALSE(value->has_value());
    EXPECT_TRUE(store.remove(key).ok());
  }
  // Neither reading nor deleting creates anything.
  EXPECT_FALSE(fs::exists(temporary.path() / "missing"));
}

TEST(FileTokenStoreTest, WriteReadReplaceDelete) {
  TemporaryFolder temporary;
  FileTokenStore store = storeOn(temporary.path());
  ASSERT_TRUE(store.write("first", localPairingCode).ok());
  ASSERT_TRUE(store.write("12345678", localPairingCode).ok());
  EXPECT_EQ(store.read(localPairingCode).value(), std::optional<std::string>("12345678"));

  ASSERT_TRUE(store.write("", accountOwnerId).ok());
  EXPECT_EQ(store.read(accountOwnerId).value(), std::optional<std::string>(""));

  ASSERT_TRUE(store.remove(localPairingCode).ok());
  EXPECT_FALSE(store.read(localPairingCode)->has_value());
  EXPECT_TRUE(store.remove(localPairingCode).ok());
  EXPECT_TRUE(fs::is_directory(temporary.path()));
}

// Another process (the owner's tool, an editor) changing a file the agent
// has already read: the next read gives the new value, whether the file was
// read long enough ago to be kept or moments before the change.
struct OutsideChange {
  const char* name;
  VantrelTokenKey key;
  std::function<void(const fs::path& root, VantrelTokenKey key)> change;
  std::optional<std::string> expected;
};

const OutsideChange kOutsideChanges[] = {
    {"replaced by another store", agentToken,
     [](const fs::path& root, VantrelTokenKey key) { ASSERT_TRUE(storeOn(root).write("a longer value", key).ok()); },
     "a longer value"},
    {"replaced by another store, same size", ownerToken,
     [](const fs::path& root, VantrelTokenKey key) { ASSERT_TRUE(storeOn(root).write("value-two", key).ok()); },
     "value-two"},
    {"rewritten in place, same size", controllerToken,
     [](const fs::path& root, VantrelTokenKey key) { putFile(storeOn(root).fileFor(key), "value-two\n"); },
     "value-two"},
    {"renamed over from beside it", authSessionToken,
     [](const fs::path& root, VantrelTokenKey key) {
       putFile(root / "staged", "value-two\n");
       fs::rename(root / "staged", storeOn(root).fileFor(key));
     },
     "value-two"},
    {"removed", localPairingCode,
     [](const fs::path& root, VantrelTokenKey key) { fs::remove(storeOn(root).fileFor(key)); }, std::nullopt},
};

class FileTokenStoreOutsideChangeTest : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(FileAge, FileTokenStoreOutsideChangeTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ReadLongAgo" : "ReadJustNow"; });

TEST_P(FileTokenStoreOutsideChangeTest, NextReadSeesTheChange) {
  TemporaryFolder temporary;
  FileTokenStore store = storeOn(temporary.path());
  for (const auto& row : kOutsideChanges) ASSERT_TRUE(store.write("value-one", row.key).ok()) << row.name;
  // File times move in clock ticks: a file this old has settled and its
  // value is kept; a fresh one may change again within the same tick.
  if (GetParam()) std::this_thread::sleep_for(std::chrono::milliseconds(120));
  for (const auto& row : kOutsideChanges) {
    EXPECT_EQ(store.read(row.key).value(), std::optional<std::string>("value-one")) << row.name;
    EXPECT_EQ(store.read(row.key).value(), std::optional<std::string>("value-one")) << row.name;
  }
  for (const auto& row : kOutsideChanges) row.change(temporary.path(), row.key);
  for (const auto& row : kOutsideChanges) EXPECT_EQ(store.read(row.key).value(), row.expected) << row.name;

  // Our own writes and removals are seen at once too, by every copy.
  FileTokenStore copy = store;
  ASSERT_TRUE(copy.write("value-three", agentToken).ok());
  ASSERT_TRUE(copy.remove(ownerToken).ok());
  EXPECT_EQ(store.read(agentToken).value(), std::optional<std::string>("value-three"));
  EXPECT_FALSE(store.read(ownerToken)->has_value());
}

// A decision's reads share one look at the folder's watch (readTogether):
// a change made between two decisions, or during one, is seen by the next
// decision, and another thread's open run lets no read of this thread skip
// its own look. The values are old enough to be kept, so a skipped look
// would give the old one.
TEST(FileTokenStoreTest, ChangesBetweenReadRunsAreSeenByTheNextRun) {
  TemporaryFolder temporary;
  FileTokenStore store = storeOn(temporary.path());
  const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(120)); };
  const auto readAllInOneRun = [&] {
    const TokenStoreReadRun together = store.readTogether();
    std::vector<std::optional<std::string>> values;
    for (const auto& row : kOutsideChanges) values.push_back(store.read(row.key).value());
    return values;
  };
  for (const auto& row : kOutsideChanges) ASSERT_TRUE(store.write("value-one", row.key).ok()) << row.name;
  settle();
  for (int i = 0; i < 2; ++i)
    for (const auto& value : readAllInOneRun()) EXPECT_EQ(value, std::optional<std::string>("value-one"));

  for (const auto& row : kOutsideChanges) row.change(temporary.path(), row.key);
  std::vector<std::optional<std::string>> seen = readAllInOneRun();
  for (std::size_t i = 0; i < std::size(kOutsideChanges); ++i)
    EXPECT_EQ(seen[i], kOutsideChanges[i].expected) << kOutsideChanges[i].name;

  // Changed in the middle of a run: the next run sees it.
  settle();
  (void)readAllInOneRun();
  {
    const TokenStoreReadRun together = store.readTogether();
    ASSERT_EQ(store.read(agentToken).value(), "a longer value");
    putFile(store.fileFor(agentToken), "changed mid-run\n");
    const TokenStoreReadRun nested = store.readTogether();
    (void)store.read(ownerToken);
  }
  EXPECT_EQ(readAllInOneRun().front(), "changed mid-run");

  // A run left open on another thread after its look.
  settle();
  ASSERT_EQ(store.read(agentToken).value(), "changed mid-run");
  std::mutex lock;
  std::condition_variable turn;
  bool looked = false;
  bool done = false;
  std::thread other([&] {
    const TokenStoreReadRun together = store.readTogether();
    (void)store.read(ownerToken);
    std::unique_lock held(lock);
    looked = true;
    turn.notify_all();
    turn.wait(held, [&] { return done; });
  });
  {
    std::unique_lock held(lock);
    turn.wait(held, [&] { return looked; });
  }
  putFile(store.fileFor(agentToken), "seen by this thread\n");
  {
    const TokenStoreReadRun mine = store.readTogether();
    EXPECT_EQ(store.read(agentToken).value(), "seen by this thread");
  }
  {
    std::lock_guard held(lock);
    done = true;
  }
  turn.notify_all();
  other.join();
}

TEST(FileTokenStoreTest, AFileAnotherProcessCreatesIsSeenAtTheNextRead) {
  TemporaryFolder temporary;
  FileTokenStore store = storeOn(temporary.path());
  ASSERT_TRUE(store.write("value-one", agentToken).ok());
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(store.read(ownerToken)->has_value());
  putFile(store.fileFor(ownerToken), "value-two\n");
  EXPECT_EQ(store.read(ownerToken).value(), "value-two");
}

// The folder the path names is swapped for another holding other values
// after the first was read: the next read gives the new folder's value, and
// later changes in the new folder are seen; a swap one folder further up is
// seen within a second.
struct FolderSwap {
  const char* name;
  // Replaces `tokens` (inside `parent`) by a folder where `key` holds "value-two".
  std::function<void(const fs::path& parent, const fs::path& tokens)> swap;
  std::chrono::milliseconds seenWithin;
};

TEST(FileTokenStoreTest, AFolderSwappedUnderThePathIsReadAfresh) {
  const auto freshFolder = [](const fs::path& tokens) {
    fs::create_directories(tokens);
    putFile(tokens / "agentToken.txt", "value-two\n");
  };
  const FolderSwap swaps[] = {
      {"renamed away",
       [&](const fs::path&, const fs::path& tokens) {
         fs::rename(tokens, tokens.string() + ".old");
         freshFolder(tokens);
       },
       std::chrono::milliseconds(0)},
      {"removed",
       [&](const fs::path&, const fs::path& tokens) {
         fs::remove_all(tokens);
         freshFolder(tokens);
       },
       std::chrono::milliseconds(0)},
      {"its parent renamed away",
       [&](const fs::path& parent, const fs::path& tokens) {
         fs::rename(parent, parent.string() + ".old");
         freshFolder(tokens);
       },
       std::chrono::milliseconds(1100)},
  };
  for (const auto& row : swaps) {
    TemporaryFolder temporary;
    const fs::path parent = temporary.path() / "data";
    const fs::path tokens = parent / "tokens";
    FileTokenStore store = storeOn(tokens);
    ASSERT_TRUE(store.write("value-one", agentToken).ok()) << row.name;
    // Old enough to be kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(store.read(agentToken).value(), "value-one") << row.name;
    row.swap(parent, tokens);
    EXPECT_TRUE(test::waitUntil(
        "the swapped folder's value", [&] { return store.read(agentToken).value() == "value-two"; }, row.seenWithin))
        << row.name;
    // And the new folder is the one watched from then on, once its file is old enough to be kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    ASSERT_EQ(store.read(agentToken).value(), "value-two") << row.name;
    putFile(tokens / "agentToken.txt", "value-three\n");
    EXPECT_TRUE(test::waitUntil(
        "the rewritten value", [&] { return store.read(agentToken).value() == "value-three"; }, row.seenWithin))
        << row.name;
  }
}

TEST(FileTokenStoreTest, WriteReplacesTheFileInsteadOfRewritingIt) {
  TemporaryFolder temporary;
  const fs::path file = temporary.path() / "agentToken.txt";
  const fs::path otherLink = temporary.path() / "elsewhere";
  putFile(file, "old\n");
  ::chmod(file.c_str(), 0644);
  ASSERT_EQ(::link(file.c_str(), otherLink.c_str()), 0);

  FileTokenStore store = storeOn(temporary.path());
  ASSERT_TRUE(store.write("new", agentToken).ok());
  EXPECT_EQ(contentsOf(file), "new\n");
  EXPECT_EQ(modeOf(file), 0600u);
  // The old inode, still reachable by its other name, kept its contents: the
  // secret went to a new file, never into one readable by others.
  EXPECT_EQ(contentsOf(otherLink), "old\n");
}

TEST(FileTokenStoreTest, WriteRepairsTheRootFolderButNotItsParents) {
  TemporaryFolder temporary;
  const fs::path root = temporary.path() / "store";
  fs::create_directory(root);
  ::chmod(temporary.path().c_str(), 0755);
  ::chmod(root.c_str(), 0755);
  FileTokenStore store = storeOn(root);
  ASSERT_TRUE(store.write("x", agentToken).ok());
  EXPECT_EQ(modeOf(root), 0700u);
  EXPECT_EQ(modeOf(temporary.path()), 0755u);
}

struct StoredText {
  const char* bytes;
  const char* read;
  const char* note;
};

// Only the line-break set is trimmed, from both ends.
const StoredText kStoredTexts[] = {
    {"\r\n  abc \n\n", "  abc ", "another program's file"},
    {"\tabc\t", "\tabc\t", "tabs stay"},
    {"a\nb\n", "a\nb", "inner line breaks stay"},
    {"\v\fabc\r", "abc", "vertical tab and form feed are line breaks"},
    {"\xC2\x85"
     "abc\xE2\x80\xA8\xE2\x80\xA9",
     "abc", "NEL, LINE and PARAGRAPH SEPARATOR"},
    {"\xC2\xA0"
     "abc",
     "\xC2\xA0"
     "abc",
     "no-break space stays"},
    {"\n\n", "", "only line breaks"},
    {"", "", "empty file"},
};

TEST(FileTokenStoreTest, ReadTrimsLineBreaksOnly) {
  TemporaryFolder temporary;
  FileTokenStore store = storeOn(temporary.path());
  for (const auto& row : kStoredTexts) {
    putFile(temporary.path() / "authSessionToken.txt", row.bytes);
    auto value = store.read(authSessionToken);
    ASSERT_TRUE(value.ok()) << row.note;
    EXPECT_EQ(value.value(), std::optional<std::string>(row.read)) << row.note;
  }
}

struct BadBytes {
  const char* bytes;
  const char* reason;
};

const BadBytes kNotUTF8[] = {
    {"\xFF", "never a UTF-8 byte"},
    {"\x80", "stray continuation byte"},
    {"\xC3", "truncated sequence"},
    {"\xC0\xAF", "overlong slash"},
    {"\xE0\x80\xAF", "overlong three-byte form"},
    {"\xED\xA0\x80", "surrogate"},
    {"\xF4\x90\x80\x80", "above U+10FFFF"},
};

TEST(FileTokenStoreTest, FileThatIsNotUTF8FailsToReadButCanBeDeleted) {
  TemporaryFolder temporary;
  FileTokenStore store = storeOn(temporary.path());
  for (const auto& row : kNotUTF8) {
    putFile(temporary.path() / "agentToken.txt", std::string("ok") + row.bytes);
    auto value = store.read(agentToken);
    ASSERT_FALSE(value.ok()) << row.reason;
    EXPECT_EQ(value.error().kind(), TokenStoreError::Kind::io) << row.reason;
    EXPECT_EQ(value.error().errorNumber(), EILSEQ) << row.reason;
  }
  EXPECT_TRUE(store.remove(agentToken).ok());
  EXPECT_FALSE(fs::exists(temporary.path() / "agentToken.txt"));
  EXPECT_TRUE(isValidUTF8("h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  EXPECT_TRUE(isValidUTF8(std::string("a\0b", 3)));
}

TEST(FileTokenStoreTest, FileSystemFailuresAreErrors) {
  TemporaryFolder temporary;
  // The key's file is a folder: reading and writing fail, deleting too.
  fs::create_directory(temporary.path() / "agentToken.txt");
  FileTokenStore store = storeOn(temporary.path());
  auto read = store.read(agentToken);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().errorNumber(), EISDIR);
  EXPECT_FALSE(store.write("x", agentToken).ok());
  EXPECT_FALSE(store.remove(agentToken).ok());

  // The root is a file: nothing to read, and a write cannot make a folder.
  putFile(temporary.path() / "plain", "x");
  FileTokenStore onFile = storeOn(temporary.path() / "plain");
  EXPECT_FALSE(onFile.read(agentToken)->has_value());
  auto written = onFile.write("x", agentToken);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().kind(), TokenStoreError::Kind::io);
  EXPECT_EQ(written.error().errorNumber(), ENOTDIR);
}

TEST(OwnerCredentialPathsTest, ProductionFoldersFollowTheDataHome) {
  const fs::path home = "/home/someone";
  EXPECT_EQ(VantrelOwnerCredentialPaths::productionTokenStoreDirectory(home, std::nullopt),
            "/home/someone/.local/share/Vantrel/production-mac-agent-token-store");
  EXPECT_EQ(VantrelOwnerCredentialPaths::productionTokenStoreDirectory(home, "/data"),
            "/data/Vantrel/production-mac-agent-token-store");
  EXPECT_EQ(VantrelOwnerCredentialPaths::productionTokenStoreDirectory(home, "relative/data"),
            "/home/someone/.local/share/Vantrel/production-mac-agent-token-store")
      << "a relative XDG_DATA_HOME is ignored";
  EXPECT_EQ(VantrelOwnerCredentialPaths::legacyProductionTokenStoreDirectory(home),
            "/home/someone/.vantrel/production-mac-agent-token-store");
  auto both = VantrelOwnerCredentialPaths::productionTokenStoreDirectories(home, std::nullopt);
  EXPECT_EQ(both[0], VantrelOwnerCredentialPaths::productionTokenStoreDirectory(home, std::nullopt));
  EXPECT_EQ(both[1], VantrelOwnerCredentialPaths::legacyProductionTokenStoreDirectory(home));
}

struct Spelling {
  const char* relative;   // to the home folder
  const char* refusedAs;  // "production", "legacy" or nullptr for allowed
  const char* note;
};

const Spelling kSpellings[] = {
    {".vantrel/production-mac-agent-token-store/", "legacy", "trailing separator"},
    {".vantrel/production-mac-agent-token-store", "legacy", "as built"},
    {".vantrel/other-store", nullptr, "sibling in the same dot-folder"},
    {".vantrel", nullptr, "the dot-folder itself"},
    {".local/share/Vantrel/production-mac-agent-token-store", "production", "as built"},
    {".LOCAL/share/vantrel/PRODUCTION-mac-agent-token-store", "production", "other letter case"},
    {".local/share/./x/../Vantrel//production-mac-agent-token-store", "production", "dots and doubled separators"},
    {"link-to-production", "production", "symbolic link to it"},
    {".local/share/Vantrel/production-mac-agent-token-store/inner", nullptr, "a folder inside it"},
};

TEST(OwnerCredentialPathsTest, TestProcessIsRefusedTheProductionFoldersHoweverSpelled) {
  TemporaryFolder temporary;
  const fs::path home = temporary.path();
  const auto production = VantrelOwnerCredentialPaths::productionTokenStoreDirectory(home, std::nullopt);
  const auto legacy = VantrelOwnerCredentialPaths::legacyProductionTokenStoreDirectory(home);
  fs::create_directories(production);
  fs::create_directory_symlink(production, home / "link-to-production");

  for (const auto& row : kSpellings) {
    auto verdict = FileTokenStore::availability(home / row.relative, home, true, std::nullopt);
    if (!row.refusedAs) {
      EXPECT_EQ(verdict, FileTokenStore::Availability::allowed()) << row.note;
    } else {
      auto expected = std::string(row.refusedAs) == "legacy" ? legacy : production;
      EXPECT_EQ(verdict, FileTokenStore::Availability::refusedOwnerTokenStoreUnderTests(expected))
          << row.relative << ": " << row.note;
    }
    // Outside a test process nothing is refused.
    EXPECT_TRUE(FileTokenStore::availability(home / row.relative, home, false, std::nullopt).isAllowed());
  }
}

TEST(OwnerCredentialPathsTest, OpeningTheRealProductionFoldersFailsWithADistinctError) {
  // This process runs under the test framework, so the user's real folders
  // are refused, by HOME and by the password database alike.
  const char* savedHome = std::getenv("HOME");
  std::string original = savedHome ? savedHome : "";
  auto homes = VantrelOwnerCredentialPaths::currentHomeDirectories();
  ASSERT_FALSE(homes.empty());
  for (const fs::path& home : homes) {
    for (const fs::path& directory : VantrelOwnerCredentialPaths::productionTokenStoreDirectories(home)) {
      auto store = FileTokenStore::open(directory);
      ASSERT_FALSE(store.ok()) << directory;
      EXPECT_EQ(store.error().kind(), TokenStoreError::Kind::refusedInTestProcess);
      EXPECT_NE(store.error().description().find(directory.string()), std::string::npos);
    }
  }
  TemporaryFolder temporary;
  ::setenv("HOME", temporary.path().c_str(), 1);
  // The last entry is the password database's home.
  auto moved = FileTokenStore::open(VantrelOwnerCredentialPaths::legacyProductionTokenStoreDirectory(homes.back()));
  EXPECT_FALSE(moved.ok()) << "a test that moves HOME still cannot reach " << homes.back();
  if (savedHome)
    ::setenv("HOME", original.c_str(), 1);
  else
    ::unsetenv("HOME");

  // Nor does moving XDG_DATA_HOME open the default data folder's store.
  const char* savedDataHome = std::getenv("XDG_DATA_HOME");
  std::string originalDataHome = savedDataHome ? savedDataHome : "";
  ::setenv("XDG_DATA_HOME", temporary.path().c_str(), 1);
  auto defaultStore =
      FileTokenStore::open(VantrelOwnerCredentialPaths::productionTokenStoreDirectory(homes.back(), std::nullopt));
  EXPECT_FALSE(defaultStore.ok());
  auto movedStore = FileTokenStore::open(temporary.path() / "Vantrel" / "production-mac-agent-token-store");
  EXPECT_FALSE(movedStore.ok()) << "the production folder under the current XDG_DATA_HOME";
  if (savedDataHome)
    ::setenv("XDG_DATA_HOME", originalDataHome.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
  EXPECT_TRUE(FileTokenStore::open(temporary.path() / "store").ok());
}

}  // namespace
}  // namespace vantrel
