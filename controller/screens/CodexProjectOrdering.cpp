#include "controller/screens/CodexProjectOrdering.h"

// Placeholder bodies: the project rules are being written.
namespace vantrel {

bool codexProjectPrecedes(const CodexProjectSummary&, const CodexProjectSummary&) { return false; }
bool codexWorkspaceSessionPrecedes(const CodexSessionSummary&, const CodexSessionSummary&) { return false; }
std::optional<CodexProjectSummary> filterProjectSessions(const CodexProjectSummary& project, bool, bool) {
  return project;
}
std::optional<CodexProjectSummary> projectFromRecentSessions(std::vector<CodexSessionSummary>) { return {}; }
std::vector<CodexProjectSummary> codexProjects(const std::optional<CodexSnapshot>& snapshot) {
  return snapshot ? snapshot->projects : std::vector<CodexProjectSummary>{};
}
std::vector<CodexProjectSummary> visibleArchiveProjects(const std::vector<CodexProjectSummary>& archiveProjects,
                                                        bool archivesLoaded) {
  return archivesLoaded ? archiveProjects : std::vector<CodexProjectSummary>{};
}
std::vector<CodexProjectSummary> filteredCodexProjects(const std::vector<CodexProjectSummary>& projects,
                                                       std::string_view) {
  return projects;
}
std::optional<CodexProjectSummary> projectMatchingSearch(const CodexProjectSummary& project, std::string_view) {
  return project;
}
std::string sessionSearchText(const CodexSessionSummary& session) { return session.title; }
bool isProjectExpanded(const CodexWorkspaceState&, const CodexProjectSummary&) { return true; }
void toggleProjectExpansion(CodexWorkspaceState&, const CodexProjectSummary&) {}
std::int64_t defaultConversationLimit(const CodexProjectSummary& project, std::string_view) {
  return static_cast<std::int64_t>(project.sessions.size());
}
std::vector<CodexSessionSummary> visibleConversations(const CodexWorkspaceState&, const CodexProjectSummary& project) {
  return project.sessions;
}
void showMoreConversations(CodexWorkspaceState&, const CodexProjectSummary&) {}
void showAllConversations(CodexWorkspaceState&, const CodexProjectSummary&) {}
bool projectContainsSelectedSession(const CodexProjectSummary&, const std::optional<CodexSessionSummary>&) {
  return false;
}
bool isProjectSelected(const CodexWorkspaceState&, const CodexProjectSummary&,
                       const std::optional<CodexSessionSummary>&) {
  return false;
}
std::optional<std::string> projectIdContaining(const CodexSessionSummary&, const std::vector<CodexProjectSummary>&) {
  return {};
}

}  // namespace vantrel
