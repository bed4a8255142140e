#include "app/AgentApplication.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "agent/app/HostAgentServices.h"
#include "agent/app/LaunchModes.h"
#include "agent/app/StatusInterface.h"
#include "agent/coordinator/AgentCoordinator.h"
#include "agent/host/AgentRuntimeStatus.h"
#include "agent/local/LocalNetworkControlPlane.h"
#include "agent/status/DeepLinks.h"
#include "agent/status/StatusMenuController.h"
#include "agent/ui/QtBenchmarkSurfaces.h"
#include "agent/ui/QtMainExecutor.h"
#include "agent/ui/QtOverlayPlatform.h"
#include "agent/ui/QtStatusDesktop.h"
#include "agent/ui/QtStatusViews.h"
#include "agent/ui/StatusMenuControl.h"
#include "agent/ui/StatusTray.h"
#include "agent/ui/UpdateBannersObject.h"
#include "app/QtControllerWindow.h"
#include "controller/ui/ScreenLinkOpener.h"
#include "core/concurrency/Runtimes.h"

namespace vantrel {
namespace {

// Written by the signal handler, read on the GUI thread.
int gSignalSockets[2] = {-1, -1};

void onTerminationSignal(int) {
  char byte = 1;
  // Nothing else is async-signal-safe here; a full pipe means a quit is pending.
  (void)!::write(gSignalSockets[0], &byte, 1);
}

QIcon trayIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x2f, 0x6f, 0xeb));
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(2, 6, 28, 18, 4, 4);
  painter.setBrush(Qt::white);
  painter.drawRect(12, 25, 8, 3);
  return QIcon(pixmap);
}

}  // namespace

AgentApplication::AgentApplication(std::vector<std::string> fullArguments, EnvironmentLookup environment)
    : fullArguments_(std::move(fullArguments)),
      environment_(std::move(environment)),
      main_(std::make_unique<QtMainExecutor>()),
      runtimes_(std::make_unique<Runtimes>(*main_)) {
  // The agent lives in the tray; closing its last window must not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  installSignalHandlers();
}

AgentApplication::~AgentApplication() {
  statusMenuControl_.reset();
  statusTray_.reset();
  // The banners read the menu's recovery state and coordinator.
  if (controllerWindow_) controllerWindow_->dropUpdateBanners();
  statusInterface_.reset();
  controllerWindow_.reset();
  services_.reset();
  runtimes_->shutdown();
  installLinkOpener(nullptr);
  for (int& fd : gSignalSockets) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void AgentApplication::installSignalHandlers() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gSignalSockets) != 0) return;
  signalNotifier_ = new QSocketNotifier(gSignalSockets[1], QSocketNotifier::Read, this);
  connect(signalNotifier_, &QSocketNotifier::activated, this, [this] { onSignal(); });
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signalNumber, &action, nullptr);
}

void AgentApplication::onSignal() {
  char buffer[16];
  while (::read(gSignalSockets[1], buffer, sizeof buffer) > 0) {
  }
  // SIGTERM is how a Linux session ends its programs at shutdown and logout:
  // the system's own reason, so the quit is honoured.
  applicationShouldTerminate(kQuitReasonShutDown);
}

void AgentApplication::applicationDidFinishLaunching() {
  if (started_) return;
  started_ = true;
  menu_ = std::make_unique<QMenu>();
  statusAction_ = menu_->addAction(QStringLiteral("Vantrel: starting"));
  statusAction_->setEnabled(false);
  menu_->addSeparator();
  QAction* quit = menu_->addAction(QStringLiteral("Quit Vantrel"));
  connect(quit, &QAction::triggered, this, [this] { quitFromMenu(); });
  // Shown even without a tray host: a desktop whose panel comes up after the
  // agent gets the icon, and the menu with it, once the tray appears.
  tray_ = new QSystemTrayIcon(trayIcon(), this);
  tray_->setContextMenu(menu_.get());
  tray_->setToolTip(QStringLiteral("Vantrel"));
  tray_->show();
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    std::fprintf(stdout, "VANTREL_TRAY unavailable; running without a tray icon\n");
    std::fflush(stdout);
  }

  const char* home = std::getenv("HOME");
  HostAgentServices::Options options{environment_, home ? home : "/", agentVersion(mainBundleInfo())};
  // Benchmark surfaces need a real X screen to be timed on.
  if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
    options.benchmarkDisplays = [] { return std::make_shared<QtBenchmarkSurfaces>(); };
  }
  installLinkOpener(makeDesktopLinkOpener(runtimes_->blocking().context()));
  services_ = std::make_unique<HostAgentServices>(*runtimes_, std::move(options));
  if (!services_->startupProblems().empty()) std::fprintf(stderr, "%s", services_->startupProblems().c_str());
  // A real quit stops the coordinator, which releases input its sessions
  // hold, and ends the local sessions before the process goes.
  addTerminationStep([this](std::function<void()> next) {
    auto stopServices = [this, next = std::move(next)]() mutable {
      statusMenuControl_.reset();
      services_->stop(std::move(next));
    };
    // The update-outcome monitor's last run ends before the services it
    // reads go.
    if (statusInterface_) {
      statusInterface_->controller().stopUpdateOutcomeMonitorThen(std::move(stopServices));
    } else {
      stopServices();
    }
  });
  if (!startStatusInterface()) startLeastStatusLine();
}

bool AgentApplication::startStatusInterface() {
  const char* home = std::getenv("HOME");
  desktop_ = std::make_unique<QtStatusDesktop>(*main_, runtimes_->blocking().context(), [this] { quitFromMenu(); });
  statusWindowView_ = std::make_unique<QtStatusWindowView>();
  overlayPlatform_ = std::make_unique<QtOverlayPlatform>();
  privateMeshView_ = std::make_unique<QtPrivateMeshSetupView>();
  controllerWindow_ = std::make_unique<QtControllerWindow>(*runtimes_, services_->sleeper(), environment_,
                                                           services_->sharedTokenStore());
  statusInterface_ = StatusInterface::build(
      *services_, *main_,
      StatusInterfaceViews{*statusWindowView_, *overlayPlatform_, *privateMeshView_, *desktop_, *controllerWindow_},
      environment_, home ? home : "/", "Version " + agentVersion(mainBundleInfo()));
  if (!statusInterface_) return false;
  StatusMenuController& controller = statusInterface_->controller();
  // The window's banners and the menu share the coordinator and the gate.
  controllerWindow_->setUpdateBanners(std::make_unique<UpdateBannersObject>(
      *main_, UpdateBannersObject::Dependencies{statusInterface_->manualDelivery(), controller.updateRecoveryState(),
                                                controller.updateRecoveryTexts(), home ? home : "/", openLinkAddress}));
  statusTray_ = std::make_unique<StatusTray>(
      controller.menu(),
      StatusTray::Actions{[&controller](StatusMenuItem item) { controller.perform(item); },
                          [&controller](std::size_t index) { controller.performControllersEntry(index); },
                          [&controller] { return controller.latestLocalStatus().pairingCode.has_value(); },
                          [this](StatusAlert alert, std::function<void(int)> answer) {
                            if (desktop_) desktop_->presentAlert(std::move(alert), std::move(answer));
                          },
                          [this](const std::string& title) {
                            if (desktop_) desktop_->answerOldestAlert(StatusTray::kLaterButton, title);
                          }},
      tray_);
  std::weak_ptr<StatusMenuController> weak = statusInterface_->sharedController();
  controller.onMenuChange = [this] {
    if (statusTray_) statusTray_->render();
  };
  statusWindowView_->onAction = [weak](std::string_view action) {
    if (auto self = weak.lock()) self->statusWindow().perform(action);
  };
  privateMeshView_->onAction = [weak](std::string_view action) {
    if (auto self = weak.lock()) self->performPrivateMeshSetupAction(action);
  };
  setDeepLinkRoutes(DeepLinkRoutes{[weak](const std::string& url) {
                                     if (auto self = weak.lock()) self->handleAccountCallback(url);
                                   },
                                   [weak] {
                                     if (auto self = weak.lock()) self->showControllerWindow();
                                   },
                                   [weak] {
                                     if (auto self = weak.lock()) self->presentStatusWindow();
                                   },
                                   [this](const std::string& url) {
                                     if (controllerWindow_) controllerWindow_->openLink(url);
                                   }});
  statusMenuControl_ = StatusMenuControl::open(
      environment_, controller,
      [this](int button, const std::string& title) { return desktop_ && desktop_->answerOldestAlert(button, title); },
      StatusMenuControl::Descriptions{
          [this] { return privateMeshView_ ? privateMeshView_->describe() : std::string(); },
          [this] { return desktop_ ? desktop_->describeAlerts() : std::string(); },
          [this] { return controllerWindow_ ? controllerWindow_->describe() : std::string(); },
          [this] { return statusWindowView_ ? statusWindowView_->describeButtons() : std::string(); }},
      *main_, services_->runtime(), QSystemTrayIcon::isSystemTrayAvailable());
  // The first window comes after start-up has returned, and once more a
  // moment later, by when the desktop has usually settled.
  const bool present = isLaunchPresentationWanted(fullArguments_, environment_);
  if (present) {
    main_->post([this, weak] {
      if (weak.lock()) runLaunchPresentation("launch");
    });
  }
  // The menu starts the local control plane and the coordinator as its
  // switches allow; then an update that has just restarted the agent gets
  // its readiness proof.
  controller.start();
  services_->startBackgroundWork();
  if (present) {
    QTimer::singleShot(kLaunchPresentationRepeat, this, [this, weak, scheduled = std::chrono::steady_clock::now()] {
      if (weak.lock()) runLaunchPresentation("repeat", scheduled);
    });
  }
  return true;
}

void AgentApplication::runLaunchPresentation(const char* reason,
                                             std::optional<std::chrono::steady_clock::time_point> scheduled) {
  if (!statusInterface_) return;
  using std::chrono::milliseconds;
  const auto now = std::chrono::steady_clock::now();
  const auto delay = scheduled ? std::chrono::duration_cast<milliseconds>(now - *scheduled) : milliseconds(0);
  std::fprintf(stdout, "VANTREL_LAUNCH_PRESENTATION reason=%s after=%lld\n", reason,
               static_cast<long long>(delay.count()));
  std::fflush(stdout);
  statusInterface_->controller().presentStatusWindowAfterLaunch();
}

bool AgentApplication::applicationShouldHandleReopen() {
  if (statusInterface_) {
    std::weak_ptr<StatusMenuController> weak = statusInterface_->sharedController();
    main_->post([this, weak] {
      if (weak.lock()) runLaunchPresentation("reopen");
    });
  }
  return true;
}

void AgentApplication::startLeastStatusLine() {
  services_->onAgentStatusChange = [this](const AgentRuntimeStatus& status) {
    const AgentConnectionState& connection = status.connection;
    QString line;
    if (auto* online = connection.asOnline()) {
      line = QStringLiteral("Vantrel: online as %1").arg(QString::fromStdString(online->deviceName));
    } else if (auto* pairing = connection.asPairing()) {
      line = QStringLiteral("Vantrel: pairing code %1").arg(QString::fromStdString(pairing->code));
    } else if (auto* degraded = connection.asDegraded()) {
      line = QStringLiteral("Vantrel: %1").arg(QString::fromStdString(degraded->message));
    } else if (connection.isStopped()) {
      line = QStringLiteral("Vantrel: stopped");
    } else {
      line = QStringLiteral("Vantrel: starting");
    }
    setStatusLine(line);
  };
  services_->onLocalNetworkStatusChange = [this](const LocalNetworkRuntimeStatus& status) {
    if (services_->cloudAgentEnabled()) return;
    setStatusLine(QString::fromStdString(localNetworkStatusLine(status)));
  };
  setStatusLine(services_->cloudAgentEnabled() ? QStringLiteral("Vantrel: starting")
                                               : QStringLiteral("Vantrel: local only"));
  services_->start();
}

void AgentApplication::openURLs(const std::vector<std::string>& urls) {
  for (const std::string& url : urls) {
    if (!started_) continue;
    VantrelMacAppDeepLink link(url);
    std::fprintf(stderr, "VANTREL_APP_DEEP_LINK %s\n", link.logWord());
    switch (link.kind) {
      case VantrelMacAppDeepLink::Kind::account:
        // The window's own sign-in is completed by the window's model, with
        // its replacement question; every other one by the host's account.
        if (controllerWindow_ && controllerWindow_->awaitsAccountCallback()) {
          controllerWindow_->openLink(link.url);
        } else if (deepLinkRoutes_.accountCallback) {
          deepLinkRoutes_.accountCallback(link.url);
        }
        break;
      case VantrelMacAppDeepLink::Kind::showController:
        if (deepLinkRoutes_.showController) deepLinkRoutes_.showController();
        break;
      case VantrelMacAppDeepLink::Kind::showDiagnostics:
        if (deepLinkRoutes_.showDiagnostics) deepLinkRoutes_.showDiagnostics();
        break;
      case VantrelMacAppDeepLink::Kind::ignored:
        if (isSetupLink(url) && deepLinkRoutes_.setupLink) deepLinkRoutes_.setupLink(url);
        break;
    }
  }
}

void AgentApplication::setStatusLine(const QString& text) {
  if (statusAction_) statusAction_->setText(text);
  if (tray_) tray_->setToolTip(text);
}

void AgentApplication::addTerminationStep(TerminationStep step) { terminationSteps_.push_back(std::move(step)); }

void AgentApplication::quitFromMenu() {
  fullQuitRequested_ = true;
  applicationShouldTerminate(std::nullopt);
}

bool AgentApplication::applicationShouldTerminate(std::optional<std::uint32_t> reason) {
  if (terminating_) return true;
  if (shouldInterceptQuit(fullQuitRequested_, reason)) {
    closeWindowsToMenuBar();
    return false;
  }
  terminating_ = true;
  if (!started_) {
    QCoreApplication::exit(0);
    return true;
  }
  // After the current event, so a quit from inside a menu action unwinds first.
  main_->post([this] { finishTermination(); });
  return true;
}

void AgentApplication::closeWindowsToMenuBar() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isWindow() && (window->isVisible() || window->isMinimized()) &&
        !(window->windowFlags() & Qt::FramelessWindowHint) && window != menu_.get()) {
      window->close();
    }
  }
}

void AgentApplication::finishTermination() {
  if (tray_) tray_->hide();
  runTerminationSteps(0);
}

void AgentApplication::runTerminationSteps(std::size_t index) {
  if (index < terminationSteps_.size()) {
    terminationSteps_[index]([this, index] { runTerminationSteps(index + 1); });
    return;
  }
  terminationSteps_.clear();
  std::fprintf(stdout, "VANTREL_STOP\n");
  std::fflush(stdout);
  // After what the last step left queued on the main actor.
  main_->post([] { QCoreApplication::exit(0); });
}

}  // namespace vantrel
