#pragma once
// The base of the screens' QObject adapters: QML hands it the model's face
// (`app: appModel`); every change of the model is announced as `changed`.

#include <QObject>
#include <QPointer>
#include <QString>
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
  explicit ModelScreenObject(QObject* parent = nullptr);

  AppModelObject* app() const { return app_.data(); }
  void setApp(AppModelObject* app);

 Q_SIGNALS:
  void appChanged();
  void changed();

 protected:
  // Null until QML sets `app`.
  VantrelAppModel* model() const;
  // A model key changed (also once, with an empty key, when `app` is set).
  virtual void modelChanged(const QString& key);

 private:
  QPointer<AppModelObject> app_;
  QMetaObject::Connection connection_;
};

}  // namespace vantrel
