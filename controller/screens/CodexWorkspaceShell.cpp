#include "controller/screens/CodexWorkspaceShell.h"

#include <algorithm>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/CodexProjectOrdering.h"
#include "core/util/Text.h"

namespace vantrel {

// ---- geometry ----

double codexHeaderTopPadding(bool landscape, double topInset) {
  if (landscape) return topInset <= 0 ? 4 : std::clamp(topInset * 0.12, 4.0, 10.0);
  return topInset >= 44 ? 4 : std::clamp(topInset + 2, 4.0, 8.0);
}

double codexSideColumnWidth(double width) { return std::clamp(width * 0.34, 330.0, 420.0); }

double codexActionsPanelWidth(double width) { return std::clamp(width - 24, 240.0, 304.0); }

double codexLivePreviewHeight(bool landscape, double height) {
  return landscape ? std::max(height - 258, 260.0) : 360.0;
}

CodexWorkspaceLayout codexWorkspaceLayout(double width, double height, const CodexSafeInsets& insets) {
  CodexWorkspaceLayout layout;
  layout.landscape = width > height;
  layout.headerLeading = std::max(insets.leading + 6, 8.0);
  layout.headerTrailing = std::max(insets.trailing + 6, 8.0);
  layout.headerTop = codexHeaderTopPadding(layout.landscape, insets.top);
  if (layout.landscape) {
    layout.tabAreaBottom = std::max(insets.bottom + 8, 10.0);
    layout.sideColumnWidth = codexSideColumnWidth(width);
    layout.sideColumnMaxHeight = std::max(height - 92, 0.0);
  }
  layout.actionsPanelWidth = codexActionsPanelWidth(width);
  layout.actionsPanelTop = layout.headerTop + 48;
  layout.actionsPanelTrailing = std::max(insets.trailing + 10, 10.0);
  layout.livePreviewHeight = codexLivePreviewHeight(layout.landscape, height);
  return layout;
}

// ---- header and tabs ----

std::string codexStatusLine(bool preparing, bool refreshing, const std::optional<CodexSnapshot>& snapshot) {
  if (preparing) return "Connecting and reading projects";
  if (refreshing || !snapshot) return "Reading desktop Codex state";
  if (snapshot->appRunning && snapshot->appFocused) return "Focused on your Mac";
  if (snapshot->appRunning) return "Running on your Mac";
  if (snapshot->appInstalled) return "Installed and ready";
  return "Codex not found on this Mac";
}

std::string_view codexRefreshSymbol(bool refreshing) {
  return refreshing ? "arrow.triangle.2.circlepath" : "arrow.clockwise";
}

std::string_view selectionValue(bool selected) { return selected ? "Selected" : "Not selected"; }

std::vector<CodexTabChip> codexTabChips(CodexWorkspaceTab selected) {
  std::vector<CodexTabChip> chips;
  for (const auto tab : kAllCodexWorkspaceTabs) {
    CodexTabChip chip;
    chip.tab = tab;
    chip.raw = std::string(rawValue(tab));
    chip.title = std::string(chipTitle(tab));
    chip.symbol = std::string(chipSymbol(tab));
    chip.identifier = "codex-tab-" + chip.raw;
    chip.selected = tab == selected;
    chip.value = std::string(selectionValue(chip.selected));
    chips.push_back(std::move(chip));
  }
  return chips;
}

CodexChatScroll codexChatScroll(const std::optional<CodexChatScrollInputs>& before, const CodexChatScrollInputs& now) {
  if (now.tab != CodexWorkspaceTab::chat) return CodexChatScroll::none;
  if (!before) return CodexChatScroll::instant;
  return *before == now ? CodexChatScroll::none : CodexChatScroll::animated;
}

CodexChatScrollInputs codexChatScrollInputs(CodexWorkspaceTab tab, const std::optional<CodexSessionSummary>& selected,
                                            std::size_t commandEventCount) {
  CodexChatScrollInputs inputs;
  inputs.tab = tab;
  if (selected) {
    inputs.sessionId = selected->id;
    inputs.messageCount = selected->messages.size();
  }
  inputs.commandEventCount = commandEventCount;
  return inputs;
}

void followSelectedConversation(CodexWorkspaceState& state, const std::optional<std::string>& previousId,
                                const std::optional<std::string>& currentId) {
  if (currentId && currentId != previousId) state.selectedTab = CodexWorkspaceTab::chat;
}

// ---- actions panel ----

const std::vector<CodexPanelButton>& codexPanelButtons() {
  static const std::vector<CodexPanelButton> buttons = {
      {CodexPanelAction::newChat, "New Codex Chat", "plus.message", "codex-action-new-chat"},
      {CodexPanelAction::draftGoal, "Draft /goal", "target", "codex-action-draft-goal"},
      {CodexPanelAction::find, "Find in Codex", "magnifyingglass", "codex-action-find"},
      {CodexPanelAction::openLive, "Open Live Desktop", "display", "codex-action-open-live"},
      {CodexPanelAction::sendEscape, "Send Escape", "escape", "codex-action-send-escape"},
      {CodexPanelAction::sendReturn, "Send Return", "return", "codex-action-send-return"},
  };
  return buttons;
}

std::optional<CodexPanelAction> codexPanelActionNamed(std::string_view title) {
  for (const auto& button : codexPanelButtons())
    if (button.title == title) return button.action;
  return std::nullopt;
}

void draftGoalPrompt(CodexWorkspaceState& state) {
  if (trimmedWhitespaceAndNewlines(state.draftPrompt).empty()) {
    state.draftPrompt = "/goal ";
  } else if (state.draftPrompt.find("/goal") == std::string::npos) {
    state.draftPrompt += "\n\n/goal ";
  }
  state.selectedTab = CodexWorkspaceTab::chat;
  state.promptEditorFocused = true;
}

std::optional<CodexShortcut> applyCodexPanelAction(CodexWorkspaceState& state, CodexPanelAction action) {
  state.codexActionsPresented = false;
  switch (action) {
    case CodexPanelAction::newChat: return CodexShortcut{"n", {"command"}};
    case CodexPanelAction::draftGoal: draftGoalPrompt(state); return std::nullopt;
    case CodexPanelAction::find: return CodexShortcut{"f", {"command"}};
    case CodexPanelAction::openLive: state.selectedTab = CodexWorkspaceTab::live; return std::nullopt;
    case CodexPanelAction::sendEscape: return CodexShortcut{"escape", {}};
    case CodexPanelAction::sendReturn: return CodexShortcut{"return", {}};
  }
  return std::nullopt;
}

// The launcher's open-then-press path is the same procedure: 0.25 s after
// the open request, the window list, 0.12 s, then one press.
asio::awaitable<void> sendCodexShortcut(VantrelAppModel& model, AppProfile profile, CodexShortcut shortcut) {
  co_await model.openAppAndPressKey(std::move(profile), std::move(shortcut.key), std::move(shortcut.modifiers), 1);
}

std::vector<CodexTextSizeOption> codexTextSizeOptions(CodexTranscriptTextSize current) {
  std::vector<CodexTextSizeOption> options;
  for (const auto size : kAllCodexTranscriptTextSizes) {
    CodexTextSizeOption option;
    option.raw = std::string(rawValue(size));
    option.title = std::string(optionTitle(size));
    option.selected = size == current;
    option.symbol = option.selected ? "checkmark" : "textformat.size";
    option.identifier = "codex-text-size-" + option.raw;
    option.value = std::string(selectionValue(option.selected));
    options.push_back(std::move(option));
  }
  return options;
}

std::string_view codexActionsButtonValue(bool presented) { return presented ? "Open" : "Closed"; }

// ---- chat tab and side panel ----

bool showsChatEmptyState(const CodexWorkspaceState& state, const std::optional<CodexSessionSummary>& selected) {
  return state.commandEvents.empty() && !selected;
}

std::string chatEmptyStateMessage(const std::optional<CodexSnapshot>& snapshot) {
  if (snapshot && !snapshot->recentSessions.empty()) return "Pick a project or send a new prompt.";
  return "Send a prompt or launch a new desktop project.";
}

bool projectsCardLoading(const std::optional<CodexSnapshot>& snapshot, bool preparing, bool refreshing) {
  return !snapshot && (preparing || refreshing);
}

// ---- desktop tiles ----

std::string focusedWindowTitle(const std::optional<CodexSnapshot>& snapshot) {
  constexpr std::string_view none = "No visible window";
  if (!snapshot || snapshot->windows.empty()) return std::string(none);
  const auto& windows = snapshot->windows;
  const auto focused =
      std::find_if(windows.begin(), windows.end(), [](const WindowInfo& w) { return w.isFocused.value_or(false); });
  std::optional<std::string> candidate;
  if (focused != windows.end() && focused->title) {
    candidate = focused->title;
  } else {
    candidate = windows.front().title;
  }
  if (!candidate || candidate->empty()) return std::string(none);
  return *candidate;
}

CodexStatusTile codexMacTile(const std::optional<CodexSnapshot>& snapshot, const std::optional<std::string>& deviceName,
                             const std::string& statusLine) {
  CodexStatusTile tile;
  tile.symbol = "desktopcomputer";
  tile.label = "Mac";
  tile.title = deviceName.value_or("Desktop");
  tile.detail = snapshot && snapshot->appFocused ? "Codex focused" : statusLine;
  tile.colour = snapshot && snapshot->appRunning ? CodexTileColour::green : CodexTileColour::accent;
  return tile;
}

CodexStatusTile codexWindowTile(const std::optional<CodexSnapshot>& snapshot) {
  CodexStatusTile tile;
  tile.symbol = "rectangle.inset.filled";
  tile.label = "Window";
  tile.title = focusedWindowTitle(snapshot);
  tile.detail = std::to_string(snapshot ? snapshot->windows.size() : 0) + " desktop windows";
  tile.colour = CodexTileColour::blue;
  return tile;
}

// ---- windows list ----

double codexWindowRowFillOpacity(const WindowInfo& window) { return window.isFocused.value_or(false) ? 0.12 : 0.055; }

}  // namespace vantrel
