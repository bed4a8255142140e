#include "core/api/ReceivedBounds.h"

namespace vantrel {
namespace {

using B = ReceivedBounds;

constexpr json::ArrayLimit kSecurity[] = {{"events", B::securityEvents}, {"blocks", B::securityBlocks}};
constexpr json::ArrayLimit kEmergencyStop[] = {{"audit.events", B::securityEvents},
                                               {"audit.blocks", B::securityBlocks}};
constexpr json::ArrayLimit kDeviceDetail[] = {{"snapshot.windows", B::windows},
                                              {"snapshot.runningApps", B::runningApps}};
constexpr json::ArrayLimit kCommand[] = {
    {"command.result.snapshot.windows", B::windows},
    {"command.result.snapshot.recentSessions", B::codexRecentSessions},
    {"command.result.snapshot.projects", B::codexProjects},
    {"command.result.snapshot.projects[].sessions", B::codexSessionsPerProject},
    {"command.result.snapshot.archivedProjects", B::codexProjects},
    {"command.result.snapshot.archivedProjects[].sessions", B::codexSessionsPerProject},
    {"command.result.snapshot.warnings", B::codexWarnings},
};

}  // namespace

json::ArrayLimits receivedLimits(std::type_identity<SecurityAuditResponse>) { return kSecurity; }
json::ArrayLimits receivedLimits(std::type_identity<SecurityEmergencyStopResponse>) { return kEmergencyStop; }
json::ArrayLimits receivedLimits(std::type_identity<DeviceDetailResponse>) { return kDeviceDetail; }
json::ArrayLimits receivedLimits(std::type_identity<CommandResponse>) { return kCommand; }

}  // namespace vantrel
