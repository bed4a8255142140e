#pragma once
// The Codex projects tab's face for QML: the projects panel, the pinned
// card and the archives section as maps and keyed lists, and the card
// buttons that change the workspace state or read the archives. No
// decisions here: everything comes from controller/screens/CodexProjectsPanel.

#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "controller/screens/CodexProjectsPanel.h"
#include "controller/ui/CodexAreaObject.h"
#include "controller/ui/KeyedListModel.h"

namespace vantrel {

class ModelTask;

// Everything the tab shows, as QML reads it.
struct CodexProjectsShown {
  QVariantMap panel;
  QVariantMap pinned;
  QVariantMap archives;
  std::vector<KeyedListModel::Row> projectCards;
  std::vector<KeyedListModel::Row> archiveCards;
  std::vector<KeyedListModel::Row> pinnedRows;
};
// Which of the tab's three parts a face shows; `all` for a face that shows them all.
enum class CodexProjectsPart { all, projects, pinned, archives };
// The tab, or one part of it, from copies of what it reads; any thread.
CodexProjectsShown codexProjectsShown(const CodexWorkspaceState& state, const CodexProjectsModelState& model,
                                      std::chrono::system_clock::time_point now,
                                      CodexProjectsPart part = CodexProjectsPart::all);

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
  // The part this face shows ("projects", "pinned" or "archives"); the
  // others stay empty and are never built. Empty: all three.
  Q_PROPERTY(QString part READ part WRITE setPart NOTIFY partChanged)

 public:
  explicit CodexProjectsObject(QObject* parent = nullptr);

  QVariantMap panel() const { return panel_; }
  QVariantMap pinned() const { return pinned_; }
  QVariantMap archives() const { return archives_; }
  KeyedListModel* projectCards() { return &projectCards_; }
  KeyedListModel* archiveCards() { return &archiveCards_; }
  KeyedListModel* pinnedRows() { return &pinnedRows_; }
  QString part() const;
  void setPart(const QString& part);

  // The card buttons; `archived` tells the archives' card of a project from its active one.
  Q_INVOKABLE void selectProject(const QString& projectId, bool archived);
  Q_INVOKABLE void showMoreConversations(const QString& projectId, bool archived);
  Q_INVOKABLE void showAllConversations(const QString& projectId, bool archived);
  Q_INVOKABLE void toggleArchives();

  // How many times the tab was built: once per change of what it reads.
  std::uint64_t builds() const { return builds_; }
  // A build runs off the UI thread.
  bool building() const { return building_; }

 Q_SIGNALS:
  void viewChanged();
  void partChanged();

 protected:
  void modelChanged(const QString& key) override;
  void workspaceStateChanged() override;

 private:
  // What the tab reads changed: builds it again (after the build running).
  void rebuild();
  void startBuild();
  void built(CodexProjectsShown shown);
  void show(CodexProjectsShown shown);
  // The model's part, copied once per change of its keys.
  const CodexProjectsModelState& modelState();
  // Applies `change` to the project as its card lists it, when it is listed.
  void editListedProject(const QString& projectId, bool archived,
                         void (*change)(CodexWorkspaceState&, const CodexProjectSummary&));

  QVariantMap panel_;
  QVariantMap pinned_;
  QVariantMap archives_;
  KeyedListModel projectCards_;
  KeyedListModel archiveCards_;
  KeyedListModel pinnedRows_;
  CodexProjectsPart part_ = CodexProjectsPart::all;
  std::shared_ptr<ModelTask> archivesLoad_;
  std::shared_ptr<const CodexProjectsModelState> modelState_;
  // The workspace's part the latest build was asked for.
  std::optional<CodexWorkspaceState> wantedState_;
  // Moves the relative times on while cards show them.
  QTimer clock_;
  // Counts what the tab reads changing, so a build of older inputs is dropped.
  std::uint64_t generation_ = 0;
  std::uint64_t startedGeneration_ = 0;
  bool building_ = false;
  std::uint64_t builds_ = 0;
};

void registerCodexProjectsTypes();

}  // namespace vantrel
