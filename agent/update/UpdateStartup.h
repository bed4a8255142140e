#pragma once
// The agent's update work at start-up, run off the main thread: the
// readiness proof of an update that has just restarted it, then recovery of
// an interrupted transaction and one console line telling the outcome.

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "agent/update/InstallerConfiguration.h"
#include "agent/update/TransactionRecords.h"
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

  using Pause = std::function<void(std::chrono::milliseconds)>;

  // `pause` (default: sleeping) spaces the retries while another observer
  // of this or another process holds the recovery lock.
  MacAgentUpdateStartup(MacAgentUpdateInstaller::Configuration configuration, EnvironmentLookup environment,
                        Console console, Pause pause = {});
  // Waits for the work to end.
  ~MacAgentUpdateStartup();
  MacAgentUpdateStartup(const MacAgentUpdateStartup&) = delete;
  MacAgentUpdateStartup& operator=(const MacAgentUpdateStartup&) = delete;

  // Publishes the proof and reconciles on `work` (the blocking-work
  // runtime); returns at once. Once only.
  void publishInBackground(const asio::any_io_executor& work);

 private:
  void run();

  MacAgentUpdateInstaller::Configuration configuration_;
  EnvironmentLookup environment_;
  Console console_;
  Pause pause_;
  // Ready once the work has run (or was dropped unrun).
  std::future<void> finished_;
};

}  // namespace vantrel
