#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "agent/snapshot/MacSnapshotProvider.h"

#include "agent/host/HostCapabilities.h"
#include "core/model/Enrollment.h"
#include "core/model/Snapshot.h"
#include "core/settings/SettingsStore.h"
#include "platform/permissions/PermissionState.h"
#include "tests/support/platform/permissions/FakePermissionSystem.h"

namespace vantrel {
namespace {

PermissionState granted() {
  PermissionState p;
  p.screenCaptureGranted = p.accessibilityGranted = p.localNetworkConfigured = true;
  p.systemAudioCaptureReady = p.appleEventsConfigured = true;
  p.microphoneGranted = true;
  return p;
}

bool flag(const JSONObject& report, const char* key) { return *report.at(key).asBool(); }

std::vector<std::string> texts(const JSONObject& report, const char* key) {
  std::vector<std::string> out;
  for (const auto& v : *report.at(key).asArray()) out.push_back(*v.asString());
  return out;
}

TEST(HostCapabilities, AllRequiredPermissionsInPlace) {
  const JSONObject report = hostCapabilities(granted(), false, [] { return true; });
  EXPECT_EQ(report.size(), 29u);
  EXPECT_TRUE(flag(report, "requiredPermissionsReady"));
  ASSERT_TRUE(report.at("missingHostPermissions").asArray());  // present though empty
  EXPECT_TRUE(texts(report, "missingHostPermissions").empty());
  EXPECT_EQ(*report.at("microphonePermission").asString(), "authorized");
  EXPECT_EQ(*report.at("platform").asString(), "macos");
}

TEST(HostCapabilities, ScreenCaptureWithoutAccessibility) {
  PermissionState p = granted();
  p.accessibilityGranted = false;
  const JSONObject report = hostCapabilities(p, false, {});
  EXPECT_TRUE(flag(report, "screenCapture"));
  EXPECT_TRUE(flag(report, "lowLatencyWebRTC"));
  for (const char* key : {"screenControl", "semanticControl", "accessibility", "requiredPermissionsReady"})
    EXPECT_FALSE(flag(report, key)) << key;
  EXPECT_EQ(texts(report, "missingHostPermissions"), std::vector<std::string>{"Accessibility"});
}

TEST(HostCapabilities, NothingGrantedListsTheThreeRequiredInOrder) {
  const JSONObject report = hostCapabilities(PermissionState{}, false, {});
  EXPECT_EQ(texts(report, "missingHostPermissions"),
            (std::vector<std::string>{"Screen Recording", "Accessibility", "Local Network"}));
  EXPECT_FALSE(flag(report, "microphone"));
  EXPECT_EQ(*report.at("microphonePermission").asString(), "notDetermined");
}

TEST(HostCapabilities, OptionalPermissionsChangeOnlyTheirOwnEntries) {
  const JSONObject all = hostCapabilities(granted(), false, {});
  PermissionState p = granted();
  p.systemAudioCaptureReady = false;
  p.appleEventsConfigured = false;
  p.microphoneGranted = false;
  JSONObject report = hostCapabilities(p, false, {});
  for (const char* key : {"systemAudio", "systemAudioCapture", "appleEvents", "microphone"}) {
    EXPECT_FALSE(flag(report, key)) << key;
    report.erase(key);
  }
  EXPECT_EQ(*report.at("microphonePermission").asString(), "denied");
  report.erase("microphonePermission");
  for (const auto& [key, value] : report) EXPECT_EQ(value, all.at(key)) << key;
}

TEST(HostCapabilities, PhoneHostModeGatesThePhoneEntriesAndTheMirroringLookUp) {
  int lookUps = 0;
  auto exists = [&] {
    ++lookUps;
    return true;
  };
  const JSONObject off = hostCapabilities(granted(), false, exists);
  for (const char* key : {"phoneViewer", "phoneHostFrameReceiver", "appleIPhoneMirroring"})
    EXPECT_FALSE(flag(off, key));
  EXPECT_EQ(lookUps, 0);

  const JSONObject on = hostCapabilities(granted(), true, exists);
  for (const char* key : {"phoneViewer", "phoneHostFrameReceiver", "appleIPhoneMirroring"}) EXPECT_TRUE(flag(on, key));
  EXPECT_EQ(lookUps, 1);
  EXPECT_FALSE(flag(hostCapabilities(granted(), true, [] { return false; }), "appleIPhoneMirroring"));
}

// The kept report is the one hostCapabilities builds for the inputs asked
// with now: any permission or the phone-host switch changing builds it again.
TEST(HostCapabilityCache, AChangedPermissionOrPhoneHostSwitchBuildsTheReportAgain) {
  int lookUps = 0;
  HostCapabilityCache cache([&] {
    ++lookUps;
    return true;
  });
  const auto expectFresh = [&](const PermissionState& p, bool phoneHost, const char* step) {
    EXPECT_EQ(cache.report(p, phoneHost), hostCapabilities(p, phoneHost, [] { return true; })) << step;
  };
  expectFresh(granted(), false, "first");
  expectFresh(granted(), false, "same again");
  EXPECT_EQ(lookUps, 0);
  expectFresh(granted(), true, "phone host on");
  expectFresh(granted(), true, "phone host on, again");
  EXPECT_EQ(lookUps, 1);
  const std::function<void(PermissionState&)> changes[] = {
      [](PermissionState& p) { p.screenCaptureGranted = false; },
      [](PermissionState& p) { p.accessibilityGranted = false; },
      [](PermissionState& p) { p.localNetworkConfigured = false; },
      [](PermissionState& p) { p.systemAudioCaptureReady = false; },
      [](PermissionState& p) { p.appleEventsConfigured = false; },
      [](PermissionState& p) { p.microphoneGranted = false; },
      [](PermissionState& p) { p.microphoneGranted.reset(); },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    PermissionState p = granted();
    changes[i](p);
    expectFresh(p, true, ("change " + std::to_string(i)).c_str());
    expectFresh(granted(), true, ("back from change " + std::to_string(i)).c_str());
  }
  expectFresh(granted(), false, "phone host off");
}

TEST(LiveHostCapabilities, HeartbeatsReadLivePermissionsAndThePhoneHostSwitch) {
  FakePermissionSystem system;
  system.trusted = false;
  ScreenCapturePermissionCache cache;
  ScreenCapturePermissionRequestGate gate;
  PermissionEnvironment env{system, SystemClock::shared(), cache, gate};
  MemorySettingsStore defaults;
  MacSnapshotProvider::Sources sources;
  sources.rawWindows = [] { return std::vector<RawWindow>{}; };
  sources.runningApplications = [] { return std::vector<RunningApplication>{}; };
  sources.localizedHostName = [] { return std::optional<std::string>("Studio Mac"); };
  sources.processHostName = [] { return std::string("studio"); };
  sources.operatingSystemVersionString = [] { return std::string("macOS 6.1.0"); };
  sources.agentVersion = [] { return std::string("1.2.3"); };
  sources.environment = environmentFrom({});
  sources.hostCapabilities =
      liveHostCapabilities(env, defaults, environmentFrom({{"VANTREL_PHONE_HOST_MODE", "off"}}), [] { return true; });
  MacSnapshotProvider source(std::move(sources));

  HeartbeatPayload heartbeat = source.heartbeatPayload();
  EXPECT_EQ(heartbeat.hostname, "Studio Mac");
  EXPECT_EQ(heartbeat.agentVersion, "1.2.3");
  ASSERT_TRUE(heartbeat.capabilities);
  EXPECT_FALSE(*heartbeat.capabilities->at("accessibility").asBool());
  EXPECT_FALSE(*heartbeat.capabilities->at("phoneViewer").asBool());

  system.trusted = true;
  EnrollmentRequestPayload enrollment = source.enrollmentPayload("KEY");
  EXPECT_EQ(enrollment.deviceName, "Studio Mac");
  EXPECT_EQ(enrollment.platform, "macos");
  EXPECT_EQ(enrollment.publicKey, "KEY");
  EXPECT_TRUE(*enrollment.capabilities.at("accessibility").asBool());
}

}  // namespace
}  // namespace vantrel
