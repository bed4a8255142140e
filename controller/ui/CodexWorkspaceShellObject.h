#pragma once
// The Codex workspace frame's faces for QML: the shell (geometry, header,
// chips, the chat scroll, the tab that follows a new conversation, the
// actions panel, the chat tab's and side panel's texts) and the desktop
// (tiles, live preview height, the windows list). No decisions here: each
// value comes from controller/screens/CodexWorkspaceShell.

#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <optional>
#include <string>

#include "controller/screens/CodexWorkspaceShell.h"
#include "controller/ui/CodexAreaObject.h"
#include "controller/ui/KeyedListModel.h"

namespace vantrel {

class CodexWorkspaceShellObject : public CodexAreaObject {
  Q_OBJECT
  // The measured area and its safe-area insets.
  Q_PROPERTY(double areaWidth MEMBER areaWidth_ NOTIFY geometryChanged)
  Q_PROPERTY(double areaHeight MEMBER areaHeight_ NOTIFY geometryChanged)
  Q_PROPERTY(double insetTop MEMBER insetTop_ NOTIFY geometryChanged)
  Q_PROPERTY(double insetLeading MEMBER insetLeading_ NOTIFY geometryChanged)
  Q_PROPERTY(double insetBottom MEMBER insetBottom_ NOTIFY geometryChanged)
  Q_PROPERTY(double insetTrailing MEMBER insetTrailing_ NOTIFY geometryChanged)
  // {landscape, headerLeading, headerTrailing, headerTop, headerBottom, tabAreaBottom,
  //  sideColumnWidth, sideColumnMaxHeight, actionsPanelWidth, actionsPanelTop,
  //  actionsPanelTrailing, livePreviewHeight}
  Q_PROPERTY(QVariantMap layout READ layout NOTIFY geometryChanged)
  Q_PROPERTY(QString profileId MEMBER profileId_ NOTIFY changed)
  // Only the screen's own shell switches tabs and scrolls; areas read texts.
  Q_PROPERTY(bool drivesScreen MEMBER drivesScreen_ NOTIFY changed)

  Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
  Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
  Q_PROPERTY(QString refreshSymbol READ refreshSymbol NOTIFY changed)
  // Keyed by raw: {raw, title, symbol, identifier, selected, value}
  Q_PROPERTY(vantrel::KeyedListModel* chips READ chips CONSTANT)
  Q_PROPERTY(QString selectedTab READ selectedTab NOTIFY changed)
  Q_PROPERTY(QString archivesSummaryText READ archivesSummaryText NOTIFY changed)

  Q_PROPERTY(bool actionsPresented READ actionsPresented NOTIFY changed)
  Q_PROPERTY(QString actionsButtonValue READ actionsButtonValue NOTIFY changed)
  // Keyed by identifier: {title, symbol, identifier}: the action rows, and
  // the key row's buttons.
  Q_PROPERTY(vantrel::KeyedListModel* actionRows READ actionRows CONSTANT)
  Q_PROPERTY(vantrel::KeyedListModel* actionKeys READ actionKeys CONSTANT)
  // Keyed by raw: {raw, title, symbol, identifier, selected, value}
  Q_PROPERTY(vantrel::KeyedListModel* textSizeOptions READ textSizeOptions CONSTANT)

  Q_PROPERTY(QString lastMessage READ lastMessage NOTIFY changed)
  Q_PROPERTY(bool conversationSelected READ conversationSelected NOTIFY changed)
  Q_PROPERTY(bool emptyStateShown READ emptyStateShown NOTIFY changed)
  Q_PROPERTY(QString emptyStateMessage READ emptyStateMessage NOTIFY changed)
  // Keyed by id: {id, prompt}: the prompts this screen sent, oldest first.
  Q_PROPERTY(vantrel::KeyedListModel* commandEvents READ commandEvents CONSTANT)

 public:
  explicit CodexWorkspaceShellObject(QObject* parent = nullptr);

  QVariantMap layout() const;
  QString statusLine() const;
  bool refreshing() const;
  QString refreshSymbol() const;
  KeyedListModel* chips() { return &chips_; }
  QString selectedTab() const;
  QString archivesSummaryText() const;
  bool actionsPresented() const { return state().codexActionsPresented; }
  QString actionsButtonValue() const;
  KeyedListModel* actionRows() { return &actionRows_; }
  KeyedListModel* actionKeys() { return &actionKeys_; }
  KeyedListModel* textSizeOptions() { return &textSizeOptions_; }
  QString lastMessage() const;
  bool conversationSelected() const;
  bool emptyStateShown() const;
  QString emptyStateMessage() const;
  KeyedListModel* commandEvents() { return &commandEvents_; }

  Q_INVOKABLE void selectTab(const QString& raw);
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void toggleActions();
  Q_INVOKABLE void closeActions();
  // An action row or key by its title.
  Q_INVOKABLE void runAction(const QString& title);
  Q_INVOKABLE void chooseTextSize(const QString& raw);
  // The portrait chat column appeared; it scrolls to its end at once.
  Q_INVOKABLE void chatAppeared();

 Q_SIGNALS:
  void geometryChanged();
  // Scroll the portrait chat column to its end.
  void scrollToChatBottom(bool animated);

 protected:
  QVariant shown() const override;

 private:
  void follow();
  void showLists();
  CodexChatScrollInputs scrollInputs() const;

  double areaWidth_ = 0;
  double areaHeight_ = 0;
  double insetTop_ = 0;
  double insetLeading_ = 0;
  double insetBottom_ = 0;
  double insetTrailing_ = 0;
  QString profileId_ = QStringLiteral("codex");
  bool drivesScreen_ = false;
  bool following_ = false;
  // The selection at appearance brings no tab.
  bool primed_ = false;
  std::optional<std::string> sessionId_;
  std::optional<CodexChatScrollInputs> scrolled_;
  KeyedListModel chips_;
  KeyedListModel actionRows_;
  KeyedListModel actionKeys_;
  KeyedListModel textSizeOptions_;
  KeyedListModel commandEvents_;
};

class CodexDesktopObject : public CodexAreaObject {
  Q_OBJECT
  // {symbol, label, title, detail, colour ("accent", "green", "blue")}
  Q_PROPERTY(QVariantMap macTile READ macTile NOTIFY changed)
  Q_PROPERTY(QVariantMap windowTile READ windowTile NOTIFY changed)
  // Keyed by window: {key, title, source, symbol, focused, fillOpacity}, in
  // the order focusWindow() numbers them.
  Q_PROPERTY(vantrel::KeyedListModel* windowRows READ windowRows CONSTANT)
  Q_PROPERTY(int windowCount READ windowCount NOTIFY changed)
  Q_PROPERTY(QString noWindowsTitle READ noWindowsTitle CONSTANT)
  Q_PROPERTY(bool projectsLoading READ projectsLoading NOTIFY changed)

 public:
  explicit CodexDesktopObject(QObject* parent = nullptr);

  QVariantMap macTile() const;
  QVariantMap windowTile() const;
  KeyedListModel* windowRows() { return &windowRows_; }
  int windowCount() const;
  QString noWindowsTitle() const;
  bool projectsLoading() const;

  // Brings the row's window to the front, then reads the snapshot again.
  Q_INVOKABLE void focusWindow(int index);

 protected:
  QVariant shown() const override;

 private:
  QVariantList windowRowList() const;
  KeyedListModel windowRows_;
};

void registerCodexWorkspaceShellTypes();

}  // namespace vantrel
