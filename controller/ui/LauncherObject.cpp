#include "controller/ui/LauncherObject.h"

#include <QPointer>
#include <QtQml>
#include <system_error>

#include "controller/model/SupportRoutines.h"
#include "controller/model/VantrelAppModel.h"
#include "controller/ui/DeviceSectionObject.h"

namespace vantrel {

void registerLauncherTypes() { qmlRegisterType<LauncherObject>("Vantrel.Controller", 1, 0, "LauncherModel"); }

namespace {

QVariantMap emptyRowMap(const LauncherEmptyRow& row) {
  return {{QStringLiteral("symbol"), screenText(row.systemImage)}, {QStringLiteral("title"), screenText(row.title)}};
}

void addPreview(QVariantMap& map, const LauncherPreviewCard& card) {
  map.insert(QStringLiteral("previewTitle"), screenText(card.title));
  map.insert(QStringLiteral("previewSubtitle"), optionalScreenText(card.subtitle));
  map.insert(QStringLiteral("previewDetail"), screenText(card.detail));
}

const QStringList kPinnedRoles{"id",           "title",           "subtitle",       "symbol",
                               "live",         "active",          "trailingSymbol", "opacity",
                               "previewTitle", "previewSubtitle", "previewDetail"};

std::vector<KeyedListModel::Row> pinnedRows(const std::vector<PinnedLauncherRowValues>& rows) {
  std::vector<KeyedListModel::Row> out;
  for (const auto& row : rows) {
    QVariantMap map{{QStringLiteral("id"), screenText(row.id)},
                    {QStringLiteral("title"), screenText(row.title)},
                    {QStringLiteral("subtitle"), optionalScreenText(row.subtitle)},
                    {QStringLiteral("symbol"), screenText(row.systemImage)},
                    {QStringLiteral("live"), row.live},
                    {QStringLiteral("active"), row.active},
                    {QStringLiteral("trailingSymbol"), screenText(row.trailingSymbol)},
                    {QStringLiteral("opacity"), row.opacity}};
    addPreview(map, row.preview);
    out.push_back({screenText(row.id), std::move(map)});
  }
  return out;
}

// A failed or cancelled operation ends the task; the model reports it.
asio::awaitable<void> awaitLauncherWork(asio::awaitable<void> work) {
  try {
    co_await std::move(work);
  } catch (const std::system_error&) {
  }
}

}  // namespace

class LauncherTasks {
 public:
  static asio::awaitable<void> refresh(VantrelAppModel& model, QPointer<LauncherObject> view) {
    co_await awaitLauncherWork(model.refreshSwitcher(true));
    if (!view) co_return;
    view->refreshGate_.end();
    view->showAgain();
  }

  static asio::awaitable<void> focusThen(asio::awaitable<void> focus, QPointer<LauncherObject> view) {
    co_await awaitLauncherWork(std::move(focus));
    if (view) Q_EMIT view->focusFinished();
  }
};

// The lists come from the host's snapshot and the pins alone: with hundreds
// of windows and apps, presenting them again on every other change of the
// model (each screen frame, each session poll) kept the UI thread busy.
LauncherObject::LauncherObject(QObject* parent)
    : AppModelBoundObject(parent, {QStringLiteral("selectedDeviceSnapshot"), QStringLiteral("pinnedLauncherItems")}),
      lists_(presentLauncherLists(std::nullopt, {}, "", scope_)),
      scopes_({"raw", "title"}),
      dock_(kPinnedRoles),
      pinned_(kPinnedRoles),
      windowRows_({"key", "title", "sourceLabel", "symbol", "focused", "pinned", "previewTitle", "previewSubtitle",
                   "previewDetail", "groupId", "groupTitle", "groupSubtitle", "startsGroup"}),
      appRows_({"key", "name", "category", "symbol", "active", "pinned", "previewTitle", "previewSubtitle",
                "previewDetail"}) {
  std::vector<KeyedListModel::Row> scopes;
  for (auto scope : kLauncherSwitcherScopes) {
    scopes.push_back({screenText(rawValue(scope)),
                      {{QStringLiteral("raw"), screenText(rawValue(scope))},
                       {QStringLiteral("title"), screenText(controlTitle(scope))}}});
  }
  scopes_.setRows(std::move(scopes));
  connect(this, &LauncherObject::changed, this, &LauncherObject::updatePages);
}

ListPage LauncherObject::windowPage() const { return listPage(lists_.windowCount, kLauncherPageSize, windowPage_); }
ListPage LauncherObject::appPage() const { return listPage(lists_.apps.size(), kLauncherPageSize, appPage_); }

void LauncherObject::updatePages() {
  const LauncherPages pages = launcherPages(lists_, windowPage_, appPage_);
  // A list that shrank shows its last page.
  windowPage_ = pages.windowPage.index;
  appPage_ = pages.appPage.index;
  dock_.setRows(pinnedRows(lists_.dock));
  pinned_.setRows(pinnedRows(lists_.pinned));
  std::vector<KeyedListModel::Row> windows;
  for (const auto& entry : pages.windows) {
    const auto& row = entry.row;
    QVariantMap map{{QStringLiteral("key"), screenText(row.key)},
                    {QStringLiteral("title"), screenText(row.title)},
                    {QStringLiteral("sourceLabel"), optionalScreenText(row.sourceLabel)},
                    {QStringLiteral("symbol"), screenText(row.systemImage)},
                    {QStringLiteral("focused"), row.focused},
                    {QStringLiteral("pinned"), row.pinned},
                    {QStringLiteral("groupId"), screenText(entry.groupId)},
                    {QStringLiteral("groupTitle"), screenText(entry.groupTitle)},
                    {QStringLiteral("groupSubtitle"), optionalScreenText(entry.groupSubtitle)},
                    {QStringLiteral("startsGroup"), entry.startsGroup}};
    addPreview(map, row.preview);
    windows.push_back({screenText(row.key), std::move(map)});
  }
  windowRows_.setRows(std::move(windows));
  std::vector<KeyedListModel::Row> apps;
  for (const auto& row : pages.apps) {
    QVariantMap map{{QStringLiteral("key"), screenText(row.key)},
                    {QStringLiteral("name"), screenText(row.name)},
                    {QStringLiteral("category"), screenText(row.categoryText)},
                    {QStringLiteral("symbol"), screenText(row.systemImage)},
                    {QStringLiteral("active"), row.active},
                    {QStringLiteral("pinned"), row.pinned}};
    addPreview(map, row.preview);
    apps.push_back({screenText(row.key), std::move(map)});
  }
  appRows_.setRows(std::move(apps));
}

void LauncherObject::turnPages(std::size_t windowPage, std::size_t appPage) {
  if (windowPage == windowPage_ && appPage == appPage_) return;
  windowPage_ = windowPage;
  appPage_ = appPage;
  Q_EMIT changed();
}

QString LauncherObject::windowPageText() const { return screenText(windowPage().positionText); }
QString LauncherObject::appPageText() const { return screenText(appPage().positionText); }

void LauncherObject::previousWindows() {
  if (const ListPage page = windowPage(); page.hasPrevious) turnPages(page.index - 1, appPage().index);
}
void LauncherObject::nextWindows() {
  if (const ListPage page = windowPage(); page.hasNext) turnPages(page.index + 1, appPage().index);
}
void LauncherObject::previousApps() {
  if (const ListPage page = appPage(); page.hasPrevious) turnPages(windowPage().index, page.index - 1);
}
void LauncherObject::nextApps() {
  if (const ListPage page = appPage(); page.hasNext) turnPages(windowPage().index, page.index + 1);
}

std::optional<DeviceSnapshot> LauncherObject::snapshot() const {
  return app() ? app()->model().selectedDeviceSnapshot.peek() : std::nullopt;
}

LauncherListsPresentation LauncherObject::present() const {
  static const std::vector<PinnedLauncherItem> none;
  const auto& pins = app() ? app()->model().launcher().pinnedLauncherItems.peek() : none;
  return presentLauncherLists(snapshot(), pins, searchText_.toStdString(), scope_);
}

QVariant LauncherObject::shown() const {
  auto next = present();
  if (!(next == lists_)) {
    lists_ = std::move(next);
    ++version_;
  }
  return version_;
}

void LauncherObject::showAgain() {
  (void)shown();
  Q_EMIT changed();
}

void LauncherObject::setSearchText(const QString& text) {
  if (text == searchText_) return;
  searchText_ = text;
  // A new search starts at its first matches.
  windowPage_ = 0;
  appPage_ = 0;
  showAgain();
}

QString LauncherObject::scope() const { return screenText(rawValue(scope_)); }

void LauncherObject::setScope(const QString& raw) {
  const auto scope = launcherSwitcherScope(raw.toStdString());
  if (!scope || *scope == scope_) return;
  scope_ = *scope;
  showAgain();
}

QString LauncherObject::title() const { return screenText(LauncherTexts::switcherTitle); }
QString LauncherObject::searchPlaceholder() const { return screenText(LauncherTexts::searchPlaceholder); }
QString LauncherObject::noDataTitle() const { return screenText(LauncherTexts::noDataTitle); }
QString LauncherObject::noDataDescription() const { return screenText(LauncherTexts::noDataDescription); }
QVariantMap LauncherObject::texts() const {
  return {{QStringLiteral("pinned"), screenText(LauncherTexts::pinnedTitle)},
          {QStringLiteral("switcherWindows"), screenText(LauncherTexts::switcherWindowsTitle)},
          {QStringLiteral("switcherApps"), screenText(LauncherTexts::switcherAppsTitle)},
          {QStringLiteral("sectionWindows"), screenText(LauncherTexts::sectionWindowsTitle)},
          {QStringLiteral("sectionApps"), screenText(LauncherTexts::sectionAppsTitle)},
          {QStringLiteral("noMatches"), screenText(LauncherTexts::noMatches)},
          {QStringLiteral("refresh"), screenText(LauncherTexts::refresh)},
          {QStringLiteral("go"), screenText(LauncherTexts::go)}};
}
QString LauncherObject::refreshSymbol() const { return screenText(vantrel::refreshSymbol(isRefreshing())); }

QVariantMap LauncherObject::pinnedEmpty() const { return emptyRowMap(shownLists().pinnedEmpty); }
QVariantMap LauncherObject::windowsEmpty() const { return emptyRowMap(shownLists().windowsEmpty); }
QVariantMap LauncherObject::appsEmpty() const { return emptyRowMap(shownLists().appsEmpty); }

QString LauncherObject::sectionChevron(bool expanded) const { return screenText(chevronSymbol(expanded)); }
QString LauncherObject::sectionAccessibilityLabel(const QString& title, bool expanded) const {
  return screenText(collapsibleHeaderAccessibilityLabel(title.toStdString(), expanded));
}
QString LauncherObject::pinTitle(bool pinned) const { return screenText(pinToggleTitle(pinned)); }
QString LauncherObject::pinSymbol(bool pinned) const { return screenText(pinToggleSymbol(pinned)); }
QString LauncherObject::pinAccessibilityLabel(bool pinned) const {
  return screenText(pinToggleAccessibilityLabel(pinned));
}
QString LauncherObject::previewTitle(bool visible) const { return screenText(previewButtonTitle(visible)); }

void LauncherObject::refresh() {
  if (!app() || !refreshGate_.begin()) return;
  VantrelAppModel& model = app()->model();
  model.spawn(LauncherTasks::refresh(model, QPointer<LauncherObject>(this)));
  showAgain();
}

std::optional<WindowInfo> LauncherObject::findWindow(const QString& key) const {
  const auto shownSnapshot = snapshot();
  if (!shownSnapshot) return std::nullopt;
  const std::string wanted = key.toStdString();
  for (const auto& window : shownSnapshot->windows) {
    if (windowLauncherKey(window) == wanted) return window;
  }
  return std::nullopt;
}

std::optional<AppInfo> LauncherObject::findApp(const QString& key) const {
  const auto shownSnapshot = snapshot();
  if (!shownSnapshot) return std::nullopt;
  const std::string wanted = key.toStdString();
  for (const auto& running : shownSnapshot->runningApps) {
    if (appLauncherKey(running) == wanted) return running;
  }
  return std::nullopt;
}

std::optional<PinnedLauncherItem> LauncherObject::findPin(const QString& id) const {
  if (!app()) return std::nullopt;
  const std::string wanted = id.toStdString();
  for (const auto& pin : app()->model().launcher().pinnedLauncherItems.peek()) {
    if (pin.id() == wanted) return pin;
  }
  return std::nullopt;
}

void LauncherObject::focusWindow(const QString& key) {
  auto window = findWindow(key);
  if (!window) return;
  VantrelAppModel& model = app()->model();
  model.spawn(LauncherTasks::focusThen(model.focusWindowAndRefreshSwitcher(std::move(*window)),
                                       QPointer<LauncherObject>(this)));
}

void LauncherObject::focusApp(const QString& key) {
  auto found = findApp(key);
  if (!found) return;
  VantrelAppModel& model = app()->model();
  model.spawn(LauncherTasks::focusThen(model.focusAppAndRefreshSwitcher(found->bundleIdentifier, found->name),
                                       QPointer<LauncherObject>(this)));
}

void LauncherObject::focusPinned(const QString& id, bool onlyLive) {
  auto pin = findPin(id);
  if (!pin) return;
  auto resolved = resolvePinnedLauncherItem(*pin, snapshot().value_or(DeviceSnapshot{}));
  if (onlyLive && !resolved.isLive()) return;
  VantrelAppModel& model = app()->model();
  model.spawn(
      LauncherTasks::focusThen(model.focusPinnedLauncherItem(std::move(resolved.item), std::move(resolved.liveWindow),
                                                             std::move(resolved.liveApp)),
                               QPointer<LauncherObject>(this)));
}

void LauncherObject::toggleWindowPin(const QString& key) {
  if (auto window = findWindow(key)) app()->model().togglePinnedLauncherItem(makePinnedLauncherWindowItem(*window));
}

void LauncherObject::toggleAppPin(const QString& key) {
  if (auto found = findApp(key)) app()->model().togglePinnedLauncherItem(makePinnedLauncherAppItem(*found));
}

void LauncherObject::unpin(const QString& id) {
  if (auto pin = findPin(id)) app()->model().removePinnedLauncherItem(*pin);
}

}  // namespace vantrel
