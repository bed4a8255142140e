#pragma once
// The host agent's long-lived objects, built once at start-up on the main
// actor and taken down at quit: the token store, the desktop (X11, or
// stand-ins that refuse when no display can be opened), two command stacks
// built by the one builder (the coordinator's and the local control plane's
// own, sharing no command state), the local control plane and the
// coordinator (its account operations work whatever the cloud-agent switch
// says; the switch decides only whether its loop calls the hosted API).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/util/Environment.h"

namespace vantrel {

class MainExecutor;
class AgentCoordinator;
class BenchmarkSurfaceDisplay;
class CommandStack;
class LocalNetworkControlPlane;
class IoRuntime;
class Runtimes;
class SecurityAuditStore;
class SettingsStore;
class TokenStore;
class Sleeper;
struct AgentRuntimeStatus;
struct LocalNetworkRuntimeStatus;
struct MacAgentUpdateService;

// Why the local sessions end when the agent quits.
inline constexpr std::string_view kHostAppQuitReason = "host_app_quit";

class HostAgentServices {
 public:
  struct Options {
    EnvironmentLookup environment;
    std::string home;
    std::string agentVersion;
    // A display of benchmark surfaces for each command stack; unset: the
    // benchmark surface commands are unknown (no screen to draw on).
    std::function<std::shared_ptr<BenchmarkSurfaceDisplay>()> benchmarkDisplays;
  };

  // Never fails: what cannot be built is reported in `startupProblems()`
  // and left out.
  // The services' work runs on `runtimes`, which outlive them; they are shut
  // down with the services, whose objects their queued work refers to.
  HostAgentServices(Runtimes& runtimes, Options options);
  ~HostAgentServices();
  HostAgentServices(const HostAgentServices&) = delete;
  HostAgentServices& operator=(const HostAgentServices&) = delete;

  // How long quit waits for the controllers of the ended local sessions to
  // read why (the session's signals), and for everything together.
  static constexpr std::chrono::milliseconds kQuitNoticeGrace{2000};
  static constexpr std::chrono::milliseconds kQuitDeadline{6000};

  // Starts the local control plane, and the coordinator when the cloud agent
  // is switched on, then the background work.
  void start();
  // The update readiness proof and recovery, off the main thread; for when
  // the status menu starts the plane and the coordinator by its switches.
  void startBackgroundWork();
  // Quit: stops the coordinator (releasing what cloud sessions hold), ends
  // every local session with "host_app_quit", gives their controllers up to
  // kQuitNoticeGrace to hear of it, stops the plane (releasing the rest) and
  // waits for the coordinator's loop to end. `done` runs once on the main
  // actor when that is over, or at kQuitDeadline if something hangs.
  void stop(std::function<void()> done = {});

  bool hasDisplay() const;
  bool cloudAgentEnabled() const;
  const std::string& startupProblems() const { return problems_; }
  AgentCoordinator& coordinator();
  // Absent when it could not be built (see the start-up problems).
  LocalNetworkControlPlane* localControlPlane();
  CommandStack& coordinatorCommands();
  CommandStack& localCommands();
  // Absent with the plane.
  SecurityAuditStore* securityAuditStore();
  // The release check and manual delivery the update routes, the status menu
  // and the window's banners share.
  const std::shared_ptr<const MacAgentUpdateService>& updateService();
  SettingsStore& settings();
  TokenStore& tokenStore();
  const std::shared_ptr<TokenStore>& sharedTokenStore();
  Sleeper& sleeper();
  // The network runtime ("vantrel-io"): listeners, sockets, deadlines.
  IoRuntime& runtime();
  // The blocking-work runtime ("vantrel-work"): files, probes, child
  // processes and large commands, off the main actor.
  IoRuntime& blockingRuntime();

  std::function<void(const AgentRuntimeStatus&)> onAgentStatusChange;
  std::function<void(const LocalNetworkRuntimeStatus&)> onLocalNetworkStatusChange;

 private:
  void buildStreamingPublishers();
  void buildLocalControlPlane();
  void finishStop();

  struct Parts;
  std::unique_ptr<Parts> parts_;
  std::string problems_;
};

}  // namespace vantrel
