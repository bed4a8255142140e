#pragma once
// The root view's decisions, without a view: which scene-phase change does
// what, where an opened link goes, how the main content sits under the
// settings and account layers, the account-switch question, the persisted
// view settings with their defaults, and the small shared labels.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "controller/model/ModelTypes.h"
#include "core/settings/SettingsStore.h"
#include "core/util/Environment.h"

namespace vantrel {

struct Device;

enum class ScenePhase { background, inactive, active };
enum class SceneLifecycleAction { none, refreshForeground, cleanupAuthorization };

SceneLifecycleAction sceneLifecycleAction(ScenePhase previous, ScenePhase next);

enum class OpenedLinkAction { redeemAccountCallback, ignore, importSetupCode };

// "vantrel-mac://account..." in any case; path and query are not looked at.
bool isAccountCallbackURL(std::string_view url);
// An https link to the product's web host (bare or www) on one of the web
// sign-in callback paths, compared exactly.
bool isWebSignInCallbackURL(std::string_view url, std::string_view webHost);
OpenedLinkAction openedLinkAction(std::string_view url, std::string_view webHost);
struct MainContentLayout {
  double offsetX = 0;
  double opacity = 1;
  bool acceptsInput = true;
};
// Either layer shifts the main content left and dims it; each stops its input.
MainContentLayout mainContentLayout(bool settingsPresented, bool accountPresented);

// Refresh is offered in every state but set-up.
bool isRefreshEnabled(ScreenState::Kind state);

inline constexpr std::string_view kAccountReplacementTitle = "Switch Vantrel account?";
std::string accountReplacementMessage(const AccountReplacementConfirmation& confirmation);

// VANTREL_UITEST_SHOW_FULLSCREEN_KEYBOARD_OVERLAY set to exactly "1".
bool isFullScreenKeyboardOverlayForced(const EnvironmentLookup& environment);

// "Mac", "Windows PC", "Linux PC" or "Computer" by the device's platform.
std::string deviceKindLabel(const Device* device);

// The in-process notifications of the controller interface.
inline constexpr std::string_view kReverseDNSPrefix = "app.vantrel";
const std::string& fullScreenPresentationChangedName();
const std::string& accountSessionChangedName();
const std::string& inputCaptureSuspensionChangedName();

// The persisted view settings every screen declares with these defaults.
struct ViewSettingDefault {
  std::string_view key;
  SettingValue value;
};
inline constexpr std::string_view kAcceptIncomingConnectionsKey = "vantrel.acceptIncomingConnections";
std::span<const ViewSettingDefault> persistedViewSettings();
// The stored value when it has the declared type, else the default; absent
// for a key that is not declared.
std::optional<SettingValue> viewSetting(const SettingsStore& store, std::string_view key);

}  // namespace vantrel
