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

  // Out of line: the pointer's conversion needs the whole class.
  AppModelObject* app() const;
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
  // A new model was attached (or none).
  virtual void modelAttached() {}
  // Reads what the section shows again; false when nothing changed, so the
  // model's many changes (a frame, a progress step) cost the view nothing.
  virtual bool recompute() { return true; }
  // Recomputes and announces a change.
  void refresh();

 private:
  QPointer<AppModelObject> app_;
  QMetaObject::Connection changes_;
  QString deviceId_;
};

QString qs(std::string_view text);

}  // namespace vantrel
