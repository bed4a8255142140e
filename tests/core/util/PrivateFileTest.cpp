#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/util/PrivateFile.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using Step = PrivateFileError::Step;
using Outcome = FileRead::Outcome;

using test::TemporaryFolder;

// Sets the process umask for one test and puts the old one back.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskScope() { ::umask(previous_); }

 private:
  mode_t previous_;
};

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

ino_t inodeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void putFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string expectedMessage(const char* what, const fs::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

class PrivateFileUmaskTest : public ::testing::TestWithParam<mode_t> {};

// 0 lets a plain create's mode through untouched; 022 is the usual one; 0277
// takes even the owner's write bit.
INSTANTIATE_TEST_SUITE_P(Umasks, PrivateFileUmaskTest, ::testing::Values(0000, 0022, 0277), [](const auto& info) {
  char name[16];
  std::snprintf(name, sizeof name, "umask%04o", static_cast<unsigned>(info.param));
  return std::string(name);
});

TEST_P(PrivateFileUmaskTest, FoldersAre0700AndTheFile0600) {
  TemporaryFolder temporary;
  const fs::path folder = temporary.path() / "a" / "b" / "c";
  const fs::path file = folder / "secret";
  {
    UmaskScope mask(GetParam());
    ASSERT_TRUE(createPrivateDirectories(folder).ok());
    ASSERT_TRUE(writePrivateFileAtomically(file, "value\n").ok());
  }
  for (const fs::path& made : {temporary.path() / "a", temporary.path() / "a" / "b", folder})
    EXPECT_EQ(modeOf(made), 0700u) << made;
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(contentsOf(file), "value\n");
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{"secret"}) << "a temporary file was left behind";
}

TEST(PrivateFileTest, FoldersThatExistKeepTheirMode) {
  TemporaryFolder temporary;
  const fs::path shared = temporary.path() / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
  ASSERT_TRUE(createPrivateDirectories(shared).ok());
  ASSERT_TRUE(createPrivateDirectories(shared / "inner").ok());
  EXPECT_EQ(modeOf(shared), 0755u);
  EXPECT_EQ(modeOf(shared / "inner"), 0700u);
  EXPECT_TRUE(createPrivateDirectories(fs::path()).ok()) << "no folder asked for, none made";
}

TEST(PrivateFileTest, ReplacesTheFileByANewOneInsteadOfRewritingIt) {
  TemporaryFolder temporary;
  const fs::path file = temporary.path() / "settings.json";
  const fs::path otherName = temporary.path() / "other-name";
  putFile(file, "old");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(::link(file.c_str(), otherName.c_str()), 0);
  const ino_t before = inodeOf(file);
  // A reader that opened the old file keeps reading the old contents in full.
  std::ifstream oldReader(file, std::ios::binary);

  ASSERT_TRUE(writePrivateFileAtomically(file, "new").ok());
  EXPECT_NE(inodeOf(file), before) << "the file was rewritten in place";
  EXPECT_EQ(contentsOf(file), "new");
  EXPECT_EQ(modeOf(file), 0600u) << "the old file's wider mode was carried over";
  EXPECT_EQ(contentsOf(otherName), "old");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(oldReader), {}), "old");
  EXPECT_EQ(namesIn(temporary.path()), (std::vector<std::string>{"other-name", "settings.json"}));
}

TEST(PrivateFileTest, KeepsEveryByteOfALargeBinaryValue) {
  TemporaryFolder temporary;
  const fs::path file = temporary.path() / "blob";
  std::string bytes;
  for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>(i * 31 % 256));
  ASSERT_TRUE(writePrivateFileAtomically(file, bytes).ok());
  FileRead read = readWholeFile(file);
  EXPECT_EQ(read.outcome, Outcome::read);
  EXPECT_EQ(read.errorNumber, 0);
  EXPECT_TRUE(read.bytes == bytes) << "read back " << read.bytes.size() << " bytes of " << bytes.size();

  ASSERT_TRUE(writePrivateFileAtomically(file, "").ok());
  read = readWholeFile(file);
  EXPECT_EQ(read.outcome, Outcome::read);
  EXPECT_EQ(read.bytes, "");
}

TEST(PrivateFileTest, AFailedReplaceLeavesTheTargetAndNoTemporaryFile) {
  TemporaryFolder temporary;
  // rename(2) cannot put a file over a folder.
  const fs::path target = temporary.path() / "target";
  fs::create_directory(target);
  putFile(target / "kept", "x");
  auto written = writePrivateFileAtomically(target, "value");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().step, Step::replace);
  EXPECT_EQ(written.error().errorNumber, EISDIR);
  EXPECT_EQ(written.error().path, target);
  EXPECT_EQ(written.error().message, expectedMessage("Cannot replace", target, EISDIR));
  EXPECT_EQ(namesIn(temporary.path()), std::vector<std::string>{"target"});
  EXPECT_EQ(contentsOf(target / "kept"), "x");
}

TEST(PrivateFileTest, WritingCreatesNoFolders) {
  TemporaryFolder temporary;
  const fs::path folder = temporary.path() / "missing";
  auto written = writePrivateFileAtomically(folder / "file", "value");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().step, Step::createTemporary);
  EXPECT_EQ(written.error().errorNumber, ENOENT);
  EXPECT_EQ(written.error().path, folder);
  EXPECT_EQ(written.error().message, expectedMessage("Cannot create a temporary file in", folder, ENOENT));
  EXPECT_FALSE(fs::exists(folder));
}

TEST(PrivateFileTest, AFileWhereAFolderShouldBe) {
  TemporaryFolder temporary;
  const fs::path blocker = temporary.path() / "blocker";
  putFile(blocker, "not a folder");

  // Directly, and as a folder further up the way.
  for (const fs::path& folder : {blocker, blocker / "x" / "y"}) {
    auto made = createPrivateDirectories(folder);
    ASSERT_FALSE(made.ok()) << folder;
    EXPECT_EQ(made.error().step, Step::notAFolder) << folder;
    EXPECT_EQ(made.error().errorNumber, ENOTDIR) << folder;
    EXPECT_EQ(made.error().path, blocker) << folder;
    EXPECT_EQ(made.error().message, expectedMessage("Not a folder:", blocker, ENOTDIR)) << folder;
  }

  auto written = writePrivateFileAtomically(blocker / "file", "value");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().step, Step::createTemporary);
  EXPECT_EQ(written.error().errorNumber, ENOTDIR);

  FileRead read = readWholeFile(blocker / "file");
  EXPECT_EQ(read.outcome, Outcome::missing);
  EXPECT_EQ(read.errorNumber, ENOTDIR);
  EXPECT_EQ(contentsOf(blocker), "not a folder");
}

struct ReadCase {
  const char* name;  // below the test's folder
  Outcome outcome;
  int errorNumber;
  const char* reason;
};

// "folder" is a folder, which open(2) accepts and read(2) refuses.
const ReadCase kReadCases[] = {
    {"absent", Outcome::missing, ENOENT, "no such file"},
    {"absent/deeper", Outcome::missing, ENOENT, "no such folder on the way"},
    {"folder", Outcome::failed, EISDIR, "a folder is no file: failed, not missing"},
};

TEST(PrivateFileTest, MissingIsNotFailed) {
  TemporaryFolder temporary;
  fs::create_directory(temporary.path() / "folder");
  for (const auto& c : kReadCases) {
    FileRead read = readWholeFile(temporary.path() / c.name);
    EXPECT_EQ(read.outcome, c.outcome) << c.reason;
    EXPECT_EQ(read.errorNumber, c.errorNumber) << c.reason;
    EXPECT_EQ(read.bytes, "") << c.reason;
  }
}

// What a planted file does to a read of our secrets.
struct PrivateReadCase {
  const char* why;
  std::function<void(const fs::path&)> plant;  // makes `secret` below the folder
  Outcome outcome;
  const char* refusal;  // null: none
  mode_t modeAfter;     // 0: not checked
};

TEST(PrivateFileTest, PrivateReadsRefuseLinksStrangersAndSpecialFilesAndNarrowWideModes) {
  auto writeWithMode = [](const fs::path& path, mode_t mode) {
    std::ofstream(path) << "31415926\n";
    ::chmod(path.c_str(), mode);
  };
  const PrivateReadCase cases[] = {
      {"our file, 0600", [&](const fs::path& p) { writeWithMode(p, 0600); }, Outcome::read, nullptr, 0600},
      {"our file, 0644, narrowed", [&](const fs::path& p) { writeWithMode(p, 0644); }, Outcome::read, nullptr, 0600},
      {"our file, 0666, narrowed", [&](const fs::path& p) { writeWithMode(p, 0666); }, Outcome::read, nullptr, 0600},
      {"our file, 0400, kept", [&](const fs::path& p) { writeWithMode(p, 0400); }, Outcome::read, nullptr, 0400},
      {"a link to a readable file",
       [&](const fs::path& p) {
         writeWithMode(p.parent_path() / "planted", 0644);
         fs::create_symlink(p.parent_path() / "planted", p);
       },
       Outcome::failed, "a symbolic link", 0},
      {"a dangling link", [&](const fs::path& p) { fs::create_symlink(p.parent_path() / "nowhere", p); },
       Outcome::failed, "a symbolic link", 0},
      {"a FIFO", [&](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, Outcome::failed, "not a regular file", 0},
      {"a folder", [&](const fs::path& p) { fs::create_directory(p); }, Outcome::failed, "a folder", 0},
      {"another user's file",
       [&](const fs::path& p) {
         writeWithMode(p, 0600);
         ASSERT_EQ(::chown(p.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0) << std::strerror(errno);
       },
       Outcome::failed, "owned by another user", 0},
      {"nothing there", [](const fs::path&) {}, Outcome::missing, nullptr, 0},
  };
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's file needs root";
  for (const auto& c : cases) {
    TemporaryFolder temporary;
    const fs::path secret = temporary.path() / "secret";
    c.plant(secret);
    FileRead read = readPrivateFile(secret);
    EXPECT_EQ(read.outcome, c.outcome) << c.why;
    EXPECT_EQ(read.refusal ? std::string(read.refusal) : std::string(), c.refusal ? c.refusal : "") << c.why;
    EXPECT_EQ(read.bytes, c.outcome == Outcome::read ? "31415926\n" : "") << c.why;
    if (c.modeAfter != 0) {
      struct stat info {};
      ASSERT_EQ(::lstat(secret.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, c.modeAfter) << c.why;
    }
  }
}

TEST(FileDescriptorTest, OwnsExactlyOneDescriptor) {
  TemporaryFolder temporary;
  const fs::path file = temporary.path() / "file";
  putFile(file, "x");
  int raw = -1;
  {
    FileDescriptor first(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(first.valid());
    raw = first.get();
    FileDescriptor second(std::move(first));
    EXPECT_FALSE(first.valid()) << "a moved-from owner would close it twice";  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(second.get(), raw);
    EXPECT_TRUE(isOpen(raw));
  }
  EXPECT_FALSE(isOpen(raw)) << "leaving the scope closes it";

  FileDescriptor kept(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  FileDescriptor replaced(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  const int keptRaw = kept.get();
  const int replacedRaw = replaced.get();
  replaced = std::move(kept);
  EXPECT_FALSE(isOpen(replacedRaw)) << "assigning over an owner closes what it held";
  EXPECT_EQ(replaced.get(), keptRaw);
  EXPECT_EQ(replaced.close(), 0);
  EXPECT_FALSE(replaced.valid());
  EXPECT_FALSE(isOpen(keptRaw));
}

}  // namespace
}  // namespace vantrel
