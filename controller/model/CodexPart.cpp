// The Codex workspace: the host's Codex snapshot, archived projects and
// conversations read through commands, and Codex actions and prompts sent.
#include <algorithm>
#include <cstdio>

#include "controller/model/CodexPart.h"
#include "core/concurrency/RunOn.h"
#include "core/util/LineText.h"
#include "core/util/Text.h"

namespace vantrel {
namespace {

constexpr int kSnapshotPolls = 240;
constexpr int kArchivePolls = 30;
constexpr int kSessionPolls = 80;
constexpr int kActionPolls = 20;
constexpr auto kRefreshAfterAction = std::chrono::milliseconds(220);

std::string_view actionStatusText(CodexActionKind kind) {
  switch (kind) {
    case CodexActionKind::launch: return "Codex launch requested";
    case CodexActionKind::focus: return "Codex focus requested";
    case CodexActionKind::focusWindow: return "Codex window focus requested";
    case CodexActionKind::pastePrompt: return "Prompt pasted into Codex";
    case CodexActionKind::sendPrompt: return "Prompt sent to Codex";
    case CodexActionKind::resumeLast: return "Codex resume-last session requested";
    case CodexActionKind::resumeSession: return "Codex resume session requested";
    case CodexActionKind::forkSession: return "Codex fork session requested";
    case CodexActionKind::startPrompt: return "Codex start prompt requested";
  }
  return {};
}

// Only a forced read says so.
std::optional<bool> forceFlag(bool force) { return force ? std::optional<bool>(true) : std::nullopt; }

// The result object of a record that succeeded with something in it.
const JSONObject* succeededResult(const std::optional<RemoteCommand>& record) {
  if (!record || record->status != "succeeded" || !record->result || record->result->empty()) return nullptr;
  return &*record->result;
}

std::size_t sessionTotal(const std::vector<CodexProjectSummary>& projects) {
  std::size_t total = 0;
  for (const auto& project : projects) total += project.sessions.size();
  return total;
}

bool containsSession(const std::vector<CodexSessionSummary>& sessions, const std::string& id) {
  return std::any_of(sessions.begin(), sessions.end(), [&](const auto& s) { return s.id == id; });
}
bool containsSession(const std::vector<CodexProjectSummary>& projects, const std::string& id) {
  return std::any_of(projects.begin(), projects.end(), [&](const auto& p) { return containsSession(p.sessions, id); });
}

void replaceFirst(std::vector<CodexSessionSummary>& sessions, const CodexSessionSummary& loaded) {
  auto found = std::find_if(sessions.begin(), sessions.end(), [&](const auto& s) { return s.id == loaded.id; });
  if (found != sessions.end()) *found = loaded;
}
void replaceInProjects(std::vector<CodexProjectSummary>& projects, const CodexSessionSummary& loaded) {
  for (auto& project : projects) replaceFirst(project.sessions, loaded);
}

}  // namespace

// Host text (reasons, statuses, result keys, warnings) rides in these lines.
void CodexPart::codexLine(const std::string& line) {
  if (printLine) return printLine(escapedLineText(line));
  std::printf("%s\n", escapedLineText(line).c_str());
  std::fflush(stdout);
}

asio::awaitable<void> CodexPart::prepareCodexControl() {
  if (isCodexPreparing.peek()) co_return;
  isCodexPreparing.set(true);
  lastMessage_.set(channel_.isSessionLive() ? "Reading Codex projects from your Mac..."
                                            : "Connecting to your Mac for Codex Control...");
  if (!co_await channel_.ensureActiveSession()) {
    const std::string reason = lastMessage_.peek().value_or("The selected route did not become active.");
    lastMessage_.set("Could not open Codex Control: " + reason);
    codexLine("VANTREL_CODEX_SNAPSHOT failed=session_not_active reason=" + reason);
    isCodexPreparing.set(false);
    co_return;
  }
  co_await refreshCodexSnapshot(false);
  if (const auto& snapshot = codexSnapshot.peek(); snapshot && snapshot->appInstalled && !snapshot->appRunning) {
    co_await performCodexAction(CodexAction::launch(), true);
  }
  isCodexPreparing.set(false);
}

asio::awaitable<void> CodexPart::refreshCodexSnapshot(bool force) {
  if (isCodexRefreshing.peek()) co_return;
  isCodexRefreshing.set(true);
  if (!co_await channel_.ensureActiveSession()) {
    const std::string reason = lastMessage_.peek().value_or("The selected route did not become active.");
    lastMessage_.set("Could not read Codex projects: " + reason);
    codexLine("VANTREL_CODEX_SNAPSHOT failed=session_not_active reason=" + reason);
    isCodexRefreshing.set(false);
    co_return;
  }
  const auto record = co_await channel_.sendCommand(CodexSnapshotCommand{forceFlag(force)}, "Codex snapshot refreshed",
                                                    true, kSnapshotPolls, {});
  if (!record) {
    lastMessage_.set("Could not read Codex status: no completed desktop response.");
    codexLine("VANTREL_CODEX_SNAPSHOT failed=no_completed_command");
    isCodexRefreshing.set(false);
    co_return;
  }
  std::optional<CodexSnapshot> snapshot;
  if (const JSONObject* result = succeededResult(record)) {
    if (auto found = result->find("snapshot"); found != result->end()) {
      // The record stays in this frame while the read runs.
      // Bounded as the command's answer was read.
      auto read = [value = &found->second] { return CodexSnapshot::fromJSONObject(*value); };
      snapshot = decoder && *decoder ? co_await runOn<std::optional<CodexSnapshot>>(**decoder, read) : read();
    }
  }
  if (!snapshot) {
    std::string keys = "none";
    if (record->result) {
      std::vector<std::string> names;
      for (const auto& [key, value] : *record->result) names.push_back(key);
      std::sort(names.begin(), names.end());
      keys = joinedWith(names, ",");
    }
    lastMessage_.set("Could not read Codex status. Status " + record->status + ", result keys: " + keys + ".");
    codexLine("VANTREL_CODEX_SNAPSHOT failed=status_or_decode status=" + record->status + " resultKeys=" + keys +
              " summary=" + channel_.lastCommandResultSummaryText().value_or("none"));
    isCodexRefreshing.set(false);
    co_return;
  }
  codexLine("VANTREL_CODEX_SNAPSHOT projects=" + std::to_string(snapshot->projects.size()) +
            " projectSessions=" + std::to_string(sessionTotal(snapshot->projects)) +
            " archivedProjects=" + std::to_string(snapshot->archivedProjects.size()) +
            " archivedProjectSessions=" + std::to_string(sessionTotal(snapshot->archivedProjects)) +
            " recentSessions=" + std::to_string(snapshot->recentSessions.size()) + " windows=" +
            std::to_string(snapshot->windows.size()) + " warnings=" + joinedWith(snapshot->warnings, "|"));
  // The selection stays while the new snapshot or the archive still lists it.
  const auto& selected = selectedCodexSession.peek();
  const bool keep = selected && (containsSession(snapshot->recentSessions, selected->id) ||
                                 containsSession(snapshot->projects, selected->id) ||
                                 containsSession(codexArchiveProjects.peek(), selected->id));
  if (!keep) {
    if (!snapshot->projects.empty() && !snapshot->projects.front().sessions.empty()) {
      selectedCodexSession.set(snapshot->projects.front().sessions.front());
    } else if (!snapshot->recentSessions.empty()) {
      selectedCodexSession.set(snapshot->recentSessions.front());
    } else {
      selectedCodexSession.set(std::nullopt);
    }
  }
  codexSnapshot.set(std::move(snapshot));
  isCodexRefreshing.set(false);
}

asio::awaitable<void> CodexPart::performCodexAction(CodexAction action, bool refreshAfter) {
  (void)co_await channel_.sendCommand(action, std::string(actionStatusText(action.kind)), true, kActionPolls, {});
  if (!refreshAfter) co_return;
  (void)co_await channel_.wait(kRefreshAfterAction);
  co_await refreshCodexSnapshot(true);
}

asio::awaitable<void> CodexPart::loadCodexArchives(bool force) {
  if (isCodexArchivesLoading.peek() || (codexArchivesLoaded.peek() && !force)) co_return;
  if (!co_await channel_.ensureActiveSession()) {
    lastMessage_.set("Could not read archived Codex projects: " +
                     lastMessage_.peek().value_or("The selected route is not active."));
    co_return;
  }
  isCodexArchivesLoading.set(true);
  const auto record = co_await channel_.sendCommand(CodexArchivesCommand{forceFlag(force)}, "Codex archives loaded",
                                                    true, kArchivePolls, {});
  const JSONObject* result = succeededResult(record);
  const JSONValue* projects = nullptr;
  if (result) {
    if (auto found = result->find("projects"); found != result->end() && found->second.asArray()) {
      projects = &found->second;
    }
  }
  if (projects) {
    std::vector<CodexProjectSummary> kept;
    for (const JSONValue& element : *projects->asArray()) {
      if (auto project = CodexProjectSummary::fromJSONObject(element)) kept.push_back(std::move(*project));
    }
    codexLine("VANTREL_CODEX_ARCHIVES projects=" + std::to_string(kept.size()) +
              " sessions=" + std::to_string(sessionTotal(kept)));
    codexArchiveProjects.set(std::move(kept));
  } else {
    lastMessage_.set("Could not load archived Codex projects.");
    codexArchiveProjects.set({});
    codexLine("VANTREL_CODEX_ARCHIVES failed=status_or_decode status=" + (record ? record->status : "missing"));
  }
  codexArchivesLoaded.set(true);
  isCodexArchivesLoading.set(false);
}

asio::awaitable<void> CodexPart::openCodexConversation(CodexSessionSummary session) {
  if (isCodexSessionLoading.peek()) co_return;
  if (!co_await channel_.ensureActiveSession()) {
    lastMessage_.set("Could not open Codex conversation: " +
                     lastMessage_.peek().value_or("The selected route is not active."));
    co_return;
  }
  isCodexSessionLoading.set(true);
  const auto selectedId = [this]() -> std::optional<std::string> {
    const auto& selected = selectedCodexSession.peek();
    return selected ? std::optional<std::string>(selected->id) : std::nullopt;
  };
  const auto selectedBefore = selectedId();
  const auto record = co_await channel_.sendCommand(CodexSessionCommand{session.id, session.sourcePath},
                                                    "Codex conversation loaded", true, kSessionPolls, {});
  std::optional<CodexSessionSummary> loaded;
  if (const JSONObject* result = succeededResult(record)) {
    if (auto found = result->find("session"); found != result->end()) {
      loaded = CodexSessionSummary::fromJSONObject(found->second);
    }
  }
  if (!loaded) {
    lastMessage_.set("Could not load Codex conversation context.");
  } else {
    // A conversation chosen while this one loaded keeps the selection.
    if (const auto now = selectedId(); now == selectedBefore || now == loaded->id) selectedCodexSession.set(*loaded);
    // The snapshot current now is patched, also one a refresh brought meanwhile.
    if (auto snapshot = codexSnapshot.peek()) {
      replaceInProjects(snapshot->projects, *loaded);
      replaceInProjects(snapshot->archivedProjects, *loaded);
      codexArchiveProjects.mutate([&](auto& projects) { replaceInProjects(projects, *loaded); });
      replaceFirst(snapshot->recentSessions, *loaded);
      codexSnapshot.set(std::move(snapshot));
    }
  }
  isCodexSessionLoading.set(false);
}

asio::awaitable<void> CodexPart::sendCodexPrompt(std::string text, bool submit) {
  const std::string trimmed(trimmedWhitespaceAndNewlines(text));
  if (trimmed.empty()) {
    lastMessage_.set("Nothing to send to Codex.");
    co_return;
  }
  co_await performCodexAction(submit ? CodexAction::sendPrompt(trimmed) : CodexAction::pastePrompt(trimmed), false);
}

}  // namespace vantrel
