#pragma once
// The thin QObject faces of the detail screen's sections (security monitor,
// saved route access, Private Mesh set-up, photo and video upload): each
// reads its presenter over the model for the Mac of `deviceId` and starts
// the model's operations. No decisions here.

#include <QString>

#include "controller/ui/AppModelBoundObject.h"

namespace vantrel {

// Registers the sections' adapters in "Vantrel.Controller" 1.0.
void registerDeviceSectionTypes();

class DeviceSectionObject : public AppModelBoundObject {
  Q_OBJECT
  Q_PROPERTY(QString deviceId READ deviceId WRITE setDeviceId NOTIFY changed)

 public:
  explicit DeviceSectionObject(QObject* parent = nullptr) : AppModelBoundObject(parent) {}

  QString deviceId() const { return deviceId_; }
  void setDeviceId(const QString& deviceId);

 protected:
  std::string deviceIdString() const { return deviceId_.toStdString(); }
  // Reads what the section shows again; false when nothing changed, so the
  // model's many changes (a frame, a progress step) cost the view nothing.
  virtual bool recompute() { return true; }
  // Recomputes and announces a change.
  void refresh();
  void modelChanged(const QString& key) override;

 private:
  QString deviceId_;
};

}  // namespace vantrel
