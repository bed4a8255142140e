#pragma once
// The settings screen's sections, rows, warnings and quality choices from
// the persisted view settings and the model's values; and the persisted
// switches themselves, read and written through the shared settings store.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/model/ModelTypes.h"
#include "core/settings/SettingsStore.h"

namespace vantrel {

// A persisted switch: its key, what an unset key reads as, and the name the
// status line gives it when the store refuses a change.
struct ViewSettingSwitch {
  std::string_view key;
  bool defaultValue = false;
  std::string_view name;
};

// The host's status menu reads the first key too.
inline constexpr ViewSettingSwitch kAcceptIncomingConnectionsSetting{"vantrel.acceptIncomingConnections", true,
                                                                     "The incoming connections switch"};
inline constexpr ViewSettingSwitch kGamepadControlsSetting{"vantrel.gamepadControlsEnabled", false,
                                                           "The game controller switch"};
inline constexpr ViewSettingSwitch kAllowFillDisplayModeSetting{"vantrel.allowFillDisplayMode", false,
                                                                "The fill screen switch"};
inline constexpr ViewSettingSwitch kLiveMicrophoneFeedbackSetting{"vantrel.liveMicrophoneFeedbackEnabled", true,
                                                                  "The live mic feedback switch"};

// A value of another type reads as the default, as an unset key does.
bool readViewSetting(const SettingsStore& settings, const ViewSettingSwitch& setting);
// Stores `on`; the status line for the model when the store refused it.
std::optional<std::string> storeViewSetting(SettingsStore& settings, const ViewSettingSwitch& setting, bool on);

struct ConnectionSettingsValues {
  bool acceptIncomingConnections = true;
  bool localNetworkDiscoveryEnabled = true;
  bool allowFillDisplayMode = false;
  bool liveMicrophoneFeedbackEnabled = true;
  bool gamepadControlsEnabled = false;
  VideoQuality videoQuality = VideoQuality::native;
};

ConnectionSettingsValues readConnectionSettings(const SettingsStore& settings, bool localNetworkDiscoveryEnabled,
                                                VideoQuality videoQuality);

// One row of a section. A toggle names what it switches in `control`; the
// tint is a colour name of the shared style.
struct SettingsRowPresentation {
  enum class Kind { toggle, menu, warning, divider };
  Kind kind = Kind::toggle;
  std::string identifier;
  std::string control;
  std::string icon;
  std::string tint;
  std::string title;
  std::string subtitle;  // the menu's value; the warning's text
  bool isOn = false;
};

struct SettingsSectionPresentation {
  std::string title;
  std::vector<SettingsRowPresentation> rows;
};

struct VideoQualityChoice {
  std::string identifier;  // the case's raw value
  std::string label;
  bool checked = false;
};

struct ConnectionSettingsPresentation {
  std::vector<SettingsSectionPresentation> sections;
  std::vector<VideoQualityChoice> qualityChoices;
};

// The controls a toggle row names.
inline constexpr std::string_view kIncomingConnectionsControl = "acceptIncomingConnections";
inline constexpr std::string_view kLocalNetworkDiscoveryControl = "localNetworkDiscovery";
inline constexpr std::string_view kAllowFillDisplayModeControl = "allowFillDisplayMode";
inline constexpr std::string_view kLiveMicrophoneFeedbackControl = "liveMicrophoneFeedback";
inline constexpr std::string_view kGamepadControlsControl = "gamepadControls";

// The persisted switch behind a control; absent for discovery (the model
// keeps it) and for a name that is no control.
std::optional<ViewSettingSwitch> viewSettingOfControl(std::string_view control);

// The persisted switch stored under `key`, if any.
std::optional<ViewSettingSwitch> viewSettingOfKey(std::string_view key);

ConnectionSettingsPresentation presentConnectionSettings(const ConnectionSettingsValues& values);

// The notice under the sections: what a change made on this screen put into
// the model's message, for as long as it is still the model's message.
std::optional<std::string> settingsSaveNotice(const std::optional<std::string>& reported,
                                              const std::optional<std::string>& lastMessage);

}  // namespace vantrel
