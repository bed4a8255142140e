#include "controller/ui/ConnectionSettingsObject.h"

#include <QQmlEngine>
#include <QThread>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/ConnectionSettingsPresenter.h"
#include "controller/ui/AccountCenterObject.h"
#include "controller/ui/SupportCardObject.h"

namespace vantrel {
namespace {

QString rowKind(SettingsRowPresentation::Kind kind) {
  switch (kind) {
    case SettingsRowPresentation::Kind::toggle: return QStringLiteral("toggle");
    case SettingsRowPresentation::Kind::menu: return QStringLiteral("menu");
    case SettingsRowPresentation::Kind::warning: return QStringLiteral("warning");
    case SettingsRowPresentation::Kind::divider: return QStringLiteral("divider");
  }
  return {};
}

}  // namespace

ConnectionSettingsObject::ConnectionSettingsObject(QObject* parent)
    : AppModelBoundObject(parent, {QStringLiteral("localNetworkDiscoveryEnabled"), QStringLiteral("videoQuality"),
                                   QStringLiteral("lastMessage")}),
      sections_({QStringLiteral("title"), QStringLiteral("rows")}),
      qualityChoices_({QStringLiteral("identifier"), QStringLiteral("label"), QStringLiteral("checked")}) {
  sections_.nestRows(
      QStringLiteral("rows"),
      {QStringLiteral("kind"), QStringLiteral("identifier"), QStringLiteral("control"), QStringLiteral("icon"),
       QStringLiteral("tint"), QStringLiteral("title"), QStringLiteral("subtitle"), QStringLiteral("isOn")},
      QStringLiteral("identifier"));
  connect(this, &AppModelBoundObject::changed, this, &ConnectionSettingsObject::showLists);
}

void ConnectionSettingsObject::modelChanged(const QString& key) {
  if (key.isEmpty()) {
    // A new model: follow its settings store. Writes from elsewhere (the
    // status menu, another screen) show at once.
    settingsObservation_.cancel();
    reported_.reset();
    if (VantrelAppModel* m = model()) {
      settingsObservation_ = m->standardDefaults().observeAll([this](const std::string& key, const auto&) {
        if (!viewSettingOfKey(key)) return;
        if (QThread::currentThread() == thread()) {
          Q_EMIT changed();
        } else {
          QMetaObject::invokeMethod(this, &ConnectionSettingsObject::changed, Qt::QueuedConnection);
        }
      });
    }
  }
  Q_EMIT changed();
}

QVariantList ConnectionSettingsObject::sectionList() const {
  QVariantList out;
  VantrelAppModel* m = model();
  if (!m) return out;
  const auto presentation = presentConnectionSettings(readConnectionSettings(
      m->standardDefaults(), m->discovery().localNetworkDiscoveryEnabled(), m->stream().videoQuality()));
  for (const auto& section : presentation.sections) {
    QVariantList rows;
    for (const auto& row : section.rows) {
      rows.append(QVariantMap{{QStringLiteral("kind"), rowKind(row.kind)},
                              {QStringLiteral("identifier"), screenText(row.identifier)},
                              {QStringLiteral("control"), screenText(row.control)},
                              {QStringLiteral("icon"), screenText(row.icon)},
                              {QStringLiteral("tint"), screenText(row.tint)},
                              {QStringLiteral("title"), screenText(row.title)},
                              {QStringLiteral("subtitle"), screenText(row.subtitle)},
                              {QStringLiteral("isOn"), row.isOn}});
    }
    out.append(QVariantMap{{QStringLiteral("title"), screenText(section.title)}, {QStringLiteral("rows"), rows}});
  }
  return out;
}

void ConnectionSettingsObject::showLists() {
  sections_.setRows(KeyedListModel::rowsOf(sectionList(), QStringLiteral("title")));
  std::vector<KeyedListModel::Row> rows;
  if (VantrelAppModel* m = model()) {
    ConnectionSettingsValues values;
    values.videoQuality = m->stream().videoQuality();
    for (const auto& choice : presentConnectionSettings(values).qualityChoices) {
      rows.push_back({screenText(choice.identifier),
                      {{QStringLiteral("identifier"), screenText(choice.identifier)},
                       {QStringLiteral("label"), screenText(choice.label)},
                       {QStringLiteral("checked"), choice.checked}}});
    }
  }
  qualityChoices_.setRows(std::move(rows));
}

QString ConnectionSettingsObject::saveNotice() const {
  VantrelAppModel* m = model();
  if (!m) return {};
  return screenText(settingsSaveNotice(reported_, m->lastMessage()).value_or(std::string()));
}

void ConnectionSettingsObject::setControl(const QString& control, bool on) {
  VantrelAppModel* m = model();
  if (!m) return;
  const std::string name = control.toStdString();
  const std::optional<std::string> before = m->lastMessage.peek();
  if (auto setting = viewSettingOfControl(name)) {
    if (auto refused = storeViewSetting(m->standardDefaults(), *setting, on)) m->lastMessage.set(std::move(*refused));
  } else if (name == kLocalNetworkDiscoveryControl) {
    m->setLocalNetworkDiscoveryEnabled(on);
  } else {
    return;
  }
  // What the change reported (a refused save) stays under the sections.
  const std::optional<std::string>& after = m->lastMessage.peek();
  reported_ = after != before ? after : std::nullopt;
  Q_EMIT changed();
}

void ConnectionSettingsObject::selectVideoQuality(const QString& identifier) {
  VantrelAppModel* m = model();
  if (!m) return;
  if (auto quality = videoQualityFromRawValue(identifier.toStdString())) m->stream().videoQuality.set(*quality);
}

void registerSettingsScreenTypes() {
  qmlRegisterType<ConnectionSettingsObject>("Vantrel.Controller", 1, 0, "ConnectionSettingsObject");
  qmlRegisterType<AccountCenterObject>("Vantrel.Controller", 1, 0, "AccountCenterObject");
  qmlRegisterType<SupportCardObject>("Vantrel.Controller", 1, 0, "SupportCardObject");
}

}  // namespace vantrel
