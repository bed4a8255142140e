// The app launcher: focusing and opening host apps, windows and browser
// tabs, text and keys sent into a chosen app, and the pinned items.
#include "controller/model/LauncherPart.h"

#include <algorithm>
#include <limits>

#include "controller/model/SupportRoutines.h"
#include "core/util/Text.h"

namespace vantrel {
namespace {

constexpr auto kAfterFrontChange = std::chrono::milliseconds(250);
constexpr auto kShortStep = std::chrono::milliseconds(120);
constexpr auto kClipboardStep = std::chrono::milliseconds(180);

// A window index the host range-checks, kept out of range when it is.
std::optional<int> windowIndex(const std::optional<std::int64_t>& value) {
  if (!value) return std::nullopt;
  return static_cast<int>(
      std::clamp<std::int64_t>(*value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

FocusWindowCommand focusWindowCommand(const WindowInfo& window) {
  return {.kind = window.kind,
          .windowId = window.id,
          .title = window.title,
          .appName = window.appName,
          .bundleIdentifier = window.bundleIdentifier,
          .browserWindowIndex = windowIndex(window.browserWindowIndex),
          .browserTabIndex = windowIndex(window.browserTabIndex),
          .url = window.url};
}

WindowInfo windowFromPinnedItem(const PinnedLauncherItem& item) {
  WindowInfo window;
  window.id = item.windowId;
  window.title = item.title;
  window.appName = item.appName;
  window.bundleIdentifier = item.bundleIdentifier;
  window.kind = item.windowKind;
  window.url = item.url;
  window.browserWindowIndex = item.browserWindowIndex;
  window.browserTabIndex = item.browserTabIndex;
  window.category = item.category;
  return window;
}

}  // namespace

asio::awaitable<void> LauncherPart::focusApp(std::optional<std::string> bundleIdentifier,
                                             std::optional<std::string> appName) {
  co_await input_.routeInputAction(FocusAppCommand{std::move(bundleIdentifier), std::move(appName)},
                                   "Focus command sent", true);
}

asio::awaitable<void> LauncherPart::openApp(std::vector<std::string> bundleIdentifiers,
                                            std::optional<std::string> appName) {
  OpenAppCommand command;
  if (!bundleIdentifiers.empty()) command.bundleIdentifiers = std::move(bundleIdentifiers);
  if (appName && !appName->empty()) command.appName = std::move(appName);
  co_await input_.routeInputAction(std::move(command), "Open app command sent", true);
}

asio::awaitable<void> LauncherPart::focusWindow(WindowInfo window) {
  co_await input_.routeInputAction(focusWindowCommand(window), "Window focus command sent", true);
}

asio::awaitable<void> LauncherPart::openAppAndRefreshSwitcher(AppProfile profile) {
  co_await openApp(profile.bundleIdentifiers, profile.appName);
  (void)co_await channel_.wait(kAfterFrontChange);
  co_await input_.refreshSwitcher(false);
}

asio::awaitable<void> LauncherPart::openAppProfile(AppProfile profile) {
  if (!co_await channel_.ensureActiveSession()) co_return;
  co_await openAppAndRefreshSwitcher(std::move(profile));
}

asio::awaitable<void> LauncherPart::focusAppAndRefreshSwitcher(std::optional<std::string> bundleIdentifier,
                                                               std::optional<std::string> appName) {
  co_await focusApp(std::move(bundleIdentifier), std::move(appName));
  (void)co_await channel_.wait(kAfterFrontChange);
  co_await input_.refreshSwitcher(false);
}

asio::awaitable<void> LauncherPart::focusWindowAndRefreshSwitcher(WindowInfo window) {
  co_await focusWindow(std::move(window));
  (void)co_await channel_.wait(kAfterFrontChange);
  co_await input_.refreshSwitcher(false);
}

asio::awaitable<void> LauncherPart::focusPinnedLauncherItem(PinnedLauncherItem item,
                                                            std::optional<WindowInfo> liveWindow,
                                                            std::optional<AppInfo> liveApp) {
  if (item.kind == PinnedLauncherItem::Kind::window) {
    co_await focusWindow(liveWindow ? std::move(*liveWindow) : windowFromPinnedItem(item));
  } else if (liveApp) {
    co_await focusApp(liveApp->bundleIdentifier ? liveApp->bundleIdentifier : item.bundleIdentifier, liveApp->name);
  } else {
    co_await focusApp(item.bundleIdentifier, item.appName ? *item.appName : item.title);
  }
  (void)co_await channel_.wait(kAfterFrontChange);
  co_await input_.refreshSwitcher(false);
}

asio::awaitable<void> LauncherPart::sendTextToApp(AppProfile profile, std::string text, bool pressReturn) {
  if (trimmedWhitespaceAndNewlines(text).empty()) {
    lastMessage_.set("Nothing to send.");
    co_return;
  }
  co_await openApp(profile.bundleIdentifiers, profile.appName);
  (void)co_await channel_.wait(kAfterFrontChange);
  co_await input_.refreshSwitcher(false);
  (void)co_await channel_.wait(kClipboardStep);
  co_await input_.setMacClipboard(std::move(text), profile.shortName + " text copied to Mac clipboard");
  (void)co_await channel_.wait(kShortStep);
  // Named first: GCC 12 cannot keep a braced list's array in a coroutine frame.
  std::vector<std::string> paste{"command"};
  co_await input_.sendKeyRepeated("v", std::move(paste), 1, false);
  if (pressReturn) {
    (void)co_await channel_.wait(kShortStep);
    co_await input_.sendKeyRepeated("return", {}, 1, false);
  }
}

asio::awaitable<void> LauncherPart::openAppAndPressKey(AppProfile profile, std::string key,
                                                       std::vector<std::string> modifiers, std::int64_t repeatCount) {
  co_await openApp(profile.bundleIdentifiers, profile.appName);
  (void)co_await channel_.wait(kAfterFrontChange);
  co_await input_.refreshSwitcher(false);
  (void)co_await channel_.wait(kShortStep);
  co_await input_.sendKeyRepeated(std::move(key), std::move(modifiers), repeatCount, false);
}

// ---- pinned items ----

std::string LauncherPart::pinnedLauncherAppKey(const AppInfo& app) { return makePinnedLauncherAppItem(app).key; }

void LauncherPart::togglePinnedApp(const AppInfo& app) { togglePinnedLauncherItem(makePinnedLauncherAppItem(app)); }

void LauncherPart::togglePinnedWindow(const WindowInfo& window) {
  togglePinnedLauncherItem(makePinnedLauncherWindowItem(window));
}

void LauncherPart::togglePinnedLauncherItem(const PinnedLauncherItem& item) {
  pinnedLauncherItems.mutate([&](std::vector<PinnedLauncherItem>& items) {
    auto found = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.key == item.key; });
    if (found != items.end()) {
      items.erase(found);
    } else {
      items.push_back(item);
    }
  });
  savePinnedLauncherItems();
}

void LauncherPart::removePinnedLauncherItem(const PinnedLauncherItem& item) {
  pinnedLauncherItems.mutate(
      [&](std::vector<PinnedLauncherItem>& items) { removePinnedLauncherItemsWithKey(items, item); });
  savePinnedLauncherItems();
}

void LauncherPart::savePinnedLauncherItems() {
  // An item list that does not encode keeps the stored value.
  if (auto encoded = json::encode(pinnedLauncherItems.peek())) {
    const auto saved = defaults_.setString(kPinnedLauncherItemsKey, std::move(*encoded));
    if (auto message = unsavedSettingMessage("Pinned items", saved)) lastMessage_.set(std::move(*message));
  }
}

bool LauncherPart::isPinnedApp(const AppInfo& app) const {
  const std::string key = pinnedLauncherAppKey(app);
  const auto& items = pinnedLauncherItems.peek();
  return std::any_of(items.begin(), items.end(), [&](const auto& i) { return i.key == key; });
}

bool LauncherPart::isPinnedWindow(const WindowInfo& window) const {
  const std::string key = pinnedLauncherWindowKey(window);
  const auto& items = pinnedLauncherItems.peek();
  return std::any_of(items.begin(), items.end(), [&](const auto& i) { return i.key == key; });
}

}  // namespace vantrel
