#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/defaults/FileSettingsStore.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

mode_t permissions(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every test gets its own folder; the settings file sits two missing folders
// below it, as ~/.config/vantrel/settings.json does on a fresh account.
class FileSettingsStoreTest : public ::testing::Test {
 protected:
  FileSettingsStoreTest() {
    folder = root / "config" / "vantrel";
    file = folder / "settings.json";
  }

  test::TemporaryFolder temporary_;
  fs::path root = temporary_.path();
  fs::path folder;
  fs::path file;
};

TEST_F(FileSettingsStoreTest, EveryTypeSurvivesAReopen) {
  const SettingValues values = {
      {"vantrel.flag.v1", SettingValue(false)},
      {"vantrel.big.v1", SettingValue(std::numeric_limits<std::int64_t>::min())},
      {"vantrel.whole.v1", SettingValue(3.0)},
      {"vantrel.scale.v1", SettingValue(0.1)},
      {"vantrel.name.v1", SettingValue(std::string("Büro \"Mac\"\n"))},
      {"vantrel.routes.v1", SettingValue(std::vector<std::string>{"100.64.0.1", ""})},
      {"vantrel.none.v1", SettingValue(std::vector<std::string>{})},
  };
  {
    FileSettingsStore store(file);
    EXPECT_EQ(store.loadProblem(), std::nullopt);
    for (const auto& [key, value] : values) ASSERT_TRUE(store.set(key, value)) << key;
  }
  FileSettingsStore reopened(file);
  EXPECT_EQ(reopened.loadProblem(), std::nullopt);
  EXPECT_EQ(reopened.snapshot(), values);
  // 3.0 stays a double, and false stays present.
  EXPECT_TRUE(std::holds_alternative<double>(*reopened.value("vantrel.whole.v1")));
  EXPECT_EQ(reopened.getBool("vantrel.flag.v1"), std::optional<bool>(false));

  ASSERT_TRUE(reopened.remove("vantrel.flag.v1"));
  EXPECT_EQ(FileSettingsStore(file).getBool("vantrel.flag.v1"), std::nullopt);
}

TEST_F(FileSettingsStoreTest, CreatesTheFileOwnerOnlyInOwnerOnlyFolders) {
  const mode_t previous = ::umask(0);  // a lax umask must not widen anything
  FileSettingsStore store(file);
  EXPECT_FALSE(fs::exists(file)) << "opening alone writes nothing";
  auto status = store.setString("k", "v");
  ::umask(previous);
  ASSERT_TRUE(status);
  EXPECT_EQ(permissions(file), 0600u);
  EXPECT_EQ(permissions(folder), 0700u);
  EXPECT_EQ(permissions(folder.parent_path()), 0700u);
}

TEST_F(FileSettingsStoreTest, RewritesByReplacingTheFileWhole) {
  FileSettingsStore store(file);
  ASSERT_TRUE(store.setString("k", "first"));
  const std::string before = readText(file);
  // A reader that opened the old file keeps reading the old contents in full.
  std::ifstream oldReader(file, std::ios::binary);
  struct stat oldInfo {};
  ASSERT_EQ(::stat(file.c_str(), &oldInfo), 0);

  ASSERT_TRUE(store.setString("k", "second"));
  struct stat newInfo {};
  ASSERT_EQ(::stat(file.c_str(), &newInfo), 0);
  EXPECT_NE(oldInfo.st_ino, newInfo.st_ino) << "the file was rewritten in place";
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(oldReader), {}), before);
  EXPECT_EQ(readText(file), "{\"k\":\"second\"}");
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{"settings.json"}) << "a temporary file was left behind";
}

TEST_F(FileSettingsStoreTest, AFailedWriteIsReportedAndTheValueStillHolds) {
  // The settings folder's place is taken by a file.
  writeText(root / "config" / "vantrel", "not a folder");
  FileSettingsStore store(file);
  auto status = store.setBool("k", true);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, SettingsError::Kind::writeFailed);
  EXPECT_NE(status.error().message.find("not a folder"), std::string::npos) << status.error().message;
  EXPECT_EQ(store.getBool("k"), std::optional<bool>(true));
}

TEST_F(FileSettingsStoreTest, AFileThatCannotBeReadIsNeverOverwritten) {
  // Root reads anything, so the unreadable "file" is a folder.
  fs::create_directories(file);
  writeText(file / "keep", "x");
  ::testing::internal::CaptureStderr();
  FileSettingsStore store(file);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(store.loadProblem());
  EXPECT_EQ(store.loadProblem()->kind, SettingsError::Kind::readFailed);
  EXPECT_NE(logged.find("VANTREL_SETTINGS_UNREADABLE"), std::string::npos);
  auto status = store.setBool("k", true);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, SettingsError::Kind::unavailable);
  EXPECT_EQ(readText(file / "keep"), "x");
}

struct CorruptCase {
  const char* reason;
  std::string text;
};

const CorruptCase kCorruptFiles[] = {
    {"empty file", ""},
    {"truncated mid-write", "{\"vantrel.flag.v1\": tru"},
    {"not JSON at all", "flag=true\n"},
    {"array at the top", "[true]"},
    {"string at the top", "\"settings\""},
    {"invalid UTF-8", "{\"name\": \"\xff\xfe\"}"},
    {"nesting past the limit", "{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}"},
};

TEST_F(FileSettingsStoreTest, ACorruptFileIsMovedAsideAndTheStoreStartsEmpty) {
  for (const auto& row : kCorruptFiles) {
    SCOPED_TRACE(row.reason);
    fs::remove_all(folder);
    writeText(file, row.text);

    ::testing::internal::CaptureStderr();
    FileSettingsStore store(file);
    const std::string logged = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE(store.snapshot().empty());
    ASSERT_TRUE(store.loadProblem());
    EXPECT_EQ(store.loadProblem()->kind, SettingsError::Kind::corruptFile);
    EXPECT_NE(logged.find("VANTREL_SETTINGS_CORRUPT"), std::string::npos);
    EXPECT_FALSE(fs::exists(file));
    auto names = namesIn(folder);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("settings.json.corrupt-", 0), 0u) << names[0];
    EXPECT_EQ(readText(folder / names[0]), row.text) << "the damaged copy must be kept as it was";
    EXPECT_NE(store.loadProblem()->message.find(names[0]), std::string::npos) << store.loadProblem()->message;

    ASSERT_TRUE(store.setBool("vantrel.flag.v1", true));
    EXPECT_EQ(FileSettingsStore(file).getBool("vantrel.flag.v1"), std::optional<bool>(true));
  }
}

TEST_F(FileSettingsStoreTest, TwoCorruptFilesInOneSecondAreBothKept) {
  for (int round = 0; round < 2; ++round) {
    writeText(file, "{" + std::to_string(round));
    ::testing::internal::CaptureStderr();
    FileSettingsStore store(file);
    (void)::testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(namesIn(folder).size(), 2u);
}

TEST_F(FileSettingsStoreTest, EntriesOfAnUnknownShapeAreSkippedNotFatal) {
  writeText(file, R"({"flag": true, "nothing": null, "nested": {"x": 1}, "mixed": ["a", 1],)"
                  R"( "huge": 18446744073709551615, "list": ["a"], "exp": 1e3})");
  FileSettingsStore store(file);
  EXPECT_EQ(store.loadProblem(), std::nullopt);
  const SettingValues expected = {
      {"flag", SettingValue(true)},
      {"list", SettingValue(std::vector<std::string>{"a"})},
      {"exp", SettingValue(1000.0)},
  };
  EXPECT_EQ(store.snapshot(), expected);
}

TEST_F(FileSettingsStoreTest, ReloadPicksUpAnotherWritersChangesAndNotifiesThem) {
  FileSettingsStore host(file);
  FileSettingsStore controller(file);
  ASSERT_TRUE(host.setBool("stays", true));
  ASSERT_TRUE(host.setInt64("goes", 1));
  ASSERT_TRUE(controller.reload());

  std::vector<std::pair<std::string, std::optional<SettingValue>>> heard;
  auto observation = controller.observeAll(
      [&](const std::string& key, const std::optional<SettingValue>& value) { heard.emplace_back(key, value); });
  ASSERT_TRUE(host.remove("goes"));
  ASSERT_TRUE(host.setString("new", "x"));
  ASSERT_TRUE(controller.reload());

  EXPECT_EQ(controller.snapshot(), host.snapshot());
  EXPECT_EQ(heard, (std::vector<std::pair<std::string, std::optional<SettingValue>>>{
                       {"goes", std::nullopt}, {"new", SettingValue(std::string("x"))}}));

  // A damaged file on reload is reported and changes nothing.
  writeText(file, "{");
  auto status = controller.reload();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, SettingsError::Kind::corruptFile);
  EXPECT_EQ(controller.snapshot(), host.snapshot());
}

// Restores one environment variable on scope exit.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct PathCase {
  const char* reason;
  const char* xdgConfigHome;
  const char* home;
  std::optional<std::string> expected;
};

const PathCase kPathCases[] = {
    {"XDG_CONFIG_HOME wins", "/x/conf", "/home/u", "/x/conf/vantrel/settings.json"},
    {"relative XDG_CONFIG_HOME is ignored", "conf", "/home/u", "/home/u/.config/vantrel/settings.json"},
    {"empty XDG_CONFIG_HOME is ignored", "", "/home/u", "/home/u/.config/vantrel/settings.json"},
    {"no XDG_CONFIG_HOME", nullptr, "/home/u", "/home/u/.config/vantrel/settings.json"},
    {"no usable folder at all", nullptr, nullptr, std::nullopt},
};

TEST(FileSettingsStoreDefaultsTest, DefaultPathFollowsTheEnvironment) {
  for (const auto& row : kPathCases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", row.xdgConfigHome);
    ScopedEnv home("HOME", row.home);
    auto path = FileSettingsStore::defaultPath();
    std::optional<std::string> text;
    if (path) text = path->string();
    EXPECT_EQ(text, row.expected) << row.reason;
  }
}

TEST(FileSettingsStoreDefaultsTest, ATestProcessNeverOpensTheUsersSettings) {
  auto opened = FileSettingsStore::openDefault();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, SettingsError::Kind::unavailable);
}

}  // namespace
}  // namespace vantrel
