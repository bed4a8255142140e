#pragma once
// The base of the screens' QObject adapters: QML hands it the model's face
// (`app: appModel`); a change of the model keys the screen shows is
// announced as `changed` (a live session changes others many times a second).

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <string_view>

#include "controller/ui/AppModelObject.h"

namespace vantrel {

class VantrelAppModel;

inline QString screenText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

class ModelScreenObject : public QObject {
  Q_OBJECT
  Q_PROPERTY(vantrel::AppModelObject* app READ app WRITE setApp NOTIFY appChanged)

 public:
  ModelScreenObject(QStringList watchedKeys, QObject* parent);

  AppModelObject* app() const { return app_.data(); }
  void setApp(AppModelObject* app);

 Q_SIGNALS:
  void appChanged();
  void changed();

 protected:
  // Null until QML sets `app`.
  VantrelAppModel* model() const;
  // A watched key changed (also once, with an empty key, when `app` is set).
  virtual void modelChanged(const QString& key);

 private:
  QStringList watchedKeys_;
  QPointer<AppModelObject> app_;
  QMetaObject::Connection connection_;
};

}  // namespace vantrel
