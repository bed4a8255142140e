#pragma once
// The agent's update work at start-up, run off the main thread: the
// readiness proof of an update that has just restarted it, then recovery of
// an interrupted transaction and one console line telling the outcome.

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/update/InstallerConfiguration.h"
#include "agent/update/TransactionRecords.h"
#include "core/concurrency/Clock.h"
#include "core/util/Environment.h"

namespace vantrel {

struct MacAgentUpdateReadyProof {
  // With VANTREL_UPDATE_TRANSACTION_ID and VANTREL_UPDATE_READY_PATH set,
  // creates the proof exclusively at that path, which must be the
  // transaction's "restart-ready.json" inside the Updates folder. Absent
  // when neither is set; throws when the proof cannot be published.
  static std::optional<std::string> publish(const MacAgentUpdateInstaller::Configuration& configuration,
                                            const EnvironmentLookup& environment);
};

// "VANTREL_UPDATE_OUTCOME ..." for an observation.
std::string updateOutcomeConsoleLine(const MacAgentUpdateOutcomeObservation& observation);

class MacAgentUpdateStartup {
 public:
  // Receives each console line; `problem` lines belong on standard error.
  using Console = std::function<void(const std::string& line, bool problem)>;

  // `sleeper` (default: timers on the work runtime) spaces the retries while
  // another observer of this or another process holds the recovery lock.
  MacAgentUpdateStartup(MacAgentUpdateInstaller::Configuration configuration, EnvironmentLookup environment,
                        Console console, Sleeper* sleeper = nullptr);
  // Waits for the work to end; a retry still waiting ends at once, told as
  // its last observation.
  ~MacAgentUpdateStartup();
  MacAgentUpdateStartup(const MacAgentUpdateStartup&) = delete;
  MacAgentUpdateStartup& operator=(const MacAgentUpdateStartup&) = delete;

  // Publishes the proof and reconciles on `work` (the blocking-work
  // runtime); returns at once. Once only.
  void publishInBackground(const asio::any_io_executor& work);

 private:
  using Done = std::shared_ptr<std::promise<void>>;
  void publishProof();
  // Observes the outcome, again after a pause while the lock is busy, then
  // tells it and settles `done`.
  void observeOutcome(int retry, Done done);

  MacAgentUpdateInstaller::Configuration configuration_;
  EnvironmentLookup environment_;
  Console console_;
  Sleeper* sleeper_;
  std::unique_ptr<Sleeper> ownSleeper_;
  asio::any_io_executor work_;
  std::mutex mutex_;
  bool stopping_ = false;
  SleepHandle pendingRetry_;
  // Ready once the work has run (or was dropped unrun).
  std::future<void> finished_;
};

}  // namespace vantrel
