#pragma once
// The Codex projects tab's face for QML: the projects panel, the pinned
// card and the archives section as maps and keyed lists, and the card
// buttons that change the workspace state or read the archives. No
// decisions here: everything comes from controller/screens/CodexProjectsPanel.

#include <QString>
#include <QVariantMap>
#include <memory>

#include "controller/ui/CodexAreaObject.h"
#include "controller/ui/KeyedListModel.h"

namespace vantrel {

class ModelTask;

class CodexProjectsObject : public CodexAreaObject {
  Q_OBJECT
  // {countText, content ("loading", "empty", "projects"), placeholderSymbol, placeholderTitle,
  //  summaryText, summaryOrange, warning}
  Q_PROPERTY(QVariantMap panel READ panel NOTIFY viewChanged)
  // {total} or empty when there is no pinned card.
  Q_PROPERTY(QVariantMap pinned READ pinned NOTIFY viewChanged)
  // The pinned card's conversation rows, keyed by session; each row's
  // badges a keyed list of its own.
  Q_PROPERTY(vantrel::KeyedListModel* pinnedRows READ pinnedRows CONSTANT)
  // {expanded, loading, chevronSymbol, detail, actionTitle, accessibilityLabel, content
  //  ("hidden", "loading", "empty", "projects"), placeholderSymbol, placeholderTitle}
  Q_PROPERTY(QVariantMap archives READ archives NOTIFY viewChanged)
  // The project cards of the panel and of the archives, keyed by project:
  // a changed project touches its own card. Roles: the card's fields (id,
  // name, pinned, archived, expanded, selected, symbol, subtitle,
  // chevronSymbol, chevronAccessibilityLabel, newChatShown,
  // newChatAccessibilityLabel, rows, showMoreShown, showMoreTitle,
  // showMoreProgress), the rows a keyed list of their own like `pinnedRows`.
  Q_PROPERTY(vantrel::KeyedListModel* projectCards READ projectCards CONSTANT)
  Q_PROPERTY(vantrel::KeyedListModel* archiveCards READ archiveCards CONSTANT)

 public:
  explicit CodexProjectsObject(QObject* parent = nullptr);

  QVariantMap panel() const { return panel_; }
  QVariantMap pinned() const { return pinned_; }
  QVariantMap archives() const { return archives_; }
  KeyedListModel* projectCards() { return &projectCards_; }
  KeyedListModel* archiveCards() { return &archiveCards_; }
  KeyedListModel* pinnedRows() { return &pinnedRows_; }

  // The card buttons; `archived` tells the archives' card of a project from its active one.
  Q_INVOKABLE void selectProject(const QString& projectId, bool archived);
  Q_INVOKABLE void showMoreConversations(const QString& projectId, bool archived);
  Q_INVOKABLE void showAllConversations(const QString& projectId, bool archived);
  Q_INVOKABLE void toggleArchives();

 Q_SIGNALS:
  void viewChanged();

 private:
  void recompute();
  // Applies `change` to the project as its card lists it, when it is listed.
  void editListedProject(const QString& projectId, bool archived,
                         void (*change)(CodexWorkspaceState&, const CodexProjectSummary&));

  QVariantMap panel_;
  QVariantMap pinned_;
  QVariantMap archives_;
  KeyedListModel projectCards_;
  KeyedListModel archiveCards_;
  KeyedListModel pinnedRows_;
  std::shared_ptr<ModelTask> archivesLoad_;
};

void registerCodexProjectsTypes();

}  // namespace vantrel
