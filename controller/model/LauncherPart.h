#pragma once
// The app launcher of the controller model: focusing and opening host apps,
// windows and browser tabs, text and keys sent into a chosen app, and the
// pinned items kept in the settings. Main actor only; its operations run
// inside a model operation, which keeps the model alive.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/model/CommandChannel.h"
#include "controller/model/ModelTypes.h"
#include "controller/model/Observation.h"
#include "controller/model/RemoteInputPart.h"
#include "core/model/Snapshot.h"
#include "core/settings/SettingsStore.h"

namespace vantrel {

class LauncherPart {
  // First: the properties below register with it.
  ObservationRegistrar& registrar_;
  ModelCommandChannel& channel_;
  RemoteInput& input_;
  Observable<std::optional<std::string>>& lastMessage_;
  SettingsStore& defaults_;

 public:
  static constexpr std::string_view kPinnedLauncherItemsKey = "vantrel.pinnedLauncherItems.v1";

  LauncherPart(ObservationRegistrar& registrar, ModelCommandChannel& channel, RemoteInput& input,
               Observable<std::optional<std::string>>& lastMessage, SettingsStore& defaults)
      : registrar_(registrar), channel_(channel), input_(input), lastMessage_(lastMessage), defaults_(defaults) {}
  LauncherPart(const LauncherPart&) = delete;
  LauncherPart& operator=(const LauncherPart&) = delete;

  Observable<std::vector<PinnedLauncherItem>> pinnedLauncherItems{registrar_, "pinnedLauncherItems", {}};

  asio::awaitable<void> focusApp(std::optional<std::string> bundleIdentifier, std::optional<std::string> appName);
  asio::awaitable<void> openApp(std::vector<std::string> bundleIdentifiers, std::optional<std::string> appName);
  asio::awaitable<void> focusWindow(WindowInfo window);
  asio::awaitable<void> openAppAndRefreshSwitcher(AppProfile profile);
  asio::awaitable<void> openAppProfile(AppProfile profile);
  asio::awaitable<void> focusAppAndRefreshSwitcher(std::optional<std::string> bundleIdentifier,
                                                   std::optional<std::string> appName);
  asio::awaitable<void> focusWindowAndRefreshSwitcher(WindowInfo window);
  asio::awaitable<void> focusPinnedLauncherItem(PinnedLauncherItem item, std::optional<WindowInfo> liveWindow,
                                                std::optional<AppInfo> liveApp);
  asio::awaitable<void> sendTextToApp(AppProfile profile, std::string text, bool pressReturn);
  asio::awaitable<void> openAppAndPressKey(AppProfile profile, std::string key, std::vector<std::string> modifiers,
                                           std::int64_t repeatCount);
  void togglePinnedApp(const AppInfo& app);
  void togglePinnedWindow(const WindowInfo& window);
  void togglePinnedLauncherItem(const PinnedLauncherItem& item);
  void removePinnedLauncherItem(const PinnedLauncherItem& item);
  void savePinnedLauncherItems();
  bool isPinnedApp(const AppInfo& app) const;
  bool isPinnedWindow(const WindowInfo& window) const;
  static std::string pinnedLauncherAppKey(const AppInfo& app);
};

}  // namespace vantrel
