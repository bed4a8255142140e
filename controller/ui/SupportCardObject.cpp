#include "controller/ui/SupportCardObject.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>
#include <chrono>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/ControllerStatusTexts.h"
#include "controller/screens/ProductAddresses.h"
#include "controller/ui/ScreenLinkOpener.h"

namespace vantrel {

SupportCardObject::SupportCardObject(QObject* parent)
    : AppModelBoundObject(parent, {QStringLiteral("lastMessage"), QStringLiteral("selectedDevice"),
                                   QStringLiteral("activeRouteLabel")}),
      steps_({QStringLiteral("step")}) {
  connect(this, &AppModelBoundObject::changed, this, [this] {
    QStringList steps;
    for (const auto& step : card().steps) steps.append(screenText(step));
    steps_.setRows(KeyedListModel::rowsOfTexts(steps, QStringLiteral("step")));
  });
}

void SupportCardObject::modelChanged(const QString&) {
  VantrelAppModel* m = model();
  if (!m) {
    diagnostic_.reset();
    statusLine_.reset();
  } else {
    const auto& message = m->lastMessage.peek();
    copied_.messageIs(message);
    statusLine_ = statusLineFor(message);
    diagnostic_ =
        supportDiagnosticFor(message, m->selectedDevice.peek(), m->activeRouteLabel.peek(),
                             controllerVersionText(controllerBundleInformation()), std::chrono::system_clock::now());
  }
  Q_EMIT changed();
}

SupportCardPresentation SupportCardObject::card() const {
  VantrelAppModel* m = model();
  if (!diagnostic_ || !m) return {};
  return presentSupportCard(*diagnostic_, copied_.value(), supportMailAddress(m->standardDefaults()));
}

void SupportCardObject::copy() {
  if (!diagnostic_) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(screenText(diagnostic_->copyText));
  copied_.copied();
  Q_EMIT changed();
}

void SupportCardObject::contact() {
  const auto mail = card().mailURL;
  if (!mail) return;
  const QUrl url(QString::fromStdString(*mail), QUrl::StrictMode);
  if (url.isValid()) linkOpener().open(url);
}

}  // namespace vantrel
