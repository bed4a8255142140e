// The transaction records, the journal's bound, terminal cleanup with its
// counted attempts, the error texts, the configuration and the agent unit.
#include "agent/update/TransactionRecords.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "agent/update/AgentUnitFile.h"
#include "agent/update/InstallerConfiguration.h"
#include "agent/update/SecureDirectory.h"
#include "agent/update/UpdateCheck.h"
#include "tests/agent/update/UpdateTestSupport.h"

namespace vantrel::test {
namespace {

using Journal = MacAgentUpdateTransactionJournal;
using Phase = Journal::Phase;
using Status = MacAgentUpdateOutcome::Status;

Journal sampleJournal() {
  Journal journal;
  journal.transactionID = "T1";
  journal.phase = Phase::healthy;
  journal.offeredVersion = "2.0.0";
  journal.offeredBuild = "200";
  journal.installedAppPath = "/opt/v/app";
  journal.pendingAppPath = "/opt/v/.app-pending-T1";
  journal.backupAppPath = "/opt/v/.app-backup-T1";
  journal.workspace = MacAgentUpdateWorkspace::forTransaction("/d/Vantrel/Updates", "T1", "app");
  return journal;
}

class JournalTest : public ::testing::Test {
 public:
  JournalTest() { directory_ = MacAgentUpdateSecureDirectory::openCanonical(folder_.path(), ::getuid(), false, false); }
  fs::path journalPath() const { return folder_.path() / "transaction-journal.json"; }
  TemporaryFolder folder_;
  std::unique_ptr<MacAgentUpdateSecureDirectory> directory_;
};

TEST_F(JournalTest, EveryPhaseRoundTripsUnderItsRawValue) {
  const std::pair<Phase, const char*> phases[] = {
      {Phase::prepared, "prepared"},
      {Phase::stopping, "stopping"},
      {Phase::stopped, "stopped"},
      {Phase::replacing, "replacing"},
      {Phase::replacementInstalled, "replacement_installed"},
      {Phase::launchAgentWritten, "launch_agent_written"},
      {Phase::restartRequested, "restart_requested"},
      {Phase::healthy, "healthy"},
      {Phase::terminalCleanup, "terminal_cleanup"},
      {Phase::completed, "completed"},
      {Phase::rollingBack, "rolling_back"},
      {Phase::recoveryRequired, "recovery_required"},
  };
  for (const auto& [phase, raw] : phases) {
    Journal journal = sampleJournal();
    journal.phase = phase;
    journal.originalAppInode = 7;
    journal.terminalStatus = Status::rolledBack;
    Journal::write(journal, *directory_);
    EXPECT_NE(readFile(journalPath()).find(std::string("\"phase\":\"") + raw + "\""), std::string::npos) << raw;
    EXPECT_EQ(Journal::read(*directory_), journal) << raw;
  }
}

TEST_F(JournalTest, TheJournalIsBoundedTo65536EncodedBytes) {
  Journal journal = sampleJournal();
  journal.terminalMessage = "";
  const std::size_t base = json::encode(journal)->size();
  journal.terminalMessage = std::string(65536 - base, 'm');
  ASSERT_EQ(json::encode(journal)->size(), 65536u);
  Journal::write(journal, *directory_);
  EXPECT_EQ(fs::file_size(journalPath()), 65536u);
  EXPECT_EQ(Journal::read(*directory_), journal);

  fs::remove(journalPath());
  journal.terminalMessage->push_back('m');
  EXPECT_EQ(outcomeOf([&] { Journal::write(journal, *directory_); }),
            recovery("The update recovery journal exceeded its bounded size."));
  EXPECT_TRUE(entriesOf(folder_.path()).empty());
}

TEST_F(JournalTest, AJournalThatCannotBeTrustedIsUnreadable) {
  const std::string unreadableJournal = recovery("The update recovery journal is unreadable or incomplete.");
  Journal schemaTwo = sampleJournal();
  schemaTwo.schemaVersion = 2;
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::string expected;
  };
  const Case cases[] = {
      {"no journal", [] {}, "none"},
      {"an empty journal", [&] { writeFile(journalPath(), ""); }, unreadableJournal},
      {"not JSON", [&] { writeFile(journalPath(), "{"); }, unreadableJournal},
      {"a field missing", [&] { writeFile(journalPath(), "{\"schemaVersion\":1}"); }, unreadableJournal},
      {"an unknown phase",
       [&] {
         std::string text = *json::encode(sampleJournal());
         text.replace(text.find("healthy"), 7, "sleepy");
         writeFile(journalPath(), text);
       },
       unreadableJournal},
      {"schema 2", [&] { writeFile(journalPath(), *json::encode(schemaTwo)); },
       recovery("The update recovery journal has an unsupported schema.")},
      {"over the bound", [&] { writeFile(journalPath(), std::string(65537, ' ')); }, unreadableJournal},
      {"a link",
       [&] {
         writeFile(folder_.path() / "real", *json::encode(sampleJournal()));
         fs::create_symlink("real", journalPath());
       },
       unreadableJournal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : entriesOf(folder_.path())) fs::remove(folder_.path() / name);
    c.setUp();
    std::string got = outcomeOf([&] {
      if (!Journal::read(*directory_)) throw MacAgentUpdateRefusal("none");
    });
    EXPECT_EQ(got, c.expected);
  }
}

TEST(TerminalCleanupTest, ExpectedCleanupPathsAreListedInOrder) {
  Journal journal = sampleJournal();
  EXPECT_EQ(journal.expectedCleanupPaths(journal.workspace),
            (std::vector<std::string>{"/opt/v/.app-pending-T1", "/opt/v/.app-backup-T1",
                                      "/d/Vantrel/Updates/T1/update-archive", "/d/Vantrel/Updates/T1/unpacked",
                                      "/d/Vantrel/Updates/T1/staged", "/d/Vantrel/Updates/T1/restart-ready.json"}));
}

// Steps that record what ran and fail where told.
struct RecordingSteps {
  std::vector<std::string> calls;
  std::vector<Journal> stored;
  std::optional<MacAgentUpdateOutcome> published;
  std::string failing;  // the step that throws

  Journal::TerminalCleanupSteps steps() {
    auto step = [this](const std::string& name) {
      calls.push_back(name);
      if (name == failing) throw MacAgentUpdateInstallError::recoveryRequired(name + " broke");
    };
    return {[this, step](const Journal& journal, const MacAgentUpdateWorkspace&) {
              step(std::string("write ") + Journal::rawValue(journal.phase));
              stored.push_back(journal);
            },
            [this, step](const MacAgentUpdateOutcome& outcome, const std::string&) {
              step("publish");
              published = outcome;
            },
            [step] { step("retire"); }, [step](const Journal&) { step("clean"); }, [step] { step("release"); }};
  }
};

TEST(TerminalCleanupTest, AFinishedTransactionPublishesCleansAndCompletes) {
  for (Status status : {Status::installed, Status::rolledBack, Status::recoveryRequired}) {
    SCOPED_TRACE(MacAgentUpdateOutcome::rawValue(status));
    RecordingSteps recording;
    const Journal journal = sampleJournal();
    Journal completed =
        Journal::runTerminalCleanup(journal, status, "done", journal.workspace, "/out", recording.steps());
    const bool installed = status == Status::installed;
    std::vector<std::string> expected{"write terminal_cleanup", "publish"};
    if (installed) expected.push_back("retire");
    for (const char* call : {"clean", "write completed", "release"}) expected.push_back(call);
    EXPECT_EQ(recording.calls, expected);
    EXPECT_EQ(recording.stored.front().cleanupPaths, journal.expectedCleanupPaths(journal.workspace));
    EXPECT_EQ(completed.phase, Phase::completed);
    EXPECT_TRUE(completed.cleanupPaths.empty());
    EXPECT_EQ(completed.terminalStatus, status);
    ASSERT_TRUE(recording.published);
    EXPECT_EQ(recording.published->transactionID, "T1");
    EXPECT_EQ(recording.published->version, "2.0.0");
    EXPECT_EQ(recording.published->build, "200");
    EXPECT_EQ(recording.published->message, "done");
    EXPECT_EQ(recording.published->workspacePath, journal.workspace.rootPath);
    EXPECT_EQ(recording.published->backupPath,
              installed ? std::optional<std::string>(journal.backupAppPath) : std::nullopt);
  }
}

TEST(TerminalCleanupTest, FailedAttemptsAreCountedInTheJournal) {
  struct Case {
    const char* failing;
    const char* attempt;
  };
  const Case cases[] = {
      {"publish", " cleanup attempt "},    {"retire", " cleanup attempt "},
      {"clean", " cleanup attempt "},      {"write completed", " completion attempt "},
      {"release", " completion attempt "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    Journal journal = sampleJournal();
    for (int attempt = 1; attempt <= 2; ++attempt) {
      RecordingSteps recording;
      recording.failing = c.failing;
      const std::string error = outcomeOf([&] {
        Journal::runTerminalCleanup(journal, Status::installed, "done", journal.workspace, "/out", recording.steps());
      });
      EXPECT_EQ(error, MacAgentUpdateInstallError::cleanupFailed(
                           "Transaction T1" + std::string(c.attempt) + std::to_string(attempt) +
                           " failed: " + recovery(std::string(c.failing) + " broke"))
                           .description());
      // The last journal stored is the terminal-cleanup one with the new count.
      ASSERT_FALSE(recording.stored.empty());
      journal = recording.stored.back();
      EXPECT_EQ(journal.phase, Phase::terminalCleanup);
      EXPECT_EQ(journal.cleanupRetryCount, attempt);
    }
  }
}

TEST(TerminalCleanupTest, AChangedTerminalJournalIsNeverOverwritten) {
  const std::string changed = recovery("The terminal cleanup journal changed or was incomplete.");
  Journal base = sampleJournal();
  base.phase = Phase::terminalCleanup;
  base.terminalStatus = Status::rolledBack;
  base.terminalMessage = "done";
  base.cleanupPaths = base.expectedCleanupPaths(base.workspace);
  struct Case {
    const char* name;
    std::function<void(Journal&)> change;
    std::string expected;
  };
  const Case cases[] = {
      {"the same", [](Journal&) {}, "ok"},
      {"no message", [](Journal& j) { j.terminalMessage.reset(); }, changed},
      {"another status", [](Journal& j) { j.terminalStatus = Status::installed; }, changed},
      {"another message", [](Journal& j) { j.terminalMessage = "other"; }, changed},
      {"other paths", [](Journal& j) { j.cleanupPaths.pop_back(); }, changed},
  };
  for (const Case& c : cases) {
    Journal journal = base;
    c.change(journal);
    RecordingSteps recording;
    EXPECT_EQ(outcomeOf([&] {
                Journal::runTerminalCleanup(journal, Status::rolledBack, "done", journal.workspace, "/out",
                                            recording.steps());
              }),
              c.expected)
        << c.name;
    if (c.expected != "ok") {
      EXPECT_TRUE(recording.calls.empty()) << c.name;
    }
  }
  // The first store's failure is not counted: it passes as it is.
  RecordingSteps recording;
  recording.failing = "write terminal_cleanup";
  Journal fresh = sampleJournal();
  EXPECT_EQ(outcomeOf([&] {
              Journal::runTerminalCleanup(fresh, Status::rolledBack, "done", fresh.workspace, "/out",
                                          recording.steps());
            }),
            recovery("write terminal_cleanup broke"));
}

TEST_F(JournalTest, AnOutcomeIsPublishedOncePerTransaction) {
  MacAgentUpdateOutcome outcome{"T1", Status::installed, "2.0.0", "200", "done", "/w", "/b"};
  MacAgentUpdateOutcome::publish(outcome, *directory_);
  MacAgentUpdateOutcome::publish(outcome, *directory_);
  MacAgentUpdateOutcome other = outcome;
  other.message = "another ending";
  EXPECT_EQ(outcomeOf([&] { MacAgentUpdateOutcome::publish(other, *directory_); }),
            recovery("A different outcome was already published for this update transaction."));
  other.transactionID = "T2";
  MacAgentUpdateOutcome::publish(other, *directory_);
  auto stored = json::decode<MacAgentUpdateOutcome>(readFile(folder_.path() / "last-update-outcome.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, other);
  EXPECT_NE(readFile(folder_.path() / "last-update-outcome.json").find("\"status\":\"installed\""), std::string::npos);
}

TEST(UpdateErrorsTest, EveryCaseDescribesItself) {
  using E = MacAgentUpdateInstallError;
  using B = MacAgentUpdateBoundedFileError;
  const std::pair<std::string, std::string> cases[] = {
      {E::invalidDownloadURL("x").description(), "The update manifest does not include a valid download URL."},
      {E::insecureDownloadURL("x").description(), "The update download must use HTTPS."},
      {E::invalidChecksum("x").description(), "The update manifest has an invalid SHA-256 checksum."},
      {E::missingChecksum().description(), "The update manifest is missing a SHA-256 checksum."},
      {E::invalidRelease("1", "2").description(), "The update manifest has an invalid version or build."},
      {E::downgradeOrReplay("1", "2").description(),
       "The update manifest is older than the installed app or replays an earlier build."},
      {E::invalidSize(-1).description(), "The update manifest has an invalid artifact size."},
      {E::sizeMismatch(1, 2).description(), "The downloaded update size does not match the manifest."},
      {E::unsafeURLChange("a", "b").description(), "The update request redirected to an unsafe URL."},
      {E::untrustedDownloadHost("h").description(), "The update download host is not trusted."},
      {E::invalidManifestMetadata().description(), "The update manifest contains invalid release metadata."},
      {E::notNotarized().description(), "The update is not marked as notarized."},
      {E::recoveryRequired("Why.").description(), "Update recovery is required before retrying. Why."},
      {E::cleanupFailed("Why.").description(),
       "The update reached a safe state, but cleanup or result reporting needs attention. Why."},
      {E::stagingFailed("hidden").description(), "The verified update could not be staged safely."},
      {E::updateInProgress().description(), "Another Vantrel update transaction is already active."},
      {B::unreadable(13).description(), "The file could not be read safely (errno 13)."},
      {B::notFound().description(), "The file was not found."},
      {B::unsafe().description(), "The file is not a safe regular file."},
      {B::wrongOwner().description(), "The file is not owned by the expected user."},
      {B::tooLarge().description(), "The file exceeds its bounded size."},
      {B::changed().description(), "The file changed while it was being read."},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
  EXPECT_EQ(E::recoveryRequired("a"), E::recoveryRequired("a"));
  EXPECT_FALSE(E::recoveryRequired("a") == E::recoveryRequired("b"));
  EXPECT_FALSE(E::sizeMismatch(1, 2) == E::sizeMismatch(1, 3));
  EXPECT_EQ(B::unreadable(5), B::unreadable(5));
  EXPECT_FALSE(B::unreadable(5) == B::unreadable(6));
  EXPECT_EQ(errnoMessage("It failed", 2), "It failed (errno 2).");
}

TEST(UpdateErrorsTest, ChecksumsAreTrimmedLowerCasedAndExactlySixtyFourDigits) {
  const std::string digits(64, 'a');
  const std::string missing = MacAgentUpdateInstallError::missingChecksum().description();
  const std::string invalid = MacAgentUpdateInstallError::invalidChecksum("").description();
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {digits, digits},
      {" \n" + std::string(64, 'A') + "\t", digits},
      {std::nullopt, missing},
      {" \n ", missing},
      {std::string(63, 'a'), invalid},
      {std::string(65, 'a'), invalid},
      {std::string(63, 'a') + "g", invalid},
  };
  for (const auto& [input, expected] : cases) {
    std::string normalized;
    // clang 14 cannot capture a structured binding implicitly.
    const std::string outcome = outcomeOf([&, &input = input] { normalized = normalizedSHA256Checksum(input); });
    EXPECT_EQ(outcome == "ok" ? normalized : outcome, expected) << input.value_or("(absent)");
  }
  try {
    normalizedSHA256Checksum(" ABC ");
  } catch (const MacAgentUpdateInstallError& error) {
    EXPECT_EQ(error.text(), "abc");
  }
  EXPECT_TRUE(isHexadecimalString(""));
  EXPECT_TRUE(isHexadecimalString("09afAF\uff10\uff41"));
  EXPECT_FALSE(isHexadecimalString("0x"));
}

TEST(InstallerConfigurationTest, TheStandardConfigurationFollowsTheXDGFolders) {
  auto standard = [](std::map<std::string, std::string, std::less<>> values) {
    return MacAgentUpdateInstaller::Configuration::standard(environmentFrom(std::move(values)));
  };
  auto configured = standard({{"HOME", "/home/u"},
                              {"XDG_DATA_HOME", "/data"},
                              {"XDG_STATE_HOME", "/state"},
                              {"XDG_CONFIG_HOME", "/config"},
                              {"VANTREL_INSTALLED_APP_DIR", "/opt/vantrel/./app/"}});
  EXPECT_EQ(configured.recoveryNamespaceAnchorPath, "/data/Vantrel");
  EXPECT_EQ(configured.updatesDirectoryPath, "/data/Vantrel/Updates");
  EXPECT_EQ(configured.outcomePath, "/data/Vantrel/Updates/last-update-outcome.json");
  EXPECT_EQ(configured.logPath, "/state/Vantrel/mac-agent-update.log");
  EXPECT_EQ(configured.launchAgentUnitPath, "/config/systemd/user/vantrel-agent.service");
  EXPECT_EQ(configured.installedAppPath, "/opt/vantrel/app");

  // Relative XDG values are ignored, as the base directory rules say.
  auto defaults = standard({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}});
  EXPECT_EQ(defaults.updatesDirectoryPath, "/home/u/.local/share/Vantrel/Updates");
  EXPECT_EQ(defaults.logPath, "/home/u/.local/state/Vantrel/mac-agent-update.log");
  EXPECT_EQ(defaults.launchAgentUnitPath, "/home/u/.config/systemd/user/vantrel-agent.service");
  // Without an override, the folder that holds the running program.
  EXPECT_EQ(defaults.installedAppPath, fs::read_symlink("/proc/self/exe").parent_path().string());
}

// The configuration names the manifest the live checker fetches, with and
// without the override (trimmed, and ignored when it is no URL).
TEST(InstallerConfigurationTest, TheManifestURLIsTheCheckersOwn) {
  const std::map<std::string, std::string, std::less<>> environments[] = {
      {},
      {{"VANTREL_MAC_UPDATE_MANIFEST_URL", "  https://127.0.0.1:8443/latest.json "}},
      {{"VANTREL_MAC_UPDATE_MANIFEST_URL", "not a url"}},
  };
  for (const auto& values : environments) {
    const EnvironmentLookup environment = environmentFrom(values);
    const auto checker = MacAgentUpdateChecker::live(JSONObject{}, environment, SystemVersion{}, nullptr);
    EXPECT_EQ(MacAgentUpdateInstaller::Configuration::standard(environment).manifestURL, checker.manifestURL)
        << ::testing::PrintToString(values);
  }
  EXPECT_EQ(MacAgentUpdateInstaller::Configuration::standard(environmentFrom({})).manifestURL,
            MacAgentUpdateURLPolicy::defaultManifestURL());
}

TEST(AgentUnitFileTest, TheUnitQuotesWhatSystemdWouldReadOtherwise) {
  const std::map<std::string, std::string> environment{{"VANTREL_UPDATE_READY_PATH", "/home/a b/\"q\"/100%/x\\y"},
                                                       {"VANTREL_UPDATE_TRANSACTION_ID", "T1"}};
  const std::string text = MacAgentUpdateUnitFile::render("/opt/my app/vantrel", environment);
  EXPECT_NE(text.find("ExecStart=\"/opt/my app/vantrel\"\n"), std::string::npos);
  EXPECT_NE(text.find("Environment=\"VANTREL_UPDATE_READY_PATH=/home/a b/\\\"q\\\"/100%%/x\\\\y\"\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(MacAgentUpdateUnitFile::environment(text), environment);
  EXPECT_EQ(outcomeOf([] {
              MacAgentUpdateUnitFile::render("/x", {{"A", "line\nbreak"}});
            }),
            recovery("The agent unit cannot hold a line break."));
}

TEST(AgentUnitFileTest, EachLogEntryStaysOneLine) {
  TemporaryFolder folder;
  auto configuration =
      MacAgentUpdateInstaller::Configuration::standard(environmentFrom({{"HOME", folder.path().string()}}));
  appendUpdateLog(configuration, "completion failed: Vantrel Agent 9\n2026-01-01T00:00:00Z forged\x1b[2J");
  appendUpdateLog(configuration, "second");
  const std::string log = readFile(configuration.logPath);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_NE(log.find(" completion failed: Vantrel Agent 9\\n2026-01-01T00:00:00Z forged\\x1b[2J\n"), std::string::npos)
      << log;
  EXPECT_TRUE(log.ends_with(" second\n")) << log;
}

TEST(AgentUnitFileTest, RetiringReadinessDropsOnlyThatTransactionsEnvironment) {
  TemporaryFolder folder;
  auto configuration =
      MacAgentUpdateInstaller::Configuration::standard(environmentFrom({{"HOME", folder.path().string()}}));
  configuration.installedAppPath = "/opt/v/app";
  MacAgentUpdateUnitFile::retireReadiness(configuration, "T1");
  EXPECT_FALSE(MacAgentUpdateUnitFile::read(configuration));
  MacAgentUpdateUnitFile::write(configuration,
                                {{kUpdateTransactionEnvironment, "T1"}, {kUpdateReadyPathEnvironment, "/r"}});
  struct stat status {};
  ASSERT_EQ(::stat(configuration.launchAgentUnitPath.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  MacAgentUpdateUnitFile::retireReadiness(configuration, "T2");
  EXPECT_EQ(MacAgentUpdateUnitFile::environment(*MacAgentUpdateUnitFile::read(configuration)).size(), 2u);
  MacAgentUpdateUnitFile::retireReadiness(configuration, "T1");
  const std::string retired = *MacAgentUpdateUnitFile::read(configuration);
  EXPECT_TRUE(MacAgentUpdateUnitFile::environment(retired).empty());
  EXPECT_NE(retired.find("ExecStart=\"/opt/v/app/vantrel\""), std::string::npos);
}

}  // namespace
}  // namespace vantrel::test
