// Lock-style files, their identity proofs, directory locks and the mutation
// monitor.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <cstring>

#include "agent/update/DirectoryMutationMonitor.h"
#include "agent/update/SecureDirectory.h"
#include "tests/agent/update/UpdateTestSupport.h"

namespace vantrel::test {
namespace {

constexpr uid_t kLockOwner = 4242;
const std::string kLockUnsafe = recovery("The updater lock file is unsafe.");
const std::string kLockChanged = recovery("The updater lock file changed while it was being observed.");

// Another process holding a flock on a path.
std::unique_ptr<HeldByAnotherProcess> heldLock(const fs::path& path, int operation) {
  auto held = std::make_unique<HeldByAnotherProcess>([&] {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 && ::flock(fd, operation) == 0;
  });
  EXPECT_TRUE(held->held());
  return held;
}

class LockFilesTest : public ::testing::Test {
 public:
  LockFilesTest() {
    changeOwner(folder_.path(), kLockOwner);
    directory_ = MacAgentUpdateSecureDirectory::openCanonical(folder_.path(), kLockOwner, false, false);
  }
  fs::path at(const std::string& name) const { return folder_.path() / name; }
  void lockFile(const std::string& name, mode_t mode, uid_t owner = kLockOwner, const std::string& bytes = "") {
    writeFile(at(name), bytes, mode);
    changeOwner(at(name), owner);
  }

  TemporaryFolder folder_;
  std::unique_ptr<MacAgentUpdateSecureDirectory> directory_;
};

TEST_F(LockFilesTest, TheLockFileIsCreatedOnceWithExactPermissions) {
  // Created by this process, so the runner's own folder.
  changeOwner(folder_.path(), ::getuid());
  auto mine = MacAgentUpdateSecureDirectory::openCanonical(folder_.path(), ::getuid(), false, false);
  const mode_t previous = ::umask(0);
  auto first = mine->openLockFile("transaction-recovery.lock");
  ::umask(previous);
  EXPECT_TRUE(first.created);
  struct stat status {};
  ASSERT_EQ(::lstat(at("transaction-recovery.lock").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(first.directory, mine->currentMetadata());
  EXPECT_FALSE(mine->openLockFile("transaction-recovery.lock").created);
}

struct LockShapeCase {
  const char* name;
  std::function<void(LockFilesTest&)> setUp;
  std::string expected;
};

TEST_F(LockFilesTest, OnlyAnEmptyOwnerOnlyFileWithOneLinkIsALockFile) {
  const LockShapeCase cases[] = {
      {"a good lock file", [](LockFilesTest& t) { t.lockFile("l", 0600); }, "ok"},
      // Linux's ELOOP, in the message as its number.
      {"a link",
       [](LockFilesTest& t) {
         t.lockFile("target", 0600);
         fs::create_symlink("target", t.at("l"));
       },
       recoveryErrno("The updater lock file could not be opened", ELOOP)},
      {"mode 0644", [](LockFilesTest& t) { t.lockFile("l", 0644); }, kLockUnsafe},
      {"mode 0400", [](LockFilesTest& t) { t.lockFile("l", 0400); }, kLockUnsafe},
      {"not empty", [](LockFilesTest& t) { t.lockFile("l", 0600, kLockOwner, "x"); }, kLockUnsafe},
      {"a second hard link",
       [](LockFilesTest& t) {
         t.lockFile("l", 0600);
         fs::create_hard_link(t.at("l"), t.at("other"));
       },
       kLockUnsafe},
      {"another user's", [](LockFilesTest& t) { t.lockFile("l", 0600, kForeignUser); }, kLockUnsafe},
      {"a folder",
       [](LockFilesTest& t) {
         makeFolder(t.at("l"));
         changeOwner(t.at("l"), kLockOwner);
       },
       recoveryErrno("The updater lock file could not be opened", EISDIR)},
  };
  for (const LockShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : entriesOf(folder_.path())) fs::remove_all(at(name));
    c.setUp(*this);
    EXPECT_EQ(outcomeOf([&] { directory_->openLockFile("l"); }), c.expected);
  }
}

TEST_F(LockFilesTest, TheProofCheckAcceptsAnOwnerOnlyFileTheOpeningCheckRefuses) {
  lockFile("l", 0400);
  struct stat status {};
  ASSERT_EQ(::lstat(at("l").c_str(), &status), 0);
  EXPECT_EQ(outcomeOf([&] { directory_->requireOwnerOnlyLockFile(status); }), "ok");
  EXPECT_EQ(outcomeOf([&] { directory_->requireSafeLockFile(status); }), kLockUnsafe);
}

TEST_F(LockFilesTest, ALockFileThatKeepsAppearingIsGivenUpAfterThreeAttempts) {
  // Each time the file is missing at the first open, it exists by the exclusive one.
  int creations = 0;
  ScopedOpenatHook hook([&](int directory, const char* path, int flags, mode_t mode) -> std::optional<int> {
    if (std::strcmp(path, "l") != 0) return std::nullopt;
    if (flags & O_CREAT) {
      ++creations;
      ::close(realOpenat(directory, path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    } else {
      ::unlinkat(directory, path, 0);
    }
    return std::nullopt;
  });
  EXPECT_EQ(outcomeOf([&] { directory_->openLockFile("l"); }),
            recovery("The updater lock file changed repeatedly while it was being opened."));
  EXPECT_EQ(creations, 3);
}

TEST_F(LockFilesTest, TheFenceIsOpenedOrCreatedAndSealedToOwnerOnly) {
  lockFile("fence", 0644);
  EXPECT_EQ(outcomeOf([&] { directory_->openFenceFile("fence", true); }), "ok");
  struct stat status {};
  ASSERT_EQ(::lstat(at("fence").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  fs::create_hard_link(at("fence"), at("second"));
  EXPECT_EQ(outcomeOf([&] { directory_->openFenceFile("fence", true); }), kLockUnsafe);
  // Created by this process, so in the runner's own folder.
  changeOwner(folder_.path(), ::getuid());
  auto mine = MacAgentUpdateSecureDirectory::openCanonical(folder_.path(), ::getuid(), false, false);
  auto inherited = mine->openFenceFile("new-fence", false);
  EXPECT_EQ(::fcntl(inherited.get(), F_GETFD) & FD_CLOEXEC, 0);
  auto closed = mine->openFenceFile("new-fence", true);
  EXPECT_NE(::fcntl(closed.get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(LockFilesTest, LookingForAnEntryNeverCreatesIt) {
  EXPECT_FALSE(directory_->openExistingEntry("anchor", true));
  EXPECT_FALSE(fs::exists(at("anchor")));
  lockFile("anchor", 0600);
  auto found = directory_->openExistingEntry("anchor", true);
  ASSERT_TRUE(found);
  EXPECT_NE(::fcntl(found->get(), F_GETFD) & FD_CLOEXEC, 0);
  fs::create_symlink("anchor", at("link"));
  EXPECT_EQ(outcomeOf([&] { directory_->openExistingEntry("link", true); }), kUnsafe);
  lockFile("bad", 0644);
  EXPECT_EQ(outcomeOf([&] { directory_->openExistingEntry("bad", true); }), kLockUnsafe);
}

TEST_F(LockFilesTest, ProofsNoticeAReplacedFileOrAMovedFolder) {
  lockFile("l", 0600);
  auto opened = directory_->openExistingEntry("l", true);
  const auto snapshot = directory_->verifyLockFileUnchanged("l", opened->get());
  EXPECT_EQ(snapshot.directory, directory_->currentMetadata());
  const auto metadata = directory_->currentMetadata();
  EXPECT_EQ(outcomeOf([&] { directory_->verifyUnchanged(metadata); }), "ok");

  // A new entry moves the folder's times: the namespace proof allows it, the full one does not.
  lockFile("neighbour", 0600);
  EXPECT_EQ(outcomeOf([&] { directory_->verifyNamespaceUnchanged(metadata); }), "ok");
  EXPECT_EQ(outcomeOf([&] { directory_->verifyUnchanged(metadata); }),
            recovery("The updater recovery directory changed while it was being observed."));

  // Another file under the name while the held one keeps its single link.
  fs::rename(at("l"), at("aside"));
  lockFile("l", 0600);
  EXPECT_EQ(outcomeOf([&] { directory_->verifyLockFileUnchanged("l", opened->get()); }), kLockChanged);
  // Removed for good, the held file has no link left: no longer a lock file.
  auto aside = directory_->openExistingEntry("aside", true);
  fs::remove(at("aside"));
  EXPECT_EQ(outcomeOf([&] { directory_->verifyLockFileUnchanged("l", aside->get()); }), kLockUnsafe);

  const fs::path moved = folder_.path().string() + "-moved";
  fs::rename(folder_.path(), moved);
  makeFolder(folder_.path());
  changeOwner(folder_.path(), kLockOwner);
  EXPECT_EQ(outcomeOf([&] { directory_->verifyNamespaceUnchanged(metadata); }),
            recovery("The updater recovery namespace changed while it was being observed."));
  auto reopened = directory_->openExistingEntry("l", true);
  EXPECT_EQ(outcomeOf([&] { directory_->verifyLockFileUnchanged("l", reopened->get()); }), kLockChanged);
  fs::remove_all(moved);
}

TEST_F(LockFilesTest, DirectoryLocksFollowTheirModes) {
  struct ModeCase {
    const char* name;
    std::optional<int> heldElsewhere;
    bool exclusive;
    bool expected;
  };
  const ModeCase cases[] = {
      {"nobody holds it", std::nullopt, true, true},        {"shared beside shared", LOCK_SH, false, true},
      {"shared beside exclusive", LOCK_EX, false, false},   {"exclusive beside shared", LOCK_SH, true, false},
      {"exclusive beside exclusive", LOCK_EX, true, false},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto directory = MacAgentUpdateSecureDirectory::openCanonical(folder_.path(), kLockOwner, false, false);
    std::unique_ptr<HeldByAnotherProcess> held;
    if (c.heldElsewhere) held = heldLock(folder_.path(), *c.heldElsewhere);
    EXPECT_EQ(directory->lockDirectory(c.exclusive, false), c.expected);
  }
  // One holder converts its lock between the modes.
  auto directory = MacAgentUpdateSecureDirectory::openCanonical(folder_.path(), kLockOwner, false, false);
  EXPECT_TRUE(directory->lockDirectory(true, true));
  EXPECT_TRUE(directory->lockDirectory(false, false));
  {
    auto reader = heldLock(folder_.path(), LOCK_SH);
    EXPECT_FALSE(directory->lockDirectory(true, false));
  }
  directory->unlockDirectory();
}

TEST_F(LockFilesTest, TheRecoveryFolderMustBeOwnedByTheUserExactly) {
  EXPECT_EQ(outcomeOf([&] { directory_->requireSafeDirectory(); }), "ok");
  makeFolder(at("rooted"));
  changeOwner(at("rooted"), 0);
  auto rooted = MacAgentUpdateSecureDirectory::openCanonical(at("rooted"), kLockOwner, true, false);
  EXPECT_EQ(outcomeOf([&] { rooted->requireSafeDirectory(); }), recovery("The updater recovery directory is unsafe."));
  changeMode(folder_.path(), 0770);
  EXPECT_EQ(outcomeOf([&] { directory_->requireSafeDirectory(); }),
            recovery("The updater recovery directory is unsafe."));
}

// ---- the mutation monitor ----

const std::string kBreach = recovery("The updater directory security boundary changed during recovery.");

struct MonitorCase {
  const char* name;
  std::function<void(const fs::path& watched)> change;
  bool breachWithoutContents;
  bool breachWithContents;
};

TEST(DirectoryMutationMonitorTest, AnyEventIsABreachThatLasts) {
  const MonitorCase cases[] = {
      {"nothing happens", [](const fs::path&) {}, false, false},
      {"chmod", [](const fs::path& w) { changeMode(w, 0750); }, true, true},
      {"a file is created inside", [](const fs::path& w) { writeFile(w / "new", ""); }, false, true},
      {"a file inside is removed", [](const fs::path& w) { fs::remove(w / "existing"); }, false, true},
      {"a file inside is renamed", [](const fs::path& w) { fs::rename(w / "existing", w / "renamed"); }, false, true},
      {"the folder is moved", [](const fs::path& w) { fs::rename(w, w.string() + "-moved"); }, true, true},
      // Removing a folder that is held open raises no event; its link count of 0 tells.
      {"the held folder is removed",
       [](const fs::path& w) {
         fs::remove(w / "existing");
         fs::remove(w);
       },
       true, true},
  };
  for (const MonitorCase& c : cases) {
    for (bool contents : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (contents ? " (contents watched)" : ""));
      TemporaryFolder folder;
      const fs::path watched = folder.path() / "watched";
      makeFolder(watched);
      writeFile(watched / "existing", "");
      FileDescriptor descriptor(::open(watched.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      MacAgentUpdateDirectoryMutationMonitor monitor(descriptor.get(), contents);
      EXPECT_EQ(outcomeOf([&] { monitor.revalidate(); }), "ok");
      c.change(watched);
      const std::string expected = (contents ? c.breachWithContents : c.breachWithoutContents) ? kBreach : "ok";
      for (int repeat = 0; repeat < 3; ++repeat) EXPECT_EQ(outcomeOf([&] { monitor.revalidate(); }), expected);
      // Undo what would make the folder's own removal fail.
      changeMode(folder.path(), 0700);
    }
  }
}

TEST(DirectoryMutationMonitorTest, ABreachIsKeptAfterTheFolderIsPutBack) {
  TemporaryFolder folder;
  FileDescriptor descriptor(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  MacAgentUpdateDirectoryMutationMonitor monitor(descriptor.get(), false);
  changeMode(folder.path(), 0750);
  changeMode(folder.path(), 0700);
  EXPECT_EQ(outcomeOf([&] { monitor.revalidate(); }), kBreach);
  EXPECT_EQ(outcomeOf([&] { monitor.revalidate(); }), kBreach);
}

TEST(DirectoryMutationMonitorTest, ADescriptorThatIsNotOpenCannotBeWatched) {
  EXPECT_EQ(outcomeOf([] { MacAgentUpdateDirectoryMutationMonitor monitor(987, false); }),
            recoveryErrno("The updater directory security monitor could not be armed", EBADF));
}

}  // namespace
}  // namespace vantrel::test
