// The small readers of session files: typed members, text shapes, titles,
// labels, line windows, the fast path and goals.
#include <gtest/gtest.h>

#include "core/codex/CodexSessionIndexer.h"
#include "tests/support/CodexFixtureHome.h"

namespace vantrel {
namespace {

using test::CodexHome;

const CodexSessionIndexer kIndexer("/nowhere", {}, 32, 65536, true);

struct Parsed {
  json::Document document;
  json::ValueReader value() const { return document.root(); }
  CodexMember at(const char* key) const { return value().object().lookup(key); }
};
Parsed parsed(std::string_view text) { return {json::Document::parse(text)}; }

TEST(CodexPayloadReadersTest, IntegersDoublesAndToolOutput) {
  Parsed p = parsed(R"({"i":5,"f":5.0,"g":5.9,"n":-5.9,"big":9007199254740992,"t":true,"s":"5",)"
                    R"("d":"2.5","ds":" 2.5","json":"{\"output\":\"\"}","arr":"[1]","empty":"","num":3})");
  EXPECT_EQ(CodexSessionIndexer::integerValue(p.at("i")), 5);
  EXPECT_EQ(CodexSessionIndexer::integerValue(p.at("f")), 5);
  EXPECT_EQ(CodexSessionIndexer::integerValue(p.at("g")), 5);
  EXPECT_EQ(CodexSessionIndexer::integerValue(p.at("n")), -5);
  EXPECT_FALSE(CodexSessionIndexer::integerValue(p.at("big")));
  EXPECT_FALSE(CodexSessionIndexer::integerValue(p.at("t")));
  EXPECT_FALSE(CodexSessionIndexer::integerValue(p.at("s")));
  EXPECT_EQ(CodexSessionIndexer::doubleValue(p.at("d")), 2.5);
  EXPECT_FALSE(CodexSessionIndexer::doubleValue(p.at("ds")));
  EXPECT_EQ(CodexSessionIndexer::doubleValue(p.at("i")), 5.0);
  EXPECT_EQ(CodexSessionIndexer::toolOutputText(p.at("json")), "");
  EXPECT_EQ(CodexSessionIndexer::toolOutputText(p.at("arr")), "[1]");
  EXPECT_FALSE(CodexSessionIndexer::toolOutputText(p.at("empty")));
  EXPECT_FALSE(CodexSessionIndexer::toolOutputText(p.at("num")));
}

TEST(CodexPayloadReadersTest, ContentText) {
  Parsed p =
      parsed(R"({"mixed":[{"type":"input_text","text":"a"},{"type":"image","text":"x"},{"type":"text","text":"b"},)"
             R"({"text":"no type"}],"strings":["a"],"blank":[{"type":"text","text":"  "}]})");
  EXPECT_EQ(kIndexer.contentText(p.at("mixed"), true), "a\nb");
  EXPECT_EQ(kIndexer.contentText(p.at("mixed"), false), "a b");
  EXPECT_FALSE(kIndexer.contentText(p.at("strings"), false));
  EXPECT_FALSE(kIndexer.contentText(p.at("blank"), true));
}

TEST(CodexPayloadReadersTest, TextShapes) {
  const std::string long4001(4001, 'x');
  auto preview = kIndexer.previewText(long4001);
  ASSERT_TRUE(preview);
  EXPECT_EQ(*preview, std::string(3997, 'x') + "...");
  EXPECT_EQ(kIndexer.previewText(std::string(4000, 'x')), std::string(4000, 'x'));
  EXPECT_EQ(kIndexer.previewText("  a \t\n b  "), "a b");
  EXPECT_EQ(kIndexer.transcriptText("a\r\nb\rc"), "a\nb\nc");
  EXPECT_EQ(kIndexer.transcriptText(std::string(20001, 'y')), std::string(19996, 'y') + "\n...");
  // Cuts count user-perceived characters: each "é" written as e and a
  // combining accent is one.
  std::string accented;
  for (int i = 0; i < 4001; ++i) accented += "e\xCC\x81";
  auto cut = kIndexer.previewText(accented);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 3997 * 3 + 3);
  EXPECT_EQ(CodexSessionIndexer::compactPreview(std::string(180, 'z')), std::string(180, 'z'));
  EXPECT_EQ(CodexSessionIndexer::compactPreview(std::string(181, 'z')), std::string(177, 'z') + "...");
}

TEST(CodexPayloadReadersTest, Titles) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> title;
  };
  const Case cases[] = {
      {"## Fix the parser:\nmore", "Fix the parser"},
      {"------", std::nullopt},
      {std::string(73, 'a'), std::string(69, 'a') + "..."},
      {std::string(72, 'a'), std::string(72, 'a')},
      {"\nfirst line empty", std::nullopt},
      {"* list   item *", "list item"},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(CodexSessionIndexer::titleFromText(c.text), c.title) << c.text.value_or("-");
  EXPECT_EQ(CodexSessionIndexer::sessionDisplayLabel("Fix", "/Users/me/app", std::nullopt), "Fix / app");
  EXPECT_EQ(CodexSessionIndexer::sessionDisplayLabel("", std::nullopt, std::nullopt), "");
  EXPECT_EQ(CodexSessionIndexer::sessionDisplayLabel("T", "/w", "subagent"), "T / w / subagent");
  EXPECT_EQ(CodexSessionIndexer::fallbackTitle(std::nullopt, "/a/rollout-1.jsonl"), "rollout-1");
  EXPECT_EQ(CodexSessionIndexer::fallbackTitle("/a/app/", "/a/x.jsonl"), "app");
}

TEST(CodexPayloadReadersTest, QuotedValueAndFastPath) {
  EXPECT_EQ(CodexSessionIndexer::quotedValue(kMetaIdPattern, R"({"id":"abc","x":1})"), "abc");
  EXPECT_FALSE(CodexSessionIndexer::quotedValue(kMetaIdPattern, R"({"id":12})"));
  const std::string cut =
      R"({"timestamp":"t","type":"session_meta","payload":{"id": "abc","cwd":"/Users/me/app","instr)";
  auto meta = CodexSessionIndexer::sessionMetaFastPath(cut);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->id, "abc");
  EXPECT_EQ(meta->cwd, "/Users/me/app");
  EXPECT_FALSE(meta->source);
  EXPECT_FALSE(CodexSessionIndexer::sessionMetaFastPath(R"({"type": "session_meta","id":"abc")"));
}

TEST(CodexPayloadReadersTest, GoalsSourcesAndInjectedContext) {
  Parsed goal = parsed(R"({"objective":"Ship","tokenBudget":"x","token_budget":100,"createdAt":0})");
  auto summary = CodexSessionIndexer::goalSummary(goal.value(), "fallback");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->tokenBudget, 100);
  EXPECT_EQ(summary->status, "active");
  EXPECT_EQ(summary->createdAt, "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(summary->updatedAt, "fallback");
  EXPECT_FALSE(CodexSessionIndexer::goalSummary(parsed(R"({"objective":"   "})").value(), std::nullopt));

  Parsed call = parsed(R"({"type":"response_item","payload":{"type":"function_call","name":"create_goal",)"
                       R"("arguments":"{\"objective\":\"Ship\",\"token_budget\":5000,\"tokenBudget\":7000}"}})");
  auto created = CodexSessionIndexer::goalFromEvent(call.value(), "T1");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->tokenBudget, 5000);
  Parsed output = parsed(R"({"type":"response_item","payload":{"type":"function_call_output",)"
                         R"("output":"{\"goal\":{\"objective\":\"Ship v2\",\"status\":\"complete\"}}"}})");
  auto updated = CodexSessionIndexer::goalFromEvent(output.value(), "T2");
  ASSERT_TRUE(updated);
  CodexGoalSummary withCreation = *created;
  withCreation.createdAt = "C";
  CodexGoalSummary merged = CodexSessionIndexer::mergeGoal(withCreation, *updated);
  EXPECT_EQ(merged, (CodexGoalSummary{"Ship v2", "complete", 5000, std::nullopt, std::nullopt, "C", "T2"}));

  Parsed sources = parsed(R"({"object":{"subagent":{"thread_spawn":{"parent_thread_id":"P","depth":1,"agent_role":"R",)"
                          R"("agent_nickname":"N"}}},"string":{"subagent":"x"},"empty":""})");
  EXPECT_EQ(CodexSessionIndexer::subagentInfo(sources.at("object")),
            (CodexSessionIndexer::SubagentInfo{true, "P", 1, "R", "N"}));
  EXPECT_EQ(CodexSessionIndexer::sourceLabel(sources.at("object")), "subagent");
  EXPECT_FALSE(CodexSessionIndexer::subagentInfo(sources.at("string")).isSubagent);
  EXPECT_EQ(CodexSessionIndexer::sourceLabel(sources.at("string")), "subagent");
  EXPECT_FALSE(CodexSessionIndexer::sourceLabel(sources.at("empty")));

  for (const char* injected : {"  <environment_context>x", "# AGENTS.md instructions for /w", "<INSTRUCTIONS>",
                               "AGENTS.md instructions", "a ### Skill roots b ### Available skills"}) {
    EXPECT_TRUE(CodexSessionIndexer::isInjectedContext(injected)) << injected;
  }
  EXPECT_FALSE(CodexSessionIndexer::isInjectedContext("### Skill roots only"));
  Parsed members = parsed(R"({"empty":"","number":4})");
  EXPECT_FALSE(kIndexer.shapedText(members.at("empty"), CodexSessionIndexer::Shape::preview));
  EXPECT_FALSE(kIndexer.shapedText(members.at("number"), CodexSessionIndexer::Shape::transcript));
}

TEST(CodexPayloadReadersTest, SessionListOrder) {
  CodexSessionSummary pinnedOld{"a", "zeta"};
  pinnedOld.pinned = true;
  CodexSessionSummary newer{"b", "Beta"};
  newer.updatedAt = "2025-02";
  CodexSessionSummary sameTime{"c", "alpha"};
  sameTime.updatedAt = "2025-02";
  EXPECT_TRUE(codexSessionListPrecedes(pinnedOld, newer));
  EXPECT_TRUE(codexSessionListPrecedes(sameTime, newer));
  EXPECT_FALSE(codexSessionListPrecedes(newer, sameTime));
  CodexSessionSummary undated{"d", "aaa"};
  EXPECT_TRUE(codexSessionListPrecedes(newer, undated));
}

// ---- line windows ----

struct WindowCase {
  const char* name;
  std::string content;
  std::int64_t lines;
  std::int64_t bytes;
  std::vector<std::string> head;
  bool headTruncated;
  std::vector<std::string> tail;
  bool tailTruncated;
};

std::string numbered(int count, std::size_t width) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    std::string line = "line-" + std::to_string(i);
    line.resize(width, '.');
    text += line + "\n";
  }
  return text;
}

std::vector<std::string> names(int from, int to, std::size_t width) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) {
    std::string line = "line-" + std::to_string(i);
    line.resize(width, '.');
    out.push_back(line);
  }
  return out;
}

class CodexLineWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(CodexLineWindowTest, ReadsWithinTheCaps) {
  const WindowCase& c = GetParam();
  CodexHome home;
  auto file = home.write("f.jsonl", c.content);
  CodexSessionIndexer indexer(home.path().string(), {}, c.lines, c.bytes, true);
  CodexLineWindow head = indexer.headLines(file.string());
  CodexLineWindow tail = indexer.tailLines(file.string());
  EXPECT_EQ(head.lines, c.head);
  EXPECT_EQ(head.truncated, c.headTruncated);
  EXPECT_EQ(tail.lines, c.tail);
  EXPECT_EQ(tail.truncated, c.tailTruncated);
}

// 100 lines of 99 bytes and a line feed: 10,000 bytes.
const std::string kHundredLines = numbered(100, 99);
// 10,002 bytes: a window of 4,096 from the end starts at byte 5,906, the
// second byte of the third "é".
const std::string kMultiByteStart = [] {
  std::string text(5900, 'a');
  text += "\n\xC3\xA9\xC3\xA9\xC3\xA9\n" + numbered(3, 20) + std::string(4030, 'b') + "\n";
  return text;
}();

INSTANTIATE_TEST_SUITE_P(
    Windows, CodexLineWindowTest,
    ::testing::Values(
        WindowCase{"smallFileWholeAndOnce", numbered(10, 10), 32, 65536, names(0, 10, 10), false, names(0, 10, 10),
                   false},
        WindowCase{"lineCapKeepsFirstAndLast", numbered(10, 10), 3, 65536, names(0, 3, 10), true, names(7, 10, 10),
                   false},
        WindowCase{"byteCapCutsTheLastHeadLineAndDropsTheCutTailLine", kHundredLines, 100, 4096,
                   [] {
                     auto lines = names(0, 40, 99);
                     lines.push_back(std::string("line-40").append(96 - 7, '.'));
                     return lines;
                   }(),
                   true, names(60, 100, 99), true},
        WindowCase{"emptyFile", "", 32, 65536, {}, false, {}, false},
        WindowCase{"carriageReturnsAndBlankLines", "a\r\n\r\n\nb\r\n", 32, 65536, {"a", "b"}, false, {"a", "b"}, false},
        WindowCase{"tailStartingInsideACharacterKeepsItsLines",
                   kMultiByteStart,
                   32,
                   4096,
                   {std::string(4096, 'a')},
                   true,
                   [] {
                     auto lines = names(0, 3, 20);
                     lines.push_back(std::string(4030, 'b'));
                     return lines;
                   }(),
                   true},
        WindowCase{"invalidUTF8HeadIsReplacedTailIsDropped",
                   "ok\n\xFF\xFEx\n",
                   32,
                   65536,
                   {"ok", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
                   false,
                   {},
                   false}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

TEST(CodexLineWindowTest, CapsHaveFloors) {
  CodexSessionIndexer indexer("/x", {}, 0, 100, false);
  EXPECT_EQ(indexer.maxLinesPerSessionFile(), 1);
  EXPECT_EQ(indexer.maxBytesPerSessionFile(), 4096);
}

}  // namespace
}  // namespace vantrel
