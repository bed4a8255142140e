#pragma once
// The Codex chat tab's flows: the new-chat banner and the thread card, the
// prompt starters, the composer's state, sending a draft, starting a new chat
// in a project and opening a conversation. Qt-free; the workspace's QML face
// runs the asynchronous flows as model tasks.

#include <array>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/model/Observation.h"
#include "controller/screens/CodexWorkspace.h"
#include "controller/screens/CodexWorkspaceShell.h"
#include "core/codex/CodexRecords.h"

namespace vantrel {

// ---- new chat banner and thread card ----

// The project a new chat is being started in, while the host still lists it.
std::optional<CodexProjectSummary> newSessionProject(const CodexWorkspaceState& state,
                                                     const std::vector<CodexProjectSummary>& projects);

struct CodexNewChatBanner {
  std::string title;  // "New chat in " + the project's name
  std::string path;
  friend bool operator==(const CodexNewChatBanner&, const CodexNewChatBanner&) = default;
};
std::optional<CodexNewChatBanner> newChatBanner(const std::optional<CodexProjectSummary>& project);

std::string threadKindTitle(const std::optional<CodexSessionSummary>& session);
std::string threadSubtitle(const std::optional<CodexSessionSummary>& session);
// "complete" in any letter case, and nothing else.
bool isCodexGoalComplete(const CodexGoalSummary& goal);

struct CodexGoalRow {
  bool complete = false;
  std::string symbol;  // "checkmark.circle.fill" or "target"
  std::string statusTitle;
  std::string objective;
  std::optional<std::string> tokensText;  // "1200 tokens"
  friend bool operator==(const CodexGoalRow&, const CodexGoalRow&) = default;
};

struct CodexContextCard {
  bool subagent = false;  // the symbol is orange, else accent coloured
  std::string threadSymbol;
  std::string kindTitle;
  std::string subtitle;
  bool showsGoalDraftButton = true;
  std::optional<CodexGoalRow> goal;
  friend bool operator==(const CodexContextCard&, const CodexContextCard&) = default;
};
CodexContextCard codexContextCard(const std::optional<CodexSessionSummary>& selected);

// ---- prompt starters ----

struct CodexPromptShortcut {
  std::string_view id;
  std::string_view title;
  std::string_view systemImage;
  std::string_view prompt;
};
extern const std::array<CodexPromptShortcut, 9> kCodexPromptShortcuts;

// The trimmed draft, a blank line and the prompt; just the prompt when the
// draft is blank.
void applyPromptStarter(CodexWorkspaceState& state, std::string_view prompt);

// ---- composer ----

inline constexpr std::string_view kCodexClipboardReading = "Reading the iPhone clipboard...";
inline constexpr std::string_view kCodexClipboardEmpty = "No text found on the iPhone clipboard.";

bool draftPromptIsBlank(const CodexWorkspaceState& state);

struct CodexComposerState {
  bool placeholderShown = true;
  bool outlineAccent = false;  // accent outline once the draft holds text
  bool clearEnabled = false;
  bool sendEnabled = false;
  bool attachEnabled = true;
  std::string sendTitle;  // "Start" for a new chat, else "Send"
  friend bool operator==(const CodexComposerState&, const CodexComposerState&) = default;
};
CodexComposerState codexComposerState(const CodexWorkspaceState& state,
                                      const std::vector<CodexProjectSummary>& projects, bool mediaUploading);

void clearDraftPrompt(CodexWorkspaceState& state);
// The paste buttons read no clipboard: the first step of the import...
void beginClipboardImport(CodexWorkspaceState& state);
// ...and what its task leaves.
void finishClipboardImport(CodexWorkspaceState& state);
// The saved paths on the host merged into the draft; nothing for no files.
void insertUploadedMediaPrompt(CodexWorkspaceState& state, const std::vector<std::string>& paths);

// ---- the flows that talk to the host ----

// What the flows need of the model's Codex part.
struct CodexFlowModel {
  Observable<std::optional<CodexSnapshot>>& codexSnapshot;
  Observable<std::optional<CodexSessionSummary>>& selectedCodexSession;
  Observable<std::vector<CodexProjectSummary>>& codexArchiveProjects;
  Observable<bool>& codexArchivesLoaded;
  Observable<bool>& isCodexSessionLoading;
  std::function<asio::awaitable<void>(CodexAction, bool)> performCodexAction;
  std::function<asio::awaitable<void>(CodexSessionSummary)> openCodexConversation;
  std::function<asio::awaitable<void>(std::string, bool)> sendCodexPrompt;
};

// What the flows need of the screen: its state, read afresh after each wait.
struct CodexFlowScreen {
  std::function<CodexWorkspaceState()> state;
  std::function<void(const std::function<void(CodexWorkspaceState&)>&)> edit;
  std::function<std::chrono::system_clock::time_point()> now;
};

// The workspace's flows on one screen. Opens are numbered so that the
// latest one wins: an earlier open's task never selects its conversation
// again, and a transcript load skipped while another one ran is made up
// once that one is back.
class CodexFlows : public std::enable_shared_from_this<CodexFlows> {
 public:
  CodexFlows(CodexFlowModel model, CodexFlowScreen screen) : model_(std::move(model)), screen_(std::move(screen)) {}

  std::vector<CodexProjectSummary> projects() const;
  std::optional<CodexSessionSummary> findSession(const std::string& sessionId) const;

  void startNewChatInProject(const std::string& projectId);

  // The synchronous part of an open; the returned number goes to `finishOpen`.
  std::uint64_t beginOpen(const CodexSessionSummary& session);
  // Resumes the conversation on the host and loads its transcript when the
  // listed copy has none.
  asio::awaitable<void> finishOpen(CodexSessionSummary session, std::uint64_t open);

  // Sends the trimmed draft into the open conversation, or starts it in the
  // new chat's project folder. The draft is emptied afterwards only when it
  // still holds what was sent.
  asio::awaitable<void> sendDraftPrompt(bool submit = true);

 private:
  bool isLatestOpen(std::uint64_t open) const { return open == latestOpen_; }
  bool stillSelected(const std::string& sessionId) const;
  asio::awaitable<void> loadTranscript(CodexSessionSummary session);

  CodexFlowModel model_;
  CodexFlowScreen screen_;
  std::uint64_t latestOpen_ = 0;
  std::optional<CodexSessionSummary> owedLoad_;
};

}  // namespace vantrel
