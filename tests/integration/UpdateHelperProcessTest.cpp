// The update helper modes of the real executable as a person or the updater
// runs them, and an update killed (SIGKILL) after each of its durable steps,
// then recovered by the recovery monitor and, separately, by an agent start.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <regex>
#include <thread>

#include "agent/update/AgentUnitFile.h"
#include "agent/update/UpdateManifest.h"
#include "agent/update/UpdateReplacement.h"
#include "core/identity/Digest.h"
#include "core/util/Text.h"
#include "tests/agent/update/UpdateTestSupport.h"
#include "tests/integration/LocalAgentProcess.h"
#include "tests/integration/LocalController.h"
#include "tests/integration/StatusMenuDriver.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/WaitUntil.h"

namespace vantrel::test {
namespace {

using Status = MacAgentUpdateOutcome::Status;

struct ProcessRun {
  int status = -1;
  std::string output;
  bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
  bool killed() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
};

ProcessRun runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  auto child = ChildProcess::spawnCapturingAll(argv, environment);
  ProcessRun run;
  if (!child) return run;
  child->readOutputFor(std::chrono::seconds(120));
  run.status = child->wait();
  run.output = child->output();
  return run;
}

TEST(UpdateProbeProcessTest, TheProbeRunsAsAPersonRunsIt) {
  TemporaryFolder folder;
  const std::string blob = (folder.path() / "blob").string();
  const std::string bytes(100000, 'v');
  writeFile(blob, bytes);
  const std::string sum = hexString(sha256(bytes).data(), 32);
  const std::string err = (folder.path() / "err").string();
  auto probe = [&](const std::string& arguments) {
    std::ofstream(err, std::ios::trunc).close();
    auto child = ChildProcess::spawn(
        {"bash", "-c", "exec 197<'" + blob + "'; '" VANTREL_EXECUTABLE "' " + arguments + " 2>'" + err + "'"}, {},
        /*captureStdout=*/true);
    child->readOutputFor(std::chrono::seconds(30));
    ProcessRun run{child->wait(), child->output()};
    return std::make_pair(run, readFile(err));
  };
  struct Case {
    const char* name;
    std::string arguments;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"the verified bytes", "--probe-update-file-snapshot --length 100000 --sha256 " + sum, 0, sum, ""},
      {"upper-case digits", "--probe-update-file-snapshot --length 100000 --sha256 " + asciiUppercased(sum), 0, sum,
       ""},
      {"a wrong sum", "--probe-update-file-snapshot --length 100000 --sha256 " + std::string(64, 'a'), 1, "",
       "Vantrel update snapshot probe failed: The verified update could not be staged safely.\n"},
      {"a wrong length", "--probe-update-file-snapshot --length 99999 --sha256 " + sum, 1, "",
       "Vantrel update snapshot probe failed: The verified update could not be staged safely.\n"},
      {"a malformed request", "--probe-update-file-snapshot --length 0 --sha256 " + sum, 2, "",
       "Vantrel update helper request was rejected: The verified update could not be staged safely.\n"},
      {"another mode beside it", "--codex-snapshot-summary --probe-update-file-snapshot", 2, "",
       "Vantrel update helper request was rejected: The verified update could not be staged safely.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [run, stderrText] = probe(c.arguments);
    EXPECT_TRUE(run.exited(c.status)) << run.status << " " << stderrText;
    EXPECT_EQ(run.output, c.out);
    EXPECT_EQ(stderrText, c.err);
  }
}

// A private HOME with the XDG folders, an installed program folder with the
// old content, a new program folder, and a launcher that starts the real
// agent the way systemd would start the unit.
class UpdateProcessTest : public ::testing::Test {
 public:
  UpdateProcessTest() {
    const fs::path root = folder_.path();
    for (const char* folder : {"home", "install", "install/app", "install/app/lib", "new", "new/share"}) {
      makeFolder(root / folder, 0755);
    }
    writeFile(root / "install/app/vantrel", "old program", 0755);
    writeFile(root / "install/app/lib/libold.so", "old library");
    writeFile(root / "new/vantrel", "new program", 0755);
    writeFile(root / "new/share/readme", "new readme");
    fs::create_symlink("share/readme", root / "new/README");
    oldTree_ = treeSignature(root / "install/app");
    newTree_ = treeSignature(root / "new");
    // Restarts the agent as systemd restarts the unit (the one it started
    // before goes first). Once the new agent has published its readiness
    // proof (at once when the unit asks for none) the launcher freezes it
    // and returns with its pid recorded: all the helper needs of it is done,
    // and a frozen agent cannot recover the update the test is about to
    // recover itself, whenever the helper is killed.
    std::string launcher = R"sh(#!/bin/sh
# $1: the unit's name, $2: its file. Starts the agent with the unit's update environment.
pidfile='@PID@'
log='@LOG@'
value() { sed -n "s/^Environment=\"$1=\(.*\)\"\$/\1/p" "$2"; }
proofs() { cat "$log" 2>/dev/null | grep -c VANTREL_UPDATE_READY_PROOF; }
if [ -s "$pidfile" ]; then
  kill -KILL "$(cat "$pidfile")" 2>/dev/null
  rm -f "$pidfile"
fi
ready=$(value VANTREL_UPDATE_READY_PATH "$2")
before=$(proofs)
# The agent writes down its own pid, whether setsid forks or not.
env -u VANTREL_UPDATE_FAULT_AFTER_STEP -u VANTREL_UPDATE_STEP_TRACE \
  VANTREL_UPDATE_TRANSACTION_ID="$(value VANTREL_UPDATE_TRANSACTION_ID "$2")" \
  VANTREL_UPDATE_READY_PATH="$ready" \
  setsid sh -c 'echo $$ >"$1.new" && mv "$1.new" "$1"; exec "$2"' sh "$pidfile" '@AGENT@' >>"$log" 2>&1 </dev/null &
i=0; while [ ! -s "$pidfile" ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i + 1)); done
if [ -n "$ready" ]; then
  i=0; while [ "$(proofs)" = "$before" ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i + 1)); done
fi
kill -STOP "$(cat "$pidfile")"
)sh";
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"@PID@", (root / "agent.pid").string()},
                                      {"@AGENT@", VANTREL_EXECUTABLE},
                                      {"@LOG@", (root / "agent.log").string()}}) {
      launcher.replace(launcher.find(mark), mark.size(), value);
    }
    writeFile(root / "launcher.sh", launcher, 0755);
    configuration_ = MacAgentUpdateInstaller::Configuration::standard(environmentFrom(values()));
  }
  ~UpdateProcessTest() override { stopLaunchedAgent(); }

  std::map<std::string, std::string, std::less<>> values() const {
    const fs::path root = folder_.path();
    return {{"HOME", (root / "home").string()},
            {"XDG_DATA_HOME", (root / "data").string()},
            {"XDG_STATE_HOME", (root / "state").string()},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"XDG_RUNTIME_DIR", (root / "home").string()},
            {"VANTREL_INSTALLED_APP_DIR", (root / "install/app").string()},
            {"VANTREL_UPDATE_TEST_LAUNCHER", (root / "launcher.sh").string()},
            {"VANTREL_TOKEN_STORE_DIR", (root / "tokens").string()},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"VANTREL_LOCAL_PORT", "0"},
            {"VANTREL_LOCAL_AUTHORIZATION_PORT", "0"},
            {"VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR", "1"}};
  }
  std::vector<std::string> environment(std::vector<std::string> extra = {}) const {
    std::vector<std::string> entries;
    for (const auto& [name, value] : values()) entries.push_back(name + "=" + value);
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  }

  void prepare(const std::string& transaction) {
    pid_t ended = ::fork();
    if (ended == 0) {
      ::pause();
      ::_exit(0);
    }
    auto claimant = *readProcessIdentity(ended);
    ::kill(ended, SIGKILL);
    ::waitpid(ended, nullptr, 0);
    MacAgentUpdatePreparation::prepare(configuration_,
                                       {transaction, "2.0.0", "200", (folder_.path() / "new").string(), claimant});
  }

  // The helper, killed after `killAfter` durable steps (0: never). It runs
  // in the hooked program, which restarts the agent through the launcher.
  ProcessRun complete(const std::string& transaction, int killAfter) {
    std::vector<std::string> extra{"VANTREL_UPDATE_STEP_TRACE=1"};
    if (killAfter > 0) extra.push_back("VANTREL_UPDATE_FAULT_AFTER_STEP=" + std::to_string(killAfter));
    ProcessRun run = runToEnd({VANTREL_UPDATE_CRASH, "--complete-mac-agent-update", "--transaction", transaction},
                              environment(extra));
    stopLaunchedAgent();
    return run;
  }

  // The shipped program's monitor, or the hooked one killed after
  // `killAfter` durable steps.
  ProcessRun monitor(int killAfter = 0) {
    if (killAfter == 0) return runToEnd({VANTREL_EXECUTABLE, "--monitor-mac-agent-update"}, environment());
    return runToEnd({VANTREL_UPDATE_CRASH, "--monitor-mac-agent-update"},
                    environment({"VANTREL_UPDATE_FAULT_AFTER_STEP=" + std::to_string(killAfter)}));
  }

  // The agent as a person starts it; its start-up recovers and says the outcome.
  std::string startAgent() {
    auto agent = ChildProcess::spawnCapturingAll({VANTREL_EXECUTABLE}, environment());
    EXPECT_TRUE(agent->waitForOutput("VANTREL_UPDATE_OUTCOME", std::chrono::seconds(60))) << agent->output();
    agent->stop();
    return agent->output();
  }

  void stopLaunchedAgent() {
    const fs::path pidFile = folder_.path() / "agent.pid";
    if (!fs::exists(pidFile)) return;
    const pid_t pid = std::stoi(readFile(pidFile));
    fs::remove(pidFile);
    // Frozen by the launcher: it goes without running anything more.
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(waitUntil(
        "the launched agent to go", [&] { return !readProcessIdentity(pid); }, std::chrono::seconds(10)));
  }

  // The durable steps a run printed, in order.
  static std::vector<std::string> stepsOf(const std::string& output) {
    std::vector<std::string> steps;
    std::regex line("VANTREL_UPDATE_DURABLE_STEP (\\d+) ([^\\n]*)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
      steps.push_back((*it)[2]);
    }
    return steps;
  }

  // Whatever the interruption, recovery ended in one consistent state; the
  // status menu sees its outcome and acknowledges it. Returns the outcome.
  Status expectRecoveredAndAcknowledge(const std::string& transaction) {
    const fs::path updates = configuration_.updatesDirectoryPath;
    auto journal = json::decode<MacAgentUpdateTransactionJournal>(readFile(updates / "transaction-journal.json"));
    EXPECT_TRUE(journal && journal->phase == MacAgentUpdateTransactionJournal::Phase::completed);
    for (const auto& name : entriesOf(updates)) {
      EXPECT_TRUE(name == "transaction-recovery.lock" || name == "transaction-generation.fence" ||
                  name == "transaction-journal.json" || name == "last-update-outcome.json" || name == transaction)
          << "left in Updates: " << name;
    }
    if (auto unit = MacAgentUpdateUnitFile::read(configuration_)) {
      EXPECT_TRUE(MacAgentUpdateUnitFile::environment(*unit).empty()) << *unit;
    }
    auto observation = MacAgentUpdateOutcome::observe(configuration_);
    EXPECT_EQ(observation.kind, MacAgentUpdateOutcomeObservation::Kind::ready);
    if (observation.kind != MacAgentUpdateOutcomeObservation::Kind::ready) return Status::recoveryRequired;
    const MacAgentUpdateOutcome outcome = observation.report->outcome;
    EXPECT_EQ(outcome.transactionID, transaction);
    // Wholly old or wholly new, as the outcome says.
    const std::string installed = treeSignature(configuration_.installedAppPath);
    EXPECT_EQ(installed, outcome.status == Status::installed ? newTree_ : oldTree_);
    EXPECT_EQ(outcomeOf([&] { MacAgentUpdateOutcome::acknowledge(transaction, configuration_); }), "ok");
    EXPECT_EQ(MacAgentUpdateOutcome::observe(configuration_), MacAgentUpdateOutcomeObservation::none());
    EXPECT_EQ(entriesOf(folder_.path() / "install"), std::vector<std::string>{"app"});
    EXPECT_EQ(entriesOf(updates), (std::vector<std::string>{"transaction-generation.fence", "transaction-journal.json",
                                                            "transaction-recovery.lock"}));
    return outcome.status;
  }

  // A fresh copy of the whole situation for the next run.
  void reset() {
    stopLaunchedAgent();
    for (const char* folder : {"data", "state", "config", "home", "tokens", "install"}) {
      fs::remove_all(folder_.path() / folder);
    }
    for (const char* folder : {"home", "install", "install/app", "install/app/lib"}) {
      makeFolder(folder_.path() / folder, 0755);
    }
    writeFile(folder_.path() / "install/app/vantrel", "old program", 0755);
    writeFile(folder_.path() / "install/app/lib/libold.so", "old library");
    ASSERT_EQ(treeSignature(folder_.path() / "install/app"), oldTree_);
  }

  TemporaryFolder folder_;
  MacAgentUpdateInstaller::Configuration configuration_;
  std::string oldTree_;
  std::string newTree_;
};

TEST_F(UpdateProcessTest, HelperRequestsAreCheckedBeforeAnythingRuns) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string line;
  };
  const Case cases[] = {
      {{"--complete-mac-agent-update"},
       2,
       "Vantrel update helper request was rejected: The update completion request is malformed.\n"},
      {{"--complete-mac-agent-update", "--transaction", "../x"},
       2,
       "Vantrel update helper request was rejected: The update completion request names an invalid transaction.\n"},
      {{"--monitor-mac-agent-update", "--complete-mac-agent-update"},
       2,
       "Vantrel update helper request was rejected: The update recovery monitor request is malformed.\n"},
      {{"--codex-snapshot-summary", "--complete-mac-agent-update", "--transaction"},
       2,
       "Vantrel update helper request was rejected: The update completion request is malformed.\n"},
      {{"--complete-mac-agent-update", "--transaction", "T1"},
       1,
       "Vantrel update helper failed: No update transaction has been prepared.\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{VANTREL_EXECUTABLE};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    ProcessRun run = runToEnd(argv, environment());
    EXPECT_TRUE(run.exited(c.status)) << run.output;
    EXPECT_EQ(run.output, c.line);
  }
  EXPECT_FALSE(fs::exists(configuration_.updatesDirectoryPath));
}

TEST_F(UpdateProcessTest, TheMonitorCreatesTheStateAndReportsUnsafeState) {
  ProcessRun first = monitor();
  EXPECT_TRUE(first.exited(0)) << first.output;
  EXPECT_EQ(first.output, "VANTREL_UPDATE_RECOVERY state=idle\n");
  EXPECT_TRUE(fs::exists(fs::path(configuration_.updatesDirectoryPath) / "transaction-recovery.lock"));
  changeMode(configuration_.updatesDirectoryPath, 0777);
  ProcessRun unsafe = monitor();
  EXPECT_TRUE(unsafe.exited(1));
  EXPECT_EQ(unsafe.output,
            "Vantrel update recovery monitor failed: Update recovery is required before retrying. The updater recovery "
            "directory is unsafe: The file is not a safe regular file.\n");
  EXPECT_NE(readFile(configuration_.logPath).find("recovery monitor failed"), std::string::npos);
}

TEST_F(UpdateProcessTest, AnUpdateIsCompletedByTheHelperAndProvedByTheRestartedAgent) {
  prepare("T1");
  ProcessRun run = complete("T1", 0);
  EXPECT_TRUE(run.exited(0)) << run.output << readFile(folder_.path() / "agent.log");
  EXPECT_NE(readFile(folder_.path() / "agent.log").find("VANTREL_UPDATE_READY_PROOF transaction=T1"),
            std::string::npos);
  EXPECT_EQ(expectRecoveredAndAcknowledge("T1"), Status::installed);
}

// The owner at the host: the tray menu of the next agent start tells how
// the update ended, and answering its alert acknowledges the outcome for
// good; the start after that has nothing to tell.
TEST_F(UpdateProcessTest, TheStatusMenuReportsARecoveredOutcomeAndAcknowledgesIt) {
  struct Case {
    const char* name;
    bool completedByHelper;
    Status status;
    std::string alert;
    std::string row;
  };
  const Case cases[] = {
      {"completed by the helper", true, Status::installed, "VANTREL_ALERT Vantrel updated successfully.",
       "Updated to 2.0.0"},
      {"never completed, rolled back by the start-up", false, Status::rolledBack,
       "VANTREL_ALERT Vantrel restored the previous version.", "Update Rolled Back"},
  };
  const fs::path outcomeFile = fs::path(configuration_.updatesDirectoryPath) / "last-update-outcome.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    prepare("T1");
    if (c.completedByHelper) {
      ASSERT_TRUE(complete("T1", 0).exited(0));
    }
    fs::remove(folder_.path() / "menu.fifo");
    auto menu = std::make_unique<StatusMenuDriver>(folder_.path() / "menu.fifo");
    auto agent = ChildProcess::spawnCapturingAll({VANTREL_EXECUTABLE}, environment({menu->environmentEntry()}));
    ASSERT_TRUE(agent && menu->attach(*agent)) << agent->output();
    ASSERT_TRUE(agent->waitForOutput(c.alert)) << agent->output();
    EXPECT_TRUE(waitUntil(
        "menu->hasRow(c.row)", [&] { return menu->hasRow(c.row); }, std::chrono::seconds(10)))
        << agent->output();
    // Shown, not yet acknowledged: the outcome stays until the owner answers.
    EXPECT_TRUE(fs::exists(outcomeFile));
    menu->answer(0, c.alert.substr(c.alert.find(' ') + 1));
    EXPECT_TRUE(waitUntil(
        "!fs::exists(outcomeFile)", [&] { return !fs::exists(outcomeFile); }, std::chrono::seconds(10)))
        << agent->output();
    agent->stop();
    EXPECT_EQ(MacAgentUpdateOutcome::observeShared(configuration_), MacAgentUpdateOutcomeObservation::none());
    EXPECT_EQ(treeSignature(configuration_.installedAppPath), c.status == Status::installed ? newTree_ : oldTree_);

    // The next start has no outcome to show.
    menu.reset();
    fs::remove(folder_.path() / "menu.fifo");
    menu = std::make_unique<StatusMenuDriver>(folder_.path() / "menu.fifo");
    auto next = ChildProcess::spawnCapturingAll({VANTREL_EXECUTABLE}, environment({menu->environmentEntry()}));
    ASSERT_TRUE(next && menu->attach(*next)) << next->output();
    EXPECT_TRUE(next->waitForOutput("VANTREL_UPDATE_OUTCOME state=none")) << next->output();
    const std::vector<std::string> rows = menu->menu();
    EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [&](const std::string& row) {
      return row.find(c.row) != std::string::npos;
    })) << next->output();
    EXPECT_EQ(next->output().find(c.alert), std::string::npos) << next->output();
    next->stop();
  }
}

// An update the helper never finished: the agent's start-up recovers it, and
// until the owner has seen the outcome the update routes refuse to offer
// another release, with the gate's words, before any manifest is asked for.
TEST_F(UpdateProcessTest, AnUnacknowledgedRecoveryBlocksTheUpdateRoutes) {
  reset();
  prepare("T1");
  ASSERT_TRUE(complete("T1", 1).killed());
  LocalController controller(folder_.path() / "tokens");
  // Nothing may leave loopback: a closed local port stands for the endpoint.
  auto agent = ChildProcess::spawnCapturingAll(
      {VANTREL_EXECUTABLE},
      environment({"VANTREL_MAC_UPDATE_MANIFEST_URL=https://127.0.0.1/downloads/mac-agent/latest.json",
                   "VANTREL_MAC_UPDATE_CONNECT_TO=127.0.0.1:443:127.0.0.1:1", kAgentWithoutLaunchWindow}));
  ASSERT_TRUE(agent);
  auto base = localAgentBaseURL(*agent);
  ASSERT_TRUE(base) << agent->output();
  ASSERT_NO_FATAL_FAILURE(controller.connect(*base));
  ASSERT_TRUE(agent->waitForOutput("VANTREL_UPDATE_OUTCOME", std::chrono::seconds(60))) << agent->output();
  // The agent's own outcome monitor takes the recovery lock now and then;
  // a read meanwhile finds it busy and says pending.
  MacAgentUpdateOutcomeObservation observation;
  ASSERT_TRUE(waitUntil(
      "the recovered outcome",
      [&] {
        observation = MacAgentUpdateOutcome::observeShared(configuration_);
        return observation.kind == MacAgentUpdateOutcomeObservation::Kind::ready;
      },
      std::chrono::seconds(20)))
      << agent->output();
  const MacAgentUpdateOutcome& outcome = observation.report->outcome;
  const std::string sentence = outcome.status == Status::installed
                                   ? "A completed update outcome is still being finalized."
                               : outcome.status == Status::rolledBack ? "A rollback outcome is still being finalized."
                                                                      : "Update recovery is blocking another download.";

  const std::string expected = sentence + " " + outcome.message + " " +
                               VantrelMacAgentManualRecoveryContract::recoveryLogHintFor(configuration_.logPath);
  for (const char* target : {"/v1/local/update", "/v1/local/update/install"}) {
    const bool install = std::string(target).ends_with("install");
    // The same busy lock gives the gate of a recovery still running; the
    // route refuses either way.
    std::string message;
    EXPECT_TRUE(waitUntil(
        "the gate's words",
        [&] {
          LocalAgentReply reply = controller.send(install ? "POST" : "GET", target,
                                                  install ? std::optional<std::string>("{}") : std::nullopt);
          EXPECT_EQ(reply.status, 200) << reply.body;
          if (reply.status != 200) return true;
          auto object = json::Document::parse(reply.body);
          EXPECT_EQ(object.root().object().required<std::string>("status"), "failed") << reply.body;
          message = object.root().object().required<std::string>("message");
          return message == expected;
        },
        std::chrono::seconds(20)))
        << target << ": " << message << "\n"
        << expected;
  }
  agent->stop();
}

// The helper's durable steps from a whole run, and the one from which an
// interrupted update is finished as installed: the journal's "healthy".
class UpdateCrashTest : public UpdateProcessTest, public ::testing::WithParamInterface<int> {
 public:
  static constexpr int kShards = 4;

  void SetUp() override {
    prepare("T1");
    ProcessRun whole = complete("T1", 0);
    ASSERT_TRUE(whole.exited(0)) << whole.output;
    steps_ = stepsOf(whole.output);
    ASSERT_GE(steps_.size(), 20u) << whole.output;
    auto healthy = std::find(steps_.begin(), steps_.end(), "journal healthy");
    ASSERT_NE(healthy, steps_.end()) << whole.output;
    firstInstalled_ = static_cast<std::size_t>(healthy - steps_.begin()) + 1;
    ASSERT_EQ(expectRecoveredAndAcknowledge("T1"), Status::installed);
  }

  std::vector<std::string> steps_;
  std::size_t firstInstalled_ = 0;
};

TEST_P(UpdateCrashTest, AnUpdateKilledAfterAnyDurableStepRecoversToOneConsistentEnd) {
  for (std::size_t n = 1 + GetParam(); n <= steps_.size(); n += kShards) {
    for (bool byAgent : {false, true}) {
      SCOPED_TRACE("killed after step " + std::to_string(n) + " (" + steps_[n - 1] + "), recovered by " +
                   (byAgent ? "an agent start" : "the monitor"));
      reset();
      prepare("T1");
      ProcessRun killed = complete("T1", static_cast<int>(n));
      ASSERT_TRUE(killed.killed()) << killed.output;
      ASSERT_EQ(stepsOf(killed.output).size(), n);
      if (byAgent) {
        const std::string output = startAgent();
        EXPECT_NE(output.find("VANTREL_UPDATE_OUTCOME state=ready"), std::string::npos) << output;
      } else {
        ProcessRun recovered = monitor();
        EXPECT_TRUE(recovered.exited(0)) << recovered.output;
        EXPECT_NE(recovered.output.find("VANTREL_UPDATE_RECOVERY state="), std::string::npos);
      }
      // Rolled back before the new program proved itself, installed from then on.
      EXPECT_EQ(expectRecoveredAndAcknowledge("T1"), n >= firstInstalled_ ? Status::installed : Status::rolledBack);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, UpdateCrashTest, ::testing::Range(0, UpdateCrashTest::kShards));

// A recovery killed after each of its own durable steps, then recovered
// again: once where recovery rolls back (the helper killed right after its
// swap) and once where it finishes an installed update (killed once the
// outcome was published).
class RecoveryCrashTest : public UpdateCrashTest {};

TEST_P(RecoveryCrashTest, RecoveryKilledPartWayIsFinishedByTheNextRecovery) {
  std::optional<std::size_t> interruption;
  for (std::size_t n = 1; n <= steps_.size(); ++n) {
    const bool wanted =
        GetParam() == 0 ? steps_[n - 1].rfind("swap ", 0) == 0 : steps_[n - 1] == "write last-update-outcome.json";
    if (wanted) interruption = n;
  }
  ASSERT_TRUE(interruption);
  const std::size_t n = *interruption;
  reset();
  prepare("T1");
  ASSERT_TRUE(complete("T1", static_cast<int>(n)).killed());
  ProcessRun counted =
      runToEnd({VANTREL_UPDATE_CRASH, "--monitor-mac-agent-update"}, environment({"VANTREL_UPDATE_STEP_TRACE=1"}));
  ASSERT_TRUE(counted.exited(0)) << counted.output;
  const std::size_t recoverySteps = stepsOf(counted.output).size();
  const Status expected = expectRecoveredAndAcknowledge("T1");
  EXPECT_EQ(expected, GetParam() == 0 ? Status::rolledBack : Status::installed);
  ASSERT_GE(recoverySteps, 3u) << counted.output;
  for (std::size_t r = 1; r <= recoverySteps; ++r) {
    SCOPED_TRACE("helper killed after step " + std::to_string(n) + ", recovery killed after its step " +
                 std::to_string(r) + " (" + stepsOf(counted.output)[r - 1] + ")");
    reset();
    prepare("T1");
    ASSERT_TRUE(complete("T1", static_cast<int>(n)).killed());
    ProcessRun interrupted = monitor(static_cast<int>(r));
    ASSERT_TRUE(interrupted.killed()) << interrupted.output;
    ProcessRun finished = monitor();
    EXPECT_TRUE(finished.exited(0)) << finished.output;
    EXPECT_EQ(expectRecoveredAndAcknowledge("T1"), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(RollBackAndFinish, RecoveryCrashTest, ::testing::Values(0, 1));

}  // namespace
}  // namespace vantrel::test
