// The status menu's update section: the update line, the daily and manual
// checks, a validated manual download, and the outcome monitor that reports
// how an update ended, acknowledges it and blocks delivery while recovery
// needs it.
#include "agent/status/StatusMenuUpdates.h"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "agent/status/StatusSettings.h"
#include "agent/update/UpdateErrors.h"
#include "core/concurrency/AwaitCallback.h"
#include "core/concurrency/RunOn.h"
#include "core/concurrency/Tasks.h"
#include "core/util/ISO8601.h"

namespace vantrel {

namespace {
using I = StatusMenuItem;
using Observation = MacAgentUpdateOutcomeObservation;
using Gate = MacAgentManualDeliveryGate;
using Discovery = MacAgentManualDeliveryDiscovery;
}  // namespace

enum class MonitorDrain { idle, acknowledgedOutcome };

// One run of the outcome monitor: cancelled by its successor or by stop,
// and ended with its drain result, which a successor waits for.
struct UpdateMonitorRun {
  bool cancelled = false;
  bool previousRegistered = false;
  std::optional<MonitorDrain> result;
  std::vector<std::function<void(MonitorDrain)>> waiters;

  void finish(MonitorDrain drain) {
    if (result) return;
    result = drain;
    auto pending = std::move(waiters);
    for (auto& waiter : pending) waiter(drain);
  }
};

namespace {

asio::awaitable<MonitorDrain> drainOf(std::shared_ptr<UpdateMonitorRun> run) {
  if (run->result) co_return *run->result;
  co_return co_await awaitCallback<MonitorDrain>(
      [run](std::function<void(MonitorDrain)> resume) { run->waiters.push_back(std::move(resume)); });
}

struct LoadResult {
  std::optional<Observation> loaded;
  std::string failure;
};

}  // namespace

StatusMenuUpdates::StatusMenuUpdates(StatusMenuSite& site, Dependencies dependencies)
    : site_(site), d_(std::move(dependencies)), updateCheckTimer_(d_.main, d_.sleeper) {}

StatusMenuUpdates::~StatusMenuUpdates() { *alive_ = false; }

void StatusMenuUpdates::setUpdateLine(std::string text) { menu()[I::updateStatus].title = std::move(text); }

void StatusMenuUpdates::setUpdateDiagnostic(std::string phase, std::string detail) {
  d_.localControlPlane.setUpdateDiagnostic(
      LocalUserActionDiagnostic{std::move(phase), std::move(detail), VantrelISO8601::format(d_.clock.wallNow())});
}

void StatusMenuUpdates::refreshAutomaticUpdateMenuState() {
  menu()[I::autoCheckUpdates].checked = statusSettings::isAutomaticUpdateCheckEnabled(d_.settings);
  // Installing by itself is never honoured.
  if (statusSettings::isAutomaticUpdateInstallEnabled(d_.settings)) {
    (void)d_.settings.setBool(statusSettings::kAutoInstallUpdates, false);
  }
}

void StatusMenuUpdates::dropOffer() {
  availableUpdate_.reset();
  manualDownloadURL_.reset();
  menu()[I::downloadUpdate].hidden = true;
  menu()[I::downloadUpdate].enabled = false;
}

void StatusMenuUpdates::configureAutomaticUpdateChecks(bool runNow) {
  refreshAutomaticUpdateMenuState();
  if (!statusSettings::isAutomaticUpdateCheckEnabled(d_.settings)) {
    if (runNow) setUpdateLine("Updates: Auto-check off");
    menu()[I::checkForUpdates].enabled = true;
    updateCheckTimer_.stop();
    changed();
    return;
  }
  if (runNow) {
    setUpdateLine("Updates: Checking");
    menu()[I::checkForUpdates].enabled = false;
    refreshAutomaticUpdateMenuState();
    startUpdateCheck(true);
  } else {
    menu()[I::checkForUpdates].enabled = true;
  }
  updateCheckTimer_.start(kUpdateCheckInterval, [this] { startUpdateCheck(true); });
  changed();
}

void StatusMenuUpdates::startUpdateCheck(bool automatic) {
  // A newer check replaces the running one, which then does nothing more.
  spawn(runUpdateCheck(automatic, ++updateCheckGeneration_));
}

asio::awaitable<void> StatusMenuUpdates::runUpdateCheck(bool automatic, std::uint64_t generation) {
  auto alive = alive_;
  const std::uint64_t revision = updateRecoveryState_.revision();
  setUpdateLine("Updates: Checking");
  menu()[I::checkForUpdates].enabled = false;
  refreshAutomaticUpdateMenuState();
  changed();
  Discovery discovery = co_await d_.manualDelivery.discover();
  if (!*alive || generation != updateCheckGeneration_) co_return;
  if (updateRecoveryState_.revision() != revision) {
    dropOffer();
    changed();
    co_return;
  }
  applyUpdateDiscovery(discovery, automatic);
}

void StatusMenuUpdates::applyUpdateDiscovery(const Discovery& discovery, bool automatic) {
  menu()[I::checkForUpdates].enabled = true;
  switch (discovery.kind) {
    case Discovery::Kind::available: {
      availableUpdate_ = discovery.manifest;
      manualDownloadURL_ = discovery.url;
      const std::string label = releaseLabel(discovery.manifest.version, discovery.manifest.build);
      setUpdateLine("Update Available: " + label);
      menu()[I::downloadUpdate].title = "Download " + label + " Manually";
      menu()[I::downloadUpdate].hidden = false;
      menu()[I::downloadUpdate].enabled = true;
      changed();
      if (!automatic) presentAvailableUpdateAlert(discovery.manifest);
      return;
    }
    case Discovery::Kind::upToDate: {
      dropOffer();
      const std::string label = releaseLabel(discovery.currentVersion, discovery.currentBuild);
      setUpdateLine("Updates: Current " + label);
      changed();
      if (!automatic) alert("Vantrel Agent is up to date.", "This Mac is running version " + label + ".");
      return;
    }
    case Discovery::Kind::failed:
      dropOffer();
      setUpdateLine("Updates: Check Failed");
      changed();
      if (!automatic) alert("Could not check for updates.", discovery.text);
      return;
    case Discovery::Kind::rejected:
      dropOffer();
      setUpdateLine("Updates: Unsafe Download Rejected");
      changed();
      if (!automatic) alert("Could not validate the Mac Agent download.", discovery.text);
      return;
    case Discovery::Kind::blocked:
      changed();
      presentBlockedDelivery(discovery.gate, automatic);
      return;
  }
}

void StatusMenuUpdates::presentAvailableUpdateAlert(const MacAgentUpdateManifest& manifest) {
  StatusAlert available;
  available.title = "Vantrel Agent Version " + releaseLabel(manifest.version, manifest.build) + " is available.";
  available.message = "A newer Vantrel Agent build is available.\n\n" + d_.recoveryTexts.downloadInstructions;
  available.buttons = {"Download DMG", "Not Now"};
  d_.desktop.presentAlert(std::move(available), [this, alive = alive_](int button) {
    if (button != 0 || !*alive) return;
    spawn(performManualDownload());
  });
}

void StatusMenuUpdates::toggleAutoCheckUpdates() {
  statusSettings::setAutomaticUpdateCheckEnabled(d_.settings,
                                                 !statusSettings::isAutomaticUpdateCheckEnabled(d_.settings));
  if (!updateDeliveryBlockedForRecovery_) {
    configureAutomaticUpdateChecks(true);
  } else {
    refreshAutomaticUpdateMenuState();
    changed();
  }
}

asio::awaitable<void> StatusMenuUpdates::performManualDownload() {
  auto alive = alive_;
  if (!availableUpdate_ || !manualDownloadURL_) {
    setUpdateLine("Manual Update Download Unavailable");
    dropOffer();
    changed();
    alert("Could not validate the Mac Agent download.",
          "The update artifact must use the same exact HTTPS origin as the validated manifest.");
    co_return;
  }
  const MacAgentUpdateManifest manifest = *availableUpdate_;
  const std::uint64_t revision = updateRecoveryState_.revision();
  Gate gate = co_await d_.manualDelivery.currentGate();
  if (!*alive) co_return;
  if (updateRecoveryState_.revision() != revision) {
    dropOffer();
    changed();
    co_return;
  }
  if (gate.kind != Gate::Kind::allowed) {
    presentBlockedDelivery(gate, false);
    co_return;
  }
  auto url = d_.manualDelivery.manualDownloadURL(manifest);
  if (!url) {
    dropOffer();
    setUpdateLine("Updates: Unsafe Download Rejected");
    changed();
    alert("Could not validate the Mac Agent download.", url.error());
    co_return;
  }
  if (!updateRecoveryState_.publishBlockedRecoveryGate(std::nullopt, revision)) {
    dropOffer();
    changed();
    co_return;
  }
  const std::string address = *url;
  d_.desktop.openURL(address, [this, alive = alive_, address](bool success, std::optional<std::string> message) {
    if (*alive) handleManualDownloadOpenResult(success, std::move(message), address);
  });
}

void StatusMenuUpdates::handleManualDownloadOpenResult(bool success, std::optional<std::string> message,
                                                       std::string url) {
  if (success) {
    setUpdateLine("Manual Update Download Opened");
    menu().tooltip = "Manual Update Download Opened";
    changed();
    alert("Finish the manual update.", d_.recoveryTexts.downloadInstructions);
    setUpdateDiagnostic("manual_download_opened", "mac_agent_update");
    return;
  }
  setUpdateLine("Could Not Open Update Download");
  menu().tooltip = "Could Not Open Update Download";
  changed();
  alert("Could not open the Mac Agent download.", message.value_or(url));
}

bool StatusMenuUpdates::presentBlockedDelivery(const Gate& gate, bool silent) {
  if (gate.kind == Gate::Kind::unreadable) {
    spawn(applyOutcomeLoadFailure(gate.text, silent));
    return false;
  }
  if (gate.kind == Gate::Kind::allowed || gate.observation.kind == Observation::Kind::none) return true;
  if (gate.observation.kind == Observation::Kind::pending) {
    enterUpdateRecoveryBlock(gate);
    setUpdateLine("Update Recovery Pending");
    changed();
    if (!silent) alert("Finish update recovery before downloading.", gateMessage(gate, d_.recoveryTexts));
    startUpdateOutcomeMonitor(silent, gate.observation);
    return false;
  }
  enterUpdateRecoveryBlock(gate);
  changed();
  startUpdateOutcomeMonitor(silent, std::nullopt);
  return false;
}

void StatusMenuUpdates::enterUpdateRecoveryBlock(std::optional<Gate> gate) {
  resetUpdateRecoveryPresentation();
  updateDeliveryBlockedForRecovery_ = true;
  if (gate) updateRecoveryState_.publishBlockedRecoveryGate(gate);
  menu()[I::updateRecoveryLog].hidden = false;
  menu()[I::updateRecoveryLog].enabled = true;
  ++updateCheckGeneration_;  // the running check gives up
  updateCheckTimer_.stop();
  refreshAutomaticUpdateMenuState();
  menu()[I::checkForUpdates].enabled = false;
  changed();
}

void StatusMenuUpdates::resetUpdateRecoveryPresentation() {
  dropOffer();
  menu()[I::updateRecoveryLog].hidden = true;
  menu()[I::updateRecoveryLog].enabled = false;
  updateDeliveryBlockedForRecovery_ = false;
  updateRecoveryState_.publishBlockedRecoveryGate(std::nullopt);
}

bool StatusMenuUpdates::releaseUpdateRecoveryBlockIfUnchanged(const MacAgentUpdateOutcomeReport& report,
                                                              std::uint64_t revision) {
  if (!updateRecoveryState_.publishBlockedRecoveryGate(std::nullopt, revision)) return false;
  dropOffer();
  updateDeliveryBlockedForRecovery_ = false;
  const bool rolledBack = report.outcome.status == MacAgentUpdateOutcome::Status::rolledBack;
  menu()[I::updateRecoveryLog].hidden = !rolledBack;
  menu()[I::updateRecoveryLog].enabled = rolledBack;
  refreshAutomaticUpdateMenuState();
  changed();
  return true;
}

void StatusMenuUpdates::startUpdateOutcomeMonitor(bool silent, std::optional<Observation> initial) {
  const bool previousRegistered = updateOutcomeMonitorID_.has_value();
  std::shared_ptr<UpdateMonitorRun> previous = updateOutcomeRun_;
  if (previous) previous->cancelled = true;
  const std::uint64_t id = ++nextMonitorID_;
  updateOutcomeMonitorID_ = id;
  auto run = std::make_shared<UpdateMonitorRun>();
  run->previousRegistered = previousRegistered;
  updateOutcomeRun_ = run;
  spawn(runUpdateOutcomeMonitor(id, silent, std::move(initial), std::move(previous), run));
}

void StatusMenuUpdates::stopUpdateOutcomeMonitor() {
  updateOutcomeMonitorID_.reset();
  if (updateOutcomeRun_) updateOutcomeRun_->cancelled = true;
  updateOutcomeRun_.reset();
}

asio::awaitable<void> StatusMenuUpdates::stopUpdateOutcomeMonitorAndWait() {
  auto alive = alive_;
  updateOutcomeMonitorID_.reset();
  if (auto run = updateOutcomeRun_) {
    run->cancelled = true;
    co_await drainOf(run);
    if (!*alive) co_return;
    updateOutcomeRun_.reset();
  }
}

asio::awaitable<void> StatusMenuUpdates::runUpdateOutcomeMonitor(std::uint64_t id, bool silent,
                                                                 std::optional<Observation> initial,
                                                                 std::shared_ptr<UpdateMonitorRun> previous,
                                                                 std::shared_ptr<UpdateMonitorRun> run) {
  auto alive = alive_;
  std::optional<std::string> tracked;
  bool pendingSeen = false;
  bool acknowledgedEarlier = false;
  if (initial && initial->kind == Observation::Kind::pending) {
    tracked = initial->transactionID;
    pendingSeen = true;
  }
  if (previous) {
    const MonitorDrain drain = co_await drainOf(previous);
    if (!*alive) co_return;
    acknowledgedEarlier = initial && initial->kind == Observation::Kind::pending && !initial->transactionID &&
                          run->previousRegistered && drain == MonitorDrain::acknowledgedOutcome;
  }
  auto current = [&] { return *alive && !run->cancelled && updateOutcomeMonitorID_ == id; };
  auto end = [&](MonitorDrain drain) { run->finish(drain); };
  auto endOwned = [&](MonitorDrain drain) {
    updateOutcomeMonitorID_.reset();
    end(drain);
  };
  bool firstLook = true;
  for (;;) {
    if (!current()) {
      end(firstLook && acknowledgedEarlier ? MonitorDrain::acknowledgedOutcome : MonitorDrain::idle);
      co_return;
    }
    firstLook = false;
    std::function<LoadResult()> look = [observer = d_.updateOutcomeObserver]() -> LoadResult {
      try {
        return LoadResult{observer ? observer() : Observation::none(), {}};
      } catch (const std::exception& error) {
        return LoadResult{std::nullopt, updateErrorDescription(error)};
      }
    };
    auto looking = runOn<LoadResult>(d_.background, std::move(look));
    LoadResult result = co_await std::move(looking);
    if (!current()) {
      end(MonitorDrain::idle);
      co_return;
    }
    if (!result.loaded) {
      co_await applyOutcomeLoadFailure(result.failure, silent);
      if (*alive && updateOutcomeMonitorID_ == id) updateOutcomeMonitorID_.reset();
      end(MonitorDrain::idle);
      co_return;
    }
    const Observation observation = *result.loaded;
    if (observation.kind == Observation::Kind::pending) {
      if (observation.transactionID) {
        if (tracked && *tracked != *observation.transactionID) {
          updateOutcomeMonitorID_.reset();
          std::string changedText = "Pending update transaction changed from " + *tracked + " to " +
                                    *observation.transactionID + " before a durable outcome was published.";
          co_await applyOutcomeLoadFailure(std::move(changedText), silent);
          end(MonitorDrain::idle);
          co_return;
        }
        tracked = observation.transactionID;
        acknowledgedEarlier = false;
      }
      if (!pendingSeen) {
        enterUpdateRecoveryBlock(Gate::blocked(observation));
        setUpdateLine("Update Recovery Pending");
        menu().tooltip = "Update Recovery Pending";
        changed();
      }
      co_await sleepFor(d_.sleeper, d_.updateOutcomePoll);
      if (!*alive) {
        end(MonitorDrain::idle);
        co_return;
      }
      pendingSeen = true;
      continue;
    }
    if (observation.kind == Observation::Kind::none) {
      if (pendingSeen && !acknowledgedEarlier) {
        updateOutcomeMonitorID_.reset();
        std::string lostText =
            tracked ? "Transaction " + *tracked + " lost both ownership and its durable outcome."
                    : std::string("A pending update transaction lost both ownership and its durable outcome.");
        co_await applyOutcomeLoadFailure(std::move(lostText), silent);
        end(MonitorDrain::idle);
        co_return;
      }
      if (acknowledgedEarlier) {
        menu()[I::updateRecoveryLog].hidden = true;
        menu()[I::updateRecoveryLog].enabled = false;
        updateDeliveryBlockedForRecovery_ = false;
        updateRecoveryState_.publishBlockedRecoveryGate(std::nullopt);
      }
      updateOutcomeMonitorID_.reset();
      configureAutomaticUpdateChecks(true);
      end(MonitorDrain::idle);
      co_return;
    }
    // A published outcome.
    const MacAgentUpdateOutcomeReport report = *observation.report;
    const MacAgentUpdateOutcome& outcome = report.outcome;
    if (tracked && *tracked != outcome.transactionID) {
      updateOutcomeMonitorID_.reset();
      std::string mismatchText =
          "Pending update transaction " + *tracked + " produced an outcome for " + outcome.transactionID + ".";
      co_await applyOutcomeLoadFailure(std::move(mismatchText), silent);
      end(MonitorDrain::idle);
      co_return;
    }
    const bool acknowledgeable =
        outcome.transactionID != "unknown" && outcome.status != MacAgentUpdateOutcome::Status::recoveryRequired;
    if (acknowledgeable) {
      enterUpdateRecoveryBlock(Gate::blocked(observation));
      co_await presentUpdateOutcome(report, silent);
      if (!*alive) co_return;
      const std::uint64_t revision = updateRecoveryState_.revision();
      std::function<std::optional<std::string>()> acknowledge =
          [acknowledger = d_.updateOutcomeAcknowledger,
           transaction = outcome.transactionID]() -> std::optional<std::string> {
        try {
          if (acknowledger) acknowledger(transaction);
          return std::nullopt;
        } catch (const std::exception& error) {
          return updateErrorDescription(error);
        }
      };
      auto acknowledging = runOn<std::optional<std::string>>(d_.background, std::move(acknowledge));
      std::optional<std::string> failure = co_await std::move(acknowledging);
      if (!current()) {
        end(failure ? MonitorDrain::idle : MonitorDrain::acknowledgedOutcome);
        co_return;
      }
      if (failure) {
        updateOutcomeMonitorID_.reset();
        co_await applyOutcomeLoadFailure(*failure, silent);
        end(MonitorDrain::idle);
        co_return;
      }
      const bool released = releaseUpdateRecoveryBlockIfUnchanged(report, revision);
      updateOutcomeMonitorID_.reset();
      if (released) configureAutomaticUpdateChecks(false);
      end(MonitorDrain::idle);
      co_return;
    }
    switch (outcome.status) {
      case MacAgentUpdateOutcome::Status::installed: resetUpdateRecoveryPresentation(); break;
      case MacAgentUpdateOutcome::Status::rolledBack:
        resetUpdateRecoveryPresentation();
        menu()[I::updateRecoveryLog].hidden = false;
        menu()[I::updateRecoveryLog].enabled = true;
        break;
      case MacAgentUpdateOutcome::Status::recoveryRequired: enterUpdateRecoveryBlock(Gate::blocked(observation)); break;
    }
    changed();
    co_await presentUpdateOutcome(report, silent);
    if (!*alive) co_return;
    endOwned(MonitorDrain::idle);
    if (outcome.status != MacAgentUpdateOutcome::Status::recoveryRequired) configureAutomaticUpdateChecks(false);
    co_return;
  }
}

asio::awaitable<void> StatusMenuUpdates::presentUpdateOutcome(const MacAgentUpdateOutcomeReport& report, bool silent) {
  auto alive = alive_;
  const MacAgentUpdateOutcome& outcome = report.outcome;
  const std::string label = releaseLabel(outcome.version, outcome.build);
  std::string cleanup;
  if (!report.cleanupFailures.empty()) {
    cleanup = "\n\nCleanup warning:";
    for (const auto& failure : report.cleanupFailures) cleanup += " " + failure;
  }
  StatusAlert shown;
  std::string line;
  switch (outcome.status) {
    case MacAgentUpdateOutcome::Status::installed:
      line = "Updated to " + label;
      shown.title = "Vantrel updated successfully.";
      shown.message = "Version " + label +
                      " is installed and passed the pinned Apple identity, signature, Gatekeeper, and notarization "
                      "checks." +
                      cleanup;
      break;
    case MacAgentUpdateOutcome::Status::rolledBack:
      line = "Update Rolled Back";
      shown.title = "Vantrel restored the previous version.";
      shown.message = "The " + label + " update was not kept. " + outcome.message + " " +
                      d_.recoveryTexts.recoveryLogHint + cleanup;
      break;
    case MacAgentUpdateOutcome::Status::recoveryRequired:
      line = "Update Recovery Required";
      shown.title = "Vantrel needs update recovery.";
      shown.message = "The " + label + " update and automatic rollback did not complete. " +
                      d_.recoveryTexts.recoveryLogHint + " " + outcome.message + cleanup;
      break;
  }
  setUpdateLine(line);
  changed();
  if (!silent) {
    co_await presentAlertAndWait(std::move(shown));
    if (!*alive) co_return;
  }
  menu().tooltip = menu()[I::updateStatus].title;
  changed();
  setUpdateDiagnostic("outcome_" + std::string(MacAgentUpdateOutcome::rawValue(outcome.status)), "mac_agent_update");
}

asio::awaitable<void> StatusMenuUpdates::applyOutcomeLoadFailure(std::string text, bool silent) {
  auto alive = alive_;
  enterUpdateRecoveryBlock(Gate::unreadable(text));
  setUpdateLine("Update Recovery Required");
  changed();
  if (!silent) {
    StatusAlert failure;
    failure.title = "Vantrel needs update recovery.";
    failure.message = "The saved update state is unreadable or incomplete. Automatic update retry is disabled. " +
                      d_.recoveryTexts.recoveryLogHint + " " + text;
    co_await presentAlertAndWait(std::move(failure));
    if (!*alive) co_return;
  }
  setUpdateDiagnostic("outcome_read_failed", "MacAgentUpdateOutcomeStore");
}

void StatusMenuUpdates::openUpdateRecoveryLog() {
  if (d_.updateLogPath.empty()) {
    alert("Could not locate the update recovery log.", d_.recoveryTexts.recoveryLogHint);
    return;
  }
  d_.desktop.openURL(d_.updateLogPath, [this, alive = alive_](bool success, std::optional<std::string> message) {
    if (!*alive || success) return;
    alert("Could not open the update recovery log.",
          d_.recoveryTexts.recoveryLogHint + " " + message.value_or("The log is not available yet."));
  });
}

asio::awaitable<void> StatusMenuUpdates::presentAlertAndWait(StatusAlert alert) {
  StatusDesktop* desktop = &d_.desktop;
  auto dismissed = awaitCallback([desktop, alert = std::move(alert)](std::function<void()> resume) mutable {
    desktop->presentAlert(std::move(alert), [resume = std::move(resume)](int) { resume(); });
  });
  co_await std::move(dismissed);
}

}  // namespace vantrel
