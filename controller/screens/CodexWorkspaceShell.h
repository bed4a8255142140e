#pragma once
// The Codex workspace's frame: its geometry in both orientations, the header's
// status line, the tab chips, when the chat scrolls to its end, the actions
// panel with its shortcut sends, goal draft and text sizes, the chat tab's and
// side panel's texts, the desktop tiles, the live preview's height and the
// windows list. Qt-free; the QML faces only lay these out.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/model/ModelTypes.h"
#include "controller/screens/CodexWorkspace.h"
#include "core/codex/CodexRecords.h"
#include "core/model/Snapshot.h"

namespace vantrel {

class VantrelAppModel;

// ---- geometry ----

struct CodexSafeInsets {
  double top = 0;
  double leading = 0;
  double bottom = 0;
  double trailing = 0;
};

struct CodexWorkspaceLayout {
  bool landscape = false;
  double headerLeading = 8;
  double headerTrailing = 8;
  double headerTop = 4;
  double headerBottom = 6;
  // Landscape only: the tab area's bottom padding and the side column.
  double tabAreaBottom = 0;
  double sideColumnWidth = 0;
  double sideColumnMaxHeight = 0;
  // The actions panel card, at the top-trailing corner.
  double actionsPanelWidth = 240;
  double actionsPanelTop = 52;
  double actionsPanelTrailing = 10;
  // The live tab's preview.
  double livePreviewHeight = 360;
  friend bool operator==(const CodexWorkspaceLayout&, const CodexWorkspaceLayout&) = default;
};
// Landscape only when wider than high.
CodexWorkspaceLayout codexWorkspaceLayout(double width, double height, const CodexSafeInsets& insets);
double codexHeaderTopPadding(bool landscape, double topInset);
double codexSideColumnWidth(double width);
double codexActionsPanelWidth(double width);
double codexLivePreviewHeight(bool landscape, double height);

// ---- header and tabs ----

std::string codexStatusLine(bool preparing, bool refreshing, const std::optional<CodexSnapshot>& snapshot);
std::string_view codexRefreshSymbol(bool refreshing);

struct CodexTabChip {
  CodexWorkspaceTab tab = CodexWorkspaceTab::chat;
  std::string raw;
  std::string title;
  std::string symbol;
  std::string identifier;  // "codex-tab-" + raw
  bool selected = false;
  std::string value;  // "Selected" / "Not selected"
  friend bool operator==(const CodexTabChip&, const CodexTabChip&) = default;
};
std::vector<CodexTabChip> codexTabChips(CodexWorkspaceTab selected);
std::string_view selectionValue(bool selected);

// What the chat scroll watches; a change of any of these may scroll.
struct CodexChatScrollInputs {
  CodexWorkspaceTab tab = CodexWorkspaceTab::chat;
  std::optional<std::string> sessionId;
  // Nothing when no conversation is selected: a value of its own.
  std::optional<std::size_t> messageCount;
  std::size_t commandEventCount = 0;
  friend bool operator==(const CodexChatScrollInputs&, const CodexChatScrollInputs&) = default;
};
enum class CodexChatScroll { none, instant, animated };
// The first look (`before` absent) scrolls without animation; later changes
// scroll animated; nothing scrolls outside the chat tab.
CodexChatScroll codexChatScroll(const std::optional<CodexChatScrollInputs>& before, const CodexChatScrollInputs& now);
CodexChatScrollInputs codexChatScrollInputs(CodexWorkspaceTab tab, const std::optional<CodexSessionSummary>& selected,
                                            std::size_t commandEventCount);

// A newly selected conversation brings the chat tab forward; clearing the
// selection leaves the tab.
void followSelectedConversation(CodexWorkspaceState& state, const std::optional<std::string>& previousId,
                                const std::optional<std::string>& currentId);

// ---- actions panel ----

enum class CodexPanelAction { newChat, draftGoal, find, openLive, sendEscape, sendReturn };
struct CodexPanelButton {
  CodexPanelAction action;
  std::string_view title;
  std::string_view symbol;
  std::string_view identifier;
};
// The four action rows, then the two keys of the key row.
const std::vector<CodexPanelButton>& codexPanelButtons();
std::optional<CodexPanelAction> codexPanelActionNamed(std::string_view title);

struct CodexShortcut {
  std::string key;
  std::vector<std::string> modifiers;
  friend bool operator==(const CodexShortcut&, const CodexShortcut&) = default;
};
// Closes the panel and changes the state; the shortcut to send, if any.
std::optional<CodexShortcut> applyCodexPanelAction(CodexWorkspaceState& state, CodexPanelAction action);
void draftGoalPrompt(CodexWorkspaceState& state);
// Brings Codex forward, waits, reads the window list, waits, then presses
// the key; every step runs whatever the last one did.
asio::awaitable<void> sendCodexShortcut(VantrelAppModel& model, AppProfile profile, CodexShortcut shortcut);

struct CodexTextSizeOption {
  std::string raw;
  std::string title;
  std::string symbol;  // "checkmark" on the current size
  std::string identifier;
  bool selected = false;
  std::string value;
  friend bool operator==(const CodexTextSizeOption&, const CodexTextSizeOption&) = default;
};
std::vector<CodexTextSizeOption> codexTextSizeOptions(CodexTranscriptTextSize current);
std::string_view codexActionsButtonValue(bool presented);

// ---- chat tab and side panel ----

bool showsChatEmptyState(const CodexWorkspaceState& state, const std::optional<CodexSessionSummary>& selected);
std::string chatEmptyStateMessage(const std::optional<CodexSnapshot>& snapshot);
// The projects card waits only before the first snapshot.
bool projectsCardLoading(const std::optional<CodexSnapshot>& snapshot, bool preparing, bool refreshing);

// ---- desktop tiles ----

enum class CodexTileColour { accent, green, blue };
struct CodexStatusTile {
  std::string symbol;
  std::string label;
  std::string title;
  std::string detail;
  CodexTileColour colour = CodexTileColour::accent;
  friend bool operator==(const CodexStatusTile&, const CodexStatusTile&) = default;
};
std::string focusedWindowTitle(const std::optional<CodexSnapshot>& snapshot);
CodexStatusTile codexMacTile(const std::optional<CodexSnapshot>& snapshot, const std::optional<std::string>& deviceName,
                             const std::string& statusLine);
CodexStatusTile codexWindowTile(const std::optional<CodexSnapshot>& snapshot);

// ---- windows list ----

inline constexpr std::string_view kNoCodexWindowsTitle = "No visible Codex windows";
double codexWindowRowFillOpacity(const WindowInfo& window);

}  // namespace vantrel
