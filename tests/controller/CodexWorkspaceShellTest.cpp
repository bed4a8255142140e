// The Codex workspace's frame as tables: orientation and paddings, the side
// column and panel widths, the status line's precedence, chips, the chat
// scroll and tab rules, the goal draft and panel actions, the summary and
// empty-state texts, the desktop tiles, and the shortcut sends with their
// pauses on the model's manual clock.
#include "controller/screens/CodexWorkspaceShell.h"

#include <gtest/gtest.h>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/AppProfiles.h"
#include "controller/screens/CodexProjectsPanel.h"
#include "tests/controller/AppProfileFixtures.h"

namespace vantrel::test {
namespace {

using std::chrono::milliseconds;

CodexSnapshot shellSnapshot(bool installed, bool running, bool focused) {
  CodexSnapshot s;
  s.appInstalled = installed;
  s.appRunning = running;
  s.appFocused = focused;
  return s;
}

WindowInfo shellWindow(std::optional<std::string> title, std::optional<bool> focused) {
  WindowInfo w;
  w.title = std::move(title);
  w.isFocused = focused;
  return w;
}

TEST(CodexWorkspaceShellTest, LandscapeOnlyWhenWiderThanHigh) {
  EXPECT_FALSE(codexWorkspaceLayout(800, 800, {}).landscape);
  EXPECT_FALSE(codexWorkspaceLayout(390, 844, {}).landscape);
  EXPECT_TRUE(codexWorkspaceLayout(801, 800, {}).landscape);
}

TEST(CodexWorkspaceShellTest, HeaderTopPaddingFollowsTheTopInset) {
  struct Case {
    bool landscape;
    double inset;
    double padding;
  };
  for (const auto& c : std::vector<Case>{{false, 0, 4},
                                         {false, 3, 5},
                                         {false, 10, 8},
                                         {false, 43, 8},
                                         {false, 44, 4},
                                         {false, 59, 4},
                                         {true, 0, 4},
                                         {true, -1, 4},
                                         {true, 20, 4},
                                         {true, 50, 6},
                                         {true, 100, 10},
                                         {true, 200, 10}}) {
    EXPECT_DOUBLE_EQ(codexHeaderTopPadding(c.landscape, c.inset), c.padding) << c.landscape << " " << c.inset;
  }
  const auto layout = codexWorkspaceLayout(390, 844, CodexSafeInsets{47, 0, 34, 5});
  EXPECT_DOUBLE_EQ(layout.headerTop, 4);
  EXPECT_DOUBLE_EQ(layout.headerLeading, 8);
  EXPECT_DOUBLE_EQ(layout.headerTrailing, 11);
  EXPECT_DOUBLE_EQ(layout.headerBottom, 6);
  EXPECT_DOUBLE_EQ(layout.actionsPanelTop, 52);
  EXPECT_DOUBLE_EQ(layout.actionsPanelTrailing, 15);
}

TEST(CodexWorkspaceShellTest, SideColumnPanelAndPreviewAreBounded) {
  EXPECT_DOUBLE_EQ(codexSideColumnWidth(900), 330);
  EXPECT_DOUBLE_EQ(codexSideColumnWidth(1100), 374);
  EXPECT_DOUBLE_EQ(codexSideColumnWidth(1280), 420);
  EXPECT_DOUBLE_EQ(codexSideColumnWidth(1400), 420);
  EXPECT_DOUBLE_EQ(codexActionsPanelWidth(250), 240);
  EXPECT_DOUBLE_EQ(codexActionsPanelWidth(300), 276);
  EXPECT_DOUBLE_EQ(codexActionsPanelWidth(400), 304);
  EXPECT_DOUBLE_EQ(codexLivePreviewHeight(true, 500), 260);
  EXPECT_DOUBLE_EQ(codexLivePreviewHeight(true, 800), 542);
  EXPECT_DOUBLE_EQ(codexLivePreviewHeight(false, 2000), 360);

  const auto wide = codexWorkspaceLayout(1280, 800, CodexSafeInsets{0, 0, 21, 0});
  EXPECT_DOUBLE_EQ(wide.sideColumnWidth, 420);
  EXPECT_DOUBLE_EQ(wide.sideColumnMaxHeight, 708);
  EXPECT_DOUBLE_EQ(wide.tabAreaBottom, 29);
  EXPECT_DOUBLE_EQ(codexWorkspaceLayout(1280, 800, {}).tabAreaBottom, 10);
  EXPECT_DOUBLE_EQ(codexWorkspaceLayout(390, 844, {}).sideColumnWidth, 0);
}

TEST(CodexWorkspaceShellTest, StatusLineTakesTheFirstRuleThatHolds) {
  struct Case {
    bool preparing;
    bool refreshing;
    std::optional<CodexSnapshot> snapshot;
    std::string text;
  };
  const std::vector<Case> cases = {
      {true, true, shellSnapshot(true, true, true), "Connecting and reading projects"},
      {false, true, shellSnapshot(true, true, true), "Reading desktop Codex state"},
      {false, false, std::nullopt, "Reading desktop Codex state"},
      {false, false, shellSnapshot(true, true, true), "Focused on your Mac"},
      {false, false, shellSnapshot(true, true, false), "Running on your Mac"},
      {false, false, shellSnapshot(true, false, true), "Installed and ready"},
      {false, false, shellSnapshot(false, false, true), "Codex not found on this Mac"},
  };
  for (const auto& c : cases) EXPECT_EQ(codexStatusLine(c.preparing, c.refreshing, c.snapshot), c.text);
  EXPECT_EQ(codexRefreshSymbol(true), "arrow.triangle.2.circlepath");
  EXPECT_EQ(codexRefreshSymbol(false), "arrow.clockwise");
}

TEST(CodexWorkspaceShellTest, ChipsMarkOnlyTheSelectedTab) {
  const auto chips = codexTabChips(CodexWorkspaceTab::sessions);
  ASSERT_EQ(chips.size(), 3u);
  EXPECT_EQ(chips[0].identifier, "codex-tab-chat");
  EXPECT_EQ(chips[0].title, "Chat");
  EXPECT_EQ(chips[0].value, "Not selected");
  EXPECT_EQ(chips[1].identifier, "codex-tab-sessions");
  EXPECT_EQ(chips[1].title, "Projects");
  EXPECT_EQ(chips[1].symbol, "folder");
  EXPECT_TRUE(chips[1].selected);
  EXPECT_EQ(chips[1].value, "Selected");
  EXPECT_EQ(chips[2].identifier, "codex-tab-live");
  EXPECT_FALSE(chips[2].selected);
}

TEST(CodexWorkspaceShellTest, ChatScrollsOnlyInTheChatTabAndOnChange) {
  CodexSessionSummary session;
  session.id = "a";
  const auto chat = codexChatScrollInputs(CodexWorkspaceTab::chat, std::nullopt, 0);
  EXPECT_EQ(codexChatScroll(std::nullopt, chat), CodexChatScroll::instant);
  EXPECT_EQ(codexChatScroll(chat, chat), CodexChatScroll::none);
  // Away from chat nothing scrolls; coming back does, animated.
  const auto projects = codexChatScrollInputs(CodexWorkspaceTab::sessions, std::nullopt, 0);
  EXPECT_EQ(codexChatScroll(chat, projects), CodexChatScroll::none);
  EXPECT_EQ(codexChatScroll(projects, chat), CodexChatScroll::animated);
  EXPECT_EQ(codexChatScroll(std::nullopt, projects), CodexChatScroll::none);
  // A selected conversation with no messages differs from none selected.
  const auto empty = codexChatScrollInputs(CodexWorkspaceTab::chat, session, 0);
  EXPECT_EQ(empty.messageCount, std::optional<std::size_t>(0));
  EXPECT_EQ(codexChatScroll(chat, empty), CodexChatScroll::animated);
  session.messages.resize(2);
  EXPECT_EQ(codexChatScroll(empty, codexChatScrollInputs(CodexWorkspaceTab::chat, session, 0)),
            CodexChatScroll::animated);
  EXPECT_EQ(codexChatScroll(chat, codexChatScrollInputs(CodexWorkspaceTab::chat, std::nullopt, 1)),
            CodexChatScroll::animated);
}

TEST(CodexWorkspaceShellTest, ANewSelectionBringsTheChatTab) {
  struct Case {
    std::optional<std::string> before;
    std::optional<std::string> after;
    CodexWorkspaceTab tab;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, "a", CodexWorkspaceTab::chat},
                                         {"a", "b", CodexWorkspaceTab::chat},
                                         {"a", "a", CodexWorkspaceTab::sessions},
                                         {"a", std::nullopt, CodexWorkspaceTab::sessions}}) {
    CodexWorkspaceState state;
    state.selectedTab = CodexWorkspaceTab::sessions;
    followSelectedConversation(state, c.before, c.after);
    EXPECT_EQ(state.selectedTab, c.tab) << c.before.value_or("-") << " " << c.after.value_or("-");
  }
}

TEST(CodexWorkspaceShellTest, GoalDraftAddsTheCommandOnce) {
  struct Case {
    std::string draft;
    std::string after;
  };
  for (const auto& c : std::vector<Case>{{"", "/goal "},
                                         {"  \n\t ", "/goal "},
                                         {"Fix it", "Fix it\n\n/goal "},
                                         {"keep /goal here", "keep /goal here"},
                                         {"A /Goal", "A /Goal\n\n/goal "}}) {
    CodexWorkspaceState state;
    state.draftPrompt = c.draft;
    state.selectedTab = CodexWorkspaceTab::live;
    draftGoalPrompt(state);
    EXPECT_EQ(state.draftPrompt, c.after);
    EXPECT_EQ(state.selectedTab, CodexWorkspaceTab::chat);
    EXPECT_TRUE(state.promptEditorFocused);
  }
}

TEST(CodexWorkspaceShellTest, PanelActionsCloseThePanelAndNameTheirShortcut) {
  struct Case {
    std::string_view title;
    std::optional<CodexShortcut> shortcut;
    CodexWorkspaceTab tab;
  };
  const std::vector<Case> cases = {
      {"New Codex Chat", CodexShortcut{"n", {"command"}}, CodexWorkspaceTab::sessions},
      {"Draft /goal", std::nullopt, CodexWorkspaceTab::chat},
      {"Find in Codex", CodexShortcut{"f", {"command"}}, CodexWorkspaceTab::sessions},
      {"Open Live Desktop", std::nullopt, CodexWorkspaceTab::live},
      {"Send Escape", CodexShortcut{"escape", {}}, CodexWorkspaceTab::sessions},
      {"Send Return", CodexShortcut{"return", {}}, CodexWorkspaceTab::sessions},
  };
  ASSERT_EQ(codexPanelButtons().size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(codexPanelButtons()[i].title, cases[i].title);
    CodexWorkspaceState state;
    state.selectedTab = CodexWorkspaceTab::sessions;
    state.codexActionsPresented = true;
    const auto action = codexPanelActionNamed(cases[i].title);
    ASSERT_TRUE(action);
    EXPECT_EQ(applyCodexPanelAction(state, *action), cases[i].shortcut) << cases[i].title;
    EXPECT_FALSE(state.codexActionsPresented);
    EXPECT_EQ(state.selectedTab, cases[i].tab) << cases[i].title;
  }
  EXPECT_FALSE(codexPanelActionNamed("Send Tab"));
  EXPECT_EQ(codexActionsButtonValue(true), "Open");
  EXPECT_EQ(codexActionsButtonValue(false), "Closed");
}

TEST(CodexWorkspaceShellTest, TextSizeChooserMarksTheStoredSizeOrMedium) {
  auto options = codexTextSizeOptions(codexTranscriptTextSize("huge"));
  ASSERT_EQ(options.size(), 4u);
  EXPECT_EQ(options[1].identifier, "codex-text-size-medium");
  EXPECT_TRUE(options[1].selected);
  EXPECT_EQ(options[1].symbol, "checkmark");
  EXPECT_EQ(options[0].symbol, "textformat.size");
  EXPECT_EQ(options[0].value, "Not selected");
  options = codexTextSizeOptions(codexTranscriptTextSize("extraLarge"));
  EXPECT_EQ(options[3].title, "XL");
  EXPECT_EQ(options[3].identifier, "codex-text-size-extraLarge");
  EXPECT_EQ(options[3].value, "Selected");
}

TEST(CodexWorkspaceShellTest, ArchivesSummaryCountsOnlyOnceLoaded) {
  auto project = [](std::int64_t count) {
    CodexProjectSummary p;
    p.id = "cwd:/p" + std::to_string(count);
    p.conversationCount = count;
    return p;
  };
  auto summary = [](bool loading, bool loaded, std::vector<CodexProjectSummary> archives) {
    CodexProjectsModelState model;
    model.archivesLoading = loading;
    model.archivesLoaded = loaded;
    model.archiveProjects = std::move(archives);
    return archivesSummaryText(model);
  };
  EXPECT_EQ(summary(false, false, {project(3)}), "Hidden until opened");
  EXPECT_EQ(summary(true, true, {project(3)}), "Loading");
  EXPECT_EQ(summary(false, true, {}), "0 archived conversations");
}

TEST(CodexWorkspaceShellTest, ChatTabTextsFollowTheSnapshotAndHistory) {
  CodexWorkspaceState state;
  EXPECT_TRUE(showsChatEmptyState(state, std::nullopt));
  EXPECT_FALSE(showsChatEmptyState(state, CodexSessionSummary{}));
  recordCommandEvent(state, "hi", true, std::chrono::system_clock::time_point{});
  EXPECT_FALSE(showsChatEmptyState(state, std::nullopt));

  EXPECT_EQ(chatEmptyStateMessage(std::nullopt), "Send a prompt or launch a new desktop project.");
  CodexSnapshot snapshot;
  EXPECT_EQ(chatEmptyStateMessage(snapshot), "Send a prompt or launch a new desktop project.");
  snapshot.recentSessions.push_back(CodexSessionSummary{});
  EXPECT_EQ(chatEmptyStateMessage(snapshot), "Pick a project or send a new prompt.");

  EXPECT_FALSE(projectsCardLoading(std::nullopt, false, false));
  EXPECT_TRUE(projectsCardLoading(std::nullopt, false, true));
  EXPECT_FALSE(projectsCardLoading(snapshot, true, true));
}

TEST(CodexWorkspaceShellTest, FocusedWindowTitleFallsBackOnlyForAMissingTitle) {
  struct Case {
    std::vector<WindowInfo> windows;
    std::string title;
  };
  const std::vector<Case> cases = {
      {{}, "No visible window"},
      {{shellWindow("One", false), shellWindow("Two", true), shellWindow("Three", std::nullopt)}, "Two"},
      {{shellWindow("One", false), shellWindow("", true)}, "No visible window"},
      {{shellWindow("One", false), shellWindow(std::nullopt, true)}, "One"},
      {{shellWindow("One", std::nullopt), shellWindow("Two", false)}, "One"},
      {{shellWindow(std::nullopt, false), shellWindow("Two", false)}, "No visible window"},
      {{shellWindow("", false)}, "No visible window"},
  };
  for (const auto& c : cases) {
    CodexSnapshot snapshot;
    snapshot.windows = c.windows;
    EXPECT_EQ(focusedWindowTitle(snapshot), c.title);
  }
  EXPECT_EQ(focusedWindowTitle(std::nullopt), "No visible window");
}

TEST(CodexWorkspaceShellTest, TilesShowTheMacAndItsWindows) {
  auto tile = codexMacTile(std::nullopt, std::nullopt, "Connecting and reading projects");
  EXPECT_EQ(tile.title, "Desktop");
  EXPECT_EQ(tile.detail, "Connecting and reading projects");
  EXPECT_EQ(tile.colour, CodexTileColour::accent);
  tile = codexMacTile(shellSnapshot(true, false, true), "Studio", "Installed and ready");
  EXPECT_EQ(tile.title, "Studio");
  EXPECT_EQ(tile.detail, "Codex focused");
  EXPECT_EQ(tile.colour, CodexTileColour::accent);
  EXPECT_EQ(codexMacTile(shellSnapshot(true, true, false), "Studio", "Running on your Mac").colour,
            CodexTileColour::green);

  EXPECT_EQ(codexWindowTile(std::nullopt).detail, "0 desktop windows");
  CodexSnapshot one;
  one.windows.push_back(shellWindow("Only", std::nullopt));
  const auto windowTile = codexWindowTile(one);
  EXPECT_EQ(windowTile.detail, "1 desktop windows");
  EXPECT_EQ(windowTile.title, "Only");
  EXPECT_EQ(windowTile.colour, CodexTileColour::blue);

  EXPECT_DOUBLE_EQ(codexWindowRowFillOpacity(shellWindow("a", true)), 0.12);
  EXPECT_DOUBLE_EQ(codexWindowRowFillOpacity(shellWindow("a", false)), 0.055);
  EXPECT_DOUBLE_EQ(codexWindowRowFillOpacity(shellWindow("a", std::nullopt)), 0.055);
}

class CodexShortcutSendTest : public ::testing::Test, protected LoggedProfileModel {};

// No Mac is selected: each step fails and the next still runs.
TEST_F(CodexShortcutSendTest, OpensTheAppThenPressesTheKeyAfterBothPauses) {
  const auto profile = appProfileWithId("codex");
  ASSERT_TRUE(profile);
  model_.spawn(sendCodexShortcut(model_, *profile, CodexShortcut{"escape", {}}));
  model_.spawn(sendCodexShortcut(model_, *profile, CodexShortcut{"n", {"command"}}));
  h_.poll();
  EXPECT_EQ(sent_, (std::vector<std::string>{"0 open_app", "0 open_app"}));
  runFor(milliseconds(360));
  EXPECT_EQ(sent_.size(), 2u);
  runFor(milliseconds(40));
  EXPECT_EQ(sent_, (std::vector<std::string>{"0 open_app", "0 open_app", "370 keyboard_shortcut 'escape' []",
                                             "370 keyboard_shortcut 'n' [command]"}));
}

}  // namespace
}  // namespace vantrel::test
