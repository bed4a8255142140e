// The Codex transcript as tables: which content the section shows, the
// message cards' headers and bodies, the tool cards' symbols, accents and
// statuses, the change cards' file rows, counts and more-files line, the
// undo and review actions on the workspace state, and the conversation
// labels the lists and the chat column share.
#include "controller/screens/CodexTranscript.h"

#include <gtest/gtest.h>

#include "controller/screens/CodexConversationLabels.h"
#include "core/util/ISO8601.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;

const auto kTranscriptNow = *VantrelISO8601::parse("2026-03-10T12:00:00Z");

CodexTranscriptMessage message(std::string id, std::string role, std::string text,
                               std::optional<std::string> timestamp = std::nullopt) {
  CodexTranscriptMessage m;
  m.id = std::move(id);
  m.role = std::move(role);
  m.text = std::move(text);
  m.timestamp = std::move(timestamp);
  return m;
}

CodexToolActivity tool(std::string category, std::string status, std::string id = "t1") {
  CodexToolActivity t;
  t.id = std::move(id);
  t.name = "exec";
  t.displayName = "Run tests";
  t.category = std::move(category);
  t.status = std::move(status);
  return t;
}

CodexSessionSummary conversation(std::string id, bool subagent = false) {
  CodexSessionSummary s;
  s.id = std::move(id);
  s.title = "Fix login";
  s.isSubagent = subagent;
  return s;
}

TEST(CodexTranscriptTest, ContentIsLoadingOnlyForTheConversationBeingFetched) {
  const auto shown = conversation("a");
  const std::vector<CodexTranscriptMessage> messages = {message("m1", "user", "hi")};
  const struct {
    const char* name;
    bool loading;
    std::optional<CodexSessionSummary> selected;
    std::vector<CodexTranscriptMessage> messages;
    CodexTranscriptContent content;
  } cases[] = {
      {"selected and loading hides its messages", true, shown, messages, CodexTranscriptContent::loading},
      {"selected and loading without messages", true, shown, {}, CodexTranscriptContent::loading},
      {"another conversation loading", true, conversation("b"), messages, CodexTranscriptContent::messages},
      {"loading with nothing selected", true, std::nullopt, {}, CodexTranscriptContent::empty},
      {"load finished", false, shown, messages, CodexTranscriptContent::messages},
      {"nothing to show", false, shown, {}, CodexTranscriptContent::empty},
  };
  for (const auto& c : cases) {
    const auto section = conversationTranscript(shown, c.messages, c.loading, c.selected, kTranscriptNow);
    EXPECT_EQ(section.content, c.content) << c.name;
    EXPECT_EQ(section.messages.size(), c.content == CodexTranscriptContent::messages ? c.messages.size() : 0u)
        << c.name;
  }
}

TEST(CodexTranscriptTest, HeaderNamesTheConversationOnlyWithMessagesAndBadgesItsThread) {
  const auto main = conversationTranscript(conversation("a"), {message("m1", "user", "hi")}, false, {}, kTranscriptNow);
  EXPECT_EQ(main.fromText, "from Fix login");
  EXPECT_EQ(main.badgeTitle, "Main");
  EXPECT_EQ(main.badgeColor, CodexColor::accent());

  const auto subagent = conversationTranscript(conversation("a", true), {}, false, {}, kTranscriptNow);
  EXPECT_EQ(subagent.fromText, std::nullopt);
  EXPECT_EQ(subagent.badgeTitle, "Subagent");
  EXPECT_EQ(subagent.badgeColor, kCodexOrange);
}

TEST(CodexTranscriptTest, MessageCardsShowRolesTimesAndCleanedText) {
  const struct {
    const char* role;
    bool isUser;
    const char* symbol;
    const char* name;
    CodexColor header;
  } roles[] = {
      {"user", true, "person.crop.circle.fill", "You", CodexColor::accent()},
      {"User", false, "sparkles", "Codex", CodexColor::white(0.64)},
      {"assistant", false, "sparkles", "Codex", CodexColor::white(0.64)},
      {"system", false, "sparkles", "Codex", CodexColor::white(0.64)},
  };
  for (const auto& r : roles) {
    const auto card = transcriptMessageRow(message("m", r.role, "text"), kTranscriptNow);
    EXPECT_EQ(card.isUser, r.isUser) << r.role;
    EXPECT_EQ(card.symbol, r.symbol) << r.role;
    EXPECT_EQ(card.name, r.name) << r.role;
    EXPECT_EQ(card.headerColor, r.header) << r.role;
    EXPECT_EQ(card.background, r.isUser ? CodexColor::accent(0.12) : CodexColor::white(0.045)) << r.role;
  }

  EXPECT_EQ(transcriptMessageRow(message("m", "user", "a", "2026-03-10T11:55:00Z"), kTranscriptNow).relativeTime,
            "5 min. ago");
  EXPECT_EQ(transcriptMessageRow(message("m", "user", "a", "2026-03-10T11:59:30.250Z"), kTranscriptNow).relativeTime,
            "29 sec. ago");
  EXPECT_EQ(transcriptMessageRow(message("m", "user", "a", "yesterday"), kTranscriptNow).relativeTime, std::nullopt);
  EXPECT_EQ(transcriptMessageRow(message("m", "user", "a"), kTranscriptNow).relativeTime, std::nullopt);

  // Directive tags are the app's, not the reader's.
  const auto cleaned =
      transcriptMessageRow(message("m", "assistant", "Done.\n::git-stage{cwd=\"/tmp/x\"}"), kTranscriptNow).displayText;
  EXPECT_EQ(cleaned.find("git-stage"), std::string::npos);
  EXPECT_NE(cleaned.find("Done."), std::string::npos);
}

TEST(CodexTranscriptTest, ToolCardsStartUnderTheHeaderWhenTheMessageHasNoText) {
  auto withText = message("m", "assistant", "Ran it");
  withText.tools = {tool("shell", "completed")};
  auto without = message("m", "assistant", "");
  without.tools = withText.tools;
  EXPECT_EQ(transcriptMessageRow(withText, kTranscriptNow).toolsTopPadding, 3);
  const auto bare = transcriptMessageRow(without, kTranscriptNow);
  EXPECT_EQ(bare.toolsTopPadding, 0);
  EXPECT_TRUE(bare.displayText.empty());
  ASSERT_EQ(bare.tools.size(), 1u);
}

TEST(CodexTranscriptTest, DetailStyleFollowsTheTextSize) {
  EXPECT_EQ(detailFont(CodexTranscriptTextSize::small), CodexTextStyle::caption2);
  EXPECT_EQ(detailFont(CodexTranscriptTextSize::medium), CodexTextStyle::caption);
  EXPECT_EQ(detailFont(CodexTranscriptTextSize::large), CodexTextStyle::callout);
  EXPECT_EQ(detailFont(CodexTranscriptTextSize::extraLarge), CodexTextStyle::body);
  EXPECT_EQ(detailFont(codexTranscriptTextSize("huge")), CodexTextStyle::caption);
}

TEST(CodexTranscriptTest, ToolCardsTakeSymbolAndAccentFromCategoryAndRedWhenFailed) {
  const CodexColor lookup = CodexColor::rgb(0.5, 0.78, 1.0);
  const CodexColor image = CodexColor::rgb(1.0, 0.58, 0.84);
  const CodexColor neutral = CodexColor::white(0.68);
  const struct {
    const char* category;
    const char* status;
    const char* symbol;
    CodexColor accent;
    const char* shownStatus;
  } cases[] = {
      {"shell", "completed", "terminal", CodexColor::rgb(0.58, 0.86, 1.0), "Completed"},
      {"edit", "completed", "pencil.and.scribble", kCodexStatusGreen, "Completed"},
      {"agent", "running", "person.2.wave.2.fill", kCodexOrange, "Running"},
      {"plan", "completed", "checklist", CodexColor::rgb(0.78, 0.86, 1.0), "Completed"},
      {"decision", "completed", "questionmark.bubble", CodexColor::rgb(0.98, 0.78, 0.42), "Completed"},
      {"goal", "completed", "target", CodexColor::accent(), "Completed"},
      {"goal", "Failed", "target", kCodexRed, "Failed"},
      {"plugin", "completed", "puzzlepiece.extension", CodexColor::rgb(0.7, 0.62, 1.0), "Completed"},
      {"automation", "completed", "clock.arrow.2.circlepath", CodexColor::rgb(1.0, 0.76, 0.36), "Completed"},
      {"image", "completed", "photo.on.rectangle.angled", image, "Completed"},
      {"media", "completed", "photo", image, "Completed"},
      {"research", "completed", "globe", lookup, "Completed"},
      {"browser", "completed", "safari", lookup, "Completed"},
      {"resource", "completed", "externaldrive", lookup, "Completed"},
      {"computer", "completed", "cursorarrow.click.2", CodexColor::rgb(0.0, 0.569, 1.0), "Completed"},
      {"tool-search", "completed", "magnifyingglass.circle", neutral, "Completed"},
      {"Shell", "completed", "wrench.and.screwdriver", neutral, "Completed"},
      {"", "completed", "wrench.and.screwdriver", neutral, "Completed"},
      {"shell", "ERROR", "terminal", kCodexRed, "Error"},
      {"other", "error", "wrench.and.screwdriver", kCodexRed, "Error"},
      {"shell", "failed to start", "terminal", CodexColor::rgb(0.58, 0.86, 1.0), "Failed To Start"},
      {"shell", "failure", "terminal", CodexColor::rgb(0.58, 0.86, 1.0), "Failure"},
      {"shell", "in_progress", "terminal", CodexColor::rgb(0.58, 0.86, 1.0), "In_progress"},
  };
  for (const auto& c : cases) {
    const auto card = toolActivityCard(tool(c.category, c.status));
    EXPECT_EQ(card.symbol, c.symbol) << c.category << " " << c.status;
    EXPECT_EQ(card.accent, c.accent) << c.category << " " << c.status;
    EXPECT_EQ(card.status, c.shownStatus) << c.category << " " << c.status;
    EXPECT_EQ(card.title, "Run tests");
  }
}

TEST(CodexTranscriptTest, ToolCardsLeaveOutEmptyPreviews) {
  auto t = tool("shell", "completed");
  EXPECT_EQ(toolActivityCard(t).inputPreview, std::nullopt);
  t.inputPreview = "";
  t.outputPreview = "";
  EXPECT_EQ(toolActivityCard(t).inputPreview, std::nullopt);
  EXPECT_EQ(toolActivityCard(t).outputPreview, std::nullopt);
  t.inputPreview = "npm test";
  t.outputPreview = "1\n2\n3\n4\n5";
  EXPECT_EQ(toolActivityCard(t).inputPreview, "npm test");
  EXPECT_EQ(toolActivityCard(t).outputPreview, "1\n2\n3\n4\n5");
}

CodexTranscriptChangeSummary summary(std::int64_t filesChanged, std::vector<std::string> paths, bool withCounts) {
  CodexTranscriptChangeSummary s;
  s.id = "c1";
  s.title = "Refactor parser";
  s.filesChanged = filesChanged;
  for (auto& path : paths) {
    if (withCounts) s.fileChanges.push_back({path, 1, 2, "modified"});
    s.files.push_back(std::move(path));
  }
  return s;
}

std::vector<std::string> numberedPaths(int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) paths.push_back("src/f" + std::to_string(i) + ".ts");
  return paths;
}

TEST(CodexTranscriptTest, ChangeCardsShowSixFilesAndCountTheRest) {
  const struct {
    const char* name;
    std::int64_t filesChanged;
    int listed;
    bool withCounts;
    std::size_t rows;
    std::optional<std::string> more;
  } cases[] = {
      {"nine of nine", 9, 9, true, 6, "+3 more files"},           {"seven of seven", 7, 7, true, 6, "+1 more file"},
      {"fewer changed than listed", 3, 5, true, 5, std::nullopt}, {"paths only", 2, 2, false, 2, std::nullopt},
      {"nothing listed", 4, 0, false, 0, std::nullopt},           {"six exactly", 6, 6, true, 6, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto card = changeSummaryCard(summary(c.filesChanged, numberedPaths(c.listed), c.withCounts));
    EXPECT_EQ(card.files.size(), c.rows) << c.name;
    EXPECT_EQ(card.moreFilesText, c.more) << c.name;
    for (const auto& row : card.files) {
      EXPECT_EQ(row.counts.has_value(), c.withCounts) << c.name;
      EXPECT_EQ(row.accessibilityLabel, "Review changes for " + row.path) << c.name;
    }
    if (!card.files.empty()) EXPECT_FALSE(card.files.back().dividerAfter) << c.name;
  }
}

TEST(CodexTranscriptTest, ChangeCardCountsShowZeroForAMissingHalf) {
  EXPECT_EQ(lineCountsLabel(12, std::nullopt), (CodexLineCounts{"+12", "-0"}));
  EXPECT_EQ(lineCountsLabel(std::nullopt, 4), (CodexLineCounts{"+0", "-4"}));
  EXPECT_EQ(lineCountsLabel(std::nullopt, std::nullopt), std::nullopt);
  auto s = summary(1, {"a.ts"}, false);
  s.insertions = 12;
  EXPECT_EQ(changeSummaryCard(s).counts, (CodexLineCounts{"+12", "-0"}));
  s.insertions.reset();
  EXPECT_EQ(changeSummaryCard(s).counts, std::nullopt);
}

TEST(CodexTranscriptTest, FileRowsShortenPathsAtTheFirstKnownFolder) {
  const struct {
    const char* path;
    const char* shown;
  } cases[] = {
      {"  /Users/me/repo/packages/core/src/a.ts\n", "packages/core/src/a.ts"},
      {"/srv/site/web/apps/x.ts", "apps/x.ts"},
      {"/Users/me/repo/README.md", "/Users/me/repo/README.md"},
      {"/r/scripts/x/docs/run.md", "docs/run.md"},
      {"/r/Apps/x.ts", "/r/Apps/x.ts"},
      {"apps/x.ts", "apps/x.ts"},
      {"/r/server/", "server/"},
  };
  for (const auto& c : cases) EXPECT_EQ(changeFileDisplayPath(c.path), c.shown) << c.path;
}

TEST(CodexTranscriptTest, NoDividerAfterAnyRowSharingTheLastRowsPath) {
  const auto card = changeSummaryCard(summary(3, {"a.ts", "b.ts", "b.ts"}, true));
  ASSERT_EQ(card.files.size(), 3u);
  EXPECT_TRUE(card.files[0].dividerAfter);
  EXPECT_FALSE(card.files[1].dividerAfter);
  EXPECT_FALSE(card.files[2].dividerAfter);
}

TEST(CodexTranscriptTest, UndoReplacesTheDraftAndReviewOnlySwitchesTab) {
  CodexWorkspaceState state;
  state.draftPrompt = "half-written";
  state.selectedTab = CodexWorkspaceTab::sessions;
  applyDraftUndoRequest(state, summary(2, {"a.ts", "b.ts"}, true));
  EXPECT_EQ(state.draftPrompt,
            "Please undo the code changes from this change summary: Refactor parser.\n\nFiles:\n- a.ts\n- b.ts");
  EXPECT_EQ(state.selectedTab, CodexWorkspaceTab::chat);
  EXPECT_TRUE(state.promptEditorFocused);

  // Only `files` is listed, however many.
  auto onlyChanges = summary(8, numberedPaths(8), false);
  onlyChanges.fileChanges = {{"other.ts", 1, 1, std::nullopt}};
  EXPECT_EQ(draftUndoRequest(onlyChanges).find("other.ts"), std::string::npos);
  EXPECT_NE(draftUndoRequest(onlyChanges).find("- src/f7.ts"), std::string::npos);
  EXPECT_EQ(draftUndoRequest(summary(0, {}, false)),
            "Please undo the code changes from this change summary: Refactor parser.");

  CodexWorkspaceState reviewed;
  reviewed.draftPrompt = "keep me";
  reviewChangesOnLiveDesktop(reviewed);
  EXPECT_EQ(reviewed.selectedTab, CodexWorkspaceTab::live);
  EXPECT_EQ(reviewed.draftPrompt, "keep me");
  EXPECT_FALSE(reviewed.promptEditorFocused);
}

TEST(CodexConversationLabelsTest, SubtitleJoinsFolderCountAndTime) {
  const auto make = [](std::string title, std::optional<std::string> projectPath, std::optional<std::string> cwd,
                       std::optional<std::int64_t> count, std::optional<std::string> updated) {
    CodexSessionSummary s;
    s.title = std::move(title);
    s.projectPath = std::move(projectPath);
    s.cwd = std::move(cwd);
    s.sessionCount = count;
    s.updatedAt = std::move(updated);
    return s;
  };
  const struct {
    const char* name;
    CodexSessionSummary session;
    const char* subtitle;
  } cases[] = {
      {"folder equal to the title", make("site", "/Users/me/work/site", std::nullopt, std::nullopt, std::nullopt), ""},
      {"folder", make("Landing page", "/Users/me/work/site", std::nullopt, std::nullopt, std::nullopt), "site"},
      {"project path wins", make("t", "/a/project", "/tmp/x", std::nullopt, std::nullopt), "project"},
      {"cwd", make("t", std::nullopt, "/tmp/x", std::nullopt, std::nullopt), "x"},
      {"trailing slash", make("t", std::nullopt, "/tmp/x/", std::nullopt, std::nullopt), "x"},
      {"no folder", make("t", std::nullopt, std::nullopt, std::nullopt, std::nullopt), ""},
      {"zero count", make("t", std::nullopt, std::nullopt, 0, std::nullopt), "0 conversations"},
      {"one count", make("t", std::nullopt, std::nullopt, 1, std::nullopt), "1 conversation"},
      {"time alone", make("t", std::nullopt, std::nullopt, std::nullopt, "2026-03-10T10:00:00Z"), "2 hours ago"},
      {"unreadable time", make("t", std::nullopt, std::nullopt, std::nullopt, "soon"), ""},
      {"all three", make("t", "/w/app", std::nullopt, 3, "2026-03-10T11:59:00.5Z"),
       "app / 3 conversations / 59 seconds ago"},
  };
  for (const auto& c : cases) EXPECT_EQ(conversationSubtitle(c.session, kTranscriptNow), c.subtitle) << c.name;
}

TEST(CodexConversationLabelsTest, BadgesMarkThreadAndGoal) {
  const auto badges = [](bool subagent, std::optional<std::int64_t> depth, std::optional<std::string> goal) {
    CodexSessionSummary s;
    s.isSubagent = subagent;
    s.subagentDepth = depth;
    if (goal) s.goalSummary = CodexGoalSummary{"ship it", *goal, std::nullopt};
    return conversationBadges(s);
  };
  const CodexCapsule main{"Main chat", "person.crop.circle", CodexCapsuleColor::accent};
  EXPECT_EQ(badges(false, 3, std::nullopt), (CodexConversationBadges{main, std::nullopt}));
  EXPECT_EQ(badges(true, 2, std::nullopt).thread,
            (CodexCapsule{"Subagent d2", "person.2.wave.2.fill", CodexCapsuleColor::orange}));
  EXPECT_EQ(badges(true, std::nullopt, std::nullopt).thread.title, "Subagent");
  const struct {
    const char* status;
    CodexCapsule goal;
  } goals[] = {
      {"complete", {"Goal complete", "target", CodexCapsuleColor::green}},
      {"COMPLETE", {"Goal complete", "target", CodexCapsuleColor::green}},
      {"Complete", {"Goal complete", "target", CodexCapsuleColor::green}},
      {"completed", {"Goal active", "target", CodexCapsuleColor::accent}},
      {"active", {"Goal active", "target", CodexCapsuleColor::accent}},
  };
  for (const auto& g : goals) EXPECT_EQ(badges(false, std::nullopt, g.status).goal, g.goal) << g.status;
}

TEST(CodexConversationLabelsTest, StatusLineSaysHowThePromptWentAndWhen) {
  const CodexCommandEvent sent{"e1", "hi", true, kTranscriptNow};
  const CodexCommandEvent pasted{"e2", "hi", false, kTranscriptNow + 90s};
  EXPECT_EQ(commandEventStatusLine(sent),
            (CodexCommandEventStatus{"paperplane.fill", "Sent to Codex", timeOfDayText(kTranscriptNow)}));
  EXPECT_EQ(commandEventStatusLine(pasted),
            (CodexCommandEventStatus{"doc.on.doc", "Pasted into Codex", timeOfDayText(kTranscriptNow + 90s)}));
  EXPECT_EQ(timeOfDayText(kTranscriptNow, "en_US", "UTC"), "12:00\u202fPM");
  EXPECT_EQ(timeOfDayText(kTranscriptNow + 90s, "de_DE", "Europe/Berlin"), "13:01");
}

}  // namespace
}  // namespace vantrel::test
