#include "platform/permissions/PermissionState.h"

#include "core/util/Text.h"

namespace vantrel {

namespace {

constexpr std::string_view kSettingsURLPrefix = "x-apple.systempreferences:com.apple.preference.security?";

struct RequirementInfo {
  PermissionRequirement requirement;
  std::string_view raw;
  std::string_view displayName;
  std::string_view anchor;
};

constexpr RequirementInfo kRequirements[] = {
    {PermissionRequirement::screenRecording, "screenRecording", "Screen Recording", "Privacy_ScreenCapture"},
    {PermissionRequirement::accessibility, "accessibility", "Accessibility", "Privacy_Accessibility"},
    {PermissionRequirement::localNetwork, "localNetwork", "Local Network", "Privacy_LocalNetwork"},
    {PermissionRequirement::systemAudio, "systemAudio", "System Audio", "Privacy_ScreenCapture"},
    {PermissionRequirement::appleEvents, "appleEvents", "Apple Events", "Privacy_Automation"},
    {PermissionRequirement::microphone, "microphone", "Microphone", "Privacy_Microphone"},
};

const RequirementInfo& infoOf(PermissionRequirement requirement) {
  return kRequirements[static_cast<std::size_t>(requirement)];
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

bool nonBlankString(const JSONObject& info, const std::string& key) {
  auto it = info.find(key);
  if (it == info.end()) return false;
  const std::string* text = it->second.asString();
  return text && !trimmedWhitespaceAndNewlines(*text).empty();
}

}  // namespace

std::string_view rawValue(PermissionRequirement requirement) { return infoOf(requirement).raw; }

std::optional<PermissionRequirement> permissionRequirementFromRawValue(std::string_view raw) {
  for (const auto& info : kRequirements) {
    if (info.raw == raw) return info.requirement;
  }
  return std::nullopt;
}

std::string_view displayName(PermissionRequirement requirement) { return infoOf(requirement).displayName; }

std::string_view settingsAnchor(PermissionRequirement requirement) { return infoOf(requirement).anchor; }

std::string privacySettingsURL(std::string_view anchor) {
  std::string url(kSettingsURLPrefix);
  url += anchor;
  return url;
}

std::string settingsURL(PermissionRequirement requirement) { return privacySettingsURL(settingsAnchor(requirement)); }

// Linux answers.

LinuxPermissionSystem::LinuxPermissionSystem(std::string displayName)
    : LinuxPermissionSystem(x11DisplayProbe(std::move(displayName))) {}

LinuxPermissionSystem::LinuxPermissionSystem(DisplayProbeOpener opener) : opener_(std::move(opener)) {}

std::optional<DisplayProbe> LinuxPermissionSystem::probe() {
  // Every local API request reads the permission state: opening a display
  // connection for each would cost more than the rest of the request.
  // A lost server (or its XTest with it) reads as not granted until a
  // display opens again.
  std::lock_guard lock(probeMutex_);
  if (probe_ && probe_->lost && probe_->lost()) probe_.reset();
  if (!probe_) probe_ = opener_();
  return probe_;
}

bool LinuxPermissionSystem::preflightScreenCaptureAccess() {
  auto answers = probe();
  return answers && answers->hasMainScreen;
}

bool LinuxPermissionSystem::isProcessTrusted(bool /*prompt*/) {
  // There is no prompt to show: XTest is either there or not.
  auto answers = probe();
  return answers && answers->hasXTest;
}

void LinuxPermissionSystem::openURL(const std::string& url) {
  std::lock_guard lock(mutex_);
  lastOpenedURL_ = url;
}

std::optional<std::string> LinuxPermissionSystem::lastOpenedURL() const {
  std::lock_guard lock(mutex_);
  return lastOpenedURL_;
}

// Cache and gate.

ScreenCapturePermissionCache& ScreenCapturePermissionCache::shared() {
  static ScreenCapturePermissionCache instance;
  return instance;
}

std::optional<bool> ScreenCapturePermissionCache::value(Clock::WallTime at) const {
  std::lock_guard lock(lock_);
  if (!granted_ || !checkedAt_) return std::nullopt;
  const auto elapsed = at - *checkedAt_;
  const auto limit = *granted_ ? positiveTTL : negativeTTL;
  if (elapsed > limit) return std::nullopt;
  return granted_;
}

void ScreenCapturePermissionCache::record(bool granted, Clock::WallTime at) {
  std::lock_guard lock(lock_);
  granted_ = granted;
  checkedAt_ = at;
}

ScreenCapturePermissionRequestGate& ScreenCapturePermissionRequestGate::shared() {
  static ScreenCapturePermissionRequestGate instance;
  return instance;
}

bool ScreenCapturePermissionRequestGate::shouldRequest(Clock::WallTime at) {
  std::lock_guard lock(lock_);
  if (lastRequestedAt_ && at - *lastRequestedAt_ < minimumInterval) return false;
  lastRequestedAt_ = at;
  return true;
}

PermissionEnvironment& PermissionEnvironment::shared() {
  static LinuxPermissionSystem system;
  static PermissionEnvironment environment{system, SystemClock::shared(), ScreenCapturePermissionCache::shared(),
                                           ScreenCapturePermissionRequestGate::shared()};
  return environment;
}

// Reading the state.

bool PermissionState::checkAccessibility(bool prompt, PermissionEnvironment& env) {
  if (env.system.isProcessTrusted(prompt)) return true;
  if (prompt) return false;
  return env.system.canReadFocusedApplication();
}

bool PermissionState::isLocalNetworkConfigured(const JSONObject& info) {
  const bool hasDescription = info.count("NSLocalNetworkUsageDescription") > 0;
  auto transport = info.find("NSAppTransportSecurity");
  if (!hasDescription && transport == info.end()) return true;
  if (!nonBlankString(info, "NSLocalNetworkUsageDescription")) return false;
  if (transport == info.end()) return false;
  const JSONObject* security = transport->second.asObject();
  if (!security) return false;
  auto allows = security->find("NSAllowsLocalNetworking");
  if (allows == security->end()) return false;
  return allows->second.asBool().value_or(false);
}

bool PermissionState::isAppleEventsConfigured(const JSONObject& info) {
  return nonBlankString(info, "NSAppleEventsUsageDescription");
}

PermissionState PermissionState::current(PermissionEnvironment& env) {
  PermissionState state;
  if (env.system.preflightScreenCaptureAccess()) {
    env.cache.record(true, env.clock.wallNow());
    state.screenCaptureGranted = true;
  } else {
    state.screenCaptureGranted = env.cache.value(env.clock.wallNow()) == std::optional<bool>(true);
  }
  state.systemAudioCaptureReady = state.screenCaptureGranted;
  state.accessibilityGranted = checkAccessibility(false, env);
  const JSONObject info = env.system.mainBundleInfo();
  state.localNetworkConfigured = isLocalNetworkConfigured(info);
  state.appleEventsConfigured = isAppleEventsConfigured(info);
  switch (env.system.microphoneAuthorization()) {
    case MicrophoneAuthorization::restricted:
    case MicrophoneAuthorization::denied: state.microphoneGranted = false; break;
    case MicrophoneAuthorization::authorized: state.microphoneGranted = true; break;
    case MicrophoneAuthorization::notDetermined:
    case MicrophoneAuthorization::other: break;
  }
  state.persistentContentCaptureEntitlementPresent = env.system.hasPersistentContentCaptureEntitlement();
  return state;
}

PermissionState PermissionState::refresh(PermissionEnvironment& env) {
  PermissionState state = current(env);
  if (state.screenCaptureGranted) return state;
  const bool granted = env.system.preflightScreenCaptureAccess();
  env.cache.record(granted, env.clock.wallNow());
  state.screenCaptureGranted = granted;
  state.systemAudioCaptureReady = granted;
  state.accessibilityGranted = checkAccessibility(false, env);
  return state;
}

PermissionState PermissionState::currentRefreshed(bool /*primeScreenCapture*/, PermissionEnvironment& env) {
  return refresh(env);
}

void PermissionState::openPrivacySettings(std::string_view anchor, PermissionEnvironment& env) {
  env.system.openURL(privacySettingsURL(anchor));
}

void PermissionState::requestScreenCaptureAccess(PermissionEnvironment& env) {
  if (env.gate.shouldRequest(env.clock.wallNow())) {
    env.system.requestScreenCaptureAccess();
    env.cache.record(env.system.preflightScreenCaptureAccess(), env.clock.wallNow());
  }
  // A refused gate still opens the pane, so the setting stays reachable.
  openPrivacySettings(settingsAnchor(PermissionRequirement::screenRecording), env);
}

void PermissionState::requestPermissions(bool openAccessibilityPane, PermissionEnvironment& env) {
  const PermissionState state = current(env);
  if (!state.accessibilityGranted) env.system.isProcessTrusted(true);
  if (!state.screenCaptureGranted) {
    requestScreenCaptureAccess(env);
    return;
  }
  if (!state.accessibilityGranted && openAccessibilityPane) {
    openPrivacySettings(settingsAnchor(PermissionRequirement::accessibility), env);
  }
}

// Derived values.

std::vector<PermissionRequirement> PermissionState::missingRequirements() const {
  std::vector<PermissionRequirement> out;
  if (!screenCaptureGranted) out.push_back(PermissionRequirement::screenRecording);
  if (!accessibilityGranted) out.push_back(PermissionRequirement::accessibility);
  if (!localNetworkConfigured) out.push_back(PermissionRequirement::localNetwork);
  return out;
}

std::vector<std::string> PermissionState::missingPermissionDisplayNames() const {
  std::vector<std::string> out;
  for (auto requirement : missingRequirements()) out.emplace_back(displayName(requirement));
  return out;
}

std::vector<std::string> PermissionState::missingRequiredPermissionIDs() const {
  std::vector<std::string> out;
  if (!screenCaptureGranted) out.emplace_back("screen_system_audio");
  if (!accessibilityGranted) out.emplace_back("accessibility");
  return out;
}

std::vector<std::string> PermissionState::missingRequiredPermissionLabels() const {
  std::vector<std::string> out;
  if (!screenCaptureGranted) out.emplace_back("Screen & System Audio");
  if (!accessibilityGranted) out.emplace_back("Accessibility");
  return out;
}

std::optional<std::string> PermissionState::requiredPermissionsReason() const {
  if (screenCaptureGranted && accessibilityGranted) return std::nullopt;
  return "mac_permissions_required_" + joined(missingRequiredPermissionIDs(), "_");
}

std::string PermissionState::requiredPermissionsSummary() const {
  if (screenCaptureGranted && accessibilityGranted) {
    return "Screen & System Audio and Accessibility are granted. This Mac can be viewed and controlled.";
  }
  return joined(missingRequiredPermissionLabels(), " and ") +
         " must be granted before this Mac can be viewed or controlled.";
}

std::string PermissionState::missingPermissionsGuidance(const std::optional<std::string>& appDisplayPath) const {
  const auto missing = missingPermissionDisplayNames();
  if (missing.empty()) return "Screen Recording, Accessibility, and Local Network are ready for this Mac.";
  std::string phrase = "the exact VantrelMacAgent.app you are running";
  if (appDisplayPath) {
    auto trimmed = trimmedWhitespaceAndNewlines(*appDisplayPath);
    if (!trimmed.empty()) phrase = "the exact VantrelMacAgent.app at " + std::string(trimmed);
  }
  return "Missing " + joined(missing, " and ") + ". In System Settings, enable " + phrase +
         " for each missing permission. If Vantrel already appears enabled, toggle the matching entry off and on "
         "or remove duplicate old entries, then choose Quit Vantrel from the menu bar item and reopen the app "
         "after Screen Recording changes.";
}

std::string PermissionState::settingsGuidance(PermissionRequirement requirement) const {
  constexpr std::string_view kCheckAgain = " Then choose Check Again in the Vantrel window.";
  switch (requirement) {
    case PermissionRequirement::screenRecording:
    case PermissionRequirement::systemAudio:
      if (screenCaptureGranted) {
        return "Vantrel reads this screen from the X display it was started on, and that display is open to it now. "
               "There is nothing to allow.";
      }
      return "Vantrel reads the screen from an X display, and it cannot open one with a screen now. Start Vantrel "
             "inside your desktop's X session, or with DISPLAY (and XAUTHORITY) naming a display you may use; a "
             "Wayland session without Xwayland has none." +
             std::string(kCheckAgain);
    case PermissionRequirement::accessibility:
      if (accessibilityGranted) {
        return "Vantrel moves the pointer and types through the X server's XTest extension, and the display offers "
               "it now. There is nothing to allow.";
      }
      return "Vantrel moves the pointer and types through the X server's XTest extension, and the display it uses "
             "does not offer it (or cannot be opened). Use an X server with XTest: Xorg and Xvfb load it unless "
             "started with \"-extension XTEST\"." +
             std::string(kCheckAgain);
    case PermissionRequirement::localNetwork:
      return "Vantrel announces this computer on the local network through avahi-daemon and listens on a TCP port "
             "of its own. Start avahi-daemon (for example \"sudo systemctl enable --now avahi-daemon\") and let the "
             "port through the firewall.";
    case PermissionRequirement::appleEvents:
    case PermissionRequirement::microphone: break;
  }
  return std::string(displayName(requirement)) + " needs nothing allowed on this computer.";
}

}  // namespace vantrel
