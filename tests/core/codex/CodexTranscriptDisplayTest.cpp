// A transcript collapsed for display: one assistant message per turn with
// the turn's tool activity and one change summary.
#include <gtest/gtest.h>

#include "core/codex/CodexTranscriptDisplay.h"

namespace vantrel {
namespace {

CodexTranscriptMessage message(std::string id, std::string role, std::string text,
                               std::optional<std::string> timestamp = std::nullopt,
                               std::vector<CodexToolActivity> tools = {},
                               std::vector<CodexTranscriptChangeSummary> changes = {}) {
  return {std::move(id), std::move(role), std::move(text), std::move(timestamp), std::move(changes), std::move(tools)};
}

CodexToolActivity tool(std::string id) { return {std::move(id), "n", "d", "c", "completed"}; }

CodexTranscriptChangeSummary change(std::string id, std::string source, std::vector<CodexTranscriptFileChange> files,
                                    std::int64_t filesChanged = 1) {
  return {std::move(id), "t", filesChanged, std::nullopt, std::nullopt, {}, std::move(files), std::move(source)};
}

std::vector<std::string> ids(const std::vector<CodexTranscriptMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.id);
  return out;
}

TEST(CodexTranscriptDisplayTest, DropsEmptyAndOrdersByTime) {
  auto shown = collapsedForDisplay({message("empty", "user", "::archive{}"),
                                    message("keep", "assistant", "::git-push{}", std::nullopt, {tool("t")}),
                                    message("late", "user", "late", "2025-01-02T10:00:05.250Z"),
                                    message("early", "user", "early", "2025-01-02T10:00:00Z")});
  EXPECT_EQ(ids(shown), (std::vector<std::string>{"keep", "early", "late"}));
  EXPECT_EQ(shown[0].text, "::git-push{}");
  EXPECT_TRUE(collapsedForDisplay({}).empty());
  auto third = collapsedForDisplay({message("a", "tool", "x"), message("b", "tool", "y")});
  EXPECT_EQ(ids(third), std::vector<std::string>{"b"});
}

TEST(CodexTranscriptDisplayTest, FoldsAssistantRuns) {
  auto shown = collapsedForDisplay(
      {message("U", "user", "u"), message("A1", "assistant", "a1", std::nullopt, {tool("t1"), tool("t2")}),
       message("A2", "assistant", "Done", std::nullopt, {tool("t2"), tool("t3")}), message("V", "user", "v")});
  ASSERT_EQ(ids(shown), (std::vector<std::string>{"U", "A2", "V"}));
  EXPECT_EQ(shown[1].text, "Done");
  ASSERT_EQ(shown[1].tools.size(), 3u);
  EXPECT_EQ(shown[1].tools[0].id, "t1");

  std::vector<CodexToolActivity> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(tool("t" + std::to_string(i)));
  auto tools = mergeDisplayTools(twenty, {});
  ASSERT_EQ(tools.size(), 16u);
  EXPECT_EQ(tools.front().id, "t4");
  CodexToolActivity updated = tool("t19");
  updated.status = "failed";
  EXPECT_EQ(mergeDisplayTools({updated}, tools).back().status, "completed");
}

TEST(CodexTranscriptDisplayTest, MergesPatchSummaries) {
  auto p1 = change("p1", "Patch", {{"a.txt", 1, 0, "update"}});
  auto p2 = change("p2", "patch", {{" a.txt ", 2, 1, std::nullopt}, {"b.txt", std::nullopt, std::nullopt, "add"}});
  auto merged = mergeDisplayChanges({p2}, {p1});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].id, "patch-batch-2-p1-p2");
  EXPECT_EQ(merged[0].title, "2 files changed");
  EXPECT_EQ(merged[0].files, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(merged[0].insertions, 3);
  EXPECT_EQ(merged[0].deletions, 1);
  EXPECT_EQ(merged[0].fileChanges[0], (CodexTranscriptFileChange{"a.txt", 3, 1, "update"}));
  EXPECT_EQ(merged[0].fileChanges[1], (CodexTranscriptFileChange{"b.txt", std::nullopt, std::nullopt, "add"}));

  auto p3 = change("p3", "Patch", {{"c.txt", 1, 1, std::nullopt}});
  auto again = mergeDisplayChanges({p3}, merged);
  EXPECT_EQ(again[0].id, "patch-batch-2-patch-batch-2-p1-p2-p3");
  EXPECT_EQ(again[0].filesChanged, 3);

  std::vector<CodexTranscriptChangeSummary> eleven;
  for (int i = 0; i < 11; ++i)
    eleven.push_back(change("e" + std::to_string(i), "Patch", {{"f" + std::to_string(i), 1, 0, std::nullopt}}));
  auto many = mergePatchChangeSummaries(eleven);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->filesChanged, 11);
  EXPECT_EQ(many->title, "11 files changed");
  EXPECT_EQ(many->files.size(), 8u);
  EXPECT_EQ(many->fileChanges.size(), 8u);

  auto bare = mergePatchChangeSummaries({change("x", "Patch", {}, 0), change("y", "Patch", {}, 0)});
  EXPECT_FALSE(bare);
}

TEST(CodexTranscriptDisplayTest, ChoosesTheMostInformativeSummary) {
  auto command = change("c", "Command", {{"a", 1, 1, std::nullopt}});
  auto patch = change("p", "Patch", {{"a", std::nullopt, std::nullopt, std::nullopt}});
  EXPECT_EQ(mergeDisplayChanges({patch}, {command})[0].id, "p");
  auto command2 = change("c2", "command", {{"a", 1, 1, std::nullopt}});
  EXPECT_EQ(mergeDisplayChanges({command2}, {command})[0].id, "c2");
  CodexTranscriptChangeSummary scored = change("s", "Tool", {{"a", 60, 60, std::nullopt}}, 2);
  scored.insertions = 60;
  scored.deletions = 60;
  EXPECT_EQ(changeSummaryScore(scored), 300000 + 10000 + 1000 + 200 + 99);
  EXPECT_EQ(mergeDisplayChanges({}, {command})[0].id, "c");
}

}  // namespace
}  // namespace vantrel
