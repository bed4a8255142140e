#include "controller/ui/ModelScreenObject.h"

namespace vantrel {

ModelScreenObject::ModelScreenObject(QStringList watchedKeys, QObject* parent)
    : QObject(parent), watchedKeys_(std::move(watchedKeys)) {}

void ModelScreenObject::setApp(AppModelObject* app) {
  if (app == app_) return;
  disconnect(connection_);
  app_ = app;
  if (app_) {
    connection_ = connect(app_, &AppModelObject::propertyChanged, this, [this](const QString& key) {
      if (watchedKeys_.contains(key)) modelChanged(key);
    });
  }
  Q_EMIT appChanged();
  modelChanged(QString());
}

VantrelAppModel* ModelScreenObject::model() const { return app_ ? &app_->model() : nullptr; }

void ModelScreenObject::modelChanged(const QString&) { Q_EMIT changed(); }

}  // namespace vantrel
