#include "controller/screens/ConnectionSettingsPresenter.h"

#include "controller/model/SupportRoutines.h"

namespace vantrel {
namespace {

using Row = SettingsRowPresentation;

Row toggle(std::string_view control, std::string identifier, std::string icon, std::string tint, std::string title,
           std::string subtitle, bool isOn) {
  return Row{Row::Kind::toggle, std::move(identifier), std::string(control), std::move(icon),
             std::move(tint),   std::move(title),      std::move(subtitle),  isOn};
}

Row warning(std::string identifier, std::string text) {
  Row row;
  row.kind = Row::Kind::warning;
  row.identifier = std::move(identifier);
  row.subtitle = std::move(text);
  return row;
}

Row divider() {
  Row row;
  row.kind = Row::Kind::divider;
  return row;
}

}  // namespace

bool readViewSetting(const SettingsStore& settings, const ViewSettingSwitch& setting) {
  return settings.getBool(setting.key).value_or(setting.defaultValue);
}

std::optional<std::string> storeViewSetting(SettingsStore& settings, const ViewSettingSwitch& setting, bool on) {
  return unsavedSettingMessage(setting.name, settings.setBool(setting.key, on));
}

ConnectionSettingsValues readConnectionSettings(const SettingsStore& settings, bool localNetworkDiscoveryEnabled,
                                                VideoQuality videoQuality) {
  return ConnectionSettingsValues{readViewSetting(settings, kAcceptIncomingConnectionsSetting),
                                  localNetworkDiscoveryEnabled,
                                  readViewSetting(settings, kAllowFillDisplayModeSetting),
                                  readViewSetting(settings, kLiveMicrophoneFeedbackSetting),
                                  readViewSetting(settings, kGamepadControlsSetting),
                                  videoQuality};
}

std::optional<ViewSettingSwitch> viewSettingOfControl(std::string_view control) {
  if (control == kIncomingConnectionsControl) return kAcceptIncomingConnectionsSetting;
  if (control == kAllowFillDisplayModeControl) return kAllowFillDisplayModeSetting;
  if (control == kLiveMicrophoneFeedbackControl) return kLiveMicrophoneFeedbackSetting;
  if (control == kGamepadControlsControl) return kGamepadControlsSetting;
  return std::nullopt;
}

std::optional<ViewSettingSwitch> viewSettingOfKey(std::string_view key) {
  for (const ViewSettingSwitch& s : {kAcceptIncomingConnectionsSetting, kGamepadControlsSetting,
                                     kAllowFillDisplayModeSetting, kLiveMicrophoneFeedbackSetting}) {
    if (s.key == key) return s;
  }
  return std::nullopt;
}

ConnectionSettingsPresentation presentConnectionSettings(const ConnectionSettingsValues& v) {
  ConnectionSettingsPresentation out;

  SettingsSectionPresentation connections{"Connections", {}};
  connections.rows.push_back(toggle(kIncomingConnectionsControl, "accept-incoming-connections-toggle",
                                    "antenna.radiowaves.left.and.right", "accentGreen",
                                    "Allow other devices to connect",
                                    "Let other computers and devices connect to this device. Turn off to keep it "
                                    "private \u2014 nothing can reach it.",
                                    v.acceptIncomingConnections));
  if (!v.acceptIncomingConnections) {
    connections.rows.push_back(
        warning("incoming-connections-off-warning",
                "Incoming connections are off. No other device can connect to this one right now."));
  }
  connections.rows.push_back(divider());
  connections.rows.push_back(toggle(kLocalNetworkDiscoveryControl, "local-network-discovery-toggle", "wifi",
                                    "accentGreen", "Local Network discovery",
                                    "Find Macs on the same Wi-Fi and keep this Mac's local pairing listener available "
                                    "when it runs as a host.",
                                    v.localNetworkDiscoveryEnabled));
  if (!v.localNetworkDiscoveryEnabled) {
    connections.rows.push_back(
        warning("local-network-off-warning",
                "Local Network is off. Same-Wi-Fi Macs will stay hidden until you turn discovery back on."));
  }
  out.sections.push_back(std::move(connections));

  SettingsSectionPresentation video{"Video", {}};
  Row quality;
  quality.kind = Row::Kind::menu;
  quality.identifier = "video-quality-row";
  quality.icon = "rectangle.on.rectangle.angled";
  quality.tint = "blue";
  quality.title = "Quality";
  quality.subtitle = std::string(title(v.videoQuality));
  video.rows.push_back(std::move(quality));
  video.rows.push_back(divider());
  video.rows.push_back(toggle(kAllowFillDisplayModeControl, "allow-fill-display-mode-toggle",
                              "arrow.up.left.and.arrow.down.right", "blue", "Allow Fill Screen Mode",
                              v.allowFillDisplayMode ? "Shows the Fit/Fill control during remote screen sessions."
                                                     : "Keeps remote sessions in Fit so panning stays predictable.",
                              v.allowFillDisplayMode));
  out.sections.push_back(std::move(video));

  SettingsSectionPresentation audio{"Audio", {}};
  audio.rows.push_back(toggle(
      kLiveMicrophoneFeedbackControl, "live-microphone-feedback-toggle", "mic", "accentBlue", "Live Mic Feedback",
      v.liveMicrophoneFeedbackEnabled ? "Shows short iPhone microphone hints during remote sessions."
                                      : "Keeps live mic hints hidden while the mic controls still work.",
      v.liveMicrophoneFeedbackEnabled));
  out.sections.push_back(std::move(audio));

  SettingsSectionPresentation controls{"Controls", {}};
  controls.rows.push_back(
      toggle(kGamepadControlsControl, "game-controller-toggle", "gamecontroller", "accentBlue", "Game Controller",
             v.gamepadControlsEnabled ? "Shows the touch gamepad overlay in remote screen sessions."
                                      : "Keeps game controls hidden so the remote screen toolbar stays uncluttered.",
             v.gamepadControlsEnabled));
  out.sections.push_back(std::move(controls));

  for (const VideoQuality q : kAllVideoQualities) {
    out.qualityChoices.push_back({std::string(rawValue(q)), std::string(title(q)), q == v.videoQuality});
  }
  return out;
}

std::optional<std::string> settingsSaveNotice(const std::optional<std::string>& reported,
                                              const std::optional<std::string>& lastMessage) {
  if (!reported || reported != lastMessage) return std::nullopt;
  return reported;
}

}  // namespace vantrel
