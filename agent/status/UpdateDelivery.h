#pragma once
// What the update menu needs of update delivery: the manual delivery
// coordinator (a release check and the recovery gate that may block it), the
// URL policy of a manual download, the recovery state shared with the
// controller window, and the fixed recovery texts.
//
// Include only from async code (pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// The recovery gate shared with the controller window; its revision moves
// every time a different gate is published. Main actor.
class MacAgentControllerUpdateRecoveryState {
 public:
  MacAgentControllerUpdateRecoveryState() = default;
  // Starts at `revision` (tests of the wrap-around).
  explicit MacAgentControllerUpdateRecoveryState(std::uint64_t revision) : revision_(revision) {}
  const std::optional<MacAgentManualDeliveryGate>& blockedRecoveryGate() const { return gate_; }
  std::uint64_t revision() const { return revision_; }
  // False (and nothing changes) when `expectedRevision` is given and differs.
  bool publishBlockedRecoveryGate(std::optional<MacAgentManualDeliveryGate> gate,
                                  std::optional<std::uint64_t> expectedRevision = std::nullopt);

  // Told after each accepted change of the gate; the menu and the window's
  // banners each hold one.
  std::uint64_t addObserver(std::function<void()> observer);
  void removeObserver(std::uint64_t id);

 private:
  std::optional<MacAgentManualDeliveryGate> gate_;
  std::uint64_t revision_ = 0;
  std::map<std::uint64_t, std::function<void()>> observers_;
  std::uint64_t nextObserver_ = 0;
};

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
