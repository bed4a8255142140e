// The recovery lock (exclusive acquisition, shared observation, retained
// folders) and stopping an interrupted helper generation through its fence.
#include "agent/update/RecoveryLock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <future>
#include <optional>
#include <string_view>
#include <thread>

#include "tests/agent/update/UpdateTestSupport.h"
#include "tests/support/SteppingClock.h"

namespace vantrel::test {
namespace {

using Lock = MacAgentUpdateRecoveryLock;
using ObservationKind = Lock::ObservationResult::Kind;

MacAgentUpdateInstaller::Configuration configurationIn(const fs::path& root) {
  MacAgentUpdateInstaller::Configuration configuration;
  configuration.recoveryNamespaceAnchorPath = (root / "Vantrel").string();
  configuration.updatesDirectoryPath = (root / "Vantrel/Updates").string();
  configuration.outcomePath = configuration.updatesDirectoryPath + "/last-update-outcome.json";
  return configuration;
}

// Another process holding the recovery lock exclusively.
std::unique_ptr<HeldByAnotherProcess> otherWriter(const MacAgentUpdateInstaller::Configuration& configuration) {
  auto held = std::make_unique<HeldByAnotherProcess>([&] {  // Kept held (never released) until the process ends.
    return Lock::acquire(configuration, true, false).release() != nullptr;
  });
  EXPECT_TRUE(held->held());
  return held;
}

class RecoveryLockTest : public ::testing::Test {
 public:
  RecoveryLockTest() : configuration_(configurationIn(folder_.path())) {}
  fs::path space() const { return configuration_.recoveryNamespaceAnchorPath; }
  fs::path updates() const { return configuration_.updatesDirectoryPath; }

  TemporaryFolder folder_;
  MacAgentUpdateInstaller::Configuration configuration_;
};

TEST_F(RecoveryLockTest, WithoutANamespaceThereIsNothingToObserveOrAcquire) {
  EXPECT_EQ(Lock::observe(configuration_).kind, ObservationKind::absent);
  EXPECT_EQ(outcomeOf([&] { Lock::acquire(configuration_, false, false); }), kNotFound);
  EXPECT_FALSE(fs::exists(space()));
}

TEST_F(RecoveryLockTest, TheFirstWriterCreatesTheStateAndHoldsBothLocks) {
  auto lock = Lock::acquire(configuration_, true, false);
  ASSERT_TRUE(lock);
  EXPECT_TRUE(fs::exists(space() / ".vantrel-mac-updater-recovery.initialized"));
  EXPECT_TRUE(fs::exists(updates() / "transaction-recovery.lock"));
  // flock is per open file: a second acquisition, even here, finds it held.
  EXPECT_FALSE(Lock::acquire(configuration_, false, false));
  EXPECT_EQ(Lock::observe(configuration_).kind, ObservationKind::busy);
  lock.reset();
  EXPECT_EQ(Lock::observe(configuration_).kind, ObservationKind::observing);
  {
    auto writer = otherWriter(configuration_);
    EXPECT_FALSE(Lock::acquire(configuration_, false, false));
    EXPECT_EQ(Lock::observe(configuration_).kind, ObservationKind::busy);
  }
  EXPECT_TRUE(Lock::acquire(configuration_, false, true));
}

TEST_F(RecoveryLockTest, AnInitializedStateNeverRecreatesAMissingUpdatesFolder) {
  Lock::acquire(configuration_, true, false);
  fs::remove_all(updates());
  const std::string missing = recovery("The initialized updater recovery directory is missing.");
  EXPECT_EQ(outcomeOf([&] { Lock::acquire(configuration_, true, true); }), missing);
  EXPECT_EQ(outcomeOf([&] { Lock::observe(configuration_); }), missing);
  EXPECT_FALSE(fs::exists(updates()));
}

TEST_F(RecoveryLockTest, TheFirstObserverAnchorsAnUpdatesFolderAndStaysShared) {
  makeFolder(space());
  makeFolder(updates());
  auto observation = Lock::observe(configuration_);
  ASSERT_EQ(observation.kind, ObservationKind::observing);
  struct stat status {};
  ASSERT_EQ(::stat((space() / ".vantrel-mac-updater-recovery.initialized").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  // Held shared: another observer comes in, a writer does not.
  EXPECT_EQ(Lock::observe(configuration_).kind, ObservationKind::observing);
  EXPECT_FALSE(Lock::acquire(configuration_, false, false));
  // No lock file was made by observing.
  EXPECT_FALSE(fs::exists(updates() / "transaction-recovery.lock"));
}

// Two observers race on an unanchored state: the second one anchors it and
// leaves before the first one locks. The first one then finds the anchor, and
// must still hold the namespace shared, so others observe beside it and a
// waiting writer comes in once both have gone.
TEST_F(RecoveryLockTest, AnObserverThatLostTheAnchorRaceStillObservesShared) {
  makeFolder(space());
  makeFolder(updates());
  bool raced = false;
  std::optional<Lock::ObservationResult> first;
  {
    ScopedOpenatHook hook([&](int directory, const char* path, int flags, mode_t mode) -> std::optional<int> {
      if (raced || std::string_view(path) != ".vantrel-mac-updater-recovery.initialized") return std::nullopt;
      raced = true;
      const int found = realOpenat(directory, path, flags, mode);
      const int lookError = errno;
      EXPECT_EQ(Lock::observe(configuration_).kind, ObservationKind::observing);
      errno = lookError;
      return found;
    });
    first.emplace(Lock::observe(configuration_));
  }
  ASSERT_TRUE(raced);
  ASSERT_EQ(first->kind, ObservationKind::observing);

  // Held shared: a plain shared flock on the namespace is granted at once.
  FileDescriptor probe(::open(space().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(probe.valid());
  EXPECT_EQ(::flock(probe.get(), LOCK_SH | LOCK_NB), 0);
  ::flock(probe.get(), LOCK_UN);
  auto second = Lock::observe(configuration_);
  EXPECT_EQ(second.kind, ObservationKind::observing);
  EXPECT_FALSE(Lock::acquire(configuration_, false, false));

  std::promise<bool> acquired;
  std::thread writer([&] { acquired.set_value(Lock::acquire(configuration_, false, true) != nullptr); });
  auto taken = acquired.get_future();
  EXPECT_NE(taken.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  first.reset();
  second.lock.reset();
  EXPECT_TRUE(taken.get());
  writer.join();
}

TEST_F(RecoveryLockTest, AnObservationNoticesWritesThatAWriterMayMake) {
  const std::string breach = recovery("The updater directory security boundary changed during recovery.");
  Lock::acquire(configuration_, true, false);
  {
    auto observation = Lock::observe(configuration_);
    ASSERT_EQ(observation.kind, ObservationKind::observing);
    EXPECT_EQ(outcomeOf([&] { observation.lock->withRetainedObservation([](const auto&) {}); }), "ok");
    writeFile(updates() / "stray", "");
    EXPECT_EQ(outcomeOf([&] { observation.lock->withRetainedObservation([](const auto&) {}); }), breach);
  }
  auto writer = Lock::acquire(configuration_, false, false);
  EXPECT_EQ(outcomeOf([&] {
              writer->withRetainedRecoveryDirectory([](const MacAgentUpdateSecureDirectory& updates) {
                updates.replaceMetadataFile("record.json", "{}", 0600);
                updates.openChildDirectory("workspace", true);
              });
            }),
            "ok");
  EXPECT_EQ(outcomeOf([&] { writer->withRetainedRecoveryDirectory([](const auto&) {}); }), "ok");
}

TEST_F(RecoveryLockTest, ALockFileAppearingUnderAnObservationIsNoticed) {
  makeFolder(space());
  makeFolder(updates());
  auto observation = Lock::observe(configuration_);
  ASSERT_EQ(observation.kind, ObservationKind::observing);
  writeFile(updates() / "transaction-recovery.lock", "");
  // The monitor sees the new entry before the absence check would.
  EXPECT_EQ(outcomeOf([&] { observation.lock->withRetainedObservation([](const auto&) {}); }),
            recovery("The updater directory security boundary changed during recovery."));
}

TEST_F(RecoveryLockTest, TheBodysErrorIsReportedUnlessTheFolderAlsoChanged) {
  auto lock = Lock::acquire(configuration_, true, false);
  EXPECT_EQ(
      outcomeOf([&] {
        lock->withRetainedRecoveryDirectory([](const auto&) -> int { throw MacAgentUpdateRefusal("body failed"); });
      }),
      "body failed");
  EXPECT_EQ(lock->withRetainedRecoveryDirectory([](const MacAgentUpdateSecureDirectory& d) { return d.url(); }),
            updates().string());
  EXPECT_EQ(outcomeOf([&] {
              lock->withRetainedRecoveryDirectory([&](const auto&) {
                changeMode(updates(), 0750);
                throw MacAgentUpdateRefusal("body failed");
              });
            }),
            recovery("The updater directory security boundary changed during recovery."));
}

TEST_F(RecoveryLockTest, TheUpdatesFolderMustLieStrictlyInsideItsNamespace) {
  const std::string outside =
      recovery("The updater recovery directory is outside its trusted serialization namespace.");
  auto configuration = configuration_;
  configuration.updatesDirectoryPath = configuration.recoveryNamespaceAnchorPath;
  EXPECT_EQ(outcomeOf([&] { Lock::acquire(configuration, true, false); }), outside);
  configuration.recoveryNamespaceAnchorPath = "/";
  configuration.updatesDirectoryPath = "/Updates";
  EXPECT_EQ(outcomeOf([&] { Lock::observe(configuration); }), outside);
  configuration.recoveryNamespaceAnchorPath = (folder_.path() / "Vantrel").string();
  configuration.updatesDirectoryPath = (folder_.path() / "VantrelOther/Updates").string();
  EXPECT_EQ(outcomeOf([&] { Lock::acquire(configuration, true, false); }), outside);
}

// ---- the generation fence ----

class GenerationFenceTest : public RecoveryLockTest {
 public:
  GenerationFenceTest() {
    Lock::acquire(configuration_, true, false);
    directory_ = MacAgentUpdateSecureDirectory::openCanonical(updates(), ::getuid(), false, false);
    FileDescriptor fence = directory_->openFenceFile("transaction-generation.fence", true);
    struct stat status {};
    ::fstat(fence.get(), &status);
    owner_.transactionID = "T1";
    owner_.claimantProcessIdentity.userIdentifier = ::getuid();
    owner_.generationFenceDevice = status.st_dev;
    owner_.generationFenceInode = status.st_ino;
  }
  std::string fencePath() const { return (updates() / "transaction-generation.fence").string(); }

  // A helper generation: a session leader and `members` more processes in
  // its group, each holding the fence shared; those marked ignore SIGTERM.
  pid_t startGeneration(int members, bool someIgnoreTerminate) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_t leader = ::fork();
    if (leader == 0) {
      ::setsid();
      ::close(ready[0]);
      auto holdFence = [&](bool ignoreTerminate) {
        if (ignoreTerminate) ::signal(SIGTERM, SIG_IGN);
        int fd = ::open(fencePath().c_str(), O_RDWR | O_CLOEXEC);
        ::flock(fd, LOCK_SH);
        char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        for (;;) ::pause();
      };
      for (int i = 0; i < members; ++i) {
        if (::fork() == 0) holdFence(someIgnoreTerminate && i == 0);
      }
      holdFence(false);
    }
    ::close(ready[1]);
    char byte;
    for (int i = 0; i <= members; ++i) EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    leaders_.push_back(leader);
    return leader;
  }

  MacAgentUpdateHelperStartClaim claimFor(pid_t leader) const {
    MacAgentUpdateHelperStartClaim claim;
    claim.transactionID = "T1";
    claim.helperProcessIdentity = *readProcessIdentity(leader);
    claim.processGroupIdentifier = leader;
    claim.sessionIdentifier = leader;
    claim.generationFenceDevice = owner_.generationFenceDevice;
    claim.generationFenceInode = owner_.generationFenceInode;
    return claim;
  }

  bool fenceIsFree() const {
    FileDescriptor fd(::open(fencePath().c_str(), O_RDWR | O_CLOEXEC));
    return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
  }

  ~GenerationFenceTest() override {
    for (pid_t leader : leaders_) {
      ::kill(-leader, SIGKILL);
      ::waitpid(leader, nullptr, 0);
    }
  }

  std::unique_ptr<MacAgentUpdateSecureDirectory> directory_;
  MacAgentUpdateTransactionOwner owner_;
  std::vector<pid_t> leaders_;
};

TEST_F(GenerationFenceTest, AFenceNobodyHoldsNeedsNoStopping) {
  EXPECT_EQ(outcomeOf([&] { stopInterruptedUpdateGeneration(owner_, std::nullopt, *directory_, inspectProcess); }),
            "ok");
}

TEST_F(GenerationFenceTest, TheFenceMustBeTheOneTheOwnerRecorded) {
  const std::string changed = recovery("The update transaction generation fence identity changed.");
  auto replaced = owner_;
  replaced.generationFenceInode += 1;
  EXPECT_EQ(outcomeOf([&] { stopInterruptedUpdateGeneration(replaced, std::nullopt, *directory_, inspectProcess); }),
            changed);
  auto otherUser = owner_;
  otherUser.claimantProcessIdentity.userIdentifier = kForeignUser;
  EXPECT_EQ(outcomeOf([&] { stopInterruptedUpdateGeneration(otherUser, std::nullopt, *directory_, inspectProcess); }),
            changed);
  fs::create_hard_link(fencePath(), updates() / "second");
  EXPECT_EQ(outcomeOf([&] { stopInterruptedUpdateGeneration(owner_, std::nullopt, *directory_, inspectProcess); }),
            recovery("The updater lock file is unsafe."));
}

TEST_F(GenerationFenceTest, AGenerationThatCannotBeIdentifiedExactlyIsPreserved) {
  const pid_t leader = startGeneration(1, false);
  const std::string unidentified =
      recovery("The pre-journal update generation could not be identified exactly and was preserved.");
  const std::string notLeader =
      recovery("The interrupted update generation leader was not the exact claimed helper and was preserved.");
  struct Case {
    const char* name;
    std::function<std::optional<MacAgentUpdateHelperStartClaim>()> claim;
    MacAgentUpdateProcessInspector inspect;
    std::string expected;
  };
  auto changedClaim = [&](std::function<void(MacAgentUpdateHelperStartClaim&)> change) {
    return [=, this]() -> std::optional<MacAgentUpdateHelperStartClaim> {
      auto claim = claimFor(leader);
      change(claim);
      return claim;
    };
  };
  const Case cases[] = {
      {"no claim", [] { return std::nullopt; }, inspectProcess, unidentified},
      {"group 1", changedClaim([](auto& c) { c.processGroupIdentifier = c.sessionIdentifier = 1; }), inspectProcess,
       unidentified},
      {"group not the session", changedClaim([](auto& c) { c.sessionIdentifier += 1; }), inspectProcess, unidentified},
      {"leader not the group", changedClaim([](auto& c) { c.helperProcessIdentity.processIdentifier += 1; }),
       inspectProcess, unidentified},
      {"another fence", changedClaim([](auto& c) { c.generationFenceInode += 1; }), inspectProcess, unidentified},
      {"another process under the leader's pid",
       changedClaim([](auto& c) { c.helperProcessIdentity.startSeconds += 1; }), inspectProcess, notLeader},
      {"a leader that cannot be inspected", changedClaim([](auto&) {}),
       [](const MacAgentUpdateProcessIdentity&) {
         return MacAgentUpdateProcessInspection{MacAgentUpdateProcessInspection::Kind::indeterminate, "no /proc"};
       },
       notLeader},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcomeOf([&] { stopInterruptedUpdateGeneration(owner_, c.claim(), *directory_, c.inspect); }),
              c.expected)
        << c.name;
  }
  // Nothing was signalled: the generation still holds its fence.
  EXPECT_FALSE(fenceIsFree());
  EXPECT_EQ(::kill(leader, 0), 0);
}

TEST_F(GenerationFenceTest, AGenerationIsStoppedWithinTwoPlusFiveSeconds) {
  struct Case {
    const char* name;
    bool ignoresTerminate;
    std::chrono::milliseconds atLeast;
    std::chrono::milliseconds atMost;
  };
  const Case cases[] = {
      {"it ends on SIGTERM", false, std::chrono::milliseconds(0), std::chrono::milliseconds(2000)},
      {"one member ignores SIGTERM", true, std::chrono::milliseconds(2000), std::chrono::milliseconds(7000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t leader = startGeneration(2, c.ignoresTerminate);
    const auto claim = claimFor(leader);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(outcomeOf([&] { stopInterruptedUpdateGeneration(owner_, claim, *directory_, inspectProcess); }), "ok");
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_GE(elapsed, c.atLeast);
    EXPECT_LE(elapsed, c.atMost + std::chrono::milliseconds(500));
    EXPECT_TRUE(fenceIsFree());
  }
}

TEST_F(GenerationFenceTest, AFenceHeldOutsideTheGroupEndsAtTheDeadline) {
  // The fence holder is not in the claimed group, so no signal reaches it.
  const pid_t group = startGeneration(0, false);
  const pid_t outsider = startGeneration(0, false);
  (void)outsider;
  ::kill(-group, SIGKILL);
  ::waitpid(group, nullptr, 0);
  leaders_.erase(leaders_.begin());
  auto claim = claimFor(outsider);
  claim.processGroupIdentifier = claim.sessionIdentifier = claim.helperProcessIdentity.processIdentifier = group;
  // A clock that the waits move forward, so the deadline passes at once.
  SteppingClock clock;
  MacAgentUpdateGenerationStopTiming timing;
  timing.clock = &clock;
  timing.sleeper = &clock;
  const auto notRunning = [](const MacAgentUpdateProcessIdentity&) {
    return MacAgentUpdateProcessInspection{MacAgentUpdateProcessInspection::Kind::notRunning, {}};
  };
  EXPECT_EQ(outcomeOf([&] { stopInterruptedUpdateGeneration(owner_, claim, *directory_, notRunning, timing); }),
            recovery("The interrupted update generation did not terminate within the bounded recovery deadline."));
  EXPECT_GE(clock.slept(), std::chrono::milliseconds(7000));
  EXPECT_LE(clock.slept(), std::chrono::milliseconds(7100));
}

}  // namespace
}  // namespace vantrel::test
