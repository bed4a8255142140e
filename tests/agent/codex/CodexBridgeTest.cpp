// The bridge on hand-written homes, over a fake desktop on a manual clock.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/codex/CodexBridge.h"
#include "tests/agent/codex/CodexBridgeFakes.h"

namespace vantrel::test {
namespace {

using namespace codexFixture;
using namespace std::chrono_literals;

class CodexBridgeTest : public ::testing::Test {
 protected:
  CodexBridgeTest() { writeStandardCodexHome(rig_.home); }
  BridgeRig rig_;
};

std::vector<std::string> projectNames(const std::vector<CodexProjectSummary>& projects) {
  std::vector<std::string> names;
  for (const auto& p : projects) names.push_back(p.name);
  return names;
}

TEST_F(CodexBridgeTest, SnapshotOfTheStandardHome) {
  rig_.installTool();
  rig_.workspace.applications["com.openai.Codex"] = "/apps/com.openai.Codex.desktop";
  rig_.workspace.versions["/apps/com.openai.Codex.desktop"] = "26.1";
  rig_.workspace.running = {{"org.other.app", "Codex", true}};
  rig_.windows = {WindowInfo{"1", "Codex", "Codex", "org.other.app"}, WindowInfo{"2", "Codex", "Codex"},
                  WindowInfo{"3", "Main", "Codex", "com.openai.codex"}, WindowInfo{"4", "Term", "Terminal"}};
  CodexSnapshot snapshot = *rig_.bridge().snapshot(false);
  EXPECT_TRUE(snapshot.appInstalled);
  EXPECT_EQ(snapshot.appVersion, "26.1");
  EXPECT_TRUE(snapshot.appRunning && snapshot.appFocused);
  EXPECT_TRUE(snapshot.cliAvailable);
  EXPECT_EQ(snapshot.cliVersion, "codex-cli 1.2.3");
  ASSERT_EQ(snapshot.windows.size(), 2u);
  EXPECT_EQ(snapshot.windows[0].id, "2");
  EXPECT_EQ(snapshot.windows[1].id, "3");
  EXPECT_EQ(snapshot.availableActions.size(), 9u);
  EXPECT_TRUE(snapshot.warnings.empty());
  EXPECT_EQ(projectNames(snapshot.projects), (std::vector<std::string>{"Alpha App", "beta", "delta"}));
  const CodexProjectSummary& alpha = snapshot.projects[0];
  EXPECT_TRUE(alpha.pinned);
  EXPECT_EQ(alpha.conversationCount, 3);  // the worktree session joined it
  EXPECT_EQ(alpha.sessions[0].id, kAlphaLogin);
  EXPECT_EQ(alpha.sessions[0].title, "Login bug fix");  // the later line of the index
  EXPECT_EQ(alpha.sessions[0].updatedAt, "2025-01-03T01:00:00.000Z");
  EXPECT_EQ(snapshot.projects[2].conversationCount, 0);
  EXPECT_EQ(snapshot.recentSessions.size(), 6u);
  EXPECT_TRUE(snapshot.archivedProjects.empty());
  auto pinned = std::find_if(snapshot.recentSessions.begin(), snapshot.recentSessions.end(),
                             [](const auto& s) { return s.id == kBetaPinned; });
  ASSERT_NE(pinned, snapshot.recentSessions.end());
  EXPECT_TRUE(pinned->pinned);
  EXPECT_EQ(pinned->title, "Beta release notes");  // a blank index title is no title
}

TEST_F(CodexBridgeTest, WarningsWhenNothingIsThere) {
  CodexHome empty;
  CodexBridge bridge(CodexBridgeServices{rig_.clock, rig_.caches, rig_.workspace, rig_.shell, rig_.terminal, {}},
                     empty.path().string());
  CodexSnapshot snapshot = *bridge.snapshot(false);
  EXPECT_FALSE(snapshot.appInstalled || snapshot.cliAvailable || snapshot.appRunning);
  EXPECT_EQ(snapshot.availableActions.size(), 5u);
  EXPECT_EQ(snapshot.warnings, (std::vector<std::string>{"Codex.app is not installed in Applications.",
                                                         "The codex CLI is not available on PATH.",
                                                         "No local Codex projects were found."}));
  rig_.workspace.existingPaths.insert("/Applications/Codex.app");
  EXPECT_TRUE(bridge.snapshot(true)->appInstalled);
}

TEST_F(CodexBridgeTest, SnapshotCacheLivesFortyFiveSeconds) {
  CodexBridge bridge = rig_.bridge();
  CodexSnapshot first = *bridge.snapshot(false);
  rig_.clock.advance(44s);
  EXPECT_EQ(*bridge.snapshot(false), first);
  EXPECT_EQ(bridge.snapshot(false).get(), bridge.snapshot(false).get());  // shared, not copied
  rig_.clock.advance(1s);
  CodexSnapshot second = *bridge.snapshot(false);
  EXPECT_NE(second.capturedAt, first.capturedAt);
  rig_.clock.advance(1s);
  CodexSnapshot forced = *rig_.bridge().snapshot(true);  // a new bridge, the same process-wide cache
  EXPECT_NE(forced.capturedAt, second.capturedAt);
  rig_.clock.advance(10s);
  EXPECT_EQ(*rig_.bridge().snapshot(false), forced);
}

TEST_F(CodexBridgeTest, ToolFoundThroughTheLoginShellIsQuoted) {
  rig_.shell.answers[kToolLookup] = "/opt/a'b/codex";
  CodexSnapshot snapshot = *rig_.bridge().snapshot(false);
  EXPECT_TRUE(snapshot.cliAvailable);
  EXPECT_FALSE(snapshot.cliVersion);
  ASSERT_EQ(rig_.shell.commands.size(), 2u);
  EXPECT_EQ(rig_.shell.commands[1], R"('/opt/a'\''b/codex' --version)");
}

TEST_F(CodexBridgeTest, RecentSessionsStopAt120ButProjectsCountAll) {
  CodexHome many;
  for (int i = 0; i < 150; ++i) {
    many.write(".codex/sessions/rollout-" + std::to_string(i) + ".jsonl",
               R"({"type":"session_meta","payload":{"id":"s)" + std::to_string(i) +
                   R"(","cwd":"/w/many"}})"
                   "\n",
               kCodexFixtureEpoch + i);
  }
  CodexBridge bridge(CodexBridgeServices{rig_.clock, rig_.caches, rig_.workspace, rig_.shell, rig_.terminal, {}},
                     many.path().string());
  CodexSnapshot snapshot = *bridge.snapshot(false);
  EXPECT_EQ(snapshot.recentSessions.size(), 120u);
  ASSERT_EQ(snapshot.projects.size(), 1u);
  EXPECT_EQ(snapshot.projects[0].conversationCount, 150);
  EXPECT_EQ(snapshot.projects[0].sessions.size(), 150u);
}

TEST_F(CodexBridgeTest, SessionIndexLines) {
  CodexBridge::SessionIndex index;
  for (const char* line :
       {R"({"id":" a ","thread_name":" First ","updated_at":" "})", R"({"id":"a","thread_name":"Later"})",
        R"({"id":"b","thread_name":"  "})", R"({"id":"","thread_name":"x"})", "[1]", "garbage"}) {
    CodexBridge::parseSessionIndexLine(line, index);
  }
  EXPECT_EQ(index, (CodexBridge::SessionIndex{{"a", {"Later", std::nullopt}}}));

  // A last line without a line feed, and a character that straddles the
  // first 64 KiB read: both whole.
  // 65,505 bytes, then 30 before the "é" of the next line: its first byte is
  // the last of the first read.
  std::string text = R"({"id":"pad","thread_name":")" + std::string(65475, 'x') + "\"}\n";
  std::string straddle = R"({"id":"caf","thread_name":"Caf)"
                         "\xC3\xA9"
                         R"( noir"})";
  rig_.home.write(".codex/session_index.jsonl", text + straddle);
  ASSERT_EQ(text.size() + std::string(R"({"id":"caf","thread_name":"Caf)").size() + 1, 65536u);
  auto read = rig_.bridge().readSessionIndex();
  ASSERT_TRUE(read.contains("caf"));
  EXPECT_EQ(read.at("caf").title, "Caf\xC3\xA9 noir");
}

TEST_F(CodexBridgeTest, CatalogTitlesMergeWithTheIndex) {
  rig_.home.write(".codex/session_index.jsonl", joinLines({R"({"id":"kept","thread_name":"Index kept"})",
                                                           R"({"id":"replaced","thread_name":"Index old"})",
                                                           R"({"id":"blank","thread_name":"Index blank"})"}));
  rig_.home.write(".codex/.codex-global-state.json",
                  R"({"thread-titles":{"kept":"","replaced":"Catalog new","blank":"  ","added":""}})");
  auto catalog = rig_.bridge().loadWorkspaceCatalog();
  ASSERT_TRUE(catalog);
  EXPECT_EQ(catalog->threadTitles,
            (std::map<std::string, std::string>{
                {"added", ""}, {"blank", "  "}, {"kept", "Index kept"}, {"replaced", "Catalog new"}}));
  std::filesystem::remove(rig_.home.path() / ".codex/.codex-global-state.json");
  EXPECT_FALSE(rig_.bridge().loadWorkspaceCatalog());
}

TEST_F(CodexBridgeTest, ArchivesAreCachedThreeMinutes) {
  std::vector<CodexProjectSummary> first = rig_.bridge().archives(false);
  EXPECT_EQ(projectNames(first), (std::vector<std::string>{"Alpha App", "gamma"}));
  for (const auto& project : first) {
    for (const auto& session : project.sessions) EXPECT_TRUE(session.archived) << session.id;
  }
  rig_.home.write(".codex/archived_sessions/rollout-new.jsonl",
                  R"({"type":"session_meta","payload":{"id":"new","cwd":"/home/me/src/epsilon"}})"
                  "\n");
  rig_.clock.advance(179s);
  EXPECT_EQ(rig_.bridge().archives(false), first);
  EXPECT_EQ(rig_.bridge().archives(true).size(), 3u);
}

struct LookupCase {
  const char* name;
  std::optional<std::string> id;
  std::optional<std::string> sourcePath;  // "~" stands for the home folder
  std::optional<std::string> found;
};

class CodexSessionLookupTest : public CodexBridgeTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(CodexSessionLookupTest, FindsTheConversation) {
  const LookupCase& c = GetParam();
  // A file named without its id, and links that lead out of the folder.
  rig_.home.write(".codex/sessions/rollout-unnamed.jsonl",
                  R"({"type":"session_meta","payload":{"id":"by-content","cwd":"/w/x"}})"
                  "\n");
  rig_.home.write("outside/secret.jsonl", R"({"type":"session_meta","payload":{"id":"secret"}})"
                                          "\n");
  std::filesystem::create_symlink(rig_.home.path() / "outside/secret.jsonl", rig_.home.sessions() / "link.jsonl");
  std::filesystem::create_symlink(rig_.home.path() / "outside", rig_.home.sessions() / "linked-folder");
  std::optional<std::string> source = c.sourcePath;
  if (source && source->starts_with("~")) *source = rig_.home.path().string() + source->substr(1);
  auto session = rig_.bridge().session(c.id, source);
  EXPECT_EQ(session ? std::optional<std::string>(session->id) : std::nullopt, c.found);
  if (session) EXPECT_FALSE(session->messages.empty() && session->id == kAlphaLogin);
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, CodexSessionLookupTest,
    ::testing::Values(
        LookupCase{"byIdTrimmed", std::string("  ") + kAlphaLogin + "\n", std::nullopt, kAlphaLogin},
        LookupCase{"blankId", "   ", std::nullopt, std::nullopt},
        LookupCase{"nothingGiven", std::nullopt, std::nullopt, std::nullopt},
        LookupCase{"archivedByName", kGammaArchived, std::nullopt, kGammaArchived},
        LookupCase{"byContent", "by-content", std::nullopt, "by-content"},
        LookupCase{"unknown", "no-such-id", std::nullopt, std::nullopt},
        LookupCase{
            "sourcePathWinsOverId", kBetaPinned,
            "~/.codex/sessions/2025/01/02/rollout-2025-01-02T10-00-00-aaaaaaaa-0000-4000-8000-000000000001.jsonl",
            kAlphaLogin},
        LookupCase{"archivedSourcePath", std::nullopt,
                   "~/.codex/archived_sessions/2024/12/rollout-ffffffff-0000-4000-8000-000000000007.jsonl",
                   kGammaArchived},
        LookupCase{"dotDotLeavesTheFolder", std::nullopt, "~/.codex/sessions/../../outside/secret.jsonl", std::nullopt},
        LookupCase{"otherExtension", std::nullopt, "~/.codex/sessions/rollout-unnamed.JSONL", std::nullopt},
        LookupCase{"longerExtension", std::nullopt, "~/.codex/sessions/rollout-unnamed.jsonlx", std::nullopt},
        LookupCase{"linkedFileOutside", std::nullopt, "~/.codex/sessions/link.jsonl", std::nullopt},
        LookupCase{"linkedFolderOutside", std::nullopt, "~/.codex/sessions/linked-folder/secret.jsonl", std::nullopt},
        LookupCase{"missingFileFallsBackToTheId", kBetaPinned, "~/.codex/sessions/none.jsonl", kBetaPinned}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

TEST_F(CodexBridgeTest, ConversationTranscriptAndIndexTitle) {
  auto session = rig_.bridge().session(kAlphaLogin, std::nullopt);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->title, "Login bug fix");
  ASSERT_EQ(session->messages.size(), 2u);
  EXPECT_EQ(session->messages[1].tools.size(), 1u);
}

// ---- thread links and command-line actions ----

TEST_F(CodexBridgeTest, OpenThread) {
  CodexBridge bridge = rig_.bridge();
  auto opened = bridge.openThread("  a b/c  ");
  EXPECT_EQ(opened.status, "succeeded");
  EXPECT_EQ(rig_.workspace.openedURLs, std::vector<std::string>{"codex://threads/a%20b/c"});
  EXPECT_EQ(opened.details, (JSONObject{{"action", JSONValue::string("resumeSession")},
                                        {"sessionId", JSONValue::string("a b/c")},
                                        {"urlScheme", JSONValue::string("codex://threads")}}));
  EXPECT_EQ(bridge.openThread("   ").details, (JSONObject{{"reason", JSONValue::string("missing_codex_session_id")}}));
  EXPECT_EQ(bridge.openThread(std::nullopt).details.at("reason"), JSONValue::string("missing_codex_session_id"));
  rig_.workspace.acceptsURLs = false;
  auto refused = bridge.openThread("x");
  EXPECT_EQ(refused.status, "failed");
  EXPECT_EQ(refused.details, (JSONObject{{"sessionId", JSONValue::string("x")},
                                         {"reason", JSONValue::string("codex_thread_open_failed")}}));
}

struct CLICase {
  const char* name;
  CodexAction action;
  std::optional<std::string> commandLine;  // handed to the terminal, or none
  std::string reason;                      // when failed
};

class CodexCLIActionTest : public ::testing::TestWithParam<CLICase> {};

TEST_P(CodexCLIActionTest, BuildsTheTerminalScript) {
  const CLICase& c = GetParam();
  BridgeRig rig;
  rig.installTool("/opt/homebrew/bin/codex");
  auto result = rig.bridge().runCLIAction(c.action);
  if (c.commandLine) {
    EXPECT_EQ(result.status, "succeeded");
    EXPECT_EQ(result.details.at("action"), JSONValue::string(std::string(rawValue(c.action.kind))));
    EXPECT_EQ(result.details.at("terminal"), JSONValue::boolean(true));
    ASSERT_EQ(rig.terminal.scripts.size(), 1u);
    EXPECT_EQ(rig.terminal.scripts[0], terminalDoScriptAppleScript(*c.commandLine));
    EXPECT_EQ(terminalScriptCommandLine(rig.terminal.scripts[0]), c.commandLine);
  } else {
    EXPECT_EQ(result.status, "failed");
    EXPECT_EQ(result.details.at("reason"), JSONValue::string(c.reason));
    EXPECT_TRUE(rig.terminal.scripts.empty());
  }
}

CodexAction withPrompt(std::optional<std::string> prompt, std::optional<std::string> cwd) {
  CodexAction action = CodexAction::withKind(CodexActionKind::startPrompt);
  action.prompt = std::move(prompt);
  action.cwd = std::move(cwd);
  return action;
}

INSTANTIATE_TEST_SUITE_P(
    Actions, CodexCLIActionTest,
    ::testing::Values(
        CLICase{"resumeLast", CodexAction::resumeLast(), "'/opt/homebrew/bin/codex' resume --last", ""},
        CLICase{"resumeSession", CodexAction::resumeSession("019a-b_c.d:e"),
                "'/opt/homebrew/bin/codex' resume '019a-b_c.d:e'", ""},
        CLICase{"forkSession", CodexAction::forkSession("abc"), "'/opt/homebrew/bin/codex' fork 'abc'", ""},
        CLICase{"forkWithoutId", CodexAction::withKind(CodexActionKind::forkSession), std::nullopt,
                "missing_codex_session_id"},
        CLICase{"resumeEmptyId", CodexAction::resumeSession(""), std::nullopt, "missing_codex_session_id"},
        CLICase{"idThatReadsAsAnOption", CodexAction::resumeSession("--help"), std::nullopt,
                "invalid_codex_session_id"},
        CLICase{"idWithAQuote", CodexAction::forkSession("it's"), std::nullopt, "invalid_codex_session_id"},
        CLICase{"idOfBlanks", CodexAction::forkSession("  "), std::nullopt, "invalid_codex_session_id"},
        CLICase{"startWithNothing", withPrompt(std::nullopt, std::nullopt), "'/opt/homebrew/bin/codex'", ""},
        CLICase{"startWithBlankPrompt", withPrompt(" \n ", std::nullopt), "'/opt/homebrew/bin/codex'", ""},
        CLICase{"startInFolder", withPrompt("fix it", "/tmp/p"), "'/opt/homebrew/bin/codex' -C '/tmp/p'  'fix it'", ""},
        CLICase{"startInEmptyFolder", withPrompt(std::nullopt, ""), "'/opt/homebrew/bin/codex' -C ''", ""},
        CLICase{"quotesAndBackslashes", withPrompt(R"(say "hi" \ it's)", R"(/w/a "b"\c)"),
                R"('/opt/homebrew/bin/codex' -C '/w/a "b"\c'  'say "hi" \ it'\''s')", ""},
        CLICase{"folderThatReadsAsAnOption", withPrompt("go", "-rf"), "'/opt/homebrew/bin/codex' -C './-rf'  'go'", ""},
        CLICase{"promptThatReadsAsAnOption", withPrompt("--version", std::nullopt),
                "'/opt/homebrew/bin/codex'  -- '--version'", ""},
        CLICase{"launchHasNoCommandLine", CodexAction::launch(), std::nullopt, "codex_cli_action_not_supported"}),
    [](const ::testing::TestParamInfo<CLICase>& info) { return std::string(info.param.name); });

TEST(CodexCLIActionFailureTest, ToolFirstThenTerminal) {
  BridgeRig rig;
  auto noTool = rig.bridge().runCLIAction(CodexAction::launch());
  EXPECT_EQ(noTool.details, (JSONObject{{"reason", JSONValue::string("codex_cli_not_available")}}));
  rig.installTool();
  EXPECT_EQ(rig.bridge().runCLIAction(CodexAction::launch()).details.at("kind"), JSONValue::string("launch"));
  rig.terminal.outcome = {false, std::nullopt};
  auto broken = rig.bridge().runCLIAction(CodexAction::resumeLast());
  EXPECT_EQ(broken.details, (JSONObject{{"error", JSONValue::string("unknown")},
                                        {"reason", JSONValue::string("terminal_automation_failed")}}));
  rig.terminal.outcome = {false, "Not authorized"};
  EXPECT_EQ(rig.bridge().runCLIAction(CodexAction::resumeLast()).details.at("error"),
            JSONValue::string("Not authorized"));
}

TEST(CodexTerminalScriptTest, ExactTextAndItsCommandLine) {
  EXPECT_EQ(terminalDoScriptAppleScript(R"(a "b" \c)"),
            "tell application \"Terminal\"\n  activate\n  do script \"a \\\"b\\\" \\\\c\"\nend tell");
  for (const char* bad : {"", "tell application \"Terminal\"\n  activate\n  do script \"a\"b\"\nend tell",
                          "tell application \"Terminal\"\n  activate\n  do script \"a\\x\"\nend tell"}) {
    EXPECT_FALSE(terminalScriptCommandLine(bad)) << bad;
  }
  EXPECT_EQ(shellSingleQuoted("it's"), R"('it'\''s')");
}

}  // namespace
}  // namespace vantrel::test
