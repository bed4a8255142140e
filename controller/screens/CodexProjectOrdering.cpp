#include "controller/screens/CodexProjectOrdering.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "controller/screens/LauncherOrdering.h"
#include "core/codex/CodexSessionIndexer.h"
#include "core/util/ISO8601.h"
#include "core/util/Text.h"
#include "core/util/UnicodeText.h"

namespace vantrel {
namespace {

constexpr std::string_view kCodexRecentProjectIdPrefix = "cwd:";

// A missing or unreadable date sorts as the earliest possible one.
std::chrono::system_clock::time_point codexSortDate(const std::optional<std::string>& iso) {
  if (iso) {
    if (auto parsed = VantrelISO8601::parse(*iso)) return *parsed;
  }
  return std::chrono::system_clock::time_point::min();
}

bool codexNewestThenTitlePrecedes(const std::optional<std::string>& dateA, std::string_view titleA,
                                  const std::optional<std::string>& dateB, std::string_view titleB) {
  const auto a = codexSortDate(dateA);
  const auto b = codexSortDate(dateB);
  if (a == b) return localizedCaseInsensitiveCompare(titleA, titleB) < 0;
  return a > b;
}

std::string trimmedCodexFolder(const std::optional<std::string>& cwd) {
  return cwd ? trimmedString(*cwd) : std::string();
}

bool codexSearchIsActive(std::string_view sessionSearch) {
  return !trimmedWhitespaceAndNewlines(sessionSearch).empty();
}

std::int64_t codexSessionCount(const CodexProjectSummary& project) {
  return static_cast<std::int64_t>(project.sessions.size());
}

std::int64_t codexConversationLimit(const CodexWorkspaceState& state, const CodexProjectSummary& project) {
  if (auto stored = state.expandedConversationLimits.find(project.id); stored != state.expandedConversationLimits.end())
    return stored->second;
  return defaultConversationLimit(project, state.sessionSearch);
}

}  // namespace

bool codexProjectPrecedes(const CodexProjectSummary& a, const CodexProjectSummary& b) {
  return codexNewestThenTitlePrecedes(a.updatedAt, a.name, b.updatedAt, b.name);
}

bool codexWorkspaceSessionPrecedes(const CodexSessionSummary& a, const CodexSessionSummary& b) {
  if (a.pinned != b.pinned) return a.pinned;
  return codexNewestThenTitlePrecedes(a.updatedAt, a.title, b.updatedAt, b.title);
}

std::optional<CodexProjectSummary> filterProjectSessions(const CodexProjectSummary& project, bool archived,
                                                         bool keepEmpty) {
  if (project.sessions.empty()) {
    if (keepEmpty) return project;
    return std::nullopt;
  }
  std::vector<CodexSessionSummary> matching;
  for (const auto& session : project.sessions) {
    if (session.archived == archived) matching.push_back(session);
  }
  if (matching.empty()) {
    if (!keepEmpty || project.conversationCount != 0) return std::nullopt;
    CodexProjectSummary copy = project;
    copy.sessions.clear();
    return copy;
  }
  CodexProjectSummary copy = project;
  if (matching.size() != project.sessions.size()) copy.conversationCount = static_cast<std::int64_t>(matching.size());
  copy.sessions = std::move(matching);
  return copy;
}

std::optional<CodexProjectSummary> projectFromRecentSessions(std::vector<CodexSessionSummary> sessions) {
  std::erase_if(sessions, [](const CodexSessionSummary& session) { return trimmedCodexFolder(session.cwd).empty(); });
  if (sessions.empty()) return std::nullopt;
  sessions = launcherStableSorted(std::move(sessions), codexWorkspaceSessionPrecedes);
  const CodexSessionSummary& first = sessions.front();
  const std::string folder = trimmedCodexFolder(first.cwd);
  std::string name = first.projectName ? *first.projectName : lastPathComponent(folder);
  if (name.empty()) name = first.title;

  CodexProjectSummary project;
  project.id = std::string(kCodexRecentProjectIdPrefix) + folder;
  project.name = std::move(name);
  project.path = folder;
  project.updatedAt = first.updatedAt;
  project.conversationCount = static_cast<std::int64_t>(sessions.size());
  project.pinned = false;
  project.sessions = std::move(sessions);
  return project;
}

std::vector<CodexProjectSummary> codexProjects(const std::optional<CodexSnapshot>& snapshot) {
  std::vector<CodexProjectSummary> projects;
  if (snapshot && !snapshot->projects.empty()) {
    for (const auto& project : snapshot->projects) {
      if (auto kept = filterProjectSessions(project, false, true)) projects.push_back(std::move(*kept));
    }
    return projects;
  }
  if (!snapshot) return projects;
  std::map<std::string, std::vector<CodexSessionSummary>> byFolder;
  for (const auto& session : snapshot->recentSessions) {
    if (!session.archived) byFolder[trimmedCodexFolder(session.cwd)].push_back(session);
  }
  for (auto& [folder, sessions] : byFolder) {
    if (auto project = projectFromRecentSessions(std::move(sessions))) projects.push_back(std::move(*project));
  }
  return launcherStableSorted(std::move(projects), codexProjectPrecedes);
}

std::optional<CodexProjectSummary> codexProjectWithId(const std::optional<CodexSnapshot>& snapshot,
                                                      std::string_view id) {
  if (snapshot && !snapshot->projects.empty()) {
    for (const auto& project : snapshot->projects) {
      if (project.id != id) continue;
      if (auto kept = filterProjectSessions(project, false, true)) return kept;
    }
    return std::nullopt;
  }
  for (auto& project : codexProjects(snapshot))
    if (project.id == id) return std::move(project);
  return std::nullopt;
}

std::vector<CodexProjectSummary> visibleArchiveProjects(const std::vector<CodexProjectSummary>& archiveProjects,
                                                        bool archivesLoaded) {
  std::vector<CodexProjectSummary> projects;
  if (!archivesLoaded) return projects;
  for (const auto& project : archiveProjects) {
    if (auto kept = filterProjectSessions(project, true, false)) projects.push_back(std::move(*kept));
  }
  return projects;
}

std::vector<CodexProjectSummary> filteredCodexProjects(const std::vector<CodexProjectSummary>& projects,
                                                       std::string_view sessionSearch) {
  const std::string query = unicodeLowercased(trimmedWhitespaceAndNewlines(sessionSearch));
  if (query.empty()) return projects;
  std::vector<CodexProjectSummary> kept;
  for (const auto& project : projects) {
    if (auto matched = projectMatchingSearch(project, query)) kept.push_back(std::move(*matched));
  }
  return kept;
}

std::optional<CodexProjectSummary> projectMatchingSearch(const CodexProjectSummary& project,
                                                         std::string_view lowercasedQuery) {
  if (unicodeLowercased(project.name + " " + project.path).find(lowercasedQuery) != std::string::npos) return project;
  std::vector<CodexSessionSummary> matching;
  for (const auto& session : project.sessions) {
    if (sessionSearchText(session).find(lowercasedQuery) != std::string::npos) matching.push_back(session);
  }
  if (matching.empty()) return std::nullopt;
  CodexProjectSummary copy = project;
  copy.conversationCount = static_cast<std::int64_t>(matching.size());
  copy.sessions = std::move(matching);
  return copy;
}

std::string sessionSearchText(const CodexSessionSummary& session) {
  const auto text = [](const std::optional<std::string>& value) -> std::string_view {
    return value ? std::string_view(*value) : std::string_view();
  };
  const std::string_view parts[] = {
      session.title,
      text(session.cwd),
      text(session.displayLabel),
      text(session.preview),
      session.goalSummary ? std::string_view(session.goalSummary->objective) : std::string_view(),
      session.isSubagent ? std::string_view("subagent") : std::string_view("main chat"),
      text(session.subagentRole),
      text(session.subagentNickname),
      text(session.projectName),
      text(session.projectPath),
  };
  std::string joined;
  for (std::size_t i = 0; i < std::size(parts); ++i) {
    if (i > 0) joined += ' ';
    joined += parts[i];
  }
  return unicodeLowercased(joined);
}

bool isProjectExpanded(const CodexWorkspaceState& state, const CodexProjectSummary& project) {
  if (codexSearchIsActive(state.sessionSearch)) return true;
  return !state.collapsedProjectIds.contains(project.id);
}

void toggleProjectExpansion(CodexWorkspaceState& state, const CodexProjectSummary& project) {
  if (isProjectExpanded(state, project)) {
    state.collapsedProjectIds.insert(project.id);
  } else {
    state.collapsedProjectIds.erase(project.id);
  }
}

std::int64_t defaultConversationLimit(const CodexProjectSummary& project, std::string_view sessionSearch) {
  if (codexSearchIsActive(sessionSearch)) return codexSessionCount(project);
  return std::min(codexSessionCount(project), kCodexConversationPageSize);
}

std::vector<CodexSessionSummary> visibleConversations(const CodexWorkspaceState& state,
                                                      const CodexProjectSummary& project) {
  const std::int64_t limit = codexConversationLimit(state, project);
  if (limit < 1) return {};
  const auto count = static_cast<std::size_t>(std::min(limit, codexSessionCount(project)));
  return {project.sessions.begin(), project.sessions.begin() + static_cast<std::ptrdiff_t>(count)};
}

void showMoreConversations(CodexWorkspaceState& state, const CodexProjectSummary& project) {
  const std::int64_t current = codexConversationLimit(state, project);
  // The stored limit may be anything; keep the step from overflowing.
  const std::int64_t raised = current > codexSessionCount(project) ? current : current + kCodexConversationPageSize;
  state.expandedConversationLimits[project.id] = std::min(raised, codexSessionCount(project));
}

void showAllConversations(CodexWorkspaceState& state, const CodexProjectSummary& project) {
  state.expandedConversationLimits[project.id] = codexSessionCount(project);
}

bool projectContainsSelectedSession(const CodexProjectSummary& project,
                                    const std::optional<CodexSessionSummary>& selected) {
  if (!selected) return false;
  return std::ranges::any_of(project.sessions,
                             [&](const CodexSessionSummary& session) { return session.id == selected->id; });
}

bool isProjectSelected(const CodexWorkspaceState& state, const CodexProjectSummary& project,
                       const std::optional<CodexSessionSummary>& selected) {
  if (state.selectedCodexProjectId) return *state.selectedCodexProjectId == project.id;
  return projectContainsSelectedSession(project, selected);
}

std::optional<std::string> projectIdContaining(const CodexSessionSummary& session,
                                               const std::vector<CodexProjectSummary>& projects) {
  for (const auto& project : projects) {
    if (std::ranges::any_of(project.sessions, [&](const CodexSessionSummary& held) { return held.id == session.id; }))
      return project.id;
  }
  return std::nullopt;
}

}  // namespace vantrel
