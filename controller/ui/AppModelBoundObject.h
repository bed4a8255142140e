#pragma once
// The base of a screen's QObject face: QML hands it the model's face
// (`app: appModel`), and every change of the model is re-announced as
// `changed`, which the screen's properties name as their notifier.

#include <QObject>

#include "controller/ui/AppModelObject.h"

namespace vantrel {

class AppModelBoundObject : public QObject {
  Q_OBJECT
  Q_PROPERTY(vantrel::AppModelObject* app READ app WRITE setApp NOTIFY appChanged)

 public:
  explicit AppModelBoundObject(QObject* parent = nullptr) : QObject(parent) {}

  AppModelObject* app() const { return app_; }
  void setApp(AppModelObject* app) {
    if (app == app_) return;
    if (app_) disconnect(app_, nullptr, this, nullptr);
    app_ = app;
    if (app_) connect(app_, &AppModelObject::changed, this, &AppModelBoundObject::changed);
    Q_EMIT appChanged();
    Q_EMIT changed();
  }

 Q_SIGNALS:
  void appChanged();
  void changed();

 private:
  AppModelObject* app_ = nullptr;
};

}  // namespace vantrel
