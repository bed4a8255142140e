#include "controller/viewer/NativeVideoMonitorRules.h"

#include "core/util/Text.h"

namespace vantrel {

bool MacNativeVideoReceiverRetryPolicy::shouldRetry(Clock::Instant now, bool stalled, bool healthy) {
  if (healthy && !stalled) {
    reset();
    return false;
  }
  if (!stalled) {
    nextRetryAt.reset();
    return false;
  }
  if (!nextRetryAt) {
    nextRetryAt = now + retryDelay(attempts);
    return false;
  }
  if (now < *nextRetryAt) return false;
  // Never capped: only the delay is.
  if (attempts < std::numeric_limits<std::int64_t>::max()) ++attempts;
  nextRetryAt.reset();
  return true;
}

std::chrono::seconds MacNativeVideoReceiverRetryPolicy::retryDelay(std::int64_t attempts) {
  if (attempts <= 0) return std::chrono::seconds(5);
  if (attempts >= 4) return std::chrono::seconds(60);
  return std::chrono::seconds(5LL << attempts);
}

bool isNativeVideoReceiverStalled(bool isStopped, bool failed, Clock::Instant lastProgressAt, Clock::Instant now) {
  return isStopped || failed || now - lastProgressAt >= kNativeVideoStallThreshold;
}

namespace {

const std::string* nonEmptyString(const JSONObject& object, const std::string& key) {
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  const std::string* text = it->second.asString();
  return text && !text->empty() ? text : nullptr;
}

bool isTrue(const JSONObject& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->second.asBool() == true;
}

}  // namespace

std::optional<std::string> sessionMetadataString(const std::string& key, const JSONObject& metadata) {
  if (const std::string* text = nonEmptyString(metadata, key)) return *text;
  auto agent = metadata.find("agent");
  if (agent != metadata.end()) {
    if (const JSONObject* object = agent->second.asObject()) {
      if (const std::string* text = nonEmptyString(*object, key)) return *text;
    }
  }
  return std::nullopt;
}

bool isNativeMacDesktopSession(const JSONObject& metadata) {
  if (metadata.empty()) return false;
  auto isMacOS = [&](const char* key) {
    const std::string* text = nonEmptyString(metadata, key);
    return text && asciiEqualsIgnoringCase(*text, "macos");
  };
  const bool desktopController =
      isTrue(metadata, "desktopController") || isMacOS("client") || isMacOS("controllerPlatform");
  const bool streaming = isTrue(metadata, "macDesktopStreaming") || isTrue(metadata, "desktopControllerStreaming");
  if (!desktopController || !streaming) return false;
  auto transport = sessionMetadataString("videoTransport", metadata);
  if (!transport) {
    if (const std::string* requested = nonEmptyString(metadata, "requestedVideoTransport")) transport = *requested;
  }
  if (!transport) return false;
  return asciiLowercased(trimmedWhitespaceAndNewlines(*transport)) == "native_videotoolbox";
}

}  // namespace vantrel
