#pragma once
// The native video monitor's decisions, free of the window and the clock:
// which sessions call for a receiver, when a receiver counts as stalled, and
// when a stalled one is replaced (5, 10, 20, 40, then 60 s apart).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/concurrency/Clock.h"
#include "core/realtime/JSONValue.h"

namespace vantrel {

inline constexpr std::chrono::milliseconds kNativeVideoMonitorPeriod{250};
inline constexpr std::chrono::seconds kNativeVideoStallThreshold{8};

struct MacNativeVideoReceiverRetryPolicy {
  std::int64_t attempts = 0;
  std::optional<Clock::Instant> nextRetryAt;

  // Whether to replace the receiver now; schedules and clears the restart.
  bool shouldRetry(Clock::Instant now, bool stalled, bool healthy);
  static std::chrono::seconds retryDelay(std::int64_t attempts);
  void reset() { *this = {}; }
  friend bool operator==(const MacNativeVideoReceiverRetryPolicy&, const MacNativeVideoReceiverRetryPolicy&) = default;
};

// Stopped, failed, or no progress for 8 s or more.
bool isNativeVideoReceiverStalled(bool isStopped, bool failed, Clock::Instant lastProgressAt, Clock::Instant now);

// The value at `key` when a non-empty string, else the same inside the
// "agent" object; absent otherwise.
std::optional<std::string> sessionMetadataString(const std::string& key, const JSONObject& metadata);

// A desktop controller's streaming session over the native transport.
bool isNativeMacDesktopSession(const JSONObject& metadata);

}  // namespace vantrel
