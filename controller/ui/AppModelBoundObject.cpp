#include "controller/ui/AppModelBoundObject.h"

#include <QQmlContext>
#include <QQmlEngine>

namespace vantrel {

AppModelBoundObject::AppModelBoundObject(QObject* parent, QStringList watchedKeys)
    : QObject(parent), watchedKeys_(std::move(watchedKeys)) {}

void AppModelBoundObject::setApp(AppModelObject* app) {
  handed_ = true;
  if (app == app_) return;
  disconnect(connection_);
  app_ = app;
  if (app_) {
    connection_ = connect(app_, &AppModelObject::propertyChanged, this, [this](const QString& key) {
      if (watchedKeys_.isEmpty() || watchedKeys_.contains(key)) modelChanged(key);
    });
  }
  modelAttached();
  Q_EMIT appChanged();
  modelChanged(QString());
}

// The window (and each test's harness) names its model `appModel` in the
// root context; a view made without one leaves its objects unbound.
void AppModelBoundObject::componentComplete() {
  if (handed_) return;
  const QQmlContext* context = qmlContext(this);
  if (!context) return;
  if (auto* app = qvariant_cast<AppModelObject*>(context->contextProperty(QStringLiteral("appModel")))) setApp(app);
}

void AppModelBoundObject::announceIfChanged(bool always) {
  QVariant now = shown();
  if (!always && now.isValid() && now == shown_) return;
  shown_ = std::move(now);
  Q_EMIT changed();
}

}  // namespace vantrel
