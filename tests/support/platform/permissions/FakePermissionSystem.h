#pragma once
// A permission system whose answers tests set and whose requests and opened
// URLs it records.

#include <mutex>

#include "core/concurrency/ManualClock.h"
#include "platform/permissions/PermissionState.h"

namespace vantrel {

class FakePermissionSystem final : public PermissionSystem {
 public:
  bool screenCapture = true;
  bool trusted = true;
  bool focusedApplicationReadable = false;
  MicrophoneAuthorization microphone = MicrophoneAuthorization::notDetermined;
  bool entitlement = false;
  JSONObject info;
  // What the screen-recording prompt grants (absent: unchanged).
  std::optional<bool> screenCaptureAfterRequest;

  int screenCaptureRequests = 0;
  int accessibilityPrompts = 0;
  std::vector<std::string> openedURLs;

  bool preflightScreenCaptureAccess() override { return screenCapture; }
  void requestScreenCaptureAccess() override {
    ++screenCaptureRequests;
    if (screenCaptureAfterRequest) screenCapture = *screenCaptureAfterRequest;
  }
  bool isProcessTrusted(bool prompt) override {
    if (prompt) ++accessibilityPrompts;
    return trusted;
  }
  bool canReadFocusedApplication() override { return focusedApplicationReadable; }
  MicrophoneAuthorization microphoneAuthorization() override { return microphone; }
  bool hasPersistentContentCaptureEntitlement() override { return entitlement; }
  JSONObject mainBundleInfo() override { return info; }
  void openURL(const std::string& url) override { openedURLs.push_back(url); }
};

// A permission environment over the fake system, with its own manual clock,
// cache and request gate.
struct FakePermissionEnvironment {
  FakePermissionSystem system;
  ManualClock clock;
  ScreenCapturePermissionCache cache;
  ScreenCapturePermissionRequestGate gate;
  PermissionEnvironment env{system, clock, cache, gate};
};

}  // namespace vantrel
