#pragma once
// The support card's face for QML: the diagnostic of the model's last
// message when it reports a fault, the plain status line when it reports a
// success or progress, and the copy and contact actions.

#include <QString>
#include <optional>

#include "controller/routes/SupportDiagnostic.h"
#include "controller/screens/SupportCardPresenter.h"
#include "controller/ui/AppModelBoundObject.h"
#include "controller/ui/KeyedListModel.h"

namespace vantrel {

class SupportCardObject : public AppModelBoundObject {
  Q_OBJECT
  Q_PROPERTY(bool shown READ isShown NOTIFY changed)
  Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
  Q_PROPERTY(QString code READ code NOTIFY changed)
  Q_PROPERTY(QString summary READ summary NOTIFY changed)
  // The fix's steps in order, one role, `step`.
  Q_PROPERTY(vantrel::KeyedListModel* steps READ steps CONSTANT)
  Q_PROPERTY(QString helpURL READ helpURL NOTIFY changed)
  Q_PROPERTY(QString fullMessage READ fullMessage NOTIFY changed)
  Q_PROPERTY(QString copyText READ copyText NOTIFY changed)
  Q_PROPERTY(QString copyLabel READ copyLabel NOTIFY changed)
  Q_PROPERTY(QString copyIcon READ copyIcon NOTIFY changed)
  Q_PROPERTY(QString note READ note CONSTANT)

 public:
  explicit SupportCardObject(QObject* parent = nullptr);

  bool isShown() const { return diagnostic_.has_value(); }
  QString statusLine() const { return screenText(statusLine_.value_or("")); }
  QString code() const { return screenText(card().code); }
  QString summary() const { return screenText(card().summary); }
  KeyedListModel* steps() { return &steps_; }
  QString helpURL() const { return screenText(card().helpURL); }
  QString fullMessage() const { return screenText(card().fullMessage); }
  QString copyText() const { return screenText(card().copyText); }
  QString copyLabel() const { return screenText(card().copyLabel); }
  QString copyIcon() const { return screenText(card().copyIcon); }
  QString note() const { return screenText(kSupportCardPrivacyNote); }

  // Puts the report on the clipboard as plain text.
  Q_INVOKABLE void copy();
  // Opens the prepared support mail; nothing when it cannot be formed.
  Q_INVOKABLE void contact();

 protected:
  void modelChanged(const QString& key) override;

 private:
  SupportCardPresentation card() const;

  std::optional<VantrelSupportDiagnostic> diagnostic_;
  std::optional<std::string> statusLine_;
  SupportCardCopiedFlag copied_;
  KeyedListModel steps_;
};

}  // namespace vantrel
