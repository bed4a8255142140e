#include <gtest/gtest.h>

#include "core/concurrency/ManualClock.h"
#include "platform/permissions/PermissionState.h"
#include "tests/support/platform/permissions/FakePermissionSystem.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

PermissionState stateWith(bool screen, bool accessibility, bool localNetwork) {
  PermissionState s;
  s.screenCaptureGranted = screen;
  s.systemAudioCaptureReady = screen;
  s.accessibilityGranted = accessibility;
  s.localNetworkConfigured = localNetwork;
  return s;
}

struct DerivedCase {
  const char* name;
  bool screen, accessibility, localNetwork;
  std::optional<std::string> reason;
  std::string summary;
  std::vector<std::string> displayNames;
};

const DerivedCase kDerivedCases[] = {
    {"AllGranted",
     true,
     true,
     true,
     std::nullopt,
     "Screen & System Audio and Accessibility are granted. This Mac can be viewed and controlled.",
     {}},
    {"OnlyLocalNetworkMissing",
     true,
     true,
     false,
     std::nullopt,
     "Screen & System Audio and Accessibility are granted. This Mac can be viewed and controlled.",
     {"Local Network"}},
    {"OnlyAccessibilityMissing",
     true,
     false,
     true,
     "mac_permissions_required_accessibility",
     "Accessibility must be granted before this Mac can be viewed or controlled.",
     {"Accessibility"}},
    {"OnlyScreenMissing",
     false,
     true,
     true,
     "mac_permissions_required_screen_system_audio",
     "Screen & System Audio must be granted before this Mac can be viewed or controlled.",
     {"Screen Recording"}},
    {"NothingGranted",
     false,
     false,
     false,
     "mac_permissions_required_screen_system_audio_accessibility",
     "Screen & System Audio and Accessibility must be granted before this Mac can be viewed or controlled.",
     {"Screen Recording", "Accessibility", "Local Network"}},
};

class DerivedValuesTest : public ::testing::TestWithParam<DerivedCase> {};

TEST_P(DerivedValuesTest, ReasonSummaryAndMissingNames) {
  const auto& c = GetParam();
  auto state = stateWith(c.screen, c.accessibility, c.localNetwork);
  EXPECT_EQ(state.requiredPermissionsReason(), c.reason);
  EXPECT_EQ(state.requiredPermissionsSummary(), c.summary);
  EXPECT_EQ(state.missingPermissionDisplayNames(), c.displayNames);
}

INSTANTIATE_TEST_SUITE_P(States, DerivedValuesTest, ::testing::ValuesIn(kDerivedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PermissionStateTest, MissingRequirementsNeverListInformativeFields) {
  PermissionState state = stateWith(true, true, true);
  state.appleEventsConfigured = false;
  state.microphoneGranted = false;
  state.systemAudioCaptureReady = false;
  EXPECT_TRUE(state.missingRequirements().empty());
}

TEST(PermissionStateTest, GuidanceTexts) {
  EXPECT_EQ(stateWith(true, true, true).missingPermissionsGuidance(),
            "Screen Recording, Accessibility, and Local Network are ready for this Mac.");
  const auto onlyLocal = stateWith(true, true, false);
  EXPECT_EQ(onlyLocal.missingPermissionsGuidance(std::string("   ")),
            "Missing Local Network. In System Settings, enable the exact VantrelMacAgent.app you are running for "
            "each missing permission. If Vantrel already appears enabled, toggle the matching entry off and on or "
            "remove duplicate old entries, then choose Quit Vantrel from the menu bar item and reopen the app after "
            "Screen Recording changes.");
  const auto all = stateWith(false, false, false).missingPermissionsGuidance(std::string("  ~/Apps/Vantrel\n"));
  EXPECT_EQ(all.rfind("Missing Screen Recording and Accessibility and Local Network. In System Settings, enable the "
                      "exact VantrelMacAgent.app at ~/Apps/Vantrel for each missing permission.",
                      0),
            0u)
      << all;
}

TEST(PermissionRequirementTest, NamesAnchorsAndURLs) {
  for (auto requirement : kAllPermissionRequirements) {
    EXPECT_EQ(permissionRequirementFromRawValue(rawValue(requirement)), requirement);
  }
  EXPECT_EQ(permissionRequirementFromRawValue("ScreenRecording"), std::nullopt);
  EXPECT_EQ(settingsURL(PermissionRequirement::systemAudio),
            "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");
  EXPECT_EQ(settingsURL(PermissionRequirement::appleEvents),
            "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation");
  EXPECT_EQ(displayName(PermissionRequirement::localNetwork), "Local Network");
}

struct InfoCase {
  const char* why;
  JSONObject info;
  bool configured;
};

JSONObject transport(JSONValue allows) { return JSONObject{{"NSAllowsLocalNetworking", std::move(allows)}}; }

const InfoCase kInfoCases[] = {
    {"neither key", {}, true},
    {"description and allowed",
     {{"NSLocalNetworkUsageDescription", JSONValue::string("Find Macs")},
      {"NSAppTransportSecurity", JSONValue::object(transport(JSONValue::boolean(true)))}},
     true},
    {"blank description",
     {{"NSLocalNetworkUsageDescription", JSONValue::string(" \n")},
      {"NSAppTransportSecurity", JSONValue::object(transport(JSONValue::boolean(true)))}},
     false},
    {"allowed false",
     {{"NSLocalNetworkUsageDescription", JSONValue::string("Find Macs")},
      {"NSAppTransportSecurity", JSONValue::object(transport(JSONValue::boolean(false)))}},
     false},
    {"allowed as a string",
     {{"NSLocalNetworkUsageDescription", JSONValue::string("Find Macs")},
      {"NSAppTransportSecurity", JSONValue::object(transport(JSONValue::string("true")))}},
     false},
    {"no transport dictionary", {{"NSLocalNetworkUsageDescription", JSONValue::string("Find Macs")}}, false},
    {"transport only", {{"NSAppTransportSecurity", JSONValue::object(transport(JSONValue::boolean(true)))}}, false},
};

TEST(PermissionStateTest, LocalNetworkRule) {
  for (const auto& c : kInfoCases) {
    EXPECT_EQ(PermissionState::isLocalNetworkConfigured(c.info), c.configured) << c.why;
  }
}

class PermissionEnvironmentTest : public ::testing::Test {
 protected:
  FakePermissionSystem system;
  ManualClock clock;
  ScreenCapturePermissionCache cache;
  ScreenCapturePermissionRequestGate gate;
  PermissionEnvironment env{system, clock, cache, gate};
};

TEST_F(PermissionEnvironmentTest, CurrentReadsEveryFieldAndDefaults) {
  system.screenCapture = true;
  system.trusted = true;
  auto state = PermissionState::current(env);
  EXPECT_TRUE(state.screenCaptureGranted);
  EXPECT_TRUE(state.systemAudioCaptureReady);
  EXPECT_TRUE(state.localNetworkConfigured);  // no Info keys at all
  EXPECT_FALSE(state.appleEventsConfigured);
  EXPECT_EQ(state.microphoneGranted, std::nullopt);
  EXPECT_FALSE(state.persistentContentCaptureEntitlementPresent);
  // A granted preflight is remembered.
  EXPECT_EQ(cache.value(clock.wallNow()), true);

  system.microphone = MicrophoneAuthorization::denied;
  system.info["NSAppleEventsUsageDescription"] = JSONValue::string("Tabs");
  state = PermissionState::current(env);
  EXPECT_EQ(state.microphoneGranted, false);
  EXPECT_TRUE(state.appleEventsConfigured);
  system.microphone = MicrophoneAuthorization::restricted;
  EXPECT_EQ(PermissionState::current(env).microphoneGranted, false);
  system.microphone = MicrophoneAuthorization::authorized;
  EXPECT_EQ(PermissionState::current(env).microphoneGranted, true);
}

TEST_F(PermissionEnvironmentTest, AccessibilityFallsBackToFocusedApplicationOnlyWithoutPrompt) {
  system.trusted = false;
  system.focusedApplicationReadable = true;
  EXPECT_TRUE(PermissionState::checkAccessibility(false, env));
  EXPECT_FALSE(PermissionState::checkAccessibility(true, env));
  system.focusedApplicationReadable = false;
  EXPECT_FALSE(PermissionState::current(env).accessibilityGranted);
}

TEST_F(PermissionEnvironmentTest, GrantRecordedByCaptureHoldsTenSeconds) {
  system.screenCapture = false;
  cache.record(true, clock.wallNow());
  clock.advance(10s);
  auto state = PermissionState::current(env);
  EXPECT_TRUE(state.screenCaptureGranted);
  EXPECT_TRUE(state.systemAudioCaptureReady);
  clock.advance(500ms);
  state = PermissionState::current(env);
  EXPECT_FALSE(state.screenCaptureGranted);
  EXPECT_FALSE(state.systemAudioCaptureReady);
}

TEST_F(PermissionEnvironmentTest, CacheLimits) {
  const auto t0 = clock.wallNow();
  cache.record(false, t0);
  EXPECT_EQ(cache.value(t0 + 3s), false);
  EXPECT_EQ(cache.value(t0 + 4s), false);
  EXPECT_EQ(cache.value(t0 + 5s), std::nullopt);
  EXPECT_EQ(cache.value(t0 - 30s), false);  // a clock set back still answers
  system.screenCapture = false;
  clock.advance(3s);
  EXPECT_FALSE(PermissionState::current(env).screenCaptureGranted);
}

TEST_F(PermissionEnvironmentTest, RefreshRecordsTheSecondPreflight) {
  system.screenCapture = false;
  system.trusted = false;
  auto state = PermissionState::refresh(env);
  EXPECT_FALSE(state.screenCaptureGranted);
  EXPECT_EQ(cache.value(clock.wallNow()), false);
  system.screenCapture = true;
  system.trusted = true;
  state = PermissionState::refresh(env);
  EXPECT_TRUE(state.screenCaptureGranted);
  EXPECT_TRUE(state.accessibilityGranted);
  EXPECT_EQ(cache.value(clock.wallNow()), true);

  // The control plane's read asks the system again after a denial.
  system.screenCapture = false;
  clock.advance(11s);
  EXPECT_FALSE(PermissionState::currentRefreshed(false, env).screenCaptureGranted);
  system.screenCapture = true;
  EXPECT_TRUE(PermissionState::currentRefreshed(false, env).screenCaptureGranted);
}

TEST_F(PermissionEnvironmentTest, ScreenRecordingRequestsAreGatedButThePaneAlwaysOpens) {
  const std::string pane = "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
  system.screenCapture = false;
  system.screenCaptureAfterRequest = true;
  PermissionState::requestScreenCaptureAccess(env);
  EXPECT_EQ(cache.value(clock.wallNow()), true);  // the preflight after the request is recorded
  system.screenCapture = false;
  clock.advance(30s);
  PermissionState::requestScreenCaptureAccess(env);
  EXPECT_EQ(system.screenCaptureRequests, 1);
  clock.advance(31s);
  PermissionState::requestScreenCaptureAccess(env);
  EXPECT_EQ(system.screenCaptureRequests, 2);
  EXPECT_EQ(system.openedURLs, (std::vector<std::string>{pane, pane, pane}));
}

TEST_F(PermissionEnvironmentTest, RequestPermissionsPromptsThenOpensTheRightPane) {
  // Screen capture missing: its request runs and nothing else opens.
  system.screenCapture = false;
  system.trusted = false;
  PermissionState::requestPermissions(true, env);
  EXPECT_EQ(system.accessibilityPrompts, 1);
  EXPECT_EQ(system.screenCaptureRequests, 1);
  ASSERT_EQ(system.openedURLs.size(), 1u);
  EXPECT_EQ(system.openedURLs[0], settingsURL(PermissionRequirement::screenRecording));

  // Only accessibility missing: the Accessibility pane.
  system.screenCapture = true;
  PermissionState::requestPermissions(true, env);
  EXPECT_EQ(system.accessibilityPrompts, 2);
  ASSERT_EQ(system.openedURLs.size(), 2u);
  EXPECT_EQ(system.openedURLs[1], settingsURL(PermissionRequirement::accessibility));
  PermissionState::requestPermissions(false, env);
  EXPECT_EQ(system.openedURLs.size(), 2u);
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// The Linux answers come from one kept display probe: opened on first use,
// tried again while the display cannot be opened, never opened twice.
TEST(LinuxPermissionSystemTest, OpensOneProbeAndKeepsIt) {
  struct Step {
    bool opens;  // whether the display can be opened during this step
    bool granted;
    int opened;  // opener calls so far (each step asks twice)
  };
  const Step steps[] = {
      {false, false, 2},                   // no display: each question tries
      {false, false, 4}, {true, true, 5},  // opened once, then kept
      {false, true, 5},                    // the kept connection answers
      {true, true, 5},
  };
  int opened = 0;
  bool opens = false;
  LinuxPermissionSystem system([&]() -> std::optional<DisplayProbe> {
    ++opened;
    if (!opens) return std::nullopt;
    return DisplayProbe{true, true, std::make_shared<int>(0)};
  });
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    opens = steps[i].opens;
    EXPECT_EQ(system.preflightScreenCaptureAccess(), steps[i].granted) << "step " << i;
    EXPECT_EQ(system.isProcessTrusted(false), steps[i].granted) << "step " << i;
    EXPECT_EQ(opened, steps[i].opened) << "step " << i;
  }
}

// A server that went takes its answers with it: the probe is opened again
// and, while nothing opens, nothing reads as granted.
TEST(LinuxPermissionSystemTest, AProbeWhoseServerWentIsOpenedAgain) {
  struct Step {
    bool serverLost;  // the kept connection's server has gone
    bool opens;       // a display can be opened during this step
    bool hasXTest;    // the display opened has XTest
    bool screenGranted;
    bool inputGranted;
    int opened;
  };
  const Step steps[] = {
      {false, true, true, true, true, 1},    // opened and kept
      {true, false, true, false, false, 3},  // lost: each question tries again
      {false, true, false, true, false, 4},  // back, without XTest this time
      {false, true, true, true, false, 4},   // kept: asked once per connection
  };
  int opened = 0;
  auto lost = std::make_shared<bool>(false);
  const Step* step = nullptr;
  LinuxPermissionSystem system([&]() -> std::optional<DisplayProbe> {
    ++opened;
    if (!step->opens) return std::nullopt;
    lost = std::make_shared<bool>(false);
    return DisplayProbe{true, step->hasXTest, lost, [lost = lost] { return *lost; }};
  });
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    step = &steps[i];
    if (step->serverLost) *lost = true;
    EXPECT_EQ(system.preflightScreenCaptureAccess(), step->screenGranted) << "step " << i;
    EXPECT_EQ(system.isProcessTrusted(false), step->inputGranted) << "step " << i;
    EXPECT_EQ(opened, step->opened) << "step " << i;
  }
}

}  // namespace
}  // namespace vantrel
