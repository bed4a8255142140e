#pragma once
// The settings screen's face for QML: its sections and quality choices as
// the presenter lays them out, and the writes its switches and menu make.

#include <QString>
#include <QVariantList>
#include <optional>
#include <string>

#include "controller/ui/AppModelBoundObject.h"
#include "controller/ui/KeyedListModel.h"
#include "core/settings/SettingsStore.h"

namespace vantrel {

class ConnectionSettingsObject : public AppModelBoundObject {
  Q_OBJECT
  // Keyed by title: title, and rows (a keyed list model of kind, identifier,
  // control, icon, tint, title, subtitle and isOn, keyed by identifier).
  Q_PROPERTY(vantrel::KeyedListModel* sections READ sections CONSTANT)
  // Keyed by identifier: identifier, label and checked.
  Q_PROPERTY(vantrel::KeyedListModel* qualityChoices READ qualityChoices CONSTANT)
  Q_PROPERTY(QString saveNotice READ saveNotice NOTIFY changed)

 public:
  explicit ConnectionSettingsObject(QObject* parent = nullptr);

  KeyedListModel* sections() { return &sections_; }
  KeyedListModel* qualityChoices() { return &qualityChoices_; }
  QString saveNotice() const;

  // A toggle row's `control` turned to `on`.
  Q_INVOKABLE void setControl(const QString& control, bool on);
  Q_INVOKABLE void selectVideoQuality(const QString& identifier);

 protected:
  void modelChanged(const QString& key) override;

 private:
  SettingsObservation settingsObservation_;
  std::optional<std::string> reported_;
  QVariantList sectionList() const;
  void showLists();
  KeyedListModel sections_;
  KeyedListModel qualityChoices_;
};

void registerSettingsScreenTypes();

}  // namespace vantrel
