#pragma once
// The base of a screen's QObject face: QML hands it the model's face
// (`app: appModel`), and a change of the model is re-announced as `changed`,
// which the screen's properties name as their notifier, when what the screen
// shows changed: re-announcing every change would rebuild the screen's rows
// many times a second and drop a press on a row rebuilt under the pointer.

#include <QObject>
#include <QVariant>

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
    if (app_) connect(app_, &AppModelObject::changed, this, &AppModelBoundObject::modelChanged);
    shown_ = shown();
    Q_EMIT appChanged();
    Q_EMIT changed();
  }

 Q_SIGNALS:
  void appChanged();
  void changed();

 protected:
  // Everything the screen shows, compared after each change of the model;
  // an invalid value announces every change.
  virtual QVariant shown() const { return {}; }

 protected:
  // Compares what the screen shows now: for a change that reaches the screen
  // other than through the model (a picture decoded).
  void modelChanged() {
    QVariant now = shown();
    if (now.isValid() && now == shown_) return;
    shown_ = std::move(now);
    Q_EMIT changed();
  }

 private:
  AppModelObject* app_ = nullptr;
  QVariant shown_;
};

}  // namespace vantrel
