#include "agent/status/StatusMenuController.h"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "agent/status/StatusSettings.h"
#include "core/util/PrivateFile.h"

namespace vantrel {

namespace {

using I = StatusMenuItem;

}  // namespace

std::shared_ptr<StatusMenuController> StatusMenuController::make(Dependencies dependencies) {
  std::shared_ptr<StatusMenuController> controller(new StatusMenuController(std::move(dependencies)));
  controller->weak_ = controller;
  controller->construct();
  return controller;
}

StatusMenuController::StatusMenuController(Dependencies dependencies)
    : d_(std::move(dependencies)),
      microphoneTimer_(d_.main, d_.sleeper),
      account_(*this,
               StatusMenuAccount::Dependencies{d_.main, d_.clock, d_.sleeper, d_.localControlPlane, d_.coordinator,
                                               d_.controllerWindow, d_.desktop, d_.accountCallbackTimeout}),
      updates_(
          *this,
          StatusMenuUpdates::Dependencies{
              d_.main, d_.clock, d_.sleeper, d_.settings, d_.background, d_.localControlPlane, d_.desktop,
              d_.manualDelivery, d_.updateOutcomeObserver, d_.updateOutcomeAcknowledger, d_.updateLogPath,
              d_.updateOutcomePoll, displayedRecoveryTexts(d_.updateLogPath, d_.environment("HOME").value_or(""))}),
      security_(*this, StatusMenuSecurity::Dependencies{d_.main, d_.sleeper, d_.localControlPlane,
                                                        d_.securityAuditStore, d_.desktop, d_.accessLogPath}),
      privateMesh_(*this, StatusMenuPrivateMesh::Dependencies{d_.privateMesh, d_.privateMeshView, d_.desktop,
                                                              latestLocalStatus_, d_.background}),
      overlay_(*this, StatusMenuOverlay::Dependencies{d_.main, d_.overlay, d_.localControlPlane}),
      permissions_(*this, StatusMenuPermissions::Dependencies{d_.main, d_.sleeper, d_.settings, d_.permissions,
                                                              d_.desktop, d_.environment, d_.background}) {}

StatusMenuController::~StatusMenuController() {
  *alive_ = false;
  settingsObservation_.cancel();
}

void StatusMenuController::spawn(asio::awaitable<void> task) { tasks_.spawn(d_.main.asioExecutor(), std::move(task)); }

void StatusMenuController::changed() {
  if (onMenuChange) onMenuChange();
}

ConnectionSwitches StatusMenuController::switches() const {
  return ConnectionSwitches{statusSettings::incomingConnectionsEnabled(d_.settings),
                            statusSettings::localNetworkEnabled(d_.settings)};
}

StatusMenuContext StatusMenuController::context() const {
  StatusMenuContext context;
  context.cloudAgentEnabled = d_.cloudAgentEnabled;
  context.switches = switches();
  context.permissions = permissions_.state();
  context.latestLocalStatus = latestLocalStatus_;
  context.phoneMirroringAvailable = d_.phoneMirroringApplication && d_.phoneMirroringApplication().has_value();
  context.now = d_.clock.wallNow();
  return context;
}

void StatusMenuController::construct() {
  std::optional<std::string> displayPath;
  if (const auto path = d_.desktop.applicationPath(); !path.empty()) {
    const auto home = d_.environment("HOME");
    displayPath = displayBundlePath(path, home.value_or(""));
  }
  statusWindow_ = std::make_unique<AgentStatusWindowController>(AgentStatusWindowController::Dependencies{
      d_.main, d_.sleeper, d_.clock, d_.statusWindowView, d_.localControlPlane, d_.coordinator, d_.securityAuditStore,
      d_.desktop, d_.permissions, d_.settings, d_.background, !d_.cloudAgentEnabled,
      [this] { return permissions_.state(); }, [this](const PermissionState& state) { permissions_.setState(state); },
      displayPath, d_.versionLabel, [this] { return d_.privateMesh.toolInstalled(); }});
  std::weak_ptr<StatusMenuController> weak = weak_;
  statusWindow_->onAccountAction = [weak] {
    if (auto self = weak.lock()) self->account_.openAccountPage();
  };
  statusWindow_->onManualRefreshAction = [weak] {
    if (auto self = weak.lock()) self->updates_.startUpdateCheck(false);
  };

  configureMenu();
  if (d_.requestNotificationAuthorization) d_.requestNotificationAuthorization();

  MainExecutor& main = d_.main;
  auto onMain = [weak, &main](std::function<void(StatusMenuController&)> work) {
    main.post([weak, work = std::move(work)] {
      if (auto self = weak.lock()) work(*self);
    });
  };
  d_.coordinator.setOnStatusChange([onMain](const AgentRuntimeStatus& status) {
    onMain([status](StatusMenuController& self) {
      self.latestCoordinatorActiveSessions_->store(status.activeSessions);
      self.applyAgentStatus(status);
    });
  });
  d_.localControlPlane.setOnStatusChange([onMain](const LocalNetworkRuntimeStatus& status) {
    onMain([status](StatusMenuController& self) { self.applyLocalStatus(status); });
  });
  d_.securityAuditStore.setOnChange([onMain](const SecurityAuditResponse& snapshot) {
    onMain([snapshot](StatusMenuController& self) { self.applySecuritySnapshot(snapshot); });
  });
  d_.localControlPlane.setOnControllerApprovalsChange(
      [onMain] { onMain([](StatusMenuController& self) { self.refreshControllerApprovals(); }); });
  d_.localControlPlane.setIsHostControlledExternally(
      [counter = latestCoordinatorActiveSessions_] { return counter->load() > 0; });
}

void StatusMenuController::configureMenu() {
  menu_.tooltip = "Vantrel Mac Agent";
  updates_.refreshAutomaticUpdateMenuState();
  refreshIdleSmoothnessMenuState();
  if (!d_.cloudAgentEnabled) applyLocalOnlyTitles(menu_);
  changed();
}

void StatusMenuController::start() {
  applyAgentStatus(AgentRuntimeStatus::initial());
  applyLocalStatus(LocalNetworkRuntimeStatus{});
  applySecuritySnapshot(d_.securityAuditStore.response(100));
  refreshControllerApprovals();
  startUpdateOutcomeMonitor(false, std::nullopt);

  std::weak_ptr<StatusMenuController> weak = weak_;
  auto every = [weak](std::function<void(StatusMenuController&)> work) {
    return [weak, work = std::move(work)] {
      if (auto self = weak.lock()) work(*self);
    };
  };
  account_.start();
  security_.start();
  auto microphone = every([](StatusMenuController& self) { self.refreshIPhoneMicrophoneStatus(); });
  microphoneTimer_.start(kMicrophoneInterval, microphone);
  microphone();

  spawn(applyConnectionSettings());

  permissions_.start();
  MainExecutor& main = d_.main;
  settingsObservation_ = d_.settings.observeAll([weak, &main](const std::string&, const std::optional<SettingValue>&) {
    main.post([weak] {
      if (auto self = weak.lock()) self->spawn(self->applyConnectionSettings());
    });
  });
}

// ---- rendering ----

void StatusMenuController::applyAgentStatus(const AgentRuntimeStatus& given) {
  const StatusMenuContext ctx = context();
  AgentRuntimeStatus effective =
      d_.cloudAgentEnabled ? given : localAgentRuntimeStatus(ctx.switches, latestLocalStatus_);
  latestStatus_ = effective;
  statusWindow_->applyAgentStatus(effective);
  renderAgentLines(menu_, effective, ctx);
  if (auto* pairing = effective.connection.asPairing()) writePairingCodeFile(pairing->code, pairing->expiresAt);
  refreshIPhoneMicrophoneStatus();
  changed();
}

void StatusMenuController::applyLocalStatus(const LocalNetworkRuntimeStatus& given) {
  const ConnectionSwitches current = switches();
  latestLocalStatus_ = effectiveLocalStatus(given, current, latestLocalStatus_);
  overlay_.follow(latestLocalStatus_);
  statusWindow_->applyLocalStatus(latestLocalStatus_);
  renderLocalLines(menu_, latestLocalStatus_, context());
  changed();
  if (!current.incomingConnectionsEnabled || !d_.cloudAgentEnabled) {
    applyAgentStatus(localAgentRuntimeStatus(current, latestLocalStatus_));
  }
}

void StatusMenuController::writePairingCodeFile(const std::string& code, const std::string& expiresAt) {
  auto path = d_.environment("VANTREL_PAIRING_CODE_FILE");
  if (!path || path->empty()) return;
  // The code is a secret: written whole and readable by its owner only.
  (void)writePrivateFileAtomically(*path, code + "\n" + expiresAt + "\n");
}

void StatusMenuController::refreshIPhoneMicrophoneStatus() {
  const bool shows = statusSettings::showsIPhoneMicrophoneStatus(d_.settings);
  menu_[I::showIPhoneMicrophoneStatus].checked = shows;
  menu_[I::iPhoneMicrophoneLine].hidden = !shows;
  if (!shows || !d_.probeMicrophone) {
    statusWindow_->updateIPhoneMicrophoneStatus(std::nullopt);
    changed();
    return;
  }
  auto status = d_.probeMicrophone();
  if (status) menu_[I::iPhoneMicrophoneLine].title = phoneMicrophoneMenuTitle(*status);
  statusWindow_->updateIPhoneMicrophoneStatus(status);
  changed();
}

// ---- connection switches, permissions, launch ----

asio::awaitable<void> StatusMenuController::applyConnectionSettings() {
  auto alive = alive_;
  const ConnectionSwitches read = switches();
  if (lastAppliedAcceptIncoming_ && lastAppliedLocalNetworkEnabled_ &&
      *lastAppliedAcceptIncoming_ == read.incomingConnectionsEnabled &&
      *lastAppliedLocalNetworkEnabled_ == read.localNetworkEnabled) {
    co_return;
  }
  lastAppliedAcceptIncoming_ = read.incomingConnectionsEnabled;
  lastAppliedLocalNetworkEnabled_ = read.localNetworkEnabled;

  auto localOnlyAgent = [this] {
    d_.coordinator.stop();
    applyAgentStatus(localAgentRuntimeStatus(switches(), latestLocalStatus_));
  };
  if (!read.incomingConnectionsEnabled) {
    co_await d_.localControlPlane.stop();
    if (!*alive) co_return;
    const ConnectionSwitches now = switches();
    if (!now.incomingConnectionsEnabled && now.localNetworkEnabled == read.localNetworkEnabled) {
      d_.coordinator.stop();
      AgentRuntimeStatus stopped;
      stopped.connection = AgentConnectionState::stopped();
      applyAgentStatus(stopped);
    }
  } else if (read.localNetworkEnabled) {
    d_.localControlPlane.start();
    if (d_.cloudAgentEnabled) {
      d_.coordinator.start();
    } else {
      localOnlyAgent();
    }
  } else {
    co_await d_.localControlPlane.stop();
    if (!*alive) co_return;
    const ConnectionSwitches now = switches();
    if (now.incomingConnectionsEnabled && !now.localNetworkEnabled) {
      applyLocalStatus(LocalNetworkRuntimeStatus{});
      if (d_.cloudAgentEnabled) {
        d_.coordinator.start();
      } else {
        localOnlyAgent();
      }
    }
  }
}

void StatusMenuController::presentStatusWindowAfterLaunch() {
  spawn([](StatusMenuController* self, std::shared_ptr<bool> alive) -> asio::awaitable<void> {
    const bool presented = co_await self->presentStatusWindowIfPermissionsMissing(false);
    if (!*alive) co_return;
    if (presented) co_return;
    // Until a controller has been approved here, this machine is a host
    // waiting for its first controller: its owner needs the pairing code and
    // where approval happens, which the status window shows. The controller
    // window would greet them as if the agent were still to be installed.
    if (self->d_.localControlPlane.approvedControllerSummaries().empty()) {
      // The repeat 0.8 s later must not cover a controller window the
      // owner has opened meanwhile.
      if (!self->d_.controllerWindow.isVisible()) self->statusWindow_->presentWindow();
    } else {
      self->d_.controllerWindow.showWindowAndActivate();
    }
  }(this, alive_));
}

void StatusMenuController::stopUpdateOutcomeMonitorThen(std::function<void()> next) {
  auto pending = std::make_shared<std::function<void()>>(std::move(next));
  // Whichever comes first, on the main actor both.
  auto once = [pending] {
    if (auto go = std::exchange(*pending, nullptr)) go();
  };
  SleepHandle deadline = d_.sleeper.schedule(kQuitMonitorWait, [main = &d_.main, once](bool elapsed) {
    if (elapsed) main->post(once);
  });
  spawn([](StatusMenuController* self, std::function<void()> once, SleepHandle deadline) -> asio::awaitable<void> {
    co_await self->stopUpdateOutcomeMonitorAndWait();
    deadline.cancel();
    once();
  }(this, once, deadline));
}

void StatusMenuController::handleAccountCallback(const std::string& url) { account_.handleAccountCallback(url); }

void StatusMenuController::presentStatusWindow() { statusWindow_->presentWindow(); }
void StatusMenuController::showControllerWindow() { d_.controllerWindow.showWindowAndActivate(); }

// ---- the menu's actions ----

void StatusMenuController::perform(StatusMenuItem item) {
  const StatusMenuItemState& state = menu_[item];
  if (!state.enabled || state.hidden) return;
  switch (item) {
    case I::openWindow: d_.controllerWindow.showWindowAndActivate(); break;
    case I::openController: statusWindow_->presentWindow(); break;
    case I::showIPhoneMicrophoneStatus: toggleIPhoneMicrophoneStatus(); break;
    case I::account: account_.openAccountPage(); break;
    case I::accountSignOut: spawn(account_.signOutAccountFromMenu()); break;
    case I::openWebConsole: spawn(privateMesh_.openWebConsole()); break;
    case I::openIPhoneMirroring: openIPhoneMirroring(); break;
    case I::copyWebConsoleURL: spawn(privateMesh_.copyWebConsoleURL()); break;
    case I::showPrivateMeshSetupQR: spawn(privateMesh_.showPrivateMeshSetupQR()); break;
    case I::copyPrivateMeshServeCommand: privateMesh_.copyPrivateMeshServeCommand(); break;
    case I::updateRecoveryLog: updates_.openUpdateRecoveryLog(); break;
    case I::checkForUpdates: updates_.startUpdateCheck(false); break;
    case I::autoCheckUpdates: updates_.toggleAutoCheckUpdates(); break;
    case I::downloadUpdate: spawn(updates_.performManualDownload()); break;
    case I::idleSmoothnessOff: selectIdleSmoothness("off"); break;
    case I::idleSmoothnessSmooth: selectIdleSmoothness("smooth20"); break;
    case I::idleSmoothnessMax: selectIdleSmoothness("max66"); break;
    case I::openSecurityLog: security_.openSecurityLog(); break;
    case I::openCaddyAccessLog: security_.openAccessLog(); break;
    case I::blockLastPeerOneHour: security_.blockLastPeer(3600, "Blocked from Mac menu for 1 hour"); break;
    case I::blockLastPeerForever: security_.blockLastPeer(std::nullopt, "Blocked from Mac menu forever"); break;
    case I::emergencyLockdown: spawn(security_.emergencyLockdown()); break;
    case I::pruneSecurityLog: security_.pruneSecurityLog(); break;
    case I::clearExpiredBlocks: security_.clearExpiredBlocks(); break;
    case I::copyPairingCode: copyPairingCode(); break;
    case I::copyLocalPairingCode: copyLocalPairingCode(); break;
    case I::permission: permissions_.requestPermissions(); break;
    case I::screenRecordingSettings:
      statusWindow_->openPermissionSettings(PermissionRequirement::screenRecording);
      break;
    case I::accessibilitySettings: statusWindow_->openPermissionSettings(PermissionRequirement::accessibility); break;
    case I::start: startAgent(); break;
    case I::reset: resetPairing(); break;
    case I::stop: stopAgent(); break;
    case I::quit: d_.desktop.fullQuit(); break;
    default: break;  // display lines and submenus
  }
}

void StatusMenuController::copyPairingCode() {
  if (auto* pairing = latestStatus_.connection.asPairing()) d_.desktop.copyText(pairing->code);
}

void StatusMenuController::copyLocalPairingCode() {
  if (latestLocalStatus_.pairingCode) d_.desktop.copyText(*latestLocalStatus_.pairingCode);
}

void StatusMenuController::openIPhoneMirroring() {
  if (!d_.phoneMirroringApplication) return;
  if (auto application = d_.phoneMirroringApplication()) {
    d_.desktop.openURL(*application, [](bool, std::optional<std::string>) {});
  }
}

void StatusMenuController::selectIdleSmoothness(std::string_view mode) {
  (void)d_.settings.setString(statusSettings::kIdleKeepWarmMode, std::string(mode));
  refreshIdleSmoothnessMenuState();
  changed();
}

void StatusMenuController::refreshIdleSmoothnessMenuState() {
  const std::string mode = statusSettings::storedNativeIdleKeepWarmMode(d_.settings);
  menu_[I::idleSmoothnessOff].checked = mode == "off";
  menu_[I::idleSmoothnessSmooth].checked = mode == "smooth20";
  menu_[I::idleSmoothnessMax].checked = mode == "max66";
}

void StatusMenuController::toggleIPhoneMicrophoneStatus() {
  (void)d_.settings.setBool(statusSettings::kShowIPhoneMicrophoneStatus,
                            !statusSettings::showsIPhoneMicrophoneStatus(d_.settings));
  refreshIPhoneMicrophoneStatus();
}

void StatusMenuController::alert(std::string title, std::string message) {
  StatusAlert alert;
  alert.title = std::move(title);
  alert.message = std::move(message);
  d_.desktop.presentAlert(std::move(alert), [](int) {});
}

void StatusMenuController::sessionActiveAlert() {
  StatusAlert alert;
  alert.title = std::string(kSessionActiveAlertTitle);
  alert.message = std::string(kSessionActiveAlertMessage);
  alert.style = StatusAlert::Style::warning;
  d_.desktop.presentAlert(std::move(alert), [](int) {});
}

}  // namespace vantrel
