// The Codex chat tab's flows against the model's Codex part on a scripted
// session: the thread card's texts, starters and composer state, and what
// sending, a new chat and opening a conversation send and leave selected,
// also while an earlier request is still waiting.
#include "controller/screens/CodexFlows.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <set>

#include "controller/model/CodexPart.h"
#include "tests/controller/FakeCommandChannel.h"

namespace vantrel::test {
namespace {

CodexSessionSummary listedSession(const std::string& id, std::vector<std::string> messages = {}) {
  CodexSessionSummary out;
  out.id = id;
  out.title = id;
  out.sourcePath = "/home/u/.codex/sessions/" + id + ".jsonl";
  for (const auto& text : messages) {
    CodexTranscriptMessage message;
    message.id = id + "-" + text;
    message.role = "assistant";
    message.text = text;
    out.messages.push_back(message);
  }
  return out;
}

CodexProjectSummary listedProject(const std::string& path, std::vector<CodexSessionSummary> sessions) {
  CodexProjectSummary out;
  out.id = "cwd:" + path;
  out.name = path.substr(path.rfind('/') + 1);
  out.path = path;
  out.conversationCount = static_cast<std::int64_t>(sessions.size());
  out.updatedAt = "2026-01-01T00:00:00Z";
  out.sessions = std::move(sessions);
  return out;
}

// Commands of one type wait until the test lets them through, in order.
class GatedChannel : public FakeCommandChannel {
 public:
  std::string gatedType;
  std::vector<std::shared_ptr<asio::steady_timer>> gates;

  void release() {
    for (auto& gate : gates)
      if (gate) {
        gate->cancel();
        gate.reset();
        return;
      }
  }
  asio::awaitable<std::optional<RemoteCommand>> sendCommand(ControllerCommand command, std::string successMessage,
                                                            bool wait, int limit,
                                                            std::optional<std::string> summary) override {
    if (commandType(command) == gatedType) {
      auto gate = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                       asio::steady_timer::time_point::max());
      gates.push_back(gate);
      asio::error_code ignored;
      co_await gate->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    co_return co_await FakeCommandChannel::sendCommand(std::move(command), std::move(successMessage), wait, limit,
                                                       std::move(summary));
  }
};

class CodexFlowsTest : public ::testing::Test {
 protected:
  asio::io_context context;
  GatedChannel channel;
  CodexPart codex{channel.registrar, channel, channel.lastMessage};
  CodexWorkspaceState state;
  std::shared_ptr<CodexFlows> flows;
  // What the host hands back for a conversation load: the session with a message.
  std::set<std::string> loaded;

  CodexFlowsTest() {
    codex.printLine = [](const std::string&) {};
    CodexFlowModel model{
        codex.codexSnapshot,
        codex.selectedCodexSession,
        codex.codexArchiveProjects,
        codex.codexArchivesLoaded,
        codex.isCodexSessionLoading,
        [this](CodexAction action, bool refresh) { return codex.performCodexAction(std::move(action), refresh); },
        [this](CodexSessionSummary s) { return codex.openCodexConversation(std::move(s)); },
        [this](std::string text, bool submit) { return codex.sendCodexPrompt(std::move(text), submit); },
    };
    CodexFlowScreen screen{
        [this] { return state; },
        [this](const std::function<void(CodexWorkspaceState&)>& change) { change(state); },
        [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)); },
    };
    flows = std::make_shared<CodexFlows>(std::move(model), std::move(screen));
    channel.answer = [this](const FakeCommandChannel::Sent& sent) {
      if (sent.type != "codex_session") return FakeCommandChannel::succeeded({});
      const std::string id = *jsonObjectString(sent.payload, "sessionId");
      loaded.insert(id);
      return FakeCommandChannel::succeeded(
          {{"session", JSONValue::object(listedSession(id, {"transcript of " + id}).toJSONObject())}});
    };
    CodexSnapshot snapshot;
    snapshot.projects = {
        listedProject("/src/app", {listedSession("a"), listedSession("b"), listedSession("full", {"hello"})}),
        listedProject("/src/web", {listedSession("w")})};
    codex.codexSnapshot.set(snapshot);
  }

  void start(asio::awaitable<void> task) {
    asio::co_spawn(context, std::move(task), asio::detached);
    context.restart();
    context.poll();
  }
  void settle() {
    context.restart();
    context.poll();
  }
  void open(const CodexSessionSummary& s) { start(flows->finishOpen(s, flows->beginOpen(s))); }
  std::optional<std::string> selectedId() const {
    const auto& selected = codex.selectedCodexSession.peek();
    return selected ? std::optional<std::string>(selected->id) : std::nullopt;
  }
  std::vector<CodexAction> actions() const {
    std::vector<CodexAction> out;
    for (const auto& sent : channel.sent)
      if (sent.type == "codex_action") out.push_back(*CodexAction::fromJSONObject(sent.payload));
    return out;
  }
};

TEST(CodexFlowTexts, ThreadCardNamesTheThreadItsPlaceAndGoal) {
  const auto sub = [](std::optional<std::string> nickname, std::optional<std::string> role) {
    auto s = listedSession("s");
    s.isSubagent = true;
    s.subagentNickname = std::move(nickname);
    s.subagentRole = std::move(role);
    return s;
  };
  struct Case {
    const char* name;
    std::optional<CodexSessionSummary> session;
    std::string title;
    std::string subtitle;
  };
  auto mainInFolder = listedSession("m");
  mainInFolder.cwd = "/Users/me/src/tool/";
  auto emptyProjectName = mainInFolder;
  emptyProjectName.projectName = "";
  auto deep = sub("Ada", "code reviewer");
  deep.projectName = "app";
  deep.subagentDepth = 2;
  deep.parentThreadId = "0123456789abcdef0123456789abcdef0123";
  auto shortParent = sub(std::nullopt, std::nullopt);
  shortParent.parentThreadId = "abc";
  const Case cases[] = {
      {"none", std::nullopt, "Main chat", "No conversation selected. Pick a project chat or start a new one."},
      {"main in a folder", mainInFolder, "Main chat", "tool / primary Codex thread"},
      {"empty project name does not fall back", emptyProjectName, "Main chat", "primary Codex thread"},
      {"nickname wins over role", deep, "Subagent: Ada", "app / depth 2 / parent 01234567"},
      {"role title-cased", sub("", "code REVIEWER"), "Subagent: Code Reviewer", ""},
      {"neither", shortParent, "Subagent chat", "parent abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(threadKindTitle(c.session), c.title);
    EXPECT_EQ(threadSubtitle(c.session), c.subtitle);
  }

  const auto none = codexContextCard(std::nullopt);
  EXPECT_EQ(none.threadSymbol, "person.crop.circle");
  EXPECT_TRUE(none.showsGoalDraftButton);
  EXPECT_FALSE(none.goal);
  const auto subCard = codexContextCard(deep);
  EXPECT_TRUE(subCard.subagent);
  EXPECT_EQ(subCard.threadSymbol, "person.2.wave.2.fill");

  struct GoalCase {
    std::string status;
    std::optional<std::int64_t> tokens;
    bool complete;
    std::optional<std::string> tokensText;
  };
  const GoalCase goals[] = {{"complete", 1200, true, "1200 tokens"},
                            {"CoMpLeTe", std::nullopt, true, std::nullopt},
                            {"completed", 5, false, "5 tokens"},
                            {"active", std::nullopt, false, std::nullopt}};
  for (const auto& g : goals) {
    SCOPED_TRACE(g.status);
    auto withGoal = listedSession("g");
    CodexGoalSummary goal;
    goal.objective = "Ship it";
    goal.status = g.status;
    goal.tokensUsed = g.tokens;
    withGoal.goalSummary = goal;
    const auto card = codexContextCard(withGoal);
    EXPECT_FALSE(card.showsGoalDraftButton);
    ASSERT_TRUE(card.goal);
    EXPECT_EQ(card.goal->complete, g.complete);
    EXPECT_EQ(card.goal->statusTitle, g.complete ? "Goal complete" : "Active goal");
    EXPECT_EQ(card.goal->symbol, g.complete ? "checkmark.circle.fill" : "target");
    EXPECT_EQ(card.goal->objective, "Ship it");
    EXPECT_EQ(card.goal->tokensText, g.tokensText);
  }
}

TEST(CodexFlowTexts, StartersGoalDraftAndMediaMergeIntoTheDraft) {
  const auto starter = [](std::string_view id) {
    for (const auto& s : kCodexPromptShortcuts)
      if (s.id == id) return std::string(s.prompt);
    return std::string();
  };
  std::set<std::string_view> ids;
  for (const auto& s : kCodexPromptShortcuts) ids.insert(s.id);
  EXPECT_EQ(ids.size(), 9u);
  EXPECT_EQ(kCodexPromptShortcuts[0].id, "continue");
  EXPECT_EQ(kCodexPromptShortcuts[8].id, "ship");

  struct Case {
    const char* name;
    std::string draft;
    std::vector<std::string> applied;
    std::string expected;
  };
  const Case cases[] = {
      {"empty", "", {starter("review")}, starter("review")},
      {"blank", " \n\t\n ", {starter("continue")}, starter("continue")},
      {"words with trailing spaces", "fix this  ", {starter("ship")}, "fix this\n\n" + starter("ship")},
      {"goal keeps its space", "", {starter("goal")}, "/goal "},
      {"twice", "", {starter("polish"), starter("polish")}, starter("polish") + "\n\n" + starter("polish")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodexWorkspaceState state;
    state.draftPrompt = c.draft;
    for (const auto& prompt : c.applied) applyPromptStarter(state, prompt);
    EXPECT_EQ(state.draftPrompt, c.expected);
    EXPECT_FALSE(state.promptEditorFocused);
  }

  const std::pair<std::string, std::string> goalCases[] = {
      {"  \n", "/goal "}, {"do it", "do it\n\n/goal "}, {"/goal ship", "/goal ship"}, {"/Goal x", "/Goal x\n\n/goal "}};
  for (const auto& [draft, expected] : goalCases) {
    CodexWorkspaceState state;
    state.selectedTab = CodexWorkspaceTab::live;
    state.draftPrompt = draft;
    draftGoalPrompt(state);
    EXPECT_EQ(state.draftPrompt, expected) << draft;
    EXPECT_EQ(state.selectedTab, CodexWorkspaceTab::chat);
    EXPECT_TRUE(state.promptEditorFocused);
  }

  CodexWorkspaceState media;
  media.draftPrompt = "look\n";
  insertUploadedMediaPrompt(media, {});
  EXPECT_EQ(media.draftPrompt, "look\n");
  insertUploadedMediaPrompt(media, {"/Users/me/Uploads/a.jpg", "/Users/me/Uploads/b.mov"});
  EXPECT_EQ(media.draftPrompt,
            "look\n\nI uploaded these iPhone media files to this Mac. Please use the local file paths below:\n"
            "- /Users/me/Uploads/a.jpg\n- /Users/me/Uploads/b.mov");
}

TEST(CodexFlowTexts, ComposerEnablesClearAndSendByTheDraft) {
  const std::vector<CodexProjectSummary> projects = {listedProject("/src/app", {})};
  struct Case {
    const char* name;
    std::string draft;
    std::optional<std::string> newSessionProjectId;
    bool uploading;
    CodexComposerState expected;
  };
  const Case cases[] = {
      {"empty", "", std::nullopt, false, {true, false, false, false, true, "Send"}},
      {"blank can be cleared, not sent", "  \n", std::nullopt, false, {true, false, true, false, true, "Send"}},
      {"text", "hi", std::nullopt, true, {false, true, true, true, false, "Send"}},
      {"new chat", "hi", "cwd:/src/app", false, {false, true, true, true, true, "Start"}},
      {"new chat in a project the host dropped", "hi", "cwd:/gone", false, {false, true, true, true, true, "Send"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodexWorkspaceState state;
    state.draftPrompt = c.draft;
    state.newSessionProjectId = c.newSessionProjectId;
    EXPECT_EQ(codexComposerState(state, projects, c.uploading), c.expected);
  }

  CodexWorkspaceState state;
  state.draftPrompt = "keep";
  beginClipboardImport(state);
  EXPECT_EQ(state.clipboardImportMessage, "Reading the iPhone clipboard...");
  finishClipboardImport(state);
  EXPECT_EQ(state.clipboardImportMessage, "No text found on the iPhone clipboard.");
  EXPECT_TRUE(state.promptEditorFocused);
  EXPECT_EQ(state.draftPrompt, "keep");
  clearDraftPrompt(state);
  EXPECT_EQ(state.draftPrompt, "");
  EXPECT_FALSE(state.clipboardImportMessage);

  state.newSessionProjectId = "cwd:/src/app";
  EXPECT_EQ(newChatBanner(newSessionProject(state, projects)), (CodexNewChatBanner{"New chat in app", "/src/app"}));
  EXPECT_FALSE(newChatBanner(newSessionProject(state, {})));
}

TEST_F(CodexFlowsTest, SendGoesIntoTheOpenConversationOrStartsTheNewChat) {
  state.draftPrompt = "\n\n  fix the build \n";
  state.clipboardImportMessage = "No text found on the iPhone clipboard.";
  start(flows->sendDraftPrompt());
  ASSERT_EQ(actions().size(), 1u);
  EXPECT_EQ(actions()[0], CodexAction::sendPrompt("fix the build"));
  ASSERT_EQ(state.commandEvents.size(), 1u);
  EXPECT_EQ(state.commandEvents[0].prompt, "fix the build");
  EXPECT_TRUE(state.commandEvents[0].submitted);
  EXPECT_EQ(state.draftPrompt, "");
  EXPECT_EQ(state.clipboardImportMessage, "No text found on the iPhone clipboard.");

  flows->startNewChatInProject("cwd:/src/web");
  state.draftPrompt = "new thing";
  EXPECT_EQ(codexComposerState(state, flows->projects(), false).sendTitle, "Start");
  start(flows->sendDraftPrompt());
  ASSERT_EQ(actions().size(), 2u);
  EXPECT_EQ(actions()[1], CodexAction::startPrompt("new thing", "/src/web"));
  EXPECT_EQ(channel.waits.size(), 1u);  // the refresh after the action
  EXPECT_FALSE(state.newSessionProjectId);
  EXPECT_EQ(state.draftPrompt, "");
  EXPECT_EQ(codexComposerState(state, flows->projects(), false).sendTitle, "Send");

  // Blank: nothing recorded or sent.
  state.draftPrompt = " \n ";
  start(flows->sendDraftPrompt());
  EXPECT_EQ(actions().size(), 2u);
  EXPECT_EQ(state.commandEvents.size(), 1u);

  // Nine sends keep the last eight; an unreachable host still empties the draft.
  channel.answer = [](const auto&) { return std::optional<RemoteCommand>(); };
  for (int i = 0; i < 9; ++i) {
    state.draftPrompt = "prompt " + std::to_string(i);
    start(flows->sendDraftPrompt());
    EXPECT_EQ(state.draftPrompt, "");
  }
  ASSERT_EQ(state.commandEvents.size(), 8u);
  EXPECT_EQ(state.commandEvents.front().prompt, "prompt 1");
  EXPECT_EQ(state.commandEvents.back().prompt, "prompt 8");
}

TEST_F(CodexFlowsTest, TextTypedWhileTheSendWaitsSurvivesIt) {
  channel.gatedType = "codex_action";
  flows->startNewChatInProject("cwd:/src/app");
  state.draftPrompt = "first";
  start(flows->sendDraftPrompt());
  state.draftPrompt = "first and more";
  channel.release();
  settle();
  EXPECT_EQ(state.draftPrompt, "first and more");
  EXPECT_FALSE(state.newSessionProjectId);  // the new chat was started all the same

  // Unchanged apart from white space: emptied.
  state.draftPrompt = "second";
  start(flows->sendDraftPrompt());
  state.draftPrompt = "second\n";
  channel.release();
  settle();
  EXPECT_EQ(state.draftPrompt, "");

  // A second tap sends the same draft twice.
  state.draftPrompt = "twice";
  start(flows->sendDraftPrompt());
  start(flows->sendDraftPrompt());
  channel.release();
  channel.release();
  settle();
  EXPECT_EQ(actions().size(), 4u);
  EXPECT_EQ(state.commandEvents.size(), 4u);
  EXPECT_EQ(state.draftPrompt, "");
}

TEST_F(CodexFlowsTest, NewChatClearsTheConversationHistoryAndDraft) {
  codex.selectedCodexSession.set(listedSession("a"));
  state.draftPrompt = "old";
  state.selectedTab = CodexWorkspaceTab::sessions;
  recordCommandEvent(state, "sent", true, {});
  flows->startNewChatInProject("cwd:/src/app");
  flows->startNewChatInProject("cwd:/src/web");
  EXPECT_FALSE(codex.selectedCodexSession.peek());
  EXPECT_EQ(state.selectedCodexProjectId, "cwd:/src/web");
  EXPECT_EQ(state.newSessionProjectId, "cwd:/src/web");
  EXPECT_TRUE(state.commandEvents.empty());
  EXPECT_EQ(state.draftPrompt, "");
  EXPECT_EQ(state.selectedTab, CodexWorkspaceTab::chat);
  EXPECT_TRUE(state.promptEditorFocused);
  EXPECT_TRUE(channel.sent.empty());
}

TEST_F(CodexFlowsTest, OpeningResumesOnTheHostAndLoadsAnEmptyTranscript) {
  flows->startNewChatInProject("cwd:/src/app");
  state.selectedTab = CodexWorkspaceTab::sessions;
  open(listedSession("w"));
  EXPECT_FALSE(state.newSessionProjectId);
  EXPECT_EQ(state.selectedCodexProjectId, "cwd:/src/web");
  EXPECT_EQ(state.selectedTab, CodexWorkspaceTab::chat);
  EXPECT_EQ(channel.sentTypes(), (std::vector<std::string>{"codex_action", "codex_session"}));
  EXPECT_EQ(actions()[0], CodexAction::resumeSession("w"));
  ASSERT_EQ(selectedId(), "w");
  EXPECT_EQ(codex.selectedCodexSession.peek()->messages.size(), 1u);

  // A listed copy with messages: only the resume.
  channel.sent.clear();
  open(listedSession("full", {"hello"}));
  EXPECT_EQ(channel.sentTypes(), std::vector<std::string>{"codex_action"});
  EXPECT_EQ(selectedId(), "full");
  EXPECT_EQ(state.selectedCodexProjectId, "cwd:/src/app");

  // A conversation of a loaded archive selects its archived project; one no
  // list holds selects none.
  auto gone = listedSession("gone", {"bye"});
  gone.archived = true;
  auto archived = listedProject("/old/thing", {gone});
  archived.id = "archive:/old/thing";
  codex.codexArchiveProjects.set({archived});
  codex.codexArchivesLoaded.set(true);
  open(gone);
  EXPECT_EQ(state.selectedCodexProjectId, "archive:/old/thing");
  open(listedSession("elsewhere", {"hi"}));
  EXPECT_FALSE(state.selectedCodexProjectId);
}

TEST_F(CodexFlowsTest, TheLatestOfTwoOverlappingOpensWins) {
  channel.gatedType = "codex_session";
  open(listedSession("a"));
  ASSERT_EQ(channel.gates.size(), 1u);  // a's transcript is on its way
  open(listedSession("b"));
  EXPECT_EQ(selectedId(), "b");
  // a's transcript arrives for a conversation no longer selected.
  channel.release();
  settle();
  EXPECT_EQ(selectedId(), "b");
  // b's own load, skipped while a's ran, follows.
  ASSERT_EQ(channel.gates.size(), 2u);
  channel.release();
  settle();
  ASSERT_EQ(selectedId(), "b");
  EXPECT_EQ(codex.selectedCodexSession.peek()->messages.size(), 1u);
  EXPECT_EQ(loaded, (std::set<std::string>{"a", "b"}));

  // Two opens before either task ran: the earlier one resumes nothing.
  channel.gatedType.clear();
  channel.sent.clear();
  const auto first = listedSession("a");
  const auto second = listedSession("w");
  const auto firstOpen = flows->beginOpen(first);
  const auto secondOpen = flows->beginOpen(second);
  start(flows->finishOpen(second, secondOpen));
  start(flows->finishOpen(first, firstOpen));
  EXPECT_EQ(actions(), std::vector<CodexAction>{CodexAction::resumeSession("w")});
  EXPECT_EQ(selectedId(), "w");

  // A new chat while a load waits keeps no conversation selected.
  channel.gatedType = "codex_session";
  open(listedSession("b"));
  flows->startNewChatInProject("cwd:/src/app");
  channel.release();
  settle();
  EXPECT_FALSE(selectedId());
  EXPECT_EQ(state.newSessionProjectId, "cwd:/src/app");
}

}  // namespace
}  // namespace vantrel::test
