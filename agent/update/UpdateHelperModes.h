#pragma once
// The update helper modes of the one executable, tested before every other
// mode: the snapshot probe, the recovery monitor and the completion helper.

#include <optional>
#include <string>
#include <vector>

#include "agent/update/InstallerConfiguration.h"
#include "agent/update/UpdateRecovery.h"
#include "agent/update/UpdateReplacement.h"
#include "core/util/Environment.h"

namespace vantrel {

// "--monitor-mac-agent-update": takes the recovery lock (creating the state
// folders, waiting for a running helper) and reconciles.
struct MacAgentUpdateRecoveryMonitor {
  struct Request {
    MacAgentUpdateInstaller::Configuration configuration;
    // The flag alone; absent without it; throws MacAgentUpdateRefusal otherwise.
    static std::optional<Request> parse(const std::vector<std::string>& arguments,
                                        const EnvironmentLookup& environment);
  };
  // Prints "VANTREL_UPDATE_RECOVERY <result>" on standard output.
  static MacAgentUpdateRecovery::Result run(const Request& request,
                                            const MacAgentUpdateRecovery::Dependencies& dependencies);
};

// Runs the helper mode that `helperArguments` (the arguments after the
// program path) ask for and returns the process's exit status; absent when
// none is asked for. Lines go to standard error: a rejected request exits 2,
// a failed helper 1. The completion helper restarts the agent through
// `launcher`.
std::optional<int> runUpdateHelperMode(const std::vector<std::string>& helperArguments,
                                       const EnvironmentLookup& environment,
                                       const MacAgentUpdateLauncher& launcher = MacAgentUpdateLauncher::live());

}  // namespace vantrel
