// Who owns what: one table of ownership cases, run by this process and, when
// it is root (as CI is), again by an unprivileged user through setpriv, for
// whom the kernel's permission checks are not bypassed. Other users' entries
// belong to 65534.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "agent/update/SecureDirectory.h"
#include "tests/agent/update/UpdateTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MissingService.h"

namespace vantrel::test {
namespace {

constexpr uid_t kUnprivilegedUser = 4242;
constexpr const char* kOperationVariable = "VANTREL_UPDATE_OWNERSHIP_OPERATION";
constexpr char kSeparator = '\x1f';

// Runs one operation as the calling user (who is its expected owner).
std::string runOperation(const std::vector<std::string>& operation) {
  const uid_t self = ::getuid();
  auto open = [&](const std::string& path, bool allowRoot = false) {
    return MacAgentUpdateSecureDirectory::openCanonical(path, self, allowRoot, false);
  };
  return outcomeOf([&] {
    const std::string& kind = operation.at(0);
    if (kind == "walk") {
      open(operation.at(1), operation.at(2) == "root");
    } else if (kind == "child") {
      open(operation.at(1), operation.at(3) == "root")->openChildDirectory(operation.at(2), false);
    } else if (kind == "read") {
      open(operation.at(1))->readBoundedFile(operation.at(2), 100);
    } else if (kind == "read-path") {
      MacAgentUpdateSecureDirectory::readBoundedFileAtPath(operation.at(1), 100, self);
    } else if (kind == "lock") {
      open(operation.at(1))->openLockFile(operation.at(2));
    } else if (kind == "safe") {
      open(operation.at(1), true)->requireSafeDirectory();
    } else if (kind == "remove-file") {
      open(operation.at(1))->removeMetadataFile(operation.at(2), std::nullopt, "T1");
    } else if (kind == "remove-tree") {
      open(operation.at(1))->removeDirectoryTree(operation.at(2), std::nullopt, "T1");
    } else if (kind == "sync-tree") {
      MacAgentUpdateSecureDirectory::walkTree(open(operation.at(1))->descriptor(), operation.at(2), self,
                                              {MacAgentUpdateSecureDirectory::TreeWalkMode::Kind::synchronize, {}});
    } else {
      throw MacAgentUpdateRefusal("unknown operation " + kind);
    }
  });
}

// The same, as another user: this test program started again through setpriv.
std::string runOperationAs(uid_t user, const std::vector<std::string>& operation) {
  std::string encoded;
  for (const auto& part : operation) encoded += part + kSeparator;
  auto child = ChildProcess::spawnCapturingAll(
      {"setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user), "--clear-groups",
       fs::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
       "--gtest_filter=OwnershipProbe.DISABLED_RunsTheOperationOfItsEnvironment"},
      {std::string(kOperationVariable) + "=" + encoded});
  child->readOutputFor(std::chrono::seconds(60));
  child->wait();
  const std::string& output = child->output();
  const std::string marker = "OWNERSHIP_OUTCOME:";
  const auto start = output.find(marker);
  if (start == std::string::npos) return "no outcome: " + output;
  return output.substr(start + marker.size(), output.find('\n', start) - start - marker.size());
}

TEST(OwnershipProbe, DISABLED_RunsTheOperationOfItsEnvironment) {
  const char* encoded = std::getenv(kOperationVariable);
  ASSERT_NE(encoded, nullptr);
  std::vector<std::string> operation;
  std::string part;
  for (const char* c = encoded; *c; ++c) {
    if (*c == kSeparator) {
      operation.push_back(part);
      part.clear();
    } else {
      part += *c;
    }
  }
  std::printf("OWNERSHIP_OUTCOME:%s\n", runOperation(operation).c_str());
}

enum class Owner { self, foreign, root };

struct OwnershipCase {
  const char* name;
  // Builds the fixture under the root folder (owned by the runner); the
  // owner function maps each kind of owner to a user id.
  std::function<std::vector<std::string>(const fs::path& root, const std::function<uid_t(Owner)>& owner)> setUp;
  std::string asRoot;
  std::string asUser;
  bool needsRootToDiffer = false;  // meaningless while the runner is root
};

std::vector<OwnershipCase> ownershipCases() {
  auto folder = [](const fs::path& path, uid_t owner, mode_t mode = 0700) {
    makeFolder(path, mode);
    changeOwner(path, owner);
  };
  auto file = [](const fs::path& path, uid_t owner, mode_t mode = 0600, const std::string& bytes = "") {
    writeFile(path, bytes, mode);
    changeOwner(path, owner);
  };
  const std::string lockUnsafe = recovery("The updater lock file is unsafe.");
  return {
      {"the runner's own folder",
       [=](const fs::path& r, auto owner) {
         folder(r / "d", owner(Owner::self));
         return std::vector<std::string>{"walk", (r / "d").string(), "user"};
       },
       "ok", "ok"},
      {"another user's folder",
       [=](const fs::path& r, auto owner) {
         folder(r / "d", owner(Owner::foreign), 0755);
         return std::vector<std::string>{"walk", (r / "d").string(), "user"};
       },
       kUnsafe, kUnsafe},
      // Root opens what a user may not even look into.
      {"another user's private folder",
       [=](const fs::path& r, auto owner) {
         folder(r / "d", owner(Owner::foreign));
         return std::vector<std::string>{"walk", (r / "d").string(), "user"};
       },
       kUnsafe, unreadable(EACCES)},
      {"another user's open folder on the way",
       [=](const fs::path& r, auto owner) {
         folder(r / "open", owner(Owner::foreign), 0777);
         folder(r / "open/d", owner(Owner::self));
         return std::vector<std::string>{"walk", (r / "open/d").string(), "user"};
       },
       kUnsafe, kUnsafe},
      {"a root folder where root is not allowed",
       [=](const fs::path& r, auto owner) {
         folder(r / "d", owner(Owner::root), 0755);
         return std::vector<std::string>{"walk", (r / "d").string(), "user"};
       },
       "ok", kWrongOwner, true},
      {"a root folder where root is allowed",
       [=](const fs::path& r, auto owner) {
         folder(r / "d", owner(Owner::root), 0755);
         return std::vector<std::string>{"walk", (r / "d").string(), "root"};
       },
       "ok", "ok"},
      {"another user's child folder",
       [=](const fs::path& r, auto owner) {
         folder(r / "c", owner(Owner::foreign), 0755);
         return std::vector<std::string>{"child", r.string(), "c", "user"};
       },
       kUnsafe, kUnsafe},
      {"a root child folder where root is not allowed",
       [=](const fs::path& r, auto owner) {
         folder(r / "c", owner(Owner::root), 0755);
         return std::vector<std::string>{"child", r.string(), "c", "user"};
       },
       "ok", kUnsafe, true},
      {"another user's record",
       [=](const fs::path& r, auto owner) {
         file(r / "f", owner(Owner::foreign), 0644);
         return std::vector<std::string>{"read", r.string(), "f"};
       },
       kWrongOwner, kWrongOwner},
      // Only an unprivileged reader meets the permission bits.
      {"an own record nobody may read",
       [=](const fs::path& r, auto owner) {
         file(r / "f", owner(Owner::self), 0000);
         return std::vector<std::string>{"read", r.string(), "f"};
       },
       "ok", unreadable(EACCES)},
      {"a record by path in another user's folder",
       [=](const fs::path& r, auto owner) {
         folder(r / "d", owner(Owner::foreign), 0755);
         file(r / "d/f", owner(Owner::self), 0644);
         return std::vector<std::string>{"read-path", (r / "d/f").string()};
       },
       kUnsafe, kUnsafe},
      {"another user's lock file",
       [=](const fs::path& r, auto owner) {
         file(r / "l", owner(Owner::foreign), 0666);
         return std::vector<std::string>{"lock", r.string(), "l"};
       },
       lockUnsafe, lockUnsafe},
      {"a lock file to create in a folder the runner may not write",
       [=](const fs::path& r, auto owner) {
         folder(r / "ro", owner(Owner::self), 0500);
         return std::vector<std::string>{"lock", (r / "ro").string(), "l"};
       },
       "ok", recoveryErrno("The updater lock file could not be created", EACCES)},
      {"a root recovery folder",
       [=](const fs::path& r, auto owner) {
         folder(r / "d", owner(Owner::root), 0755);
         return std::vector<std::string>{"safe", (r / "d").string()};
       },
       "ok", recovery("The updater recovery directory is unsafe."), true},
      {"another user's record to remove",
       [=](const fs::path& r, auto owner) {
         file(r / "f", owner(Owner::foreign));
         return std::vector<std::string>{"remove-file", r.string(), "f"};
       },
       recovery("The updater metadata file changed or was unsafe and was preserved."),
       recovery("The updater metadata file changed or was unsafe and was preserved.")},
      {"an own record in a folder the runner may not write",
       [=](const fs::path& r, auto owner) {
         folder(r / "ro", owner(Owner::self), 0500);
         file(r / "ro/f", owner(Owner::self));
         return std::vector<std::string>{"remove-file", (r / "ro").string(), "f"};
       },
       "ok", recoveryErrno("The updater entry could not be moved to its transaction-bound tombstone", EACCES)},
      {"another user's folder to remove",
       [=](const fs::path& r, auto owner) {
         folder(r / "t", owner(Owner::foreign), 0755);
         return std::vector<std::string>{"remove-tree", r.string(), "t"};
       },
       recovery("The updater directory changed or was unsafe and was preserved."),
       recovery("The updater directory changed or was unsafe and was preserved.")},
      {"another user's file in a tree",
       [=](const fs::path& r, auto owner) {
         folder(r / "t", owner(Owner::self));
         file(r / "t/f", owner(Owner::foreign), 0644);
         return std::vector<std::string>{"sync-tree", r.string(), "t"};
       },
       kChanged, kChanged},
  };
}

void runTable(uid_t runner, const std::function<std::string(const std::vector<std::string>&)>& run, bool expectUser) {
  for (const OwnershipCase& c : ownershipCases()) {
    if (runner == 0 && c.needsRootToDiffer) continue;
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    changeOwner(folder.path(), runner);
    auto owner = [runner](Owner kind) -> uid_t {
      switch (kind) {
        case Owner::self: return runner;
        case Owner::foreign: return kForeignUser;
        case Owner::root: return 0;
      }
      return runner;
    };
    const std::vector<std::string> operation = c.setUp(folder.path(), owner);
    EXPECT_EQ(run(operation), expectUser ? c.asUser : c.asRoot);
  }
}

TEST(OwnershipTableTest, AsThisProcess) { runTable(::getuid(), runOperation, ::getuid() != 0); }

TEST(OwnershipTableTest, AsAnUnprivilegedUserThroughSetpriv) {
  if (::getuid() != 0) GTEST_SKIP() << "only root can run the table as another user";
  if (!programAvailable("setpriv")) VANTREL_SKIP_MISSING_SERVICE("setpriv is not installed");
  runTable(
      kUnprivilegedUser, [](const auto& operation) { return runOperationAs(kUnprivilegedUser, operation); }, true);
}

}  // namespace
}  // namespace vantrel::test
