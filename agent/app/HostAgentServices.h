#pragma once
// The host agent's long-lived objects, built once at start-up on the main
// actor and taken down at quit: the token store, the desktop (X11, or
// stand-ins that refuse when no display can be opened), the command stack
// and the cloud coordinator when it is switched on.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/util/Environment.h"

namespace vantrel {

class MainExecutor;
class AgentCoordinator;
class LocalNetworkControlPlane;
struct AgentRuntimeStatus;
struct LocalNetworkRuntimeStatus;

inline constexpr std::string_view kBuiltInAPIBaseURL = "https://api.vantrel.app";

// VANTREL_API_URL when it parses as an http(s) URL, else the built-in one.
std::string apiBaseURL(const EnvironmentLookup& environment);

class HostAgentServices {
 public:
  struct Options {
    EnvironmentLookup environment;
    std::string home;
    std::string agentVersion;
  };

  // Never fails: what cannot be built is reported in `startupProblems()`
  // and left out.
  HostAgentServices(MainExecutor& main, Options options);
  ~HostAgentServices();
  HostAgentServices(const HostAgentServices&) = delete;
  HostAgentServices& operator=(const HostAgentServices&) = delete;

  // Starts the coordinator when the cloud agent is switched on.
  void start();
  // Stops the coordinator and releases every held key and button.
  void stop();

  bool hasDisplay() const;
  bool cloudAgentEnabled() const;
  const std::string& startupProblems() const { return problems_; }
  AgentCoordinator* coordinator();
  // Absent when it could not be built (see the start-up problems).
  LocalNetworkControlPlane* localControlPlane();

  std::function<void(const AgentRuntimeStatus&)> onAgentStatusChange;
  std::function<void(const LocalNetworkRuntimeStatus&)> onLocalNetworkStatusChange;

 private:
  void buildStreamingPublishers();
  void buildLocalControlPlane();

  struct Parts;
  std::unique_ptr<Parts> parts_;
  std::string problems_;
};

}  // namespace vantrel
