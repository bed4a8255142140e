// The transcript area on a real model, offscreen, with a conversation that
// holds raw HTML, tool calls and a patch: its cards and capsules, the
// loading row while it is fetched, text that is only ever plain, links that
// open through the opener only as web or mail addresses, the change card's
// buttons on the workspace state, the text size, and the sent-prompt bubble.
#include <gtest/gtest.h>

#include <QPointer>
#include <functional>

#include "controller/screens/CodexConversationLabels.h"
#include "controller/ui/CodexTranscriptObject.h"
#include "controller/ui/CodexWorkspaceObject.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/controller/ui/RecordingLinkOpener.h"
#include "tests/controller/ui/SectionView.h"

namespace vantrel::test {
namespace {

constexpr const char* kRawHTML =
    "<b>bold</b> <img src=\"http://127.0.0.1:9/x.png\"> <a href=\"http://127.0.0.1:9\">x</a>";

CodexSessionSummary fixtureConversation() {
  CodexSessionSummary session;
  session.id = "s1";
  session.title = "Fix login";
  session.sourcePath = "/home/me/.codex/sessions/s1.jsonl";

  CodexTranscriptMessage asked{"m1", "user", kRawHTML, "2026-03-10T10:00:00Z", {}, {}};
  CodexTranscriptMessage looked{"m2", "assistant", "Looking at the tests.", "2026-03-10T10:00:05Z", {}, {}};
  looked.tools.push_back({"t1", "exec_command", "Run tests", "shell", "completed", "npm test", "3 passed", {}});
  CodexTranscriptMessage done{"m3", "assistant", "Fixed it.", "2026-03-10T10:00:09Z", {}, {}};
  done.tools.push_back({"t2", "apply_patch", "Edit files", "edit", "failed", std::nullopt, std::nullopt, {}});
  done.changes.push_back(CodexTranscriptChangeSummary::make(
      "c1", "Login fix", 2, 5, 1, {"/r/apps/web/login.ts", "/r/apps/web/session.ts"},
      {{"/r/apps/web/login.ts", 4, 1, "modified"}, {"/r/apps/web/session.ts", 1, 0, "modified"}}, "apply_patch"));
  session.messages = {asked, looked, done};
  return session;
}

class CodexTranscriptQmlTest : public ::testing::Test, protected SectionView {
 protected:
  CodexTranscriptQmlTest() {
    harness_.make();
    attach(harness_.shared());
    previousOpener_ = installLinkOpener(opener_);
  }
  ~CodexTranscriptQmlTest() override {
    detach();
    installLinkOpener(previousOpener_);
  }

  QQuickItem* showTranscript() {
    return showQml(R"(Item {
  width: 440; height: 1600
  CodexWorkspace { id: ws; objectName: "workspace"; app: appModel }
  CodexTranscriptView { width: 440; app: appModel; workspace: ws }
  CodexCommandEventBubble { y: 1400; width: 440; app: appModel; workspace: ws; eventIndex: 0 }
})");
  }
  CodexWorkspaceObject* workspace() const {
    return section_ ? section_->findChild<CodexWorkspaceObject*>(QStringLiteral("workspace")) : nullptr;
  }
  CodexTranscriptObject* transcript() const {
    return section_ ? section_->findChild<CodexTranscriptObject*>() : nullptr;
  }
  QList<QQuickItem*> visibleItems(const QString& name) const {
    QList<QQuickItem*> shown;
    for (QQuickItem* found : items(name))
      if (found->isVisible()) shown.append(found);
    return shown;
  }

  ControllerHarness harness_;
  VantrelAppModel& model() { return harness_.model(); }
  std::shared_ptr<RecordingLinkOpener> opener_ = std::make_shared<RecordingLinkOpener>();
  std::shared_ptr<ScreenLinkOpener> previousOpener_;
};

TEST_F(CodexTranscriptQmlTest, ConversationShowsItsCardsCapsulesAndOnlyPlainText) {
  ASSERT_TRUE(showTranscript());
  // Nothing selected: the section is not there.
  EXPECT_FALSE(visible(QStringLiteral("codex-transcript-view")));

  model().codex().selectedCodexSession.set(fixtureConversation());
  EXPECT_TRUE(visible(QStringLiteral("codex-transcript-view")));
  EXPECT_EQ(text(QStringLiteral("codex-transcript-from")), QStringLiteral("from Fix login"));
  EXPECT_EQ(text(QStringLiteral("codex-thread-kind-badge")), QStringLiteral("Main"));

  // The two assistant turns fold into one card carrying both tool calls.
  const auto messages = visibleItems(QStringLiteral("codex-transcript-message"));
  ASSERT_EQ(messages.size(), 2);
  EXPECT_EQ(itemIn(messages[0], QStringLiteral("codex-transcript-message-name"))->property("text"),
            QStringLiteral("You"));
  EXPECT_EQ(itemIn(messages[1], QStringLiteral("codex-transcript-message-name"))->property("text"),
            QStringLiteral("Codex"));
  EXPECT_EQ(visibleItems(QStringLiteral("codex-tool-activity-card")).size(), 2);
  QStringList statuses;
  for (QQuickItem* capsule : visibleItems(QStringLiteral("codex-tool-activity-status")))
    statuses << capsule->childItems().front()->property("text").toString();
  EXPECT_EQ(statuses, (QStringList{QStringLiteral("Completed"), QStringLiteral("Failed")}));
  EXPECT_TRUE(visible(QStringLiteral("codex-tool-activity-output")));
  ASSERT_EQ(visibleItems(QStringLiteral("codex-change-summary-card")).size(), 1);
  QStringList paths;
  for (QQuickItem* path : visibleItems(QStringLiteral("codex-change-file-path")))
    paths << path->property("text").toString();
  EXPECT_EQ(paths, (QStringList{QStringLiteral("apps/web/login.ts"), QStringLiteral("apps/web/session.ts")}));
  EXPECT_FALSE(visible(QStringLiteral("codex-change-more-files")));

  // Host text never reaches QML as rich text: every text item is plain.
  QList<QQuickItem*> all;
  std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
    for (QQuickItem* child : item->childItems()) {
      all.append(child);
      walk(child);
    }
  };
  walk(section_.get());
  int texts = 0;
  for (QQuickItem* item : all) {
    const QVariant format = item->property("textFormat");
    if (!format.isValid()) continue;
    ++texts;
    EXPECT_EQ(format.toInt(), 0) << item->objectName().toStdString() << ": "
                                 << item->property("text").toString().toStdString();
  }
  EXPECT_GT(texts, 10);
  if (transcript()->markdownSource().isEmpty()) {
    const auto bodies = visibleItems(QStringLiteral("codex-transcript-message-text"));
    ASSERT_FALSE(bodies.isEmpty());
    EXPECT_EQ(bodies.front()->property("text").toString(), QString::fromUtf8(kRawHTML));
  }
  EXPECT_TRUE(opener_->opened.empty());
  expectNoWarnings();
}

TEST_F(CodexTranscriptQmlTest, CardsAreDrawnInTheirColours) {
  ASSERT_TRUE(showTranscript());
  model().codex().selectedCodexSession.set(fixtureConversation());
  window_.show();
  const QImage image = window_.grabWindow();
  ASSERT_FALSE(image.isNull());
  const auto cards = visibleItems(QStringLiteral("codex-transcript-message"));
  ASSERT_EQ(cards.size(), 2);
  // A corner inside each card, clear of its text: the user's card is
  // tinted by the accent, Codex's a faint white.
  const auto sample = [&](QQuickItem* card) {
    const QPointF at = card->mapToScene(QPointF(card->width() - 4, card->height() / 2));
    return image.pixelColor(at.toPoint());
  };
  const QColor user = sample(cards[0]);
  const QColor codex = sample(cards[1]);
  EXPECT_GT(user.alpha(), 0);
  EXPECT_GT(user.blueF(), user.redF());
  EXPECT_GT(codex.alpha(), 0);
  EXPECT_NE(user, codex);
  expectNoWarnings();
}

TEST_F(CodexTranscriptQmlTest, LoadingRowStandsInForTheSelectedConversationWhileItIsFetched) {
  ASSERT_TRUE(showTranscript());
  model().codex().selectedCodexSession.set(fixtureConversation());
  model().codex().isCodexSessionLoading.set(true);
  EXPECT_TRUE(visible(QStringLiteral("codex-transcript-loading")));
  EXPECT_TRUE(visibleItems(QStringLiteral("codex-transcript-message")).isEmpty());
  EXPECT_FALSE(visible(QStringLiteral("codex-transcript-empty")));

  model().codex().isCodexSessionLoading.set(false);
  EXPECT_FALSE(visible(QStringLiteral("codex-transcript-loading")));
  const auto cards = visibleItems(QStringLiteral("codex-transcript-message"));
  EXPECT_EQ(cards.size(), 2);
  // A model change the transcript does not show leaves its cards standing.
  QPointer<QQuickItem> first = cards.front();
  model().lastMessage.set("Codex snapshot refreshed");
  EXPECT_EQ(visibleItems(QStringLiteral("codex-transcript-message")).front(), first.data());

  auto empty = fixtureConversation();
  empty.messages.clear();
  empty.isSubagent = true;
  model().codex().selectedCodexSession.set(empty);
  EXPECT_TRUE(visible(QStringLiteral("codex-transcript-empty")));
  EXPECT_FALSE(visible(QStringLiteral("codex-transcript-from")));
  EXPECT_EQ(text(QStringLiteral("codex-thread-kind-badge")), QStringLiteral("Subagent"));
  expectNoWarnings();
}

// A message that arrives leaves the cards already shown standing (with
// what the person selected or pressed in them); only the new one is built.
TEST_F(CodexTranscriptQmlTest, AMessageThatArrivesKeepsTheCardsAlreadyShown) {
  ASSERT_TRUE(showTranscript());
  auto conversation = fixtureConversation();
  model().codex().selectedCodexSession.set(conversation);
  auto cards = visibleItems(QStringLiteral("codex-transcript-message"));
  ASSERT_EQ(cards.size(), 2);
  QPointer<QQuickItem> asked = cards[0];
  QPointer<QQuickItem> answered = cards[1];

  conversation.messages.push_back({"m4", "user", "Thanks, ship it.", "2026-03-10T10:01:00Z", {}, {}});
  model().codex().selectedCodexSession.set(conversation);
  cards = visibleItems(QStringLiteral("codex-transcript-message"));
  ASSERT_EQ(cards.size(), 3);
  EXPECT_EQ(cards[0], asked.data());
  EXPECT_EQ(cards[1], answered.data());
  EXPECT_EQ(itemIn(cards[2], QStringLiteral("codex-transcript-message-name"))->property("text"), QStringLiteral("You"));
  expectNoWarnings();
}

// Inside a card that stays, a tool or a changed file that stays keeps its
// delegate too, and shows what changed in it.
TEST_F(CodexTranscriptQmlTest, ToolsAndFilesThatStayKeepTheirRowsAsTheMessageGrows) {
  ASSERT_TRUE(showTranscript());
  auto conversation = fixtureConversation();
  model().codex().selectedCodexSession.set(conversation);
  auto tools = visibleItems(QStringLiteral("codex-tool-activity-card"));
  auto files = visibleItems(QStringLiteral("codex-change-file-row"));
  ASSERT_EQ(tools.size(), 2);
  ASSERT_EQ(files.size(), 2);
  QPointer<QQuickItem> ran = tools[0], edited = tools[1], login = files[0], session = files[1];

  CodexTranscriptMessage& done = conversation.messages[2];
  done.tools[0].status = "completed";
  done.tools.push_back({"t3", "exec_command", "Run tests again", "shell", "completed", "npm test", "4 passed", {}});
  done.changes[0] = CodexTranscriptChangeSummary::make(
      "c1", "Login fix", 3, 6, 1, {"/r/apps/web/login.ts", "/r/apps/web/session.ts", "/r/apps/web/util.ts"},
      {{"/r/apps/web/login.ts", 4, 1, "modified"},
       {"/r/apps/web/session.ts", 1, 0, "modified"},
       {"/r/apps/web/util.ts", 1, 0, "modified"}},
      "apply_patch");
  model().codex().selectedCodexSession.set(conversation);

  tools = visibleItems(QStringLiteral("codex-tool-activity-card"));
  files = visibleItems(QStringLiteral("codex-change-file-row"));
  ASSERT_EQ(tools.size(), 3);
  ASSERT_EQ(files.size(), 3);
  EXPECT_EQ(tools[0], ran.data());
  EXPECT_EQ(tools[1], edited.data());
  EXPECT_EQ(files[0], login.data());
  EXPECT_EQ(files[1], session.data());
  QStringList statuses;
  for (QQuickItem* capsule : visibleItems(QStringLiteral("codex-tool-activity-status")))
    statuses << capsule->childItems().front()->property("text").toString();
  EXPECT_EQ(statuses,
            (QStringList{QStringLiteral("Completed"), QStringLiteral("Completed"), QStringLiteral("Completed")}));
  EXPECT_EQ(itemIn(files[2], QStringLiteral("codex-change-file-path"))->property("text"),
            QStringLiteral("apps/web/util.ts"));
  expectNoWarnings();
}

TEST_F(CodexTranscriptQmlTest, ChangeCardButtonsWriteTheWorkspaceAndTextSizeRestylesHeaders) {
  ASSERT_TRUE(showTranscript());
  model().codex().selectedCodexSession.set(fixtureConversation());
  ASSERT_TRUE(workspace());
  workspace()->setDraftPrompt(QStringLiteral("half-written"));

  press(QStringLiteral("codex-change-review"));
  EXPECT_EQ(workspace()->selectedTab(), QStringLiteral("live"));
  EXPECT_EQ(workspace()->draftPrompt(), QStringLiteral("half-written"));
  workspace()->setSelectedTab(QStringLiteral("sessions"));
  press(items(QStringLiteral("codex-change-file-row")).back());
  EXPECT_EQ(workspace()->selectedTab(), QStringLiteral("live"));

  press(QStringLiteral("codex-change-undo"));
  EXPECT_EQ(workspace()->draftPrompt(),
            QStringLiteral("Please undo the code changes from this change summary: Login fix.\n\nFiles:\n"
                           "- /r/apps/web/login.ts\n- /r/apps/web/session.ts"));
  EXPECT_EQ(workspace()->selectedTab(), QStringLiteral("chat"));
  EXPECT_TRUE(workspace()->promptEditorFocused());

  const auto nameSize = [&] {
    return item(QStringLiteral("codex-transcript-message-name"))->property("font").value<QFont>().pixelSize();
  };
  EXPECT_EQ(nameSize(), 12);
  workspace()->setTranscriptTextSize(QStringLiteral("extraLarge"));
  EXPECT_EQ(nameSize(), 17);
  workspace()->setTranscriptTextSize(QStringLiteral("small"));
  EXPECT_EQ(nameSize(), 11);
  expectNoWarnings();
}

TEST_F(CodexTranscriptQmlTest, LinksOpenOnlyAsWebOrMailAddresses) {
  ASSERT_TRUE(showTranscript());
  ASSERT_TRUE(transcript());
  for (const char* url : {"https://example.org/docs", "http://127.0.0.1:9/a", "mailto:me@example.org",
                          "file:///etc/passwd", "javascript:alert(1)", "vantrel://pair", "https:/x", "", "docs"})
    transcript()->openLink(QString::fromUtf8(url));
  EXPECT_EQ(opener_->opened,
            (std::vector<std::string>{"https://example.org/docs", "http://127.0.0.1:9/a", "mailto:me@example.org"}));
}

TEST_F(CodexTranscriptQmlTest, BubbleShowsTheSentPromptAndHowItWent) {
  ASSERT_TRUE(showTranscript());
  EXPECT_FALSE(visible(QStringLiteral("codex-command-event-bubble")));
  const auto at = std::chrono::system_clock::now();
  workspace()->edit([&](CodexWorkspaceState& state) { recordCommandEvent(state, "<i>ship</i> it", false, at); });
  EXPECT_TRUE(visible(QStringLiteral("codex-command-event-bubble")));
  EXPECT_EQ(text(QStringLiteral("codex-command-event-prompt")), QStringLiteral("<i>ship</i> it"));
  EXPECT_EQ(text(QStringLiteral("codex-command-event-status-text")), QStringLiteral("Pasted into Codex"));
  EXPECT_EQ(text(QStringLiteral("codex-command-event-time")),
            QString::fromStdString(commandEventStatusLine(workspace()->state().commandEvents[0]).time));
  expectNoWarnings();
}

}  // namespace
}  // namespace vantrel::test
