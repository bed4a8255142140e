#include "controller/ui/DeviceSectionObject.h"

#include <QtQml>

#include "controller/ui/AppModelObject.h"
#include "controller/ui/PhoneMediaUploadObject.h"
#include "controller/ui/RouteSectionObjects.h"
#include "controller/ui/SecurityMonitorObject.h"

namespace vantrel {

void registerDeviceSectionTypes() {
  qmlRegisterType<SecurityMonitorObject>("Vantrel.Controller", 1, 0, "SecurityMonitorModel");
  qmlRegisterType<SavedRouteAccessObject>("Vantrel.Controller", 1, 0, "SavedRouteAccessModel");
  qmlRegisterType<PrivateMeshSetupObject>("Vantrel.Controller", 1, 0, "PrivateMeshSetupModel");
  qmlRegisterType<PhoneMediaUploadObject>("Vantrel.Controller", 1, 0, "PhoneMediaUploadModel");
}

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

DeviceSectionObject::DeviceSectionObject(QObject* parent) : QObject(parent) {}

void DeviceSectionObject::setApp(AppModelObject* app) {
  if (app == app_) return;
  QObject::disconnect(changes_);
  app_ = app;
  if (app_) {
    changes_ = QObject::connect(app_, &AppModelObject::changed, this, [this] {
      if (recompute()) Q_EMIT changed();
    });
  }
  modelAttached();
  refresh();
  Q_EMIT appChanged();
}

void DeviceSectionObject::refresh() {
  recompute();
  Q_EMIT changed();
}

void DeviceSectionObject::setDeviceId(const QString& deviceId) {
  if (deviceId == deviceId_) return;
  deviceId_ = deviceId;
  refresh();
}

AppModelObject* DeviceSectionObject::app() const { return app_; }

VantrelAppModel* DeviceSectionObject::model() const { return app_ ? &app_->model() : nullptr; }

}  // namespace vantrel
