#pragma once
// A general app profile's workspace: its status line, its two layouts, the
// composer's enablement, the quick keys and the tasks its controls start.
// The multi-step actions are the model's, paced by the model's sleeper.

#include <array>
#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/model/ModelTypes.h"
#include "controller/model/SessionTypes.h"
#include "core/model/Snapshot.h"

namespace vantrel {

class VantrelAppModel;

struct AppProfileWorkspaceStatus {
  std::string text;
  std::string symbol;
  friend bool operator==(const AppProfileWorkspaceStatus&, const AppProfileWorkspaceStatus&) = default;
};
// Counts every profile window, whatever the window filter holds.
AppProfileWorkspaceStatus appProfileWorkspaceStatus(const AppProfile& profile,
                                                    const std::optional<DeviceSnapshot>& snapshot);

// The workspace's window list: the profile's windows, focused first, then
// those the filter's search accepts, order kept. None without a snapshot.
std::vector<WindowInfo> profileWorkspaceWindows(const AppProfile& profile,
                                                const std::optional<DeviceSnapshot>& snapshot,
                                                std::string_view windowSearch);
struct ProfileWindowRow {
  std::string title;  // "Untitled" for a window without one
  std::optional<std::string> subtitle;
  std::string symbol;
  bool focused = false;
  friend bool operator==(const ProfileWindowRow&, const ProfileWindowRow&) = default;
};
ProfileWindowRow profileWindowRow(const WindowInfo& window);
inline constexpr std::string_view kNoProfileWindowsTitle = "No active windows";

struct AppProfileWorkspaceLayout {
  // Landscape: preview beside a side column; otherwise one scrolling column.
  bool wide = false;
  double sideColumnWidth = 0;
  double previewHeight = 0;
  double headerTopPadding = 0;
  double contentBottomPadding = 0;
  friend bool operator==(const AppProfileWorkspaceLayout&, const AppProfileWorkspaceLayout&) = default;
};
AppProfileWorkspaceLayout appProfileWorkspaceLayout(double width, double height, double topInset = 0,
                                                    double bottomInset = 0);

struct ComposerState {
  bool clearEnabled = false;
  // Paste and Send: only text that is more than white space.
  bool sendEnabled = false;
  friend bool operator==(const ComposerState&, const ComposerState&) = default;
};
ComposerState composerState(std::string_view draftText);

struct QuickKey {
  std::string_view title;
  std::string_view symbol;
  // None: the key only brings the app to the front.
  std::optional<std::string_view> key;
  std::vector<std::string> modifiers;
};
// In display order, two per line.
const std::array<QuickKey, 6>& quickKeys();

std::string workspaceCloseLabel(const AppProfile& profile);
std::string workspaceRefreshLabel(const AppProfile& profile);
std::string workspaceFocusLabel(const AppProfile& profile);

// What a quick key runs: bring the app up, and for every key but "Focus"
// press it 0.12 s after the snapshot is read again.
asio::awaitable<void> pressQuickKey(VantrelAppModel& model, const AppProfile& profile, const QuickKey& key);

// The workspace's appearance: open the app, wait 0.25 s, read the snapshot
// again. The screen cancels the task when it goes; that ends the wait at
// once and the snapshot is still read.
inline constexpr std::chrono::milliseconds kWorkspaceAppearanceSettle{250};
asio::awaitable<void> openProfileAppOnAppearance(std::weak_ptr<VantrelAppModel> model, AppProfile profile,
                                                 std::shared_ptr<ModelTask> task);

}  // namespace vantrel
