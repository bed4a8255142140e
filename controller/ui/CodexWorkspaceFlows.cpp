// The workspace's operations that talk to the host: opening a conversation,
// starting a new chat in a project and sending the draft. The rules are the
// Qt-free flows; these run them as the model's tasks.
#include <QPointer>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/CodexFlows.h"
#include "controller/ui/CodexWorkspaceObject.h"
#include "core/concurrency/OwnedTask.h"

namespace vantrel {

namespace {

// Coroutines of their own, so nothing they use goes with a lambda.
asio::awaitable<void> performAction(std::weak_ptr<VantrelAppModel> weak, CodexAction action, bool refresh) {
  if (auto model = weak.lock()) co_await model->performCodexAction(std::move(action), refresh);
}
asio::awaitable<void> openSession(std::weak_ptr<VantrelAppModel> weak, CodexSessionSummary session) {
  if (auto model = weak.lock()) co_await model->openCodexConversation(std::move(session));
}
asio::awaitable<void> sendPrompt(std::weak_ptr<VantrelAppModel> weak, std::string text, bool submit) {
  if (auto model = weak.lock()) co_await model->sendCodexPrompt(std::move(text), submit);
}

}  // namespace

void CodexWorkspaceObject::makeFlows() {
  flows_.reset();
  if (!app()) return;
  VantrelAppModel& model = app()->model();
  std::weak_ptr<VantrelAppModel> weak = model.shared_from_this();
  CodexFlowModel flowModel{
      model.codex().codexSnapshot,
      model.codex().selectedCodexSession,
      model.codex().codexArchiveProjects,
      model.codex().codexArchivesLoaded,
      model.codex().isCodexSessionLoading,
      [weak](CodexAction action, bool refresh) { return performAction(weak, std::move(action), refresh); },
      [weak](CodexSessionSummary session) { return openSession(weak, std::move(session)); },
      [weak](std::string text, bool submit) { return sendPrompt(weak, std::move(text), submit); },
  };
  // The tasks may outlive the screen: then they edit nothing.
  QPointer<CodexWorkspaceObject> self(this);
  CodexFlowScreen screen{
      [self] { return self ? self->state() : CodexWorkspaceState{}; },
      [self](const std::function<void(CodexWorkspaceState&)>& change) {
        if (self) self->edit(change);
      },
      [] { return std::chrono::system_clock::now(); },
  };
  flows_ = std::make_shared<CodexFlows>(std::move(flowModel), std::move(screen));
}

void CodexWorkspaceObject::openConversation(const QString& sessionId) {
  if (!flows_ || !app()) return;
  const auto session = flows_->findSession(sessionId.toStdString());
  if (!session) return;
  const auto open = flows_->beginOpen(*session);
  app()->model().spawn(ownedTask(flows_, &CodexFlows::finishOpen, *session, open));
}

void CodexWorkspaceObject::startNewChat(const QString& projectId) {
  if (!flows_ || projectId.isEmpty()) return;
  flows_->startNewChatInProject(projectId.toStdString());
}

void CodexWorkspaceObject::sendDraft(bool submit) {
  if (!flows_ || !app()) return;
  app()->model().spawn(ownedTask(flows_, &CodexFlows::sendDraftPrompt, submit));
}

}  // namespace vantrel
