// Sessions grouped into projects: a project is a working folder of the
// user's own; temporary folders, Codex worktrees and other tools'
// workspaces make none, and a worktree session joins the user project whose
// folder has the same name. With the application's catalog its saved roots
// come first, in its order and under its names.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/codex/CodexSessionIndexer.h"
#include "core/codex/CodexSessionText.h"
#include "core/codex/CodexWorkspaceCatalog.h"
#include "core/util/Text.h"
#include "core/util/UnicodeText.h"

namespace vantrel {

using codexText::trimmed;

namespace {

using ProjectNameIndex = std::unordered_map<std::string, CodexSessionIndexer::ProjectInfo>;

std::optional<std::string> trimmedFolder(const std::optional<std::string>& folder) {
  if (!folder) return std::nullopt;
  std::string_view t = trimmed(*folder);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

ProjectNameIndex projectNameIndex(const std::vector<CodexSessionSummary>& sessions) {
  ProjectNameIndex index;
  for (const auto& session : sessions) {
    auto path = trimmedFolder(session.cwd);
    if (!path || !CodexSessionIndexer::isUserProjectPath(*path)) continue;
    std::string name = lastPathComponent(*path);
    if (name.empty()) continue;
    std::string key = CodexSessionIndexer::projectKey(name);
    if (key.empty()) continue;
    index.try_emplace(std::move(key), CodexSessionIndexer::ProjectInfo{name, *path});
  }
  return index;
}

std::optional<CodexSessionIndexer::ProjectInfo> projectInfo(const CodexSessionSummary& session,
                                                            const ProjectNameIndex& index) {
  auto path = trimmedFolder(session.cwd);
  if (!path) return std::nullopt;
  if (CodexSessionIndexer::isUserProjectPath(*path))
    return CodexSessionIndexer::ProjectInfo{lastPathComponent(*path), *path};
  if (path->find("/.archon/workspaces/") != std::string::npos) return std::nullopt;
  auto worktree = CodexSessionIndexer::worktreeComponent(*path);
  if (!worktree) return std::nullopt;
  auto found = index.find(CodexSessionIndexer::projectKey(*worktree));
  if (found == index.end()) return std::nullopt;
  return found->second;
}

std::string projectGroupKey(const CodexSessionSummary& session) {
  if (session.projectPath) return *session.projectPath;
  if (auto folder = trimmedFolder(session.cwd)) return "cwd:" + *folder;
  return "session:" + session.sourcePath;
}

std::string projectDisplayName(const CodexSessionSummary& session) {
  if (auto name = trimmedFolder(session.projectName)) return *name;
  const std::optional<std::string>& folder = session.projectPath ? session.projectPath : session.cwd;
  if (folder) {
    std::string last = lastPathComponent(trimmed(*folder));
    if (!last.empty()) return last;
  }
  return session.title;
}

std::optional<CodexProjectSummary> projectSummary(std::vector<CodexSessionSummary> group,
                                                  std::int64_t perProjectLimit) {
  if (group.empty()) return std::nullopt;
  std::stable_sort(group.begin(), group.end(), codexSessionListPrecedes);
  const CodexSessionSummary& first = group.front();
  auto path = trimmedFolder(first.projectPath ? first.projectPath : first.cwd);
  if (!path) return std::nullopt;
  CodexProjectSummary project;
  project.id = "cwd:" + *path;
  project.name = projectDisplayName(first);
  project.path = *path;
  project.updatedAt = first.updatedAt;
  project.conversationCount = static_cast<std::int64_t>(group.size());
  project.pinned = false;
  const auto shown = static_cast<std::size_t>(std::clamp<std::int64_t>(perProjectLimit, 0, project.conversationCount));
  group.resize(shown);
  project.sessions = std::move(group);
  return project;
}

bool codexProjectListPrecedes(const CodexProjectSummary& a, const CodexProjectSummary& b) {
  const std::string& left = a.updatedAt ? *a.updatedAt : std::string();
  const std::string& right = b.updatedAt ? *b.updatedAt : std::string();
  if (left != right) return left > right;
  return localizedCaseInsensitiveCompare(a.name, b.name) < 0;
}

// Projects in list order, without a limit on their number.
std::vector<CodexProjectSummary> groupedProjects(const std::vector<CodexSessionSummary>& sessions,
                                                 std::int64_t perProjectLimit, bool includeUnmatchedSessions) {
  ProjectNameIndex index = projectNameIndex(sessions);
  std::vector<std::string> order;
  std::unordered_map<std::string, std::vector<CodexSessionSummary>> groups;
  for (const auto& original : sessions) {
    CodexSessionSummary session = original;
    if (auto project = projectInfo(session, index)) {
      session.projectPath = project->path;
      session.projectName = project->name;
    } else if (includeUnmatchedSessions) {
      session.projectPath = session.sourcePath;
      session.projectName = session.title;
    } else {
      continue;
    }
    auto [slot, inserted] = groups.try_emplace(projectGroupKey(session));
    if (inserted) order.push_back(slot->first);
    slot->second.push_back(std::move(session));
  }
  std::vector<CodexProjectSummary> projects;
  for (const std::string& key : order) {
    if (auto project = projectSummary(std::move(groups[key]), perProjectLimit)) projects.push_back(std::move(*project));
  }
  std::stable_sort(projects.begin(), projects.end(), codexProjectListPrecedes);
  return projects;
}

void keepFirst(std::vector<CodexProjectSummary>& projects, std::int64_t maxProjects) {
  if (maxProjects < 1)
    projects.clear();
  else if (static_cast<std::int64_t>(projects.size()) > maxProjects)
    projects.resize(static_cast<std::size_t>(maxProjects));
}

std::string lastLabelSegment(const std::optional<std::string>& label) {
  if (!label) return {};
  std::string_view last;
  for (std::string_view piece : splitKeepingEmpty(*label, '/')) {
    if (!piece.empty()) last = piece;
  }
  return std::string(trimmed(last));
}

}  // namespace

bool CodexSessionIndexer::isUserProjectPath(std::string_view path) {
  const std::string s = standardizedFilePath(path);
  if (s.starts_with("/private/tmp/") || s.starts_with("/tmp/")) return false;
  if (s.find("/.codex/worktrees/") != std::string::npos || s.find("/.archon/workspaces/") != std::string::npos) {
    return false;
  }
  for (const std::string& component : pathComponents(s)) {
    if (component == ".codex" || component == ".archon") return false;
  }
  return true;
}

std::optional<std::string> CodexSessionIndexer::worktreeComponent(std::string_view path) {
  std::vector<std::string> c = pathComponents(path);
  const std::size_t n = c.size();
  std::optional<std::string> result;
  auto codex = std::find(c.begin(), c.end(), ".codex");
  auto i = static_cast<std::size_t>(codex - c.begin());
  if (codex != c.end() && i + 3 < n && c[i + 1] == "worktrees") {
    result = c[i + 3];
  } else {
    auto worktrees = std::find(c.begin(), c.end(), "worktrees");
    auto j = static_cast<std::size_t>(worktrees - c.begin());
    if (worktrees != c.end() && j > 0) result = c[j - 1];
  }
  if (result && result->empty()) return std::nullopt;
  return result;
}

std::string CodexSessionIndexer::projectKey(std::string_view name) { return foldedAlphanumericKey(name); }

std::vector<CodexProjectSummary> CodexSessionIndexer::groupProjects(const std::vector<CodexSessionSummary>& sessions,
                                                                    std::int64_t maxProjects,
                                                                    std::int64_t perProjectLimit,
                                                                    bool includeUnmatchedSessions) {
  std::vector<CodexProjectSummary> projects = groupedProjects(sessions, perProjectLimit, includeUnmatchedSessions);
  keepFirst(projects, maxProjects);
  return projects;
}

std::vector<CodexProjectSummary> CodexSessionIndexer::groupProjects(std::int64_t maxProjects,
                                                                    std::int64_t perProjectLimit,
                                                                    bool includeUnmatchedSessions) const {
  return groupProjects(sessionSummaries(), maxProjects, perProjectLimit, includeUnmatchedSessions);
}

std::vector<CodexProjectSummary> CodexSessionIndexer::projectSummaries(
    const std::vector<CodexSessionSummary>& sessions, const std::optional<CodexWorkspaceProjectCatalog>& catalog,
    std::int64_t maxProjects, std::int64_t perProjectLimit, bool includeUncataloguedProjects,
    bool includeEmptyCatalogProjects) const {
  if (!catalog || catalog->entries.empty()) return groupProjects(sessions, maxProjects, perProjectLimit, false);
  std::vector<CodexProjectSummary> groups =
      groupedProjects(catalog->annotateSessions(sessions), perProjectLimit, false);

  std::unordered_map<std::string, const CodexProjectSummary*> byPath;
  for (const auto& group : groups) {
    auto [slot, inserted] = byPath.try_emplace(standardizedFilePath(group.path), &group);
    if (!inserted && group.updatedAt.value_or("") > slot->second->updatedAt.value_or("")) slot->second = &group;
  }

  std::vector<CodexProjectSummary> listed;
  std::unordered_set<std::string> seen;
  for (const auto& entry : catalog->entries) {
    std::string key = standardizedFilePath(entry.path);
    seen.insert(key);
    if (auto found = byPath.find(key); found != byPath.end()) {
      CodexProjectSummary project = *found->second;
      project.id = "cwd:" + entry.path;
      project.name = entry.name;
      project.path = entry.path;
      project.pinned = entry.isActive;
      for (auto& session : project.sessions) {
        session.projectPath = entry.path;
        session.projectName = entry.name;
      }
      listed.push_back(std::move(project));
    } else if (includeEmptyCatalogProjects) {
      listed.push_back({"cwd:" + entry.path, entry.name, entry.path, std::nullopt, 0, entry.isActive, {}});
    }
  }
  if (includeUncataloguedProjects) {
    for (const auto& group : groups) {
      if (!seen.contains(standardizedFilePath(group.path))) listed.push_back(group);
    }
  }
  keepFirst(listed, maxProjects);
  return listed;
}

std::vector<CodexSessionSummary> CodexSessionIndexer::projectRows(std::int64_t limit) const {
  std::vector<CodexSessionSummary> rows;
  for (const auto& project : groupProjects(limit, 1, false)) {
    if (project.sessions.empty()) continue;
    CodexSessionSummary row = project.sessions.front();
    std::vector<std::string> parts;
    if (row.title != project.name) parts.push_back(row.title);
    std::string folder = lastPathComponent(project.path);
    if (!folder.empty() && folder != project.name) parts.push_back(folder);
    std::string segment = lastLabelSegment(row.displayLabel);
    if (!segment.empty()) parts.push_back(segment);
    parts.push_back(project.conversationCount == 1 ? std::string("1 conversation")
                                                   : std::to_string(project.conversationCount) + " conversations");
    std::string label;
    for (const auto& part : parts) label += (label.empty() ? "" : " / ") + part;
    row.title = project.name;
    row.projectPath = project.path;
    row.projectName = project.name;
    row.sessionCount = project.conversationCount;
    row.displayLabel = label;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace vantrel
