// The settings screen's rows from the persisted switches and the model, and
// the switches' reads and writes through the settings store.
#include <gtest/gtest.h>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/ConnectionSettingsPresenter.h"
#include "tests/support/RefusingSettingsStore.h"

namespace vantrel {
namespace {

const SettingsRowPresentation* rowNamed(const ConnectionSettingsPresentation& p, std::string_view identifier) {
  for (const auto& section : p.sections) {
    for (const auto& row : section.rows) {
      if (row.identifier == identifier) return &row;
    }
  }
  return nullptr;
}

TEST(ConnectionSettingsPresenterTest, UnsetKeysReadAsTheirDefaultsAndNoWarningShows) {
  MemorySettingsStore settings;
  const auto p = presentConnectionSettings(readConnectionSettings(settings, true, VideoQuality::native));
  ASSERT_EQ(p.sections.size(), 4u);
  EXPECT_EQ(p.sections[0].title, "Connections");
  EXPECT_EQ(p.sections[1].title, "Video");
  EXPECT_EQ(p.sections[2].title, "Audio");
  EXPECT_EQ(p.sections[3].title, "Controls");
  const struct {
    const char* identifier;
    bool on;
    const char* subtitle;
  } rows[] = {
      {"accept-incoming-connections-toggle", true,
       "Let other computers and devices connect to this device. Turn off to keep it private \u2014 nothing can reach "
       "it."},
      {"local-network-discovery-toggle", true,
       "Find Macs on the same Wi-Fi and keep this Mac's local pairing listener available when it runs as a host."},
      {"allow-fill-display-mode-toggle", false, "Keeps remote sessions in Fit so panning stays predictable."},
      {"live-microphone-feedback-toggle", true, "Shows short iPhone microphone hints during remote sessions."},
      {"game-controller-toggle", false, "Keeps game controls hidden so the remote screen toolbar stays uncluttered."},
  };
  for (const auto& r : rows) {
    const auto* row = rowNamed(p, r.identifier);
    ASSERT_TRUE(row) << r.identifier;
    EXPECT_EQ(row->isOn, r.on) << r.identifier;
    EXPECT_EQ(row->subtitle, r.subtitle) << r.identifier;
  }
  EXPECT_FALSE(rowNamed(p, "incoming-connections-off-warning"));
  EXPECT_FALSE(rowNamed(p, "local-network-off-warning"));
}

// Each switch's subtitle follows its value; the two connection switches
// bring their warning exactly while they are off.
TEST(ConnectionSettingsPresenterTest, SwitchedValuesChangeSubtitlesAndWarnings) {
  ConnectionSettingsValues values{false, false, true, false, true, VideoQuality::automatic};
  const auto p = presentConnectionSettings(values);
  EXPECT_FALSE(rowNamed(p, "accept-incoming-connections-toggle")->isOn);
  ASSERT_TRUE(rowNamed(p, "incoming-connections-off-warning"));
  EXPECT_EQ(rowNamed(p, "incoming-connections-off-warning")->subtitle,
            "Incoming connections are off. No other device can connect to this one right now.");
  ASSERT_TRUE(rowNamed(p, "local-network-off-warning"));
  EXPECT_EQ(rowNamed(p, "local-network-off-warning")->subtitle,
            "Local Network is off. Same-Wi-Fi Macs will stay hidden until you turn discovery back on.");
  EXPECT_EQ(rowNamed(p, "allow-fill-display-mode-toggle")->subtitle,
            "Shows the Fit/Fill control during remote screen sessions.");
  EXPECT_EQ(rowNamed(p, "live-microphone-feedback-toggle")->subtitle,
            "Keeps live mic hints hidden while the mic controls still work.");
  EXPECT_EQ(rowNamed(p, "game-controller-toggle")->subtitle,
            "Shows the touch gamepad overlay in remote screen sessions.");
  // Warning right below its switch, before the divider.
  const auto& connections = p.sections[0].rows;
  ASSERT_EQ(connections.size(), 5u);
  EXPECT_EQ(connections[1].identifier, "incoming-connections-off-warning");
  EXPECT_EQ(connections[2].kind, SettingsRowPresentation::Kind::divider);
  EXPECT_EQ(connections[4].identifier, "local-network-off-warning");
  EXPECT_EQ(rowNamed(p, "video-quality-row")->subtitle, "Auto");
}

TEST(ConnectionSettingsPresenterTest, QualityMenuListsEveryCaseWithTheCheckOnTheCurrentOne) {
  ConnectionSettingsValues values;
  values.videoQuality = VideoQuality::native;
  const auto p = presentConnectionSettings(values);
  EXPECT_EQ(rowNamed(p, "video-quality-row")->subtitle, "Max");
  const char* labels[] = {"Auto", "Max", "4K", "2K", "1080p", "720p", "480p", "360p", "240p"};
  ASSERT_EQ(p.qualityChoices.size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(p.qualityChoices[i].label, labels[i]);
    EXPECT_EQ(p.qualityChoices[i].checked, i == 1) << labels[i];
    EXPECT_EQ(videoQualityFromRawValue(p.qualityChoices[i].identifier), kAllVideoQualities[i]);
  }
}

TEST(ConnectionSettingsPresenterTest, SwitchesReadWhatIsStoredAndReportARefusedWrite) {
  testing::RefusingSettingsStore settings;
  // A value of another type counts as unset.
  ASSERT_TRUE(settings.setString(kLiveMicrophoneFeedbackSetting.key, "no"));
  EXPECT_TRUE(readViewSetting(settings, kLiveMicrophoneFeedbackSetting));
  for (const ViewSettingSwitch& s : {kAcceptIncomingConnectionsSetting, kGamepadControlsSetting,
                                     kAllowFillDisplayModeSetting, kLiveMicrophoneFeedbackSetting}) {
    EXPECT_FALSE(storeViewSetting(settings, s, !s.defaultValue)) << s.key;
    EXPECT_EQ(settings.getBool(s.key), !s.defaultValue) << s.key;
    EXPECT_EQ(readViewSetting(settings, s), !s.defaultValue) << s.key;
  }
  settings.refuseWrites = true;
  EXPECT_EQ(storeViewSetting(settings, kAcceptIncomingConnectionsSetting, true),
            "The incoming connections switch could not be saved: Cannot write settings: No space left on device");
}

TEST(ConnectionSettingsPresenterTest, ControlsNameTheirPersistedSwitch) {
  EXPECT_EQ(viewSettingOfControl(kIncomingConnectionsControl)->key, "vantrel.acceptIncomingConnections");
  EXPECT_EQ(viewSettingOfControl(kAllowFillDisplayModeControl)->key, "vantrel.allowFillDisplayMode");
  EXPECT_EQ(viewSettingOfControl(kLiveMicrophoneFeedbackControl)->key, "vantrel.liveMicrophoneFeedbackEnabled");
  EXPECT_EQ(viewSettingOfControl(kGamepadControlsControl)->key, "vantrel.gamepadControlsEnabled");
  EXPECT_FALSE(viewSettingOfControl(kLocalNetworkDiscoveryControl));
  EXPECT_FALSE(viewSettingOfControl("vantrel.other"));
  EXPECT_EQ(viewSettingOfKey("vantrel.gamepadControlsEnabled")->name, "The game controller switch");
  EXPECT_FALSE(viewSettingOfKey(VantrelAppModel::kLocalNetworkEnabledKey));
}

}  // namespace
}  // namespace vantrel
