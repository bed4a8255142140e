// The workspace's operations that talk to the host: opening a conversation,
// starting a new chat in a project and sending the draft. The rules are the
// Qt-free flows; these run them as the model's tasks.
#include <QPointer>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/CodexFlows.h"
#include "controller/ui/CodexWorkspaceObject.h"

namespace vantrel {

void CodexWorkspaceObject::makeFlows() {
  flows_.reset();
  if (!app()) return;
  VantrelAppModel& model = app()->model();
  std::weak_ptr<VantrelAppModel> weak = model.shared_from_this();
  CodexFlowModel flowModel{
      model.codexSnapshot,
      model.selectedCodexSession,
      model.codexArchiveProjects,
      model.codexArchivesLoaded,
      model.isCodexSessionLoading,
      [weak](CodexAction action, bool refresh) -> asio::awaitable<void> {
        if (auto m = weak.lock()) co_await m->performCodexAction(std::move(action), refresh);
      },
      [weak](CodexSessionSummary session) -> asio::awaitable<void> {
        if (auto m = weak.lock()) co_await m->openCodexConversation(std::move(session));
      },
      [weak](std::string text, bool submit) -> asio::awaitable<void> {
        if (auto m = weak.lock()) co_await m->sendCodexPrompt(std::move(text), submit);
      },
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
  app()->model().spawn(flows_->finishOpen(*session, open));
}

void CodexWorkspaceObject::startNewChat(const QString& projectId) {
  if (!flows_ || projectId.isEmpty()) return;
  flows_->startNewChatInProject(projectId.toStdString());
}

void CodexWorkspaceObject::sendDraft(bool submit) {
  if (!flows_ || !app()) return;
  app()->model().spawn(flows_->sendDraftPrompt(submit));
}

}  // namespace vantrel
