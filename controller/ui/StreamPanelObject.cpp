#include "controller/ui/StreamPanelObject.h"

#include <QVariantMap>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/StreamPanelPresenter.h"

namespace vantrel {
namespace {

QString panelText(const std::string& text) { return QString::fromStdString(text); }

StreamPanelInput inputOf(const AppModelObject* app) {
  return app ? streamPanelInput(app->model()) : StreamPanelInput{};
}

QVariantList choiceList(const std::vector<StreamMenuChoice>& choices) {
  QVariantList list;
  for (const auto& choice : choices) {
    list.append(QVariantMap{{QStringLiteral("identifier"), panelText(choice.identifier)},
                            {QStringLiteral("title"), panelText(choice.title)},
                            {QStringLiteral("systemImage"), panelText(choice.systemImage)},
                            {QStringLiteral("isSelected"), choice.isSelected}});
  }
  return list;
}

const QStringList kChoiceRoles{QStringLiteral("identifier"), QStringLiteral("title"), QStringLiteral("systemImage"),
                               QStringLiteral("isSelected")};

}  // namespace

StreamPanelObject::StreamPanelObject(QObject* parent)
    : AppModelBoundObject(parent),
      tiles_(
          {QStringLiteral("title"), QStringLiteral("value"), QStringLiteral("systemImage"), QStringLiteral("color")}),
      qualityChoices_(kChoiceRoles),
      transportChoices_(kChoiceRoles) {
  showLists();
  connect(this, &AppModelBoundObject::changed, this, &StreamPanelObject::showLists);
}

void StreamPanelObject::showLists() {
  tiles_.setRows(KeyedListModel::rowsOf(tileList(), QStringLiteral("title")));
  qualityChoices_.setRows(KeyedListModel::rowsOf(qualityChoiceList(), QStringLiteral("identifier")));
  transportChoices_.setRows(KeyedListModel::rowsOf(transportChoiceList(), QStringLiteral("identifier")));
}

QString StreamPanelObject::headerTitle() const {
  return panelText(presentConnectionSummary(inputOf(app())).headerTitle);
}
QString StreamPanelObject::headerSymbol() const {
  return panelText(presentConnectionSummary(inputOf(app())).headerSymbol);
}
QString StreamPanelObject::headerColor() const {
  return panelText(presentConnectionSummary(inputOf(app())).headerColor);
}
QString StreamPanelObject::transportBadge() const {
  return panelText(presentConnectionSummary(inputOf(app())).transportBadge);
}

QVariantList StreamPanelObject::tileList() const {
  QVariantList list;
  for (const auto& tile : presentConnectionSummary(inputOf(app())).tiles) {
    list.append(QVariantMap{{QStringLiteral("title"), panelText(tile.title)},
                            {QStringLiteral("value"), panelText(tile.value)},
                            {QStringLiteral("systemImage"), panelText(tile.systemImage)},
                            {QStringLiteral("color"), panelText(tile.color)}});
  }
  return list;
}

QString StreamPanelObject::qualityLabel() const {
  return panelText(presentStreamControlPanel(inputOf(app())).qualityLabel);
}
QString StreamPanelObject::qualitySymbol() const {
  return panelText(presentStreamControlPanel(inputOf(app())).qualitySymbol);
}
QVariantList StreamPanelObject::qualityChoiceList() const {
  return choiceList(presentStreamControlPanel(inputOf(app())).qualityChoices);
}
QString StreamPanelObject::transportLabel() const {
  return panelText(presentStreamControlPanel(inputOf(app())).transportLabel);
}
QString StreamPanelObject::transportSymbol() const {
  return panelText(presentStreamControlPanel(inputOf(app())).transportSymbol);
}
QVariantList StreamPanelObject::transportChoiceList() const {
  return choiceList(presentStreamControlPanel(inputOf(app())).transportChoices);
}
QString StreamPanelObject::liveTransportLine() const {
  return panelText(presentStreamControlPanel(inputOf(app())).liveTransportLine);
}

void StreamPanelObject::selectQuality(const QString& identifier) {
  if (!app()) return;
  const auto quality = videoQualityFromRawValue(identifier.toStdString());
  if (!quality) return;
  VantrelAppModel& model = app()->model();
  model.stream().videoQuality.set(*quality);
  model.spawn(model.applyVideoQualityToLiveSession());
}

void StreamPanelObject::selectTransport(const QString& identifier) {
  if (app()) app()->selectVideoTransportMode(identifier);
}

QVariant StreamPanelObject::shown() const {
  return QVariantList{headerTitle(),     headerColor(),       transportBadge(), tileList(),
                      qualityLabel(),    qualityChoiceList(), transportLabel(), transportChoiceList(),
                      transportSymbol(), liveTransportLine()};
}

}  // namespace vantrel
