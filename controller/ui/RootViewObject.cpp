#include "controller/ui/RootViewObject.h"

#include "controller/ui/ControllerQml.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>
#include <QtQml>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/AccountCenterPresenter.h"
#include "controller/screens/DiagnosticsTexts.h"
#include "controller/screens/ProductAddresses.h"
#include "controller/ui/AppModelObject.h"
#include "controller/ui/ScreenLinkOpener.h"

namespace vantrel {
namespace {

QString rootText(const std::string& text) { return QString::fromStdString(text); }

ScenePhase phaseOf(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive: return ScenePhase::active;
    case Qt::ApplicationInactive: return ScenePhase::inactive;
    default: return ScenePhase::background;
  }
}

asio::awaitable<void> refreshForeground(std::shared_ptr<VantrelAppModel> model) {
  co_await model->refreshAccount();
  co_await model->refreshActiveSession();
}

asio::awaitable<void> reloadDroppingErrors(std::shared_ptr<VantrelAppModel> model) {
  (void)co_await model->reloadDevices();
}

}  // namespace

RootViewObject::RootViewObject(QObject* parent)
    : AppModelBoundObject(parent, {QStringLiteral("state"), QStringLiteral("accountReplacementConfirmation")}) {
  fullScreenPresented_ = isFullScreenKeyboardOverlayForced(processEnvironment());
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    scenePhase_ = phaseOf(application->applicationState());
    connect(application, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { changeScenePhase(phaseOf(state)); });
  }
  accountSessionObservation_ =
      ControllerNotificationCenter::shared().observe(accountSessionChangedName(), [this](const JSONObject&) {
        if (model()) model()->spawn(model()->refreshAccount());
      });
  connect(&LinkFailures::shared(), &LinkFailures::failed, this, [this](const QString& message, const QString& address) {
    linkFailureMessage_ = message;
    linkFailureAddress_ = address;
    linkFailureCopied_ = false;
    Q_EMIT linkFailureChanged();
  });
}

void RootViewObject::dismissLinkFailure() {
  if (linkFailureMessage_.isEmpty()) return;
  linkFailureMessage_.clear();
  linkFailureAddress_.clear();
  linkFailureCopied_ = false;
  Q_EMIT linkFailureChanged();
}

void RootViewObject::copyLinkFailureAddress() {
  if (linkFailureAddress_.isEmpty()) return;
  QGuiApplication::clipboard()->setText(linkFailureAddress_);
  linkFailureCopied_ = true;
  Q_EMIT linkFailureChanged();
}

RootViewObject::~RootViewObject() {
  // The cover goes with the view.
  postFullScreenPresentationChanged(ControllerNotificationCenter::shared(), false);
}

void RootViewObject::modelAttached() {
  settingsObservation_ = {};
  if (!model()) return;
  settingsObservation_ = model()->standardDefaults().observe(
      std::string(kAcceptIncomingConnectionsKey), [this](const std::string&, const auto&) {
        // Another thread may have written it.
        QMetaObject::invokeMethod(this, [this] { Q_EMIT acceptIncomingConnectionsChanged(); });
      });
}

void RootViewObject::modelChanged(const QString& key) {
  if (key.isEmpty() || key == QLatin1String("state")) Q_EMIT changed();
  if (key.isEmpty()) Q_EMIT acceptIncomingConnectionsChanged();
  if (key == QLatin1String("accountReplacementConfirmation") && model())
    setAccountReplacementPresented(model()->account().accountReplacementConfirmation.peek().has_value());
  if (key.isEmpty() || key == QLatin1String("accountReplacementConfirmation")) Q_EMIT accountReplacementChanged();
}

QString RootViewObject::screen() const {
  if (!model()) return QStringLiteral("loading");
  switch (model()->state.peek().kind) {
    case ScreenState::Kind::loading: return QStringLiteral("loading");
    case ScreenState::Kind::needsSetup: return QStringLiteral("needsSetup");
    case ScreenState::Kind::ready: return QStringLiteral("ready");
    case ScreenState::Kind::error: return QStringLiteral("error");
  }
  return {};
}

QString RootViewObject::errorMessage() const { return model() ? rootText(model()->state.peek().message) : QString(); }

bool RootViewObject::refreshEnabled() const {
  return isRefreshEnabled(model() ? model()->state.peek().kind : ScreenState::Kind::loading);
}

void RootViewObject::setSettingsPresented(bool presented) {
  if (presented == settingsPresented_) return;
  settingsPresented_ = presented;
  Q_EMIT layersChanged();
}

void RootViewObject::setAccountPresented(bool presented) {
  if (presented == accountPresented_) return;
  accountPresented_ = presented;
  Q_EMIT layersChanged();
}

void RootViewObject::setFullScreenPresented(bool presented) {
  if (presented == fullScreenPresented_) return;
  fullScreenPresented_ = presented;
  Q_EMIT fullScreenPresentedChanged();
  postFullScreenPresentationChanged(ControllerNotificationCenter::shared(), presented);
}

bool RootViewObject::acceptIncomingConnections() const {
  if (!model()) return true;
  const auto value = viewSetting(model()->standardDefaults(), kAcceptIncomingConnectionsKey);
  return value && std::get<bool>(*value);
}

void RootViewObject::setAcceptIncomingConnections(bool accept) {
  if (!model() || accept == acceptIncomingConnections()) return;
  (void)model()->standardDefaults().setBool(kAcceptIncomingConnectionsKey, accept);
  Q_EMIT acceptIncomingConnectionsChanged();
}

void RootViewObject::setAccountReplacementPresented(bool presented) {
  if (presented == accountReplacementPresented_) return;
  accountReplacementPresented_ = presented;
  Q_EMIT accountReplacementChanged();
}

QString RootViewObject::accountReplacementTitle() const { return rootText(std::string(kAccountReplacementTitle)); }

QString RootViewObject::accountReplacementMessage() const {
  if (!model()) return {};
  const auto& confirmation = model()->account().accountReplacementConfirmation.peek();
  return confirmation ? rootText(vantrel::accountReplacementMessage(*confirmation)) : QString();
}

void RootViewObject::refresh() {
  if (!model()) return;
  auto model = this->model()->shared_from_this();
  model->spawn(reloadDroppingErrors(model));
}

void RootViewObject::retry() {
  if (model()) model()->spawn(model()->refreshCloudDevices());
}

void RootViewObject::closeFullScreenToRouteList() {
  setFullScreenPresented(false);
  if (model()) model()->spawn(model()->endSession("controller_closed"));
}

void RootViewObject::keepCurrentAccount() {
  setAccountReplacementPresented(false);
  if (model()) model()->spawn(model()->cancelAccountReplacement());
}

void RootViewObject::switchAccount() {
  setAccountReplacementPresented(false);
  if (model()) model()->spawn(model()->confirmAccountReplacement());
}

void RootViewObject::openLink(const QString& url) {
  if (!model()) return;
  VantrelAppModel& model = *this->model();
  const std::string text = url.toStdString();
  switch (openedLinkAction(text, productWebHost(model.standardDefaults()))) {
    case OpenedLinkAction::redeemAccountCallback: model.spawn(model.redeemNativeAuthorization(text)); break;
    case OpenedLinkAction::ignore: break;
    case OpenedLinkAction::importSetupCode: (void)model.importSetupCode(text); break;
  }
}

void RootViewObject::openAccountFromRoutes() {
  if (!model()) return;
  VantrelAppModel& model = *this->model();
  auto opening = openAccount(model);
  if (!opening) return;
  const bool opened = linkOpener().open(QUrl(QString::fromStdString(opening->address), QUrl::StrictMode));
  // No browser will call back.
  if (!opened && opening->signIn) model.account().clearPendingAccountSignIn();
}

QString RootViewObject::viewSource(const QString& file) const { return controllerViewSource(file); }

void RootViewObject::changeScenePhase(ScenePhase next) {
  const ScenePhase previous = scenePhase_;
  scenePhase_ = next;
  if (!model()) return;
  auto model = this->model()->shared_from_this();
  switch (sceneLifecycleAction(previous, next)) {
    case SceneLifecycleAction::refreshForeground: model->spawn(refreshForeground(model)); break;
    case SceneLifecycleAction::cleanupAuthorization:
      model->spawn(model->cleanUpLocalAuthorizationOnBackground());
      break;
    case SceneLifecycleAction::none: break;
  }
}

void registerRootViewTypes() { qmlRegisterType<RootViewObject>("Vantrel.Controller", 1, 0, "RootViewState"); }

}  // namespace vantrel
