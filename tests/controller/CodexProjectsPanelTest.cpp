// The Codex projects tab's views: the pinned card, conversation rows, project
// cards and their pages, the panel's states and diagnostic line, and the
// archives section with its one read on opening.
#include "controller/screens/CodexProjectsPanel.h"

#include <gtest/gtest.h>

#include "controller/screens/CodexProjectOrdering.h"
#include "core/util/ISO8601.h"
#include "tests/controller/CodexProjectFixtures.h"

namespace vantrel::test {
namespace {

const auto kNow = *VantrelISO8601::parse("2026-06-01T12:00:00Z");

std::vector<std::string> rowIds(const std::vector<CodexConversationRowView>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.sessionId);
  return out;
}

std::vector<std::string> pinnedIds(const std::vector<CodexPinnedEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.project.name + "/" + entry.session.id);
  return out;
}

TEST(CodexProjectsPanelTest, PinnedCardListsTenOfAllAndVanishesWhenEmpty) {
  const auto eleven =
      pinnedConversationsCard({listedCodexProject("a", 6, 6), listedCodexProject("b", 5, 5)}, "", {}, kNow);
  ASSERT_TRUE(eleven);
  EXPECT_EQ(eleven->total, 11);
  EXPECT_EQ(eleven->rows.size(), 10u);
  EXPECT_EQ(rowIds(eleven->rows),
            (std::vector<std::string>{"a-0", "a-1", "a-2", "a-3", "a-4", "a-5", "b-0", "b-1", "b-2", "b-3"}));
  const auto ten = pinnedConversationsCard({listedCodexProject("a", 12, 10)}, "", {}, kNow);
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->total, 10);
  EXPECT_EQ(ten->rows.size(), 10u);
  EXPECT_FALSE(pinnedConversationsCard({listedCodexProject("a", 3, 0)}, "", {}, kNow));
  EXPECT_FALSE(pinnedConversationsCard({listedCodexProject("a", 3, 3)}, "nothing like it", {}, kNow));
}

TEST(CodexProjectsPanelTest, PinnedSearchLooksInTheConversationAndItsProjectName) {
  CodexProjectSummary tools = listedCodexProject("Tools", 3, 3);
  tools.sessions[1].isSubagent = true;
  CodexProjectSummary site = listedCodexProject("Site", 2, 2);
  site.sessions[0].id = "Tools-0";  // the same conversation pinned again under a later project
  site.sessions[0].title = "Website copy";
  const std::vector<CodexProjectSummary> projects = {tools, site};

  struct Case {
    const char* search;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {"", {"Tools/Tools-0", "Tools/Tools-1", "Tools/Tools-2", "Site/Site-1"}},
      {"  TOOLS \n", {"Tools/Tools-0", "Tools/Tools-1", "Tools/Tools-2"}},
      {"subagent", {"Tools/Tools-1"}},
      {"main chat", {"Tools/Tools-0", "Tools/Tools-2", "Site/Site-1"}},
      // Only the first occurrence counts, even when the later one would match.
      {"website", {}},
      {"site", {"Site/Site-1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pinnedIds(pinnedConversations(projects, c.search)), c.listed) << c.search;
}

TEST(CodexProjectsPanelTest, ConversationRowsTitleIconAndLabel) {
  CodexProjectSummary project = listedCodexProject("App");
  CodexSessionSummary dated = listedCodexSession("1");
  dated.title = "App";
  dated.updatedAt = "2026-06-01T10:00:00Z";
  CodexSessionSummary undated = listedCodexSession("2");
  undated.title = " App\n";
  CodexSessionSummary blank = listedCodexSession("3");
  blank.title = " \n ";
  CodexSessionSummary plain = listedCodexSession("4");
  plain.title = "  Fix the build ";

  EXPECT_EQ(conversationTitle(dated, project, kNow), relativeTimeText(dated.updatedAt, kNow).value());
  EXPECT_EQ(conversationTitle(undated, project, kNow), "Recent conversation");
  EXPECT_EQ(conversationTitle(blank, project, kNow), "Untitled conversation");
  EXPECT_EQ(conversationTitle(plain, project, kNow), "Fix the build");

  struct Case {
    bool selected, archived;
    const char* symbol;
  };
  const Case cases[] = {{true, true, "checkmark.circle.fill"},
                        {true, false, "checkmark.circle.fill"},
                        {false, true, "archivebox"},
                        {false, false, "bubble.left"}};
  for (const auto& c : cases) {
    const std::optional<CodexSessionSummary> selected = c.selected ? std::optional(plain) : std::nullopt;
    const auto row = conversationRow(plain, project, c.archived, selected, kNow);
    EXPECT_EQ(row.symbol, c.symbol);
    EXPECT_EQ(row.selected, c.selected);
  }

  plain.preview = "";
  const auto row = conversationRow(plain, project, false, {}, kNow);
  EXPECT_FALSE(row.preview);
  EXPECT_EQ(row.accessibilityLabel, "Open Fix the build, " + conversationSubtitle(plain, kNow));
  EXPECT_EQ(row.badges, conversationBadges(plain));
  plain.preview = "Last words";
  plain.pinned = true;
  const auto pinnedRow = conversationRow(plain, project, false, {}, kNow);
  EXPECT_EQ(pinnedRow.preview, "Last words");
  EXPECT_TRUE(pinnedRow.pinned);
}

TEST(CodexProjectsPanelTest, ProjectSubtitleJoinsItsParts) {
  CodexProjectSummary partial = listedCodexProject("big", 24);
  partial.conversationCount = 40;
  partial.updatedAt = "2026-05-31T12:00:00Z";
  CodexProjectSummary single = listedCodexProject("one", 1);
  single.updatedAt = partial.updatedAt;
  CodexProjectSummary bare = listedCodexProject("bare");
  bare.path = "";
  const std::string when = relativeTimeText(partial.updatedAt, kNow).value();

  EXPECT_EQ(projectSubtitle(partial, false, kNow), "40 conversations / latest 24 / " + when + " / /home/me/big");
  EXPECT_EQ(projectSubtitle(single, false, kNow), "1 conversation / " + when + " / /home/me/one");
  EXPECT_EQ(projectSubtitle(single, true, kNow), "Archived / 1 conversation / " + when + " / /home/me/one");
  EXPECT_EQ(projectSubtitle(bare, false, kNow), "0 conversations / ");
}

TEST(CodexProjectsPanelTest, ProjectCardsSelectExpandAndPage) {
  const CodexProjectSummary project = listedCodexProject("p", 60);
  CodexWorkspaceState state;

  auto card = projectCard(state, project, false, {}, kNow);
  EXPECT_TRUE(card.expanded);
  EXPECT_FALSE(card.selected);
  EXPECT_EQ(card.symbol, "folder.fill");
  EXPECT_EQ(card.chevronAccessibilityLabel, "Collapse p");
  EXPECT_TRUE(card.newChatShown);
  EXPECT_EQ(card.newChatAccessibilityLabel, "New Codex chat in p");
  EXPECT_EQ(card.rows.size(), 24u);
  EXPECT_EQ(card.showMore, (CodexShowMoreView{"Show 24 more", "24/60"}));
  showMoreConversations(state, project);
  EXPECT_EQ(projectCard(state, project, false, {}, kNow).showMore, (CodexShowMoreView{"Show 12 more", "48/60"}));
  showMoreConversations(state, project);
  card = projectCard(state, project, false, {}, kNow);
  EXPECT_EQ(card.rows.size(), 60u);
  EXPECT_FALSE(card.showMore);

  EXPECT_EQ(projectCard({}, listedCodexProject("q", 26), false, {}, kNow).showMore,
            (CodexShowMoreView{"Show 2 more", "24/26"}));

  // A tap selects and collapses an expanded card; the next expands it again, still selected.
  selectProjectRow(state, project);
  card = projectCard(state, project, false, {}, kNow);
  EXPECT_TRUE(card.selected);
  EXPECT_FALSE(card.expanded);
  EXPECT_EQ(card.symbol, "folder");
  EXPECT_EQ(card.chevronSymbol, "chevron.right");
  EXPECT_EQ(card.chevronAccessibilityLabel, "Expand p");
  EXPECT_TRUE(card.rows.empty());
  EXPECT_FALSE(card.newChatShown);
  selectProjectRow(state, project);
  EXPECT_TRUE(projectCard(state, project, false, {}, kNow).expanded);
  EXPECT_TRUE(projectCard(state, project, false, {}, kNow).selected);

  const CodexProjectSummary other = listedCodexProject("other", 2);
  EXPECT_TRUE(projectCard({}, other, false, other.sessions[1], kNow).selected);
  const auto archived = projectCard({}, other, true, {}, kNow);
  EXPECT_EQ(archived.symbol, "archivebox.fill");
  EXPECT_FALSE(archived.newChatShown);
  EXPECT_EQ(archived.rows.front().symbol, "archivebox");
}

TEST(CodexProjectsPanelTest, PanelShowsLoadingEmptyOrCardsWithTheSnapshotLine) {
  CodexProjectsModelState model;
  CodexWorkspaceState state;
  auto panel = projectsPanel(state, model, kNow);
  EXPECT_EQ(panel.content, CodexProjectsContent::empty);
  EXPECT_EQ(panel.countText, "0");
  EXPECT_EQ(panel.summary, (CodexSnapshotSummaryView{"Desktop snapshot: loading from Mac", true, std::nullopt}));

  model.preparing = true;
  panel = projectsPanel(state, model, kNow);
  EXPECT_EQ(panel.content, CodexProjectsContent::loading);
  EXPECT_EQ(panel.countText, "Loading");
  EXPECT_EQ(panel.placeholderTitle, "Reading Codex projects from your Mac");

  model.snapshot = CodexSnapshot{};
  model.snapshot->projects = {listedCodexProject("alpha", 2, 1), listedCodexProject("beta", 1),
                              listedCodexProject("gamma"), listedCodexProject("delta", 1)};
  model.snapshot->recentSessions = {listedCodexSession("r")};
  model.snapshot->warnings = {"   ", "second"};
  state.sessionSearch = "bet";
  panel = projectsPanel(state, model, kNow);
  EXPECT_EQ(panel.content, CodexProjectsContent::projects);
  EXPECT_EQ(panel.countText, "1");
  ASSERT_EQ(panel.projects.size(), 1u);
  EXPECT_EQ(panel.projects[0].name, "beta");
  EXPECT_FALSE(panel.pinned);
  EXPECT_EQ(panel.summary.text,
            "Desktop snapshot: 4 active projects / 4 visible conversations / 1 recent. Archives load separately.");
  EXPECT_FALSE(panel.summary.orange);
  EXPECT_EQ(panel.summary.warning, "   ");
  state.sessionSearch = "";
  EXPECT_TRUE(projectsPanel(state, model, kNow).pinned);

  state.sessionSearch = "zzz";
  panel = projectsPanel(state, model, kNow);
  EXPECT_EQ(panel.content, CodexProjectsContent::empty);
  EXPECT_EQ(panel.placeholderSymbol, "tray");
  EXPECT_EQ(panel.placeholderTitle, "No matching projects");

  // No projects: cards come from the recent conversations; the line turns orange.
  model.snapshot->projects.clear();
  model.snapshot->warnings = {""};
  model.snapshot->recentSessions[0].cwd = "/srv/site";
  state.sessionSearch = "";
  panel = projectsPanel(state, model, kNow);
  EXPECT_EQ(panel.countText, "1");
  EXPECT_EQ(panel.projects.at(0).name, "site");
  EXPECT_EQ(panel.summary.text,
            "Desktop snapshot: 0 active projects / 0 visible conversations / 1 recent. Archives load separately.");
  EXPECT_TRUE(panel.summary.orange);
  EXPECT_FALSE(panel.summary.warning);
}

TEST(CodexProjectsPanelTest, ArchivesSummaryFollowsTheModelFlags) {
  CodexProjectSummary one = listedCodexProject("one", 1);
  one.sessions[0].archived = true;
  CodexProjectSummary none = listedCodexProject("none", 1);
  none.conversationCount = 0;
  none.sessions[0].archived = true;
  CodexProjectSummary two = listedCodexProject("two", 2);
  for (auto& s : two.sessions) s.archived = true;
  CodexProjectSummary three = listedCodexProject("three", 3);
  for (auto& s : three.sessions) s.archived = true;

  struct Case {
    bool loaded, loading;
    std::vector<CodexProjectSummary> projects;
    const char* text;
  };
  const Case cases[] = {
      {false, false, {one}, "Hidden until opened"},          {true, true, {one}, "Loading"},
      {true, false, {one, none}, "1 archived conversation"}, {true, false, {two, three}, "5 archived conversations"},
      {true, false, {}, "0 archived conversations"},
  };
  for (const auto& c : cases) {
    CodexProjectsModelState model;
    model.archivesLoaded = c.loaded;
    model.archivesLoading = c.loading;
    model.archiveProjects = c.projects;
    EXPECT_EQ(archivesSummaryText(model), c.text);
  }
}

TEST(CodexProjectsPanelTest, ArchivesOpenWithOneReadAndListFilteredCards) {
  CodexProjectsModelState model;
  CodexWorkspaceState state;
  // Opening reads once; closing and opening again while that read is under way reads nothing.
  EXPECT_TRUE(toggleArchives(state, model, false));
  EXPECT_TRUE(state.archivesExpanded);
  EXPECT_FALSE(toggleArchives(state, model, true));
  EXPECT_FALSE(toggleArchives(state, model, true));
  model.archivesLoading = true;
  state.archivesExpanded = false;
  EXPECT_FALSE(toggleArchives(state, model, false));

  auto section = archivesSection(state, model, kNow);
  EXPECT_EQ(section.content, CodexArchivesContent::loading);
  EXPECT_EQ(section.detail, "Loading");
  EXPECT_EQ(section.actionTitle, "Hide");
  EXPECT_EQ(section.chevronSymbol, "chevron.down");
  EXPECT_EQ(section.accessibilityLabel, "Collapse archived Codex projects");

  model.archivesLoading = false;
  model.archivesLoaded = true;
  CodexProjectSummary old = listedCodexProject("old", 2);
  for (auto& s : old.sessions) s.archived = true;
  model.archiveProjects = {old, listedCodexProject("live", 1)};
  section = archivesSection(state, model, kNow);
  EXPECT_EQ(section.content, CodexArchivesContent::projects);
  ASSERT_EQ(section.projects.size(), 1u);
  EXPECT_TRUE(section.projects[0].archived);
  EXPECT_EQ(section.detail, "2 archived conversations");

  state.sessionSearch = "nothing like it";
  section = archivesSection(state, model, kNow);
  EXPECT_EQ(section.content, CodexArchivesContent::empty);
  EXPECT_EQ(section.placeholderTitle, "No matching archived conversations");
  EXPECT_EQ(section.detail, "2 archived conversations");

  EXPECT_FALSE(toggleArchives(state, model, false));
  section = archivesSection(state, model, kNow);
  EXPECT_EQ(section.content, CodexArchivesContent::hidden);
  EXPECT_EQ(section.actionTitle, "Open");
  EXPECT_EQ(section.accessibilityLabel, "Expand archived Codex projects");
  EXPECT_FALSE(toggleArchives(state, model, false));
}

}  // namespace
}  // namespace vantrel::test
