#pragma once
// The Codex workspace's own state and the small rules its areas share: the
// tabs, the transcript text size, the local history of sent prompts, the
// selected conversation's project name, counts and window rows. Qt-free;
// the QML face (controller/ui/CodexWorkspaceObject) holds one state value.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/codex/CodexRecords.h"
#include "core/model/Snapshot.h"

namespace vantrel {

enum class CodexWorkspaceTab { chat, sessions, live };
inline constexpr std::array<CodexWorkspaceTab, 3> kAllCodexWorkspaceTabs = {
    CodexWorkspaceTab::chat, CodexWorkspaceTab::sessions, CodexWorkspaceTab::live};
std::string_view rawValue(CodexWorkspaceTab tab);
std::optional<CodexWorkspaceTab> codexWorkspaceTabFromRawValue(std::string_view raw);
std::string_view chipTitle(CodexWorkspaceTab tab);
std::string_view chipSymbol(CodexWorkspaceTab tab);

enum class CodexTranscriptTextSize { small, medium, large, extraLarge };
inline constexpr std::array<CodexTranscriptTextSize, 4> kAllCodexTranscriptTextSizes = {
    CodexTranscriptTextSize::small, CodexTranscriptTextSize::medium, CodexTranscriptTextSize::large,
    CodexTranscriptTextSize::extraLarge};
std::string_view rawValue(CodexTranscriptTextSize size);
std::string_view optionTitle(CodexTranscriptTextSize size);
// A stored text that names no size reads as medium.
CodexTranscriptTextSize codexTranscriptTextSize(std::string_view raw);
inline constexpr std::string_view kCodexTranscriptTextSizeKey = "vantrel.codexTranscriptTextSize.v2";

// One prompt this screen handed to Codex.
struct CodexCommandEvent {
  std::string id;
  std::string prompt;
  bool submitted = false;
  std::chrono::system_clock::time_point createdAt;
  friend bool operator==(const CodexCommandEvent&, const CodexCommandEvent&) = default;
};
inline constexpr std::size_t kMaxCodexCommandEvents = 8;

// Everything the workspace remembers while it is on screen; each opening
// starts from these values.
struct CodexWorkspaceState {
  std::string draftPrompt;
  CodexWorkspaceTab selectedTab = CodexWorkspaceTab::chat;
  std::string sessionSearch;
  bool codexActionsPresented = false;
  std::vector<CodexCommandEvent> commandEvents;
  std::optional<std::string> selectedCodexProjectId;
  std::optional<std::string> newSessionProjectId;
  std::set<std::string> collapsedProjectIds;
  std::map<std::string, std::int64_t> expandedConversationLimits;
  bool archivesExpanded = false;
  bool promptShortcutsExpanded = false;
  bool promptEditorFocused = false;
  std::optional<std::string> clipboardImportMessage;
  friend bool operator==(const CodexWorkspaceState&, const CodexWorkspaceState&) = default;
};

// "No project selected", the project's name, its folder's name, or the title.
std::string selectedProjectName(const std::optional<CodexSessionSummary>& selected);
// An ISO 8601 date relative to `now` in full units; nothing when it does not parse.
std::optional<std::string> relativeTimeText(const std::optional<std::string>& isoDate,
                                            std::chrono::system_clock::time_point now);
// "1 conversation", "0 conversations", "2 conversations".
std::string conversationCountText(std::int64_t count);
// Appends one event and keeps the newest eight, oldest first.
void recordCommandEvent(CodexWorkspaceState& state, std::string prompt, bool submitted,
                        std::chrono::system_clock::time_point now);
// Empties the draft; a send for a new chat's project also ends that mode.
void resetDraftAfterSend(CodexWorkspaceState& state, const std::optional<std::string>& project);

// One row of the Codex windows list.
struct CodexWindowRow {
  bool focused = false;
  std::string symbol;  // "smallcircle.filled.circle" or "rectangle.inset.filled"
  std::string title;
  std::string source;
  friend bool operator==(const CodexWindowRow&, const CodexWindowRow&) = default;
};
CodexWindowRow codexWindowRow(const WindowInfo& window);

}  // namespace vantrel
