// The checked walk to a state folder, child folders and entry metadata.
#include "agent/update/SecureDirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "tests/agent/update/UpdateTestSupport.h"

namespace vantrel::test {
namespace {

// The owner the walk expects; the tests give folders this owner (or another)
// with chown, so the rules are checked whoever runs the tests.
constexpr uid_t kDirectoryOwner = 4242;

struct WalkCase {
  const char* name;
  // Builds the fixture under `root` (owned by kDirectoryOwner) and returns the path to open.
  std::function<std::string(const fs::path& root)> setUp;
  bool allowRoot = false;
  bool create = false;
  std::string expected;  // "ok" or the error's description
};

std::vector<WalkCase> walkCases() {
  return {
      {"an owned folder opens", [](const fs::path& r) { return (r / "a").string(); }, false, false, "ok"},
      {"a relative path is refused before any call", [](const fs::path&) { return std::string("tmp/x"); }, false, true,
       kUnsafe},
      {"a missing last folder is not found", [](const fs::path& r) { return (r / "missing").string(); }, false, false,
       kNotFound},
      // Linux answers O_DIRECTORY|O_NOFOLLOW on a link with ENOTDIR; the walk
      // tells the link and reports it as the refused link it is.
      {"a link on the way is refused as a link",
       [](const fs::path& r) {
         fs::create_directory_symlink(r / "a", r / "link");
         return (r / "link/b").string();
       },
       false, false, unreadable(ELOOP)},
      {"a link as the last folder is refused as a link",
       [](const fs::path& r) {
         fs::create_directory_symlink(r / "a", r / "link");
         return (r / "link").string();
       },
       false, true, unreadable(ELOOP)},
      {"a file on the way is not a folder",
       [](const fs::path& r) {
         writeFile(r / "file", "x");
         return (r / "file/b").string();
       },
       false, false, unreadable(ENOTDIR)},
      {"a world-writable folder of another user on the way is unsafe",
       [](const fs::path& r) {
         makeFolder(r / "open", 0777);
         changeOwner(r / "open", kForeignUser);
         makeFolder(r / "open/b");
         changeOwner(r / "open/b", kDirectoryOwner);
         return (r / "open/b").string();
       },
       false, false, kUnsafe},
      {"a root-owned sticky folder on the way is trusted",
       [](const fs::path& r) {
         makeFolder(r / "sticky", 01777);
         changeOwner(r / "sticky", 0);
         makeFolder(r / "sticky/b");
         changeOwner(r / "sticky/b", kDirectoryOwner);
         return (r / "sticky/b").string();
       },
       false, false, "ok"},
      {"a root-owned folder writable by others without the sticky bit is unsafe",
       [](const fs::path& r) {
         makeFolder(r / "loose", 0777);
         changeOwner(r / "loose", 0);
         makeFolder(r / "loose/b");
         changeOwner(r / "loose/b", kDirectoryOwner);
         return (r / "loose/b").string();
       },
       false, false, kUnsafe},
      {"a group-writable own folder is unsafe",
       [](const fs::path& r) {
         makeFolder(r / "shared", 0770);
         changeOwner(r / "shared", kDirectoryOwner);
         return (r / "shared").string();
       },
       false, false, kUnsafe},
      {"a last folder of another user is unsafe",
       [](const fs::path& r) {
         makeFolder(r / "theirs");
         changeOwner(r / "theirs", kForeignUser);
         return (r / "theirs").string();
       },
       false, false, kUnsafe},
      {"a root-owned last folder is the wrong owner unless root is allowed",
       [](const fs::path& r) {
         makeFolder(r / "roots");
         changeOwner(r / "roots", 0);
         return (r / "roots").string();
       },
       false, false, kWrongOwner},
      {"a root-owned last folder opens when root is allowed",
       [](const fs::path& r) {
         makeFolder(r / "roots");
         changeOwner(r / "roots", 0);
         return (r / "roots").string();
       },
       true, false, "ok"},
      {"\"/\" alone is the wrong owner for a user", [](const fs::path&) { return std::string("/"); }, false, false,
       kWrongOwner},
  };
}

TEST(SecureDirectoryTest, ThePathWalkChecksEveryComponent) {
  for (const WalkCase& c : walkCases()) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    const fs::path root = folder.path();
    makeFolder(root / "a");
    makeFolder(root / "a/b");
    changeOwner(root / "a", kDirectoryOwner);
    changeOwner(root / "a/b", kDirectoryOwner);
    changeOwner(root, kDirectoryOwner);
    const std::string path = c.setUp(root);
    std::unique_ptr<MacAgentUpdateSecureDirectory> opened;
    EXPECT_EQ(outcomeOf([&] {
                opened = MacAgentUpdateSecureDirectory::openCanonical(path, kDirectoryOwner, c.allowRoot, c.create);
              }),
              c.expected);
    if (!opened) continue;
    struct stat byPath {};
    struct stat byDescriptor {};
    ASSERT_EQ(::stat(path.c_str(), &byPath), 0);
    ASSERT_EQ(::fstat(opened->descriptor(), &byDescriptor), 0);
    EXPECT_EQ(byPath.st_ino, byDescriptor.st_ino);
    EXPECT_EQ(opened->url(), MacAgentUpdateSecureDirectory::standardizedPath(path));
  }
}

TEST(SecureDirectoryTest, MissingFoldersAreCreatedOnlyWhenAsked) {
  TemporaryFolder folder;
  const uid_t self = ::getuid();
  const std::string last = folder / "new";
  const std::string deep = folder / "x/y/z";
  EXPECT_EQ(outcomeOf([&] { MacAgentUpdateSecureDirectory::openCanonical(last, self, false, false); }), kNotFound);
  EXPECT_FALSE(fs::exists(last));
  ::umask(0);
  EXPECT_EQ(outcomeOf([&] { MacAgentUpdateSecureDirectory::openCanonical(last, self, false, true); }), "ok");
  EXPECT_EQ(outcomeOf([&] { MacAgentUpdateSecureDirectory::openCanonical(deep, self, false, true); }), "ok");
  auto parent = MacAgentUpdateSecureDirectory::openCanonical(last, self, false, false);
  EXPECT_EQ(outcomeOf([&] { parent->openChildDirectory("child", false); }), kNotFound);
  EXPECT_EQ(outcomeOf([&] { parent->openChildDirectory("child", true); }), "ok");
  ::umask(022);
  for (const std::string& created : {last, (folder / "x").string(), (folder / "x/y").string(), deep, last + "/child"}) {
    struct stat status {};
    ASSERT_EQ(::stat(created.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u) << created;
  }
}

TEST(SecureDirectoryTest, ThePathIsTakenAsItIsWithoutRewritingVar) {
  // /var is a real folder here: a rewrite to /private/var would break every /var path.
  auto opened = MacAgentUpdateSecureDirectory::openCanonical("/var/tmp/../tmp//", ::getuid(), true, false);
  EXPECT_EQ(opened->url(), "/var/tmp");
  struct stat byPath {};
  struct stat byDescriptor {};
  ASSERT_EQ(::stat("/var/tmp", &byPath), 0);
  ASSERT_EQ(::fstat(opened->descriptor(), &byDescriptor), 0);
  EXPECT_EQ(byPath.st_ino, byDescriptor.st_ino);
  EXPECT_EQ(
      outcomeOf([] { MacAgentUpdateSecureDirectory::openCanonical("/private/var/tmp", ::getuid(), true, false); }),
      kNotFound);
}

TEST(SecureDirectoryTest, StandardizingRemovesDotsAndRepeatedSeparators) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/./b//c/", "/a/b/c"}, {"/a/b/../c", "/a/c"}, {"/..", "/"}, {"/", "/"}, {"a/../../b", "../b"}, {"", "."},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(MacAgentUpdateSecureDirectory::standardizedPath(input), expected) << input;
  }
}

struct ChildCase {
  const char* name;
  std::function<void(const fs::path& parent)> setUp;
  std::string childName;
  bool allowRoot = false;
  bool create = false;
  std::string expected;
};

TEST(SecureDirectoryTest, ChildFoldersAreOpenedWithTheSameChecks) {
  const ChildCase cases[] = {
      {"an owned child",
       [](const fs::path& p) {
         makeFolder(p / "c");
         changeOwner(p / "c", kDirectoryOwner);
       },
       "c", false, false, "ok"},
      {"a missing child", [](const fs::path&) {}, "c", false, false, kNotFound},
      // Linux reports the link as ENOTDIR; it is still a link, refused as unsafe.
      {"a child replaced by a link",
       [](const fs::path& p) {
         makeFolder(p / "real");
         changeOwner(p / "real", kDirectoryOwner);
         fs::create_directory_symlink(p / "real", p / "c");
       },
       "c", false, true, kUnsafe},
      {"a file where the child should be", [](const fs::path& p) { writeFile(p / "c", ""); }, "c", false, false,
       unreadable(ENOTDIR)},
      {"a root-owned child without root allowed",
       [](const fs::path& p) {
         makeFolder(p / "c");
         changeOwner(p / "c", 0);
       },
       "c", false, false, kUnsafe},
      {"a root-owned child with root allowed",
       [](const fs::path& p) {
         makeFolder(p / "c");
         changeOwner(p / "c", 0);
       },
       "c", true, false, "ok"},
      {"a child of another user",
       [](const fs::path& p) {
         makeFolder(p / "c");
         changeOwner(p / "c", kForeignUser);
       },
       "c", false, false, kUnsafe},
      {"a group-writable child",
       [](const fs::path& p) {
         makeFolder(p / "c", 0770);
         changeOwner(p / "c", kDirectoryOwner);
       },
       "c", false, false, kUnsafe},
      {"\".\"", [](const fs::path&) {}, ".", false, true, kUnsafe},
      {"\"..\"", [](const fs::path&) {}, "..", false, true, kUnsafe},
      {"a name with a slash", [](const fs::path&) {}, "a/b", false, true, kUnsafe},
      {"an empty name", [](const fs::path&) {}, "", false, true, kUnsafe},
  };
  for (const ChildCase& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    changeOwner(folder.path(), kDirectoryOwner);
    c.setUp(folder.path());
    auto parent = MacAgentUpdateSecureDirectory::openCanonical(folder.path(), kDirectoryOwner, c.allowRoot, false);
    std::unique_ptr<MacAgentUpdateSecureDirectory> child;
    EXPECT_EQ(outcomeOf([&] { child = parent->openChildDirectory(c.childName, c.create); }), c.expected);
    if (child) {
      EXPECT_EQ(child->url(), folder.path().string() + "/" + c.childName);
      EXPECT_EQ(child->expectedOwner(), kDirectoryOwner);
      EXPECT_EQ(child->allowRootDirectoryOwner(), c.allowRoot);
    }
  }
}

TEST(SecureDirectoryTest, EntryMetadataReportsLinksAsThemselves) {
  TemporaryFolder folder;
  writeFile(folder.path() / "file", "abc");
  fs::create_symlink("file", folder.path() / "link");
  auto directory = MacAgentUpdateSecureDirectory::openCanonical(folder.path(), ::getuid(), false, false);
  EXPECT_FALSE(directory->entryMetadata("missing"));
  auto link = directory->entryMetadata("link");
  ASSERT_TRUE(link);
  EXPECT_TRUE(S_ISLNK(link->mode));
  auto file = directory->entryMetadata("file");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->isRegularFile());
  EXPECT_EQ(file->linkCount, 1u);
  for (const char* bad : {"a/b", ".", "..", ""}) {
    EXPECT_EQ(outcomeOf([&] { directory->entryMetadata(bad); }), kUnsafe) << bad;
  }
}

TEST(SecureDirectoryTest, AnyChangeMakesTwoMetadataSnapshotsUnequal) {
  TemporaryFolder folder;
  const fs::path file = folder.path() / "file";
  writeFile(file, "abc");
  auto snapshot = [&] {
    struct stat status {};
    EXPECT_EQ(::lstat(file.c_str(), &status), 0);
    return MacAgentUpdateBoundedFileMetadata::from(status);
  };
  const auto before = snapshot();
  EXPECT_EQ(before, snapshot());
  struct timespec times[2] = {{1, 0}, {2, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const auto touched = snapshot();
  EXPECT_NE(before, touched);
  EXPECT_EQ(before.inode, touched.inode);
  ASSERT_EQ(::link(file.c_str(), (folder.path() / "second").c_str()), 0);
  EXPECT_NE(touched, snapshot());
}

}  // namespace
}  // namespace vantrel::test
