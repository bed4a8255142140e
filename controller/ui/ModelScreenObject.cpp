#include "controller/ui/ModelScreenObject.h"

namespace vantrel {

ModelScreenObject::ModelScreenObject(QObject* parent) : QObject(parent) {}

void ModelScreenObject::setApp(AppModelObject* app) {
  if (app == app_) return;
  disconnect(connection_);
  app_ = app;
  if (app_) {
    connection_ = connect(app_, &AppModelObject::propertyChanged, this, &ModelScreenObject::modelChanged);
  }
  Q_EMIT appChanged();
  modelChanged(QString());
}

VantrelAppModel* ModelScreenObject::model() const { return app_ ? &app_->model() : nullptr; }

void ModelScreenObject::modelChanged(const QString&) { Q_EMIT changed(); }

}  // namespace vantrel
