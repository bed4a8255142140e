#pragma once
// Rules of the controller's audit-retention controls: what they show, which
// changes may be sent while the controlling device's screen may be watched,
// whether the host takes conditional changes, and the next preset up.
// Pure functions over values.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/SecurityAudit.h"
#include "core/realtime/JSONValue.h"

namespace vantrel {

enum class DeviceScreenExposure {
  privateToOwner,
  // Also what callers pass when they cannot tell whether the screen is captured.
  visibleToRemoteViewer,
};

enum class RetentionControlAxis { retentionDays, maxEvents };

enum class RetentionBlockReason { useTrustedDevice };

std::string_view message(RetentionBlockReason reason);

class RetentionChangeDecision {
 public:
  static RetentionChangeDecision allowed() { return RetentionChangeDecision(std::nullopt); }
  static RetentionChangeDecision blocked(RetentionBlockReason reason) { return RetentionChangeDecision(reason); }

  bool isAllowed() const { return !reason_; }
  const std::optional<RetentionBlockReason>& blockReason() const { return reason_; }

  // Any two blocked decisions are equal, whatever their reasons.
  friend bool operator==(const RetentionChangeDecision& a, const RetentionChangeDecision& b) {
    return a.isAllowed() == b.isAllowed();
  }

 private:
  explicit RetentionChangeDecision(std::optional<RetentionBlockReason> reason) : reason_(reason) {}
  std::optional<RetentionBlockReason> reason_;
};

struct RetentionControlPresentation {
  std::string retentionLabel;
  std::string maxEventsLabel;
  bool allowsReduction = false;
  bool isRedacted = false;
  std::optional<std::string> footnote;

  friend bool operator==(const RetentionControlPresentation&, const RetentionControlPresentation&) = default;
};

namespace RetentionChangePolicy {

inline constexpr std::string_view conditionalRetentionCapabilityKey = "conditionalSecurityRetention";
inline constexpr std::array<std::int64_t, 3> retentionDayPresets{30, 90, 180};
inline constexpr std::array<std::int64_t, 4> maxEventPresets{500, 800, 2000, 5000};
// Shown when nextPreset gives nothing.
inline constexpr std::string_view noFurtherIncreaseMessage = "No further increase is available.";

// True only for the capability key holding the JSON boolean true.
bool supportsConditionalRetention(const JSONObject& capabilities);

// Either given limit lower than the current one; absent limits never count.
bool isReduction(const SecurityRetentionPolicy& current, std::optional<std::int64_t> maxEvents,
                 std::optional<std::int64_t> retentionDays);

// While exposed, a reduction, or any change against an unknown policy, is refused.
RetentionChangeDecision decision(const std::optional<SecurityRetentionPolicy>& current,
                                 std::optional<std::int64_t> maxEvents, std::optional<std::int64_t> retentionDays,
                                 DeviceScreenExposure exposure);

RetentionControlPresentation presentation(const std::optional<SecurityRetentionPolicy>& current,
                                          DeviceScreenExposure exposure);

// The first preset above the current value on that axis, as a payload that
// sets only that limit; nothing above the top preset or without a policy.
std::optional<SecurityRetentionPayload> nextPreset(const std::optional<SecurityRetentionPolicy>& current,
                                                   RetentionControlAxis axis);

}  // namespace RetentionChangePolicy

}  // namespace vantrel
