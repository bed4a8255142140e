#pragma once
// The account screen's face for QML: the profile card's pills, the rows of
// its two sections, and the links they open.

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "controller/ui/AppModelBoundObject.h"
#include "controller/ui/KeyedListModel.h"

namespace vantrel {

class AccountCenterObject : public AppModelBoundObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString description READ description CONSTANT)
  Q_PROPERTY(QVariantMap computersPill READ computersPill NOTIFY changed)
  Q_PROPERTY(QVariantMap sessionPill READ sessionPill NOTIFY changed)
  // Keyed by title: title, and rows (a keyed list model of identifier,
  // title, subtitle, icon, tint and link, keyed by identifier).
  Q_PROPERTY(vantrel::KeyedListModel* sections READ sections CONSTANT)
  Q_PROPERTY(QString accountStatus READ accountStatus NOTIFY changed)
  // An account session is saved: the screen offers to sign out.
  Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)

 public:
  explicit AccountCenterObject(QObject* parent = nullptr);

  QString title() const;
  QString description() const;
  QVariantMap computersPill() const;
  QVariantMap sessionPill() const;
  KeyedListModel* sections() { return &sections_; }
  // Set once a link could not be formed; kept while the screen lives.
  QString accountStatus() const { return accountStatus_; }

  // Opens a row's link (its raw name) through the link opener.
  Q_INVOKABLE void openLink(const QString& link);
  bool signedIn() const;
  // Signs this controller out of the account.
  Q_INVOKABLE void signOut();

 private:
  QString accountStatus_;
  KeyedListModel sections_;
};

}  // namespace vantrel
