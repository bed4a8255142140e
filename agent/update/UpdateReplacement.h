#pragma once
// The "--complete-mac-agent-update" helper: with a prepared transaction it
// stops the running agent, copies the staged program folder beside the
// installed one, swaps them atomically, writes the agent's systemd unit with
// the update's readiness environment, restarts the agent through the
// launcher and waits for its readiness proof: "installed". Any failure
// before the proof swaps the previous folder back: "rolled_back".

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/update/InstallerConfiguration.h"
#include "agent/update/RecoveryLock.h"
#include "core/util/Environment.h"
#include "platform/files/FolderWatch.h"

namespace vantrel {

// Restarts the agent's unit. The live launcher runs `systemctl --user
// daemon-reload` and `systemctl --user restart <unit>`.
struct MacAgentUpdateLauncher {
  std::function<void(const std::string& unitLabel, const std::string& unitPath)> restart;
  static MacAgentUpdateLauncher live();
};

struct MacAgentUpdateReplacement {
  using Configuration = MacAgentUpdateInstaller::Configuration;

  struct Request {
    std::string transactionID;
    Configuration configuration;
    // "--complete-mac-agent-update --transaction <id>" exactly; absent
    // without the flag; throws MacAgentUpdateRefusal when malformed.
    static std::optional<Request> parse(const std::vector<std::string>& arguments,
                                        const EnvironmentLookup& environment);
  };

  struct Dependencies {
    std::function<void(const Request&)> validateRequest;
    std::function<std::unique_ptr<MacAgentUpdateRecoveryLock>(const Configuration&)> acquireRecoveryLock;
    MacAgentUpdateLauncher launcher;
    MacAgentUpdateProcessInspector inspect = inspectProcess;
    std::chrono::milliseconds agentStopTimeout{15000};
    std::chrono::milliseconds readinessTimeout{120000};
    // The restarted agent's proof is awaited on a watch of the workspace.
    // Where none can be armed (the user is out of inotify instances), the
    // helper looks again after each `unwatchedLook` on `sleeper`'s timer.
    std::function<FolderWatch(const std::string& folder)> watchFolder = [](const std::string& folder) {
      return FolderWatch(folder);
    };
    std::chrono::milliseconds unwatchedLook{1000};
    Sleeper* sleeper = nullptr;  // a test's; null: the thread's own timer

    static Dependencies live(MacAgentUpdateLauncher launcher = MacAgentUpdateLauncher::live());
  };

  // The completion with the recovery lock held and its folder retained.
  static void run(const Request& request, const Dependencies& dependencies,
                  const MacAgentUpdateSecureDirectory& updates);
  // Takes the lock (waiting) and runs.
  static void perform(const Request& request, const Dependencies& dependencies);
};

// Prepares a transaction for the helper (in-app installation is off, so only
// tests call this): the owner record, the workspace with a copy of
// `stagedSourcePath` as the staged program folder, and the "prepared"
// journal. Refuses while another transaction or an unacknowledged outcome
// holds the state.
struct MacAgentUpdatePreparation {
  struct Request {
    std::string transactionID;
    std::string offeredVersion;
    std::string offeredBuild;
    std::string stagedSourcePath;
    MacAgentUpdateProcessIdentity claimant;  // the agent that asked for the update
  };
  static MacAgentUpdateTransactionJournal prepare(const MacAgentUpdateInstaller::Configuration& configuration,
                                                  const Request& request);
};

}  // namespace vantrel
