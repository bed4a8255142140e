#include "controller/ui/AppProfilesObject.h"

#include <QtQml>

#include "controller/model/SupportRoutines.h"
#include "controller/model/VantrelAppModel.h"
#include "controller/screens/AppProfileWorkspace.h"
#include "controller/screens/AppProfiles.h"
#include "controller/screens/LauncherOrdering.h"
#include "controller/ui/AppModelBoundObject.h"

namespace vantrel {

QColor appProfileAccentColor(const std::string& accentName) {
  switch (appProfileAccent(accentName)) {
    case ProfileAccent::blue: return QColor::fromRgbF(0.0f, 0.569f, 1.0f);
    case ProfileAccent::green: return QColor::fromRgbF(0.188f, 0.82f, 0.345f);
    case ProfileAccent::orange: return QColor(0xff, 0x9f, 0x0a);
    case ProfileAccent::platformAccent: break;
  }
  return QColor(0x0a, 0x84, 0xff);
}

// ---- the section ----

void AppProfilesObject::setPreparingProfileId(const QString& id) {
  if (id == preparingProfileId_) return;
  preparingProfileId_ = id;
  Q_EMIT changed();
}

bool AppProfilesObject::sectionShown() const {
  return app() && appProfilesSectionShown(app()->model().selectedDeviceSnapshot.peek());
}

// The rows come from the host's snapshot alone (and the profile being
// prepared): resolving each profile against hundreds of windows and apps on
// every other change of the model (each screen-preview poll) kept the UI
// thread busy.
AppProfilesObject::AppProfilesObject(QObject* parent)
    : AppModelBoundObject(parent, {QStringLiteral("selectedDeviceSnapshot"), QStringLiteral("isSessionStarting")}),
      rows_({"id", "displayName", "systemImage", "accent", "statusText", "frontmost", "openTitle", "openSymbol",
             "openIdentifier", "openEnabled", "focusShown", "focusTitle", "focusSymbol", "focusAccessibilityLabel",
             "focusEnabled"}) {
  connect(this, &AppModelBoundObject::changed, this, &AppProfilesObject::showRows);
}

void AppProfilesObject::showRows() { rows_.setRows(KeyedListModel::rowsOf(rowList(), QStringLiteral("id"))); }

QVariantList AppProfilesObject::rowList() const {
  QVariantList out;
  if (!app()) return out;
  const VantrelAppModel& model = app()->model();
  const std::optional<std::string> preparing =
      preparingProfileId_.isEmpty() ? std::nullopt : std::optional<std::string>(preparingProfileId_.toStdString());
  const auto profiles = appProfiles();
  const auto rows = appProfileRows(profiles, model.selectedDeviceSnapshot.peek(), preparing,
                                   model.sessions().isSessionStarting.peek());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const AppProfileRowPresentation& row = rows[i];
    out.append(QVariantMap{{"id", screenText(row.id)},
                           {"displayName", screenText(row.displayName)},
                           {"systemImage", screenText(row.systemImage)},
                           {"accent", appProfileAccentColor(profiles[i].accentName)},
                           {"statusText", screenText(row.statusText)},
                           {"frontmost", row.frontmost},
                           {"openTitle", screenText(row.openTitle)},
                           {"openSymbol", screenText(row.openSymbol)},
                           {"openIdentifier", screenText(row.openIdentifier)},
                           {"openEnabled", row.openEnabled},
                           {"focusShown", row.focusShown},
                           {"focusTitle", screenText(row.focusTitle)},
                           {"focusSymbol", screenText(row.focusSymbol)},
                           {"focusAccessibilityLabel", screenText(row.focusAccessibilityLabel)},
                           {"focusEnabled", row.focusEnabled}});
  }
  return out;
}

void AppProfilesObject::focusProfile(const QString& profileId) {
  if (!app()) return;
  if (auto profile = appProfileWithId(profileId.toStdString())) {
    app()->model().spawn(app()->model().openAppProfile(std::move(*profile)));
  }
}

QVariant AppProfilesObject::shown() const { return QVariantList{sectionShown(), rowList()}; }

// ---- the workspace ----

AppProfileWorkspaceObject::AppProfileWorkspaceObject(QObject* parent)
    : AppModelBoundObject(parent),
      quickKeys_({QStringLiteral("title"), QStringLiteral("symbol")}),
      windowRows_({QStringLiteral("key"), QStringLiteral("title"), QStringLiteral("subtitle"), QStringLiteral("symbol"),
                   QStringLiteral("focused")}) {
  std::vector<KeyedListModel::Row> keys;
  for (const QuickKey& key : vantrel::quickKeys()) {
    keys.push_back({screenText(key.title), {{"title", screenText(key.title)}, {"symbol", screenText(key.symbol)}}});
  }
  quickKeys_.setRows(std::move(keys));
  // The appearance waits for both the model and the profile.
  connect(this, &AppModelBoundObject::appChanged, this, &AppProfileWorkspaceObject::appear);
  connect(this, &AppModelBoundObject::changed, this, &AppProfileWorkspaceObject::showWindowRows);
}

void AppProfileWorkspaceObject::showWindowRows() {
  windowRows_.setRows(KeyedListModel::rowsOf(windowRowList(), QStringLiteral("key")));
}

// The appearance task is the screen's own: it goes with it.
AppProfileWorkspaceObject::~AppProfileWorkspaceObject() {
  if (appearance_) appearance_->cancel();
}

void AppProfileWorkspaceObject::setProfileId(const QString& id) {
  if (id == profileId_) return;
  profileId_ = id;
  profile_ = appProfileWithId(id.toStdString());
  Q_EMIT changed();
  appear();
}

void AppProfileWorkspaceObject::appear() {
  if (appearance_ || !app() || !profile_) return;
  VantrelAppModel& model = app()->model();
  std::weak_ptr<VantrelAppModel> weak = model.shared_from_this();
  appearance_ = model.startScreenTask([weak, profile = *profile_](std::shared_ptr<ModelTask> task) {
    return openProfileAppOnAppearance(weak, profile, std::move(task));
  });
}

QString AppProfileWorkspaceObject::displayName() const {
  return profile_ ? screenText(profile_->displayName) : QString();
}
QString AppProfileWorkspaceObject::systemImage() const {
  return profile_ ? screenText(profile_->systemImage) : QString();
}
QString AppProfileWorkspaceObject::independentNotice() const {
  return profile_ ? screenText(profile_->independentNotice) : QString();
}
QColor AppProfileWorkspaceObject::accent() const { return appProfileAccentColor(profile_ ? profile_->accentName : ""); }
QString AppProfileWorkspaceObject::closeLabel() const {
  return profile_ ? screenText(workspaceCloseLabel(*profile_)) : QString();
}
QString AppProfileWorkspaceObject::refreshLabel() const {
  return profile_ ? screenText(workspaceRefreshLabel(*profile_)) : QString();
}
QString AppProfileWorkspaceObject::focusLabel() const {
  return profile_ ? screenText(workspaceFocusLabel(*profile_)) : QString();
}

QString AppProfileWorkspaceObject::statusText() const {
  if (!profile_ || !app()) return {};
  return screenText(appProfileWorkspaceStatus(*profile_, app()->model().selectedDeviceSnapshot.peek()).text);
}

QString AppProfileWorkspaceObject::statusSymbol() const {
  if (!profile_ || !app()) return {};
  return screenText(appProfileWorkspaceStatus(*profile_, app()->model().selectedDeviceSnapshot.peek()).symbol);
}

QVariantMap AppProfileWorkspaceObject::layout(qreal width, qreal height) const {
  const AppProfileWorkspaceLayout l = appProfileWorkspaceLayout(width, height);
  return {{"wide", l.wide},
          {"sideColumnWidth", l.sideColumnWidth},
          {"previewHeight", l.previewHeight},
          {"headerTopPadding", l.headerTopPadding},
          {"contentBottomPadding", l.contentBottomPadding}};
}

bool AppProfileWorkspaceObject::clearEnabled(const QString& draftText) const {
  return composerState(draftText.toStdString()).clearEnabled;
}

bool AppProfileWorkspaceObject::sendEnabled(const QString& draftText) const {
  return composerState(draftText.toStdString()).sendEnabled;
}

void AppProfileWorkspaceObject::refresh() {
  if (app()) app()->model().spawn(app()->model().refreshSwitcher(true));
}

void AppProfileWorkspaceObject::focusApp() {
  if (app() && profile_) app()->model().spawn(app()->model().openAppAndRefreshSwitcher(*profile_));
}

void AppProfileWorkspaceObject::pressQuickKey(int index) {
  const auto& keys = vantrel::quickKeys();
  if (!app() || !profile_ || index < 0 || static_cast<std::size_t>(index) >= keys.size()) return;
  VantrelAppModel& model = app()->model();
  model.spawn(vantrel::pressQuickKey(model, *profile_, keys[static_cast<std::size_t>(index)]));
}

void AppProfileWorkspaceObject::sendText(const QString& text, bool submit) {
  if (app() && profile_) app()->model().spawn(app()->model().sendTextToApp(*profile_, text.toStdString(), submit));
}

void AppProfileWorkspaceObject::setWindowSearch(const QString& text) {
  if (text == windowSearch_) return;
  windowSearch_ = text;
  Q_EMIT changed();
}

std::vector<WindowInfo> AppProfileWorkspaceObject::listedWindows() const {
  if (!app() || !profile_) return {};
  return profileWorkspaceWindows(*profile_, app()->model().selectedDeviceSnapshot.peek(), windowSearch_.toStdString());
}

QVariantList AppProfileWorkspaceObject::windowRowList() const {
  QVariantList rows;
  for (const WindowInfo& window : listedWindows()) {
    const ProfileWindowRow row = profileWindowRow(window);
    rows.append(QVariantMap{{QStringLiteral("key"), screenText(windowLauncherKey(window))},
                            {QStringLiteral("title"), screenText(row.title)},
                            {QStringLiteral("subtitle"), screenText(row.subtitle.value_or(std::string()))},
                            {QStringLiteral("symbol"), screenText(row.symbol)},
                            {QStringLiteral("focused"), row.focused}});
  }
  return rows;
}

QString AppProfileWorkspaceObject::noWindowsTitle() const { return screenText(std::string(kNoProfileWindowsTitle)); }

void AppProfileWorkspaceObject::focusWindow(int row) {
  auto windows = listedWindows();
  if (row < 0 || static_cast<std::size_t>(row) >= windows.size()) return;
  app()->model().spawn(app()->model().focusWindowAndRefreshSwitcher(std::move(windows[static_cast<std::size_t>(row)])));
}

QVariant AppProfileWorkspaceObject::shown() const {
  return QVariantList{profileId_, statusText(), statusSymbol(), windowRowList()};
}

void registerAppProfileTypes() {
  qmlRegisterType<AppProfilesObject>("Vantrel.Controller", 1, 0, "AppProfiles");
  qmlRegisterType<AppProfileWorkspaceObject>("Vantrel.Controller", 1, 0, "AppProfileWorkspace");
}

}  // namespace vantrel
