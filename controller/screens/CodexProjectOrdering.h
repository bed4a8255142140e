#pragma once
// The Codex workspace's project lists: the active and archived projects, the
// order of projects and conversations, what the search keeps, expansion and
// how many conversations a project lists. Pure functions of the model's
// Codex state and the workspace state; nothing is cached.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/screens/CodexWorkspace.h"
#include "core/codex/CodexRecords.h"

namespace vantrel {

inline constexpr std::int64_t kCodexConversationPageSize = 24;

bool codexProjectPrecedes(const CodexProjectSummary& a, const CodexProjectSummary& b);
// Pinned first, then newest, then title; the host's own session order
// (core/codex) does not put pinned first.
bool codexWorkspaceSessionPrecedes(const CodexSessionSummary& a, const CodexSessionSummary& b);
std::optional<CodexProjectSummary> filterProjectSessions(const CodexProjectSummary& project, bool archived,
                                                         bool keepEmpty);
std::optional<CodexProjectSummary> projectFromRecentSessions(std::vector<CodexSessionSummary> sessions);
std::vector<CodexProjectSummary> codexProjects(const std::optional<CodexSnapshot>& snapshot);
// The project of that id `codexProjects` lists, without copying the others
// (a large snapshot's list is megabytes).
std::optional<CodexProjectSummary> codexProjectWithId(const std::optional<CodexSnapshot>& snapshot,
                                                      std::string_view id);
std::vector<CodexProjectSummary> visibleArchiveProjects(const std::vector<CodexProjectSummary>& archiveProjects,
                                                        bool archivesLoaded);
std::vector<CodexProjectSummary> filteredCodexProjects(const std::vector<CodexProjectSummary>& projects,
                                                       std::string_view sessionSearch);
std::optional<CodexProjectSummary> projectMatchingSearch(const CodexProjectSummary& project,
                                                         std::string_view lowercasedQuery);
std::string sessionSearchText(const CodexSessionSummary& session);
bool isProjectExpanded(const CodexWorkspaceState& state, const CodexProjectSummary& project);
void toggleProjectExpansion(CodexWorkspaceState& state, const CodexProjectSummary& project);
std::int64_t defaultConversationLimit(const CodexProjectSummary& project, std::string_view sessionSearch);
std::vector<CodexSessionSummary> visibleConversations(const CodexWorkspaceState& state,
                                                      const CodexProjectSummary& project);
void showMoreConversations(CodexWorkspaceState& state, const CodexProjectSummary& project);
void showAllConversations(CodexWorkspaceState& state, const CodexProjectSummary& project);
bool projectContainsSelectedSession(const CodexProjectSummary& project,
                                    const std::optional<CodexSessionSummary>& selected);
bool isProjectSelected(const CodexWorkspaceState& state, const CodexProjectSummary& project,
                       const std::optional<CodexSessionSummary>& selected);
// The first of `projects` (the active list, then the archived one, neither
// narrowed by the search) that holds the session.
std::optional<std::string> projectIdContaining(const CodexSessionSummary& session,
                                               const std::vector<CodexProjectSummary>& projects);

}  // namespace vantrel
