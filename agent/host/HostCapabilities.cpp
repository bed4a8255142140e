#include "agent/host/HostCapabilities.h"

#include "core/model/Enrollment.h"
#include "core/model/PhoneHost.h"
#include "core/model/Snapshot.h"
#include "core/settings/SettingsStore.h"
#include "platform/permissions/PermissionState.h"
#include "platform/x11/ScreenFrameProvider.h"

namespace vantrel {

JSONObject hostCapabilities(const PermissionState& p, bool phoneHostModeEnabled,
                            const std::function<bool()>& mirroringAppExists) {
  const bool s = p.screenCaptureGranted;
  const bool a = p.accessibilityGranted;
  const bool l = p.localNetworkConfigured;
  const bool mirroring = phoneHostModeEnabled && mirroringAppExists && mirroringAppExists();
  const char* microphonePermission =
      !p.microphoneGranted ? "notDetermined" : (*p.microphoneGranted ? "authorized" : "denied");
  auto b = [](bool value) { return JSONValue::boolean(value); };

  return JSONObject{
      {"platform", JSONValue::string("macos")},
      {"semanticControl", b(a)},
      {"screenCapture", b(s)},
      {"screenControl", b(s && a)},
      {"requiredPermissionsReady", b(s && a && l)},
      {"missingHostPermissions", JSONValue::stringArray(p.missingPermissionDisplayNames())},
      {"localNetwork", b(l)},
      {"localNetworkConfigured", b(l)},
      {"systemAudio", b(p.systemAudioCaptureReady)},
      {"systemAudioCapture", b(p.systemAudioCaptureReady)},
      {"appleEvents", b(p.appleEventsConfigured)},
      {"microphone", b(p.microphoneGranted == true)},
      {"microphonePermission", JSONValue::string(microphonePermission)},
      {"lowLatencyWebRTC", b(s)},
      {"videoTransports", JSONValue::stringArray({"webrtc", "native_videotoolbox"})},
      {"experimentalVideoTransports", JSONValue::stringArray({"native_videotoolbox"})},
      {"nativeVideoCodecs", JSONValue::stringArray({"hevc", "h264"})},
      {"encryptedCommands", b(true)},
      {"localAccountDirectAccess", b(true)},
      {"conditionalSecurityRetention", b(true)},
      {"desktopControllerPresentation", b(true)},
      {"macDesktopStreamingSelection", b(true)},
      {"pointerMove", b(true)},
      {"phoneViewer", b(phoneHostModeEnabled)},
      {"phoneHostFrameReceiver", b(phoneHostModeEnabled)},
      {"appleIPhoneMirroring", b(mirroring)},
      {"accessibility", b(a)},
      {"runningApps", b(true)},
      {"windows", b(true)},
  };
}

HostCapabilityCache::HostCapabilityCache(std::function<bool()> mirroringAppExists)
    : mirroringAppExists_(std::move(mirroringAppExists)) {}

HostCapabilityCache::~HostCapabilityCache() = default;

JSONObject HostCapabilityCache::report(const PermissionState& permissions, bool phoneHostModeEnabled) {
  std::lock_guard guard(lock_);
  if (!permissions_ || !(*permissions_ == permissions) || phoneHostModeEnabled_ != phoneHostModeEnabled) {
    report_ = hostCapabilities(permissions, phoneHostModeEnabled, mirroringAppExists_);
    permissions_ = std::make_unique<PermissionState>(permissions);
    phoneHostModeEnabled_ = phoneHostModeEnabled;
  }
  return report_;
}

std::function<JSONObject()> liveHostCapabilities(PermissionEnvironment& permissions, const SettingsStore& defaults,
                                                 EnvironmentLookup environment,
                                                 std::function<bool()> mirroringAppExists) {
  return [&permissions, &defaults, environment = std::move(environment),
          mirroringAppExists = std::move(mirroringAppExists)] {
    return hostCapabilities(PermissionState::current(permissions),
                            VantrelFeatureFlags::isPhoneHostModeEnabled(defaults, environment), mirroringAppExists);
  };
}

std::function<std::vector<std::string>()> sessionPermissionCheck(PermissionEnvironment& permissions) {
  return [&permissions] { return PermissionState::refresh(permissions).missingRequiredPermissionIDs(); };
}

std::function<Result<std::optional<ScreenFramePayload>, std::string>()> fallbackFrameCapture(
    std::shared_ptr<const ScreenFrameProvider> provider) {
  return [provider]() -> Result<std::optional<ScreenFramePayload>, std::string> {
    auto frame = provider->captureFrame();
    if (!frame) return Unexpected{std::string(description(frame.error()))};
    return *frame;
  };
}

}  // namespace vantrel
