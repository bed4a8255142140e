#include "controller/screens/RootViewPresenter.h"

#include <array>
#include <type_traits>
#include <variant>

#include "controller/routes/ModelError.h"
#include "core/model/Devices.h"
#include "core/util/Text.h"
#include "core/util/URL.h"

namespace vantrel {

SceneLifecycleAction sceneLifecycleAction(ScenePhase previous, ScenePhase next) {
  if (previous == next) return SceneLifecycleAction::none;
  switch (next) {
    case ScenePhase::background: return SceneLifecycleAction::cleanupAuthorization;
    case ScenePhase::active: return SceneLifecycleAction::refreshForeground;
    case ScenePhase::inactive: return SceneLifecycleAction::none;
  }
  return SceneLifecycleAction::none;
}

bool isAccountCallbackURL(std::string_view url) {
  const auto parts = splitURL(url);
  if (!parts || !parts->host) return false;
  return asciiLowercased(parts->scheme) == "vantrel-mac" && asciiLowercased(*parts->host) == "account";
}

bool isWebSignInCallbackURL(std::string_view url, std::string_view webHost) {
  const auto parts = splitURL(url);
  if (!parts || !parts->host || asciiLowercased(parts->scheme) != "https") return false;
  const std::string host = asciiLowercased(*parts->host);
  const std::string bare = asciiLowercased(webHost);
  if (host != bare && host != "www." + bare) return false;
  return parts->path == "/api/auth/sign-in" || parts->path == "/account/sign-in" ||
         parts->path == "/account/native-callback";
}

OpenedLinkAction openedLinkAction(std::string_view url, std::string_view webHost) {
  if (isAccountCallbackURL(url)) return OpenedLinkAction::redeemAccountCallback;
  if (isWebSignInCallbackURL(url, webHost)) return OpenedLinkAction::ignore;
  return OpenedLinkAction::importSetupCode;
}

MainContentLayout mainContentLayout(bool settingsPresented, bool accountPresented) {
  if (!settingsPresented && !accountPresented) return {};
  return {-36, 0.58, false};
}

bool isRefreshEnabled(ScreenState::Kind state) { return state != ScreenState::Kind::needsSetup; }

std::string accountReplacementMessage(const AccountReplacementConfirmation& confirmation) {
  return "This device is signed in as " + confirmation.currentAccount + ". The browser returned " +
         confirmation.incomingAccount + ".";
}

bool isFullScreenKeyboardOverlayForced(const EnvironmentLookup& environment) {
  return environment && environment("VANTREL_UITEST_SHOW_FULLSCREEN_KEYBOARD_OVERLAY") == std::string("1");
}

std::string deviceKindLabel(const Device* device) {
  const std::string platform = device ? asciiLowercased(device->platform) : std::string();
  if (platform.find("mac") != std::string::npos || platform.find("darwin") != std::string::npos) return "Mac";
  if (platform.find("windows") != std::string::npos) return "Windows PC";
  if (platform.find("linux") != std::string::npos) return "Linux PC";
  return "Computer";
}

const std::string& fullScreenPresentationChangedName() {
  static const std::string name = std::string(kReverseDNSPrefix) + ".macControllerFullScreenPresentationChanged";
  return name;
}

const std::string& accountSessionChangedName() {
  static const std::string name = std::string(kReverseDNSPrefix) + ".accountSessionChanged";
  return name;
}

const std::string& inputCaptureSuspensionChangedName() {
  static const std::string name = std::string(kReverseDNSPrefix) + ".macControllerInputCaptureSuspensionChanged";
  return name;
}

std::span<const ViewSettingDefault> persistedViewSettings() {
  static const std::array<ViewSettingDefault, 13> settings{{
      {kAcceptIncomingConnectionsKey, true},
      {"vantrel.gamepadControlsEnabled", false},
      {"vantrel.allowFillDisplayMode", false},
      {"vantrel.liveMicrophoneFeedbackEnabled", true},
      {"vantrel.fullScreenActionHintCount", std::int64_t{0}},
      {"vantrel.fullScreenActionHintLastOpened", 0.0},
      {"vantrel.fullScreenControlsMode", std::string("all")},
      {"vantrel.fullScreenKeyboardControlsMode", std::string("minimal")},
      {"vantrel.gamepadProfile", std::string("wasd_mouse")},
      {"vantrel.gamepadMouseSensitivity", 1.0},
      {"vantrel.gamepadDeadZone", 0.15},
      {"vantrel.fullScreenExtremeZoomEnabled", false},
      {"vantrel.fullScreenKeyboardAutoOpenEnabled", false},
  }};
  return settings;
}

std::optional<SettingValue> viewSetting(const SettingsStore& store, std::string_view key) {
  for (const auto& setting : persistedViewSettings()) {
    if (setting.key != key) continue;
    // A value of another type reads as absent, so the default stands.
    return std::visit(
        [&](const auto& fallback) -> SettingValue {
          using T = std::decay_t<decltype(fallback)>;
          std::optional<T> stored;
          if constexpr (std::is_same_v<T, bool>) stored = store.getBool(key);
          if constexpr (std::is_same_v<T, std::int64_t>) stored = store.getInt64(key);
          if constexpr (std::is_same_v<T, double>) stored = store.getDouble(key);
          if constexpr (std::is_same_v<T, std::string>) stored = store.getString(key);
          if constexpr (std::is_same_v<T, std::vector<std::string>>) stored = store.getStringList(key);
          return stored.value_or(fallback);
        },
        setting.value);
  }
  return std::nullopt;
}

}  // namespace vantrel
