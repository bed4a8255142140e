#include "controller/screens/CodexFlows.h"

#include "controller/screens/CodexProjectOrdering.h"
#include "core/codex/CodexSessionIndexer.h"
#include "core/util/Text.h"
#include "core/util/UnicodeText.h"

namespace vantrel {

namespace {

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

std::optional<CodexProjectSummary> newSessionProject(const CodexWorkspaceState& state,
                                                     const std::vector<CodexProjectSummary>& projects) {
  if (!state.newSessionProjectId) return std::nullopt;
  for (const auto& project : projects)
    if (project.id == *state.newSessionProjectId) return project;
  return std::nullopt;
}

std::optional<CodexNewChatBanner> newChatBanner(const std::optional<CodexProjectSummary>& project) {
  if (!project) return std::nullopt;
  return CodexNewChatBanner{"New chat in " + project->name, project->path};
}

std::string threadKindTitle(const std::optional<CodexSessionSummary>& session) {
  if (!session || !session->isSubagent) return "Main chat";
  if (present(session->subagentNickname)) return "Subagent: " + *session->subagentNickname;
  if (!present(session->subagentRole)) return "Subagent chat";
  return "Subagent: " + capitalizedWords(*session->subagentRole);
}

std::string threadSubtitle(const std::optional<CodexSessionSummary>& session) {
  if (!session) return "No conversation selected. Pick a project chat or start a new one.";
  std::vector<std::string> parts;
  std::string place;
  if (session->projectName)
    place = *session->projectName;
  else if (session->cwd)
    place = lastPathComponent(*session->cwd);
  if (!place.empty()) parts.push_back(std::move(place));
  if (session->isSubagent) {
    if (session->subagentDepth) parts.push_back("depth " + std::to_string(*session->subagentDepth));
    if (present(session->parentThreadId))
      parts.push_back("parent " + std::string(graphemePrefix(*session->parentThreadId, 8)));
  } else {
    parts.emplace_back("primary Codex thread");
  }
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += " / ";
    out += part;
  }
  return out;
}

bool isCodexGoalComplete(const CodexGoalSummary& goal) { return unicodeLowercased(goal.status) == "complete"; }

CodexContextCard codexContextCard(const std::optional<CodexSessionSummary>& selected) {
  CodexContextCard card;
  card.subagent = selected && selected->isSubagent;
  card.threadSymbol = card.subagent ? "person.2.wave.2.fill" : "person.crop.circle";
  card.kindTitle = threadKindTitle(selected);
  card.subtitle = threadSubtitle(selected);
  if (selected && selected->goalSummary) {
    const auto& goal = *selected->goalSummary;
    card.showsGoalDraftButton = false;
    CodexGoalRow row;
    row.complete = isCodexGoalComplete(goal);
    row.symbol = row.complete ? "checkmark.circle.fill" : "target";
    row.statusTitle = row.complete ? "Goal complete" : "Active goal";
    row.objective = goal.objective;
    if (goal.tokensUsed) row.tokensText = std::to_string(*goal.tokensUsed) + " tokens";
    card.goal = std::move(row);
  }
  return card;
}

const std::array<CodexPromptShortcut, 9> kCodexPromptShortcuts = {{
    {"continue", "Continue", "arrow.forward.circle",
     "Continue the current Codex task. First summarize the current state, then take the next highest-value "
     "implementation step."},
    {"goal", "Set goal", "target", "/goal "},
    {"fix-build", "Fix build", "wrench.and.screwdriver",
     "Run the relevant build and tests, diagnose any failures, fix them, and tell me the exact verification "
     "results."},
    {"review", "Review", "checklist",
     "Review the current changes for bugs, regressions, missing tests, and UX issues. Prioritize actionable "
     "findings."},
    {"polish", "Polish UI", "wand.and.stars",
     "Polish the user experience in this area. Keep it powerful, compact, and phone-native, then verify the "
     "result."},
    {"plugins", "Plugins", "puzzlepiece.extension",
     "Review the Codex plugins/connectors relevant to this task. If a plugin needs to be installed or updated, "
     "explain the exact reason and use the proper Codex plugin flow."},
    {"automations", "Automations", "clock.arrow.2.circlepath",
     "Review any Codex automations that would help this workflow. If an automation should be created, updated, "
     "paused, or removed, use the official automation tool flow and explain the change before any externally "
     "visible action."},
    {"tools", "Use tools", "wrench.adjustable",
     "Use the strongest available Codex tools for this task. Discover tools when needed, use plugins/skills where "
     "appropriate, and clearly show what was changed and verified."},
    {"ship", "Ship check", "shippingbox",
     "Do a ship-readiness pass: list what changed, run verification, identify remaining risks, and fix anything "
     "blocking release."},
}};

void applyPromptStarter(CodexWorkspaceState& state, std::string_view prompt) {
  const std::string base(trimmedWhitespaceAndNewlines(state.draftPrompt));
  state.draftPrompt = base.empty() ? std::string(prompt) : base + "\n\n" + std::string(prompt);
}

bool draftPromptIsBlank(const CodexWorkspaceState& state) {
  return trimmedWhitespaceAndNewlines(state.draftPrompt).empty();
}

CodexComposerState codexComposerState(const CodexWorkspaceState& state,
                                      const std::vector<CodexProjectSummary>& projects, bool mediaUploading) {
  CodexComposerState out;
  const bool blank = draftPromptIsBlank(state);
  out.placeholderShown = blank;
  out.outlineAccent = !blank;
  out.clearEnabled = !state.draftPrompt.empty();
  out.sendEnabled = !blank;
  out.attachEnabled = !mediaUploading;
  out.sendTitle = newSessionProject(state, projects) ? "Start" : "Send";
  return out;
}

void clearDraftPrompt(CodexWorkspaceState& state) {
  state.draftPrompt.clear();
  state.clipboardImportMessage.reset();
}

void beginClipboardImport(CodexWorkspaceState& state) {
  state.clipboardImportMessage = std::string(kCodexClipboardReading);
  state.promptEditorFocused = true;
}

void finishClipboardImport(CodexWorkspaceState& state) {
  state.clipboardImportMessage = std::string(kCodexClipboardEmpty);
  state.promptEditorFocused = true;
}

void insertUploadedMediaPrompt(CodexWorkspaceState& state, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  std::string prompt = "I uploaded these iPhone media files to this Mac. Please use the local file paths below:";
  for (const auto& path : paths) prompt += "\n- " + path;
  applyPromptStarter(state, prompt);
}

// ---- flows ----

std::vector<CodexProjectSummary> CodexFlows::projects() const { return codexProjects(model_.codexSnapshot.peek()); }

std::optional<CodexSessionSummary> CodexFlows::findSession(const std::string& sessionId) const {
  const auto search = [&](const std::vector<CodexProjectSummary>& list) -> std::optional<CodexSessionSummary> {
    for (const auto& project : list)
      for (const auto& session : project.sessions)
        if (session.id == sessionId) return session;
    return std::nullopt;
  };
  if (auto found = search(projects())) return found;
  if (auto found =
          search(visibleArchiveProjects(model_.codexArchiveProjects.peek(), model_.codexArchivesLoaded.peek())))
    return found;
  if (const auto& snapshot = model_.codexSnapshot.peek())
    for (const auto& session : snapshot->recentSessions)
      if (session.id == sessionId) return session;
  return std::nullopt;
}

void CodexFlows::startNewChatInProject(const std::string& projectId) {
  ++latestOpen_;  // an open still under way no longer selects its conversation
  screen_.edit([&](CodexWorkspaceState& s) {
    s.selectedCodexProjectId = projectId;
    s.newSessionProjectId = projectId;
  });
  model_.selectedCodexSession.set(std::nullopt);
  screen_.edit([&](CodexWorkspaceState& s) {
    s.commandEvents.clear();
    s.draftPrompt.clear();
    s.selectedTab = CodexWorkspaceTab::chat;
    s.promptEditorFocused = true;
  });
}

std::uint64_t CodexFlows::beginOpen(const CodexSessionSummary& session) {
  auto all = projects();
  const auto archived = visibleArchiveProjects(model_.codexArchiveProjects.peek(), model_.codexArchivesLoaded.peek());
  all.insert(all.end(), archived.begin(), archived.end());
  const auto projectId = projectIdContaining(session, all);
  screen_.edit([&](CodexWorkspaceState& s) {
    s.newSessionProjectId.reset();
    s.selectedCodexProjectId = projectId;
  });
  model_.selectedCodexSession.set(session);
  screen_.edit([](CodexWorkspaceState& s) { s.selectedTab = CodexWorkspaceTab::chat; });
  return ++latestOpen_;
}

bool CodexFlows::stillSelected(const std::string& sessionId) const {
  const auto& selected = model_.selectedCodexSession.peek();
  return selected && selected->id == sessionId;
}

asio::awaitable<void> CodexFlows::finishOpen(CodexSessionSummary session, std::uint64_t open) {
  auto self = shared_from_this();
  if (!isLatestOpen(open)) co_return;
  model_.selectedCodexSession.set(session);
  co_await model_.performCodexAction(CodexAction::resumeSession(session.id), false);
  if (!isLatestOpen(open)) co_return;
  if (session.messages.empty()) {
    if (model_.isCodexSessionLoading.peek())
      owedLoad_ = session;  // the load under way makes this one up when it is back
    else
      co_await loadTranscript(session);
  }
  if (isLatestOpen(open)) screen_.edit([](CodexWorkspaceState& s) { s.selectedTab = CodexWorkspaceTab::chat; });
}

asio::awaitable<void> CodexFlows::loadTranscript(CodexSessionSummary session) {
  co_await model_.openCodexConversation(std::move(session));
  while (owedLoad_) {
    CodexSessionSummary next = std::move(*owedLoad_);
    owedLoad_.reset();
    if (stillSelected(next.id)) co_await model_.openCodexConversation(std::move(next));
  }
}

asio::awaitable<void> CodexFlows::sendDraftPrompt(bool submit) {
  auto self = shared_from_this();
  const std::string text(trimmedWhitespaceAndNewlines(screen_.state().draftPrompt));
  if (text.empty()) co_return;
  const auto target = newSessionProject(screen_.state(), projects());
  screen_.edit([&](CodexWorkspaceState& s) { recordCommandEvent(s, text, submit, screen_.now()); });
  if (target)
    co_await model_.performCodexAction(CodexAction::startPrompt(text, target->path), true);
  else
    co_await model_.sendCodexPrompt(text, submit);
  screen_.edit([&](CodexWorkspaceState& s) {
    // Text typed while the send waited stays.
    const bool unchanged = trimmedWhitespaceAndNewlines(s.draftPrompt) == text;
    std::string typed = std::move(s.draftPrompt);
    resetDraftAfterSend(s, target ? std::optional<std::string>(target->id) : std::nullopt);
    if (!unchanged) s.draftPrompt = std::move(typed);
  });
}

}  // namespace vantrel
