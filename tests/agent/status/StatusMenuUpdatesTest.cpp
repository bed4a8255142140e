// The update section: the first automatic check after the outcome monitor,
// manual checks and downloads, and outcomes reported, acknowledged and
// blocking delivery while recovery needs it.
#include "agent/status/UpdateBanner.h"
#include "agent/update/RecoveryLock.h"
#include "agent/update/UpdateCheck.h"
#include "tests/agent/status/StatusMenuControllerFixture.h"

namespace vantrel::test {
namespace {

using I = StatusMenuItem;
using Observation = MacAgentUpdateOutcomeObservation;
using Discovery = MacAgentManualDeliveryDiscovery;
using namespace std::chrono_literals;

Observation ready(std::string transaction, MacAgentUpdateOutcome::Status status, std::string message = "") {
  MacAgentUpdateOutcomeReport report;
  report.outcome.transactionID = std::move(transaction);
  report.outcome.status = status;
  report.outcome.version = "1.1.0";
  report.outcome.build = "110";
  report.outcome.message = std::move(message);
  return Observation::ready(std::move(report));
}

Discovery available() { return availableDiscovery("1.2.0", "120", "https://updates.vantrel.app/Vantrel-1.2.0.dmg"); }

class StatusMenuUpdatesTest : public StatusMenuControllerFixture {};

TEST_F(StatusMenuUpdatesTest, NoUpdateHistoryStartsTheFirstAutomaticCheckAndArmsTheDailyTimer) {
  start();
  EXPECT_EQ(delivery_.discovers, 1);
  EXPECT_EQ(item(I::updateStatus).title, "Updates: Current 1.0.0 (100)");
  EXPECT_TRUE(item(I::checkForUpdates).enabled);
  EXPECT_TRUE(controller_->updateCheckTimerArmed());
  EXPECT_TRUE(desktop_.alerts.empty());  // automatic checks never alert
  // A day at once: every timer fires once, instead of each of its ticks.
  clock_.advance(86400s);
  settle();
  EXPECT_EQ(delivery_.discovers, 2);
}

TEST_F(StatusMenuUpdatesTest, AutoCheckOffShowsItAndArmsNothing) {
  (void)settings_.setBool(statusSettings::kAutoCheckUpdates, false);
  (void)settings_.setBool(statusSettings::kAutoInstallUpdates, true);
  start();
  EXPECT_EQ(item(I::updateStatus).title, "Updates: Auto-check off");
  EXPECT_EQ(delivery_.discovers, 0);
  EXPECT_FALSE(controller_->updateCheckTimerArmed());
  EXPECT_EQ(item(I::autoCheckUpdates).checked, std::optional<bool>(false));
  // Installing by itself is never honoured.
  EXPECT_EQ(settings_.getBool(statusSettings::kAutoInstallUpdates), std::optional<bool>(false));
  controller_->perform(I::autoCheckUpdates);
  settle();
  EXPECT_EQ(delivery_.discovers, 1);
  EXPECT_TRUE(controller_->updateCheckTimerArmed());
}

TEST_F(StatusMenuUpdatesTest, ANewerReleaseIsOfferedAndItsDownloadRevalidated) {
  start();
  delivery_.discoveries.push_back(available());
  controller_->perform(I::checkForUpdates);
  settle();
  EXPECT_EQ(item(I::updateStatus).title, "Update Available: 1.2.0 (120)");
  EXPECT_EQ(item(I::downloadUpdate).title, "Download 1.2.0 (120) Manually");
  EXPECT_FALSE(item(I::downloadUpdate).hidden);
  ASSERT_EQ(desktop_.alertTitles(), (std::vector<std::string>{"Vantrel Agent Version 1.2.0 (120) is available."}));
  EXPECT_EQ(desktop_.alerts[0].alert.buttons, (std::vector<std::string>{"Download DMG", "Not Now"}));
  desktop_.answer(0);
  settle();
  ASSERT_EQ(desktop_.opened.size(), 1u);
  EXPECT_EQ(desktop_.opened[0].url, "https://updates.vantrel.app/Vantrel.dmg");
  desktop_.opened[0].completion(true, std::nullopt);
  EXPECT_EQ(item(I::updateStatus).title, "Manual Update Download Opened");
  ASSERT_TRUE(plane_.updateDiagnostic);
  EXPECT_EQ(plane_.updateDiagnostic->phase, "manual_download_opened");

  // An address that fails the policy is never opened.
  delivery_.downloadURL = Unexpected{std::string("The download must use the manifest's origin.")};
  controller_->perform(I::downloadUpdate);
  settle();
  EXPECT_EQ(desktop_.opened.size(), 1u);
  EXPECT_EQ(item(I::updateStatus).title, "Updates: Unsafe Download Rejected");
  EXPECT_TRUE(item(I::downloadUpdate).hidden);
}

TEST_F(StatusMenuUpdatesTest, ANewerCheckReplacesOneStillWaiting) {
  (void)settings_.setBool(statusSettings::kAutoCheckUpdates, false);
  start();
  delivery_.holdDiscover = true;
  controller_->perform(I::checkForUpdates);
  settle();
  controller_->startUpdateCheck(false);
  settle();
  ASSERT_EQ(delivery_.releaseDiscover.size(), 2u);
  delivery_.discoveries = {available(), Discovery{Discovery::Kind::failed, {}, {}, {}, {}, "offline", {}}};
  delivery_.releaseDiscover[0]();
  settle();
  EXPECT_EQ(item(I::updateStatus).title, "Updates: Checking");
  delivery_.releaseDiscover[1]();
  settle();
  EXPECT_EQ(item(I::updateStatus).title, "Updates: Check Failed");
  EXPECT_EQ(desktop_.alertTitles(), (std::vector<std::string>{"Could not check for updates."}));
}

TEST_F(StatusMenuUpdatesTest, AnInstalledOutcomeIsShownThenAcknowledgedAfterTheAlert) {
  observations_ = {ready("T1", MacAgentUpdateOutcome::Status::installed)};
  start();
  EXPECT_EQ(item(I::updateStatus).title, "Updated to 1.1.0 (110)");
  EXPECT_TRUE(controller_->updateDeliveryBlockedForRecovery());
  ASSERT_EQ(desktop_.alertTitles(), (std::vector<std::string>{"Vantrel updated successfully."}));
  EXPECT_TRUE(acknowledged.empty());
  desktop_.answer(0);
  settle();
  EXPECT_EQ(acknowledged, (std::vector<std::string>{"T1"}));
  EXPECT_FALSE(controller_->updateDeliveryBlockedForRecovery());
  EXPECT_TRUE(item(I::updateRecoveryLog).hidden);
  EXPECT_TRUE(controller_->updateCheckTimerArmed());
  EXPECT_EQ(delivery_.discovers, 0);  // armed without an immediate check
  EXPECT_EQ(plane_.updateDiagnostic->phase, "outcome_installed");
  EXPECT_EQ(controller_->menu().tooltip, "Updated to 1.1.0 (110)");
}

TEST_F(StatusMenuUpdatesTest, ARolledBackOutcomeKeepsTheRecoveryLogItem) {
  observations_ = {ready("T2", MacAgentUpdateOutcome::Status::rolledBack, "The new version did not start.")};
  start();
  ASSERT_EQ(desktop_.alertTitles(), (std::vector<std::string>{"Vantrel restored the previous version."}));
  EXPECT_EQ(desktop_.alerts[0].alert.message,
            "The 1.1.0 (110) update was not kept. The new version did not start. If update recovery blocks the "
            "download or another retry, inspect ~/.local/state/Vantrel/mac-agent-update.log before retrying.");
  desktop_.answer(0);
  settle();
  EXPECT_EQ(acknowledged, (std::vector<std::string>{"T2"}));
  EXPECT_FALSE(item(I::updateRecoveryLog).hidden);
  EXPECT_TRUE(item(I::updateRecoveryLog).enabled);
}

TEST_F(StatusMenuUpdatesTest, UnknownAndRecoveryRequiredOutcomesAreNeverAcknowledged) {
  observations_ = {ready("unknown", MacAgentUpdateOutcome::Status::installed)};
  start();
  desktop_.answer(0);
  settle();
  EXPECT_TRUE(acknowledged.empty());
  EXPECT_FALSE(controller_->updateDeliveryBlockedForRecovery());

  controller_.reset();
  desktop_.alerts.clear();
  observations_ = {ready("T3", MacAgentUpdateOutcome::Status::recoveryRequired)};
  start();
  EXPECT_EQ(item(I::updateStatus).title, "Update Recovery Required");
  desktop_.answer(0);
  settle();
  EXPECT_TRUE(acknowledged.empty());
  EXPECT_TRUE(controller_->updateDeliveryBlockedForRecovery());
  EXPECT_FALSE(item(I::checkForUpdates).enabled);
  EXPECT_FALSE(controller_->updateCheckTimerArmed());
  // The check mark still moves; nothing is checked or armed.
  controller_->perform(I::autoCheckUpdates);
  EXPECT_EQ(item(I::autoCheckUpdates).checked, std::optional<bool>(false));
  EXPECT_EQ(delivery_.discovers, 0);
}

TEST_F(StatusMenuUpdatesTest, APendingTransactionBlocksUntilItPublishesItsOutcome) {
  observations_ = {Observation::pending(std::string("T4")), Observation::pending(std::string("T4")),
                   ready("T4", MacAgentUpdateOutcome::Status::installed)};
  start();
  EXPECT_EQ(item(I::updateStatus).title, "Update Recovery Pending");
  EXPECT_TRUE(desktop_.alerts.empty());  // a pending transaction shows no alert
  ASSERT_TRUE(controller_->updateRecoveryState().blockedRecoveryGate());
  advance(100ms);
  advance(100ms);
  EXPECT_EQ(item(I::updateStatus).title, "Updated to 1.1.0 (110)");
  desktop_.answer(0);
  settle();
  EXPECT_EQ(acknowledged, (std::vector<std::string>{"T4"}));
  EXPECT_FALSE(controller_->updateRecoveryState().blockedRecoveryGate());
}

TEST_F(StatusMenuUpdatesTest, AStateThatCannotBeReadBlocksDeliveryWithItsReason) {
  observationFailure = "The updater state directory is unsafe: not owned by this user";
  start();
  EXPECT_EQ(item(I::updateStatus).title, "Update Recovery Required");
  ASSERT_EQ(desktop_.alertTitles(), (std::vector<std::string>{"Vantrel needs update recovery."}));
  EXPECT_TRUE(desktop_.alerts[0].alert.message.ends_with(
      "before retrying. The updater state directory is unsafe: not owned by this user"));
  desktop_.answer(0);
  settle();
  EXPECT_EQ(plane_.updateDiagnostic->phase, "outcome_read_failed");
  EXPECT_EQ(plane_.updateDiagnostic->detail, std::optional<std::string>("MacAgentUpdateOutcomeStore"));
  const auto& gate = controller_->updateRecoveryState().blockedRecoveryGate();
  ASSERT_TRUE(gate);
  EXPECT_EQ(gate->kind, MacAgentManualDeliveryGate::Kind::unreadable);
}

TEST_F(StatusMenuUpdatesTest, APendingTransactionThatVanishesIsReportedLost) {
  observations_ = {Observation::pending(std::string("T5")), Observation::none()};
  start();
  advance(100ms);
  EXPECT_EQ(item(I::updateStatus).title, "Update Recovery Required");
  ASSERT_FALSE(desktop_.alerts.empty());
  EXPECT_TRUE(
      desktop_.alerts[0].alert.message.ends_with("Transaction T5 lost both ownership and its durable outcome."));
}

TEST_F(StatusMenuUpdatesTest, ADailyCheckThatMeetsAPendingTransactionStaysSilent) {
  start();
  Discovery blocked;
  blocked.kind = Discovery::Kind::blocked;
  blocked.gate = MacAgentManualDeliveryGate::blocked(Observation::pending(std::string("T6")));
  delivery_.discoveries.push_back(blocked);
  observations_ = {Observation::pending(std::string("T6")), ready("T6", MacAgentUpdateOutcome::Status::installed)};
  // A day at once: every timer fires once, instead of each of its ticks.
  clock_.advance(86400s);
  settle();
  EXPECT_EQ(item(I::updateStatus).title, "Update Recovery Pending");
  advance(100ms);
  EXPECT_EQ(item(I::updateStatus).title, "Updated to 1.1.0 (110)");
  EXPECT_TRUE(desktop_.alerts.empty());
  EXPECT_EQ(acknowledged, (std::vector<std::string>{"T6"}));
}

TEST_F(StatusMenuUpdatesTest, TheRecoveryLogThatIsNotThereYetSaysSo) {
  observations_ = {ready("T7", MacAgentUpdateOutcome::Status::rolledBack)};
  start();
  desktop_.answer(0);
  settle();
  controller_->perform(I::updateRecoveryLog);
  ASSERT_EQ(desktop_.opened.size(), 1u);
  EXPECT_EQ(desktop_.opened[0].url, "/home/owner/.local/state/Vantrel/mac-agent-update.log");
  desktop_.opened[0].completion(false, std::nullopt);
  ASSERT_EQ(desktop_.alertTitles(), (std::vector<std::string>{"Could not open the update recovery log."}));
  EXPECT_TRUE(desktop_.alerts[0].alert.message.ends_with(" The log is not available yet."));
}

TEST_F(StatusMenuUpdatesTest, StoppingTheMonitorDuringAnAlertLeavesTheMenuAlone) {
  observations_ = {ready("T8", MacAgentUpdateOutcome::Status::installed)};
  start();
  controller_->stopUpdateOutcomeMonitor();
  desktop_.answer(0);
  settle();
  // The acknowledgement of a stopped monitor still runs, but the block stays.
  EXPECT_EQ(acknowledged, (std::vector<std::string>{"T8"}));
  EXPECT_TRUE(controller_->updateDeliveryBlockedForRecovery());
}

// Quit stops the monitor and waits for its run: an outcome on the screen is
// acknowledged before the services go, but an unanswered one holds quit for
// a bounded time only.
TEST_F(StatusMenuUpdatesTest, QuitGoesOnOnceTheMonitorsRunIsOver) {
  observations_ = {ready("T9", MacAgentUpdateOutcome::Status::installed)};
  start();
  ASSERT_EQ(desktop_.alerts.size(), 1u);
  std::optional<std::vector<std::string>> acknowledgedAtQuit;
  controller_->stopUpdateOutcomeMonitorThen([&] { acknowledgedAtQuit = acknowledged; });
  settle();
  EXPECT_FALSE(acknowledgedAtQuit) << "quit went on while the outcome was on the screen";
  desktop_.answer(0);
  settle();
  EXPECT_EQ(acknowledgedAtQuit, (std::vector<std::string>{"T9"}));
}

TEST_F(StatusMenuUpdatesTest, AnUnansweredOutcomeHoldsQuitForABoundedTime) {
  observations_ = {ready("T10", MacAgentUpdateOutcome::Status::installed)};
  start();
  int went = 0;
  controller_->stopUpdateOutcomeMonitorThen([&] { ++went; });
  advance(StatusMenuController::kQuitMonitorWait - 1ms);
  EXPECT_EQ(went, 0);
  advance(1ms);
  EXPECT_EQ(went, 1);
  // The late answer does not run quit's next step again.
  desktop_.answer(0);
  settle();
  EXPECT_EQ(went, 1);
}

// The menu over the agent's own coordinator and checker: the manifest is
// fetched through the checker, the gate read through the window's read-only
// observation of an update state that is not there yet.
class StatusMenuRealUpdatesTest : public StatusMenuControllerFixture {
 protected:
  StatusMenuRealUpdatesTest() {
    environment_["XDG_STATE_HOME"] = (dir_.path() / "state").string();
    environment_["XDG_DATA_HOME"] = (dir_.path() / "data").string();
    auto checker = std::make_shared<MacAgentUpdateChecker>();
    checker->manifestURL = "https://updates.vantrel.test/downloads/mac-agent/latest.json";
    checker->currentVersion = "1.0.0";
    checker->currentBuild = "100";
    checker->currentSystemVersion = "6.1.0";
    checker->loadPayload = [this](std::string url) -> asio::awaitable<MacAgentUpdateChecker::HTTPPayload> {
      fetched.push_back(url);
      MacAgentUpdateChecker::HTTPPayload payload;
      payload.data = manifest;
      payload.statusCode = 200;
      payload.responseURL = url;
      co_return payload;
    };
    const auto configuration = MacAgentUpdateInstaller::Configuration::standard(environment());
    coordinator_ = makeManualDeliveryCoordinator(
        checker->manifestURL, [checker] { return checkForUpdates(checker); },
        [configuration] { return observeUpdateOutcomeForController(configuration); }, main_.asioExecutor());
    manualDelivery = coordinator_.get();
  }
  ~StatusMenuRealUpdatesTest() override {
    controller_.reset();
    settle();
  }

  static std::string release(const std::string& version, const std::string& build) {
    return R"({"version":")" + version + R"(","build":")" + build +
           R"(","releaseDate":"2026-01-02T03:04:05Z","downloadURL":"https://updates.vantrel.test/downloads/Vantrel-)" +
           version + R"(.dmg","sha256":")" + std::string(64, 'b') +
           R"(","size":4096,"minimumSystemVersion":"1.0","notarized":true,"releaseNotes":["Faster."]})";
  }

  std::string manifest = release("1.5", "150");
  std::vector<std::string> fetched;
  std::unique_ptr<MacAgentManualDeliveryCoordinating> coordinator_;
};

TEST_F(StatusMenuRealUpdatesTest, TheFirstCheckOffersTheReleaseAndTheDailyOneFindsItCurrent) {
  start();
  EXPECT_EQ(fetched.size(), 1u);
  EXPECT_EQ(item(I::updateStatus).title, "Update Available: 1.5 (150)");
  EXPECT_EQ(item(I::downloadUpdate).title, "Download 1.5 (150) Manually");
  EXPECT_TRUE(controller_->updateCheckTimerArmed());
  // Nothing blocks delivery while no update state exists.
  EXPECT_FALSE(controller_->updateRecoveryState().blockedRecoveryGate());

  // A day later on virtual time, the manifest names the running release.
  manifest = release("1.0.0", "100");
  // Each jump fires a timer once rather than at each of its ticks.
  clock_.advance(std::chrono::hours(23));
  settle();
  EXPECT_EQ(fetched.size(), 1u);
  clock_.advance(std::chrono::hours(1));
  settle();
  EXPECT_EQ(fetched.size(), 2u);
  EXPECT_EQ(item(I::updateStatus).title, "Updates: Current 1.0.0 (100)");
  EXPECT_TRUE(desktop_.alerts.empty());  // automatic checks never alert
}

// A writer at work on the update state reads as pending without waiting
// for it: the check stops there and the gate is published for the window.
TEST_F(StatusMenuRealUpdatesTest, AWriterHoldingTheRecoveryLockBlocksTheCheckWithoutWaiting) {
  const auto configuration = MacAgentUpdateInstaller::Configuration::standard(environment());
  auto writer = MacAgentUpdateRecoveryLock::acquire(configuration, true, false);
  ASSERT_TRUE(writer);
  // The menu's own outcome monitor sees the same writer.
  observations_ = {MacAgentUpdateOutcomeObservation::pending(std::nullopt)};
  start();
  EXPECT_TRUE(fetched.empty());
  const auto& gate = controller_->updateRecoveryState().blockedRecoveryGate();
  ASSERT_TRUE(gate);
  EXPECT_EQ(*gate, MacAgentManualDeliveryGate::blocked(MacAgentUpdateOutcomeObservation::pending(std::nullopt)));
  EXPECT_EQ(item(I::updateStatus).title, "Update Recovery Pending");
}

}  // namespace
}  // namespace vantrel::test
