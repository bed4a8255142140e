// The controller model's Codex workspace against a scripted session: what it
// sends, which conversation stays selected as snapshots come and go, the
// archive and conversation loads, and the messages and log lines of each
// failure.
#include "controller/model/CodexPart.h"

#include <gtest/gtest.h>

#include "tests/controller/FakeCommandChannel.h"
#include "tests/support/AsyncTest.h"

namespace vantrel::test {
namespace {

CodexSessionSummary session(const std::string& id, const std::string& title = "") {
  CodexSessionSummary out;
  out.id = id;
  out.title = title.empty() ? id : title;
  out.sourcePath = "/home/u/.codex/sessions/rollout-" + id + ".jsonl";
  return out;
}

CodexProjectSummary project(const std::string& path, std::vector<CodexSessionSummary> sessions) {
  CodexProjectSummary out;
  out.id = "cwd:" + path;
  out.name = path;
  out.path = path;
  out.conversationCount = static_cast<std::int64_t>(sessions.size());
  out.sessions = std::move(sessions);
  return out;
}

std::optional<RemoteCommand> snapshotRecord(const CodexSnapshot& snapshot) {
  return FakeCommandChannel::succeeded({{"snapshot", JSONValue::object(snapshot.toJSONObject())}});
}

class CodexPartTest : public ::testing::Test {
 protected:
  FakeCommandChannel channel;
  CodexPart codex{channel.registrar, channel, channel.lastMessage};
  std::vector<std::string> lines;

  CodexPartTest() {
    codex.printLine = [this](const std::string& line) { lines.push_back(line); };
  }
  void answerSnapshot(const CodexSnapshot& snapshot) {
    channel.answer = [snapshot](const FakeCommandChannel::Sent&) { return snapshotRecord(snapshot); };
  }
};

// A host's warnings ride in the snapshot line: they can neither end it nor
// drive the terminal.
TEST_F(CodexPartTest, TheSnapshotLineEscapesTheHostsWarnings) {
  CodexSnapshot snapshot;
  snapshot.warnings = {"ok", "evil\nVANTREL_CONTROLLER_SESSION id=forged\x1b]52;c;eA==\x07"};
  answerSnapshot(snapshot);
  runAsync(codex.refreshCodexSnapshot(false));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" warnings=ok|evil\\nVANTREL_CONTROLLER_SESSION id=forged\\x1b]52;c;eA==\\x07"))
      << lines[0];
}

TEST_F(CodexPartTest, SnapshotSelectsAConversationAndKeepsOneStillListed) {
  CodexSnapshot snapshot;
  snapshot.projects = {project("/src/a", {session("a1"), session("a2")})};
  snapshot.recentSessions = {session("r1")};
  answerSnapshot(snapshot);
  runAsync(codex.refreshCodexSnapshot(true));
  ASSERT_EQ(channel.sentTypes(), std::vector<std::string>{"codex_snapshot"});
  EXPECT_EQ(channel.sent[0].payload.at("force"), JSONValue::boolean(true));
  EXPECT_EQ(codex.selectedCodexSession()->id, "a1");
  EXPECT_EQ(codex.codexSnapshot(), snapshot);
  EXPECT_FALSE(codex.isCodexRefreshing());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "VANTREL_CODEX_SNAPSHOT projects=1 projectSessions=2 archivedProjects=0 archivedProjectSessions=0 "
            "recentSessions=1 windows=0 warnings=");

  // What the next snapshot lists decides whether the choice stays.
  struct Case {
    const char* name;
    std::string selected;
    std::vector<CodexProjectSummary> projects;
    std::vector<CodexSessionSummary> recent;
    std::vector<CodexProjectSummary> archive;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"still in a project", "a2", {project("/src/a", {session("a1"), session("a2")})}, {}, {}, "a2"},
      {"still among the recent", "r1", {project("/src/a", {session("a1")})}, {session("r1")}, {}, "r1"},
      {"only in the loaded archive",
       "old",
       {project("/src/a", {session("a1")})},
       {},
       {project("/x", {session("old")})},
       "old"},
      {"gone: the first project's first", "zz", {project("/src/b", {session("b1")})}, {session("r1")}, {}, "b1"},
      {"gone, projects empty: the first recent", "zz", {project("/src/b", {})}, {session("r1")}, {}, "r1"},
      {"gone, nothing listed: none", "zz", {}, {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    codex.selectedCodexSession.set(session(c.selected));
    codex.codexArchiveProjects.set(c.archive);
    CodexSnapshot next;
    next.projects = c.projects;
    next.recentSessions = c.recent;
    answerSnapshot(next);
    runAsync(codex.refreshCodexSnapshot(false));
    const auto& selected = codex.selectedCodexSession();
    EXPECT_EQ(selected ? std::optional<std::string>(selected->id) : std::nullopt, c.expected);
  }
}

TEST_F(CodexPartTest, SnapshotFailuresLeaveTheirMessageAndLogLine) {
  struct Case {
    const char* name;
    std::optional<std::string> openFailure;
    std::function<std::optional<RemoteCommand>(const FakeCommandChannel::Sent&)> answer;
    std::string message;
    std::string line;
  };
  const Case cases[] = {
      {"session does not open", "Select a Mac first.", nullptr, "Could not read Codex projects: Select a Mac first.",
       "VANTREL_CODEX_SNAPSHOT failed=session_not_active reason=Select a Mac first."},
      {"no completed record", std::nullopt, [](const auto&) { return std::optional<RemoteCommand>(); },
       "Could not read Codex status: no completed desktop response.",
       "VANTREL_CODEX_SNAPSHOT failed=no_completed_command"},
      {"succeeded without a snapshot", std::nullopt,
       [](const auto&) {
         return FakeCommandChannel::succeeded({{"zeta", JSONValue::null()}, {"alpha", JSONValue::boolean(true)}});
       },
       "Could not read Codex status. Status succeeded, result keys: alpha,zeta.",
       "VANTREL_CODEX_SNAPSHOT failed=status_or_decode status=succeeded resultKeys=alpha,zeta summary=done: 2 keys"},
      {"failed", std::nullopt,
       [](const auto&) {
         RemoteCommand record;
         record.status = "failed";
         return std::optional<RemoteCommand>(record);
       },
       "Could not read Codex status. Status failed, result keys: none.",
       "VANTREL_CODEX_SNAPSHOT failed=status_or_decode status=failed resultKeys=none summary=done: 2 keys"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    channel.sent.clear();
    channel.live = false;
    channel.openFailure = c.openFailure;
    channel.resultSummary = "done: 2 keys";
    if (c.answer) channel.answer = c.answer;
    codex.codexSnapshot.set(std::nullopt);
    runAsync(codex.refreshCodexSnapshot(false));
    EXPECT_EQ(channel.lastMessage(), c.message);
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
    EXPECT_FALSE(codex.codexSnapshot().has_value());
    EXPECT_FALSE(codex.isCodexRefreshing());
    EXPECT_EQ(channel.sent.size(), c.openFailure ? 0u : 1u);
  }
}

TEST_F(CodexPartTest, PreparingLaunchesAnInstalledCodexThatIsNotRunningAndLooksAgain) {
  CodexSnapshot idle;
  idle.appInstalled = true;
  answerSnapshot(idle);
  channel.live = false;
  runAsync(codex.prepareCodexControl());
  EXPECT_EQ(channel.sentTypes(), (std::vector<std::string>{"codex_snapshot", "codex_action", "codex_snapshot"}));
  EXPECT_EQ(channel.sent[0].payload, JSONObject{});
  EXPECT_EQ(channel.sent[1].payload, CodexAction::launch().toJSONObject());
  EXPECT_EQ(channel.sent[1].status, "Codex launch requested");
  EXPECT_EQ(channel.sent[2].payload.at("force"), JSONValue::boolean(true));
  EXPECT_EQ(channel.waits, (std::vector<std::chrono::steady_clock::duration>{std::chrono::milliseconds(220)}));
  EXPECT_FALSE(codex.isCodexPreparing());

  // Running already, or not installed: one look and nothing launched.
  for (bool installed : {true, false}) {
    CodexSnapshot snapshot;
    snapshot.appInstalled = installed;
    snapshot.appRunning = installed;
    answerSnapshot(snapshot);
    channel.sent.clear();
    runAsync(codex.prepareCodexControl());
    EXPECT_EQ(channel.sentTypes(), std::vector<std::string>{"codex_snapshot"});
  }

  channel.sent.clear();
  channel.live = false;
  channel.openFailure = "No route.";
  runAsync(codex.prepareCodexControl());
  EXPECT_TRUE(channel.sent.empty());
  EXPECT_EQ(channel.lastMessage(), "Could not open Codex Control: No route.");
  EXPECT_FALSE(codex.isCodexPreparing());
}

TEST_F(CodexPartTest, ArchivesLoadOnceUnlessForcedAndAFailureEmptiesThem) {
  const auto archived = project("/old", {session("o1")});
  channel.answer = [&](const auto&) {
    JSONArray projects{JSONValue::object(archived.toJSONObject()), JSONValue::string("unreadable")};
    return FakeCommandChannel::succeeded({{"projects", JSONValue::array(std::move(projects))}});
  };
  runAsync(codex.loadCodexArchives(false));
  EXPECT_EQ(codex.codexArchiveProjects(), std::vector<CodexProjectSummary>{archived});
  EXPECT_TRUE(codex.codexArchivesLoaded());
  EXPECT_EQ(lines, std::vector<std::string>{"VANTREL_CODEX_ARCHIVES projects=1 sessions=1"});
  runAsync(codex.loadCodexArchives(false));
  EXPECT_EQ(channel.sent.size(), 1u);

  channel.answer = [](const auto&) { return FakeCommandChannel::succeeded({{"projects", JSONValue::string("x")}}); };
  runAsync(codex.loadCodexArchives(true));
  EXPECT_EQ(channel.sent.size(), 2u);
  EXPECT_EQ(channel.sent[1].payload.at("force"), JSONValue::boolean(true));
  EXPECT_TRUE(codex.codexArchiveProjects().empty());
  EXPECT_EQ(channel.lastMessage(), "Could not load archived Codex projects.");
  EXPECT_EQ(lines.back(), "VANTREL_CODEX_ARCHIVES failed=status_or_decode status=succeeded");
  EXPECT_FALSE(codex.isCodexArchivesLoading());
}

TEST_F(CodexPartTest, AnOpenedConversationReplacesItsSummaryEverywhere) {
  CodexSnapshot snapshot;
  snapshot.projects = {project("/src/a", {session("a1"), session("s")})};
  snapshot.archivedProjects = {project("/old", {session("s")})};
  snapshot.recentSessions = {session("s"), session("r")};
  codex.codexSnapshot.set(snapshot);
  codex.codexArchiveProjects.set({project("/old", {session("s")})});
  const auto loaded = session("s", "Loaded title");
  channel.answer = [&](const auto&) {
    return FakeCommandChannel::succeeded({{"session", JSONValue::object(loaded.toJSONObject())}});
  };
  runAsync(codex.openCodexConversation(session("s")));
  ASSERT_EQ(channel.sentTypes(), std::vector<std::string>{"codex_session"});
  EXPECT_EQ(channel.sent[0].payload.at("sessionId"), JSONValue::string("s"));
  EXPECT_EQ(channel.sent[0].payload.at("sourcePath"), JSONValue::string(session("s").sourcePath));
  EXPECT_EQ(codex.selectedCodexSession(), loaded);
  const auto& now = *codex.codexSnapshot();
  EXPECT_EQ(now.projects[0].sessions[1], loaded);
  EXPECT_EQ(now.projects[0].sessions[0], session("a1"));
  EXPECT_EQ(now.archivedProjects[0].sessions[0], loaded);
  EXPECT_EQ(now.recentSessions[0], loaded);
  EXPECT_EQ(codex.codexArchiveProjects()[0].sessions[0], loaded);
  EXPECT_FALSE(codex.isCodexSessionLoading());

  channel.answer = [](const auto&) { return FakeCommandChannel::succeeded({}); };
  runAsync(codex.openCodexConversation(session("r")));
  EXPECT_EQ(channel.lastMessage(), "Could not load Codex conversation context.");
  EXPECT_EQ(codex.selectedCodexSession(), loaded);

  // Another conversation chosen while this one loaded stays selected.
  channel.answer = [&](const auto&) {
    codex.selectedCodexSession.set(session("a1"));
    return FakeCommandChannel::succeeded({{"session", JSONValue::object(loaded.toJSONObject())}});
  };
  runAsync(codex.openCodexConversation(session("s")));
  EXPECT_EQ(codex.selectedCodexSession(), session("a1"));
  EXPECT_EQ(codex.codexSnapshot()->recentSessions[0], loaded);
}

TEST_F(CodexPartTest, PromptsAreTrimmedAndSentOrPasted) {
  runAsync(codex.sendCodexPrompt("  fix it \n", true));
  runAsync(codex.sendCodexPrompt("draft", false));
  runAsync(codex.sendCodexPrompt(" \n", true));
  ASSERT_EQ(channel.sent.size(), 2u);
  EXPECT_EQ(channel.sent[0].payload, CodexAction::sendPrompt("fix it").toJSONObject());
  EXPECT_EQ(channel.sent[0].status, "Prompt sent to Codex");
  EXPECT_EQ(channel.sent[1].payload, CodexAction::pastePrompt("draft").toJSONObject());
  EXPECT_EQ(channel.lastMessage(), "Nothing to send to Codex.");
  EXPECT_TRUE(channel.waits.empty());
}

}  // namespace
}  // namespace vantrel::test
