#pragma once
// The host's permission model. Linux has no privacy panes: the questions the
// model asks go to a `PermissionSystem`, whose Linux answers are "an X display
// is reachable" for screen capture and "the display has XTest" for
// accessibility; prompts and panes are simulated and only remembered. The
// texts and the refusal reason are the ones peers and the menu expect.

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/Clock.h"
#include "core/realtime/JSONValue.h"

namespace vantrel {

enum class PermissionRequirement { screenRecording, accessibility, localNetwork, systemAudio, appleEvents, microphone };

inline constexpr std::array<PermissionRequirement, 6> kAllPermissionRequirements = {
    PermissionRequirement::screenRecording, PermissionRequirement::accessibility, PermissionRequirement::localNetwork,
    PermissionRequirement::systemAudio,     PermissionRequirement::appleEvents,   PermissionRequirement::microphone};

// The raw value is the case name.
std::string_view rawValue(PermissionRequirement requirement);
std::optional<PermissionRequirement> permissionRequirementFromRawValue(std::string_view raw);
std::string_view displayName(PermissionRequirement requirement);
std::string_view settingsAnchor(PermissionRequirement requirement);
// "x-apple.systempreferences:com.apple.preference.security?" + anchor.
std::string settingsURL(PermissionRequirement requirement);
std::string privacySettingsURL(std::string_view anchor);

enum class MicrophoneAuthorization { notDetermined, restricted, denied, authorized, other };

// The operating system's answers. Every query that fails answers "not granted".
class PermissionSystem {
 public:
  virtual ~PermissionSystem() = default;
  virtual bool preflightScreenCaptureAccess() = 0;
  // The screen-recording prompt (simulated here: X has none).
  virtual void requestScreenCaptureAccess() = 0;
  // Whether the process is trusted for accessibility; `prompt` asks the
  // system to show its prompt when it is not.
  virtual bool isProcessTrusted(bool prompt) = 0;
  // Whether the focused application can be read through accessibility.
  virtual bool canReadFocusedApplication() = 0;
  virtual MicrophoneAuthorization microphoneAuthorization() = 0;
  virtual bool hasPersistentContentCaptureEntitlement() = 0;
  // The running application's Info dictionary (empty when it has none).
  virtual JSONObject mainBundleInfo() = 0;
  // Hands a URL to the desktop (a settings pane; simulated on Linux).
  virtual void openURL(const std::string& url) = 0;
};

// What the Linux answers are read from: one X connection, kept while it is
// used, with whether the display has a main screen and whether it has XTest.
// Neither changes under a live connection, so both are asked once, when the
// connection opens; a connection the server closed answers nothing more.
struct DisplayProbe {
  bool hasMainScreen = false;
  bool hasXTest = false;
  std::shared_ptr<void> connection;  // kept open
  // True once the server has gone (absent: never).
  std::function<bool()> lost;
};
// Opens a probe; none when the display cannot be opened.
using DisplayProbeOpener = std::function<std::optional<DisplayProbe>()>;
// The X display `displayName` ("" = $DISPLAY); built with the X backends
// (platform/x11).
DisplayProbeOpener x11DisplayProbe(std::string displayName = {});

// The Linux answers: screen capture and accessibility from the probe, opened
// on first use and kept while its server lives (tried again on the next call
// while the display cannot be opened or after it went); the Info dictionary is empty, the microphone undecided
// and the entitlement absent. Opened URLs are only remembered
// (`lastOpenedURL`), there is no pane to show.
class LinuxPermissionSystem final : public PermissionSystem {
 public:
  explicit LinuxPermissionSystem(std::string displayName = {});
  explicit LinuxPermissionSystem(DisplayProbeOpener opener);
  bool preflightScreenCaptureAccess() override;
  void requestScreenCaptureAccess() override {}
  bool isProcessTrusted(bool prompt) override;
  bool canReadFocusedApplication() override { return false; }
  MicrophoneAuthorization microphoneAuthorization() override { return MicrophoneAuthorization::notDetermined; }
  bool hasPersistentContentCaptureEntitlement() override { return false; }
  JSONObject mainBundleInfo() override { return {}; }
  void openURL(const std::string& url) override;
  std::optional<std::string> lastOpenedURL() const;

 private:
  // The probe's answers, opening it when there is none yet.
  std::optional<DisplayProbe> probe();

  DisplayProbeOpener opener_;
  std::mutex probeMutex_;
  std::optional<DisplayProbe> probe_;
  mutable std::mutex mutex_;
  std::optional<std::string> lastOpenedURL_;
};

// The last screen-capture answer, kept 10 s when granted and 4 s when denied.
class ScreenCapturePermissionCache {
 public:
  static constexpr std::chrono::seconds positiveTTL{10};
  static constexpr std::chrono::seconds negativeTTL{4};

  static ScreenCapturePermissionCache& shared();

  std::optional<bool> value(Clock::WallTime at) const;
  void record(bool granted, Clock::WallTime at);

 private:
  mutable std::mutex lock_;
  std::optional<bool> granted_;
  std::optional<Clock::WallTime> checkedAt_;
};

// At most one system screen-recording request a minute.
class ScreenCapturePermissionRequestGate {
 public:
  static constexpr std::chrono::seconds minimumInterval{60};

  static ScreenCapturePermissionRequestGate& shared();

  // True (and stamps `at`) unless an allowed request was less than 60 s ago.
  bool shouldRequest(Clock::WallTime at);

 private:
  std::mutex lock_;
  std::optional<Clock::WallTime> lastRequestedAt_;
};

// What the permission operations use. `shared()` is the Linux system on
// $DISPLAY with the system clock and the shared cache and gate; tests build
// their own.
struct PermissionEnvironment {
  PermissionSystem& system;
  const Clock& clock;
  ScreenCapturePermissionCache& cache;
  ScreenCapturePermissionRequestGate& gate;

  static PermissionEnvironment& shared();
};

struct PermissionState {
  bool screenCaptureGranted = false;
  bool accessibilityGranted = false;
  bool localNetworkConfigured = false;
  bool systemAudioCaptureReady = false;
  bool appleEventsConfigured = false;
  std::optional<bool> microphoneGranted;
  bool persistentContentCaptureEntitlementPresent = false;

  friend bool operator==(const PermissionState&, const PermissionState&) = default;

  // Reads every field now. Callable from any thread.
  static PermissionState current(PermissionEnvironment& env = PermissionEnvironment::shared());
  // As `current`, plus one more screen-capture check recorded in the cache.
  // Blocking; run it off the main executor.
  static PermissionState refresh(PermissionEnvironment& env = PermissionEnvironment::shared());
  // The local control plane's read: as `refresh`. Priming screen capture
  // has nothing to do on Linux, so `primeScreenCapture` changes nothing.
  static PermissionState currentRefreshed(bool primeScreenCapture,
                                          PermissionEnvironment& env = PermissionEnvironment::shared());
  static bool checkAccessibility(bool prompt, PermissionEnvironment& env = PermissionEnvironment::shared());
  // Prompts as needed and opens the matching pane (simulated on Linux).
  static void requestPermissions(bool openAccessibilityPane,
                                 PermissionEnvironment& env = PermissionEnvironment::shared());
  // The gated screen-recording request, then the Screen Recording pane.
  static void requestScreenCaptureAccess(PermissionEnvironment& env = PermissionEnvironment::shared());
  static void openPrivacySettings(std::string_view anchor,
                                  PermissionEnvironment& env = PermissionEnvironment::shared());

  static bool isLocalNetworkConfigured(const JSONObject& info);
  static bool isAppleEventsConfigured(const JSONObject& info);

  std::vector<PermissionRequirement> missingRequirements() const;
  std::vector<std::string> missingPermissionDisplayNames() const;
  std::vector<std::string> missingRequiredPermissionIDs() const;
  std::vector<std::string> missingRequiredPermissionLabels() const;
  // "mac_permissions_required_" + the missing required ids joined with "_";
  // absent when screen capture and accessibility are both granted.
  std::optional<std::string> requiredPermissionsReason() const;
  std::string requiredPermissionsSummary() const;
  std::string missingPermissionsGuidance(const std::optional<std::string>& appDisplayPath = std::nullopt) const;
  // What `requirement` stands for on this platform, whether it is met now
  // and how to meet it: the desktops here keep no settings for an X display
  // or its XTest extension.
  std::string settingsGuidance(PermissionRequirement requirement) const;
};

}  // namespace vantrel
