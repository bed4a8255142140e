#pragma once
// The transcript of the Codex conversation the workspace shows: which of
// loading, messages or empty it is, each message card's header and body,
// the tool activity cards and the change summary cards under a message,
// and the two change-card actions that write the workspace state. Qt-free.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/screens/CodexWorkspace.h"
#include "core/codex/CodexRecords.h"

namespace vantrel {

// The text styles the transcript names; the view maps each to a font.
enum class CodexTextStyle { caption2, caption, callout, body };
std::string_view rawValue(CodexTextStyle style);
// The style of message headers and card texts for a transcript text size.
CodexTextStyle detailFont(CodexTranscriptTextSize size);

// A colour: the workspace's accent at an opacity, or an sRGB triple.
struct CodexColor {
  bool workspaceAccent = false;
  double red = 1;
  double green = 1;
  double blue = 1;
  double opacity = 1;
  static CodexColor accent(double opacity = 1) { return {true, 1, 1, 1, opacity}; }
  static CodexColor rgb(double red, double green, double blue, double opacity = 1) {
    return {false, red, green, blue, opacity};
  }
  static CodexColor white(double opacity) { return rgb(1, 1, 1, opacity); }
  friend bool operator==(const CodexColor&, const CodexColor&) = default;
};
// The named colours of the dark scheme the transcript uses.
inline constexpr CodexColor kCodexOrange{false, 1.0, 0.624, 0.039, 1};
inline constexpr CodexColor kCodexRed{false, 1.0, 0.271, 0.227, 1};
inline constexpr CodexColor kCodexStatusGreen{false, 0.188, 0.82, 0.345, 1};
inline constexpr CodexColor kCodexDeletionRed{false, 1.0, 0.34, 0.42, 1};

// The hours and minutes of `time` in the user's locale and time zone;
// `locale` and `timeZone` (ICU names) replace them where given.
std::string timeOfDayText(std::chrono::system_clock::time_point time, const char* locale = nullptr,
                          const char* timeZone = nullptr);

// One tool activity card.
struct CodexToolCard {
  std::string id;
  std::string symbol;
  CodexColor accent;
  std::string title;
  std::string status;  // capitalized
  std::optional<std::string> inputPreview;
  std::optional<std::string> outputPreview;
  friend bool operator==(const CodexToolCard&, const CodexToolCard&) = default;
};
std::string_view toolActivitySymbol(const CodexToolActivity& activity);
CodexColor toolActivityAccent(const CodexToolActivity& activity);
CodexToolCard toolActivityCard(const CodexToolActivity& activity);

// "+12" in green and "-0" in red; an absent count of the pair reads 0.
struct CodexLineCounts {
  std::string insertions;
  std::string deletions;
  friend bool operator==(const CodexLineCounts&, const CodexLineCounts&) = default;
};
std::optional<CodexLineCounts> lineCountsLabel(const std::optional<std::int64_t>& insertions,
                                               const std::optional<std::int64_t>& deletions);

inline constexpr std::size_t kMaxChangeFileRows = 6;
struct CodexChangeFileRow {
  std::string path;
  std::string displayPath;
  std::string accessibilityLabel;
  std::optional<CodexLineCounts> counts;
  bool dividerAfter = false;
  friend bool operator==(const CodexChangeFileRow&, const CodexChangeFileRow&) = default;
};
struct CodexChangeCard {
  std::string id;
  std::string title;
  std::optional<CodexLineCounts> counts;
  std::vector<CodexChangeFileRow> files;
  std::optional<std::string> moreFilesText;
  std::optional<std::string> source;
  friend bool operator==(const CodexChangeCard&, const CodexChangeCard&) = default;
};
// `fileChanges`, or one count-less entry per path of `files` when it is empty.
std::vector<CodexTranscriptFileChange> changeSummaryFiles(const CodexTranscriptChangeSummary& summary);
// The path from its first known project folder ("packages/core/a.ts"), trimmed.
std::string changeFileDisplayPath(std::string_view path);
CodexChangeCard changeSummaryCard(const CodexTranscriptChangeSummary& summary);
// The change card's two buttons: title, symbol and accessibility label.
struct CodexChangeAction {
  std::string_view title;
  std::string_view symbol;
  std::string_view accessibilityLabel;
};
inline constexpr CodexChangeAction kCodexUndoAction{"Undo", "arrow.uturn.backward",
                                                    "Draft undo request for these changes"};
inline constexpr CodexChangeAction kCodexReviewAction{"Review", "doc.text.magnifyingglass",
                                                      "Review these changes on the live desktop"};
// The request Undo writes into the composer; it names only `files`.
std::string draftUndoRequest(const CodexTranscriptChangeSummary& summary);
// Undo: the request replaces the draft, the chat tab shows and the editor takes focus.
void applyDraftUndoRequest(CodexWorkspaceState& state, const CodexTranscriptChangeSummary& summary);
// Review and a file row: the live desktop tab.
void reviewChangesOnLiveDesktop(CodexWorkspaceState& state);

// One message card.
struct CodexTranscriptMessageCard {
  std::string id;
  bool isUser = false;
  std::string symbol;
  std::string name;
  CodexColor headerColor;
  CodexColor background;
  std::optional<std::string> relativeTime;
  std::string displayText;  // no body when empty
  double toolsTopPadding = 0;
  std::vector<CodexToolCard> tools;
  std::vector<CodexChangeCard> changes;
  friend bool operator==(const CodexTranscriptMessageCard&, const CodexTranscriptMessageCard&) = default;
};
CodexTranscriptMessageCard transcriptMessageRow(const CodexTranscriptMessage& message,
                                                std::chrono::system_clock::time_point now);

enum class CodexTranscriptContent { loading, messages, empty };
std::string_view rawValue(CodexTranscriptContent content);
inline constexpr std::string_view kCodexTranscriptTitle = "Conversation";
inline constexpr std::string_view kCodexTranscriptLoadingText = "Loading this conversation from your Mac...";
inline constexpr std::string_view kCodexTranscriptEmptyText =
    "No readable Codex conversation was found in this local session yet.";

struct CodexTranscriptSection {
  std::optional<std::string> fromText;  // only with messages
  std::string badgeTitle;               // "Subagent" or "Main"
  CodexColor badgeColor;
  CodexTranscriptContent content = CodexTranscriptContent::empty;
  std::vector<CodexTranscriptMessageCard> messages;  // only when showing messages
  friend bool operator==(const CodexTranscriptSection&, const CodexTranscriptSection&) = default;
};
// `messages` as given, in order; the loading row only for the conversation
// the model is fetching.
CodexTranscriptSection conversationTranscript(const CodexSessionSummary& conversation,
                                              const std::vector<CodexTranscriptMessage>& messages,
                                              bool isSessionLoading, const std::optional<CodexSessionSummary>& selected,
                                              std::chrono::system_clock::time_point now);

// A transcript link the user clicked opens only as a web or mail address;
// the host's text must not reach local files or other programs.
bool isOpenableTranscriptLink(std::string_view url);

}  // namespace vantrel
