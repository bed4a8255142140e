#pragma once
// What the controller keeps of a host's answer. A host chooses how much it
// sends; the screens show no more than these (the host's own snapshot sizes),
// so what lies beyond is dropped while the answer's text is read, off the
// main actor, and is never built into records, let alone a list.

#include <cstddef>
#include <type_traits>

#include "core/json/Json.h"

namespace vantrel {

struct SecurityAuditResponse;
struct SecurityEmergencyStopResponse;
struct DeviceDetailResponse;
struct CommandResponse;
struct ScreenFrameResponse;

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
  // One screen frame's reply. The host's largest frame (its 6016-pixel preset
  // at its best JPEG quality) is a few megabytes sealed and in base64; a
  // reply that goes on past this is cut here, not at the exchange's general
  // bound, which every poll would otherwise read in full.
  static constexpr std::size_t screenFrameReplyBytes = 12 * 1024 * 1024;
};

// The limits each answer is read with. A command's answer carries its
// result as a plain value; the Codex snapshot is the one large result.
json::ArrayLimits receivedLimits(std::type_identity<SecurityAuditResponse>);
json::ArrayLimits receivedLimits(std::type_identity<SecurityEmergencyStopResponse>);
json::ArrayLimits receivedLimits(std::type_identity<DeviceDetailResponse>);
json::ArrayLimits receivedLimits(std::type_identity<CommandResponse>);

// The largest reply read for an answer with a bound of its own.
constexpr std::size_t receivedReplyBytes(std::type_identity<ScreenFrameResponse>) {
  return ReceivedBounds::screenFrameReplyBytes;
}

}  // namespace vantrel
