#include "controller/screens/AppProfileWorkspace.h"

#include <algorithm>
#include <system_error>

#include "controller/model/SupportRoutines.h"
#include "controller/model/VantrelAppModel.h"
#include "controller/screens/LauncherSearch.h"
#include "core/util/Text.h"

namespace vantrel {

AppProfileWorkspaceStatus appProfileWorkspaceStatus(const AppProfile& profile,
                                                    const std::optional<DeviceSnapshot>& snapshot) {
  if (!snapshot) return {"Snapshot loading", "play"};
  if (!resolveAppProfileApp(profile, snapshot)) return {"Ready to launch", "play"};
  const std::size_t windows = resolveAppProfileWindows(profile, snapshot).size();
  if (windows == 1) return {"Running, 1 window", "checkmark.circle"};
  return {"Running, " + std::to_string(windows) + " windows", "checkmark.circle"};
}

std::vector<WindowInfo> profileWorkspaceWindows(const AppProfile& profile,
                                                const std::optional<DeviceSnapshot>& snapshot,
                                                std::string_view windowSearch) {
  return filterLauncherWindows(windowSearch, resolveAppProfileWindows(profile, snapshot));
}

ProfileWindowRow profileWindowRow(const WindowInfo& window) {
  ProfileWindowRow row;
  row.title = windowDisplayTitle(window);
  row.subtitle = windowSourceLabel(window);
  row.symbol = window.kind == std::optional<std::string>("browserTab") ? "globe" : "rectangle.inset.filled";
  row.focused = window.isFocused.value_or(false);
  return row;
}

AppProfileWorkspaceLayout appProfileWorkspaceLayout(double width, double height, double topInset, double bottomInset) {
  AppProfileWorkspaceLayout layout;
  layout.wide = height < width;
  layout.headerTopPadding = std::max(topInset + 4, 10.0);
  if (layout.wide) {
    layout.sideColumnWidth = std::min(std::max(0.36 * width, 340.0), 440.0);
    layout.previewHeight = std::max(height - 120, 220.0);
    layout.contentBottomPadding = std::max(bottomInset + 8, 10.0);
  } else {
    layout.sideColumnWidth = width;
    layout.previewHeight = std::min(std::max(0.64 * width, 220.0), 360.0);
    layout.contentBottomPadding = std::max(bottomInset + 10, 16.0);
  }
  return layout;
}

ComposerState composerState(std::string_view draftText) {
  return {!draftText.empty(), !trimmedWhitespaceAndNewlines(draftText).empty()};
}

const std::array<QuickKey, 6>& quickKeys() {
  static const std::array<QuickKey, 6> keys{{
      {"Focus", "scope", std::nullopt, {}},
      {"New", "plus.square", "n", {"command"}},
      {"Return", "return", "return", {}},
      {"Escape", "escape", "escape", {}},
      {"Find", "magnifyingglass", "f", {"command"}},
      {"Paste", "doc.on.clipboard", "v", {"command"}},
  }};
  return keys;
}

std::string workspaceCloseLabel(const AppProfile& profile) { return "Close " + profile.shortName + " Profile"; }
std::string workspaceRefreshLabel(const AppProfile& profile) { return "Refresh " + profile.shortName + " Profile"; }
std::string workspaceFocusLabel(const AppProfile& profile) { return "Focus " + profile.shortName; }

asio::awaitable<void> pressQuickKey(VantrelAppModel& model, const AppProfile& profile, const QuickKey& key) {
  if (!key.key) return model.openAppAndRefreshSwitcher(profile);
  return model.openAppAndPressKey(profile, std::string(*key.key), key.modifiers, 1);
}

asio::awaitable<void> openProfileAppOnAppearance(std::weak_ptr<VantrelAppModel> weak, AppProfile profile,
                                                 std::shared_ptr<ModelTask> task) {
  // Not held across the waits: the model's end cancels this task.
  VantrelAppModel* model = weak.lock().get();
  if (!model) co_return;
  try {
    co_await model->openApp(profile.bundleIdentifiers, profile.appName);
  } catch (const std::system_error&) {
  }
  if (weak.expired()) co_return;
  if (!task->isCancelled()) (void)co_await model->sleep(kWorkspaceAppearanceSettle);
  // Outside this task: the screen going must not stop the snapshot read.
  if (auto alive = weak.lock()) alive->spawn(alive->refreshSwitcher(false));
}

}  // namespace vantrel
