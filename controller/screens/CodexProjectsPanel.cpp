#include "controller/screens/CodexProjectsPanel.h"

#include <algorithm>
#include <set>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/CodexProjectOrdering.h"
#include "core/codex/CodexSessionIndexer.h"
#include "core/util/Text.h"
#include "core/util/UnicodeText.h"

namespace vantrel {
namespace {

std::int64_t codexListSize(const auto& list) { return static_cast<std::int64_t>(list.size()); }

std::string joinedCodexParts(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

std::int64_t archivedConversationTotal(const std::vector<CodexProjectSummary>& archived) {
  std::int64_t total = 0;
  for (const auto& project : archived) total = codexSaturatingAdd(total, project.conversationCount);
  return total;
}

}  // namespace

CodexProjectsModelState codexProjectsModelState(const VantrelAppModel& model) {
  CodexProjectsModelState state;
  state.snapshot = model.codex().codexSnapshot.peek();
  state.selectedSession = model.codex().selectedCodexSession.peek();
  state.archiveProjects = model.codex().codexArchiveProjects.peek();
  state.archivesLoaded = model.codex().codexArchivesLoaded.peek();
  state.archivesLoading = model.codex().isCodexArchivesLoading.peek();
  state.preparing = model.codex().isCodexPreparing.peek();
  state.refreshing = model.codex().isCodexRefreshing.peek();
  return state;
}

CodexWorkspaceState projectsPanelState(const CodexWorkspaceState& state) {
  CodexWorkspaceState read;
  read.sessionSearch = state.sessionSearch;
  read.selectedCodexProjectId = state.selectedCodexProjectId;
  read.collapsedProjectIds = state.collapsedProjectIds;
  read.expandedConversationLimits = state.expandedConversationLimits;
  read.archivesExpanded = state.archivesExpanded;
  return read;
}

std::vector<CodexPinnedEntry> pinnedConversations(const std::vector<CodexProjectSummary>& projects,
                                                  std::string_view sessionSearch) {
  const std::string query = unicodeLowercased(trimmedWhitespaceAndNewlines(sessionSearch));
  std::set<std::string> seen;
  std::vector<CodexPinnedEntry> entries;
  for (const auto& project : projects) {
    for (const auto& session : project.sessions) {
      if (!session.pinned) continue;
      // The first occurrence decides, whether or not it matches.
      if (!seen.insert(session.id).second) continue;
      if (!query.empty() && sessionSearchText(session).find(query) == std::string::npos &&
          unicodeLowercased(project.name).find(query) == std::string::npos)
        continue;
      entries.push_back({project, session});
    }
  }
  return entries;
}

std::string conversationTitle(const CodexSessionSummary& session, const CodexProjectSummary& project,
                              std::chrono::system_clock::time_point now) {
  std::string title = trimmedString(session.title);
  if (title.empty()) return "Untitled conversation";
  if (title == project.name) return relativeTimeText(session.updatedAt, now).value_or("Recent conversation");
  return title;
}

CodexConversationRowView conversationRow(const CodexSessionSummary& session, const CodexProjectSummary& project,
                                         bool isArchived, const std::optional<CodexSessionSummary>& selected,
                                         std::chrono::system_clock::time_point now) {
  CodexConversationRowView row;
  row.sessionId = session.id;
  row.selected = selected && selected->id == session.id;
  row.archived = isArchived;
  row.symbol = row.selected ? "checkmark.circle.fill" : (isArchived ? "archivebox" : "bubble.left");
  row.title = conversationTitle(session, project, now);
  row.badges = conversationBadges(session);
  row.pinned = session.pinned;
  row.subtitle = conversationSubtitle(session, now);
  if (session.preview && !session.preview->empty()) row.preview = session.preview;
  row.accessibilityLabel = "Open " + row.title + ", " + row.subtitle;
  return row;
}

std::optional<CodexPinnedCardView> pinnedConversationsCard(const std::vector<CodexProjectSummary>& projects,
                                                           std::string_view sessionSearch,
                                                           const std::optional<CodexSessionSummary>& selected,
                                                           std::chrono::system_clock::time_point now) {
  const auto all = pinnedConversations(projects, sessionSearch);
  if (all.empty()) return std::nullopt;
  CodexPinnedCardView card;
  card.total = codexListSize(all);
  for (std::size_t i = 0; i < std::min(all.size(), kCodexPinnedCardRows); ++i)
    card.rows.push_back(conversationRow(all[i].session, all[i].project, false, selected, now));
  return card;
}

std::string projectSubtitle(const CodexProjectSummary& project, bool archived,
                            std::chrono::system_clock::time_point now) {
  std::vector<std::string> parts;
  if (archived) parts.emplace_back("Archived");
  parts.push_back(conversationCountText(project.conversationCount));
  const std::int64_t included = codexListSize(project.sessions);
  if (included >= 1 && included < project.conversationCount) parts.push_back("latest " + std::to_string(included));
  if (auto when = relativeTimeText(project.updatedAt, now)) parts.push_back(std::move(*when));
  parts.push_back(project.path);
  return joinedCodexParts(parts, " / ");
}

CodexProjectCardView projectCard(const CodexWorkspaceState& state, const CodexProjectSummary& project, bool archived,
                                 const std::optional<CodexSessionSummary>& selected,
                                 std::chrono::system_clock::time_point now) {
  CodexProjectCardView card;
  card.id = project.id;
  card.name = project.name;
  card.pinned = project.pinned;
  card.archived = archived;
  card.expanded = isProjectExpanded(state, project);
  card.selected = isProjectSelected(state, project, selected);
  card.symbol = archived ? "archivebox.fill" : (card.expanded ? "folder.fill" : "folder");
  card.subtitle = projectSubtitle(project, archived, now);
  card.chevronSymbol = card.expanded ? "chevron.down" : "chevron.right";
  card.chevronAccessibilityLabel = (card.expanded ? "Collapse " : "Expand ") + project.name;
  if (!card.expanded) return card;

  card.newChatShown = !archived;
  if (card.newChatShown) card.newChatAccessibilityLabel = "New Codex chat in " + project.name;
  const auto listed = visibleConversations(state, project);
  for (const auto& session : listed) card.rows.push_back(conversationRow(session, project, archived, selected, now));
  const std::int64_t total = codexListSize(project.sessions);
  const std::int64_t shown = codexListSize(listed);
  if (total > shown) {
    const std::int64_t more = std::min(total - shown, kCodexConversationPageSize);
    card.showMore = CodexShowMoreView{"Show " + localizedIntegerText(more) + " more",
                                      localizedIntegerText(shown) + "/" + localizedIntegerText(total)};
  }
  return card;
}

void selectProjectRow(CodexWorkspaceState& state, const CodexProjectSummary& project) {
  state.selectedCodexProjectId = project.id;
  toggleProjectExpansion(state, project);
}

CodexSnapshotSummaryView snapshotSummaryLine(const std::optional<CodexSnapshot>& snapshot) {
  CodexSnapshotSummaryView line;
  if (!snapshot) {
    line.text = "Desktop snapshot: loading from Mac";
    line.orange = true;
    return line;
  }
  std::int64_t visible = 0;
  for (const auto& project : snapshot->projects) visible += codexListSize(project.sessions);
  line.text = "Desktop snapshot: " + std::to_string(snapshot->projects.size()) + " active projects / " +
              std::to_string(visible) + " visible conversations / " + std::to_string(snapshot->recentSessions.size()) +
              " recent. Archives load separately.";
  line.orange = snapshot->projects.empty();
  if (!snapshot->warnings.empty() && !snapshot->warnings.front().empty()) line.warning = snapshot->warnings.front();
  return line;
}

bool codexProjectsLoading(const CodexProjectsModelState& model) {
  return !model.snapshot && (model.preparing || model.refreshing);
}

CodexProjectsPanelView projectsPanel(const CodexWorkspaceState& state, const CodexProjectsModelState& model,
                                     std::chrono::system_clock::time_point now) {
  CodexProjectsPanelView panel;
  const bool loading = codexProjectsLoading(model);
  const auto projects = filteredCodexProjects(codexProjects(model.snapshot), state.sessionSearch);
  panel.countText = loading ? "Loading" : localizedIntegerText(codexListSize(projects));
  panel.summary = snapshotSummaryLine(model.snapshot);
  if (loading) {
    panel.content = CodexProjectsContent::loading;
    panel.placeholderSymbol = "hourglass";
    panel.placeholderTitle = "Reading Codex projects from your Mac";
    return panel;
  }
  if (projects.empty()) {
    panel.content = CodexProjectsContent::empty;
    panel.placeholderSymbol = "tray";
    panel.placeholderTitle = "No matching projects";
    return panel;
  }
  panel.content = CodexProjectsContent::projects;
  // The pinned card searches the whole active list itself.
  panel.pinned =
      pinnedConversationsCard(codexProjects(model.snapshot), state.sessionSearch, model.selectedSession, now);
  for (const auto& project : projects)
    panel.projects.push_back(projectCard(state, project, false, model.selectedSession, now));
  return panel;
}

std::optional<CodexProjectSummary> listedCodexProject(const CodexWorkspaceState& state,
                                                      const CodexProjectsModelState& model, std::string_view id,
                                                      bool archived) {
  const auto listed =
      archived ? visibleArchiveProjects(model.archiveProjects, model.archivesLoaded) : codexProjects(model.snapshot);
  for (auto& project : filteredCodexProjects(listed, state.sessionSearch)) {
    if (project.id == id) return std::move(project);
  }
  return std::nullopt;
}

std::string archivesSummaryText(const CodexProjectsModelState& model) {
  return archivesSummaryText(model.archivesLoading, model.archivesLoaded, model.archiveProjects);
}

std::string archivesSummaryText(bool archivesLoading, bool archivesLoaded,
                                const std::vector<CodexProjectSummary>& archiveProjects) {
  if (archivesLoading) return "Loading";
  if (!archivesLoaded) return "Hidden until opened";
  const std::int64_t total = archivedConversationTotal(visibleArchiveProjects(archiveProjects, archivesLoaded));
  if (total == 1) return "1 archived conversation";
  return std::to_string(total) + " archived conversations";
}

CodexArchivesSectionView archivesSection(const CodexWorkspaceState& state, const CodexProjectsModelState& model,
                                         std::chrono::system_clock::time_point now) {
  CodexArchivesSectionView section;
  section.expanded = state.archivesExpanded;
  section.loading = model.archivesLoading;
  section.chevronSymbol = section.expanded ? "chevron.down" : "chevron.right";
  section.detail = archivesSummaryText(model);
  section.actionTitle = section.expanded ? "Hide" : "Open";
  section.accessibilityLabel = section.expanded ? "Collapse archived Codex projects" : "Expand archived Codex projects";
  if (!section.expanded) return section;
  if (model.archivesLoading) {
    section.content = CodexArchivesContent::loading;
    section.placeholderSymbol = "hourglass";
    section.placeholderTitle = "Loading archived conversations only now";
    return section;
  }
  const auto shown =
      filteredCodexProjects(visibleArchiveProjects(model.archiveProjects, model.archivesLoaded), state.sessionSearch);
  if (shown.empty()) {
    section.content = CodexArchivesContent::empty;
    section.placeholderSymbol = "archivebox";
    section.placeholderTitle = "No matching archived conversations";
    return section;
  }
  section.content = CodexArchivesContent::projects;
  for (const auto& project : shown)
    section.projects.push_back(projectCard(state, project, true, model.selectedSession, now));
  return section;
}

bool toggleArchives(CodexWorkspaceState& state, const CodexProjectsModelState& model, bool loadStarted) {
  const bool was = state.archivesExpanded;
  state.archivesExpanded = !was;
  return !was && !model.archivesLoaded && !model.archivesLoading && !loadStarted;
}

}  // namespace vantrel
