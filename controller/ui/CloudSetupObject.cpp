#include "controller/ui/CloudSetupObject.h"

#include <QtQml>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/CloudSetupPresenter.h"
#include "controller/ui/AppModelObject.h"
#include "controller/ui/RootViewObject.h"
#include "controller/ui/ScreenLinkOpener.h"

namespace vantrel {
namespace {

constexpr std::string_view kNoun = "Controller";

QString setupText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

CloudSetupObject::CloudSetupObject(QObject* parent) : QObject(parent) {}

void CloudSetupObject::setApp(AppModelObject* app) {
  if (app == app_) return;
  app_ = app;
  observation_ = {};
  if (app_) {
    observation_ = app_->model().registrar().observe([this](std::string_view key, ObservationRegistrar::Phase phase) {
      if (phase != ObservationRegistrar::Phase::didChange) return;
      if (key == "cloudRegistrationVisible" || key == "ownerDisplayName" || key == "controllerName" ||
          key == "bootstrapToken")
        Q_EMIT changed();
    });
  }
  Q_EMIT changed();
}

bool CloudSetupObject::registration() const {
  return app_ && cloudSetupSection(app_->model().cloudRegistrationVisible.peek()).registration;
}
QString CloudSetupObject::header() const {
  return setupText(cloudSetupSection(app_ && app_->model().cloudRegistrationVisible.peek()).header);
}
QString CloudSetupObject::footer() const {
  return setupText(cloudSetupSection(app_ && app_->model().cloudRegistrationVisible.peek()).footer);
}
QString CloudSetupObject::ownerDisplayName() const {
  return app_ ? setupText(app_->model().ownerDisplayName.peek()) : QString();
}
void CloudSetupObject::setOwnerDisplayName(const QString& text) {
  if (app_) app_->model().ownerDisplayName.set(text.toStdString());
}
QString CloudSetupObject::controllerName() const {
  return app_ ? setupText(app_->model().controllerName.peek()) : QString();
}
void CloudSetupObject::setControllerName(const QString& text) {
  if (app_) app_->model().controllerName.set(text.toStdString());
}
QString CloudSetupObject::bootstrapToken() const {
  return app_ ? setupText(app_->model().bootstrapToken.peek()) : QString();
}
void CloudSetupObject::setBootstrapToken(const QString& text) {
  if (app_) app_->model().bootstrapToken.set(text.toStdString());
}
bool CloudSetupObject::registerEnabled() const {
  return app_ && isRegisterEnabled(app_->model().bootstrapToken.peek());
}
QString CloudSetupObject::namePlaceholder() const { return setupText(vantrel::namePlaceholder(kNoun)); }
QString CloudSetupObject::registerTitle() const { return setupText(vantrel::registerTitle(kNoun)); }
QString CloudSetupObject::downloadLabel() const {
  return app_ ? setupText(macDownloadLabel(app_->model().standardDefaults())) : QString();
}
QString CloudSetupObject::downloadAddress() const {
  return app_ ? setupText(macDownloadAddress(app_->model().standardDefaults())) : QString();
}

void CloudSetupObject::registerController() {
  if (app_ && registerEnabled()) app_->model().spawn(app_->model().registerController());
}

void CloudSetupObject::openDownload() { linkOpener().open(QUrl(downloadAddress())); }

void registerCloudSetupTypes() { qmlRegisterType<CloudSetupObject>("Vantrel.Controller", 1, 0, "CloudSetupState"); }

}  // namespace vantrel
