#pragma once
// The command-line modes that print what the Codex bridge sees (snapshot,
// archives, one conversation) and whether the host can be controlled, then
// end with 0, or 2 when the result is not usable.

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "agent/codex/CodexBridge.h"

namespace vantrel {

struct PermissionState;

int codexSnapshotSummary(CodexBridge& bridge, std::ostream& out);
int codexArchivesSummary(CodexBridge& bridge, const Clock& clock, std::ostream& out);
int codexSessionSummary(CodexBridge& bridge, const std::string& sessionId, const Clock& clock, std::ostream& out);
int codexPermissionSummary(const PermissionState& permissions, std::ostream& out);

enum class CodexSummaryMode { snapshot, permission, archives, session };

// One mode on this desktop, for the current user; the session mode takes
// the id. Prints to standard output and gives the exit status.
int runCodexSummaryMode(CodexSummaryMode mode, const std::optional<std::string>& sessionId);

}  // namespace vantrel
