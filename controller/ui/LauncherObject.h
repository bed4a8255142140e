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

namespace vantrel {

// Registers the launcher's adapter in "Vantrel.Controller" 1.0.
void registerLauncherTypes();

class LauncherObject : public AppModelBoundObject {
  Q_OBJECT
  Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY changed)
  Q_PROPERTY(QString scope READ scope WRITE setScope NOTIFY changed)
  Q_PROPERTY(QVariantList scopes READ scopes CONSTANT)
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
  Q_PROPERTY(QVariantList dock READ dock NOTIFY changed)
  Q_PROPERTY(QVariantList pinned READ pinned NOTIFY changed)
  Q_PROPERTY(QVariantList windowGroups READ windowGroups NOTIFY changed)
  Q_PROPERTY(int windowCount READ windowCount NOTIFY changed)
  Q_PROPERTY(QVariantList apps READ apps NOTIFY changed)
  Q_PROPERTY(QVariantMap pinnedEmpty READ pinnedEmpty NOTIFY changed)
  Q_PROPERTY(QVariantMap windowsEmpty READ windowsEmpty NOTIFY changed)
  Q_PROPERTY(QVariantMap appsEmpty READ appsEmpty NOTIFY changed)

 public:
  explicit LauncherObject(QObject* parent = nullptr);

  QString searchText() const { return searchText_; }
  void setSearchText(const QString& text);
  QString scope() const;
  void setScope(const QString& raw);
  // Maps: raw, title.
  QVariantList scopes() const;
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
  // Maps: id, title, subtitle ("" without), symbol, live, active,
  // trailingSymbol, opacity, previewTitle, previewSubtitle, previewDetail.
  QVariantList dock() const;
  QVariantList pinned() const;
  // Maps: id, title, subtitle, rows (maps: key, title, sourceLabel, symbol,
  // focused, pinned, previewTitle, previewSubtitle, previewDetail).
  QVariantList windowGroups() const;
  int windowCount() const { return static_cast<int>(shownLists().windowCount); }
  // Maps: key, name, category, symbol, active, pinned, preview texts.
  QVariantList apps() const;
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
};

}  // namespace vantrel
