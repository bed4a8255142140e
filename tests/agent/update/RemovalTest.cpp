// Removal through transaction-bound tombstones, exclusive moves, atomic
// swaps, and the bounded walk of directory trees.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>

#include "agent/update/SecureDirectory.h"
#include "tests/agent/update/UpdateTestSupport.h"

namespace vantrel::test {
namespace {

using Step = MacAgentUpdateRemovalStep;
using Steps = std::vector<std::pair<Step, std::string>>;

const std::string kTransaction = "T1";

class RemovalTest : public ::testing::Test {
 public:
  // tmpfs: the tree walks fsync every entry of trees of thousands.
  RemovalTest() : folder_(fastTemporaryBase()) {
    directory_ = MacAgentUpdateSecureDirectory::openCanonical(folder_.path(), ::getuid(), false, false);
  }
  fs::path at(const std::string& name) const { return folder_.path() / name; }
  std::string tombstone(const std::string& name) const {
    return MacAgentUpdateSecureDirectory::tombstoneName(name, kTransaction);
  }
  MacAgentUpdateRemovalProgress recorder() {
    return [this](Step step, const std::string& name) { steps_.emplace_back(step, name); };
  }

  TemporaryFolder folder_;
  std::unique_ptr<MacAgentUpdateSecureDirectory> directory_;
  Steps steps_;
};

TEST(RemovalNamesTest, TransactionIdentitiesAreShortAlphanumericsAndDashes) {
  const std::pair<std::string, bool> cases[] = {
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"abc_1", false},
      {"", false},
      {"a b", false},
      {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", true},
      {"\u03b1\u03b2\u03b3-\u0661", true},  // Greek letters and an Arabic-Indic digit
      {"e\u0301", true},                    // a combining mark
      {"\U0001F600", false},                // an emoji is no letter
      {[] {
         std::string two;
         for (int i = 0; i < 32; ++i) two += "\u00e9";
         return two;
       }(),
       true},                                                 // 64 bytes
      {std::string("\u00e9") + std::string(63, 'a'), false},  // 65 bytes
      {std::string("a\xff"), false},                          // not UTF-8
  };
  for (const auto& [identity, valid] : cases) {
    EXPECT_EQ(outcomeOf([&] { MacAgentUpdateSecureDirectory::validateCleanupTransaction(identity); }),
              valid ? "ok" : recovery("The updater cleanup transaction identity is invalid."))
        << identity;
  }
}

TEST(RemovalNamesTest, TombstoneNamesFitOneDirectoryEntry) {
  EXPECT_EQ(MacAgentUpdateSecureDirectory::tombstoneName("restart-ready.json", "T"),
            ".vantrel-delete-T-restart-ready.json");
  const std::string transaction(64, 't');
  const std::size_t fixed = std::string(".vantrel-delete-").size() + transaction.size() + 1;
  EXPECT_EQ(MacAgentUpdateSecureDirectory::tombstoneName(std::string(255 - fixed, 'n'), transaction).size(), 255u);
  EXPECT_EQ(
      outcomeOf([&] { MacAgentUpdateSecureDirectory::tombstoneName(std::string(256 - fixed, 'n'), transaction); }),
      recovery("The transaction-bound updater cleanup name is too long."));
  for (const char* bad : {"", ".", "..", "a/b"}) {
    EXPECT_EQ(outcomeOf([&] { MacAgentUpdateSecureDirectory::tombstoneName(bad, "T"); }), kUnsafe) << bad;
  }
}

TEST_F(RemovalTest, ListingIsBoundedTo256Entries) {
  for (int i = 0; i < 256; ++i) writeFile(at("e" + std::to_string(i)), "");
  EXPECT_EQ(directory_->listEntryNames(256).size(), 256u);
  writeFile(at("one-more"), "");
  EXPECT_EQ(outcomeOf([&] { directory_->listEntryNames(256); }),
            recovery("The updater state directory contains too many entries to reconcile safely."));
}

TEST_F(RemovalTest, TombstonesOfANameAreFoundSorted) {
  for (const char* name : {".vantrel-delete-b-x", ".vantrel-delete-a-x", ".vantrel-delete-x", ".vantrel-delete--x",
                           ".vantrel-delete-c-y", "x"}) {
    writeFile(at(name), "");
  }
  EXPECT_EQ(directory_->tombstoneTransactions("x"), (std::vector<std::string>{"a", "b"}));
  writeFile(at(".vantrel-delete-bad_one-x"), "");
  EXPECT_EQ(outcomeOf([&] { directory_->tombstoneTransactions("x"); }),
            recovery("The updater cleanup transaction identity is invalid."));
}

struct FileRemovalCase {
  const char* name;
  std::function<void(RemovalTest&)> setUp;
  std::function<std::optional<MacAgentUpdateSecureDirectory::EntryMetadata>(RemovalTest&)> expected;
  std::string outcome;
  Steps steps;
  std::vector<std::string> left;
};

TEST_F(RemovalTest, MetadataFilesGoThroughTheirTombstone) {
  const std::string buried = ".vantrel-delete-T1-record.json";
  auto none = [](RemovalTest&) { return std::optional<MacAgentUpdateSecureDirectory::EntryMetadata>(); };
  const FileRemovalCase cases[] = {
      {"a live record",
       [](RemovalTest& t) { writeFile(t.at("record.json"), "x"); },
       none,
       "ok",
       {{Step::movedToTombstone, "record.json"}, {Step::removed, buried}},
       {}},
      {"a record already gone", [](RemovalTest&) {}, none, "ok", {{Step::absent, "record.json"}}, {}},
      {"a removal stopped after the rename",
       [&](RemovalTest& t) { writeFile(t.at(buried), "x"); },
       none,
       "ok",
       {{Step::removed, buried}},
       {}},
      {"a tombstone beside a live record",
       [&](RemovalTest& t) {
         writeFile(t.at(buried), "x");
         writeFile(t.at("record.json"), "y");
       },
       none,
       recovery("The transaction-bound updater metadata tombstone changed or collided with a live entry."),
       {},
       {buried, "record.json"}},
      {"a record with a second link",
       [](RemovalTest& t) {
         writeFile(t.at("record.json"), "x");
         fs::create_hard_link(t.at("record.json"), t.at("other"));
       },
       none,
       recovery("The updater metadata file changed or was unsafe and was preserved."),
       {},
       {"other", "record.json"}},
      {"another file than expected",
       [](RemovalTest& t) {
         writeFile(t.at("record.json"), "x");
         writeFile(t.at("other"), "y");
       },
       [](RemovalTest& t) { return t.directory_->entryMetadata("other"); },
       recovery("The updater metadata file changed or was unsafe and was preserved."),
       {},
       {"other", "record.json"}},
      {"the expected file",
       [](RemovalTest& t) { writeFile(t.at("record.json"), "x"); },
       [](RemovalTest& t) { return t.directory_->entryMetadata("record.json"); },
       "ok",
       {{Step::movedToTombstone, "record.json"}, {Step::removed, buried}},
       {}},
      {"a folder under the name",
       [](RemovalTest& t) { makeFolder(t.at("record.json")); },
       none,
       recovery("The updater metadata file changed or was unsafe and was preserved."),
       {},
       {"record.json"}},
  };
  for (const FileRemovalCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : entriesOf(folder_.path())) fs::remove_all(at(name));
    steps_.clear();
    c.setUp(*this);
    const auto expected = c.expected(*this);
    EXPECT_EQ(outcomeOf([&] { directory_->removeMetadataFile("record.json", expected, kTransaction, recorder()); }),
              c.outcome);
    EXPECT_EQ(steps_, c.steps);
    EXPECT_EQ(entriesOf(folder_.path()), c.left);
  }
}

TEST_F(RemovalTest, AnInterruptedRemovalResumesFromItsTombstone) {
  writeFile(at("record.json"), "x");
  // The check before the unlink fails: the rename is already durable.
  EXPECT_EQ(outcomeOf([&] {
              directory_->removeMetadataFile("record.json", std::nullopt, kTransaction, {},
                                             [] { throw MacAgentUpdateRefusal("stop here"); });
            }),
            "stop here");
  EXPECT_EQ(entriesOf(folder_.path()), std::vector<std::string>{tombstone("record.json")});
  directory_->removeMetadataFile("record.json", std::nullopt, kTransaction, recorder());
  EXPECT_EQ(steps_, (Steps{{Step::removed, tombstone("record.json")}}));
  EXPECT_TRUE(entriesOf(folder_.path()).empty());
}

TEST_F(RemovalTest, OutcomeEvidenceIsRestoredOnlyExactly) {
  const std::string refused = recovery("The updater outcome evidence could not be restored exactly.");
  writeFile(at(tombstone("outcome.json")), "x");
  directory_->restoreMetadataFile("outcome.json", std::nullopt, kTransaction);
  EXPECT_EQ(entriesOf(folder_.path()), std::vector<std::string>{"outcome.json"});
  // In place and matching: nothing to do.
  directory_->restoreMetadataFile("outcome.json", directory_->entryMetadata("outcome.json"), kTransaction);
  EXPECT_EQ(readFile(at("outcome.json")), "x");
  writeFile(at(tombstone("outcome.json")), "y");
  EXPECT_EQ(outcomeOf([&] { directory_->restoreMetadataFile("outcome.json", std::nullopt, kTransaction); }), refused);
  fs::remove(at("outcome.json"));
  fs::remove(at(tombstone("outcome.json")));
  EXPECT_EQ(outcomeOf([&] { directory_->restoreMetadataFile("outcome.json", std::nullopt, kTransaction); }), refused);
}

TEST_F(RemovalTest, DirectoryTreesAreRemovedEntryByEntry) {
  makeFolder(at("tree"));
  makeFolder(at("tree/sub"));
  writeFile(at("tree/sub/file"), "x");
  writeFile(at("outside"), "keep");
  fs::create_symlink(at("outside"), at("tree/link"));
  directory_->removeDirectoryTree("tree", directory_->entryMetadata("tree"), kTransaction, recorder());
  ASSERT_FALSE(steps_.empty());
  EXPECT_EQ(steps_.front(), std::make_pair(Step::movedToTombstone, std::string("tree")));
  EXPECT_EQ(steps_.back(), std::make_pair(Step::removed, tombstone("tree")));
  EXPECT_EQ(steps_.size(), 5u);  // moved, file, sub, link, the tree itself
  // The link was unlinked, not followed.
  EXPECT_EQ(entriesOf(folder_.path()), std::vector<std::string>{"outside"});
  EXPECT_EQ(readFile(at("outside")), "keep");

  // A removal cut short leaves a smaller tree under the tombstone; the next one finishes it.
  makeFolder(at(tombstone("tree")));
  writeFile(at(tombstone("tree") + "/left"), "");
  steps_.clear();
  directory_->removeDirectoryTree("tree", std::nullopt, kTransaction, recorder());
  EXPECT_EQ(steps_, (Steps{{Step::removed, "left"}, {Step::removed, tombstone("tree")}}));

  makeFolder(at("tree"));
  makeFolder(at(tombstone("tree")));
  EXPECT_EQ(outcomeOf([&] { directory_->removeDirectoryTree("tree", std::nullopt, kTransaction); }),
            recovery("The transaction-bound updater directory tombstone changed or collided with a live entry."));
  fs::remove(at(tombstone("tree")));
  writeFile(at("file"), "");
  EXPECT_EQ(outcomeOf([&] { directory_->removeDirectoryTree("file", std::nullopt, kTransaction); }),
            recovery("The updater directory changed or was unsafe and was preserved."));
}

TEST_F(RemovalTest, CleanupEntriesAreRemovedByTheirType) {
  makeFolder(at("staged"));
  writeFile(at("staged/app"), "");
  writeFile(at("update-archive"), "");
  directory_->removeCleanupEntry("staged", kTransaction);
  directory_->removeCleanupEntry("update-archive", kTransaction);
  directory_->removeCleanupEntry("never-made", kTransaction, recorder());
  EXPECT_EQ(steps_, (Steps{{Step::absent, "never-made"}}));
  EXPECT_TRUE(entriesOf(folder_.path()).empty());

  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", at("socket").c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  EXPECT_EQ(outcomeOf([&] { directory_->removeCleanupEntry("socket", kTransaction); }),
            recovery("The updater cleanup entry was not a safe regular file or directory."));
  writeFile(at("update-archive"), "");
  writeFile(at(tombstone("update-archive")), "");
  EXPECT_EQ(outcomeOf([&] { directory_->removeCleanupEntry("update-archive", kTransaction); }),
            recovery("The transaction-bound updater cleanup tombstone collided with a live entry."));
}

TEST_F(RemovalTest, MovesNeverReplaceAndSwapsExchangeExactly) {
  makeFolder(at("installed"));
  writeFile(at("installed/old"), "");
  makeFolder(at("pending"));
  writeFile(at("pending/new"), "");
  const auto installed = directory_->entryMetadata("installed");
  const auto pending = directory_->entryMetadata("pending");

  directory_->swapDirectories("pending", "installed");
  EXPECT_EQ(directory_->entryMetadata("installed"), pending);
  EXPECT_EQ(directory_->entryMetadata("pending"), installed);
  EXPECT_TRUE(fs::exists(at("installed/new")));

  const std::string mismatch = recovery("The updater directory move did not match its trusted source and destination.");
  EXPECT_EQ(outcomeOf([&] { directory_->moveDirectory("pending", "installed"); }), mismatch);
  EXPECT_EQ(outcomeOf([&] { directory_->moveDirectory("missing", "backup"); }), mismatch);
  directory_->moveDirectory("pending", "backup");
  EXPECT_EQ(directory_->entryMetadata("backup"), installed);
  EXPECT_FALSE(directory_->entryMetadata("pending"));

  EXPECT_EQ(outcomeOf([&] { directory_->swapDirectories("backup", "missing"); }),
            recovery("The updater directory swap did not match two trusted directories."));
  writeFile(at("file"), "");
  EXPECT_EQ(outcomeOf([&] { directory_->swapDirectories("backup", "file"); }),
            recovery("The updater directory swap did not match two trusted directories."));
}

// In a child process where renameat2 fails with `error`, runs `operation`
// and returns its outcome.
std::string outcomeWhereRenameat2Fails(int error, const std::function<void()>& operation) {
  int pipeFds[2];
  EXPECT_EQ(::pipe(pipeFds), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    std::string outcome;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      outcome = "no seccomp";
    } else {
      outcome = outcomeOf(operation);
    }
    (void)!::write(pipeFds[1], outcome.data(), outcome.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string outcome;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, n);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return outcome;
}

TEST_F(RemovalTest, ThereIsNoNonAtomicFallbackWhenTheKernelRefusesTheRenames) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the filter is written for x86-64";
#endif
  makeFolder(at("installed"));
  writeFile(at("installed/old"), "");
  makeFolder(at("pending"));
  const auto installed = directory_->entryMetadata("installed");
  const auto pending = directory_->entryMetadata("pending");
  EXPECT_EQ(outcomeWhereRenameat2Fails(EINVAL, [&] { directory_->swapDirectories("pending", "installed"); }),
            recoveryErrno("The updater entries could not be swapped atomically", EINVAL));
  // A kernel without the call: glibc reports EINVAL for the flags, and nothing moves.
  EXPECT_EQ(outcomeWhereRenameat2Fails(ENOSYS, [&] { directory_->moveDirectory("pending", "backup"); }),
            recoveryErrno("The updater directory move could not be committed exactly", EINVAL));
  writeFile(at("record.json"), "");
  EXPECT_EQ(outcomeWhereRenameat2Fails(
                EINVAL, [&] { directory_->removeMetadataFile("record.json", std::nullopt, kTransaction); }),
            recoveryErrno("The updater entry could not be moved to its transaction-bound tombstone", EINVAL));
  EXPECT_EQ(directory_->entryMetadata("installed"), installed);
  EXPECT_EQ(directory_->entryMetadata("pending"), pending);
  EXPECT_EQ(entriesOf(folder_.path()), (std::vector<std::string>{"installed", "pending", "record.json"}));
}

// ---- directory trees ----

struct TreeCase {
  const char* name;
  std::function<void(const fs::path& tree)> build;
  std::string synchronizing;
  std::string removing;
};

TEST_F(RemovalTest, TreeWalksStayWithinTheirLimitsAndOwners) {
  auto nest = [](const fs::path& tree, int levels) {
    fs::path path = tree;
    for (int i = 1; i < levels; ++i) {
      path /= "d";
      makeFolder(path);
    }
  };
  auto files = [](const fs::path& tree, int count) {
    for (int i = 0; i < count; ++i) writeFile(tree / ("f" + std::to_string(i)), "");
  };
  const std::string depth = recovery("The updater directory tree exceeded its bounded depth limit.");
  const std::string entries = recovery("The updater directory tree exceeded its bounded entry limit.");
  const std::string unsafeEntry = recovery("The updater directory tree contained an unsafe entry.");
  const TreeCase cases[] = {
      {"an empty folder", [](const fs::path&) {}, "ok", "ok"},
      {"4,096 entries", [&](const fs::path& t) { files(t, 4096); }, "ok", "ok"},
      {"4,097 entries", [&](const fs::path& t) { files(t, 4097); }, entries, entries},
      {"64 levels with the root", [&](const fs::path& t) { nest(t, 64); }, "ok", "ok"},
      {"65 levels with the root", [&](const fs::path& t) { nest(t, 65); }, depth, depth},
      {"a hard-linked file deep inside",
       [&](const fs::path& t) {
         nest(t, 3);
         writeFile(t / "d/d/f", "");
         fs::create_hard_link(t / "d/d/f", t / "d/g");
       },
       unsafeEntry, unsafeEntry},
      {"a file of another user",
       [](const fs::path& t) {
         writeFile(t / "f", "");
         changeOwner(t / "f", kForeignUser);
       },
       kChanged, kChanged},
      {"a folder of another user",
       [](const fs::path& t) {
         makeFolder(t / "d");
         changeOwner(t / "d", kForeignUser);
       },
       kChanged, kChanged},
      {"a FIFO", [](const fs::path& t) { ::mkfifo((t / "p").c_str(), 0600); }, unsafeEntry, unsafeEntry},
      {"a dangling link", [](const fs::path& t) { fs::create_symlink("/nowhere", t / "l"); }, "ok", "ok"},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto [mode, expected] :
         {std::pair{MacAgentUpdateSecureDirectory::TreeWalkMode::Kind::synchronize, c.synchronizing},
          std::pair{MacAgentUpdateSecureDirectory::TreeWalkMode::Kind::remove, c.removing}}) {
      const fs::path tree = at("tree");
      makeFolder(tree);
      c.build(tree);
      steps_.clear();
      EXPECT_EQ(
          outcomeOf([&] {
            MacAgentUpdateSecureDirectory::walkTree(directory_->descriptor(), "tree", ::getuid(), {mode, recorder()});
          }),
          expected);
      const bool removing = mode == MacAgentUpdateSecureDirectory::TreeWalkMode::Kind::remove;
      EXPECT_EQ(fs::exists(tree), !(removing && expected == "ok"));
      if (removing && expected == "ok") {
        EXPECT_EQ(steps_.back(), std::make_pair(Step::removed, std::string("tree")));
      }
      fs::remove_all(tree);
    }
  }
}

TEST_F(RemovalTest, TheEntryLimitStopsBeforeTouchingTheEntryBeyondIt) {
  makeFolder(at("tree"));
  for (int i = 0; i < 4097; ++i) writeFile(at("tree/f" + std::to_string(i)), "");
  EXPECT_EQ(outcomeOf([&] {
              MacAgentUpdateSecureDirectory::walkTree(directory_->descriptor(), "tree", ::getuid(),
                                                      {MacAgentUpdateSecureDirectory::TreeWalkMode::Kind::remove, {}});
            }),
            recovery("The updater directory tree exceeded its bounded entry limit."));
  EXPECT_EQ(entriesOf(at("tree")).size(), 1u);
}

TEST_F(RemovalTest, TopologySynchronizationTakesOneEntryOfAnySupportedKind) {
  writeFile(at("file"), "x");
  fs::create_symlink("file", at("link"));
  makeFolder(at("folder"));
  writeFile(at("folder/inner"), "");
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  writeFile(at("linked"), "");
  fs::create_hard_link(at("linked"), at("linked-too"));
  const std::pair<const char*, std::string> cases[] = {
      {"file", "ok"},
      {"link", "ok"},
      {"folder", "ok"},
      {"fifo", recovery("The updater filesystem state contained an unsupported entry.")},
      {"linked", recovery("The updater file topology could not be synchronized safely.")},
      {"missing", kChanged},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(outcomeOf([&] {
                MacAgentUpdateSecureDirectory::synchronizeTopology(directory_->descriptor(), name, ::getuid());
              }),
              expected)
        << name;
  }
  EXPECT_EQ(outcomeOf([&] {
              MacAgentUpdateSecureDirectory::synchronizeTopology(directory_->descriptor(), "file", kForeignUser);
            }),
            kChanged);
}

}  // namespace
}  // namespace vantrel::test
