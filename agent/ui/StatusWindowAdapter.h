#pragma once
// The status window's model as QML reads it: labels and buttons by name,
// the panels' visibility and the readiness accent; a button press comes
// back through `act`.

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <string_view>

namespace vantrel {

struct StatusWindowModel;

class StatusWindowAdapter final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap labels READ labels NOTIFY changed)
  Q_PROPERTY(QVariantMap buttons READ buttons NOTIFY changed)
  Q_PROPERTY(bool permissionSetupVisible READ permissionSetupVisible NOTIFY changed)
  Q_PROPERTY(bool appContentVisible READ appContentVisible NOTIFY changed)
  Q_PROPERTY(bool microphoneRowVisible READ microphoneRowVisible NOTIFY changed)
  Q_PROPERTY(QString accent READ accent NOTIFY changed)

 public:
  explicit StatusWindowAdapter(QObject* parent = nullptr) : QObject(parent) {}

  void setModel(const StatusWindowModel& model);

  QVariantMap labels() const { return labels_; }
  QVariantMap buttons() const { return buttons_; }
  bool permissionSetupVisible() const { return permissionSetupVisible_; }
  bool appContentVisible() const { return appContentVisible_; }
  bool microphoneRowVisible() const { return microphoneRowVisible_; }
  QString accent() const { return accent_; }

  Q_INVOKABLE void act(const QString& action);
  std::function<void(std::string_view action)> onAction;

 Q_SIGNALS:
  void changed();

 private:
  QVariantMap labels_;
  QVariantMap buttons_;
  bool permissionSetupVisible_ = false;
  bool appContentVisible_ = true;
  bool microphoneRowVisible_ = false;
  QString accent_;
  bool announced_ = false;
};

}  // namespace vantrel
