#pragma once
// Texts and metadata the host agent builds around sessions and enrollment.

#include <string>
#include <string_view>
#include <vector>

#include "core/realtime/JSONValue.h"

namespace vantrel::hostAgent {

// The metadata sent when accepting a session: exactly eight keys. The
// requested transport is lower-cased and falls back to "webrtc" when it is
// none of "webrtc", "native_videotoolbox", "auto" (pass "" when absent).
JSONObject acceptanceMetadata(std::string_view requestedTransport, std::string_view chosenTransport,
                              std::string_view agentVersion);

// "mac_permissions_required_" followed by the ids joined with "_".
std::string missingPermissionsEndReason(const std::vector<std::string>& missingPermissionIds);

// The failure text for an enrollment request that came back "denied" or "expired".
std::string enrollmentFailureText(std::string_view status);

}  // namespace vantrel::hostAgent
