#pragma once
// The set-up form's face for QML ("CloudSetupState"): the section the model
// calls for, its fields bound to the model and the register action.

#include <QString>

#include "controller/ui/AppModelBoundObject.h"

namespace vantrel {

class CloudSetupObject : public AppModelBoundObject {
  Q_OBJECT
  Q_PROPERTY(bool registration READ registration NOTIFY changed)
  Q_PROPERTY(QString header READ header NOTIFY changed)
  Q_PROPERTY(QString footer READ footer NOTIFY changed)
  Q_PROPERTY(QString ownerDisplayName READ ownerDisplayName WRITE setOwnerDisplayName NOTIFY changed)
  Q_PROPERTY(QString controllerName READ controllerName WRITE setControllerName NOTIFY changed)
  Q_PROPERTY(QString bootstrapToken READ bootstrapToken WRITE setBootstrapToken NOTIFY changed)
  Q_PROPERTY(bool registerEnabled READ registerEnabled NOTIFY changed)
  Q_PROPERTY(QString namePlaceholder READ namePlaceholder CONSTANT)
  Q_PROPERTY(QString registerTitle READ registerTitle CONSTANT)
  Q_PROPERTY(QString downloadLabel READ downloadLabel NOTIFY changed)
  Q_PROPERTY(QString downloadAddress READ downloadAddress NOTIFY changed)

 public:
  explicit CloudSetupObject(QObject* parent = nullptr);

  bool registration() const;
  QString header() const;
  QString footer() const;
  QString ownerDisplayName() const;
  void setOwnerDisplayName(const QString& text);
  QString controllerName() const;
  void setControllerName(const QString& text);
  QString bootstrapToken() const;
  void setBootstrapToken(const QString& text);
  bool registerEnabled() const;
  QString namePlaceholder() const;
  QString registerTitle() const;
  QString downloadLabel() const;
  QString downloadAddress() const;

  Q_INVOKABLE void registerController();
  Q_INVOKABLE void openDownload();
};

void registerCloudSetupTypes();

}  // namespace vantrel
