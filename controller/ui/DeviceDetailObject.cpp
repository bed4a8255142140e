#include "controller/ui/DeviceDetailObject.h"

#include "controller/ui/ControllerQml.h"

#include <QtQml>
#include <algorithm>
#include <functional>
#include <system_error>

#include "controller/model/SupportRoutines.h"
#include "controller/model/VantrelAppModel.h"
#include "controller/routes/ModelError.h"
#include "controller/screens/ControllerNotifications.h"
#include "controller/screens/ControllerStatusTexts.h"
#include "controller/screens/DeviceDetailWork.h"
#include "controller/screens/KeyToolbars.h"
#include "controller/screens/LocalPairingPresenter.h"
#include "controller/screens/RouteTargets.h"
#include "controller/screens/SessionControlsPresenter.h"
#include "controller/ui/AppModelObject.h"

namespace vantrel {
namespace {

QString detailText(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}
QString detailText(const std::string& value) { return detailText(std::string_view(value)); }
QString detailText(const std::optional<std::string>& value) { return value ? detailText(*value) : QString(); }

}  // namespace

// ---- tasks ----

class DeviceDetailTasks {
 public:
  // A general profile's workspace needs a live session first.
  static asio::awaitable<void> openProfile(VantrelAppModel& model, AppProfile profile,
                                           QPointer<DeviceDetailObject> screen) {
    if (screen) {
      screen->preparingAppProfileId_ = profile.id;
      Q_EMIT screen->changed();
    }
    bool live = false;
    try {
      live = co_await model.ensureActiveSession();
    } catch (const std::system_error&) {
    }
    if (!screen) co_return;
    if (live) {
      screen->selectedAppProfile_ = profile;
      screen->setWorkspaceShown(true);
    }
    screen->preparingAppProfileId_.reset();
    Q_EMIT screen->changed();
  }
};

namespace {

// An action runs on after the screen goes, but never once the model has
// ended: it may start only after the model is gone.
asio::awaitable<void> runWhileModelLives(std::weak_ptr<VantrelAppModel> weak,
                                         std::function<asio::awaitable<void>(VantrelAppModel&)> action) {
  const auto model = weak.lock();
  if (!model) co_return;
  co_await awaitDetailWork(action(*model));
}

void runDetailAction(const std::shared_ptr<VantrelAppModel>& model,
                     std::function<asio::awaitable<void>(VantrelAppModel&)> action) {
  if (model) model->spawn(runWhileModelLives(model, std::move(action)));
}

}  // namespace

// ---- lifetime ----

DeviceDetailObject::DeviceDetailObject(QObject* parent)
    : AppModelBoundObject(parent),
      specialKeys_({QStringLiteral("name"), QStringLiteral("symbol"), QStringLiteral("label")}),
      shortcuts_({QStringLiteral("title"), QStringLiteral("symbol")}) {
  specialKeys_.setRows(KeyedListModel::rowsOf(specialKeysList(), QStringLiteral("name")));
  shortcuts_.setRows(KeyedListModel::rowsOf(shortcutsList(), QStringLiteral("title")));
}

DeviceDetailObject::~DeviceDetailObject() {
  if (routeTask_) routeTask_->cancel();
  // The workspace goes with the screen.
  if (appProfilePresented_) postFullScreenPresentationChanged(ControllerNotificationCenter::shared(), false);
  // Leaving for the full-screen remote screen keeps the preview for it.
  if (model_ && !isFullScreenPresented_) model_->stopScreenPreview();
}

void DeviceDetailObject::modelAttached() {
  if (routeTask_) routeTask_->cancel();
  routeTask_.reset();
  routeKey_.clear();
  model_ = model() ? model()->shared_from_this() : nullptr;
  forgetShownState();
  resolveTarget();
}

void DeviceDetailObject::modelChanged(const QString& key) {
  // Not inside the model's change: resolving may start the route task.
  if (!key.isEmpty() && !target_)
    QMetaObject::invokeMethod(this, &DeviceDetailObject::resolveTarget, Qt::QueuedConnection);
  Q_EMIT changed();
}

void DeviceDetailObject::setTargetId(const QString& targetId) {
  if (targetId == targetId_) return;
  targetId_ = targetId;
  target_.reset();
  forgetShownState();
  resolveTarget();
  Q_EMIT changed();
}

// A target pushed before its host is listed resolves once it is.
void DeviceDetailObject::resolveTarget() {
  if (!model_ || targetId_.isEmpty()) return;
  if (!target_) {
    target_ = resolveDeviceDetailTarget(targetId_.toStdString(), model_->discovery().localNetworkMacs(),
                                        model_->routes().directInternetMacs());
    forgetShownState();
  }
  if (target_ && routeTaskKey(*target_) != routeKey_) restartRouteTask();
}

void DeviceDetailObject::restartRouteTask() {
  if (routeTask_) routeTask_->cancel();
  routeKey_ = routeTaskKey(*target_);
  const RoutePreparation preparation = routePreparation(*target_, model_->discovery().localNetworkMacs());
  VantrelAppModel* model = model_.get();
  routeTask_ = model_->startScreenTask([model, preparation, hooks = hooks()](std::shared_ptr<ModelTask> task) {
    return prepareDetailRoute(*model, preparation, hooks, std::move(task));
  });
}

DeviceDetailHooks DeviceDetailObject::hooks() {
  QPointer<DeviceDetailObject> screen(this);
  DeviceDetailHooks hooks;
  hooks.showing = [screen] { return !screen.isNull(); };
  hooks.setPreparing = [screen](bool preparing) { screen->setPreparing(preparing); };
  hooks.restartRouteTask = [screen] { screen->restartRouteTask(); };
  hooks.presentFullScreen = [screen] { Q_EMIT screen->presentFullScreen(); };
  return hooks;
}

void DeviceDetailObject::setPreparing(bool preparing) {
  if (preparing == isPreparingDevice_) return;
  isPreparingDevice_ = preparing;
  Q_EMIT changed();
}

// ---- reads ----

DeviceDetailState DeviceDetailObject::state() const {
  DeviceDetailState s;
  if (!model_) return s;
  VantrelAppModel& m = *model_;
  s.selectedDevice = m.selectedDevice();
  if (const auto& local = m.selectedLocalMac()) s.selectedLocalMacDeviceId = local->device.id;
  if (const auto& direct = m.selectedDirectMac()) s.selectedDirectMacDeviceId = direct->device.id;
  s.hasSnapshot = m.selectedDeviceSnapshot().has_value();
  s.accountSignedIn = m.account().accountConnectionState().kind == AccountConnectionState::Kind::signedIn;
  s.attendedLocalPairingHostId = m.attendedLocalPairingHostId();
  s.isSessionStarting = m.sessions().isSessionStarting();
  s.activeRouteLabel = m.activeRouteLabel();
  if (const auto& session = m.sessions().activeSession()) s.sessionStatus = session->status;
  s.selectionUsesSavedRoute = m.selectionUsesSavedRoute();
  s.lastMessage = m.lastMessage();
  if (const auto& channel = m.localAuthorizationV2Session()) s.commandChannelHostId = channel->hostId;
  const Device device = vantrel::shownDevice(s, screenDevice());
  s.hostReadinessMessage = m.hostPermissionReadinessMessage(device);
  s.missingPermissionsMessage = missingHostPermissionsMessage(device);
  return s;
}

Device DeviceDetailObject::screenDevice() const { return target_ ? target_->device : Device{}; }

const DeviceDetailState& DeviceDetailObject::shownState() const {
  const std::uint64_t generation = app() ? app()->generation() : 0;
  if (!shownState_ || shownGeneration_ != generation) {
    shownState_ = state();
    const Device device = screenDevice();
    shownDevice_ = vantrel::shownDevice(*shownState_, device);
    shownSections_.clear();
    if (target_) {
      for (DetailSection section : detailSections(*shownState_, device))
        shownSections_.append(detailText(sectionName(section)));
    }
    shownGeneration_ = generation;
  }
  return *shownState_;
}

const Device& DeviceDetailObject::shownDetailDevice() const {
  shownState();
  return shownDevice_;
}

void DeviceDetailObject::forgetShownState() { shownState_.reset(); }

Device DeviceDetailObject::detailDevice() const { return vantrel::shownDevice(state(), screenDevice()); }

QString DeviceDetailObject::deviceId() const { return detailText(screenDevice().id); }
QString DeviceDetailObject::title() const { return detailText(shownDetailDevice().name); }

QStringList DeviceDetailObject::sections() const {
  shownState();
  return shownSections_;
}

QString DeviceDetailObject::savedRouteKind() const {
  if (!model_ || !model_->selectedDirectMac()) return {};
  return detailText(rawValue(model_->selectedDirectMac()->routeKind));
}

QString DeviceDetailObject::rowSymbol() const {
  const auto s = shownState();
  return detailText(
      deviceRow(shownDetailDevice(), s.missingPermissionsMessage, deviceRowRouteColor(s.selectionUsesSavedRoute))
          .symbol);
}
QString DeviceDetailObject::rowSymbolColor() const {
  const auto s = shownState();
  return detailText(colorName(
      deviceRow(shownDetailDevice(), s.missingPermissionsMessage, deviceRowRouteColor(s.selectionUsesSavedRoute))
          .symbolColor));
}
QString DeviceDetailObject::rowDetail() const {
  std::optional<std::string> address;
  if (target_ && target_->preferredLocalMac) {
    address = localMacAddressText(*target_->preferredLocalMac);
  }
  return detailText(deviceRow(shownDetailDevice(), shownState().missingPermissionsMessage, {}, address).detail);
}
bool DeviceDetailObject::rowDetailIsWarning() const {
  return deviceRow(shownDetailDevice(), shownState().missingPermissionsMessage, {}).detailIsWarning;
}
QString DeviceDetailObject::rowStatus() const {
  return detailText(deviceRow(shownDetailDevice(), shownState().missingPermissionsMessage, {}).statusWord);
}

QString DeviceDetailObject::loadingText() const { return QStringLiteral("Loading ") + title(); }
QString DeviceDetailObject::startTitle() const {
  return detailText(startButton(shownState(), shownDetailDevice(), isPreparingDevice_).title);
}
QString DeviceDetailObject::startSymbol() const {
  return detailText(startButton(shownState(), shownDetailDevice(), isPreparingDevice_).symbol);
}
bool DeviceDetailObject::startEnabled() const {
  return target_ && startButton(shownState(), shownDetailDevice(), isPreparingDevice_).enabled;
}
QString DeviceDetailObject::missingPermissionsMessage() const {
  return detailText(shownState().missingPermissionsMessage);
}
QString DeviceDetailObject::versionWarning() const {
  if (!target_) return {};
  return detailText(hostVersionWarning(target_->preferredLocalMac, shownDetailDevice(), controllerShortVersion()));
}
QString DeviceDetailObject::hostReadinessMessage() const { return detailText(shownState().hostReadinessMessage); }
QString DeviceDetailObject::localPairingWarning() const {
  return detailText(localPairingWarningText(shownState(), shownDetailDevice().id));
}

// ---- Local Pairing ----

QString DeviceDetailObject::pairingCode() const {
  if (!model_) return {};
  return detailText(localPairingFieldText(model_->localPairingCodeEntryDraft(), shownDetailDevice().id));
}

void DeviceDetailObject::setPairingCode(const QString& code) {
  if (!model_ || !target_ || code == pairingCode()) return;
  model_->setLocalPairingCodeEntryDraft(code.toStdString(), detailDevice().id);
}

namespace {
LocalPairingSectionPresentation detailPairingSection(VantrelAppModel& model, const Device& device, bool preparing) {
  LocalPairingSectionInput input;
  input.deviceId = device.id;
  input.fieldText = localPairingFieldText(model.localPairingCodeEntryDraft(), device.id);
  input.lookup = model.localPairingCode(device.id);
  input.hasImportedCode = model.importedLocalPairingCode().has_value();
  input.attendedLocalPairingHostId = model.attendedLocalPairingHostId();
  input.isPreparingDevice = preparing;
  return localPairingSection(input);
}
}  // namespace

bool DeviceDetailObject::trustEnabled() const {
  return model_ && target_ && detailPairingSection(*model_, shownDetailDevice(), isPreparingDevice_).trustEnabled;
}
bool DeviceDetailObject::showsCancelPairing() const {
  return model_ && target_ && detailPairingSection(*model_, shownDetailDevice(), isPreparingDevice_).showsCancel;
}
bool DeviceDetailObject::cancelPairingEnabled() const {
  return model_ && target_ && detailPairingSection(*model_, shownDetailDevice(), isPreparingDevice_).cancelEnabled;
}
bool DeviceDetailObject::showsImportedCodeNotice() const {
  return model_ && target_ &&
         detailPairingSection(*model_, shownDetailDevice(), isPreparingDevice_).showsImportedNotice;
}
QString DeviceDetailObject::pairingFooter() const {
  if (!model_) return {};
  return detailText(detailPairingSection(*model_, shownDetailDevice(), isPreparingDevice_).footer);
}
QString DeviceDetailObject::ceremonyFooter() const {
  return detailText(pairingCeremonyFooter(shownDetailDevice().name));
}

void DeviceDetailObject::trustThisMac() {
  if (!trustEnabled()) return;
  runDetailAction(model_, [device = detailDevice(), hooks = hooks()](VantrelAppModel& model) {
    return trustDetailHost(model, device, hooks);
  });
}

void DeviceDetailObject::cancelPairing() {
  if (!model_ || !target_ || !cancelPairingEnabled()) return;
  model_->clearAttendedLocalPairingHost(detailDevice().id);
}

void DeviceDetailObject::openPairingCeremony() {
  if (!model_ || !target_) return;
  model_->setAttendedLocalPairingHost(detailDevice().id);
}

// ---- revocation ----

void DeviceDetailObject::requestRevocation(const QString& routeId) {
  if (!model_ || !target_) return;
  std::optional<DirectInternetMac> route = model_->selectedDirectMac();
  if (!routeId.isEmpty()) {
    route.reset();
    for (const auto& saved : model_->routes().directInternetMacs()) {
      if (detailText(saved.id()) == routeId) route = saved;
    }
  }
  if (!route || route->device.id != screenDevice().id) return;
  pendingRevocation_ = route;
  Q_EMIT changed();
}

// The dialog closes at once; the revocation runs on without the screen.
void DeviceDetailObject::confirmRevocation() {
  if (!pendingRevocation_) return;
  const DirectInternetMac route = *pendingRevocation_;
  pendingRevocation_.reset();
  Q_EMIT changed();
  runDetailAction(model_, [route](VantrelAppModel& model) { return model.revokeRouteAccess(route); });
}

void DeviceDetailObject::dismissRevocation() {
  if (!pendingRevocation_) return;
  pendingRevocation_.reset();
  Q_EMIT changed();
}

// ---- start and session controls ----

void DeviceDetailObject::startSession() {
  if (!startEnabled()) return;
  runDetailAction(model_, [device = detailDevice(), hooks = hooks()](VantrelAppModel& model) {
    return startDetailSession(model, device, hooks);
  });
}

bool DeviceDetailObject::sessionLive() const { return isSessionLive(shownState().sessionStatus); }

QString DeviceDetailObject::commandChannelNotice() const {
  return detailText(vantrel::commandChannelNotice(shownState(), shownDetailDevice().id));
}

void DeviceDetailObject::endCommandChannel() {
  runDetailAction(model_, [](VantrelAppModel& model) { return model.endSession("user_ended"); });
}

QString DeviceDetailObject::kindLabel() const { return detailText(deviceKindLabel(shownDetailDevice())); }

namespace {
SessionControlsPresentation detailControlsOf(const DeviceDetailObject& screen, VantrelAppModel* model) {
  SessionControlsInput input;
  input.sessionLive = screen.sessionLive();
  if (model) {
    input.textCommand = model->textCommand();
    input.isPhoneMediaUploading = model->phoneMedia().isPhoneMediaUploading();
  }
  input.kindLabel = screen.kindLabel().toStdString();
  return sessionControls(input);
}
}  // namespace

bool DeviceDetailObject::openFullScreenEnabled() const {
  return detailControlsOf(*this, model_.get()).openFullScreenEnabled;
}
bool DeviceDetailObject::openSwitcherEnabled() const {
  return detailControlsOf(*this, model_.get()).openSwitcherEnabled;
}
bool DeviceDetailObject::phoneMediaUploading() const {
  return model_ && model_->phoneMedia().isPhoneMediaUploading.peek();
}
double DeviceDetailObject::phoneMediaUploadProgress() const {
  return model_ ? std::clamp(model_->phoneMedia().phoneMediaUploadProgress.peek(), 0.0, 1.0) : 0.0;
}
bool DeviceDetailObject::typeTextEnabled() const { return detailControlsOf(*this, model_.get()).typeTextEnabled; }
QString DeviceDetailObject::clipboardPlaceholder() const {
  return detailText(detailControlsOf(*this, model_.get()).clipboardPlaceholder);
}
QString DeviceDetailObject::sendClipboardTitle() const {
  return detailText(detailControlsOf(*this, model_.get()).sendClipboardTitle);
}

void DeviceDetailObject::setSwitcherPresented(bool presented) {
  if (presented == switcherPresented_ || (presented && !openSwitcherEnabled())) return;
  switcherPresented_ = presented;
  Q_EMIT changed();
}

void DeviceDetailObject::setDiagnosticsExpanded(bool expanded) {
  if (expanded == diagnosticsExpanded_) return;
  diagnosticsExpanded_ = expanded;
  Q_EMIT changed();
}

QString DeviceDetailObject::textCommand() const { return model_ ? detailText(model_->textCommand()) : QString(); }
void DeviceDetailObject::setTextCommand(const QString& value) {
  if (model_ && value != textCommand()) model_->textCommand.set(value.toStdString());
}

QString DeviceDetailObject::clipboardCommand() const {
  return model_ ? detailText(model_->clipboard().clipboardCommand()) : QString();
}
void DeviceDetailObject::setClipboardCommand(const QString& value) {
  if (model_ && value != clipboardCommand()) model_->updateClipboardCommand(value.toStdString());
}

double DeviceDetailObject::previewHeight() const {
  if (!model_ || !model_->preview().latestScreenFrame()) return screenPreviewHeight(std::nullopt, std::nullopt);
  const ScreenFrame& frame = *model_->preview().latestScreenFrame();
  return screenPreviewHeight(frame.width, frame.height);
}

QString DeviceDetailObject::readinessTitle() const {
  return detailText(readinessButton(model_ && model_->routeChoice().isTravelReadinessRunning()).title);
}
QString DeviceDetailObject::readinessSymbol() const {
  return detailText(readinessButton(model_ && model_->routeChoice().isTravelReadinessRunning()).symbol);
}
bool DeviceDetailObject::readinessEnabled() const {
  return readinessButton(model_ && model_->routeChoice().isTravelReadinessRunning()).enabled;
}
bool DeviceDetailObject::hasReadinessReport() const {
  return model_ && model_->routeChoice().travelReadinessReport().has_value();
}

QVariantList DeviceDetailObject::modifierKeys() const {
  QVariantList keys;
  // Maps, not nested lists: QML hands a nested list on flattened, one
  // string per entry, which made a key of every letter.
  for (const auto& [name, symbol] : kModifierKeys) {
    keys.append(QVariantMap{{QStringLiteral("name"), detailText(name)}, {QStringLiteral("label"), detailText(symbol)}});
  }
  return keys;
}

QVariantList DeviceDetailObject::specialKeysList() const {
  QVariantList keys;
  for (const auto& [name, symbol] : kSpecialKeys) {
    keys.append(QVariantMap{{QStringLiteral("name"), detailText(name)},
                            {QStringLiteral("symbol"), detailText(symbol)},
                            {QStringLiteral("label"), detailText(specialKeyLabel(name))}});
  }
  return keys;
}

QVariantList DeviceDetailObject::shortcutsList() const {
  QVariantList list;
  for (const auto& shortcut : kShortcutCommands) {
    list.append(QVariantMap{{QStringLiteral("title"), detailText(shortcut.title)},
                            {QStringLiteral("symbol"), detailText(shortcut.symbol)}});
  }
  return list;
}

void DeviceDetailObject::openFullScreen() {
  if (openFullScreenEnabled()) Q_EMIT presentFullScreen();
}

void DeviceDetailObject::typeText() {
  if (typeTextEnabled()) runDetailAction(model_, [](VantrelAppModel& model) { return model.sendTextCommand(); });
}

void DeviceDetailObject::sendControllerClipboard() {
  runDetailAction(model_, [](VantrelAppModel& model) { return model.sendControllerClipboardToTarget(); });
}

void DeviceDetailObject::sendShortcut(int index) {
  if (!model_ || index < 0 || index >= static_cast<int>(kShortcutCommands.size())) return;
  runDetailAction(model_, [key = std::string(kShortcutCommands[index].key)](VantrelAppModel& model) {
    return sendDetailShortcut(model, key);
  });
}

void DeviceDetailObject::runReadinessCheck() {
  if (!model_ || !target_ || !readinessEnabled()) return;
  runDetailAction(model_,
                  [device = detailDevice()](VantrelAppModel& model) { return model.runTravelReadinessCheck(device); });
}

void DeviceDetailObject::openAppProfile(const QString& profileId) {
  if (!model_) return;
  const std::string id = profileId.toStdString();
  for (const AppProfile& profile : appProfiles()) {
    if (profile.id != id) continue;
    if (appProfileOpensAtOnce(profile.profileTemplate)) {
      selectedAppProfile_ = profile;
      setWorkspaceShown(true);
    } else {
      runDetailAction(model_, [profile, screen = QPointer<DeviceDetailObject>(this)](VantrelAppModel& model) {
        return DeviceDetailTasks::openProfile(model, profile, screen);
      });
    }
    return;
  }
}

// Closing keeps the profile: reopening shows it at once.
void DeviceDetailObject::setAppProfilePresented(bool presented) {
  if (!presented) setWorkspaceShown(false);
}

// The workspace covers the window as the remote screen does, and the window
// hears of it the same way.
void DeviceDetailObject::setWorkspaceShown(bool shown) {
  if (shown == appProfilePresented_) return;
  appProfilePresented_ = shown;
  ControllerNotificationCenter& center = ControllerNotificationCenter::shared();
  postFullScreenPresentationChanged(center, shown);
  // The workspace's own fields keep their keys: the window would otherwise
  // send them to the host while a session is live.
  if (shown) postInputCaptureSuspensionChanged(center, true);
  Q_EMIT changed();
}

QString DeviceDetailObject::preparingAppProfileId() const { return detailText(preparingAppProfileId_); }

QString DeviceDetailObject::workspaceView() const {
  return detailText(workspaceViewFile(appWorkspaceContent(selectedAppProfile_)));
}

QString DeviceDetailObject::selectedAppProfileId() const {
  return selectedAppProfile_ ? detailText(selectedAppProfile_->id) : QString();
}

QUrl DeviceDetailObject::viewSource(const QString& file) const { return QUrl(controllerViewSource(file)); }

void registerDeviceDetailTypes() { qmlRegisterType<DeviceDetailObject>("Vantrel.Controller", 1, 0, "DeviceDetail"); }

}  // namespace vantrel
