#include "controller/screens/CodexWorkspace.h"

#include "controller/model/SupportRoutines.h"
#include "core/codex/CodexSessionIndexer.h"
#include "core/identity/UUID.h"
#include "core/util/ISO8601.h"
#include "core/util/RelativeTimeText.h"

namespace vantrel {

std::string_view rawValue(CodexWorkspaceTab tab) {
  switch (tab) {
    case CodexWorkspaceTab::chat: return "chat";
    case CodexWorkspaceTab::sessions: return "sessions";
    case CodexWorkspaceTab::live: return "live";
  }
  return "chat";
}

std::optional<CodexWorkspaceTab> codexWorkspaceTabFromRawValue(std::string_view raw) {
  for (const auto tab : kAllCodexWorkspaceTabs)
    if (rawValue(tab) == raw) return tab;
  return std::nullopt;
}

std::string_view chipTitle(CodexWorkspaceTab tab) {
  switch (tab) {
    case CodexWorkspaceTab::chat: return "Chat";
    case CodexWorkspaceTab::sessions: return "Projects";
    case CodexWorkspaceTab::live: return "Live";
  }
  return "Chat";
}

std::string_view chipSymbol(CodexWorkspaceTab tab) {
  switch (tab) {
    case CodexWorkspaceTab::chat: return "bubble.left.and.text.bubble.right";
    case CodexWorkspaceTab::sessions: return "folder";
    case CodexWorkspaceTab::live: return "display";
  }
  return "folder";
}

std::string_view rawValue(CodexTranscriptTextSize size) {
  switch (size) {
    case CodexTranscriptTextSize::small: return "small";
    case CodexTranscriptTextSize::medium: return "medium";
    case CodexTranscriptTextSize::large: return "large";
    case CodexTranscriptTextSize::extraLarge: return "extraLarge";
  }
  return "medium";
}

std::string_view optionTitle(CodexTranscriptTextSize size) {
  switch (size) {
    case CodexTranscriptTextSize::small: return "Small";
    case CodexTranscriptTextSize::medium: return "Medium";
    case CodexTranscriptTextSize::large: return "Large";
    case CodexTranscriptTextSize::extraLarge: return "XL";
  }
  return "Medium";
}

CodexTranscriptTextSize codexTranscriptTextSize(std::string_view raw) {
  for (const auto size : kAllCodexTranscriptTextSizes)
    if (rawValue(size) == raw) return size;
  return CodexTranscriptTextSize::medium;
}

std::string selectedProjectName(const std::optional<CodexSessionSummary>& selected) {
  if (!selected) return "No project selected";
  if (selected->projectName && !selected->projectName->empty()) return *selected->projectName;
  if (selected->cwd && !selected->cwd->empty()) return lastPathComponent(*selected->cwd);
  return selected->title;
}

std::optional<std::string> relativeTimeText(const std::optional<std::string>& isoDate,
                                            std::chrono::system_clock::time_point now) {
  if (!isoDate) return std::nullopt;
  const auto date = VantrelISO8601::parse(*isoDate);
  if (!date) return std::nullopt;
  return relativeTimeText(*date, now, /*shortUnits=*/false);
}

std::string conversationCountText(std::int64_t count) {
  if (count == 1) return "1 conversation";
  return std::to_string(count) + " conversations";
}

void recordCommandEvent(CodexWorkspaceState& state, std::string prompt, bool submitted,
                        std::chrono::system_clock::time_point now) {
  state.commandEvents.push_back({randomUUIDString(), std::move(prompt), submitted, now});
  if (state.commandEvents.size() > kMaxCodexCommandEvents)
    state.commandEvents.erase(state.commandEvents.begin(),
                              state.commandEvents.end() - static_cast<std::ptrdiff_t>(kMaxCodexCommandEvents));
}

void resetDraftAfterSend(CodexWorkspaceState& state, const std::optional<std::string>& project) {
  state.draftPrompt.clear();
  if (project) state.newSessionProjectId.reset();
}

CodexWindowRow codexWindowRow(const WindowInfo& window) {
  CodexWindowRow row;
  row.focused = window.isFocused.value_or(false);
  row.symbol = row.focused ? "smallcircle.filled.circle" : "rectangle.inset.filled";
  row.title = windowDisplayTitle(window);
  row.source = windowSourceLabel(window).value_or("Codex");
  return row;
}

}  // namespace vantrel
