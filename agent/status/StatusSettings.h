#pragma once
// The user defaults the status interface reads and writes, with what a
// missing or mistyped value reads as.

#include <string>
#include <string_view>

#include "core/settings/SettingsStore.h"

namespace vantrel::statusSettings {

inline constexpr std::string_view kAcceptIncomingConnections = "vantrel.acceptIncomingConnections";
inline constexpr std::string_view kLocalNetworkEnabled = "vantrel.localNetwork.enabled.v1";
inline constexpr std::string_view kShowIPhoneMicrophoneStatus = "vantrel.mac.showIPhoneMicrophoneStatus";
inline constexpr std::string_view kIdleKeepWarmMode = "vantrel.macAgent.native.idleKeepWarmMode.v1";
inline constexpr std::string_view kAutoCheckUpdates = "vantrel.macAgent.updates.autoCheckEnabled.v1";
inline constexpr std::string_view kAutoInstallUpdates = "vantrel.macAgent.updates.autoInstallEnabled.v1";

// True when missing or not a Bool.
inline bool incomingConnectionsEnabled(const SettingsStore& s) {
  return s.getBool(kAcceptIncomingConnections).value_or(true);
}
inline bool localNetworkEnabled(const SettingsStore& s) { return s.getBool(kLocalNetworkEnabled).value_or(true); }
inline bool showsIPhoneMicrophoneStatus(const SettingsStore& s) {
  return s.getBool(kShowIPhoneMicrophoneStatus).value_or(true);
}
inline bool isAutomaticUpdateCheckEnabled(const SettingsStore& s) {
  return s.getBool(kAutoCheckUpdates).value_or(true);
}
// False when missing or not a Bool.
inline bool isAutomaticUpdateInstallEnabled(const SettingsStore& s) {
  return s.getBool(kAutoInstallUpdates).value_or(false);
}
// Switching checks off switches automatic installation off too.
inline void setAutomaticUpdateCheckEnabled(SettingsStore& s, bool enabled) {
  (void)s.setBool(kAutoCheckUpdates, enabled);
  if (!enabled) (void)s.setBool(kAutoInstallUpdates, false);
}

// The idle keep-warm mode of native video: "off", "smooth20" or "max66";
// anything else reads as "smooth20".
inline std::string storedNativeIdleKeepWarmMode(const SettingsStore& s) {
  auto stored = s.getString(kIdleKeepWarmMode);
  if (stored && (*stored == "off" || *stored == "smooth20" || *stored == "max66")) return *stored;
  return "smooth20";
}

}  // namespace vantrel::statusSettings
