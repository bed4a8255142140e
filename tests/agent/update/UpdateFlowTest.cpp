// A whole transaction through the library: preparation, the completion
// helper with an injected launcher, recovery, the readiness proof, and the
// observation and acknowledgement the status menu will use.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include "agent/update/AgentUnitFile.h"
#include "agent/update/RecoveryLock.h"
#include "agent/update/UpdateRecovery.h"
#include "agent/update/UpdateReplacement.h"
#include "agent/update/UpdateStartup.h"
#include "core/concurrency/IoRuntime.h"
#include "tests/agent/update/UpdateTestSupport.h"
#include "tests/support/SteppingClock.h"
#include "tests/support/WaitUntil.h"

namespace vantrel::test {
namespace {

using OutcomeKind = MacAgentUpdateOutcomeObservation::Kind;
using Status = MacAgentUpdateOutcome::Status;

// The identity of a process that has already ended.
MacAgentUpdateProcessIdentity endedProcess() {
  pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  auto identity = readProcessIdentity(child);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return *identity;
}

class UpdateFlowTest : public ::testing::Test {
 public:
  UpdateFlowTest() {
    work_.start();
    const fs::path root = folder_.path();
    configuration_ = MacAgentUpdateInstaller::Configuration::standard(
        environmentFrom({{"HOME", root.string()},
                         {"XDG_DATA_HOME", (root / "data").string()},
                         {"XDG_STATE_HOME", (root / "state").string()},
                         {"XDG_CONFIG_HOME", (root / "config").string()},
                         {"VANTREL_INSTALLED_APP_DIR", (root / "install/app").string()}}));
    makeFolder(root / "install");
    makeFolder(root / "install/app");
    writeFile(root / "install/app/vantrel", "old program", 0755);
    makeFolder(root / "install/app/lib");
    writeFile(root / "install/app/lib/old.so", "old library");
    makeFolder(root / "new");
    writeFile(root / "new/vantrel", "new program", 0755);
    makeFolder(root / "new/share");
    writeFile(root / "new/share/readme", "new readme");
    fs::create_symlink("share/readme", root / "new/README");
    oldTree_ = treeSignature(root / "install/app");
    newTree_ = treeSignature(root / "new");

    dependencies_ = MacAgentUpdateReplacement::Dependencies::live();
    dependencies_.readinessTimeout = std::chrono::milliseconds(300);
    // The restarted agent: it publishes its proof from the unit's environment.
    dependencies_.launcher.restart = [this](const std::string&, const std::string& unitPath) {
      ++restarts_;
      if (restartFails_) throw MacAgentUpdateRefusal("systemd is not running");
      auto environment = MacAgentUpdateUnitFile::environment(readFile(unitPath));
      if (restartProves_)
        MacAgentUpdateReadyProof::publish(configuration_, environmentFrom({environment.begin(), environment.end()}));
    };
  }

  fs::path installed() const { return configuration_.installedAppPath; }
  fs::path updates() const { return configuration_.updatesDirectoryPath; }
  std::string updatesPath() const { return configuration_.updatesDirectoryPath; }

  MacAgentUpdateTransactionJournal prepare(const std::string& transaction,
                                           MacAgentUpdateProcessIdentity claimant = endedProcess()) {
    return MacAgentUpdatePreparation::prepare(
        configuration_, {transaction, "2.0.0", "200", (folder_.path() / "new").string(), claimant});
  }
  std::string complete(const std::string& transaction) {
    return outcomeOf([&] { MacAgentUpdateReplacement::perform({transaction, configuration_}, dependencies_); });
  }
  MacAgentUpdateOutcomeObservation observe() { return MacAgentUpdateOutcome::observe(configuration_); }
  // Nothing of the transaction is left but the state's own files.
  void expectNoLeftovers() {
    EXPECT_EQ(entriesOf(folder_.path() / "install"), std::vector<std::string>{"app"});
    for (const auto& name : entriesOf(updates())) {
      EXPECT_TRUE(name == "transaction-recovery.lock" || name == "transaction-generation.fence" ||
                  name == "transaction-journal.json")
          << name;
    }
  }

  TemporaryFolder folder_;
  // The start-up's blocking work, as the agent's.
  IoRuntime work_{1, "vantrel-work"};
  MacAgentUpdateInstaller::Configuration configuration_;
  MacAgentUpdateReplacement::Dependencies dependencies_;
  std::string oldTree_;
  std::string newTree_;
  int restarts_ = 0;
  bool restartFails_ = false;
  bool restartProves_ = true;
};

TEST_F(UpdateFlowTest, ACompletedUpdateIsInstalledReportedAndAcknowledged) {
  EXPECT_EQ(observe(), MacAgentUpdateOutcomeObservation::none());
  prepare("T1");
  // Read-only: the reconciling observation would roll back a transaction no helper runs.
  EXPECT_EQ(MacAgentUpdateOutcome::observeShared(configuration_), MacAgentUpdateOutcomeObservation::pending("T1"));
  EXPECT_EQ(complete("T1"), "ok");
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(treeSignature(installed()), newTree_);
  // The unit starts the installed program and no longer carries the update.
  const std::string unit = *MacAgentUpdateUnitFile::read(configuration_);
  EXPECT_TRUE(MacAgentUpdateUnitFile::environment(unit).empty());
  EXPECT_NE(unit.find(installed().string() + "/vantrel"), std::string::npos);

  auto observation = observe();
  ASSERT_EQ(observation.kind, OutcomeKind::ready);
  const MacAgentUpdateOutcome& outcome = observation.report->outcome;
  EXPECT_EQ(outcome.status, Status::installed);
  EXPECT_EQ(outcome.message, "Vantrel 2.0.0 (200) is installed.");
  ASSERT_TRUE(outcome.backupPath);
  // The previous program waits beside the new one until the result is acknowledged.
  EXPECT_EQ(treeSignature(*outcome.backupPath), oldTree_);
  EXPECT_EQ(MacAgentUpdateOutcome::observeShared(configuration_), observation);

  MacAgentUpdateOutcome::acknowledge("T1", configuration_);
  EXPECT_EQ(observe(), MacAgentUpdateOutcomeObservation::none());
  EXPECT_FALSE(fs::exists(*outcome.backupPath));
  expectNoLeftovers();
  // A second acknowledgement finds nothing to do.
  EXPECT_EQ(outcomeOf([&] { MacAgentUpdateOutcome::acknowledge("T1", configuration_); }), "ok");
  // The next transaction can be prepared.
  EXPECT_EQ(outcomeOf([&] { prepare("T2"); }), "ok");
}

TEST_F(UpdateFlowTest, AnUpdateThatDoesNotProveItselfIsRolledBack) {
  struct Case {
    const char* name;
    bool restartFails;
    bool restartProves;
    std::string reason;
    int restarts;
  };
  const Case cases[] = {
      {"the restart fails", true, true, "systemd is not running", 2},
      {"no readiness proof arrives", false, false, recovery("The restarted agent did not prove it was ready in time."),
       2},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string transaction = "T" + std::to_string(++round);
    restartFails_ = c.restartFails;
    restartProves_ = c.restartProves;
    restarts_ = 0;
    prepare(transaction);
    EXPECT_EQ(complete(transaction), c.reason);
    // Restarted once more after the rollback when the first restart went out.
    EXPECT_EQ(restarts_, c.restarts);
    EXPECT_EQ(treeSignature(installed()), oldTree_);
    auto observation = observe();
    ASSERT_EQ(observation.kind, OutcomeKind::ready);
    EXPECT_EQ(observation.report->outcome.status, Status::rolledBack);
    EXPECT_EQ(observation.report->outcome.message.rfind("The update to Vantrel 2.0.0 (200) was rolled back: ", 0), 0u);
    EXPECT_FALSE(observation.report->outcome.backupPath);
    MacAgentUpdateOutcome::acknowledge(transaction, configuration_);
    expectNoLeftovers();
  }
}

// The helper waits for the proof on the workspace's changes: one that comes
// while it waits ends the wait at once, not at the deadline.
TEST_F(UpdateFlowTest, AProofThatComesWhileTheHelperWaitsEndsTheWaitPromptly) {
  dependencies_.readinessTimeout = std::chrono::minutes(1);
  std::thread agent;
  dependencies_.launcher.restart = [&](const std::string&, const std::string& unitPath) {
    ++restarts_;
    auto environment = MacAgentUpdateUnitFile::environment(readFile(unitPath));
    agent = std::thread([this, environment] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      MacAgentUpdateReadyProof::publish(configuration_, environmentFrom({environment.begin(), environment.end()}));
    });
  };
  prepare("T1");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(complete("T1"), "ok");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  if (agent.joinable()) agent.join();
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(treeSignature(installed()), newTree_);
}

// Without a watch of the workspace the helper looks again on its timer:
// the proof still ends the wait, and its absence still fails it at the deadline.
TEST_F(UpdateFlowTest, WithoutAWatchTheHelperLooksAgainOnItsTimer) {
  dependencies_.watchFolder = [this](const std::string&) { return FolderWatch((folder_.path() / "no-such").string()); };
  SteppingClock timer;
  std::string environmentText;
  dependencies_.launcher.restart = [&](const std::string&, const std::string& unitPath) {
    ++restarts_;
    environmentText = readFile(unitPath);
  };
  // The agent proves itself only after the helper has looked three times.
  timer.onSleep = [&](SteppingClock::Duration) {
    if (timer.sleeps() != 3) return;
    auto environment = MacAgentUpdateUnitFile::environment(environmentText);
    MacAgentUpdateReadyProof::publish(configuration_, environmentFrom({environment.begin(), environment.end()}));
  };
  dependencies_.sleeper = &timer;
  dependencies_.readinessTimeout = std::chrono::minutes(1);
  prepare("T1");
  EXPECT_EQ(complete("T1"), "ok");
  EXPECT_EQ(timer.sleeps(), 3);
  EXPECT_EQ(timer.slept(), 3 * dependencies_.unwatchedLook);
  EXPECT_EQ(treeSignature(installed()), newTree_);

  // No proof: the real timer runs the wait out to its deadline.
  dependencies_.sleeper = nullptr;
  dependencies_.unwatchedLook = std::chrono::milliseconds(50);
  dependencies_.readinessTimeout = std::chrono::milliseconds(300);
  MacAgentUpdateOutcome::acknowledge("T1", configuration_);
  prepare("T2");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(complete("T2"), recovery("The restarted agent did not prove it was ready in time."));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(UpdateFlowTest, TheRunningAgentIsStoppedFirstAndMustStop) {
  // A claimant that ends on SIGTERM is stopped; one that ignores it fails the update.
  for (bool ignoresTerminate : {false, true}) {
    SCOPED_TRACE(ignoresTerminate ? "it ignores SIGTERM" : "it stops");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t agent = ::fork();
    if (agent == 0) {
      if (ignoresTerminate) ::signal(SIGTERM, SIG_IGN);
      (void)!::write(ready[1], "x", 1);
      for (;;) ::pause();
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    const std::string transaction = ignoresTerminate ? "T2" : "T1";
    const std::string before = treeSignature(installed());
    dependencies_.agentStopTimeout = std::chrono::milliseconds(300);
    prepare(transaction, *readProcessIdentity(agent));
    const std::string outcome = complete(transaction);
    if (ignoresTerminate) {
      EXPECT_EQ(outcome, recovery("The running agent did not stop for the update."));
      EXPECT_EQ(treeSignature(installed()), before);
      ::kill(agent, SIGKILL);
    } else {
      EXPECT_EQ(outcome, "ok");
    }
    int status = 0;
    ::waitpid(agent, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    MacAgentUpdateOutcome::acknowledge(transaction, configuration_);
  }
}

TEST_F(UpdateFlowTest, OnlyAPreparedTransactionOfItsOwnIsCompleted) {
  EXPECT_EQ(complete("T1"), "No update transaction has been prepared.");
  prepare("T1");
  EXPECT_EQ(complete("T9"), recovery("The update transaction is not owned by this request."));
  auto other = configuration_;
  other.installedAppPath = (folder_.path() / "elsewhere").string();
  EXPECT_EQ(outcomeOf([&] {
              MacAgentUpdateReplacement::perform({"T1", other}, dependencies_);
            }),
            recovery("The update transaction names another installed program folder."));
  EXPECT_EQ(outcomeOf([&] { prepare("T2"); }), MacAgentUpdateInstallError::updateInProgress().description());
  EXPECT_EQ(complete("T1"), "ok");
  // Once finished it cannot run again, and a new transaction waits for the acknowledgement.
  EXPECT_EQ(complete("T1"), recovery("The update transaction is not owned by this request."));
  EXPECT_EQ(outcomeOf([&] { prepare("T2"); }), "A published update result awaits acknowledgement.");
}

// The agent reads the outcome from several threads at once (start-up, the
// status menu): none of them may take another for an update in progress.
TEST_F(UpdateFlowTest, ReadersInOneProcessNeverSeeEachOtherAsAnUpdateInProgress) {
  prepare("T1");
  ASSERT_EQ(complete("T1"), "ok");
  const MacAgentUpdateOutcomeObservation expected = observe();
  ASSERT_EQ(expected.kind, OutcomeKind::ready);
  std::atomic<int> differing{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      for (int i = 0; i < 100; ++i) {
        const auto seen = r % 2 ? observe() : MacAgentUpdateOutcome::observeShared(configuration_);
        if (!(seen == expected)) ++differing;
      }
    });
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(differing.load(), 0);
}

TEST_F(UpdateFlowTest, AcknowledgementsAreRefusedWhereTheyWouldLoseSomething) {
  prepare("T1");
  EXPECT_EQ(outcomeOf([&] { MacAgentUpdateOutcome::acknowledge("T1", configuration_); }),
            "The update result cannot be acknowledged while its transaction remains active.");
  EXPECT_EQ(complete("T1"), "ok");
  EXPECT_EQ(outcomeOf([&] { MacAgentUpdateOutcome::acknowledge("T0", configuration_); }),
            "A different update result is awaiting acknowledgement.");
  // A recovery-required result stays for the person who recovers it.
  auto updates = MacAgentUpdateSecureDirectory::openCanonical(updatesPath(), ::getuid(), false, false);
  auto outcome = observe().report->outcome;
  outcome.status = Status::recoveryRequired;
  updates->replaceMetadataFile("last-update-outcome.json", *json::encode(outcome), 0600);
  EXPECT_EQ(outcomeOf([&] { MacAgentUpdateOutcome::acknowledge("T1", configuration_); }),
            "An update result that requires recovery cannot be acknowledged.");
}

TEST_F(UpdateFlowTest, AnAcknowledgementCutShortReadsAsDoneAndIsFinishedByRecovery) {
  prepare("T1");
  ASSERT_EQ(complete("T1"), "ok");
  const std::string backup = *observe().report->outcome.backupPath;
  auto updates = MacAgentUpdateSecureDirectory::openCanonical(updatesPath(), ::getuid(), false, false);
  // The outcome went to its tombstone; the leftovers were not removed yet.
  EXPECT_EQ(outcomeOf([&] {
              updates->removeMetadataFile("last-update-outcome.json", std::nullopt, "T1", {},
                                          [] { throw MacAgentUpdateRefusal("cut short"); });
            }),
            "cut short");
  EXPECT_EQ(MacAgentUpdateOutcome::observeShared(configuration_), MacAgentUpdateOutcomeObservation::none());
  EXPECT_TRUE(fs::exists(backup));
  EXPECT_EQ(observe(), MacAgentUpdateOutcomeObservation::none());
  EXPECT_FALSE(fs::exists(backup));
  expectNoLeftovers();
}

TEST_F(UpdateFlowTest, TheReadinessProofIsWrittenOnlyForItsTransactionInsideUpdates) {
  prepare("T1");
  const std::string proof = updatesPath() + "/T1/restart-ready.json";
  const std::string outside = recovery("The update readiness path lies outside the transaction's Updates folder.");
  using Values = std::map<std::string, std::string, std::less<>>;
  struct Case {
    const char* name;
    Values environment;
    std::string expected;  // "none", "T1" or the error
  };
  const Case cases[] = {
      {"no update environment", {}, "none"},
      {"only the transaction",
       {{"VANTREL_UPDATE_TRANSACTION_ID", "T1"}},
       recovery("The update readiness environment is incomplete.")},
      {"another transaction's folder",
       {{"VANTREL_UPDATE_TRANSACTION_ID", "T2"}, {"VANTREL_UPDATE_READY_PATH", proof}},
       outside},
      {"another name", {{"VANTREL_UPDATE_TRANSACTION_ID", "T1"}, {"VANTREL_UPDATE_READY_PATH", proof + ".x"}}, outside},
      {"a way out of Updates",
       {{"VANTREL_UPDATE_TRANSACTION_ID", "T1"}, {"VANTREL_UPDATE_READY_PATH", updatesPath() + "/T1/../../x.json"}},
       outside},
      {"a transaction that is no name",
       {{"VANTREL_UPDATE_TRANSACTION_ID", "../T1"}, {"VANTREL_UPDATE_READY_PATH", proof}},
       recovery("The updater cleanup transaction identity is invalid.")},
      {"the proof", {{"VANTREL_UPDATE_TRANSACTION_ID", "T1"}, {"VANTREL_UPDATE_READY_PATH", proof}}, "T1"},
      {"a second proof",
       {{"VANTREL_UPDATE_TRANSACTION_ID", "T1"}, {"VANTREL_UPDATE_READY_PATH", proof}},
       MacAgentUpdateInstallError::updateInProgress().description()},
  };
  for (const Case& c : cases) {
    std::string result;
    const std::string outcome = outcomeOf([&] {
      result = MacAgentUpdateReadyProof::publish(configuration_, environmentFrom(c.environment)).value_or("none");
    });
    EXPECT_EQ(outcome == "ok" ? result : outcome, c.expected) << c.name;
  }
  auto record = json::decode<MacAgentUpdateReadyProofRecord>(readFile(proof));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->processIdentity, currentProcessIdentity());
}

TEST_F(UpdateFlowTest, TheReadOnlyObservationNeverWaitsOrChangesAnything) {
  EXPECT_EQ(MacAgentUpdateOutcome::observeShared(configuration_), MacAgentUpdateOutcomeObservation::none());
  prepare("T1");
  EXPECT_EQ(MacAgentUpdateOutcome::observeShared(configuration_), MacAgentUpdateOutcomeObservation::pending("T1"));
  {
    auto writer = MacAgentUpdateRecoveryLock::acquire(configuration_, false, false);
    EXPECT_EQ(MacAgentUpdateOutcome::observeShared(configuration_),
              MacAgentUpdateOutcomeObservation::pending(std::nullopt));
    // The reconciling observation does not wait either.
    EXPECT_EQ(observe(), MacAgentUpdateOutcomeObservation::pending(std::nullopt));
  }
  changeMode(updates(), 0777);
  EXPECT_EQ(outcomeOf([&] { MacAgentUpdateOutcome::observeShared(configuration_); }),
            recovery("The updater recovery directory is unsafe: The file is not a safe regular file."));
}

TEST_F(UpdateFlowTest, RecoveryRollsBackBeforeHealthyAndInstallsFromIt) {
  struct Case {
    const char* name;
    MacAgentUpdateTransactionJournal::Phase phase;
    bool swapped;
    bool proved;
    Status expected;
  };
  using Phase = MacAgentUpdateTransactionJournal::Phase;
  const Case cases[] = {
      {"prepared", Phase::prepared, false, false, Status::rolledBack},
      {"stopping", Phase::stopping, false, false, Status::rolledBack},
      {"replaced, before the restart", Phase::launchAgentWritten, true, false, Status::rolledBack},
      {"restart requested, no proof", Phase::restartRequested, true, false, Status::rolledBack},
      {"restart requested and proved", Phase::restartRequested, true, true, Status::installed},
      {"healthy", Phase::healthy, true, true, Status::installed},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string transaction = "R" + std::to_string(++round);
    auto journal = prepare(transaction);
    auto updates = MacAgentUpdateSecureDirectory::openCanonical(updatesPath(), ::getuid(), false, false);
    auto install =
        MacAgentUpdateSecureDirectory::openCanonical((folder_.path() / "install").string(), ::getuid(), false, false);
    if (c.swapped) {
      // What the helper had done: the copy swapped in, the old one set aside.
      auto original = install->entryMetadata("app");
      journal.originalAppDevice = original->device;
      journal.originalAppInode = original->inode;
      fs::copy(folder_.path() / "new", journal.pendingAppPath,
               fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      install->swapDirectories(fs::path(journal.pendingAppPath).filename(), "app");
      install->moveDirectory(fs::path(journal.pendingAppPath).filename(), fs::path(journal.backupAppPath).filename());
      MacAgentUpdateUnitFile::write(configuration_,
                                    {{kUpdateTransactionEnvironment, transaction},
                                     {kUpdateReadyPathEnvironment, journal.workspace.readyProofPath()}});
    }
    if (c.proved) {
      MacAgentUpdateReadyProof::publish(
          configuration_, environmentFrom({{kUpdateTransactionEnvironment, transaction},
                                           {kUpdateReadyPathEnvironment, journal.workspace.readyProofPath()}}));
    }
    journal.phase = c.phase;
    MacAgentUpdateTransactionJournal::write(journal, *updates);

    auto observation = observe();
    ASSERT_EQ(observation.kind, OutcomeKind::ready);
    EXPECT_EQ(observation.report->outcome.status, c.expected);
    EXPECT_EQ(treeSignature(installed()), c.expected == Status::installed ? newTree_ : oldTree_);
    if (auto unit = MacAgentUpdateUnitFile::read(configuration_)) {
      EXPECT_TRUE(MacAgentUpdateUnitFile::environment(*unit).empty());
    }
    MacAgentUpdateOutcome::acknowledge(transaction, configuration_);
    expectNoLeftovers();
  }
}

TEST_F(UpdateFlowTest, AClaimWithoutItsJournalIsReleasedWithItsWorkspace) {
  prepare("T1");
  // The preparation stopped before its journal: only the owner record and workspace exist.
  fs::remove(updatesPath() + "/transaction-journal.json");
  MacAgentUpdateRecovery::Result result;
  EXPECT_EQ(outcomeOf([&] { result = MacAgentUpdateRecovery::reconcile(configuration_); }), "ok");
  EXPECT_EQ(result.kind, MacAgentUpdateRecovery::Result::Kind::released);
  EXPECT_EQ(observe(), MacAgentUpdateOutcomeObservation::none());
  EXPECT_EQ(entriesOf(updates()),
            (std::vector<std::string>{"transaction-generation.fence", "transaction-recovery.lock"}));
  EXPECT_EQ(treeSignature(installed()), oldTree_);
}

}  // namespace
}  // namespace vantrel::test

namespace vantrel::test {
namespace {

TEST_F(UpdateFlowTest, StartUpPublishesTheProofThenRecoversAndSaysTheOutcome) {
  struct Line {
    std::string text;
    bool problem;
  };
  auto startUp = [&](std::map<std::string, std::string, std::less<>> environment) {
    std::vector<Line> lines;
    {
      MacAgentUpdateStartup startup(configuration_, environmentFrom(std::move(environment)),
                                    [&](const std::string& text, bool problem) {
                                      lines.push_back({text, problem});
                                    });
      startup.publishInBackground(work_.executor());
    }
    return lines;
  };
  auto first = startUp({});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].text, "VANTREL_UPDATE_OUTCOME state=none");

  // A restart whose helper is gone: the proof is published, then recovery finishes the update.
  prepare("T2");
  auto state = MacAgentUpdateSecureDirectory::openCanonical(updatesPath(), ::getuid(), false, false);
  auto prepared = *MacAgentUpdateTransactionJournal::read(*state);
  prepared.phase = MacAgentUpdateTransactionJournal::Phase::restartRequested;
  MacAgentUpdateTransactionJournal::write(prepared, *state);
  auto lines = startUp(
      {{kUpdateTransactionEnvironment, "T2"}, {kUpdateReadyPathEnvironment, prepared.workspace.readyProofPath()}});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "VANTREL_UPDATE_READY_PROOF transaction=T2");
  EXPECT_EQ(lines[1].text,
            "VANTREL_UPDATE_OUTCOME state=ready status=installed transaction=T2 version=2.0.0 build=200 "
            "message=Vantrel 2.0.0 (200) is installed.");
  EXPECT_FALSE(lines[1].problem);

  // A proof that cannot be written is said on the problem stream; recovery still runs.
  auto failed = startUp({{kUpdateTransactionEnvironment, "T2"}});
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_TRUE(failed[0].problem);
  EXPECT_EQ(failed[0].text,
            "VANTREL_UPDATE_READY_PROOF failed=" + recovery("The update readiness environment is incomplete."));
  EXPECT_EQ(failed[1].text.rfind("VANTREL_UPDATE_OUTCOME state=ready", 0), 0u);
  EXPECT_NE(readFile(configuration_.logPath).find("readiness proof failed"), std::string::npos);
}

// The status menu's monitor reconciles beside the start-up: a lock it holds
// briefly delays the line instead of turning it into "pending"; one held
// for good ends as pending after the bounded retries.
TEST_F(UpdateFlowTest, StartUpWaitsOutABrieflyHeldRecoveryLock) {
  prepare("T3");
  auto held = MacAgentUpdateRecoveryLock::acquire(configuration_, false, false);
  ASSERT_TRUE(held);
  struct Case {
    const char* name;
    int releaseAfterPauses;  // 0: never
    std::string line;
    int pauses;
  };
  const Case cases[] = {
      {"released after two pauses", 2, "VANTREL_UPDATE_OUTCOME state=ready status=rolled_back transaction=T3", 2},
      {"held throughout", 0, "VANTREL_UPDATE_OUTCOME state=pending transaction=unknown", 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!held) held = MacAgentUpdateRecoveryLock::acquire(configuration_, false, false);
    std::vector<std::string> lines;
    std::atomic<int> told{0};
    SteppingClock clock;
    clock.onSleep = [&](Sleeper::Duration pause) {
      EXPECT_EQ(pause, std::chrono::milliseconds(100));
      if (clock.sleeps() == c.releaseAfterPauses) held.reset();
    };
    {
      MacAgentUpdateStartup startup(
          configuration_, environmentFrom({}),
          [&](const std::string& text, bool) {
            lines.push_back(text);
            ++told;
          },
          &clock);
      startup.publishInBackground(work_.executor());
      // Before the destructor, which would cut the retries short.
      ASSERT_TRUE(waitUntil("the outcome line", [&] { return told.load() > 0; }));
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
    EXPECT_EQ(clock.sleeps(), c.pauses);
  }
}

}  // namespace
}  // namespace vantrel::test
