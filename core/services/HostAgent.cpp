#include "core/services/HostAgent.h"

#include "core/model/Sessions.h"

namespace vantrel::hostAgent {

namespace {

std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

JSONObject acceptanceMetadata(std::string_view requestedTransport, std::string_view chosenTransport,
                              std::string_view agentVersion) {
  std::string requested = asciiLowercased(requestedTransport);
  if (requested != "webrtc" && requested != "native_videotoolbox" && requested != "auto") requested = "webrtc";
  return JSONObject{
      {"selectedTransport", JSONValue::string(std::string(kHybridTransportMode))},
      {"requestedVideoTransport", JSONValue::string(std::move(requested))},
      {"videoTransport", JSONValue::string(std::string(chosenTransport))},
      {"videoTransportFallback", JSONValue::string("webrtc")},
      {"nativeVideoToolboxAvailable", JSONValue::boolean(true)},
      {"nativeVideoCodecs", JSONValue::stringArray({"hevc", "h264"})},
      {"screenFrameIntervalSeconds", JSONValue::number(1.0)},
      {"agentVersion", JSONValue::string(std::string(agentVersion))},
  };
}

std::string missingPermissionsEndReason(const std::vector<std::string>& missingPermissionIds) {
  std::string reason(sessionEndReason::kMacPermissionsRequiredPrefix);
  for (std::size_t i = 0; i < missingPermissionIds.size(); ++i) {
    if (i > 0) reason += '_';
    reason += missingPermissionIds[i];
  }
  return reason;
}

std::string enrollmentFailureText(std::string_view status) {
  return "Enrollment is " + std::string(status) + ". Start pairing again.";
}

}  // namespace vantrel::hostAgent
