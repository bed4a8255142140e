// The Codex workspace's frame on a real model, offscreen, in a phone's
// portrait and a tablet's landscape: the tab chips with their values and the
// probe that follows them, the side column's width, the composer card, the
// actions panel's tab switch, text size and key send (timed on the manual
// clock), and the chat tab a newly selected conversation brings forward.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <QAccessible>
#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QQmlComponent>
#include <chrono>
#include <cmath>

#include "controller/model/VantrelAppModel.h"
#include "controller/ui/CodexWorkspaceObject.h"
#include "tests/controller/AppProfileFixtures.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/controller/ui/SectionView.h"

namespace vantrel::test {
namespace {

using std::chrono::milliseconds;

class CodexWorkspaceQmlTest : public ::testing::Test, protected LoggedProfileModel, protected SectionView {
 protected:
  CodexWorkspaceQmlTest() { attach(model_.shared_from_this()); }
  ~CodexWorkspaceQmlTest() override { detach(); }

  QQuickItem* showWorkspace(int width, int height) {
    window_.resize(width, height);
    showQml(QStringLiteral("CodexWorkspaceView { width: %1; height: %2; model: appModel; profile: \"codex\" }")
                .arg(width)
                .arg(height));
    h_.poll();
    return section_.get();
  }
  // The composer card is drawn where the orientation puts it, only there.
  bool composerShownIn(const QString& place) const {
    for (QQuickItem* card : items(QStringLiteral("codex-composer-card"))) {
      if (card->isVisible() && card->parentItem()->objectName() == place) return true;
    }
    return false;
  }
  QString accessibleValue(const QString& name) const {
    QQuickItem* found = item(name);
    if (!found) return {};
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(found);
    return face ? face->text(QAccessible::Description) : QString();
  }
  void tap(const QString& name) {
    QQuickItem* found = item(name);
    ASSERT_TRUE(found && QMetaObject::invokeMethod(found, "activated")) << name.toStdString();
    h_.poll();
  }
  std::vector<QString> chipValues() const {
    return {accessibleValue(QStringLiteral("codex-tab-chat")), accessibleValue(QStringLiteral("codex-tab-sessions")),
            accessibleValue(QStringLiteral("codex-tab-live"))};
  }
};

TEST_F(CodexWorkspaceQmlTest, PortraitChipsDriveTheProbeAndTheComposerIsDocked) {
  ASSERT_TRUE(showWorkspace(390, 844));
  EXPECT_FALSE(visible(QStringLiteral("codex-landscape-tabs")));
  EXPECT_TRUE(visible(QStringLiteral("codex-portrait-tabs")));
  EXPECT_EQ(text(QStringLiteral("codex-selected-tab")), QStringLiteral("chat"));
  EXPECT_EQ(accessibleValue(QStringLiteral("codex-selected-tab")), QStringLiteral("chat"));
  EXPECT_EQ(text(QStringLiteral("codex-archives-state")), QStringLiteral("Hidden until opened"));
  QQuickItem* probe = item(QStringLiteral("codex-selected-tab"));
  ASSERT_TRUE(probe);
  EXPECT_DOUBLE_EQ(probe->width(), 1);
  EXPECT_DOUBLE_EQ(probe->opacity(), 0.01);
  EXPECT_EQ(chipValues(), (std::vector<QString>{"Selected", "Not selected", "Not selected"}));
  // The chat tab: its column with the empty state and the bottom anchor.
  EXPECT_TRUE(visible(QStringLiteral("codex-chat-empty-state")));
  EXPECT_EQ(text(QStringLiteral("codex-chat-empty-message")),
            QStringLiteral("Send a prompt or launch a new desktop project."));
  EXPECT_EQ(items(QStringLiteral("codex-chat-bottom")).size(), 1);
  EXPECT_TRUE(visible(QStringLiteral("codex-composer-dock")));
  EXPECT_TRUE(composerShownIn(QStringLiteral("codex-composer-dock")));
  EXPECT_FALSE(composerShownIn(QStringLiteral("codex-left-column")));

  tap(QStringLiteral("codex-tab-sessions"));
  EXPECT_EQ(text(QStringLiteral("codex-selected-tab")), QStringLiteral("sessions"));
  EXPECT_EQ(chipValues(), (std::vector<QString>{"Not selected", "Selected", "Not selected"}));
  EXPECT_TRUE(visible(QStringLiteral("codex-projects-tab")));
  std::vector<QString> emptyRows;
  for (QQuickItem* row : items(QStringLiteral("empty-launcher-row-title")))
    emptyRows.push_back(row->property("text").toString());
  EXPECT_NE(std::find(emptyRows.begin(), emptyRows.end(), QStringLiteral("No visible Codex windows")), emptyRows.end());
  tap(QStringLiteral("codex-tab-live"));
  EXPECT_EQ(text(QStringLiteral("codex-selected-tab")), QStringLiteral("live"));
  EXPECT_EQ(text(QStringLiteral("codex-window-tile-title")), QStringLiteral("No visible window"));
  EXPECT_EQ(text(QStringLiteral("codex-window-tile-detail")), QStringLiteral("0 desktop windows"));
  expectNoWarnings();
}

TEST_F(CodexWorkspaceQmlTest, LandscapeHasTheSideColumnAndTheComposerInTheLeftColumn) {
  ASSERT_TRUE(showWorkspace(1280, 800));
  EXPECT_TRUE(visible(QStringLiteral("codex-landscape-tabs")));
  EXPECT_FALSE(visible(QStringLiteral("codex-composer-dock")));
  QQuickItem* side = item(QStringLiteral("codex-side-column"));
  ASSERT_TRUE(side);
  EXPECT_DOUBLE_EQ(side->width(), 420);
  EXPECT_TRUE(visible(QStringLiteral("codex-side-panel")));
  EXPECT_TRUE(visible(QStringLiteral("codex-side-live-card")));
  EXPECT_TRUE(composerShownIn(QStringLiteral("codex-left-column")));
  EXPECT_FALSE(composerShownIn(QStringLiteral("codex-composer-dock")));
  EXPECT_EQ(chipValues(), (std::vector<QString>{"Selected", "Not selected", "Not selected"}));
  tap(QStringLiteral("codex-tab-live"));
  EXPECT_EQ(text(QStringLiteral("codex-selected-tab")), QStringLiteral("live"));
  expectNoWarnings();
}

// The chat tab's cards fit above the composer down to the smallest window
// the workspace gets on a 1280x800 screen; the editor gives up its empty
// lines there and takes them back for a long draft, and keeps its full
// height where there is room.
TEST_F(CodexWorkspaceQmlTest, TheChatTabsCardsFitAboveTheComposerInAShortWindow) {
  const struct {
    int width;
    int height;
    bool compact;
  } sizes[] = {{742, 496, true}, {1280, 800, false}};
  // A conversation the host has no readable messages for yet.
  CodexSessionSummary conversation;
  conversation.id = "s1";
  conversation.title = "Fix login";
  conversation.projectName = "Alpha App";
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    model_.codex().selectedCodexSession.set(std::nullopt);
    ASSERT_TRUE(showWorkspace(size.width, size.height));
    model_.codex().selectedCodexSession.set(conversation);
    h_.poll();
    (void)window_.grabWindow();
    ASSERT_TRUE(visible(QStringLiteral("codex-conversation-card")));
    QQuickItem* scroll = item(QStringLiteral("codex-landscape-scroll"));
    QQuickItem* cards = nullptr;
    for (QQuickItem* found : items(QStringLiteral("codex-chat-column")))
      if (found->isVisible()) cards = found;
    ASSERT_TRUE(scroll && cards);
    EXPECT_LE(cards->mapToItem(scroll, QPointF(0, cards->height())).y(), scroll->height())
        << "the Workspace card is cut";
    QQuickItem* editor = nullptr;
    for (QQuickItem* found : items(QStringLiteral("codex-prompt-editor")))
      if (found->isVisible()) editor = found;
    ASSERT_TRUE(editor);
    // The editor's frame: the editor within its scroller within the frame.
    QQuickItem* frame = editor->parentItem()->parentItem()->parentItem();
    EXPECT_EQ(frame->height() < 112, size.compact) << frame->height();
    editor->setProperty("text", QStringLiteral("one\ntwo\nthree\nfour\nfive\nsix"));
    (void)window_.grabWindow();
    EXPECT_DOUBLE_EQ(frame->height(), 112) << "a long draft gets the full editor";
  }
  expectNoWarnings();
}

TEST_F(CodexWorkspaceQmlTest, ActionsPanelSwitchesTabsChoosesSizesAndSendsKeys) {
  ASSERT_TRUE(showWorkspace(390, 844));
  EXPECT_FALSE(visible(QStringLiteral("codex-actions-layer")));
  EXPECT_EQ(accessibleValue(QStringLiteral("codex-overflow-menu")), QStringLiteral("Closed"));
  tap(QStringLiteral("codex-overflow-menu"));
  EXPECT_TRUE(visible(QStringLiteral("codex-actions-panel")));
  EXPECT_EQ(accessibleValue(QStringLiteral("codex-overflow-menu")), QStringLiteral("Open"));
  EXPECT_DOUBLE_EQ(item(QStringLiteral("codex-actions-panel"))->width(), 304);

  // A text size keeps the panel open.
  EXPECT_EQ(accessibleValue(QStringLiteral("codex-text-size-medium")), QStringLiteral("Selected"));
  tap(QStringLiteral("codex-text-size-large"));
  EXPECT_EQ(accessibleValue(QStringLiteral("codex-text-size-large")), QStringLiteral("Selected"));
  EXPECT_EQ(accessibleValue(QStringLiteral("codex-text-size-medium")), QStringLiteral("Not selected"));
  EXPECT_EQ(model_.standardDefaults().getString("vantrel.codexTranscriptTextSize.v2"),
            std::optional<std::string>("large"));
  EXPECT_TRUE(visible(QStringLiteral("codex-actions-panel")));

  tap(QStringLiteral("codex-action-open-live"));
  EXPECT_FALSE(visible(QStringLiteral("codex-actions-layer")));
  EXPECT_EQ(text(QStringLiteral("codex-selected-tab")), QStringLiteral("live"));

  // The goal draft fills the composer and brings the chat tab; nothing is sent.
  auto* workspace = section_->findChild<CodexWorkspaceObject*>();
  ASSERT_TRUE(workspace);
  workspace->setDraftPrompt(QStringLiteral("Ship it"));
  tap(QStringLiteral("codex-overflow-menu"));
  tap(QStringLiteral("codex-action-draft-goal"));
  EXPECT_EQ(workspace->draftPrompt(), QStringLiteral("Ship it\n\n/goal "));
  EXPECT_TRUE(workspace->promptEditorFocused());
  EXPECT_EQ(text(QStringLiteral("codex-selected-tab")), QStringLiteral("chat"));
  // The scrim closes the panel and runs nothing.
  tap(QStringLiteral("codex-overflow-menu"));
  ASSERT_TRUE(visible(QStringLiteral("codex-actions-scrim")));
  workspace->setCodexActionsPresented(false);

  runFor(milliseconds(500));
  sent_.clear();
  start_ = h_.clock().now();
  tap(QStringLiteral("codex-overflow-menu"));
  tap(QStringLiteral("codex-action-send-escape"));
  EXPECT_FALSE(visible(QStringLiteral("codex-actions-layer")));
  runFor(milliseconds(400));
  EXPECT_EQ(sent_, (std::vector<std::string>{"0 open_app", "370 keyboard_shortcut 'escape' []"}));
  expectNoWarnings();
}

TEST_F(CodexWorkspaceQmlTest, RefreshForcesASnapshotRead) {
  ASSERT_TRUE(showWorkspace(390, 844));
  runFor(milliseconds(300));
  sent_.clear();
  start_ = h_.clock().now();
  tap(QStringLiteral("codex-refresh"));
  runFor(milliseconds(100));
  // No Mac is selected: the forced read fails into the status the chat shows.
  EXPECT_EQ(text(QStringLiteral("codex-chat-status")).left(30), QStringLiteral("Could not read Codex projects:"));
  expectNoWarnings();
}

TEST_F(CodexWorkspaceQmlTest, ANewlySelectedConversationBringsTheChatTab) {
  ASSERT_TRUE(showWorkspace(390, 844));
  tap(QStringLiteral("codex-tab-sessions"));
  CodexSessionSummary session;
  session.id = "thread-1";
  session.title = "Fix the build";
  model_.codex().selectedCodexSession.set(session);
  h_.poll();
  EXPECT_EQ(text(QStringLiteral("codex-selected-tab")), QStringLiteral("chat"));
  EXPECT_FALSE(visible(QStringLiteral("codex-chat-empty-state")));
  EXPECT_TRUE(visible(QStringLiteral("codex-conversation-card")));
  // Clearing the selection leaves the tab.
  tap(QStringLiteral("codex-tab-live"));
  model_.codex().selectedCodexSession.set(std::nullopt);
  h_.poll();
  EXPECT_EQ(text(QStringLiteral("codex-selected-tab")), QStringLiteral("live"));
  expectNoWarnings();
}

TEST_F(CodexWorkspaceQmlTest, WindowsAndTilesFollowTheSnapshot) {
  ASSERT_TRUE(showWorkspace(390, 844));
  CodexSnapshot snapshot;
  snapshot.appInstalled = true;
  snapshot.appRunning = true;
  for (const char* title : {"Inbox", "Review"}) {
    WindowInfo window;
    window.appName = "Codex";
    window.title = title;
    window.isFocused = std::string(title) == "Review";
    snapshot.windows.push_back(window);
  }
  model_.codex().codexSnapshot.set(snapshot);
  h_.poll();
  tap(QStringLiteral("codex-tab-sessions"));
  const auto rows = items(QStringLiteral("codex-window-row"));
  ASSERT_EQ(rows.size(), 2);
  EXPECT_NEAR(rows[0]->property("color").value<QColor>().alphaF(), 0.055, 0.005);
  EXPECT_NEAR(rows[1]->property("color").value<QColor>().alphaF(), 0.12, 0.005);
  EXPECT_EQ(text(QStringLiteral("codex-windows-count")), QStringLiteral("2"));
  EXPECT_FALSE(visible(QStringLiteral("empty-launcher-row")));
  tap(QStringLiteral("codex-tab-live"));
  EXPECT_EQ(text(QStringLiteral("codex-mac-tile-title")), QStringLiteral("Desktop"));
  EXPECT_EQ(text(QStringLiteral("codex-mac-tile-detail")), QStringLiteral("Running on your Mac"));
  EXPECT_EQ(text(QStringLiteral("codex-window-tile-title")), QStringLiteral("Review"));
  EXPECT_EQ(text(QStringLiteral("codex-window-tile-detail")), QStringLiteral("2 desktop windows"));
  // The side card's expand button on the live tab leaves it there.
  tap(QStringLiteral("codex-open-live"));
  EXPECT_EQ(text(QStringLiteral("codex-selected-tab")), QStringLiteral("live"));
  expectNoWarnings();
}

// The portrait column ends at the chat's bottom anchor after a sent prompt.
TEST_F(CodexWorkspaceQmlTest, SentPromptsScrollTheChatToItsEnd) {
  ASSERT_TRUE(showWorkspace(390, 844));
  auto* workspace = section_->findChild<CodexWorkspaceObject*>();
  ASSERT_TRUE(workspace);
  QQuickItem* scroll = item(QStringLiteral("codex-portrait-scroll"));
  ASSERT_TRUE(scroll);
  EXPECT_DOUBLE_EQ(scroll->property("contentY").toDouble(), 0);
  workspace->edit([](CodexWorkspaceState& state) {
    for (int i = 0; i < 8; ++i) recordCommandEvent(state, std::string(400, 'x') + " " + std::to_string(i), true, {});
  });
  h_.poll();
  EXPECT_EQ(items(QStringLiteral("codex-sent-prompt")).size(), 8);
  // Layouts size themselves when the window polishes them.
  window_.show();
  const auto target = [&] { return scroll->property("contentHeight").toDouble() - 178 - scroll->height(); };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::abs(scroll->property("contentY").toDouble() - target()) > 1 &&
         std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_GT(target(), 0);
  EXPECT_NEAR(scroll->property("contentY").toDouble(), target(), 1);
  expectNoWarnings();
}

// The device detail hands the screen its model once the screen has loaded
// its areas: every area follows it then.
TEST_F(CodexWorkspaceQmlTest, AreasLoadedBeforeTheModelCameFollowIt) {
  window_.resize(390, 844);
  ASSERT_TRUE(showQml(R"(Item {
  width: 390; height: 844
  property bool handed: false
  CodexWorkspaceView { anchors.fill: parent; model: parent.handed ? appModel : null; profile: "codex" }
})"));
  h_.poll();
  section_->setProperty("handed", true);
  CodexSessionSummary session;
  session.id = "thread-1";
  session.projectName = "Alpha App";
  model_.codex().selectedCodexSession.set(session);
  h_.poll();
  EXPECT_EQ(text(QStringLiteral("codex-context-thread-subtitle")), QStringLiteral("Alpha App / primary Codex thread"));
  auto* workspace = section_->findChild<CodexWorkspaceObject*>();
  ASSERT_TRUE(workspace);
  workspace->setDraftPrompt(QStringLiteral("Ship it"));
  h_.poll();
  QQuickItem* send = item(QStringLiteral("codex-send-prompt-button"));
  ASSERT_TRUE(send);
  EXPECT_TRUE(send->isEnabled());
  expectNoWarnings();
}

// The chat tab with a conversation as a person sees it, on a phone and on a
// tablet, in the smallest and the largest text: the chips and the probe,
// the context card, the composer where the orientation puts it, the side
// column at clamp(0.34 x width, 330, 420), and the picture really drawn.
TEST_F(CodexWorkspaceQmlTest, TheChatTabWithAConversationAtEachSizeAndTextSize) {
  struct Case {
    int width;
    int height;
    const char* textSize;
    bool landscape;
  };
  const Case cases[] = {{390, 844, "small", false},
                        {390, 844, "extraLarge", false},
                        {1280, 800, "small", true},
                        {1280, 800, "extraLarge", true}};
  CodexSessionSummary conversation;
  conversation.id = "s1";
  conversation.title = "Fix login";
  conversation.projectName = "Alpha App";
  CodexTranscriptMessage asked{"m1", "user", "Please fix the **login** bug in `auth.ts`.", "2026-03-10T10:00:00Z",
                               {},   {}};
  CodexTranscriptMessage done{
      "m2", "assistant", "Fixed it. The token was read before it was set.", "2026-03-10T10:00:09Z", {}, {}};
  done.tools.push_back({"t1", "exec_command", "Run tests", "shell", "completed", "npm test", "3 passed", {}});
  conversation.messages = {asked, done};

  std::map<std::string, double> askedHeight;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.textSize);
    model_.codex().selectedCodexSession.set(std::nullopt);
    ASSERT_TRUE(showWorkspace(c.width, c.height));
    auto* workspace = section_->findChild<CodexWorkspaceObject*>();
    ASSERT_TRUE(workspace);
    workspace->setTranscriptTextSize(QString::fromLatin1(c.textSize));
    model_.codex().selectedCodexSession.set(conversation);
    h_.poll();

    EXPECT_EQ(chipValues(), (std::vector<QString>{"Selected", "Not selected", "Not selected"}));
    EXPECT_EQ(text(QStringLiteral("codex-selected-tab")), QStringLiteral("chat"));
    EXPECT_TRUE(visible(QStringLiteral("codex-context-card")));
    EXPECT_EQ(text(QStringLiteral("codex-context-thread-subtitle")),
              QStringLiteral("Alpha App / primary Codex thread"));
    EXPECT_TRUE(
        composerShownIn(c.landscape ? QStringLiteral("codex-left-column") : QStringLiteral("codex-composer-dock")));
    EXPECT_EQ(visible(QStringLiteral("codex-side-column")), c.landscape);
    if (c.landscape) EXPECT_DOUBLE_EQ(item(QStringLiteral("codex-side-column"))->width(), 420);
    QList<QQuickItem*> messages;
    for (QQuickItem* message : items(QStringLiteral("codex-transcript-message")))
      if (message->isVisible()) messages.append(message);
    ASSERT_EQ(messages.size(), 2);

    // Drawn: the chosen chip on the accent, the asked message on its fill.
    const QImage image = window_.grabWindow();
    auto pixelIn = [&](QQuickItem* where, qreal x, qreal y) {
      const QPointF at = where->mapToScene(QPointF(x, y));
      return image.pixelColor(int(at.x()), int(at.y()));
    };
    QQuickItem* chip = nullptr;
    for (QQuickItem* found : items(QStringLiteral("codex-tab-chat")))
      if (found->isVisible()) chip = found;
    ASSERT_TRUE(chip);
    const QColor accent = pixelIn(chip, 4, chip->height() / 2);
    EXPECT_NEAR(accent.redF(), 0.2, 0.02);
    EXPECT_NEAR(accent.greenF(), 0.86, 0.02);
    EXPECT_NEAR(accent.blueF(), 0.92, 0.02);
    const QColor drawn = pixelIn(messages[0], 12, 3);
    EXPECT_NE(drawn, pixelIn(messages[0], -4, 3)) << "the message's fill is not drawn";
    askedHeight[c.textSize] = std::max(askedHeight[c.textSize], messages[0]->height());
  }
  EXPECT_GT(askedHeight["extraLarge"], askedHeight["small"] * 1.3);
  expectNoWarnings();
}

}  // namespace
}  // namespace vantrel::test
