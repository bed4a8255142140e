#pragma once
// The Codex workspace's face for QML: the workspace state every area of the
// screen reads and writes, the transcript text size in the shared settings
// store, the appearance that prepares Codex control, and the operations the
// project and conversation rows start. The areas' own faces take this
// object as `workspace` and edit its state through `edit`.

#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>

#include "controller/screens/CodexWorkspace.h"
#include "controller/ui/AppModelBoundObject.h"

namespace vantrel {

class CodexFlows;
class ModelTask;

class CodexWorkspaceObject : public AppModelBoundObject {
  Q_OBJECT
  Q_PROPERTY(QString draftPrompt READ draftPrompt WRITE setDraftPrompt NOTIFY stateChanged)
  Q_PROPERTY(QString selectedTab READ selectedTab WRITE setSelectedTab NOTIFY stateChanged)
  Q_PROPERTY(QString sessionSearch READ sessionSearch WRITE setSessionSearch NOTIFY stateChanged)
  Q_PROPERTY(bool codexActionsPresented READ codexActionsPresented WRITE setCodexActionsPresented NOTIFY stateChanged)
  Q_PROPERTY(QString selectedCodexProjectId READ selectedCodexProjectId NOTIFY stateChanged)
  Q_PROPERTY(QString newSessionProjectId READ newSessionProjectId NOTIFY stateChanged)
  Q_PROPERTY(bool archivesExpanded READ archivesExpanded WRITE setArchivesExpanded NOTIFY stateChanged)
  Q_PROPERTY(
      bool promptShortcutsExpanded READ promptShortcutsExpanded WRITE setPromptShortcutsExpanded NOTIFY stateChanged)
  Q_PROPERTY(bool promptEditorFocused READ promptEditorFocused WRITE setPromptEditorFocused NOTIFY stateChanged)
  Q_PROPERTY(QString clipboardImportMessage READ clipboardImportMessage NOTIFY stateChanged)
  Q_PROPERTY(int commandEventCount READ commandEventCount NOTIFY stateChanged)
  Q_PROPERTY(QString transcriptTextSize READ transcriptTextSize WRITE setTranscriptTextSize NOTIFY stateChanged)

 public:
  explicit CodexWorkspaceObject(QObject* parent = nullptr);
  ~CodexWorkspaceObject() override;

  const CodexWorkspaceState& state() const { return state_; }
  // Changes the state; `stateChanged` is announced when it changed.
  void edit(const std::function<void(CodexWorkspaceState&)>& change);
  CodexTranscriptTextSize textSize() const;

  QString draftPrompt() const;
  void setDraftPrompt(const QString& text);
  QString selectedTab() const;
  void setSelectedTab(const QString& raw);
  QString sessionSearch() const;
  void setSessionSearch(const QString& text);
  bool codexActionsPresented() const { return state_.codexActionsPresented; }
  void setCodexActionsPresented(bool presented);
  QString selectedCodexProjectId() const;
  QString newSessionProjectId() const;
  bool archivesExpanded() const { return state_.archivesExpanded; }
  void setArchivesExpanded(bool expanded);
  bool promptShortcutsExpanded() const { return state_.promptShortcutsExpanded; }
  void setPromptShortcutsExpanded(bool expanded);
  bool promptEditorFocused() const { return state_.promptEditorFocused; }
  void setPromptEditorFocused(bool focused);
  QString clipboardImportMessage() const;
  int commandEventCount() const { return static_cast<int>(state_.commandEvents.size()); }
  QString transcriptTextSize() const;
  void setTranscriptTextSize(const QString& raw);

  // ---- the chat tab's flows (CodexWorkspaceFlows.cpp) ----
  // The operations the conversation and project rows and the composer start.
  Q_INVOKABLE void openConversation(const QString& sessionId);
  Q_INVOKABLE void startNewChat(const QString& projectId);
  Q_INVOKABLE void sendDraft(bool submit);
  // Null until the model is given.
  CodexFlows* flows() const { return flows_.get(); }

 Q_SIGNALS:
  void stateChanged();

 private:
  void appear();

  CodexWorkspaceState state_;
  std::shared_ptr<ModelTask> appearance_;
  // The flows of the chat tab, made with the model.
  void makeFlows();
  std::shared_ptr<CodexFlows> flows_;
};

void registerCodexWorkspaceTypes();

}  // namespace vantrel
