#include "controller/ui/ControllerWindow.h"

#include "controller/ui/ControllerQml.h"

#include <QEasingCurve>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QWheelEvent>
#include <QtQml>
#include <algorithm>
#include <cmath>

#include "controller/model/SupportRoutines.h"
#include "controller/model/VantrelAppModel.h"
#include "controller/screens/RootViewPresenter.h"
#include "controller/ui/AppModelObject.h"
#include "controller/ui/NativeVideoSurfaceItem.h"
#include "controller/viewer/ControllerWindowLayout.h"
#include "controller/viewer/NativeVideoConnection.h"
#include "controller/viewer/NativeVideoMonitor.h"
#include "controller/viewer/WindowInputBridge.h"
#include "core/concurrency/Runtimes.h"
#include "platform/rtc/PeerConnection.h"

namespace vantrel {
namespace {

using Dispatcher = MacNativeControllerFallbackCommandDispatcher;

// What the channels refused goes through the model's command path.
asio::awaitable<void> sendThroughModel(std::shared_ptr<VantrelAppModel> model, Dispatcher::PendingCommand pending,
                                       std::function<void()> done) {
  co_await model->sendMacNativeInput(std::move(pending.command), pending.sessionId);
  done();
}

const MacDesktopNativeVideoReceiver* liveReceiver(const MacNativeVideoMonitor* monitor) {
  if (!monitor) return nullptr;
  const auto* handle = dynamic_cast<const MacNativeVideoReceiverHandle*>(monitor->receiver().get());
  return handle ? handle->receiver().get() : nullptr;
}

std::optional<MacNativeDisplayedFrameGeometry> displayedGeometry(const MacNativeVideoMonitor* monitor) {
  const auto* receiver = liveReceiver(monitor);
  if (!receiver || !receiver->renderer()) return std::nullopt;
  return receiver->renderer()->displayedFrameGeometry().current;
}

ControllerWindowRect rectOf(const QRect& rect) {
  return {double(rect.x()), double(rect.y()), double(rect.width()), double(rect.height())};
}

}  // namespace

ControllerWindow::ControllerWindow(MainExecutor& main, std::shared_ptr<VantrelAppModel> model, Options options)
    : main_(main),
      model_(std::move(model)),
      options_(std::move(options)),
      view_(std::make_unique<QQuickView>()),
      self_(std::make_shared<ControllerWindow*>(this)) {
  view_->setTitle(QStringLiteral("Vantrel"));
  // The status window has the same title; the window's X role tells them apart.
  view_->setProperty("_q_xcb_wm_window_role", QByteArrayLiteral("vantrel-controller"));
  view_->setColor(Qt::black);
  view_->setResizeMode(QQuickView::SizeRootObjectToView);
  presenter_ = std::make_unique<ControllerWindowPresenter>(ControllerWindowPresenter::Hooks{
      [this] {
        ControllerWindowFacts facts;
        if (const QScreen* screen = QGuiApplication::primaryScreen())
          facts.visibleFrame = rectOf(screen->availableGeometry());
        facts.frame = rectOf(view_->frameGeometry());
        facts.isVisible = view_->isVisible();
        facts.isFullScreen = view_->windowStates().testFlag(Qt::WindowFullScreen);
        return facts;
      },
      [this](const ControllerWindowFramePlan& plan) {
        view_->setMinimumSize(QSize(int(plan.minimumSize.width), int(plan.minimumSize.height)));
        if (!plan.frame) return;
        const QRect target(int(plan.frame->x), int(plan.frame->y), int(plan.frame->width), int(plan.frame->height));
        // A newer frame wins over one still on its way.
        frameTimer_.stop();
        if (!plan.animated) {
          placeFrame(target);
          return;
        }
        animateFrameTo(target);
      },
      [this](bool capturing) {
        if (bridge_) bridge_->setEnabled(capturing);
      }});
  // The frame's size is known once the window manager has framed the
  // window; the first placement is made good then.
  QObject::connect(view_.get(), &QQuickWindow::frameSwapped, this, [this] {
    if (!unframedPlacement_ || view_->frameMargins().isNull()) return;
    // A size given since (the person's, or a caller's) stands.
    const auto [outer, client] = *unframedPlacement_;
    unframedPlacement_.reset();
    if (view_->geometry().size() == client.size()) placeFrame(outer);
  });
  frameTimer_.setInterval(16);
  QObject::connect(&frameTimer_, &QTimer::timeout, this, [this] { stepFrameAnimation(); });
  presenter_->applyWindowFrame(false, false);
  installContent();
  startNativeVideoMonitor();
  // Each notification's effect lands on a later turn, and not at all once
  // the window is gone.
  auto& center = ControllerNotificationCenter::shared();
  QPointer<ControllerWindow> guard(this);
  presentationObserver_ = center.observe(fullScreenPresentationChangedName(), [guard](const JSONObject& info) {
    const bool active = notificationFlag(info, "active");
    QMetaObject::invokeMethod(
        guard.data(),
        [guard, active] {
          if (guard) guard->setLiveControlPresented(active);
        },
        Qt::QueuedConnection);
  });
  inputCaptureSuspensionObserver_ =
      center.observe(inputCaptureSuspensionChangedName(), [guard](const JSONObject& info) {
        const bool suspended = notificationFlag(info, "suspended");
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, suspended] {
              if (guard) guard->setLocalInputCaptureSuspended(suspended);
            },
            Qt::QueuedConnection);
      });
  QObject::connect(view_.get(), &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
    const bool fullScreen = state == Qt::WindowFullScreen;
    if (wasFullScreen_ && !fullScreen) handleWindowDidExitFullScreen();
    wasFullScreen_ = fullScreen;
  });
}

void ControllerWindow::placeFrame(const QRect& outer) {
  const QMargins margins = view_->frameMargins();
  unframedPlacement_.reset();
  view_->setFramePosition(outer.topLeft());
  view_->resize(std::max(1, outer.width() - margins.left() - margins.right()),
                std::max(1, outer.height() - margins.top() - margins.bottom()));
  if (margins.isNull()) unframedPlacement_ = std::pair{outer, view_->geometry()};
}

void ControllerWindow::animateFrameTo(const QRect& target) {
  frameFrom_ = view_->frameGeometry();
  frameTo_ = target;
  frameClock_.start();
  frameTimer_.start();
}

// Each step lands where the time says, so a late step catches up, and the
// last one is the target itself.
void ControllerWindow::stepFrameAnimation() {
  const double duration = ControllerWindowPresenter::kFrameAnimationSeconds * 1000;
  const double elapsed = std::min(1.0, static_cast<double>(frameClock_.elapsed()) / duration);
  const double progress = QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(elapsed);
  auto between = [progress](int from, int to) { return from + static_cast<int>(std::lround((to - from) * progress)); };
  placeFrame(elapsed >= 1.0 ? frameTo_
                            : QRect(between(frameFrom_.x(), frameTo_.x()), between(frameFrom_.y(), frameTo_.y()),
                                    between(frameFrom_.width(), frameTo_.width()),
                                    between(frameFrom_.height(), frameTo_.height())));
  if (elapsed >= 1.0) frameTimer_.stop();
}

ControllerWindow::~ControllerWindow() {
  *self_ = nullptr;
  presentationObserver_.cancel();
  inputCaptureSuspensionObserver_.cancel();
  frameTimer_.stop();
  monitorTimer_.stop();
  monitor_.reset();
  // The model outlives this window: it must not keep naming its video item.
  model_->setMacControllerNativeVideo(nullptr, false);
  model_->macNativeControllerInputHandler = nullptr;
  if (view_) view_->removeEventFilter(this);
}

void ControllerWindow::installContent() {
  if (contentInstalled_) return;
  contentInstalled_ = true;
  prepareControllerQml(*view_->engine());
  AppModelObject* appModel = options_.appModel;
  if (!appModel) {
    ownedAppModel_ = std::make_unique<AppModelObject>(model_);
    appModel = ownedAppModel_.get();
  }
  view_->rootContext()->setContextProperty(QStringLiteral("appModel"), appModel);
  if (options_.audioPanel) {
    view_->rootContext()->setContextProperty(QStringLiteral("controllerAudioPanel"), options_.audioPanel);
  }
  view_->setInitialProperties({{QStringLiteral("controllerWindow"), QVariant::fromValue<QObject*>(this)}});
  if (options_.updateBanners) {
    view_->rootContext()->setContextProperty(QStringLiteral("updateBanners"), options_.updateBanners);
    view_->setSource(QUrl(QStringLiteral("qrc:/vantrel/controller/qml/MacAgentControllerRootView.qml")));
  } else {
    view_->setSource(QUrl(QStringLiteral("qrc:/vantrel/controller/qml/VantrelRootView.qml")));
  }
  if (QQuickItem* root = view_->rootObject()) {
    surface_ = root->findChild<NativeVideoSurfaceItem*>(QStringLiteral("videoSurface"));
  }

  std::weak_ptr<VantrelAppModel> weakModel = model_;
  dispatcher_ =
      Dispatcher::create(main_, [weakModel](const Dispatcher::PendingCommand& pending, std::function<void()> done) {
        auto model = weakModel.lock();
        if (!model) return done();
        model->spawn(sendThroughModel(model, pending, std::move(done)));
      });
  std::weak_ptr<ControllerWindow*> self = self_;
  auto window = [self]() -> ControllerWindow* {
    auto strong = self.lock();
    return strong ? *strong : nullptr;
  };
  MacNativeControllerWindowInputBridge::Options bridge;
  bridge.activeSession = [window]() -> std::optional<MacNativeBridgeSession> {
    ControllerWindow* w = window();
    if (!w) return std::nullopt;
    const auto& session = w->model_->sessions().activeSession.peek();
    if (!session) return std::nullopt;
    return MacNativeBridgeSession{session->id, session->status};
  };
  bridge.surfacePixelSizeProvider = [window]() -> std::optional<PixelSize> {
    ControllerWindow* w = window();
    auto geometry = w ? displayedGeometry(w->monitor_.get()) : std::nullopt;
    return geometry ? geometry->frameSize : std::nullopt;
  };
  // Over fallback frames the picture's size is the latest frame's.
  bridge.latestScreenFrameSize = [window]() -> std::optional<PixelSize> {
    ControllerWindow* w = window();
    const auto& frame = w ? w->model_->preview().latestScreenFrame.peek() : std::nullopt;
    if (!frame) return std::nullopt;
    return PixelSize{frame->width, frame->height};
  };
  bridge.captureGeometryProvider = [window]() -> std::optional<MacNativeVideoCaptureGeometry> {
    ControllerWindow* w = window();
    auto geometry = w ? displayedGeometry(w->monitor_.get()) : std::nullopt;
    return geometry ? geometry->captureGeometry : std::nullopt;
  };
  // The surface sits at the remote screen's (zoomed) picture, not the window.
  bridge.surfaceSize = [window]() -> std::optional<std::pair<double, double>> {
    ControllerWindow* w = window();
    if (!w || !w->surface_) return std::nullopt;
    return std::make_pair(double(w->surface_->width()), double(w->surface_->height()));
  };
  bridge.directCommandSender = [window](const std::string& sessionId, const HostCommand& command) {
    ControllerWindow* w = window();
    auto* receiver = w ? const_cast<MacDesktopNativeVideoReceiver*>(liveReceiver(w->monitor_.get())) : nullptr;
    if (!receiver || receiver->sessionId() != sessionId) return false;
    return receiver->sendInputCommand(command);
  };
  bridge.dispatcher = dispatcher_;
  bridge_ = std::make_unique<MacNativeControllerWindowInputBridge>(std::move(bridge));
  model_->macNativeControllerInputHandler = [window](const HostCommand& command) {
    ControllerWindow* w = window();
    if (!w || !w->bridge_) return false;
    return w->bridge_->handleModelCommand(command);
  };
  if (surface_) {
    surface_->setPointerHandler(
        [window](MacNativeSurfacePointerTracker::Phase phase, double x, double y, const std::string& button) {
          ControllerWindow* w = window();
          return w && w->handleSurfacePointer(phase, x, y, button);
        });
  }
  view_->installEventFilter(this);
  presenter_->updateInputBridgeCapture();
}

bool ControllerWindow::handleSurfacePointer(MacNativeSurfacePointerTracker::Phase phase, double x, double y,
                                            const std::string& button) {
  using Phase = MacNativeSurfacePointerTracker::Phase;
  // While input is not captured a press stays the window's; a held
  // button is still let go.
  if (!bridge_ || (phase == Phase::press && !bridge_->enabled())) return false;
  auto gesture = pointer_.handle(phase, x, y, button, bridge_->videoRect());
  if (!gesture) return false;
  switch (gesture->kind) {
    case VantrelInputCommandKind::pointerButtonDown:
      model_->spawn(model_->sendPointerButtonDown(gesture->normalizedX, gesture->normalizedY, gesture->button));
      break;
    case VantrelInputCommandKind::pointerDragMove:
      model_->spawn(model_->sendPointerDragMove(gesture->normalizedX, gesture->normalizedY, std::nullopt, std::nullopt,
                                                gesture->button));
      break;
    default:
      model_->spawn(model_->sendPointerButtonUp(gesture->normalizedX, gesture->normalizedY, gesture->button));
      break;
  }
  return true;
}

std::shared_ptr<rtc::PeerConnectionFactory> ControllerWindow::peerConnections() {
  if (!options_.peerConnections && !peerConnectionsTried_ && options_.runtimes) {
    peerConnectionsTried_ = true;
    std::string whyNot;
    options_.peerConnections = rtc::makeWebRTCBinPeerConnectionFactory(*options_.runtimes, &whyNot);
    if (!options_.peerConnections) {
      receiverStatus_ = QString::fromStdString(MacNativeReceiverStatus::peerConnectionUnavailable);
      Q_EMIT changed();
    }
  }
  return options_.peerConnections;
}

void ControllerWindow::startNativeVideoMonitor() {
  std::weak_ptr<ControllerWindow*> self = self_;
  auto window = [self]() -> ControllerWindow* {
    auto strong = self.lock();
    return strong ? *strong : nullptr;
  };
  MacNativeVideoMonitor::Hooks hooks;
  hooks.isLiveControlPresented = [this] { return presenter_->isLiveControlPresented(); };
  hooks.activeSession = [this] { return model_->sessions().activeSession.peek(); };
  hooks.connection = [this](const RemoteSession& session) { return nativeVideoConnection(*model_, session); };
  hooks.makeReceiver = [this,
                        window](MacNativeVideoReceiverSpec spec) -> std::shared_ptr<MacNativeVideoMonitoredReceiver> {
    auto factory = peerConnections();
    auto identity = model_->controllerDeviceIdentity();
    if (!factory || !identity || !options_.runtimes) return nullptr;
    MacDesktopNativeVideoReceiver::Options options;
    options.packetQueue = options_.runtimes->mediaQueue(MediaRole::decode, MacNativeVideoRenderer::kQueueLabel);
    options.sessionId = spec.sessionId;
    options.api = spec.connection.api;
    options.controllerToken = spec.connection.controllerToken;
    options.connectionPolicy = spec.connectionPolicy;
    options.agentPublicKey = spec.connection.agentPublicKey;
    options.identity = std::make_shared<const DeviceIdentity>(std::move(*identity));
    options.offerAnswerFloor = spec.offerAnswerFloor;
    options.peerConnections = factory;
    options.localAddresses = options_.localAddresses;
    options.refusedChannelLabels = options_.refusedChannelLabels;
    options.onFrame = [window](MacNativeDisplayedFrame&& frame) {
      ControllerWindow* w = window();
      if (w && w->surface_) w->surface_->showFrame(std::move(frame.image));
    };
    return std::make_shared<MacNativeVideoReceiverHandle>(MacDesktopNativeVideoReceiver::create(main_, options));
  };
  hooks.publish = [this](const std::shared_ptr<MacNativeVideoMonitoredReceiver>& receiver, bool active) {
    if (surface_) {
      if (receiver) {
        surface_->setVideoActive(active);
      } else {
        surface_->clear();
      }
    }
    model_->setMacControllerNativeVideo(receiver ? surface_ : nullptr, receiver && active);
    std::optional<MacDesktopNativeVideoReceiverState> state = monitor_ ? monitor_->state() : std::nullopt;
    // A receiver that has reported nothing yet is starting.
    if (!state && receiver) {
      if (const auto* handle = dynamic_cast<const MacNativeVideoReceiverHandle*>(receiver.get()))
        state = handle->receiver()->currentState();
    }
    const QString status = state ? QString::fromStdString(state->status) : QString();
    if (state && options_.onReceiverState) options_.onReceiverState(*state);
    if (status != receiverStatus_) {
      receiverStatus_ = status;
      Q_EMIT changed();
    }
  };
  hooks.receiveClipboard = [this](const std::string& text, std::int64_t changeCount) {
    model_->receiveMacClipboard(text, changeCount);
  };
  monitor_ = std::make_unique<MacNativeVideoMonitor>(SystemClock::shared(), std::move(hooks));
  monitorTimer_.setInterval(std::chrono::milliseconds(kNativeVideoMonitorPeriod));
  QObject::connect(&monitorTimer_, &QTimer::timeout, this, [this] {
    monitor_->step();
    refreshSessionEnd();
  });
  monitorTimer_.start();
}

void ControllerWindow::showWindowAndActivate() {
  installContent();
  presenter_->applyWindowFrame(presenter_->isLiveControlPresented(), false);
  if (view_->windowStates().testFlag(Qt::WindowMinimized)) view_->setWindowStates(Qt::WindowNoState);
  view_->show();
  view_->raise();
  view_->requestActivate();
}

bool ControllerWindow::liveControl() const { return presenter_->isLiveControlPresented(); }

QString ControllerWindow::waitingText() const {
  return receiverStatus_.isEmpty() ? QStringLiteral("Waiting for the host's screen") : receiverStatus_;
}

void ControllerWindow::refreshSessionEnd() {
  const QString text = QString::fromStdString(vantrel::sessionEndText(model_->sessions().activeSession.peek()));
  if (text == sessionEndText_) return;
  sessionEndText_ = text;
  Q_EMIT changed();
}

QString ControllerWindow::sessionTitle() const {
  if (const auto& mac = model_->selectedLocalMac.peek()) return QString::fromStdString(mac->device.name);
  if (const auto& mac = model_->selectedDirectMac.peek()) return QString::fromStdString(mac->device.name);
  return QStringLiteral("Remote screen");
}

void ControllerWindow::setLiveControlPresented(bool active) {
  if (presenter_->isLiveControlPresented() == active) return;
  // The remote screen refreshes the session as it appears.
  presenter_->setLiveControlPresented(active);
  Q_EMIT changed();
}

void ControllerWindow::setLocalInputCaptureSuspended(bool suspended) {
  presenter_->setLocalInputCaptureSuspended(suspended);
}

void ControllerWindow::handleWindowDidExitFullScreen() { presenter_->handleWindowDidExitFullScreen(); }

void ControllerWindow::presentFullScreen(bool presented) {
  QQuickItem* root = view_->rootObject();
  QObject* state = root ? root->property("rootState").value<QObject*>() : nullptr;
  if (state) state->setProperty("fullScreenPresented", presented);
}

void ControllerWindow::openLink(const std::string& url) {
  if (QQuickItem* root = view_->rootObject())
    QMetaObject::invokeMethod(root, "openLink", Q_ARG(QVariant, QVariant(QString::fromStdString(url))));
}

bool ControllerWindow::fullScreenPresented() const {
  QQuickItem* root = view_->rootObject();
  QObject* state = root ? root->property("rootState").value<QObject*>() : nullptr;
  return state && state->property("fullScreenPresented").toBool();
}

bool ControllerWindow::eventFilter(QObject* watched, QEvent* event) {
  // The window's close during live control closes the remote screen, as the
  // screen's own close does: the session ends and the window goes back to
  // its list. Only hidden, it would leave the host controlled by nobody who
  // can see it.
  if (watched == view_.get() && event->type() == QEvent::Close && fullScreenPresented()) {
    QObject* state = view_->rootObject()->property("rootState").value<QObject*>();
    QMetaObject::invokeMethod(state, "closeFullScreenToRouteList");
    event->ignore();
    return true;
  }
  if (watched == view_.get() && bridge_ && bridge_->enabled()) {
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      const Qt::KeyboardModifiers mods = key->modifiers();
      MacNativeControllerInputMapper::LocalKeyPress press{
          key->nativeVirtualKey(),        mods.testFlag(Qt::ShiftModifier), mods.testFlag(Qt::ControlModifier),
          mods.testFlag(Qt::AltModifier), mods.testFlag(Qt::MetaModifier),  key->text().toStdString()};
      if (bridge_->handleKeyDown(press)) return true;
    } else if (event->type() == QEvent::Wheel) {
      const auto* wheel = static_cast<QWheelEvent*>(event);
      const auto turn = MacNativeControllerInputMapper::wheelTurn(wheel->angleDelta().x(), wheel->angleDelta().y(),
                                                                  wheel->pixelDelta().x(), wheel->pixelDelta().y());
      const QPointF at = surface_ ? surface_->mapFromScene(wheel->position()) : wheel->position();
      if (bridge_->handleScroll(turn, at.x(), at.y())) return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace vantrel
