#include "controller/ui/RootViewObject.h"

#include "controller/ui/ControllerQml.h"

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

RootViewObject::RootViewObject(QObject* parent) : QObject(parent) {
  fullScreenPresented_ = isFullScreenKeyboardOverlayForced(processEnvironment());
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    scenePhase_ = phaseOf(application->applicationState());
    connect(application, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { changeScenePhase(phaseOf(state)); });
  }
  accountSessionObservation_ =
      ControllerNotificationCenter::shared().observe(accountSessionChangedName(), [this](const JSONObject&) {
        if (app_) app_->model().spawn(app_->model().refreshAccount());
      });
  connect(&LinkFailures::shared(), &LinkFailures::failed, this, [this](const QString& message) {
    linkFailureMessage_ = message;
    Q_EMIT linkFailureChanged();
  });
}

void RootViewObject::dismissLinkFailure() {
  if (linkFailureMessage_.isEmpty()) return;
  linkFailureMessage_.clear();
  Q_EMIT linkFailureChanged();
}

RootViewObject::~RootViewObject() {
  // The cover goes with the view.
  postFullScreenPresentationChanged(ControllerNotificationCenter::shared(), false);
}

void RootViewObject::setApp(AppModelObject* app) {
  if (app == app_) return;
  app_ = app;
  observeModel();
  Q_EMIT appChanged();
  Q_EMIT changed();
  Q_EMIT acceptIncomingConnectionsChanged();
  Q_EMIT accountReplacementChanged();
}

void RootViewObject::observeModel() {
  observation_ = {};
  settingsObservation_ = {};
  if (!app_) return;
  VantrelAppModel& model = app_->model();
  observation_ = model.registrar().observe([this](std::string_view key, ObservationRegistrar::Phase phase) {
    if (phase != ObservationRegistrar::Phase::didChange) return;
    if (key == "state") Q_EMIT changed();
    if (key == "accountReplacementConfirmation" && app_) {
      setAccountReplacementPresented(app_->model().accountReplacementConfirmation.peek().has_value());
      Q_EMIT accountReplacementChanged();
    }
  });
  settingsObservation_ = model.standardDefaults().observe(
      std::string(kAcceptIncomingConnectionsKey), [this](const std::string&, const auto&) {
        // Another thread may have written it.
        QMetaObject::invokeMethod(this, [this] { Q_EMIT acceptIncomingConnectionsChanged(); });
      });
}

QString RootViewObject::screen() const {
  if (!app_) return QStringLiteral("loading");
  switch (app_->model().state.peek().kind) {
    case ScreenState::Kind::loading: return QStringLiteral("loading");
    case ScreenState::Kind::needsSetup: return QStringLiteral("needsSetup");
    case ScreenState::Kind::ready: return QStringLiteral("ready");
    case ScreenState::Kind::error: return QStringLiteral("error");
  }
  return {};
}

QString RootViewObject::errorMessage() const { return app_ ? rootText(app_->model().state.peek().message) : QString(); }

bool RootViewObject::refreshEnabled() const {
  return isRefreshEnabled(app_ ? app_->model().state.peek().kind : ScreenState::Kind::loading);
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
  if (!app_) return true;
  const auto value = viewSetting(app_->model().standardDefaults(), kAcceptIncomingConnectionsKey);
  return value && std::get<bool>(*value);
}

void RootViewObject::setAcceptIncomingConnections(bool accept) {
  if (!app_ || accept == acceptIncomingConnections()) return;
  (void)app_->model().standardDefaults().setBool(kAcceptIncomingConnectionsKey, accept);
  Q_EMIT acceptIncomingConnectionsChanged();
}

void RootViewObject::setAccountReplacementPresented(bool presented) {
  if (presented == accountReplacementPresented_) return;
  accountReplacementPresented_ = presented;
  Q_EMIT accountReplacementChanged();
}

QString RootViewObject::accountReplacementTitle() const { return rootText(std::string(kAccountReplacementTitle)); }

QString RootViewObject::accountReplacementMessage() const {
  if (!app_) return {};
  const auto& confirmation = app_->model().accountReplacementConfirmation.peek();
  return confirmation ? rootText(vantrel::accountReplacementMessage(*confirmation)) : QString();
}

void RootViewObject::refresh() {
  if (!app_) return;
  auto model = app_->model().shared_from_this();
  model->spawn(reloadDroppingErrors(model));
}

void RootViewObject::retry() {
  if (app_) app_->model().spawn(app_->model().refreshCloudDevices());
}

void RootViewObject::closeFullScreenToRouteList() {
  setFullScreenPresented(false);
  if (app_) app_->model().spawn(app_->model().endSession("controller_closed"));
}

void RootViewObject::keepCurrentAccount() {
  setAccountReplacementPresented(false);
  if (app_) app_->model().spawn(app_->model().cancelAccountReplacement());
}

void RootViewObject::switchAccount() {
  setAccountReplacementPresented(false);
  if (app_) app_->model().spawn(app_->model().confirmAccountReplacement());
}

void RootViewObject::openLink(const QString& url) {
  if (!app_) return;
  VantrelAppModel& model = app_->model();
  const std::string text = url.toStdString();
  switch (openedLinkAction(text, productWebHost(model.standardDefaults()))) {
    case OpenedLinkAction::redeemAccountCallback: model.spawn(model.redeemNativeAuthorization(text)); break;
    case OpenedLinkAction::ignore: break;
    case OpenedLinkAction::importSetupCode: (void)model.importSetupCode(text); break;
  }
}

void RootViewObject::openAccountFromRoutes() {
  if (!app_) return;
  VantrelAppModel& model = app_->model();
  auto opening = openAccount(model);
  if (!opening) return;
  const bool opened = linkOpener().open(QUrl(QString::fromStdString(opening->address), QUrl::StrictMode));
  // No browser will call back.
  if (!opened && opening->signIn) model.clearPendingAccountSignIn();
}

QString RootViewObject::viewSource(const QString& file) const { return controllerViewSource(file); }

void RootViewObject::changeScenePhase(ScenePhase next) {
  const ScenePhase previous = scenePhase_;
  scenePhase_ = next;
  if (!app_) return;
  auto model = app_->model().shared_from_this();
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
