#include "core/api/ReceivedBounds.h"

#include <vector>

#include "core/codex/CodexRecords.h"
#include "core/model/Devices.h"
#include "core/model/SecurityAudit.h"
#include "core/model/Snapshot.h"

namespace vantrel {
namespace {

template <class T>
void keepFirst(std::vector<T>& list, std::size_t count) {
  if (list.size() > count) list.erase(list.begin() + static_cast<std::ptrdiff_t>(count), list.end());
}

void boundProjects(std::vector<CodexProjectSummary>& projects) {
  keepFirst(projects, ReceivedBounds::codexProjects);
  for (auto& project : projects) keepFirst(project.sessions, ReceivedBounds::codexSessionsPerProject);
}

}  // namespace

void boundReceived(SecurityAuditResponse& response) {
  keepFirst(response.events, ReceivedBounds::securityEvents);
  keepFirst(response.blocks, ReceivedBounds::securityBlocks);
}

void boundReceived(SecurityEmergencyStopResponse& response) { boundReceived(response.audit); }

void boundReceived(DeviceSnapshot& snapshot) {
  keepFirst(snapshot.windows, ReceivedBounds::windows);
  keepFirst(snapshot.runningApps, ReceivedBounds::runningApps);
}

void boundReceived(DeviceDetailResponse& response) {
  if (response.snapshot) boundReceived(*response.snapshot);
}

void boundReceived(CodexSnapshot& snapshot) {
  keepFirst(snapshot.windows, ReceivedBounds::windows);
  keepFirst(snapshot.recentSessions, ReceivedBounds::codexRecentSessions);
  boundProjects(snapshot.projects);
  boundProjects(snapshot.archivedProjects);
  keepFirst(snapshot.warnings, ReceivedBounds::codexWarnings);
}

}  // namespace vantrel
