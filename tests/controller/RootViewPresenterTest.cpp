#include "controller/screens/RootViewPresenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/screens/CloudSetupPresenter.h"
#include "controller/screens/ControllerNotifications.h"
#include "controller/screens/DiagnosticsPresenter.h"
#include "controller/screens/ProductAddresses.h"
#include "core/model/Devices.h"

namespace vantrel {
namespace {

TEST(RootViewPresenterTest, SceneChangesRefreshOnActiveAndParkOnBackgroundOnly) {
  using P = ScenePhase;
  using A = SceneLifecycleAction;
  const struct {
    P from, to;
    A action;
  } cases[] = {
      {P::active, P::active, A::none},
      {P::background, P::background, A::none},
      {P::active, P::inactive, A::none},
      {P::inactive, P::active, A::refreshForeground},
      {P::background, P::active, A::refreshForeground},
      {P::active, P::background, A::cleanupAuthorization},
      {P::inactive, P::background, A::cleanupAuthorization},
      {P::background, P::inactive, A::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sceneLifecycleAction(c.from, c.to), c.action) << int(c.from) << "->" << int(c.to);
  }
}

TEST(RootViewPresenterTest, OpenedLinksFollowTheThreeRulesInOrder) {
  using L = OpenedLinkAction;
  const struct {
    const char* url;
    L action;
  } cases[] = {
      {"vantrel-mac://account/callback?code=1", L::redeemAccountCallback},
      {"VANTREL-MAC://ACCOUNT", L::redeemAccountCallback},
      {"vantrel-mac://account", L::redeemAccountCallback},
      // Another host, or no host at all, is a setup code.
      {"vantrel-mac://pair?code=12345678", L::importSetupCode},
      {"vantrel-mac:account", L::importSetupCode},
      {"https://vantrel.app/account/sign-in", L::ignore},
      {"https://WWW.Vantrel.App/api/auth/sign-in", L::ignore},
      {"https://vantrel.app/account/native-callback?x=1", L::ignore},
      // The path compares exactly; plain http is not the web callback.
      {"https://vantrel.app/ACCOUNT/SIGN-IN", L::importSetupCode},
      {"https://vantrel.app/account", L::importSetupCode},
      {"http://vantrel.app/account/sign-in", L::importSetupCode},
      {"https://example.test/account/sign-in", L::importSetupCode},
      {"not a link", L::importSetupCode},
  };
  for (const auto& c : cases) EXPECT_EQ(openedLinkAction(c.url, "vantrel.app"), c.action) << c.url;
}

TEST(RootViewPresenterTest, EitherLayerShiftsDimsAndStopsTheMainContent) {
  for (bool settings : {false, true}) {
    for (bool account : {false, true}) {
      const auto layout = mainContentLayout(settings, account);
      const bool layered = settings || account;
      EXPECT_EQ(layout.offsetX, layered ? -36 : 0);
      EXPECT_DOUBLE_EQ(layout.opacity, layered ? 0.58 : 1.0);
      EXPECT_EQ(layout.acceptsInput, !layered);
    }
  }
  EXPECT_TRUE(isRefreshEnabled(ScreenState::Kind::loading));
  EXPECT_TRUE(isRefreshEnabled(ScreenState::Kind::ready));
  EXPECT_TRUE(isRefreshEnabled(ScreenState::Kind::error));
  EXPECT_FALSE(isRefreshEnabled(ScreenState::Kind::needsSetup));
}

TEST(RootViewPresenterTest, TheAccountQuestionNamesBothAccountsVerbatim) {
  EXPECT_EQ(accountReplacementMessage({"a@x.test", "<b>b</b>@y.test"}),
            "This device is signed in as a@x.test. The browser returned <b>b</b>@y.test.");
}

TEST(RootViewPresenterTest, OnlyTheExactValueOneForcesTheFullScreenCover) {
  const struct {
    std::optional<std::string> value;
    bool forced;
  } cases[] = {{"1", true}, {std::nullopt, false}, {"true", false}, {" 1", false}, {"0", false}, {"", false}};
  for (const auto& c : cases) {
    std::map<std::string, std::string, std::less<>> values;
    if (c.value) values["VANTREL_UITEST_SHOW_FULLSCREEN_KEYBOARD_OVERLAY"] = *c.value;
    EXPECT_EQ(isFullScreenKeyboardOverlayForced(environmentFrom(values)), c.forced) << c.value.value_or("(unset)");
  }
}

TEST(RootViewPresenterTest, DeviceKindLabelTakesTheFirstMatchingPlatformWord) {
  const struct {
    const char* platform;
    const char* label;
  } cases[] = {{"macOS 14.5", "Mac"}, {"Darwin 23", "Mac"},   {"darwin windows", "Mac"}, {"WINDOWS 11", "Windows PC"},
               {"Linux", "Linux PC"}, {"iPadOS", "Computer"}, {"", "Computer"}};
  for (const auto& c : cases) {
    Device device;
    device.platform = c.platform;
    EXPECT_EQ(deviceKindLabel(&device), c.label) << c.platform;
  }
  EXPECT_EQ(deviceKindLabel(nullptr), "Computer");
}

TEST(RootViewPresenterTest, ViewSettingsReadTheirDefaultsUntilAValueOfTheirTypeIsStored) {
  MemorySettingsStore store;
  ASSERT_EQ(persistedViewSettings().size(), 13u);
  EXPECT_EQ(viewSetting(store, "vantrel.acceptIncomingConnections"), SettingValue(true));
  EXPECT_EQ(viewSetting(store, "vantrel.liveMicrophoneFeedbackEnabled"), SettingValue(true));
  EXPECT_EQ(viewSetting(store, "vantrel.gamepadControlsEnabled"), SettingValue(false));
  EXPECT_EQ(viewSetting(store, "vantrel.fullScreenKeyboardControlsMode"), SettingValue(std::string("minimal")));
  EXPECT_EQ(viewSetting(store, "vantrel.gamepadDeadZone"), SettingValue(0.15));
  EXPECT_EQ(viewSetting(store, "vantrel.fullScreenActionHintCount"), SettingValue(std::int64_t{0}));
  EXPECT_FALSE(viewSetting(store, "vantrel.unknown"));

  ASSERT_TRUE(store.setBool("vantrel.acceptIncomingConnections", false).ok());
  EXPECT_EQ(viewSetting(store, "vantrel.acceptIncomingConnections"), SettingValue(false));
  // A value of another type leaves the default; numbers stand for each other.
  ASSERT_TRUE(store.setString("vantrel.gamepadControlsEnabled", "yes").ok());
  EXPECT_EQ(viewSetting(store, "vantrel.gamepadControlsEnabled"), SettingValue(false));
  ASSERT_TRUE(store.setInt64("vantrel.gamepadMouseSensitivity", 2).ok());
  EXPECT_EQ(viewSetting(store, "vantrel.gamepadMouseSensitivity"), SettingValue(2.0));
}

TEST(ControllerNotificationsTest, ObserversHearTheirNameUntilCancelledEvenFromInsideAPost) {
  ControllerNotificationCenter center;
  std::vector<std::string> heard;
  ControllerNotificationCenter::Observation second;
  auto first = center.observe(fullScreenPresentationChangedName(), [&](const JSONObject& info) {
    heard.push_back(std::string("first ") + (notificationFlag(info, "active") ? "true" : "false"));
    second.cancel();
  });
  second = center.observe(fullScreenPresentationChangedName(), [&](const JSONObject&) { heard.push_back("second"); });
  auto other = center.observe(accountSessionChangedName(), [&](const JSONObject&) { heard.push_back("account"); });
  postFullScreenPresentationChanged(center, true);
  postFullScreenPresentationChanged(center, false);
  first.cancel();
  postFullScreenPresentationChanged(center, true);
  center.post(accountSessionChangedName());
  EXPECT_EQ(heard, (std::vector<std::string>{"first true", "first false", "account"}));
  EXPECT_EQ(fullScreenPresentationChangedName(), "app.vantrel.macControllerFullScreenPresentationChanged");
  EXPECT_EQ(accountSessionChangedName(), "app.vantrel.accountSessionChanged");
  // Missing or not a Boolean: false.
  EXPECT_FALSE(notificationFlag({}, "active"));
  EXPECT_FALSE(notificationFlag({{"active", JSONValue::string("true")}}, "active"));
  EXPECT_TRUE(notificationFlag({{"active", JSONValue::boolean(true)}}, "active"));
}

TEST(CloudSetupPresenterTest, OneSectionByTheModelsFlagAndAnyTokenCharacterEnablesRegistering) {
  const auto registration = cloudSetupSection(true);
  EXPECT_TRUE(registration.registration);
  EXPECT_EQ(registration.header, "Cloud Account (Invite Only)");
  EXPECT_EQ(registration.footer, "Not needed for Local Network or Private Mesh control.");
  const auto download = cloudSetupSection(false);
  EXPECT_FALSE(download.registration);
  EXPECT_EQ(download.header, "Get Started");
  MemorySettingsStore settings;
  EXPECT_EQ(macDownloadLabel(settings), "Get the Mac agent at vantrel.app/mac");
  EXPECT_EQ(macDownloadAddress(settings), "https://vantrel.app/mac");
  // The download follows the product web host setting; a setting that is no
  // plain host name keeps the built-in page.
  (void)settings.setString(kProductWebHostKey, "staging.vantrel.test");
  EXPECT_EQ(macDownloadAddress(settings), "https://staging.vantrel.test/mac");
  EXPECT_EQ(macDownloadLabel(settings), "Get the Mac agent at staging.vantrel.test/mac");
  (void)settings.setString(kProductWebHostKey, "evil.test/x?y");
  EXPECT_EQ(macDownloadAddress(settings), "https://vantrel.app/mac");
  EXPECT_EQ(namePlaceholder("Controller"), "Controller name");
  EXPECT_EQ(registerTitle("Controller"), "Register Controller");
  EXPECT_FALSE(isRegisterEnabled(""));
  EXPECT_TRUE(isRegisterEnabled(" "));
}

TEST(DiagnosticsPresenterTest, RowsReadNoneWaitingAndRequiredBeforeAnythingHappened) {
  DiagnosticsFacts facts;
  facts.apiBaseURL = "http://127.0.0.1:1/";
  facts.policy = "Local Network";
  facts.pointerMode = "screen";
  facts.security = "E2EE command envelope";
  auto rows = diagnosticsRows(facts);
  ASSERT_EQ(rows.size(), 12u);
  const std::vector<std::pair<std::string, std::string>> expected = {{"API", "http://127.0.0.1:1/"},
                                                                     {"Session", "none"},
                                                                     {"Policy", "Local Network"},
                                                                     {"Pointer", "screen"},
                                                                     {"Commands", "0"},
                                                                     {"Last Command", "none"},
                                                                     {"Command RTT", "none"},
                                                                     {"Frame RTT", "none"},
                                                                     {"Frame", "waiting"},
                                                                     {"Security", "E2EE command envelope"},
                                                                     {"Local Unlock", "required"},
                                                                     {"Crash & Hang Reports", "none recorded"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(rows[i].label, expected[i].first);
    EXPECT_EQ(rows[i].value, expected[i].second);
  }

  facts.sessionStatus = "active";
  facts.lastCommandResultSummary = "ok";
  facts.commandRoundTripMilliseconds = 42;
  facts.latestFrame = DiagnosticsFacts::Frame{1440, 900, 183500};
  facts.localUnlockRecorded = true;
  facts.diagnosticReportCount = 3;
  rows = diagnosticsRows(facts);
  ASSERT_EQ(rows.size(), 13u);
  EXPECT_EQ(rows[6].label, "Result");
  EXPECT_EQ(rows[7].value, "42 ms");
  EXPECT_EQ(rows[9].value, "1440x900, 179 KB");
  EXPECT_EQ(rows[11].value, "recent");
  EXPECT_EQ(rows[12].value, "3");
}

TEST(DiagnosticsPresenterTest, FrameSizesAreWholeKilobytesAtLeastOne) {
  EXPECT_EQ(frameSummary(10, 10, 500), "10x10, 1 KB");
  EXPECT_EQ(frameSummary(10, 10, 2047), "10x10, 1 KB");
  EXPECT_EQ(frameSummary(10, 10, 2048), "10x10, 2 KB");
  EXPECT_EQ(frameSummary(10, 10, 0), "10x10, 1 KB");
}

}  // namespace
}  // namespace vantrel
