#pragma once
// Liveness of a streaming transport and the dead-client reaper's decision:
// a session ends when its transport is dead, its client never opened the
// video channel, stayed disconnected, or let the video channel back up
// without draining. Shared by both streaming transports.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/native/NativeTransportConfiguration.h"

namespace vantrel {

enum class NativeTransportLiveness { healthy, degraded, dead };

enum class NativeDeadClientReapReason { transportDead, neverConnected, disconnectedTimeout, sendStalled };
// "transport_dead", "never_connected", "disconnected_timeout", "send_stalled".
std::string_view rawValue(NativeDeadClientReapReason reason);
// The session end reason: "native_dead_client_" and the reason's text.
std::string deadClientEndReason(NativeDeadClientReapReason reason);

struct NativeDeadClientReaperPolicy {
  double connectGraceSeconds = 60;
  double disconnectedGraceSeconds = 10;
  double sendStallGraceSeconds = 12;
  std::optional<double> firstObservedAt;
  std::optional<double> disconnectedSince;
  std::optional<double> stallStartedAt;
  std::uint64_t stallPeakBufferedAmount = 0;

  // The graces of the settings, all marks cleared.
  static NativeDeadClientReaperPolicy from(const NativeTransportSettings& settings);

  // One check at `now` (monotonic seconds): the reason to reap, if any. The
  // marks move as the check goes; every grace is inclusive.
  std::optional<NativeDeadClientReapReason> evaluate(NativeTransportLiveness liveness, bool videoChannelEverOpened,
                                                     std::uint64_t bufferedAmount, std::uint64_t highBufferedAmount,
                                                     double now);
};

}  // namespace vantrel
