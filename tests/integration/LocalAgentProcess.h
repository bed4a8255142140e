#pragma once
// The real agent serving its local API on a free port, with a private HOME
// and token store, on a given X display; Bonjour off.

#include <signal.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/LocalAgentRequest.h"

namespace vantrel::test {

// The agent in the background, without the launch window: that window would
// take the keyboard focus from a test's own X window, share the host's
// account, and keep the main actor for seconds in a sanitized build. Agents
// started here run so unless a test asks for the window.
inline constexpr const char* kAgentWithoutLaunchWindow = "VANTREL_AGENT_ONLY=1";
inline constexpr const char* kAgentWithLaunchWindow = "VANTREL_AGENT_ONLY=0";

// `extra` entries ("NAME=value") are added, or replace the ones above;
// `arguments` follow the program's path; `input`, when given, is its
// standard input.
inline std::unique_ptr<ChildProcess> spawnLocalAgent(const std::filesystem::path& home,
                                                     const std::filesystem::path& tokens, const std::string& display,
                                                     const std::vector<std::string>& extra = {},
                                                     const std::vector<std::string>& arguments = {}, int input = -1) {
  std::vector<std::string> environment{"HOME=" + home.string(),
                                       "XDG_DATA_HOME=" + (home / "data").string(),
                                       "XDG_CONFIG_HOME=" + (home / "config").string(),
                                       "XDG_RUNTIME_DIR=" + home.string(),
                                       "VANTREL_TOKEN_STORE_DIR=" + tokens.string(),
                                       "DISPLAY=" + display,
                                       "VANTREL_LOCAL_PORT=0",
                                       "VANTREL_LOCAL_AUTHORIZATION_PORT=0",
                                       "VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR=1",
                                       kAgentWithoutLaunchWindow};
  for (const std::string& entry : extra) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(environment, [&](const std::string& e) { return e.starts_with(name); });
    environment.push_back(entry);
  }
  std::vector<std::string> argv{VANTREL_EXECUTABLE};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return ChildProcess::spawnCapturingAll(argv, environment, input);
}

// SIGTERM, then the agent's wait status once it has ended by itself: not 0
// when a sanitizer reported at exit. False when it never said it stops.
inline std::optional<int> quitLocalAgent(ChildProcess& agent) {
  ::kill(agent.pid(), SIGTERM);
  if (!agent.waitForOutput("VANTREL_STOP")) return std::nullopt;
  return agent.wait();
}

// Waits for the ready line; "http://127.0.0.1:<port>", or absent.
inline std::optional<std::string> localAgentBaseURL(ChildProcess& agent) {
  if (!agent.waitForOutput("VANTREL_LOCAL_NETWORK_READY")) return std::nullopt;
  std::smatch match;
  const std::string out = agent.output();
  if (!std::regex_search(out, match, std::regex("VANTREL_LOCAL_NETWORK_READY port=([0-9]+)"))) return std::nullopt;
  return "http://127.0.0.1:" + match[1].str();
}

}  // namespace vantrel::test
