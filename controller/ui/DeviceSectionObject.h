#pragma once
// The thin QObject faces of the detail screen's sections (security monitor,
// saved route access, Private Mesh set-up, photo and video upload): each
// reads its presenter over the model that `app` carries for the Mac of
// `deviceId`, re-announces every change of the model, and starts the
// model's operations. No decisions here.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

namespace vantrel {

class AppModelObject;
class VantrelAppModel;

// Registers the sections' adapters in "Vantrel.Controller" 1.0.
void registerDeviceSectionTypes();

class DeviceSectionObject : public QObject {
  Q_OBJECT
  Q_PROPERTY(vantrel::AppModelObject* app READ app WRITE setApp NOTIFY appChanged)
  Q_PROPERTY(QString deviceId READ deviceId WRITE setDeviceId NOTIFY changed)

 public:
  explicit DeviceSectionObject(QObject* parent = nullptr);

  AppModelObject* app() const { return app_; }
  void setApp(AppModelObject* app);
  QString deviceId() const { return deviceId_; }
  void setDeviceId(const QString& deviceId);

 Q_SIGNALS:
  void appChanged();
  void changed();

 protected:
  // Null until `app` is set.
  VantrelAppModel* model() const;
  std::string deviceIdString() const { return deviceId_.toStdString(); }
  // The model changed or a new one was attached.
  virtual void modelAttached() {}

 private:
  QPointer<AppModelObject> app_;
  QMetaObject::Connection changes_;
  QString deviceId_;
};

QString qs(std::string_view text);

}  // namespace vantrel
