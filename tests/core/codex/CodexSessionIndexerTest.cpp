// The folder scan, the header parse and the transcript parse, on the
// hand-written home and on files generated here (large, cut, not UTF-8,
// 200 messages).
#include <gtest/gtest.h>

#include <algorithm>

#include "core/codex/CodexSessionIndexer.h"
#include "core/codex/CodexTranscriptDisplay.h"
#include "core/util/ISO8601.h"
#include "tests/support/CodexFixtureHome.h"

namespace vantrel {
namespace {

using namespace test::codexFixture;
using test::CodexHome;
using test::joinLines;
using test::kCodexFixtureEpoch;

std::string iso(std::int64_t seconds) {
  return VantrelISO8601::format(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
}

const CodexSessionSummary* byId(const std::vector<CodexSessionSummary>& sessions, const std::string& id) {
  auto found = std::find_if(sessions.begin(), sessions.end(), [&](const auto& s) { return s.id == id; });
  return found == sessions.end() ? nullptr : &*found;
}

class CodexScanTest : public ::testing::Test {
 protected:
  CodexScanTest() { test::writeStandardCodexHome(home_); }
  CodexSessionIndexer snapshotIndexer() const { return {home_.sessions().string(), {}, 32, 65536, false}; }
  CodexHome home_;
};

TEST_F(CodexScanTest, FindsSessionFilesAtAnyDepthOnly) {
  std::vector<std::string> files = CodexSessionIndexer::sessionFiles(home_.sessions().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files.size(), 6u);
  const std::string root = home_.sessions().string();
  for (const auto& file : files) {
    EXPECT_TRUE(file.ends_with(".jsonl") && file.substr(root.size()).find("/.") == std::string::npos) << file;
  }
  home_.write(".codex/sessions/x.jsonl/inside.jsonl", "{}\n");
  std::error_code ignored;
  std::filesystem::create_symlink("/etc/hostname", home_.sessions() / "link.jsonl", ignored);
  EXPECT_EQ(CodexSessionIndexer::sessionFiles(home_.sessions().string()).size(), 7u);
  EXPECT_TRUE(CodexSessionIndexer::sessionFiles((home_.path() / "missing").string()).empty());
  CodexSessionIndexer onlyAdditional((home_.path() / "missing").string(), {home_.archived().string()}, 32, 65536,
                                     false);
  EXPECT_EQ(onlyAdditional.recentSessionSummaries({}, {}).size(), 2u);
}

TEST_F(CodexScanTest, SessionIds) {
  EXPECT_EQ(CodexSessionIndexer::sessionId("rollout-abcdefab-cdef-abcd-efab-cdefabcdefab"),
            "abcdefab-cdef-abcd-efab-cdefabcdefab");
  EXPECT_EQ(CodexSessionIndexer::sessionId("rollout-ABCDEFAB-cdef-abcd-efab-cdefabcdefab"),
            "rollout-ABCDEFAB-cdef-abcd-efab-cdefabcdefab");
  EXPECT_EQ(CodexSessionIndexer::sessionId("x"), "x");
}

TEST_F(CodexScanTest, HeadersFromTheStandardHome) {
  auto sessions = snapshotIndexer().recentSessionSummaries({{kAlphaOlder, "  "}, {kBetaPinned, "From index"}},
                                                           {{kAlphaLogin, "2030-01-01T00:00:00.000Z"}});
  ASSERT_EQ(sessions.size(), 6u);
  EXPECT_EQ(sessions.front().id, kAlphaLogin);  // the update time from the index is the newest

  const CodexSessionSummary* login = byId(sessions, kAlphaLogin);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->title, "Fix the login bug in the web app");
  EXPECT_EQ(login->preview, "Fix the login bug in the web app");
  EXPECT_EQ(login->cwd, "/home/me/src/alpha");
  EXPECT_EQ(login->projectName, "alpha");
  EXPECT_EQ(login->createdAt, "2025-01-02T10:00:00.000Z");
  EXPECT_EQ(login->updatedAt, "2030-01-01T00:00:00.000Z");
  EXPECT_EQ(login->displayLabel, "Fix the login bug in the web app / alpha / cli");
  EXPECT_TRUE(login->messages.empty());

  const CodexSessionSummary* older = byId(sessions, kAlphaOlder);
  ASSERT_TRUE(older);
  EXPECT_EQ(older->title, "Add tests: for the parser");          // a blank override is ignored
  EXPECT_EQ(older->updatedAt, iso(kCodexFixtureEpoch + 86400));  // the file's time beats the lines'

  EXPECT_EQ(byId(sessions, kBetaPinned)->title, "From index");

  const CodexSessionSummary* subagent = byId(sessions, kBetaSubagent);
  ASSERT_TRUE(subagent);
  EXPECT_TRUE(subagent->isSubagent);
  EXPECT_EQ(subagent->parentThreadId, kBetaPinned);
  EXPECT_EQ(subagent->subagentDepth, 1);
  EXPECT_EQ(subagent->subagentRole, "reviewer");
  EXPECT_EQ(subagent->subagentNickname, "Rev");
  EXPECT_TRUE(subagent->displayLabel->ends_with(" / subagent"));
}

TEST_F(CodexScanTest, FilesThatSayNothing) {
  auto empty = home_.write(".codex/sessions/rollout-empty.jsonl", "", kCodexFixtureEpoch);
  auto summary = snapshotIndexer().parseSessionHeader(empty.string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->title, "rollout-empty");
  EXPECT_EQ(summary->createdAt, iso(kCodexFixtureEpoch));
  EXPECT_EQ(summary->updatedAt, iso(kCodexFixtureEpoch));
  EXPECT_FALSE(summary->preview);
  EXPECT_EQ(
      snapshotIndexer().parseSessionHeader((home_.sessions() / "gone.jsonl").string(), "Kept", std::nullopt)->title,
      "Kept");
  auto unnamed = home_.write(".codex/sessions/.jsonl", "{\"type\":\"session_meta\",\"payload\":{\"id\":\"x\"}}\n");
  EXPECT_FALSE(snapshotIndexer().parseTranscript(unnamed.string()));
  EXPECT_FALSE(snapshotIndexer().parseSessionHeader(unnamed.string(), std::nullopt, std::nullopt));
}

TEST_F(CodexScanTest, CutFirstLineTakesTheFastPath) {
  std::string meta =
      R"({"timestamp":"t","type":"session_meta","payload":{"id": "abc","cwd":"/Users/me/app","instructions":")" +
      std::string(8000, 'x') + "\"}}\n";
  auto file = home_.write(".codex/sessions/rollout-cut.jsonl", meta);
  CodexSessionIndexer indexer(home_.sessions().string(), {}, 32, 4096, false);
  auto summary = indexer.parseSessionHeader(file.string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->id, "abc");
  EXPECT_EQ(summary->cwd, "/Users/me/app");
  EXPECT_EQ(summary->projectName, "app");
}

TEST_F(CodexScanTest, TranscriptOfTheLoginSession) {
  CodexSessionIndexer indexer(home_.sessions().string(), {home_.archived().string()}, 2400, 4194304, true);
  auto files = CodexSessionIndexer::sessionFiles(home_.sessions().string());
  auto file =
      std::find_if(files.begin(), files.end(), [](const auto& f) { return f.find(kAlphaLogin) != std::string::npos; });
  ASSERT_NE(file, files.end());
  auto session = indexer.parseTranscript(*file);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->updatedAt, "2025-01-02T10:00:07.000Z");  // whole file read: the last line's time
  ASSERT_EQ(session->messages.size(), 2u);
  const auto& user = session->messages[0];
  EXPECT_EQ(user.id, "2025-01-02T10:00:03.000Z-user-3");
  EXPECT_EQ(user.text, "Fix the login bug\nin the web app");
  const auto& reply = session->messages[1];
  EXPECT_EQ(reply.role, "assistant");
  EXPECT_EQ(reply.text, "Fixed the login bug.");
  ASSERT_EQ(reply.tools.size(), 1u);
  EXPECT_EQ(reply.tools[0].id, "call-1");
  EXPECT_EQ(reply.tools[0].status, "completed");
  EXPECT_EQ(reply.tools[0].inputPreview, "git diff --stat / alpha");
  ASSERT_EQ(reply.changes.size(), 2u);
  EXPECT_EQ(reply.changes[0].source, "Tool");
  EXPECT_EQ(reply.changes[1].source, "Patch");
  EXPECT_EQ(reply.changes[1].fileChanges, (std::vector<CodexTranscriptFileChange>{{"src/login.ts", 2, 1, "update"}}));

  auto shown = collapsedForDisplay(session->messages);
  ASSERT_EQ(shown.size(), 2u);
  ASSERT_EQ(shown[1].changes.size(), 1u);
  EXPECT_EQ(shown[1].changes[0].source, "Patch");
}

TEST_F(CodexScanTest, FullScanSortsAndKeepsArchivedFlag) {
  CodexSessionIndexer archives(home_.archived().string(), {}, 48, 65536, false);
  auto sessions = archives.sessionSummaries();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].id, kAlphaArchived);
  EXPECT_TRUE(sessions[0].archived && sessions[1].archived);
  EXPECT_TRUE(sessions[0].messages.empty());
  EXPECT_EQ(archives.sessionSummaries(1).size(), 1u);
  EXPECT_TRUE(archives.sessionSummaries(0).empty());
}

// ---- generated files ----

std::string userLine(int i, const std::string& text) {
  return R"({"timestamp":"2025-03-01T00:00:)" + std::string(i < 10 ? "0" : "") + std::to_string(i % 60) +
         R"(.000Z","type":"event_msg","payload":{"type":"user_message","message":")" + text + R"("}})";
}

TEST(CodexGeneratedSessionTest, TwoHundredMessagesKeepTheFirstThreeAndTheLatest) {
  CodexHome home;
  std::vector<std::string> lines;
  for (int i = 1; i <= 200; ++i) {
    lines.push_back(R"({"type":"event_msg","payload":{"type":")" +
                    std::string(i % 2 ? "user_message" : "agent_message") + R"(","message":"message )" +
                    std::to_string(i) + R"("}})");
  }
  auto file = home.write(".codex/sessions/rollout-many.jsonl", joinLines(lines), kCodexFixtureEpoch);
  CodexSessionIndexer indexer(home.sessions().string(), {}, 2400, 4194304, true);
  auto session = indexer.parseTranscript(file.string());
  ASSERT_TRUE(session);
  ASSERT_EQ(session->messages.size(), 160u);
  EXPECT_EQ(session->messages[0].text, "message 1");
  EXPECT_EQ(session->messages[0].id, "line-0-user-0");
  EXPECT_EQ(session->messages[2].text, "message 3");
  EXPECT_EQ(session->messages[3].text, "message 44");
  EXPECT_EQ(session->messages.back().text, "message 200");
  EXPECT_EQ(session->createdAt, iso(kCodexFixtureEpoch));
}

TEST(CodexGeneratedSessionTest, LargeFileReadsBothEndsAndTakesTheFileTime) {
  CodexHome home;
  std::vector<std::string> lines{
      R"({"timestamp":"2025-03-01T00:00:00.000Z","type":"session_meta","payload":{"id":"big","cwd":"/w/big"}})",
      userLine(1, "first question")};
  const std::string filler(2000, 'f');
  for (int i = 0; i < 3000; ++i) {
    lines.push_back(
        R"({"timestamp":"2025-03-01T01:00:00.000Z","type":"event_msg","payload":{"type":"token_count","pad":")" +
        filler + std::to_string(i) + R"("}})");
  }
  lines.push_back(
      R"({"timestamp":"2025-03-02T00:00:00.000Z","type":"event_msg","payload":{"type":"agent_message","message":"last answer"}})");
  auto file = home.write(".codex/sessions/rollout-big.jsonl", joinLines(lines), kCodexFixtureEpoch + 5);
  CodexSessionIndexer indexer(home.sessions().string(), {}, 2400, 1 << 20, true);
  auto session = indexer.parseTranscript(file.string());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->id, "big");
  EXPECT_EQ(session->updatedAt, iso(kCodexFixtureEpoch + 5));
  ASSERT_EQ(session->messages.size(), 2u);
  EXPECT_EQ(session->messages[0].text, "first question");
  EXPECT_EQ(session->messages[1].text, "last answer");
}

TEST(CodexGeneratedSessionTest, NonUTF8BytesAreReplacedNotFatal) {
  CodexHome home;
  std::string lines = R"({"type":"session_meta","payload":{"id":"latin","cwd":"/w/caf)" + std::string("\xE9") +
                      R"("}})"
                      "\n" +
                      userLine(2, "ol\xE9 amigo") + "\n";
  auto file = home.write(".codex/sessions/rollout-latin.jsonl", lines, kCodexFixtureEpoch);
  CodexSessionIndexer indexer(home.sessions().string(), {}, 2400, 4194304, true);
  auto session = indexer.parseTranscript(file.string());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->id, "latin");
  EXPECT_EQ(session->cwd, "/w/caf\xEF\xBF\xBD");
  ASSERT_EQ(session->messages.size(), 1u);
  EXPECT_EQ(session->messages[0].text, "ol\xEF\xBF\xBD amigo");
}

TEST(CodexGeneratedSessionTest, ToolsAfterTheLastReplyCloseTheTranscript) {
  CodexHome home;
  auto file = home.write(
      ".codex/sessions/rollout-open.jsonl",
      joinLines(
          {userLine(1, "go"),
           R"({"type":"response_item","payload":{"type":"function_call","name":"exec_command","call_id":"c9"}})",
           R"({"type":"response_item","payload":{"type":"message","role":"developer","content":[{"type":"input_text","text":"hidden"}]}})",
           R"({"type":"event_msg","payload":{"type":"user_message","message":"<INSTRUCTIONS>x"}})"}),
      kCodexFixtureEpoch);
  CodexSessionIndexer indexer(home.sessions().string(), {}, 2400, 4194304, true);
  auto session = indexer.parseTranscript(file.string());
  ASSERT_TRUE(session);
  ASSERT_EQ(session->messages.size(), 2u);
  const auto& closing = session->messages[1];
  EXPECT_EQ(closing.role, "assistant");
  EXPECT_EQ(closing.text, "");
  EXPECT_EQ(closing.id, "2025-03-01T00:00:01.000Z-assistant-4");
  ASSERT_EQ(closing.tools.size(), 1u);
  EXPECT_EQ(closing.tools[0].status, "started");
}

}  // namespace
}  // namespace vantrel
