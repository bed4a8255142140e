#pragma once
// Reconciling an interrupted update transaction: at agent start-up (without
// waiting for the recovery lock), in the recovery monitor helper, and before
// the outcome is observed. A transaction that had not yet proved the new
// program ready is rolled back; from "healthy" on it is finished as
// installed. Each finished transaction publishes one outcome.

#include <functional>
#include <optional>
#include <string>

#include "agent/update/InstallerConfiguration.h"
#include "agent/update/ProcessIdentity.h"
#include "agent/update/RecoveryLock.h"
#include "agent/update/TransactionRecords.h"

namespace vantrel {

// How recovery inspects and stops an interrupted helper generation.
struct MacAgentUpdateRecoveryDependencies {
  MacAgentUpdateProcessInspector inspect = inspectProcess;
  MacAgentUpdateGenerationStopTiming stopTiming;
};

struct MacAgentUpdateRecovery {
  using Configuration = MacAgentUpdateInstaller::Configuration;
  using HelperProcessInspection = MacAgentUpdateProcessInspection;
  using Dependencies = MacAgentUpdateRecoveryDependencies;

  struct Result {
    enum class Kind {
      noState,   // no update state exists
      busy,      // another process holds the recovery lock
      idle,      // nothing was interrupted
      finished,  // an interrupted transaction was finished (see `outcome`)
      released,  // a transaction that never got going was let go
    };
    Kind kind = Kind::noState;
    std::string transactionID;
    std::optional<MacAgentUpdateOutcome> outcome;
  };

  // Takes the recovery lock without waiting and reconciles under it.
  static Result reconcile(const Configuration& configuration, const Dependencies& dependencies = {});
  // The same work with the lock already held, inside its retained folder.
  static Result reconcileLocked(const Configuration& configuration, const MacAgentUpdateSecureDirectory& updates,
                                const Dependencies& dependencies);
  // The line the helpers and the agent print for a result.
  static std::string describe(const Result& result);
};

}  // namespace vantrel
