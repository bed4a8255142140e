#pragma once
// Which program the one executable is this time: decided from the command line
// and the environment before any application object exists. Pure functions so
// the order of the tests can be checked without starting anything.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/util/Environment.h"

namespace vantrel {

enum class LaunchModeKind {
  probeUpdateFileSnapshot,  // 1
  monitorAgentUpdate,       // 2
  completeAgentUpdate,      // 3
  codexSnapshotSummary,     // 4
  codexPermissionSummary,   // 5
  codexArchivesSummary,     // 6
  codexSessionSummary,      // 7 (argument: session id)
  renderControllerPNG,      // 8 (argument: output path as typed)
  controllerWindow,         // 9
  hostAgent,                // 10
};

struct LaunchMode {
  LaunchModeKind kind = LaunchModeKind::hostAgent;
  // The value after the flag for the session summary and the render.
  std::optional<std::string> argument;
};

// `fullArguments` includes element 0 (the program path). Flags match whole
// elements exactly; a value-taking flag that is the last element is ignored.
LaunchMode selectLaunchMode(const std::vector<std::string>& fullArguments);

// Launch switches shared by the entry point and start-up.
bool isControllerWindowRequested(const std::vector<std::string>& fullArguments, const EnvironmentLookup& environment);
bool isAgentOnlyLaunch(const EnvironmentLookup& environment);
// Whether start-up presents the first window (status or controller), now
// and once more kLaunchPresentationRepeat later.
bool isLaunchPresentationWanted(const std::vector<std::string>& fullArguments, const EnvironmentLookup& environment);
inline constexpr std::chrono::milliseconds kLaunchPresentationRepeat{800};

// A switch that is on only when the variable is exactly "1".
bool environmentSwitchIsOn(const EnvironmentLookup& environment, const char* name);

// The flag each mode answers to, for messages.
const char* launchModeFlag(LaunchModeKind kind);

// Runs a Codex summary mode (snapshot, permission, archives, session) and
// gives its exit status; absent for every other mode.
std::optional<int> runCodexSummaryLaunchMode(const LaunchMode& mode);

// Quit policy. Reasons are four-character codes packed big-endian.
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
  return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
         (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}
inline constexpr std::uint32_t kQuitReasonShutDown = fourCharCode("shut");
inline constexpr std::uint32_t kQuitReasonRestart = fourCharCode("rest");
inline constexpr std::uint32_t kQuitReasonLogOut = fourCharCode("logo");
inline constexpr std::uint32_t kQuitReasonLogOutNow = fourCharCode("rlgo");

const std::set<std::uint32_t>& quitReasonsAllowingExit();

// False for a full quit; otherwise a quit is kept from ending the process
// unless the system gives one of the reasons above.
bool shouldInterceptQuit(bool fullQuitRequested, std::optional<std::uint32_t> reason);

// The reason carried by a quit request: the parameter's enumeration code, else
// its type code, else the same from the attribute; zero counts as none.
struct QuitReasonDescriptor {
  std::uint32_t enumerationCode = 0;
  std::uint32_t typeCode = 0;
};
std::optional<std::uint32_t> currentQuitReason(std::optional<QuitReasonDescriptor> parameter,
                                               std::optional<QuitReasonDescriptor> attribute);

}  // namespace vantrel
