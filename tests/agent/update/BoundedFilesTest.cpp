// Bounded reads with identity proofs, and atomic or exclusive record writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <limits>

#include "agent/update/SecureDirectory.h"
#include "tests/agent/update/UpdateTestSupport.h"

namespace vantrel::test {
namespace {

constexpr uid_t kSelf = 4242;

class BoundedFilesTest : public ::testing::Test {
 public:
  BoundedFilesTest() {
    changeOwner(folder_.path(), kSelf);
    directory_ = MacAgentUpdateSecureDirectory::openCanonical(folder_.path(), kSelf, false, false);
  }
  fs::path at(const std::string& name) const { return folder_.path() / name; }
  void writeOwned(const std::string& name, const std::string& bytes) {
    writeFile(at(name), bytes);
    changeOwner(at(name), kSelf);
  }

  TemporaryFolder folder_;
  std::unique_ptr<MacAgentUpdateSecureDirectory> directory_;
};

struct ReadCase {
  const char* name;
  std::function<void(BoundedFilesTest&)> setUp;
  std::int64_t maxBytes;
  std::string expected;  // the bytes, or the error
};

TEST_F(BoundedFilesTest, ReadsRefuseWhatIsNotOneBoundedFileOfTheOwner) {
  const std::string ten(10, 'x');
  const ReadCase cases[] = {
      {"exactly the bound", [&](BoundedFilesTest& t) { t.writeOwned("r", ten); }, 10, ten},
      {"one byte over the bound", [&](BoundedFilesTest& t) { t.writeOwned("r", ten + "y"); }, 10, kTooLarge},
      {"an empty file", [](BoundedFilesTest& t) { t.writeOwned("r", ""); }, 10, ""},
      {"a bound of zero", [&](BoundedFilesTest& t) { t.writeOwned("r", ten); }, 0, kTooLarge},
      {"the largest bound", [&](BoundedFilesTest& t) { t.writeOwned("r", ten); },
       std::numeric_limits<std::int64_t>::max(), kTooLarge},
      {"a missing file", [](BoundedFilesTest&) {}, 10, kNotFound},
      {"a link to a good file",
       [&](BoundedFilesTest& t) {
         t.writeOwned("target", ten);
         fs::create_symlink("target", t.at("r"));
       },
       10, kUnsafe},
      {"a second hard link",
       [&](BoundedFilesTest& t) {
         t.writeOwned("r", ten);
         fs::create_hard_link(t.at("r"), t.at("other"));
       },
       10, kUnsafe},
      {"a folder",
       [](BoundedFilesTest& t) {
         makeFolder(t.at("r"));
         changeOwner(t.at("r"), kSelf);
       },
       10, kUnsafe},
      {"a FIFO is refused without waiting for a writer",
       [](BoundedFilesTest& t) {
         ASSERT_EQ(::mkfifo(t.at("r").c_str(), 0600), 0);
         changeOwner(t.at("r"), kSelf);
       },
       10, kUnsafe},
      {"a file of another user",
       [&](BoundedFilesTest& t) {
         writeFile(t.at("r"), ten);
         changeOwner(t.at("r"), kForeignUser);
       },
       10, kWrongOwner},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : entriesOf(folder_.path())) fs::remove(at(name));
    c.setUp(*this);
    std::string bytes;
    const std::string outcome = outcomeOf([&] { bytes = directory_->readBoundedFile("r", c.maxBytes); });
    EXPECT_EQ(outcome == "ok" ? bytes : outcome, c.expected);
  }
}

TEST_F(BoundedFilesTest, ABoundOfZeroOpensNothing) {
  writeOwned("r", "abc");
  int opens = 0;
  ScopedOpenatHook hook([&](int, const char*, int, mode_t) -> std::optional<int> {
    ++opens;
    return std::nullopt;
  });
  EXPECT_EQ(outcomeOf([&] { directory_->readBoundedFile("r", 0); }), kTooLarge);
  EXPECT_EQ(outcomeOf([&] { MacAgentUpdateSecureDirectory::readBoundedFileAtPath(at("r"), 0, kSelf); }), kTooLarge);
  EXPECT_EQ(opens, 0);
}

// A change made right after the record was opened, before it is read.
struct RaceCase {
  const char* name;
  std::function<void(BoundedFilesTest&)> change;
  std::string expected;
  std::optional<std::string> expectedByPath;  // when the read by path tells it apart
};

std::vector<RaceCase> raceCases() {
  return {
      {"nothing changes", [](BoundedFilesTest&) {}, "abc"},
      {"another file is renamed over the name",
       [](BoundedFilesTest& t) {
         t.writeOwned("new", "abc");
         fs::rename(t.at("new"), t.at("r"));
       },
       kChanged},
      {"the file grows", [](BoundedFilesTest& t) { std::ofstream(t.at("r"), std::ios::app) << "d"; }, kChanged},
      {"the file grows past the bound",
       [](BoundedFilesTest& t) { std::ofstream(t.at("r"), std::ios::app) << std::string(100, 'z'); }, kChanged,
       kTooLarge},
      {"the file is touched",
       [](BoundedFilesTest& t) {
         struct timespec times[2] = {{5, 0}, {5, 0}};
         ::utimensat(AT_FDCWD, t.at("r").c_str(), times, 0);
       },
       kChanged},
  };
}

TEST_F(BoundedFilesTest, AReadThatRacesAChangeNeverReturnsMixedContent) {
  for (const RaceCase& c : raceCases()) {
    SCOPED_TRACE(c.name);
    writeOwned("r", "abc");
    std::string bytes;
    {
      ChangeBeforeClosingLook hook("r", [&] { c.change(*this); });
      const std::string outcome = outcomeOf([&] { bytes = directory_->readBoundedFile("r", 50); });
      EXPECT_EQ(outcome == "ok" ? bytes : outcome, c.expected);
    }
    {
      writeOwned("r", "abc");
      ChangeBeforeClosingLook hook("r", [&] { c.change(*this); });
      const std::string outcome =
          outcomeOf([&] { bytes = MacAgentUpdateSecureDirectory::readBoundedFileAtPath(at("r"), 50, kSelf); });
      EXPECT_EQ(outcome == "ok" ? bytes : outcome, c.expectedByPath.value_or(c.expected)) << "by path";
    }
  }
}

TEST_F(BoundedFilesTest, AReadNoticesItsFolderMovedAndReplaced) {
  writeOwned("r", "abc");
  const fs::path moved = folder_.path().string() + "-moved";
  ChangeBeforeClosingLook hook("r", [&] {
    fs::rename(folder_.path(), moved);
    makeFolder(folder_.path());
    changeOwner(folder_.path(), kSelf);
  });
  EXPECT_EQ(outcomeOf([&] { directory_->readBoundedFile("r", 50); }), kChanged);
  fs::remove_all(moved);
}

TEST_F(BoundedFilesTest, AReadByPathNoticesANewEntryBesideTheFile) {
  writeOwned("r", "abc");
  ChangeBeforeClosingLook hook("r", [&] { writeOwned("neighbour", ""); });
  EXPECT_EQ(outcomeOf([&] { MacAgentUpdateSecureDirectory::readBoundedFileAtPath(at("r"), 50, kSelf); }), kChanged);
}

TEST_F(BoundedFilesTest, AReadByPathChecksTheParentAndTheName) {
  writeOwned("r", "abc");
  EXPECT_EQ(MacAgentUpdateSecureDirectory::readBoundedFileAtPath(at("r"), 3, kSelf), "abc");
  EXPECT_EQ(outcomeOf([&] { MacAgentUpdateSecureDirectory::readBoundedFileAtPath(at("r"), 3, kForeignUser); }),
            kUnsafe);
  EXPECT_EQ(outcomeOf([&] { MacAgentUpdateSecureDirectory::readBoundedFileAtPath(at("missing"), 3, kSelf); }),
            kNotFound);
  EXPECT_EQ(outcomeOf([&] { MacAgentUpdateSecureDirectory::readBoundedFileAtPath("/", 3, kSelf); }), kUnsafe);
  // Links before the parent's last component are followed; the parent itself must not be one.
  fs::create_directory_symlink(folder_.path(), folder_.path().string() + "-link");
  EXPECT_EQ(outcomeOf([&] {
              MacAgentUpdateSecureDirectory::readBoundedFileAtPath(folder_.path().string() + "-link/r", 3, kSelf);
            }),
            kUnsafe);
  fs::remove(folder_.path().string() + "-link");
}

class MetadataWritesTest : public ::testing::Test {
 public:
  MetadataWritesTest() {
    directory_ = MacAgentUpdateSecureDirectory::openCanonical(folder_.path(), ::getuid(), false, false);
  }
  fs::path at(const std::string& name) const { return folder_.path() / name; }
  mode_t modeOf(const std::string& name) const {
    struct stat status {};
    ::lstat(at(name).c_str(), &status);
    return status.st_mode & 07777;
  }
  TemporaryFolder folder_;
  std::unique_ptr<MacAgentUpdateSecureDirectory> directory_;
};

TEST_F(MetadataWritesTest, AReplacementLeavesExactlyTheNewContentWithItsMode) {
  const mode_t previous = ::umask(077);
  directory_->replaceMetadataFile("unit.service", "one", 0644);
  EXPECT_EQ(readFile(at("unit.service")), "one");
  EXPECT_EQ(modeOf("unit.service"), 0644u);
  directory_->replaceMetadataFile("unit.service", "two", 0600);
  ::umask(previous);
  EXPECT_EQ(readFile(at("unit.service")), "two");
  EXPECT_EQ(modeOf("unit.service"), 0600u);
  EXPECT_EQ(entriesOf(folder_.path()), std::vector<std::string>{"unit.service"});
}

TEST_F(MetadataWritesTest, TheTemporaryNameCarriesTheTargetAndAUUID) {
  std::string temporary;
  ScopedOpenatHook hook([&](int, const char* path, int flags, mode_t) -> std::optional<int> {
    if (flags & O_CREAT) temporary = path;
    return std::nullopt;
  });
  directory_->replaceMetadataFile("transaction-journal.json", "{}", 0600);
  ASSERT_EQ(temporary.size(), std::string(".transaction-journal.json-").size() + 36 + 4) << temporary;
  EXPECT_EQ(temporary.rfind(".transaction-journal.json-", 0), 0u);
  EXPECT_EQ(temporary.substr(temporary.size() - 4), ".tmp");
}

TEST_F(MetadataWritesTest, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
  writeFile(at("record.json"), "old");
  struct FailCase {
    const char* name;
    std::function<std::optional<int>()> answer;
    std::string expected;
  };
  const FailCase cases[] = {
      {"the temporary file cannot be created",
       [] {
         errno = EACCES;
         return std::optional<int>(-1);
       },
       recoveryErrno("The updater metadata temporary file could not be created", EACCES)},
      {"the disk is full",
       [] { return std::optional<int>(realOpenat(AT_FDCWD, "/dev/full", O_WRONLY | O_CLOEXEC, 0)); },
       recoveryErrno("The updater metadata file could not be written", ENOSPC)},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedOpenatHook hook([&](int, const char*, int flags, mode_t) -> std::optional<int> {
      if (flags & O_CREAT) return c.answer();
      return std::nullopt;
    });
    EXPECT_EQ(outcomeOf([&] { directory_->replaceMetadataFile("record.json", "new", 0600); }), c.expected);
    EXPECT_EQ(readFile(at("record.json")), "old");
    EXPECT_EQ(entriesOf(folder_.path()), std::vector<std::string>{"record.json"});
  }
}

TEST_F(MetadataWritesTest, AnExclusiveCreationNeverTouchesAnExistingRecord) {
  directory_->createMetadataFileExclusively("active-transaction.json", "mine", 0600);
  EXPECT_EQ(readFile(at("active-transaction.json")), "mine");
  EXPECT_EQ(modeOf("active-transaction.json"), 0600u);
  EXPECT_EQ(outcomeOf([&] { directory_->createMetadataFileExclusively("active-transaction.json", "theirs", 0600); }),
            MacAgentUpdateInstallError::updateInProgress().description());
  EXPECT_EQ(readFile(at("active-transaction.json")), "mine");
  // A failed creation leaves nothing behind.
  ScopedOpenatHook hook([](int, const char*, int flags, mode_t) -> std::optional<int> {
    if (flags & O_CREAT) return realOpenat(AT_FDCWD, "/dev/full", O_WRONLY | O_CLOEXEC, 0);
    return std::nullopt;
  });
  EXPECT_EQ(outcomeOf([&] { directory_->createMetadataFileExclusively("claim.json", "x", 0600); }),
            recoveryErrno("The updater metadata file could not be written", ENOSPC));
}

}  // namespace
}  // namespace vantrel::test
