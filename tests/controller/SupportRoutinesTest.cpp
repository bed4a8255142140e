// The routines beside the model: launcher keys, app profiles, readiness
// texts, session transports, versions and upload results.
#include <gtest/gtest.h>

#include "controller/model/SupportRoutines.h"

namespace vantrel::test {
namespace {

TEST(SupportRoutinesTest, LauncherKeysAndItems) {
  WindowInfo tab;
  tab.kind = "browserTab";
  EXPECT_EQ(pinnedLauncherWindowKey(tab), "window:browser:browser:0:0");
  WindowInfo plain;
  EXPECT_EQ(pinnedLauncherWindowKey(plain), "window:window:untitled");
  plain.title = "";
  plain.appName = "Notes";
  plain.url = "notes:nohost";
  auto item = makePinnedLauncherWindowItem(plain);
  EXPECT_EQ(item.title, "Untitled");
  EXPECT_EQ(item.subtitle, "Notes");
  EXPECT_EQ(item.id().rfind("window:window:", 0), 0u);
  AppInfo app;
  app.name = "Safari";
  auto appItem = makePinnedLauncherAppItem(app);
  EXPECT_EQ(appItem.key, "app:Safari");
  EXPECT_EQ(appItem.id(), "app:app:Safari");
  EXPECT_EQ(appItem.appName, "Safari");
  // Absent optionals are not written, and read back as absent.
  PinnedLauncherItem bare;
  bare.key = "app:Safari";
  bare.title = "Safari";
  auto encoded = json::encode(bare);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(*encoded, R"({"kind":"app","key":"app:Safari","title":"Safari"})");
  EXPECT_EQ(*json::decode<PinnedLauncherItem>(*encoded), bare);
  auto tabZero = bare;
  tabZero.browserTabIndex = 0;
  EXPECT_NE(tabZero, bare);
  EXPECT_FALSE(json::decode<PinnedLauncherItem>(R"({"kind":"tab","key":"k","title":"t"})"));
  EXPECT_FALSE(json::decode<PinnedLauncherItem>(R"({"kind":"app","key":"k","title":"t","browserTabIndex":1.5})"));
}

TEST(SupportRoutinesTest, ProfilesMatchIdentityBeforeNamesAndNamesOneWay) {
  const AppProfile& codex = appProfiles().front();
  DeviceSnapshot snapshot;
  AppInfo partial, longer, byBundle;
  partial.name = "Cod";
  longer.name = "Codex Nightly";
  byBundle.name = "Something";
  byBundle.bundleIdentifier = "COM.OPENAI.CODEX";
  snapshot.runningApps = {partial, longer, byBundle};
  auto found = resolveAppProfileApp(codex, snapshot);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Codex Nightly");
  snapshot.runningApps = {byBundle, longer};
  EXPECT_EQ(resolveAppProfileApp(codex, snapshot)->name, "Something");
  EXPECT_FALSE(resolveAppProfileApp(codex, std::nullopt));
}

TEST(SupportRoutinesTest, ReadinessTitlesAndSummaries) {
  using S = TravelReadinessStatus;
  EXPECT_EQ(travelReadinessTitle({}), "Ready");
  EXPECT_EQ(travelReadinessSummary({}), "All checks passed");
  std::vector<TravelReadinessCheck> mixed{{"a", S::warning, "", ""}, {"b", S::untested, "", ""}};
  EXPECT_EQ(travelReadinessTitle(mixed), "Mostly Ready");
  EXPECT_EQ(travelReadinessSummary(mixed), "1 warnings, 1 untested");
  std::vector<TravelReadinessCheck> blocked{{"a", S::blocked, "", ""}};
  EXPECT_EQ(travelReadinessTitle(blocked), "Needs Attention");
  EXPECT_EQ(travelReadinessSummary(blocked), "1 blocked, 0 warnings, 0 untested");
}

TEST(SupportRoutinesTest, SessionTransportsAndDeadClients) {
  RemoteSession s;
  s.status = "active";
  s.metadata = {{"agent", JSONValue::object({{"videoTransport", JSONValue::string("webrtc")}})},
                {"videoTransportFallback", JSONValue::string("encrypted_jpeg")}};
  EXPECT_FALSE(usesEncryptedJPEGFallback(s));
  s.metadata["agent"] = JSONValue::object({});
  EXPECT_TRUE(usesEncryptedJPEGFallback(s));
  s.metadata = {{"macDesktopStreaming", JSONValue::boolean(true)},
                {"requestedVideoTransport", JSONValue::string("auto")},
                {"videoTransport", JSONValue::string(" NATIVE_VIDEOTOOLBOX ")}};
  EXPECT_EQ(activeVideoTransportLabel(s), "Native VideoToolbox via Auto");
  s.metadata = {{"macDesktopStreaming", JSONValue::string("true")}};
  EXPECT_EQ(activeVideoTransportLabel(s), "Encrypted JPEG fallback");
  s.status = "Active";
  EXPECT_EQ(activeVideoTransportLabel(s), "waiting for Mac");
  s.status = "ended";
  s.metadata = {{"endedReason", JSONValue::string("  WebRTC_Dead_Client_timeout")}};
  EXPECT_TRUE(isDeadClientSessionEnd(s));
}

TEST(SupportRoutinesTest, VersionsPlatformsAndUploads) {
  EXPECT_TRUE(isHostVersionOlder("1.9", "1.10"));
  EXPECT_FALSE(isHostVersionOlder("1.2", "1.2.0"));
  EXPECT_FALSE(isHostVersionOlder("beta", "1.0"));
  Device d;
  d.platform = "Darwin";
  EXPECT_EQ(targetPlatformName(d), "Mac");
  d.platform = "iPadOS";
  EXPECT_EQ(targetPlatformName(d), "target");

  PhoneMediaUploadRequest request{"req", "photo.jpg", "image/jpeg", Bytes(10, 1)};
  RemoteCommand command;
  command.result = JSONObject{{"path", JSONValue::string("/tmp/photo.jpg")}, {"byteLength", JSONValue::number(1024.9)}};
  auto result = phoneMediaUploadResult(command, request);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->byteLength, 1024);
  EXPECT_EQ(result->id, "req");
  (*command.result)["byteLength"] = JSONValue::string("1024");
  EXPECT_EQ(phoneMediaUploadResult(command, request)->byteLength, 10);
  command.result = JSONObject{};
  EXPECT_FALSE(phoneMediaUploadResult(command, request));
}

TEST(SupportRoutinesTest, ASettingTheStoreRefusedIsNamedWithTheStoresReason) {
  using Kind = SettingsError::Kind;
  struct Case {
    const char* name;
    Status<SettingsError> saved;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"saved", Status<SettingsError>{}, std::nullopt},
      {"write failed", Unexpected{SettingsError{Kind::writeFailed, "Cannot write settings: Read-only file system"}},
       "Zoom Boost could not be saved: Cannot write settings: Read-only file system"},
      {"reason trimmed", Unexpected{SettingsError{Kind::unavailable, " Settings are not saved\n"}},
       "Zoom Boost could not be saved: Settings are not saved"},
      {"no reason", Unexpected{SettingsError{Kind::writeFailed, " "}}, "Zoom Boost could not be saved."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unsavedSettingMessage("Zoom Boost", c.saved), c.message) << c.name;
  }
}

}  // namespace
}  // namespace vantrel::test
