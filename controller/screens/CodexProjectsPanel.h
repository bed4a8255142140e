#pragma once
// What the Codex projects tab shows: the pinned card, the conversation rows,
// the projects panel with its diagnostic line, the project cards with their
// pages, and the archives section. Built afresh from the model's Codex state
// and the workspace state on every change of what it reads; the QML only
// lays it out.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/screens/CodexConversationLabels.h"
#include "controller/screens/CodexWorkspace.h"
#include "core/codex/CodexRecords.h"

namespace vantrel {

class VantrelAppModel;

// The model's Codex state the projects tab reads.
struct CodexProjectsModelState {
  std::optional<CodexSnapshot> snapshot;
  std::optional<CodexSessionSummary> selectedSession;
  std::vector<CodexProjectSummary> archiveProjects;
  bool archivesLoaded = false;
  bool archivesLoading = false;
  bool preparing = false;
  bool refreshing = false;
};
CodexProjectsModelState codexProjectsModelState(const VantrelAppModel& model);
// The model's keys it is read from: a change of any other leaves the tab as it is.
inline constexpr std::string_view kCodexProjectsModelKeys[] = {
    "codexSnapshot",    "selectedCodexSession", "codexArchiveProjects",  "codexArchivesLoaded",
    "isCodexPreparing", "isCodexRefreshing",    "isCodexArchivesLoading"};
// The part of the workspace state the tab reads, the rest left at its
// defaults: an edit of anything else (a draft typed) leaves it equal.
CodexWorkspaceState projectsPanelState(const CodexWorkspaceState& state);

// ---- pinned conversations ----

struct CodexPinnedEntry {
  CodexProjectSummary project;
  CodexSessionSummary session;
  friend bool operator==(const CodexPinnedEntry&, const CodexPinnedEntry&) = default;
};
inline constexpr std::size_t kCodexPinnedCardRows = 10;

// Each pinned session once (its first project wins), kept by the search.
std::vector<CodexPinnedEntry> pinnedConversations(const std::vector<CodexProjectSummary>& projects,
                                                  std::string_view sessionSearch);

// ---- conversation rows ----

// The title a conversation is listed under in a project.
std::string conversationTitle(const CodexSessionSummary& session, const CodexProjectSummary& project,
                              std::chrono::system_clock::time_point now);

struct CodexConversationRowView {
  std::string sessionId;
  bool selected = false;
  bool archived = false;
  std::string symbol;
  std::string title;
  CodexConversationBadges badges;
  bool pinned = false;
  std::string subtitle;
  std::optional<std::string> preview;
  std::string accessibilityLabel;
  friend bool operator==(const CodexConversationRowView&, const CodexConversationRowView&) = default;
};
CodexConversationRowView conversationRow(const CodexSessionSummary& session, const CodexProjectSummary& project,
                                         bool isArchived, const std::optional<CodexSessionSummary>& selected,
                                         std::chrono::system_clock::time_point now);

struct CodexPinnedCardView {
  std::int64_t total = 0;
  std::vector<CodexConversationRowView> rows;
  friend bool operator==(const CodexPinnedCardView&, const CodexPinnedCardView&) = default;
};
// Absent when nothing pinned is kept; at most ten rows, the count of all.
std::optional<CodexPinnedCardView> pinnedConversationsCard(const std::vector<CodexProjectSummary>& projects,
                                                           std::string_view sessionSearch,
                                                           const std::optional<CodexSessionSummary>& selected,
                                                           std::chrono::system_clock::time_point now);

// ---- project cards ----

std::string projectSubtitle(const CodexProjectSummary& project, bool archived,
                            std::chrono::system_clock::time_point now);

struct CodexShowMoreView {
  std::string title;     // "Show 24 more"
  std::string progress;  // "24/60"
  friend bool operator==(const CodexShowMoreView&, const CodexShowMoreView&) = default;
};

struct CodexProjectCardView {
  std::string id;
  std::string name;
  bool pinned = false;
  bool archived = false;
  bool expanded = false;
  bool selected = false;
  std::string symbol;
  std::string subtitle;
  std::string chevronSymbol;
  std::string chevronAccessibilityLabel;
  // Active cards offer a new chat in the project.
  bool newChatShown = false;
  std::string newChatAccessibilityLabel;
  std::vector<CodexConversationRowView> rows;  // empty while collapsed
  std::optional<CodexShowMoreView> showMore;
  friend bool operator==(const CodexProjectCardView&, const CodexProjectCardView&) = default;
};
CodexProjectCardView projectCard(const CodexWorkspaceState& state, const CodexProjectSummary& project, bool archived,
                                 const std::optional<CodexSessionSummary>& selected,
                                 std::chrono::system_clock::time_point now);
// Selects the project and expands or collapses it; nothing goes to the host.
void selectProjectRow(CodexWorkspaceState& state, const CodexProjectSummary& project);

// ---- projects panel ----

struct CodexSnapshotSummaryView {
  std::string text;
  bool orange = false;
  std::optional<std::string> warning;
  friend bool operator==(const CodexSnapshotSummaryView&, const CodexSnapshotSummaryView&) = default;
};
CodexSnapshotSummaryView snapshotSummaryLine(const std::optional<CodexSnapshot>& snapshot);

enum class CodexProjectsContent { loading, empty, projects };
struct CodexProjectsPanelView {
  std::string countText;
  CodexProjectsContent content = CodexProjectsContent::empty;
  // The loading or empty row.
  std::string placeholderSymbol;
  std::string placeholderTitle;
  CodexSnapshotSummaryView summary;
  std::optional<CodexPinnedCardView> pinned;
  std::vector<CodexProjectCardView> projects;
  friend bool operator==(const CodexProjectsPanelView&, const CodexProjectsPanelView&) = default;
};
// True only before the first snapshot, while it is being read.
bool codexProjectsLoading(const CodexProjectsModelState& model);
CodexProjectsPanelView projectsPanel(const CodexWorkspaceState& state, const CodexProjectsModelState& model,
                                     std::chrono::system_clock::time_point now);

// The project as its card lists it (after the search): an active one, or
// with `archived` the archives' one of that id.
std::optional<CodexProjectSummary> listedCodexProject(const CodexWorkspaceState& state,
                                                      const CodexProjectsModelState& model, std::string_view id,
                                                      bool archived);

// ---- archives ----

// "Loading", "Hidden until opened", "1 archived conversation", "N archived conversations".
std::string archivesSummaryText(const CodexProjectsModelState& model);
// The same from the model's archive keys alone (no copy of its snapshot).
std::string archivesSummaryText(bool archivesLoading, bool archivesLoaded,
                                const std::vector<CodexProjectSummary>& archiveProjects);

enum class CodexArchivesContent { hidden, loading, empty, projects };
struct CodexArchivesSectionView {
  bool expanded = false;
  bool loading = false;
  std::string chevronSymbol;
  std::string detail;
  std::string actionTitle;
  std::string accessibilityLabel;
  CodexArchivesContent content = CodexArchivesContent::hidden;
  // The loading or no-match row.
  std::string placeholderSymbol;
  std::string placeholderTitle;
  std::vector<CodexProjectCardView> projects;
  friend bool operator==(const CodexArchivesSectionView&, const CodexArchivesSectionView&) = default;
};
CodexArchivesSectionView archivesSection(const CodexWorkspaceState& state, const CodexProjectsModelState& model,
                                         std::chrono::system_clock::time_point now);
// Opens or closes the section; true when the archives must be read now:
// opening it while they are neither loaded nor being loaded, also counting
// a read this screen started that the model has not yet reported.
bool toggleArchives(CodexWorkspaceState& state, const CodexProjectsModelState& model, bool loadStarted);

}  // namespace vantrel
