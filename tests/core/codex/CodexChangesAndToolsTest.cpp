// Change summaries from command, tool and patch output, and tool activity
// records from calls and outputs.
#include <gtest/gtest.h>

#include "core/codex/CodexSessionIndexer.h"

namespace vantrel {
namespace {

using FileChanges = std::vector<CodexTranscriptFileChange>;
const std::nullopt_t none = std::nullopt;

struct ChangeCase {
  const char* name;
  std::string text;
  std::optional<CodexTranscriptChangeSummary> summary;
};

CodexTranscriptChangeSummary expected(std::string id, std::int64_t files, std::optional<std::int64_t> plus,
                                      std::optional<std::int64_t> minus, FileChanges changes,
                                      std::string source = "Command") {
  std::vector<std::string> paths;
  for (const auto& change : changes) paths.push_back(change.path);
  return CodexTranscriptChangeSummary::make(std::move(id),
                                            files == 1 ? "1 file changed" : std::to_string(files) + " files changed",
                                            files, plus, minus, paths, changes, source);
}

FileChanges twelvePaths(std::vector<std::string>* lines) {
  FileChanges changes;
  for (int i = 0; i < 12; ++i) {
    std::string path = "src/f" + std::to_string(i) + ".txt";
    if (lines) lines->push_back("M " + path);
    if (i < 8) changes.push_back({path, none, none, none});
  }
  return changes;
}

class CodexChangeSummaryTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(CodexChangeSummaryTest, ReadsOutputText) {
  const ChangeCase& c = GetParam();
  EXPECT_EQ(CodexSessionIndexer::changeSummary(c.text, std::nullopt, 7, "Command"), c.summary);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, CodexChangeSummaryTest,
    ::testing::Values(ChangeCase{"diffstatBarAndTotals",
                                 " src/a.txt | 12 ++++++----\n 1 file changed, 6 insertions(+), 4 deletions(-)\n",
                                 expected("change-line-7-7", 1, 6, 4, {{"src/a.txt", 6, 4, none}})},
                      ChangeCase{"barAloneCountsItsSigns", " src/a.txt | 40 ++++++++----",
                                 expected("change-line-7-7", 1, none, none, {{"src/a.txt", 8, 4, none}})},
                      ChangeCase{"numstat", "10\t2\tsrc/b.txt",
                                 expected("change-line-7-7", 1, none, none, {{"src/b.txt", 10, 2, none}})},
                      ChangeCase{"numstatWithHyphensIsNoChange", "-\t-\tbin.dat", std::nullopt},
                      ChangeCase{"plusMinusLine", "lib/c.txt +3 -1",
                                 expected("change-line-7-7", 1, none, none, {{"lib/c.txt", 3, 1, none}})},
                      ChangeCase{"plusMinusWithoutPathSeparatorOrDot", "README +3 -1", std::nullopt},
                      ChangeCase{"updatedFileListEndsAtBlankLine",
                                 "Success. UPDATED THE FOLLOWING FILES:\nM app/main.txt\nA app/new.txt\n\nD old.txt\n",
                                 expected("change-line-7-7", 2, none, none,
                                          {{"app/main.txt", none, none, none}, {"app/new.txt", none, none, none}})},
                      ChangeCase{"zeroFilesChanged", "0 files changed", std::nullopt},
                      ChangeCase{"whiteSpaceOnly", " \r\n\t", std::nullopt},
                      ChangeCase{"twelveFilesKeepEight",
                                 [] {
                                   std::vector<std::string> lines{"12 files changed", "Updated the following files:"};
                                   twelvePaths(&lines);
                                   std::string text;
                                   for (auto& line : lines) text += line + "\n";
                                   return text;
                                 }(),
                                 expected("change-line-7-7", 12, none, none, twelvePaths(nullptr))},
                      ChangeCase{"repeatedPathTrimmedOnce", "a/x.txt +1 -1\n  a/x.txt   +5 -5\r\n",
                                 expected("change-line-7-7", 1, none, none, {{"a/x.txt", 1, 1, none}})},
                      ChangeCase{"quotedPathInBar", "\"my file.txt\" | 2 ++",
                                 expected("change-line-7-7", 1, none, none, {{"my file.txt", 2, none, none}})},
                      ChangeCase{"bracketedBarIsNoPath", "[progress] | ====", std::nullopt}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

TEST(CodexChangeSummaryTest, IdsUseTheTimestampWhenThereIsOne) {
  auto summary = CodexSessionIndexer::changeSummary("a.txt +1 -0", "2025-01-01T00:00:00Z", 3, "Tool");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->id, "change-2025-01-01T00:00:00Z-3");
  EXPECT_EQ(summary->source, "Tool");
}

TEST(CodexChangeSummaryTest, PatchEvents) {
  EXPECT_EQ(CodexSessionIndexer::unifiedDiffCounts("--- a/x\n+++ b/x\n@@ -1 +1,2 @@\n+one\n+two\n-gone\n ctx"),
            std::make_pair(std::int64_t{2}, std::int64_t{1}));
  auto changes = json::Document::parse(R"({"a.txt":{"type":"add"},"b.txt":"text"})");
  EXPECT_EQ(CodexSessionIndexer::patchFileChange("a.txt", changes.root()),
            (CodexTranscriptFileChange{"a.txt", none, none, "add"}));
  EXPECT_EQ(CodexSessionIndexer::patchFileChange("b.txt", changes.root()),
            (CodexTranscriptFileChange{"b.txt", none, none, none}));

  std::string twelve = R"({"type":"patch_apply_end","changes":{)";
  for (int i = 0; i < 12; ++i) {
    twelve += std::string(i ? "," : "") + "\"f" + (i < 10 ? "0" : "") + std::to_string(i) +
              R"(.txt":{"type":"update","unified_diff":"+a\n+b\n-c"})";
  }
  twelve += "}}";
  auto payload = json::Document::parse(twelve);
  auto summary = CodexSessionIndexer::patchChangeSummary(payload.root(), std::nullopt, 12);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->title, "8 files changed");
  EXPECT_EQ(summary->files.size(), 8u);
  EXPECT_EQ(summary->files.front(), "f00.txt");
  EXPECT_EQ(summary->insertions, 16);
  EXPECT_EQ(summary->deletions, 8);
  EXPECT_EQ(summary->id, "change-line-12-12");
  EXPECT_EQ(summary->source, "Patch");

  auto quiet = json::Document::parse(R"({"type":"patch_apply_end","stdout":"Done."})");
  EXPECT_FALSE(CodexSessionIndexer::patchChangeSummary(quiet.root(), std::nullopt, 1));
}

// ---- tool activity ----

TEST(CodexToolCatalogueTest, NamesCategoriesAndStatuses) {
  struct Case {
    const char* name;
    const char* display;
    const char* category;
  };
  const Case cases[] = {
      {"exec_command", "Shell", "shell"},
      {"read_file", "Read File", "tool"},
      {"mcp__github__get_issue", "Mcp Github Get Issue", "tool"},
      {"resume_agent", "Resume Agent", "agent"},
      {"browser_navigate", "Browser Navigate", "browser"},
      {"playwright_click", "Playwright Click", "browser"},
      {"websearch", "Websearch", "browser"},
      {"computer_use", "Computer Use", "computer"},
      {"click", "Click", "computer"},
      {"Click", "Click", "tool"},
      {"web.run", "Web research", "research"},
      {"browser.navigate", "Browser.navigate", "browser"},
      {"___", "", "tool"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodexSessionIndexer::toolDisplayName(c.name), c.display) << c.name;
    EXPECT_EQ(CodexSessionIndexer::toolCategory(c.name), c.category) << c.name;
  }
  EXPECT_EQ(CodexSessionIndexer::toolStatus("Success"), "completed");
  EXPECT_EQ(CodexSessionIndexer::toolStatus("ERROR"), "failed");
  EXPECT_EQ(CodexSessionIndexer::toolStatus("Running"), "Running");
  EXPECT_FALSE(CodexSessionIndexer::toolStatus(""));
}

TEST(CodexToolCatalogueTest, InputPreviews) {
  struct Case {
    const char* name;
    const char* payload;  // the whole payload; its "arguments" member is read
    std::optional<std::string> preview;
  };
  const Case cases[] = {
      {"exec_command", R"({"arguments":"{\"cmd\":\"ls   -la\\n\",\"workdir\":\"/Users/me/project\"}"})",
       "ls -la / project"},
      {"exec_command", R"({"arguments":"{\"workdir\":\"/Users/me/project\"}"})", "project"},
      {"exec_command", R"({"arguments":"{}"})", ""},
      {"exec_command", R"({"arguments":{"cmd":["ls"],"workdir":"/tmp/build"}})", "build"},
      {"spawn_agent", R"({"arguments":{"message":"Check the tests"}})", "agent / Check the tests"},
      {"update_plan", R"({"arguments":{"plan":[1,2,3]}})", "3 steps"},
      {"request_user_input", R"({"arguments":{"questions":[{"question":"Which branch?"},{"question":"x"}]}})",
       "2 questions / Which branch?"},
      {"mcp__docs__search", R"({"arguments":{"b":1,"a":1,"d":1,"c":1,"e":1}})", "Fields: a, b, c, d"},
      {"mcp__docs__search", R"({"arguments":{}})", std::nullopt},
      {"web.run", R"({"arguments":"two   words"})", "two words"},
      {"web.run", R"({"arguments":{}})", "Search, open, finance, weather, sports, or sources"},
      {"apply_patch", R"({})", "Patch edit"},
      {"tool_search_tool", R"({"arguments":{}})", std::nullopt},
      {"update_goal", R"({"arguments":{"status":"  done "}})", "  done "},
  };
  for (const Case& c : cases) {
    auto payload = json::Document::parse(c.payload);
    CodexMember arguments = payload.root().object().lookup("arguments");
    EXPECT_EQ(CodexSessionIndexer::toolInputPreview(c.name, arguments), c.preview) << c.name << " " << c.payload;
  }
  std::string longCommand(200, 'x');
  auto payload = json::Document::parse(R"({"cmd":")" + longCommand + R"("})");
  EXPECT_EQ(CodexSessionIndexer::toolInputPreview("exec_command", payload.root()), std::string(177, 'x') + "...");
}

TEST(CodexToolActivityTest, CallsOutputsAndMerging) {
  auto call = [](const char* text, std::optional<std::string> timestamp = std::nullopt) {
    auto document = json::Document::parse(text);
    return CodexSessionIndexer::toolCall(document.root(), timestamp, 12);
  };
  EXPECT_EQ(call(R"({"name":"exec_command"})", "T")->id, "T-tool-12");
  EXPECT_EQ(call(R"({"name":"exec_command"})")->id, "line-12-tool-12");
  EXPECT_EQ(call(R"({"name":"x","type":"custom_tool_call"})")->status, "completed");
  EXPECT_EQ(call(R"({"name":"x","type":"function_call"})")->status, "started");
  EXPECT_EQ(call(R"({"name":"x","status":"success"})")->status, "completed");
  EXPECT_FALSE(call(R"({"name":""})"));

  auto output = [](const char* text) {
    auto document = json::Document::parse(text);
    return CodexSessionIndexer::toolOutput(document.root(), "T2", 13);
  };
  EXPECT_EQ(output(R"({"output":"{\"output\":\"two\\nlines\"}"})").outputPreview, "two lines");
  EXPECT_EQ(output(R"({"output":"x Original token count: 512 y Chunk ID: ab_c-1 z"})").outputPreview, "x y z");
  EXPECT_EQ(output(R"({})").id, "T2-tool-output-13");

  struct StatusCase {
    const char* text;
    const char* status;
  };
  const StatusCase statuses[] = {{"Process exited with code 0", "completed"},
                                 {"process exited with code 2", "completed"},
                                 {"process exited with code 2: error", "failed"},
                                 {"process exited with code 12", "failed"},
                                 {R"({"exit_code":0,"error":"x"})", "completed"},
                                 {"success, no error", "completed"},
                                 {"it failed", "failed"}};
  for (const auto& s : statuses) EXPECT_EQ(CodexSessionIndexer::toolOutputStatus(s.text), s.status) << s.text;

  std::vector<CodexToolActivity> tools{
      *call(R"({"name":"exec_command","call_id":"c1","arguments":{"cmd":"ls"}})", "T1")};
  auto first = output(R"({"call_id":"c1","output":"error: boom"})");
  CodexSessionIndexer::mergeTool(tools, first);
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].name, "exec_command");
  EXPECT_EQ(tools[0].inputPreview, "ls");
  EXPECT_EQ(tools[0].status, "failed");
  EXPECT_EQ(tools[0].outputPreview, "error: boom");
  EXPECT_EQ(tools[0].timestamp, "T2");
  CodexToolActivity second{"c1", "tool_output", "Tool output", "tool", "completed"};
  CodexSessionIndexer::mergeTool(tools, second);
  EXPECT_EQ(tools[0].status, "completed");
  EXPECT_EQ(tools[0].outputPreview, "error: boom");
  CodexSessionIndexer::mergeTool(tools, output(R"({"output":"x"})"));
  EXPECT_EQ(tools.size(), 2u);
}

TEST(CodexToolActivityTest, TranscriptLimitsAndNewEntries) {
  CodexSessionIndexer indexer("/x", {}, 1, 4096, true);
  std::vector<CodexTranscriptMessage> messages;
  for (int i = 1; i <= 200; ++i) messages.push_back({"m" + std::to_string(i), "user", "text " + std::to_string(i)});
  auto limited = indexer.limitTranscript(messages);
  ASSERT_EQ(limited.size(), 160u);
  EXPECT_EQ(limited[2].id, "m3");
  EXPECT_EQ(limited[3].id, "m44");
  EXPECT_EQ(limited.back().id, "m200");

  CodexToolActivity tool{"t", "n", "d", "c", "s"};
  std::vector<CodexTranscriptMessage> repeats{{"a", "assistant", "same"},
                                              {"b", "user", "u"},
                                              {"c", "assistant", "same"},
                                              {"d", "assistant", "same", std::nullopt, {}, {tool}}};
  auto unique = indexer.limitTranscript(repeats);
  ASSERT_EQ(unique.size(), 3u);
  EXPECT_EQ(unique[2].id, "d");

  auto summary = [](const char* id) { return CodexTranscriptChangeSummary{id, "t", 1}; };
  auto fresh = CodexSessionIndexer::newChangeSummaries({summary("c1"), summary("c2"), summary("c1")}, {summary("c2")});
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].id, "c1");
}

}  // namespace
}  // namespace vantrel
