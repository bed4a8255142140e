#pragma once
// Manual delivery of an agent update: the coordinator that finds a release
// and says whether update recovery blocks delivering it, the URL policy of a
// manual download and the fixed recovery texts. The status menu, the window
// banners and the local update routes share one coordinator.
//
// Include only from async code (pulls in asio's coroutine types).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>

#include "agent/update/TransactionRecords.h"
#include "agent/update/UpdateCheck.h"
#include "agent/update/UpdateManifest.h"
#include "core/util/Result.h"

namespace vantrel {

struct MacAgentManualDeliveryGate {
  enum class Kind { blocked, unreadable, allowed };
  Kind kind = Kind::allowed;
  MacAgentUpdateOutcomeObservation observation;  // blocked
  std::string text;                              // unreadable

  static MacAgentManualDeliveryGate allowed() { return {}; }
  static MacAgentManualDeliveryGate blocked(MacAgentUpdateOutcomeObservation observation) {
    return {Kind::blocked, std::move(observation), {}};
  }
  static MacAgentManualDeliveryGate unreadable(std::string text) { return {Kind::unreadable, {}, std::move(text)}; }
  friend bool operator==(const MacAgentManualDeliveryGate&, const MacAgentManualDeliveryGate&) = default;
};

struct MacAgentManualDeliveryDiscovery {
  enum class Kind { available, upToDate, failed, blocked, rejected };
  Kind kind = Kind::failed;
  MacAgentUpdateManifest manifest;  // available
  std::string url;                  // available: the validated download address
  std::string currentVersion;       // upToDate
  std::string currentBuild;         // upToDate
  std::string text;                 // failed, rejected
  MacAgentManualDeliveryGate gate;  // blocked
};

// Finds a release and says whether update recovery blocks delivery.
class MacAgentManualDeliveryCoordinating {
 public:
  virtual ~MacAgentManualDeliveryCoordinating() = default;
  // Never fails: an observation that throws is `unreadable`.
  virtual asio::awaitable<MacAgentManualDeliveryGate> currentGate() = 0;
  virtual asio::awaitable<MacAgentManualDeliveryDiscovery> discover() = 0;
  // The manifest's download address when it is https and of the manifest's
  // exact origin, else why not.
  virtual Result<std::string, std::string> manualDownloadURL(const MacAgentUpdateManifest& manifest) = 0;
};

// The outcome observation a coordinator reads (run off the main actor).
using UpdateOutcomeObservationReader = std::function<MacAgentUpdateOutcomeObservation()>;

// Runs one update check (MacAgentUpdateChecker::check of the running agent).
using UpdateCheckRunner = std::function<asio::awaitable<MacAgentUpdateCheckResult>()>;

// The coordinator of the running agent: the gate comes from `observe`, run on
// `observationExecutor`; releases come from `check`; download addresses must
// be of the origin of `manifestURL`.
std::unique_ptr<MacAgentManualDeliveryCoordinating> makeManualDeliveryCoordinator(
    std::string manifestURL, UpdateCheckRunner check, UpdateOutcomeObservationReader observe,
    asio::any_io_executor observationExecutor);

// Gate of an observation: none allows, pending or ready blocks.
MacAgentManualDeliveryGate gateOf(const MacAgentUpdateOutcomeObservation& observation);

// The texts of manual recovery; the log path is the updater's own log with
// the home folder written as "~".
struct ManualRecoveryTexts {
  std::string updateLogPath;
  std::string downloadInstructions;
  std::string recoveryLogHint;
};
ManualRecoveryTexts manualRecoveryTexts(const std::string& updateLogPath);

// The user text of a gate.
std::string gateMessage(const MacAgentManualDeliveryGate& gate, const ManualRecoveryTexts& texts);

}  // namespace vantrel
