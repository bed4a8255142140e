#include "agent/app/LaunchModes.h"

#include <algorithm>
#include <string_view>

#include "agent/codex/CodexSummaryModes.h"

namespace vantrel {
namespace {

bool contains(const std::vector<std::string>& arguments, std::string_view flag, std::size_t from = 0) {
  return std::any_of(arguments.begin() + static_cast<std::ptrdiff_t>(std::min(from, arguments.size())), arguments.end(),
                     [&](const std::string& element) { return element == flag; });
}

// The element after the first occurrence of `flag`, when there is one.
std::optional<std::string> valueAfterFirst(const std::vector<std::string>& arguments, std::string_view flag) {
  auto found = std::find(arguments.begin(), arguments.end(), flag);
  if (found == arguments.end() || std::next(found) == arguments.end()) return std::nullopt;
  return *std::next(found);
}

struct FlagMode {
  LaunchModeKind kind;
  const char* flag;
  bool helper;  // tested on the arguments without the program path
  bool takesValue;
};

constexpr FlagMode kModes[] = {
    {LaunchModeKind::probeUpdateFileSnapshot, "--probe-update-file-snapshot", true, false},
    {LaunchModeKind::monitorAgentUpdate, "--monitor-mac-agent-update", true, false},
    {LaunchModeKind::completeAgentUpdate, "--complete-mac-agent-update", true, false},
    {LaunchModeKind::codexSnapshotSummary, "--codex-snapshot-summary", false, false},
    {LaunchModeKind::codexPermissionSummary, "--codex-permission-summary", false, false},
    {LaunchModeKind::codexArchivesSummary, "--codex-archives-summary", false, false},
    {LaunchModeKind::codexSessionSummary, "--codex-session-summary", false, true},
    {LaunchModeKind::renderControllerPNG, "--render-controller-png", false, true},
    {LaunchModeKind::controllerWindow, "--show-controller-window", false, false},
};

}  // namespace

LaunchMode selectLaunchMode(const std::vector<std::string>& fullArguments) {
  for (const FlagMode& mode : kModes) {
    if (mode.takesValue) {
      if (auto value = valueAfterFirst(fullArguments, mode.flag)) return {mode.kind, std::move(value)};
      continue;
    }
    if (contains(fullArguments, mode.flag, mode.helper ? 1 : 0)) return {mode.kind, std::nullopt};
  }
  return {LaunchModeKind::hostAgent, std::nullopt};
}

const char* launchModeFlag(LaunchModeKind kind) {
  for (const FlagMode& mode : kModes) {
    if (mode.kind == kind) return mode.flag;
  }
  return "";
}

std::optional<int> runCodexSummaryLaunchMode(const LaunchMode& mode) {
  switch (mode.kind) {
    case LaunchModeKind::codexSnapshotSummary: return runCodexSummaryMode(CodexSummaryMode::snapshot, std::nullopt);
    case LaunchModeKind::codexPermissionSummary: return runCodexSummaryMode(CodexSummaryMode::permission, std::nullopt);
    case LaunchModeKind::codexArchivesSummary: return runCodexSummaryMode(CodexSummaryMode::archives, std::nullopt);
    case LaunchModeKind::codexSessionSummary: return runCodexSummaryMode(CodexSummaryMode::session, mode.argument);
    default: return std::nullopt;
  }
}

bool environmentSwitchIsOn(const EnvironmentLookup& environment, const char* name) {
  auto value = environment(name);
  return value && *value == "1";
}

bool isControllerWindowRequested(const std::vector<std::string>& fullArguments, const EnvironmentLookup& environment) {
  return contains(fullArguments, "--show-controller") || contains(fullArguments, "--controller") ||
         environmentSwitchIsOn(environment, "VANTREL_OPEN_CONTROLLER");
}

bool isAgentOnlyLaunch(const EnvironmentLookup& environment) {
  return environmentSwitchIsOn(environment, "VANTREL_AGENT_ONLY") ||
         environmentSwitchIsOn(environment, "VANTREL_SUPPRESS_CONTROLLER_AUTO_OPEN");
}

bool isLaunchPresentationWanted(const std::vector<std::string>& fullArguments, const EnvironmentLookup& environment) {
  return isControllerWindowRequested(fullArguments, environment) || !isAgentOnlyLaunch(environment);
}

const std::set<std::uint32_t>& quitReasonsAllowingExit() {
  static const std::set<std::uint32_t> reasons{kQuitReasonShutDown, kQuitReasonRestart, kQuitReasonLogOut,
                                               kQuitReasonLogOutNow};
  return reasons;
}

bool shouldInterceptQuit(bool fullQuitRequested, std::optional<std::uint32_t> reason) {
  if (fullQuitRequested) return false;
  if (!reason) return true;
  return !quitReasonsAllowingExit().contains(*reason);
}

std::optional<std::uint32_t> currentQuitReason(std::optional<QuitReasonDescriptor> parameter,
                                               std::optional<QuitReasonDescriptor> attribute) {
  for (const auto& descriptor : {parameter, attribute}) {
    if (!descriptor) continue;
    if (descriptor->enumerationCode != 0) return descriptor->enumerationCode;
    if (descriptor->typeCode != 0) return descriptor->typeCode;
  }
  return std::nullopt;
}

}  // namespace vantrel
