// The Codex workspace's project lists: project and conversation order, the
// lists built from recent conversations, archive filtering, the search,
// expansion, conversation pages and selection.
#include "controller/screens/CodexProjectOrdering.h"

#include <gtest/gtest.h>

#include "tests/controller/CodexProjectFixtures.h"

namespace vantrel::test {
namespace {

std::vector<std::string> projectNames(const std::vector<CodexProjectSummary>& projects) {
  std::vector<std::string> out;
  for (const auto& p : projects) out.push_back(p.name);
  return out;
}

std::vector<std::string> sessionIds(const std::vector<CodexSessionSummary>& sessions) {
  std::vector<std::string> out;
  for (const auto& s : sessions) out.push_back(s.id);
  return out;
}

TEST(CodexProjectOrderingTest, ProjectOrderIsNewestFirstThenNameWithUndatedLast) {
  struct Case {
    const char* name;
    CodexProjectSummary a, b;
    bool aFirst, bFirst;
  };
  const Case cases[] = {
      {"newer first", datedCodexProject("b", "2026-03-02T10:00:00Z"), datedCodexProject("a", "2026-03-01T10:00:00Z"),
       true, false},
      {"same instant with and without fraction: by name", datedCodexProject("b", "2026-03-01T10:00:00.000Z"),
       datedCodexProject("a", "2026-03-01T10:00:00Z"), false, true},
      {"offset names the same instant", datedCodexProject("a", "2026-03-01T11:00:00+01:00"),
       datedCodexProject("b", "2026-03-01T10:00:00Z"), true, false},
      {"dated before undated", datedCodexProject("z", "1971-01-01T00:00:00Z"), listedCodexProject("a"), true, false},
      {"unparsable date counts as undated", datedCodexProject("a", "yesterday"), listedCodexProject("b"), true, false},
      {"undated by name, lowercase a before uppercase B", listedCodexProject("B"), listedCodexProject("a"), false,
       true},
      {"names equal but for case are not ordered", listedCodexProject("Mail"), listedCodexProject("mAIL"), false,
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codexProjectPrecedes(c.a, c.b), c.aFirst) << c.name;
    EXPECT_EQ(codexProjectPrecedes(c.b, c.a), c.bFirst) << c.name;
  }
}

TEST(CodexProjectOrderingTest, SessionOrderPutsPinnedFirstThenNewestThenTitle) {
  CodexSessionSummary pinnedOld = listedCodexSession("p", "2020-01-01T00:00:00Z");
  pinnedOld.pinned = true;
  CodexSessionSummary fresh = listedCodexSession("f", "2026-01-01T00:00:00Z");
  CodexSessionSummary undatedA = listedCodexSession("a");
  undatedA.title = "alpha";
  CodexSessionSummary undatedB = listedCodexSession("b");
  undatedB.title = "Beta";
  EXPECT_TRUE(codexWorkspaceSessionPrecedes(pinnedOld, fresh));
  EXPECT_FALSE(codexWorkspaceSessionPrecedes(fresh, pinnedOld));
  EXPECT_TRUE(codexWorkspaceSessionPrecedes(fresh, undatedA));
  EXPECT_TRUE(codexWorkspaceSessionPrecedes(undatedA, undatedB));
  EXPECT_FALSE(codexWorkspaceSessionPrecedes(undatedB, undatedA));
}

TEST(CodexProjectOrderingTest, ASnapshotWithProjectsKeepsTheHostOrder) {
  CodexSnapshot snapshot;
  snapshot.projects = {datedCodexProject("old", "2020-01-01T00:00:00Z"),
                       datedCodexProject("new", "2026-01-01T00:00:00Z"), listedCodexProject("x")};
  snapshot.recentSessions = {listedCodexSession("ignored", "2026-01-01T00:00:00Z")};
  snapshot.recentSessions[0].cwd = "/elsewhere";
  EXPECT_EQ(projectNames(codexProjects(snapshot)), (std::vector<std::string>{"old", "new", "x"}));
  EXPECT_TRUE(codexProjects(std::nullopt).empty());
}

TEST(CodexProjectOrderingTest, ProjectsAreBuiltFromRecentConversationsPerTrimmedFolder) {
  CodexSnapshot snapshot;
  for (int i = 0; i < 3; ++i) {
    CodexSessionSummary s =
        listedCodexSession("app-" + std::to_string(i), "2026-01-0" + std::to_string(i + 1) + "T00:00:00Z");
    s.cwd = "/home/me/app";
    snapshot.recentSessions.push_back(s);
  }
  CodexSessionSummary tools = listedCodexSession("tools", "2026-02-01T00:00:00Z");
  tools.cwd = "  /home/me/tools\n";
  snapshot.recentSessions.push_back(tools);
  CodexSessionSummary archived = listedCodexSession("gone", "2027-01-01T00:00:00Z");
  archived.cwd = "/home/me/gone";
  archived.archived = true;
  snapshot.recentSessions.push_back(archived);
  snapshot.recentSessions.push_back(listedCodexSession("no-folder", "2027-01-01T00:00:00Z"));
  CodexSessionSummary blank = listedCodexSession("blank-folder", "2027-01-01T00:00:00Z");
  blank.cwd = " \n";
  snapshot.recentSessions.push_back(blank);

  const auto projects = codexProjects(snapshot);
  ASSERT_EQ(projectNames(projects), (std::vector<std::string>{"tools", "app"}));
  EXPECT_EQ(projects[0].id, "cwd:/home/me/tools");
  EXPECT_EQ(projects[0].path, "/home/me/tools");
  EXPECT_EQ(projects[0].conversationCount, 1);
  EXPECT_EQ(projects[1].conversationCount, 3);
  EXPECT_EQ(sessionIds(projects[1].sessions), (std::vector<std::string>{"app-2", "app-1", "app-0"}));
  EXPECT_EQ(projects[1].updatedAt, "2026-01-03T00:00:00Z");
  EXPECT_FALSE(projects[1].pinned);
}

TEST(CodexProjectOrderingTest, ABuiltProjectIsNamedAndDatedAfterItsFirstConversation) {
  CodexSessionSummary fresh = listedCodexSession("fresh", "2026-05-01T00:00:00Z");
  fresh.cwd = "/srv/site/";
  CodexSessionSummary pinned = listedCodexSession("pinned", "2020-05-01T00:00:00Z");
  pinned.cwd = "/srv/site/";
  pinned.pinned = true;
  auto built = projectFromRecentSessions({fresh, pinned});
  ASSERT_TRUE(built);
  EXPECT_EQ(sessionIds(built->sessions), (std::vector<std::string>{"pinned", "fresh"}));
  EXPECT_EQ(built->updatedAt, "2020-05-01T00:00:00Z");
  EXPECT_EQ(built->name, "site");

  pinned.projectName = "Website";
  EXPECT_EQ(projectFromRecentSessions({fresh, pinned})->name, "Website");
  pinned.projectName = "";
  EXPECT_EQ(projectFromRecentSessions({fresh, pinned})->name, "Chat pinned");
  EXPECT_FALSE(projectFromRecentSessions({listedCodexSession("no-folder")}));
  EXPECT_FALSE(projectFromRecentSessions({}));
}

TEST(CodexProjectOrderingTest, FilteringByArchiveStateKeepsOrDropsProjects) {
  CodexProjectSummary mixed = listedCodexProject("mixed", 3);
  mixed.sessions[1].archived = true;
  mixed.conversationCount = 40;
  CodexProjectSummary allArchived = listedCodexProject("old", 2);
  for (auto& s : allArchived.sessions) s.archived = true;
  CodexProjectSummary allArchivedNoCount = allArchived;
  allArchivedNoCount.conversationCount = 0;
  CodexProjectSummary empty = listedCodexProject("empty");
  empty.conversationCount = 7;
  CodexProjectSummary allLive = listedCodexProject("live", 2);
  allLive.conversationCount = 90;

  struct Case {
    const char* name;
    CodexProjectSummary project;
    bool archived, keepEmpty;
    std::optional<std::vector<std::string>> sessions;
    std::int64_t count;
  };
  const Case cases[] = {
      {"empty kept with its count", empty, false, true, std::vector<std::string>{}, 7},
      {"empty dropped", empty, true, false, std::nullopt, 0},
      {"some match: count becomes theirs", mixed, false, true, std::vector<std::string>{"mixed-0", "mixed-2"}, 2},
      {"archived ones only", mixed, true, false, std::vector<std::string>{"mixed-1"}, 1},
      {"every one matches: host count kept", allLive, false, true, std::vector<std::string>{"live-0", "live-1"}, 90},
      {"none match with a count: dropped", allArchived, false, true, std::nullopt, 0},
      {"none match, count 0, keep empty", allArchivedNoCount, false, true, std::vector<std::string>{}, 0},
      {"none match, count 0, drop empty", allArchivedNoCount, false, false, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto result = filterProjectSessions(c.project, c.archived, c.keepEmpty);
    ASSERT_EQ(result.has_value(), c.sessions.has_value()) << c.name;
    if (!result) continue;
    EXPECT_EQ(sessionIds(result->sessions), *c.sessions) << c.name;
    EXPECT_EQ(result->conversationCount, c.count) << c.name;
  }

  CodexSnapshot snapshot;
  snapshot.projects = {mixed, allArchived, empty};
  EXPECT_EQ(projectNames(codexProjects(snapshot)), (std::vector<std::string>{"mixed", "empty"}));
  EXPECT_TRUE(visibleArchiveProjects({mixed, allArchived, allLive}, false).empty());
  const auto archives = visibleArchiveProjects({mixed, allArchived, allLive}, true);
  EXPECT_EQ(projectNames(archives), (std::vector<std::string>{"mixed", "old"}));
  EXPECT_EQ(sessionIds(archives[0].sessions), (std::vector<std::string>{"mixed-1"}));
}

TEST(CodexProjectOrderingTest, SearchTextJoinsTheConversationFieldsLowercased) {
  CodexSessionSummary s = listedCodexSession("1");
  s.title = "Fix Build";
  s.cwd = "/Src";
  s.preview = "Ünïcode";
  s.goalSummary = CodexGoalSummary{};
  s.goalSummary->objective = "Ship IT";
  s.projectName = "App";
  EXPECT_EQ(sessionSearchText(s), "fix build /src  ünïcode ship it main chat   app ");
  s.isSubagent = true;
  s.subagentRole = "Reviewer";
  EXPECT_EQ(sessionSearchText(s), "fix build /src  ünïcode ship it subagent reviewer  app ");
}

TEST(CodexProjectOrderingTest, SearchKeepsMatchingProjectsOrConversations) {
  CodexProjectSummary byPath = listedCodexProject("alpha", 3);
  byPath.path = "/home/me/Widgets";
  byPath.conversationCount = 50;
  CodexProjectSummary bySessions = listedCodexProject("beta", 9);
  bySessions.sessions[2].title = "Widget tests";
  bySessions.sessions[7].preview = "more WIDGETS";
  bySessions.sessions[4].isSubagent = true;
  CodexProjectSummary none = listedCodexProject("gamma", 2);
  const std::vector<CodexProjectSummary> projects = {byPath, bySessions, none};

  EXPECT_EQ(filteredCodexProjects(projects, " \n"), projects);
  const auto found = filteredCodexProjects(projects, "  WIDGET\n");
  ASSERT_EQ(projectNames(found), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(found[0], byPath);
  EXPECT_EQ(sessionIds(found[1].sessions), (std::vector<std::string>{"beta-2", "beta-7"}));
  EXPECT_EQ(found[1].conversationCount, 2);

  const auto subagents = filteredCodexProjects({bySessions, none}, "subagent");
  ASSERT_EQ(subagents.size(), 1u);
  EXPECT_EQ(sessionIds(subagents[0].sessions), (std::vector<std::string>{"beta-4"}));
  const auto mainChats = filteredCodexProjects({bySessions}, "Main Chat");
  ASSERT_EQ(mainChats.size(), 1u);
  EXPECT_EQ(mainChats[0].conversationCount, 8);
}

TEST(CodexProjectOrderingTest, ConversationPagesGrowByTwentyFourUpToAll) {
  struct Case {
    int sessions;
    std::vector<std::size_t> steps;  // listed before and after each press of show more
  };
  const Case cases[] = {{10, {10, 10}}, {24, {24, 24}}, {30, {24, 30, 30}}, {60, {24, 48, 60, 60}}};
  for (const auto& c : cases) {
    const CodexProjectSummary p = listedCodexProject("p", c.sessions);
    CodexWorkspaceState state;
    EXPECT_EQ(defaultConversationLimit(p, ""), std::min<std::int64_t>(c.sessions, 24));
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      if (i > 0) showMoreConversations(state, p);
      EXPECT_EQ(visibleConversations(state, p).size(), c.steps[i]) << c.sessions << " step " << i;
    }
  }

  const CodexProjectSummary big = listedCodexProject("big", 60);
  CodexWorkspaceState state;
  showAllConversations(state, big);
  EXPECT_EQ(visibleConversations(state, big).size(), 60u);
  EXPECT_EQ(sessionIds(visibleConversations(state, big)).front(), "big-0");

  state.expandedConversationLimits[big.id] = 0;
  EXPECT_TRUE(visibleConversations(state, big).empty());
  state.expandedConversationLimits[big.id] = -5;
  EXPECT_TRUE(visibleConversations(state, big).empty());
  state.expandedConversationLimits[big.id] = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(visibleConversations(state, big).size(), 60u);
  showMoreConversations(state, big);
  EXPECT_EQ(state.expandedConversationLimits[big.id], 60);
}

TEST(CodexProjectOrderingTest, SearchListsEveryMatchUnlessALimitWasStored) {
  const CodexProjectSummary p = listedCodexProject("p", 30);
  const CodexProjectSummary q = listedCodexProject("q", 30);
  CodexWorkspaceState state;
  state.sessionSearch = "chat";
  EXPECT_EQ(defaultConversationLimit(p, state.sessionSearch), 30);
  EXPECT_EQ(visibleConversations(state, p).size(), 30u);
  state.expandedConversationLimits[q.id] = 5;
  EXPECT_EQ(visibleConversations(state, q).size(), 5u);
}

TEST(CodexProjectOrderingTest, ProjectsStayExpandedWhileSearching) {
  const CodexProjectSummary p = listedCodexProject("p", 2);
  CodexWorkspaceState state;
  EXPECT_TRUE(isProjectExpanded(state, p));
  toggleProjectExpansion(state, p);
  EXPECT_FALSE(isProjectExpanded(state, p));
  toggleProjectExpansion(state, p);
  EXPECT_TRUE(isProjectExpanded(state, p));

  state.sessionSearch = "x";
  toggleProjectExpansion(state, p);
  EXPECT_TRUE(isProjectExpanded(state, p));
  state.sessionSearch = "  ";
  EXPECT_FALSE(isProjectExpanded(state, p));
}

TEST(CodexProjectOrderingTest, SelectionFollowsTheChosenProjectOrTheOpenConversation) {
  const CodexProjectSummary a = listedCodexProject("a", 2);
  const CodexProjectSummary b = listedCodexProject("b", 2);
  const std::optional<CodexSessionSummary> open = b.sessions[1];
  CodexWorkspaceState state;
  EXPECT_FALSE(projectContainsSelectedSession(b, std::nullopt));
  EXPECT_TRUE(projectContainsSelectedSession(b, open));
  EXPECT_FALSE(isProjectSelected(state, a, open));
  EXPECT_TRUE(isProjectSelected(state, b, open));
  state.selectedCodexProjectId = a.id;
  EXPECT_TRUE(isProjectSelected(state, a, open));
  EXPECT_FALSE(isProjectSelected(state, b, open));

  CodexProjectSummary archivedB = b;
  archivedB.id = "archived-b";
  EXPECT_EQ(projectIdContaining(*open, {a, b, archivedB}), b.id);
  EXPECT_EQ(projectIdContaining(*open, {a, archivedB}), "archived-b");
  EXPECT_FALSE(projectIdContaining(*open, {a}));
}

}  // namespace
}  // namespace vantrel::test
