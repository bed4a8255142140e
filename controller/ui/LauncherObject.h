#pragma once
// The launcher's face for QML ("LauncherModel"): the switcher, the pinned
// dock and the detail screen's windows and running-apps sections read the
// selected Mac's snapshot and the pinned items through it, and start the
// focus, pin and refresh operations. No decisions here.

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "controller/screens/LauncherLists.h"
#include "controller/ui/AppModelBoundObject.h"
#include "controller/ui/KeyedListModel.h"

namespace vantrel {

// Registers the launcher's adapter in "Vantrel.Controller" 1.0.
void registerLauncherTypes();

class LauncherObject : public AppModelBoundObject {
  Q_OBJECT
  Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY changed)
  Q_PROPERTY(QString scope READ scope WRITE setScope NOTIFY changed)
  // Keyed by raw: raw, title.
  Q_PROPERTY(vantrel::KeyedListModel* scopes READ scopes CONSTANT)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString searchPlaceholder READ searchPlaceholder CONSTANT)
  Q_PROPERTY(QString noDataTitle READ noDataTitle CONSTANT)
  Q_PROPERTY(QString noDataDescription READ noDataDescription CONSTANT)
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
  Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY changed)
  Q_PROPERTY(QString refreshSymbol READ refreshSymbol NOTIFY changed)
  Q_PROPERTY(bool hasSnapshot READ hasSnapshot NOTIFY changed)
  Q_PROPERTY(bool showsPinned READ showsPinned NOTIFY changed)
  Q_PROPERTY(bool showsWindows READ showsWindows NOTIFY changed)
  Q_PROPERTY(bool showsApps READ showsApps NOTIFY changed)
  Q_PROPERTY(bool showsNoMatches READ showsNoMatches NOTIFY changed)
  Q_PROPERTY(vantrel::KeyedListModel* dock READ dock CONSTANT)
  Q_PROPERTY(vantrel::KeyedListModel* pinned READ pinned CONSTANT)
  Q_PROPERTY(vantrel::KeyedListModel* windowRows READ windowRows CONSTANT)
  Q_PROPERTY(int windowCount READ windowCount NOTIFY changed)
  Q_PROPERTY(QString windowPageText READ windowPageText NOTIFY changed)
  Q_PROPERTY(bool hasPreviousWindows READ hasPreviousWindows NOTIFY changed)
  Q_PROPERTY(bool hasNextWindows READ hasNextWindows NOTIFY changed)
  Q_PROPERTY(vantrel::KeyedListModel* appRows READ appRows CONSTANT)
  Q_PROPERTY(int appCount READ appCount NOTIFY changed)
  Q_PROPERTY(QString appPageText READ appPageText NOTIFY changed)
  Q_PROPERTY(bool hasPreviousApps READ hasPreviousApps NOTIFY changed)
  Q_PROPERTY(bool hasNextApps READ hasNextApps NOTIFY changed)
  Q_PROPERTY(QVariantMap pinnedEmpty READ pinnedEmpty NOTIFY changed)
  Q_PROPERTY(QVariantMap windowsEmpty READ windowsEmpty NOTIFY changed)
  Q_PROPERTY(QVariantMap appsEmpty READ appsEmpty NOTIFY changed)

 public:
  explicit LauncherObject(QObject* parent = nullptr);

  QString searchText() const { return searchText_; }
  void setSearchText(const QString& text);
  QString scope() const;
  void setScope(const QString& raw);
  KeyedListModel* scopes() { return &scopes_; }
  QString title() const;
  QString searchPlaceholder() const;
  QString noDataTitle() const;
  QString noDataDescription() const;
  // The fixed titles: pinned, switcherWindows, switcherApps, sectionWindows,
  // sectionApps, noMatches, refresh, go.
  QVariantMap texts() const;
  bool isRefreshing() const { return refreshGate_.isRefreshing(); }
  QString refreshSymbol() const;
  bool hasSnapshot() const { return shownLists().hasSnapshot; }
  bool showsPinned() const { return shownLists().showsPinned; }
  bool showsWindows() const { return shownLists().showsWindows; }
  bool showsApps() const { return shownLists().showsApps; }
  bool showsNoMatches() const { return shownLists().showsNoMatches; }
  // Keyed by pin: id, title, subtitle ("" without), symbol, live, active,
  // trailingSymbol, opacity, previewTitle, previewSubtitle, previewDetail.
  KeyedListModel* dock() { return &dock_; }
  KeyedListModel* pinned() { return &pinned_; }
  // The windows of the page shown, keyed by window: key, title,
  // sourceLabel, symbol, focused, pinned, the preview texts, and their
  // group's groupId, groupTitle, groupSubtitle and startsGroup (its heading
  // goes above the row).
  KeyedListModel* windowRows() { return &windowRows_; }
  // All the listed windows, on every page.
  int windowCount() const { return static_cast<int>(shownLists().windowCount); }
  QString windowPageText() const;
  bool hasPreviousWindows() const { return windowPage().hasPrevious; }
  bool hasNextWindows() const { return windowPage().hasNext; }
  // The apps of the page shown, keyed by app: key, name, category, symbol,
  // active, pinned, preview texts.
  KeyedListModel* appRows() { return &appRows_; }
  int appCount() const { return static_cast<int>(shownLists().apps.size()); }
  QString appPageText() const;
  bool hasPreviousApps() const { return appPage().hasPrevious; }
  bool hasNextApps() const { return appPage().hasNext; }
  Q_INVOKABLE void previousWindows();
  Q_INVOKABLE void nextWindows();
  Q_INVOKABLE void previousApps();
  Q_INVOKABLE void nextApps();
  // Maps: symbol, title.
  QVariantMap pinnedEmpty() const;
  QVariantMap windowsEmpty() const;
  QVariantMap appsEmpty() const;

  // Texts of the small buttons and headers.
  Q_INVOKABLE QString sectionChevron(bool expanded) const;
  Q_INVOKABLE QString sectionAccessibilityLabel(const QString& title, bool expanded) const;
  Q_INVOKABLE QString pinTitle(bool pinned) const;
  Q_INVOKABLE QString pinSymbol(bool pinned) const;
  Q_INVOKABLE QString pinAccessibilityLabel(bool pinned) const;
  Q_INVOKABLE QString previewTitle(bool visible) const;

  // Refreshes the switcher with its notice, one at a time.
  Q_INVOKABLE void refresh();
  // Each focuses on the host, waits, refreshes quietly, then announces
  // `focusFinished` (the switcher closes on it).
  Q_INVOKABLE void focusWindow(const QString& key);
  Q_INVOKABLE void focusApp(const QString& key);
  // The switcher's rows focus only a live item; the dock's tiles any.
  Q_INVOKABLE void focusPinned(const QString& id, bool onlyLive);
  Q_INVOKABLE void toggleWindowPin(const QString& key);
  Q_INVOKABLE void toggleAppPin(const QString& key);
  Q_INVOKABLE void unpin(const QString& id);

 Q_SIGNALS:
  void focusFinished();

 protected:
  QVariant shown() const override;

 private:
  friend class LauncherTasks;
  const LauncherListsPresentation& shownLists() const { return lists_; }
  LauncherListsPresentation present() const;
  void showAgain();
  // Brings the pages and the keyed rows to what is shown now.
  void updatePages();
  void turnPages(std::size_t windowPage, std::size_t appPage);
  // Read from the lists as they are now: QML reads these on `changed`
  // before the rows are brought up to date.
  ListPage windowPage() const;
  ListPage appPage() const;
  std::optional<DeviceSnapshot> snapshot() const;
  // The shown snapshot's record with a row key, the stored pin with an id.
  std::optional<WindowInfo> findWindow(const QString& key) const;
  std::optional<AppInfo> findApp(const QString& key) const;
  std::optional<PinnedLauncherItem> findPin(const QString& id) const;

  QString searchText_;
  LauncherSwitcherScope scope_ = LauncherSwitcherScope::all;
  LauncherRefreshGate refreshGate_;
  // Computed when the model or the view state changes; the version tells
  // the base class whether anything shown changed.
  mutable LauncherListsPresentation lists_;
  mutable int version_ = 0;
  std::size_t windowPage_ = 0;
  std::size_t appPage_ = 0;
  KeyedListModel scopes_;
  KeyedListModel dock_;
  KeyedListModel pinned_;
  KeyedListModel windowRows_;
  KeyedListModel appRows_;
};

}  // namespace vantrel
