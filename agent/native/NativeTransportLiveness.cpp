#include "agent/native/NativeTransportLiveness.h"

namespace vantrel {

std::string_view rawValue(NativeDeadClientReapReason reason) {
  switch (reason) {
    case NativeDeadClientReapReason::transportDead: return "transport_dead";
    case NativeDeadClientReapReason::neverConnected: return "never_connected";
    case NativeDeadClientReapReason::disconnectedTimeout: return "disconnected_timeout";
    case NativeDeadClientReapReason::sendStalled: return "send_stalled";
  }
  return "transport_dead";
}

std::string deadClientEndReason(NativeDeadClientReapReason reason) {
  return "native_dead_client_" + std::string(rawValue(reason));
}

NativeDeadClientReaperPolicy NativeDeadClientReaperPolicy::from(const NativeTransportSettings& settings) {
  NativeDeadClientReaperPolicy policy;
  policy.connectGraceSeconds = static_cast<double>(settings.deadClientConnectGraceSeconds);
  policy.disconnectedGraceSeconds = static_cast<double>(settings.deadClientDisconnectGraceSeconds);
  policy.sendStallGraceSeconds = static_cast<double>(settings.deadClientStallGraceSeconds);
  return policy;
}

std::optional<NativeDeadClientReapReason> NativeDeadClientReaperPolicy::evaluate(NativeTransportLiveness liveness,
                                                                                 bool videoChannelEverOpened,
                                                                                 std::uint64_t bufferedAmount,
                                                                                 std::uint64_t highBufferedAmount,
                                                                                 double now) {
  if (liveness == NativeTransportLiveness::dead) return NativeDeadClientReapReason::transportDead;
  if (!firstObservedAt) firstObservedAt = now;
  if (!videoChannelEverOpened) {
    if (now - *firstObservedAt >= connectGraceSeconds) return NativeDeadClientReapReason::neverConnected;
    return std::nullopt;
  }
  if (liveness == NativeTransportLiveness::degraded) {
    if (!disconnectedSince) disconnectedSince = now;
    if (now - *disconnectedSince >= disconnectedGraceSeconds) return NativeDeadClientReapReason::disconnectedTimeout;
  } else {
    disconnectedSince.reset();
  }
  if (bufferedAmount < highBufferedAmount) {
    stallStartedAt.reset();
    stallPeakBufferedAmount = 0;
    return std::nullopt;
  }
  if (bufferedAmount >= stallPeakBufferedAmount) {
    stallPeakBufferedAmount = bufferedAmount;
    if (!stallStartedAt) stallStartedAt = now;
  } else {
    // Draining: the stall starts over from here.
    stallStartedAt = now;
  }
  if (now - *stallStartedAt >= sendStallGraceSeconds) return NativeDeadClientReapReason::sendStalled;
  return std::nullopt;
}

}  // namespace vantrel
