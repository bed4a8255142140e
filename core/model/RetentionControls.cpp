#include "core/model/RetentionControls.h"

namespace vantrel {

std::string_view message(RetentionBlockReason reason) {
  switch (reason) {
    case RetentionBlockReason::useTrustedDevice: break;
  }
  return "Use a trusted device to continue.";
}

namespace RetentionChangePolicy {

bool supportsConditionalRetention(const JSONObject& capabilities) {
  auto found = capabilities.find(std::string(conditionalRetentionCapabilityKey));
  if (found == capabilities.end()) return false;
  auto flag = found->second.asBool();
  return flag && *flag;
}

bool isReduction(const SecurityRetentionPolicy& current, std::optional<std::int64_t> maxEvents,
                 std::optional<std::int64_t> retentionDays) {
  if (retentionDays && *retentionDays < current.retentionDays) return true;
  return maxEvents && *maxEvents < current.maxEvents;
}

RetentionChangeDecision decision(const std::optional<SecurityRetentionPolicy>& current,
                                 std::optional<std::int64_t> maxEvents, std::optional<std::int64_t> retentionDays,
                                 DeviceScreenExposure exposure) {
  if (exposure == DeviceScreenExposure::privateToOwner) return RetentionChangeDecision::allowed();
  if (!current || isReduction(*current, maxEvents, retentionDays))
    return RetentionChangeDecision::blocked(RetentionBlockReason::useTrustedDevice);
  return RetentionChangeDecision::allowed();
}

RetentionControlPresentation presentation(const std::optional<SecurityRetentionPolicy>& current,
                                          DeviceScreenExposure exposure) {
  if (exposure == DeviceScreenExposure::visibleToRemoteViewer)
    return {"Retention", "Max Events", false, true, std::string(message(RetentionBlockReason::useTrustedDevice))};
  if (!current) return {"Retention", "Max Events", true, false, std::nullopt};
  return {std::to_string(current->retentionDays) + "d", std::to_string(current->maxEvents), true, false, std::nullopt};
}

std::optional<SecurityRetentionPayload> nextPreset(const std::optional<SecurityRetentionPolicy>& current,
                                                   RetentionControlAxis axis) {
  if (!current) return std::nullopt;
  if (axis == RetentionControlAxis::maxEvents) {
    for (std::int64_t preset : maxEventPresets)
      if (preset > current->maxEvents) return SecurityRetentionPayload{preset, std::nullopt};
    return std::nullopt;
  }
  for (std::int64_t preset : retentionDayPresets)
    if (preset > current->retentionDays) return SecurityRetentionPayload{std::nullopt, preset};
  return std::nullopt;
}

}  // namespace RetentionChangePolicy

}  // namespace vantrel
