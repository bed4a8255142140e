#pragma once
// The chat tab's banner, thread card, prompt starters and composer for QML
// ("CodexChatFlows"): their texts and enablement from the Qt-free rules, and
// the actions that only edit the workspace's state. Sending, opening and a
// new chat are the workspace's own operations.

#include <QList>
#include <QUrl>
#include <QVariantList>
#include <memory>

#include "controller/ui/CodexAreaObject.h"
#include "controller/ui/KeyedListModel.h"

namespace vantrel {

class PhoneMediaUploadPicker;

class CodexChatFlowsObject : public CodexAreaObject {
  Q_OBJECT
  // The new chat banner.
  Q_PROPERTY(bool bannerShown READ bannerShown NOTIFY changed)
  Q_PROPERTY(QString bannerTitle READ bannerTitle NOTIFY changed)
  Q_PROPERTY(QString bannerPath READ bannerPath NOTIFY changed)
  // The thread card.
  Q_PROPERTY(bool subagent READ subagent NOTIFY changed)
  Q_PROPERTY(QString threadSymbol READ threadSymbol NOTIFY changed)
  Q_PROPERTY(QString kindTitle READ kindTitle NOTIFY changed)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
  Q_PROPERTY(bool goalDraftShown READ goalDraftShown NOTIFY changed)
  Q_PROPERTY(bool goalShown READ goalShown NOTIFY changed)
  Q_PROPERTY(bool goalComplete READ goalComplete NOTIFY changed)
  Q_PROPERTY(QString goalSymbol READ goalSymbol NOTIFY changed)
  Q_PROPERTY(QString goalStatus READ goalStatus NOTIFY changed)
  Q_PROPERTY(QString goalObjective READ goalObjective NOTIFY changed)
  Q_PROPERTY(QString goalTokens READ goalTokens NOTIFY changed)
  // The starters: maps of id, title, symbol.
  Q_PROPERTY(vantrel::KeyedListModel* starters READ starters CONSTANT)
  // The composer.
  Q_PROPERTY(bool placeholderShown READ placeholderShown NOTIFY changed)
  Q_PROPERTY(bool outlineAccent READ outlineAccent NOTIFY changed)
  Q_PROPERTY(bool clearEnabled READ clearEnabled NOTIFY changed)
  Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY changed)
  Q_PROPERTY(bool attachEnabled READ attachEnabled NOTIFY changed)
  Q_PROPERTY(QString sendTitle READ sendTitle NOTIFY changed)
  Q_PROPERTY(bool uploading READ uploading NOTIFY changed)
  Q_PROPERTY(double uploadProgress READ uploadProgress NOTIFY changed)
  Q_PROPERTY(QString attachError READ attachError NOTIFY changed)

 public:
  explicit CodexChatFlowsObject(QObject* parent = nullptr);
  ~CodexChatFlowsObject() override;

  bool bannerShown() const;
  QString bannerTitle() const;
  QString bannerPath() const;
  bool subagent() const;
  QString threadSymbol() const;
  QString kindTitle() const;
  QString subtitle() const;
  bool goalDraftShown() const;
  bool goalShown() const;
  bool goalComplete() const;
  QString goalSymbol() const;
  QString goalStatus() const;
  QString goalObjective() const;
  QString goalTokens() const;
  KeyedListModel* starters() { return &starters_; }
  bool placeholderShown() const;
  bool outlineAccent() const;
  bool clearEnabled() const;
  bool sendEnabled() const;
  bool attachEnabled() const;
  QString sendTitle() const;
  bool uploading() const;
  double uploadProgress() const;
  QString attachError() const;

  Q_INVOKABLE void cancelNewChat();
  Q_INVOKABLE void draftGoal();
  Q_INVOKABLE void toggleStarters();
  Q_INVOKABLE void applyStarter(const QString& id);
  Q_INVOKABLE void focusEditor();
  Q_INVOKABLE void clearDraft();
  Q_INVOKABLE void pasteClipboard();
  // The media dialog's picks, uploaded and their paths put in the draft.
  Q_INVOKABLE void attach(const QList<QUrl>& files);

 protected:
  QVariant shown() const override;

 private:
  void makePicker();
  void editWorkspace(const std::function<void(CodexWorkspaceState&)>& change);

  std::shared_ptr<PhoneMediaUploadPicker> picker_;
  KeyedListModel starters_;
};

void registerCodexChatFlowsTypes();

}  // namespace vantrel
