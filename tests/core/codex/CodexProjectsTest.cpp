// Grouping sessions into projects, the application's catalog and the
// sessions a snapshot lists.
#include <gtest/gtest.h>

#include "core/codex/CodexSessionIndexer.h"
#include "core/codex/CodexWorkspaceCatalog.h"
#include "tests/support/CodexFixtureHome.h"

namespace vantrel {
namespace {

CodexSessionSummary session(std::string id, std::optional<std::string> cwd, std::optional<std::string> updatedAt,
                            std::string title = "t") {
  CodexSessionSummary s;
  s.id = std::move(id);
  s.title = std::move(title);
  s.cwd = std::move(cwd);
  s.updatedAt = std::move(updatedAt);
  s.sourcePath = "/h/.codex/sessions/" + s.id + ".jsonl";
  return s;
}

std::vector<std::string> paths(const std::vector<CodexProjectSummary>& projects) {
  std::vector<std::string> out;
  for (const auto& p : projects) out.push_back(p.path);
  return out;
}

TEST(CodexWorkingFolderTest, UserProjectsAndWorktrees) {
  struct Case {
    const char* path;
    bool user;
    std::optional<std::string> worktree;
  };
  const Case cases[] = {
      {"/Users/me/src/app", true, std::nullopt},
      {"/tmp/x", false, std::nullopt},
      {"/private/tmp/x", false, std::nullopt},
      {"/Users/me/.codex/worktrees/a1b2/my_app", false, "my_app"},
      {"/Users/me/.codex/worktrees/a1b2", false, ".codex"},
      {"/Users/me/.archon/workspaces/x/app", false, std::nullopt},
      {"/Users/me/.codex", false, std::nullopt},
      {"/srv/repo/worktrees/feature", true, "repo"},
      {"/Users/me/src/../.codex/tool", false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodexSessionIndexer::isUserProjectPath(c.path), c.user) << c.path;
    EXPECT_EQ(CodexSessionIndexer::worktreeComponent(c.path), c.worktree) << c.path;
  }
  EXPECT_EQ(CodexSessionIndexer::projectKey("My-App"), "myapp");
  EXPECT_EQ(CodexSessionIndexer::projectKey("my app"), "myapp");
  EXPECT_EQ(CodexSessionIndexer::projectKey("Caf\xC3\xA9"), "cafe");
}

TEST(CodexGroupingTest, WorktreesJoinTheirUserProject) {
  std::vector<CodexSessionSummary> sessions{
      session("u", "/Users/me/src/My-App", "2025-01-01"),
      session("w", "/Users/me/.codex/worktrees/a1b2/my_app", "2025-01-03"),
      session("a", "/Users/me/.archon/workspaces/x/my-app", "2025-01-04"),
      session("t", "/tmp/my-app", "2025-01-05"),
  };
  auto projects = CodexSessionIndexer::groupProjects(sessions, 80, 500, false);
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0].id, "cwd:/Users/me/src/My-App");
  EXPECT_EQ(projects[0].name, "My-App");
  EXPECT_EQ(projects[0].conversationCount, 2);
  EXPECT_EQ(projects[0].updatedAt, "2025-01-03");
  EXPECT_EQ(projects[0].sessions[0].id, "w");
  EXPECT_EQ(projects[0].sessions[0].projectPath, "/Users/me/src/My-App");

  sessions.erase(sessions.begin());
  EXPECT_TRUE(CodexSessionIndexer::groupProjects(sessions, 80, 500, false).empty());
  auto alone = CodexSessionIndexer::groupProjects(sessions, 80, 500, true);
  EXPECT_EQ(alone.size(), 3u);

  std::vector<CodexSessionSummary> twoApps{session("1", "/Users/me/b/app", "2"), session("2", "/Users/me/a/app", "1"),
                                           session("3", "/Users/me/.codex/worktrees/z/app", "3")};
  auto both = CodexSessionIndexer::groupProjects(twoApps, 80, 500, false);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].path, "/Users/me/b/app");  // the first session in the input named the key
  EXPECT_EQ(both[0].conversationCount, 2);
}

TEST(CodexGroupingTest, LimitsAndOrder) {
  std::vector<CodexSessionSummary> sessions;
  for (int i = 0; i < 7; ++i)
    sessions.push_back(session(std::to_string(i), "/w/seven", "2025-01-0" + std::to_string(i + 1)));
  sessions.push_back(session("b", "/w/Beta", "2025-02-01"));
  sessions.push_back(session("a", "/w/alpha", "2025-02-01"));
  sessions.push_back(session("n", "/w/undated", std::nullopt));
  auto projects = CodexSessionIndexer::groupProjects(sessions, 80, 5, false);
  EXPECT_EQ(paths(projects), (std::vector<std::string>{"/w/alpha", "/w/Beta", "/w/seven", "/w/undated"}));
  EXPECT_EQ(projects[2].conversationCount, 7);
  EXPECT_EQ(projects[2].sessions.size(), 5u);
  EXPECT_TRUE(CodexSessionIndexer::groupProjects(sessions, 80, 0, false)[2].sessions.empty());
  EXPECT_EQ(CodexSessionIndexer::groupProjects(sessions, 2, 5, false).size(), 2u);
  EXPECT_TRUE(CodexSessionIndexer::groupProjects(sessions, 0, 5, false).empty());
}

TEST(CodexCatalogTest, ParsingTheGlobalState) {
  for (const char* bad : {"", "not json", "[1]", R"("text")"}) {
    EXPECT_FALSE(CodexWorkspaceProjectCatalog::parse(bad)) << bad;
  }
  EXPECT_EQ(CodexWorkspaceProjectCatalog::parse("{}"), CodexWorkspaceProjectCatalog{});
  EXPECT_FALSE(CodexWorkspaceProjectCatalog::load("/nowhere/.codex-global-state.json"));

  auto catalog = CodexWorkspaceProjectCatalog::parse(R"({
    "electron-saved-workspace-roots": [" /w/app ", "/w/app/", "/w/x/../app", 3, null, "  ", "/w/other"],
    "active-workspace-roots": ["/w/app/", "/w/not-saved"],
    "electron-workspace-root-labels": {"/w/app/": "Slash label", "/w/other": "  "},
    "thread-titles": {"t1": "One", "n": 2},
    "pinned-thread-ids": [" p1 ", ""],
    "project-order": ["/w/app", "/w/app"]})");
  ASSERT_TRUE(catalog);
  EXPECT_EQ(catalog->entries,
            (std::vector<CodexWorkspaceProjectEntry>{{"/w/app", "app", true}, {"/w/other", "other", false}}));
  EXPECT_EQ(catalog->threadTitles, (std::map<std::string, std::string>{{"t1", "One"}}));
  EXPECT_EQ(catalog->pinnedThreadIds, std::set<std::string>{"p1"});
  EXPECT_EQ(catalog->projectOrderPaths.size(), 2u);

  auto fromActive = CodexWorkspaceProjectCatalog::parse(R"({"electron-saved-workspace-roots": [" "],
    "active-workspace-roots": ["/w/a", "/w/b"], "thread-titles": {"titles": {"t1": "One"}}})");
  ASSERT_TRUE(fromActive);
  ASSERT_EQ(fromActive->entries.size(), 2u);
  EXPECT_TRUE(fromActive->entries[0].isActive && fromActive->entries[1].isActive);
  EXPECT_EQ(fromActive->threadTitles, (std::map<std::string, std::string>{{"t1", "One"}}));
}

TEST(CodexCatalogTest, AnnotatingAndVisibleSessions) {
  auto catalog = *CodexWorkspaceProjectCatalog::parse(R"({
    "electron-saved-workspace-roots": ["/w/ordered", "/w/saved"],
    "electron-workspace-root-labels": {"/w/saved": "Saved Root"},
    "thread-titles": {"s1": "  ", "s2": "Named"},
    "thread-workspace-root-hints": {"s2": " /w/saved/ ", "s3": "", "s4": "  "},
    "pinned-thread-ids": ["s5"],
    "project-order": ["/w/ordered/"]})");
  CodexSessionSummary plain = session("s1", "/w/elsewhere", "1", "Original");
  EXPECT_EQ(catalog.annotate(plain), plain);
  CodexSessionSummary hinted = catalog.annotate(session("s2", "/w/x", "1"));
  EXPECT_EQ(hinted.title, "Named");
  EXPECT_EQ(hinted.cwd, "/w/saved/");
  EXPECT_EQ(hinted.projectName, "Saved Root");
  EXPECT_EQ(catalog.annotate(session("s4", "/w/x", "1")).cwd, "/w/x");

  CodexSessionSummary archivedPinned = session("s5", "/w/saved", "9");
  archivedPinned.archived = true;
  std::vector<CodexSessionSummary> sessions{
      session("o1", "/w/ordered", "2025-01-01"),       session("o2", "/w/ordered", "2025-01-02"),
      session("x1", "/w/saved", "2025-01-05"),         session("x2", "/w/saved", "2025-01-04"),
      session("s3", "/w/saved", "2025-01-01"),         archivedPinned,
      session("f1", "/w/free", "2025-01-03"),          session("f1", "/w/free", "2025-01-06"),
      session("u", std::nullopt, std::nullopt, "Zed"), session("v", std::nullopt, std::nullopt, "able"),
  };
  std::vector<std::string> ids;
  for (const auto& s : catalog.visibleSessions(sessions)) ids.push_back(s.id + "@" + s.updatedAt.value_or("-"));
  EXPECT_EQ(ids, (std::vector<std::string>{"f1@2025-01-06", "o2@2025-01-02", "s3@2025-01-01", "o1@2025-01-01", "v@-",
                                           "u@-"}));
  // Without hints or pins, a saved root shows its newest session alone.
  auto bare = *CodexWorkspaceProjectCatalog::parse(R"({"electron-saved-workspace-roots": ["/w/saved"]})");
  auto shown = bare.visibleSessions({session("x1", "/w/saved", "2025-01-05"), session("x2", "/w/saved", "2025-01-04")});
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].id, "x1");
}

TEST(CodexCatalogTest, ProjectsInCatalogOrder) {
  auto catalog = CodexWorkspaceProjectCatalog::parse(R"({
    "electron-saved-workspace-roots": ["/w/one", "/w/two/", "/w/empty"],
    "active-workspace-roots": ["/w/two"],
    "electron-workspace-root-labels": {"/w/two/": "Two"}})");
  std::vector<CodexSessionSummary> sessions{session("a", "/w/one", "2025-01-01"), session("b", "/w/two", "2025-01-02"),
                                            session("c", "/w/two/", "2025-01-03"),
                                            session("d", "/w/three", "2025-01-04")};
  CodexSessionIndexer indexer("/x", {}, 32, 65536, false);
  auto snapshot = indexer.projectSummaries(sessions, catalog, 80, 500, false, true);
  EXPECT_EQ(paths(snapshot), (std::vector<std::string>{"/w/one", "/w/two/", "/w/empty"}));
  EXPECT_EQ(snapshot[1].id, "cwd:/w/two/");
  EXPECT_EQ(snapshot[1].name, "Two");
  EXPECT_TRUE(snapshot[1].pinned);
  EXPECT_EQ(snapshot[1].updatedAt, "2025-01-03");  // of the two groups of the root, the later one
  EXPECT_EQ(snapshot[1].sessions[0].projectName, "Two");
  EXPECT_EQ(snapshot[1].sessions[0].projectPath, "/w/two/");
  EXPECT_EQ(snapshot[2].conversationCount, 0);
  auto archives = indexer.projectSummaries(sessions, catalog, 120, 24, true, false);
  EXPECT_EQ(paths(archives), (std::vector<std::string>{"/w/one", "/w/two/", "/w/three"}));
  EXPECT_EQ(paths(indexer.projectSummaries(sessions, std::nullopt, 80, 500, true, true)),
            (std::vector<std::string>{"/w/three", "/w/two/", "/w/two", "/w/one"}));
}

TEST(CodexCatalogTest, ProjectRowsStandForProjects) {
  test::CodexHome home;
  home.write(
      ".codex/sessions/rollout-1.jsonl",
      R"({"timestamp":"2025-01-01T00:00:00Z","type":"session_meta","payload":{"id":"one","cwd":"/w/solo","source":"cli"}})"
      "\n"
      R"({"type":"event_msg","payload":{"type":"user_message","message":"Only one"}})"
      "\n");
  CodexSessionIndexer indexer(home.sessions().string(), {}, 32, 65536, false);
  auto rows = indexer.projectRows(10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title, "solo");
  EXPECT_EQ(rows[0].sessionCount, 1);
  EXPECT_EQ(rows[0].displayLabel, "Only one / cli / 1 conversation");
  EXPECT_EQ(standardizedFilePath("/a/b/../c/./d/"), "/a/c/d");
}

}  // namespace
}  // namespace vantrel
