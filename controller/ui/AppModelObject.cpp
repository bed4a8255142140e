#include "controller/ui/AppModelObject.h"

#include <QGuiApplication>
#include <QPointer>
#include <optional>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/DeviceDetailWork.h"

namespace vantrel {

AppModelObject::AppModelObject(std::shared_ptr<VantrelAppModel> model, QObject* parent)
    : QObject(parent), model_(std::move(model)) {
  observation_ = model_->registrar().observe([this](std::string_view key, ObservationRegistrar::Phase phase) {
    if (phase != ObservationRegistrar::Phase::didChange) return;
    ++generation_;
    Q_EMIT propertyChanged(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
    Q_EMIT changed();
  });
  // Coming back to the controller, what it last knew of the session may be
  // stale: the host may have ended it meanwhile.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    active_ = app->applicationState() == Qt::ApplicationActive;
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      const bool active = state == Qt::ApplicationActive;
      if (active && !active_) refreshActiveSession();
      active_ = active;
    });
  }
}

AppModelObject::~AppModelObject() = default;

QString AppModelObject::stateText() const {
  const ScreenState& state = model_->state();
  switch (state.kind) {
    case ScreenState::Kind::error: return QString::fromStdString(state.message);
    case ScreenState::Kind::loading: return QStringLiteral("loading");
    case ScreenState::Kind::needsSetup: return QStringLiteral("needsSetup");
    case ScreenState::Kind::ready: return QStringLiteral("ready");
  }
  return {};
}

QString AppModelObject::accountStatusText() const { return QString::fromStdString(model_->accountStatusText()); }
QString AppModelObject::accountActionTitle() const { return QString::fromStdString(model_->accountActionTitle()); }
QString AppModelObject::lastMessage() const {
  return QString::fromStdString(model_->lastMessage().value_or(std::string()));
}

QString AppModelObject::sessionStatus() const {
  const auto& session = model_->sessions().activeSession();
  return session ? QString::fromStdString(session->status) : QString();
}

bool AppModelObject::nativeSpeedModeEnabled() const { return model_->stream().nativeSpeedModeEnabled(); }
bool AppModelObject::zoomAwareCaptureEnabled() const { return model_->stream().zoomAwareCaptureEnabled(); }
QString AppModelObject::videoTransportMode() const {
  const std::string_view raw = model_->stream().videoTransportMode().rawValue();
  return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

bool AppModelObject::startSessionWith(const QString& deviceId, std::function<void()> presentFullScreen) {
  const std::string id = deviceId.toStdString();
  std::optional<Device> found;
  for (const auto& mac : model_->discovery().localNetworkMacs()) {
    if (mac.device.id == id) found = mac.device;
  }
  for (const auto& route : model_->routes().directInternetMacs()) {
    if (!found && route.device.id == id) found = route.device;
  }
  if (!found) return false;
  QPointer<AppModelObject> self(this);
  DeviceDetailHooks hooks;
  hooks.showing = [self] { return !self.isNull(); };
  hooks.setPreparing = [](bool) {};
  hooks.restartRouteTask = [] {};
  hooks.presentFullScreen = std::move(presentFullScreen);
  model_->spawn(startDetailSession(*model_, std::move(*found), std::move(hooks)));
  return true;
}

void AppModelObject::endSession() { model_->spawn(model_->endSession("user_ended")); }

void AppModelObject::sendText(const QString& text) {
  model_->spawn(model_->sendKeyboardText(text.toStdString(), true));
}

void AppModelObject::movePointer(double translationX, double translationY) {
  model_->spawn(model_->sendPointerMove(translationX, translationY));
}

void AppModelObject::refreshSecurityMonitor() { model_->spawn(model_->refreshSecurityMonitor()); }

void AppModelObject::lockDownDirectAccess() { model_->spawn(model_->lockDownDirectAccess()); }

void AppModelObject::rotateDirectToken() { model_->spawn(model_->rotateDirectToken(std::nullopt)); }

void AppModelObject::runTravelReadinessCheck() { model_->spawn(model_->runTravelReadinessCheck(std::nullopt)); }

void AppModelObject::refreshActiveSession() { model_->spawn(model_->refreshActiveSession()); }

void AppModelObject::enterBackground() { model_->spawn(model_->cleanUpLocalAuthorizationOnBackground()); }

void AppModelObject::applyNativeSpeedModeChange(bool enabled) {
  model_->spawn(model_->applyNativeSpeedModeChange(enabled));
}

void AppModelObject::applyZoomAwareCaptureChange(bool enabled) { model_->applyZoomAwareCaptureChange(enabled); }

bool AppModelObject::selectVideoTransportMode(const QString& wireName) {
  const auto mode = VantrelVideoTransportMode::fromRawValue(wireName.toStdString());
  if (!mode) return false;
  model_->spawn(model_->selectVideoTransportMode(*mode));
  return true;
}

bool AppModelObject::importSetupCode(const QString& text) { return model_->importSetupCode(text.toStdString()); }

}  // namespace vantrel
