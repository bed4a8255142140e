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

CloudSetupObject::CloudSetupObject(QObject* parent)
    : AppModelBoundObject(parent, {QStringLiteral("cloudRegistrationVisible"), QStringLiteral("ownerDisplayName"),
                                   QStringLiteral("controllerName"), QStringLiteral("bootstrapToken")}) {}

bool CloudSetupObject::registration() const {
  return model() && cloudSetupSection(model()->cloudRegistrationVisible.peek()).registration;
}
QString CloudSetupObject::header() const {
  return setupText(cloudSetupSection(model() && model()->cloudRegistrationVisible.peek()).header);
}
QString CloudSetupObject::footer() const {
  return setupText(cloudSetupSection(model() && model()->cloudRegistrationVisible.peek()).footer);
}
QString CloudSetupObject::ownerDisplayName() const {
  return model() ? setupText(model()->ownerDisplayName.peek()) : QString();
}
void CloudSetupObject::setOwnerDisplayName(const QString& text) {
  if (model()) model()->ownerDisplayName.set(text.toStdString());
}
QString CloudSetupObject::controllerName() const {
  return model() ? setupText(model()->controllerName.peek()) : QString();
}
void CloudSetupObject::setControllerName(const QString& text) {
  if (model()) model()->controllerName.set(text.toStdString());
}
QString CloudSetupObject::bootstrapToken() const {
  return model() ? setupText(model()->bootstrapToken.peek()) : QString();
}
void CloudSetupObject::setBootstrapToken(const QString& text) {
  if (model()) model()->bootstrapToken.set(text.toStdString());
}
bool CloudSetupObject::registerEnabled() const { return model() && isRegisterEnabled(model()->bootstrapToken.peek()); }
QString CloudSetupObject::namePlaceholder() const { return setupText(vantrel::namePlaceholder(kNoun)); }
QString CloudSetupObject::registerTitle() const { return setupText(vantrel::registerTitle(kNoun)); }
QString CloudSetupObject::downloadLabel() const {
  return model() ? setupText(macDownloadLabel(model()->standardDefaults())) : QString();
}
QString CloudSetupObject::downloadAddress() const {
  return model() ? setupText(macDownloadAddress(model()->standardDefaults())) : QString();
}

void CloudSetupObject::registerController() {
  if (model() && registerEnabled()) model()->spawn(model()->registerController());
}

void CloudSetupObject::openDownload() { linkOpener().open(QUrl(downloadAddress())); }

void registerCloudSetupTypes() { qmlRegisterType<CloudSetupObject>("Vantrel.Controller", 1, 0, "CloudSetupState"); }

}  // namespace vantrel
