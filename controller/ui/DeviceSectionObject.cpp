#include "controller/ui/DeviceSectionObject.h"

#include <QtQml>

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

// A new model (an empty key) is announced even when it reads the same.
void DeviceSectionObject::modelChanged(const QString& key) {
  if (recompute() || key.isEmpty()) Q_EMIT changed();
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

}  // namespace vantrel
