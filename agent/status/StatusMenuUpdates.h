#pragma once
// The status menu's update part: the update line, the daily and manual
// checks, a validated manual download, and the outcome monitor that reports
// how an update ended, acknowledges it and blocks delivery while recovery
// needs it.
//
// Main actor only. Work that outlives a call checks that the part still
// exists after every wait. Include only from async code.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/status/MainTimer.h"
#include "agent/status/StatusMenuSite.h"
#include "agent/status/StatusServices.h"
#include "agent/status/StatusTexts.h"
#include "agent/status/UpdateDelivery.h"
#include "core/concurrency/Clock.h"
#include "core/concurrency/MainExecutor.h"
#include "core/settings/SettingsStore.h"

namespace vantrel {

struct UpdateMonitorRun;

class StatusMenuUpdates {
 public:
  static constexpr std::chrono::seconds kUpdateCheckInterval{86400};

  struct Dependencies {
    MainExecutor& main;
    const Clock& clock;
    Sleeper& sleeper;
    SettingsStore& settings;
    // Reading and acknowledging the durable update state (it blocks).
    asio::any_io_executor background;
    // Where the update diagnostics are kept.
    StatusLocalControlPlane& localControlPlane;
    StatusDesktop& desktop;
    MacAgentManualDeliveryCoordinating& manualDelivery;
    // Observes the update outcome (throws when the state cannot be read safely).
    std::function<MacAgentUpdateOutcomeObservation()> updateOutcomeObserver;
    // Acknowledges an outcome by its transaction (throws when it cannot).
    std::function<void(const std::string& transactionID)> updateOutcomeAcknowledger;
    std::string updateLogPath;
    std::chrono::milliseconds updateOutcomePoll{100};
    ManualRecoveryTexts recoveryTexts;
  };

  StatusMenuUpdates(StatusMenuSite& site, Dependencies dependencies);
  ~StatusMenuUpdates();
  StatusMenuUpdates(const StatusMenuUpdates&) = delete;
  StatusMenuUpdates& operator=(const StatusMenuUpdates&) = delete;

  // The menu's items: "Check for Updates", the automatic check, the manual
  // download and the recovery log.
  void startUpdateCheck(bool automatic);
  void toggleAutoCheckUpdates();
  asio::awaitable<void> performManualDownload();
  void openUpdateRecoveryLog();

  void refreshAutomaticUpdateMenuState();
  void configureAutomaticUpdateChecks(bool runNow);
  void startUpdateOutcomeMonitor(bool silent, std::optional<MacAgentUpdateOutcomeObservation> initial);
  void stopUpdateOutcomeMonitor();
  asio::awaitable<void> stopUpdateOutcomeMonitorAndWait();
  bool presentBlockedDelivery(const MacAgentManualDeliveryGate& gate, bool silent);

  bool updateDeliveryBlockedForRecovery() const { return updateDeliveryBlockedForRecovery_; }
  const MacAgentControllerUpdateRecoveryState& updateRecoveryState() const { return updateRecoveryState_; }
  MacAgentControllerUpdateRecoveryState& updateRecoveryState() { return updateRecoveryState_; }
  const ManualRecoveryTexts& recoveryTexts() const { return d_.recoveryTexts; }
  bool updateCheckTimerArmed() const { return updateCheckTimer_.running(); }

 private:
  StatusMenuModel& menu() { return site_.editableMenu(); }
  void changed() { site_.menuChanged(); }
  void alert(std::string title, std::string message) { site_.alert(std::move(title), std::move(message)); }
  void spawn(asio::awaitable<void> task) { site_.spawn(std::move(task)); }

  asio::awaitable<void> runUpdateCheck(bool automatic, std::uint64_t generation);
  void applyUpdateDiscovery(const MacAgentManualDeliveryDiscovery& discovery, bool automatic);
  void presentAvailableUpdateAlert(const MacAgentUpdateManifest& manifest);
  void handleManualDownloadOpenResult(bool success, std::optional<std::string> message, std::string url);
  void dropOffer();
  void setUpdateLine(std::string text);
  void setUpdateDiagnostic(std::string phase, std::string detail);
  asio::awaitable<void> runUpdateOutcomeMonitor(std::uint64_t id, bool silent,
                                                std::optional<MacAgentUpdateOutcomeObservation> initial,
                                                std::shared_ptr<UpdateMonitorRun> previous,
                                                std::shared_ptr<UpdateMonitorRun> run);
  asio::awaitable<void> presentUpdateOutcome(const MacAgentUpdateOutcomeReport& report, bool silent);
  asio::awaitable<void> applyOutcomeLoadFailure(std::string text, bool silent);
  void enterUpdateRecoveryBlock(std::optional<MacAgentManualDeliveryGate> gate);
  void resetUpdateRecoveryPresentation();
  bool releaseUpdateRecoveryBlockIfUnchanged(const MacAgentUpdateOutcomeReport& report, std::uint64_t revision);
  asio::awaitable<void> presentAlertAndWait(StatusAlert alert);

  StatusMenuSite& site_;
  Dependencies d_;
  MainRepeatingTimer updateCheckTimer_;
  MacAgentControllerUpdateRecoveryState updateRecoveryState_;
  std::optional<MacAgentUpdateManifest> availableUpdate_;
  std::optional<std::string> manualDownloadURL_;
  std::uint64_t updateCheckGeneration_ = 0;
  std::optional<std::uint64_t> updateOutcomeMonitorID_;
  std::uint64_t nextMonitorID_ = 0;
  std::shared_ptr<UpdateMonitorRun> updateOutcomeRun_;
  bool updateDeliveryBlockedForRecovery_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantrel
