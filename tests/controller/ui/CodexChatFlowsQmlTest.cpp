// The chat tab's banner, thread card, starters and composer on a real model,
// offscreen: what they show for the workspace's state and the selected
// conversation, and what their buttons change.
#include <gtest/gtest.h>

#include <QQuickItem>

#include "controller/ui/CodexWorkspaceObject.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/controller/ui/SectionView.h"

namespace vantrel::test {
namespace {

class CodexChatFlowsQmlTest : public ::testing::Test, protected SectionView {
 protected:
  CodexChatFlowsQmlTest() {
    CodexSnapshot snapshot;
    CodexProjectSummary project;
    project.id = "cwd:/src/tool";
    project.name = "tool <b>kit</b>";
    project.path = "/src/tool";
    CodexSessionSummary listed;
    listed.id = "s1";
    listed.title = "Fix the parser";
    listed.sourcePath = "/home/u/.codex/sessions/s1.jsonl";
    project.sessions = {listed};
    project.conversationCount = 1;
    snapshot.projects = {project};
    h_.make().codex().codexSnapshot.set(snapshot);
    attach(h_.shared());
    showQml(
        QStringLiteral("Column {\n"
                       "  width: 440\n"
                       "  property alias workspace: ws\n"
                       "  CodexWorkspace { id: ws; app: appModel }\n"
                       "  CodexConversationBanner { width: 440; workspace: ws; app: appModel }\n"
                       "  CodexContextCard { width: 440; workspace: ws; app: appModel }\n"
                       "  CodexPromptStarters { width: 440; workspace: ws; app: appModel }\n"
                       "  CodexPromptComposer { width: 440; workspace: ws; app: appModel }\n"
                       "}\n"));
    workspace_ =
        section_ ? qobject_cast<CodexWorkspaceObject*>(section_->property("workspace").value<QObject*>()) : nullptr;
  }
  ~CodexChatFlowsQmlTest() override { detach(); }

  QString draft() const { return workspace_->draftPrompt(); }

  ControllerHarness h_;
  CodexWorkspaceObject* workspace_ = nullptr;
};

TEST_F(CodexChatFlowsQmlTest, AnEmptyWorkspaceOffersTheGoalButtonAndNothingToSend) {
  ASSERT_TRUE(workspace_);
  EXPECT_FALSE(visible(QStringLiteral("codex-new-project-session-banner")));
  EXPECT_EQ(text(QStringLiteral("codex-context-thread-title")), "Main chat");
  EXPECT_EQ(text(QStringLiteral("codex-context-thread-subtitle")),
            "No conversation selected. Pick a project chat or start a new one.");
  EXPECT_TRUE(visible(QStringLiteral("codex-context-goal-button")));
  EXPECT_FALSE(visible(QStringLiteral("codex-context-goal-row")));
  EXPECT_TRUE(visible(QStringLiteral("codex-prompt-placeholder")));
  EXPECT_FALSE(enabled(QStringLiteral("codex-clear-prompt-button")));
  EXPECT_FALSE(enabled(QStringLiteral("codex-send-prompt-button")));
  EXPECT_EQ(text(QStringLiteral("codex-send-prompt-button")), "Send");
  EXPECT_FALSE(visible(QStringLiteral("codex-prompt-starters-row")));
  EXPECT_EQ(text(QStringLiteral("codex-prompt-starters-count")), "9");

  press(QStringLiteral("codex-context-goal-button"));
  EXPECT_EQ(draft(), "/goal ");
  EXPECT_EQ(text(QStringLiteral("codex-prompt-editor")), "/goal ");
  EXPECT_TRUE(workspace_->promptEditorFocused());
  EXPECT_TRUE(enabled(QStringLiteral("codex-send-prompt-button")));
  EXPECT_FALSE(visible(QStringLiteral("codex-prompt-placeholder")));
  expectNoWarnings();
}

TEST_F(CodexChatFlowsQmlTest, StartersPasteAndClearEditTheDraft) {
  ASSERT_TRUE(workspace_);
  press(QStringLiteral("codex-prompt-starters-header"));
  EXPECT_TRUE(workspace_->promptShortcutsExpanded());
  ASSERT_TRUE(visible(QStringLiteral("codex-prompt-starters-row")));
  workspace_->setDraftPrompt(QStringLiteral("look here  "));
  press(QStringLiteral("codex-prompt-starter-goal"));
  EXPECT_EQ(draft(), "look here\n\n/goal ");

  // The paste buttons read no clipboard and say so.
  press(QStringLiteral("codex-paste-prompt-button"));
  EXPECT_EQ(text(QStringLiteral("codex-clipboard-import-message")), "Reading the iPhone clipboard...");
  ASSERT_TRUE(h_.tickUntil([&] { return workspace_->clipboardImportMessage().startsWith("No text"); }));
  EXPECT_EQ(text(QStringLiteral("codex-clipboard-import-message")), "No text found on the iPhone clipboard.");
  EXPECT_EQ(draft(), "look here\n\n/goal ");

  // Blank text can be cleared, not sent.
  workspace_->setDraftPrompt(QStringLiteral("  \n"));
  EXPECT_TRUE(visible(QStringLiteral("codex-prompt-placeholder")));
  EXPECT_FALSE(enabled(QStringLiteral("codex-send-prompt-button")));
  press(QStringLiteral("codex-clear-prompt-button"));
  EXPECT_EQ(draft(), "");
  EXPECT_FALSE(visible(QStringLiteral("codex-clipboard-import-message")));
  expectNoWarnings();
}

TEST_F(CodexChatFlowsQmlTest, ANewChatShowsItsProjectUntilCancelledAndTheCardFollowsTheSelection) {
  ASSERT_TRUE(workspace_);
  workspace_->startNewChat(QStringLiteral("cwd:/src/tool"));
  ASSERT_TRUE(visible(QStringLiteral("codex-new-project-session-banner")));
  EXPECT_EQ(text(QStringLiteral("codex-new-project-session-title")), "New chat in tool <b>kit</b>");
  EXPECT_EQ(item(QStringLiteral("codex-new-project-session-title"))->property("textFormat").toInt(), Qt::PlainText);
  EXPECT_EQ(text(QStringLiteral("codex-new-project-session-path")), "/src/tool");
  workspace_->setDraftPrompt(QStringLiteral("build it"));
  EXPECT_EQ(text(QStringLiteral("codex-send-prompt-button")), "Start");
  press(QStringLiteral("codex-new-project-session-cancel"));
  EXPECT_FALSE(visible(QStringLiteral("codex-new-project-session-banner")));
  EXPECT_EQ(text(QStringLiteral("codex-send-prompt-button")), "Send");
  EXPECT_EQ(draft(), "build it");

  CodexSessionSummary subagent;
  subagent.id = "s1";
  subagent.title = "Review";
  subagent.projectName = "tool";
  subagent.isSubagent = true;
  subagent.subagentRole = "code reviewer";
  subagent.subagentDepth = 1;
  CodexGoalSummary goal;
  goal.objective = "Every test green";
  goal.status = "Complete";
  goal.tokensUsed = 4200;
  subagent.goalSummary = goal;
  h_.model().codex().selectedCodexSession.set(subagent);
  h_.poll();
  EXPECT_EQ(text(QStringLiteral("codex-context-thread-title")), "Subagent: Code Reviewer");
  EXPECT_EQ(text(QStringLiteral("codex-context-thread-subtitle")), "tool / depth 1");
  EXPECT_FALSE(visible(QStringLiteral("codex-context-goal-button")));
  ASSERT_TRUE(visible(QStringLiteral("codex-context-goal-row")));
  EXPECT_EQ(text(QStringLiteral("codex-context-goal-status")), "Goal complete");
  EXPECT_EQ(text(QStringLiteral("codex-context-goal-tokens")), "4200 tokens");
  EXPECT_EQ(text(QStringLiteral("codex-context-goal-objective")), "Every test green");
  expectNoWarnings();
}

TEST_F(CodexChatFlowsQmlTest, SendAndOpenRunThroughTheModel) {
  ASSERT_TRUE(workspace_);
  workspace_->setSelectedTab(QStringLiteral("sessions"));
  workspace_->openConversation(QStringLiteral("s1"));
  ASSERT_TRUE(h_.model().codex().selectedCodexSession.peek());
  EXPECT_EQ(h_.model().codex().selectedCodexSession.peek()->id, "s1");
  EXPECT_EQ(workspace_->selectedCodexProjectId(), "cwd:/src/tool");
  EXPECT_EQ(workspace_->selectedTab(), "chat");
  EXPECT_EQ(text(QStringLiteral("codex-context-thread-subtitle")), "primary Codex thread");

  // No Mac answers: the send still records the prompt and empties the draft.
  workspace_->setDraftPrompt(QStringLiteral("  ship it\n"));
  press(QStringLiteral("codex-send-prompt-button"));
  ASSERT_TRUE(h_.tickUntil([&] { return draft().isEmpty(); }));
  EXPECT_EQ(workspace_->commandEventCount(), 1);
  ASSERT_EQ(workspace_->state().commandEvents.size(), 1u);
  EXPECT_EQ(workspace_->state().commandEvents[0].prompt, "ship it");
  EXPECT_TRUE(h_.model().lastMessage.peek().has_value());
  expectNoWarnings();
}

}  // namespace
}  // namespace vantrel::test
