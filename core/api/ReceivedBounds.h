#pragma once
// What the controller keeps of a host's answer. A host chooses how much it
// sends; the screens show no more than these (the host's own snapshot sizes),
// so what lies beyond is dropped where the answer is decoded, off the main
// actor, and never reaches a list.

#include <cstddef>

namespace vantrel {

struct SecurityAuditResponse;
struct SecurityEmergencyStopResponse;
struct DeviceDetailResponse;
struct DeviceSnapshot;
struct CodexSnapshot;

struct ReceivedBounds {
  // The host's audit snapshot holds the newest 100 events.
  static constexpr std::size_t securityEvents = 100;
  static constexpr std::size_t securityBlocks = 100;
  static constexpr std::size_t windows = 500;
  static constexpr std::size_t runningApps = 500;
  // The host's Codex snapshot: at most 120 projects (archives), 500
  // conversations a project, 120 recent conversations.
  static constexpr std::size_t codexProjects = 120;
  static constexpr std::size_t codexSessionsPerProject = 500;
  static constexpr std::size_t codexRecentSessions = 120;
  static constexpr std::size_t codexWarnings = 20;
};

// Each drops what lies beyond the bounds above, keeping the order.
void boundReceived(SecurityAuditResponse& response);
void boundReceived(SecurityEmergencyStopResponse& response);
void boundReceived(DeviceSnapshot& snapshot);
void boundReceived(DeviceDetailResponse& response);
void boundReceived(CodexSnapshot& snapshot);

}  // namespace vantrel
