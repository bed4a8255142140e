#pragma once
// The account screen's face for QML: the profile card's pills, the rows of
// its two sections, and the links they open.

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "controller/ui/AppModelBoundObject.h"

namespace vantrel {

class AccountCenterObject : public AppModelBoundObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString description READ description CONSTANT)
  Q_PROPERTY(QVariantMap computersPill READ computersPill NOTIFY changed)
  Q_PROPERTY(QVariantMap sessionPill READ sessionPill NOTIFY changed)
  Q_PROPERTY(QVariantList sections READ sections CONSTANT)
  Q_PROPERTY(QString accountStatus READ accountStatus NOTIFY changed)

 public:
  explicit AccountCenterObject(QObject* parent = nullptr);

  QString title() const;
  QString description() const;
  QVariantMap computersPill() const;
  QVariantMap sessionPill() const;
  QVariantList sections() const;
  // Set once a link could not be formed; kept while the screen lives.
  QString accountStatus() const { return accountStatus_; }

  // Opens a row's link (its raw name) through the link opener.
  Q_INVOKABLE void openLink(const QString& link);

 private:
  QString accountStatus_;
};

}  // namespace vantrel
