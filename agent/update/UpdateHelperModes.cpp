#include "agent/update/UpdateHelperModes.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "agent/update/AgentUnitFile.h"
#include "agent/update/FileSnapshot.h"
#include "agent/update/RecoveryLock.h"
#include "agent/update/UpdateErrors.h"
#include "agent/update/UpdateReplacement.h"

namespace vantrel {

namespace {

int fail(const char* line, const std::exception& error) {
  std::fprintf(stderr, "%s%s\n", line, updateErrorDescription(error).c_str());
  std::fflush(stderr);
  return 1;
}

int complete(const MacAgentUpdateReplacement::Request& request, const MacAgentUpdateLauncher& launcher) {
  // The helper leads its own session, so recovery can stop its whole
  // generation by process group if it is interrupted.
  if (::getsid(0) != ::getpid()) (void)::setsid();
  auto dependencies = MacAgentUpdateReplacement::Dependencies::live(launcher);
  dependencies.validateRequest(request);
  if (auto lock = dependencies.acquireRecoveryLock(request.configuration)) {
    lock->withRetainedRecoveryDirectory([&](const MacAgentUpdateSecureDirectory& updates) {
      MacAgentUpdateReplacement::run(request, dependencies, updates);
    });
  } else {
    MacAgentUpdateReplacement::perform(request, dependencies);
  }
  return 0;
}

}  // namespace

std::optional<MacAgentUpdateRecoveryMonitor::Request> MacAgentUpdateRecoveryMonitor::Request::parse(
    const std::vector<std::string>& arguments, const EnvironmentLookup& environment) {
  constexpr const char* kFlag = "--monitor-mac-agent-update";
  if (std::find(arguments.begin(), arguments.end(), kFlag) == arguments.end()) return std::nullopt;
  if (arguments.size() != 1) throw MacAgentUpdateRefusal("The update recovery monitor request is malformed.");
  return Request{MacAgentUpdateInstaller::Configuration::standard(environment)};
}

MacAgentUpdateRecovery::Result MacAgentUpdateRecoveryMonitor::run(
    const Request& request, const MacAgentUpdateRecovery::Dependencies& dependencies) {
  auto lock = MacAgentUpdateRecoveryLock::acquire(request.configuration, true, true);
  auto result = lock->withRetainedRecoveryDirectory([&](const MacAgentUpdateSecureDirectory& updates) {
    return MacAgentUpdateRecovery::reconcileLocked(request.configuration, updates, dependencies);
  });
  std::printf("VANTREL_UPDATE_RECOVERY %s\n", MacAgentUpdateRecovery::describe(result).c_str());
  std::fflush(stdout);
  return result;
}

std::optional<int> runUpdateHelperMode(const std::vector<std::string>& helperArguments,
                                       const EnvironmentLookup& environment, const MacAgentUpdateLauncher& launcher) {
  std::optional<MacAgentUpdateFileSnapshot::ProbeRequest> probe;
  std::optional<MacAgentUpdateRecoveryMonitor::Request> monitor;
  std::optional<MacAgentUpdateReplacement::Request> completion;
  try {
    probe = MacAgentUpdateFileSnapshot::parseProbeRequest(helperArguments);
    if (!probe) monitor = MacAgentUpdateRecoveryMonitor::Request::parse(helperArguments, environment);
    if (!probe && !monitor) completion = MacAgentUpdateReplacement::Request::parse(helperArguments, environment);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Vantrel update helper request was rejected: %s\n", updateErrorDescription(error).c_str());
    std::fflush(stderr);
    return 2;
  }
  if (probe) {
    try {
      MacAgentUpdateFileSnapshot::runProbe(probe->sha256, probe->length);
      return 0;
    } catch (const std::exception& error) {
      return fail("Vantrel update snapshot probe failed: ", error);
    }
  }
  if (monitor) {
    try {
      MacAgentUpdateRecoveryMonitor::run(*monitor, {});
      return 0;
    } catch (const std::exception& error) {
      appendUpdateLog(monitor->configuration, "recovery monitor failed: " + updateErrorDescription(error));
      return fail("Vantrel update recovery monitor failed: ", error);
    }
  }
  if (completion) {
    try {
      return complete(*completion, launcher);
    } catch (const std::exception& error) {
      appendUpdateLog(completion->configuration, "completion failed: " + updateErrorDescription(error));
      return fail("Vantrel update helper failed: ", error);
    }
  }
  return std::nullopt;
}

}  // namespace vantrel
