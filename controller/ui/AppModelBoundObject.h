#pragma once
// The one base of the screens' QObject faces for QML. Each takes the
// window's model face from its QML context (`appModel`) unless QML hands it
// one (`app: ...`), hears the model's changes of the keys it watches, and
// re-announces them as `changed`, which its properties name as their
// notifier, only when what it shows changed: re-announcing every change would
// rebuild the screen's rows many times a second and drop a press on a row
// rebuilt under the pointer.

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <string>
#include <string_view>

#include "controller/ui/AppModelObject.h"

namespace vantrel {

class VantrelAppModel;

inline QString screenText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// An absent text shows as an empty one.
inline QString optionalScreenText(const std::optional<std::string>& text) {
  return text ? screenText(*text) : QString();
}

class AppModelBoundObject : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(vantrel::AppModelObject* app READ app WRITE setApp NOTIFY appChanged)

 public:
  // `watchedKeys`: the model's keys the screen shows; empty, every key.
  explicit AppModelBoundObject(QObject* parent = nullptr, QStringList watchedKeys = {});

  AppModelObject* app() const { return app_.data(); }
  void setApp(AppModelObject* app);

  void classBegin() override {}
  void componentComplete() override;

 Q_SIGNALS:
  void appChanged();
  void changed();

 protected:
  // Null until a model is attached.
  VantrelAppModel* model() const { return app_ ? &app_->model() : nullptr; }
  // A new model was attached (or none), before the first announcement.
  virtual void modelAttached() {}
  // A watched key changed; an empty key after a new model was attached. By
  // default compares what the screen shows and announces a difference.
  virtual void modelChanged(const QString& key) { announceIfChanged(key.isEmpty()); }
  // Everything the screen shows, compared after each change; an invalid
  // value announces every change.
  virtual QVariant shown() const { return {}; }
  // Announces `changed` when what the screen shows differs from what it last
  // announced, or always with `always`; also for a change that reaches the
  // screen other than through the model (a picture decoded).
  void announceIfChanged(bool always = false);
  // The same, as a slot a signal can name once (Qt::UniqueConnection).
  void recheckShown() { announceIfChanged(); }

 private:
  QStringList watchedKeys_;
  QPointer<AppModelObject> app_;
  QMetaObject::Connection connection_;
  QVariant shown_;
  bool handed_ = false;
};

}  // namespace vantrel
