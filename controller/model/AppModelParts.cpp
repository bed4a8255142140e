// The facade's operations that a feature part holds: each keeps the model
// alive while the part's operation runs.
#include "controller/model/VantrelAppModel.h"

#include "controller/model/SupportRoutines.h"

namespace vantrel {

// ---- Codex ----

asio::awaitable<void> VantrelAppModel::prepareCodexControl() {
  auto self = shared_from_this();
  co_await codex_.prepareCodexControl();
}

asio::awaitable<void> VantrelAppModel::refreshCodexSnapshot(bool force) {
  auto self = shared_from_this();
  co_await codex_.refreshCodexSnapshot(force);
}

asio::awaitable<void> VantrelAppModel::performCodexAction(CodexAction action, bool refreshAfter) {
  auto self = shared_from_this();
  co_await codex_.performCodexAction(std::move(action), refreshAfter);
}

asio::awaitable<void> VantrelAppModel::loadCodexArchives(bool force) {
  auto self = shared_from_this();
  co_await codex_.loadCodexArchives(force);
}

asio::awaitable<void> VantrelAppModel::openCodexConversation(CodexSessionSummary session) {
  auto self = shared_from_this();
  co_await codex_.openCodexConversation(std::move(session));
}

asio::awaitable<void> VantrelAppModel::sendCodexPrompt(std::string text, bool submit) {
  auto self = shared_from_this();
  co_await codex_.sendCodexPrompt(std::move(text), submit);
}

// ---- phone media upload ----

asio::awaitable<std::vector<PhoneMediaUploadResult>> VantrelAppModel::uploadPhoneMedia(
    std::vector<PhoneMediaUploadRequest> requests, bool copyPathsToMacClipboard) {
  auto self = shared_from_this();
  co_return co_await phoneMedia_.uploadPhoneMedia(std::move(requests), copyPathsToMacClipboard);
}

// ---- session end ----

asio::awaitable<void> VantrelAppModel::endSession(std::string reason) {
  auto self = shared_from_this();
  co_await sessions_.endSession(std::move(reason));
}

asio::awaitable<void> VantrelAppModel::cleanUpLocalAuthorizationOnBackground() {
  auto self = shared_from_this();
  co_await sessions_.cleanUpLocalAuthorizationOnBackground();
}

// ---- screen preview ----

asio::awaitable<void> VantrelAppModel::refreshActiveSession() {
  auto self = shared_from_this();
  co_await preview_.refreshActiveSession();
}

asio::awaitable<bool> VantrelAppModel::restoreSessionAfterSleep(RemoteSession session, ControlRoute route) {
  auto self = shared_from_this();
  co_return co_await preview_.restoreSessionAfterSleep(std::move(session), std::move(route));
}

// ---- clipboard ----

asio::awaitable<void> VantrelAppModel::sendControllerClipboardToTarget() {
  auto self = shared_from_this();
  co_await clipboard_.sendControllerClipboardToTarget();
}

asio::awaitable<void> VantrelAppModel::pasteControllerClipboardIntoTarget() {
  auto self = shared_from_this();
  co_await clipboard_.pasteControllerClipboardIntoTarget();
}

asio::awaitable<void> VantrelAppModel::copyMacSelection() {
  auto self = shared_from_this();
  co_await clipboard_.copyMacSelection();
}

// ---- launcher and switcher ----

asio::awaitable<void> VantrelAppModel::focusApp(std::optional<std::string> bundleIdentifier,
                                                std::optional<std::string> appName) {
  auto self = shared_from_this();
  co_await launcher_.focusApp(std::move(bundleIdentifier), std::move(appName));
}

asio::awaitable<void> VantrelAppModel::openApp(std::vector<std::string> bundleIdentifiers,
                                               std::optional<std::string> appName) {
  auto self = shared_from_this();
  co_await launcher_.openApp(std::move(bundleIdentifiers), std::move(appName));
}

asio::awaitable<void> VantrelAppModel::focusWindow(WindowInfo window) {
  auto self = shared_from_this();
  co_await launcher_.focusWindow(std::move(window));
}

asio::awaitable<void> VantrelAppModel::openAppAndRefreshSwitcher(AppProfile profile) {
  auto self = shared_from_this();
  co_await launcher_.openAppAndRefreshSwitcher(std::move(profile));
}

asio::awaitable<void> VantrelAppModel::openAppProfile(AppProfile profile) {
  auto self = shared_from_this();
  co_await launcher_.openAppProfile(std::move(profile));
}

asio::awaitable<void> VantrelAppModel::focusAppAndRefreshSwitcher(std::optional<std::string> bundleIdentifier,
                                                                  std::optional<std::string> appName) {
  auto self = shared_from_this();
  co_await launcher_.focusAppAndRefreshSwitcher(std::move(bundleIdentifier), std::move(appName));
}

asio::awaitable<void> VantrelAppModel::focusWindowAndRefreshSwitcher(WindowInfo window) {
  auto self = shared_from_this();
  co_await launcher_.focusWindowAndRefreshSwitcher(std::move(window));
}

asio::awaitable<void> VantrelAppModel::focusPinnedLauncherItem(PinnedLauncherItem item,
                                                               std::optional<WindowInfo> liveWindow,
                                                               std::optional<AppInfo> liveApp) {
  auto self = shared_from_this();
  co_await launcher_.focusPinnedLauncherItem(std::move(item), std::move(liveWindow), std::move(liveApp));
}

asio::awaitable<void> VantrelAppModel::sendTextToApp(AppProfile profile, std::string text, bool pressReturn) {
  auto self = shared_from_this();
  co_await launcher_.sendTextToApp(std::move(profile), std::move(text), pressReturn);
}

asio::awaitable<void> VantrelAppModel::openAppAndPressKey(AppProfile profile, std::string key,
                                                          std::vector<std::string> modifiers,
                                                          std::int64_t repeatCount) {
  auto self = shared_from_this();
  co_await launcher_.openAppAndPressKey(std::move(profile), std::move(key), std::move(modifiers), repeatCount);
}

std::string VantrelAppModel::pinnedLauncherAppKey(const AppInfo& app) {
  return LauncherPart::pinnedLauncherAppKey(app);
}
void VantrelAppModel::togglePinnedApp(const AppInfo& app) { launcher_.togglePinnedApp(app); }
void VantrelAppModel::togglePinnedWindow(const WindowInfo& window) { launcher_.togglePinnedWindow(window); }
void VantrelAppModel::togglePinnedLauncherItem(const PinnedLauncherItem& item) {
  launcher_.togglePinnedLauncherItem(item);
}
void VantrelAppModel::removePinnedLauncherItem(const PinnedLauncherItem& item) {
  launcher_.removePinnedLauncherItem(item);
}
void VantrelAppModel::savePinnedLauncherItems() { launcher_.savePinnedLauncherItems(); }
bool VantrelAppModel::isPinnedApp(const AppInfo& app) const { return launcher_.isPinnedApp(app); }
bool VantrelAppModel::isPinnedWindow(const WindowInfo& window) const { return launcher_.isPinnedWindow(window); }

asio::awaitable<void> VantrelAppModel::refreshSwitcher(bool announce) {
  auto self = shared_from_this();
  co_await remoteInput_.refreshSwitcher(announce);
}

// ---- security monitor ----

std::optional<SecurityAuditResponse> VantrelAppModel::selectedDeviceSecurityAudit() const {
  return security_.selectedDeviceSecurityAudit();
}

asio::awaitable<void> VantrelAppModel::refreshSecurityMonitor() {
  auto self = shared_from_this();
  co_await security_.refreshSecurityMonitor();
}

asio::awaitable<void> VantrelAppModel::blockSecurityPeer(std::string ipAddress,
                                                         std::optional<std::int64_t> durationSeconds) {
  auto self = shared_from_this();
  co_await security_.blockSecurityPeer(std::move(ipAddress), durationSeconds);
}

asio::awaitable<void> VantrelAppModel::unblockSecurityPeer(std::string ipAddress) {
  auto self = shared_from_this();
  co_await security_.unblockSecurityPeer(std::move(ipAddress));
}

asio::awaitable<void> VantrelAppModel::updateSecurityRetention(std::optional<std::int64_t> maxEvents,
                                                               std::optional<std::int64_t> retentionDays,
                                                               std::optional<RetentionControlAxis> axis) {
  auto self = shared_from_this();
  co_await security_.updateSecurityRetention(maxEvents, retentionDays, axis);
}

asio::awaitable<void> VantrelAppModel::increaseSecurityRetention(RetentionControlAxis axis) {
  auto self = shared_from_this();
  co_await security_.increaseSecurityRetention(axis);
}

asio::awaitable<void> VantrelAppModel::lockDownDirectAccess() {
  auto self = shared_from_this();
  co_await security_.lockDownDirectAccess();
}

// ---- stream settings and zoom ----

VantrelVideoTransportMode VantrelAppModel::storedVideoTransportMode() { return stream_.storedVideoTransportMode(); }
bool VantrelAppModel::loadNativeSpeedMode() { return stream_.loadNativeSpeedMode(); }
std::vector<VantrelVideoTransportMode> VantrelAppModel::selectableVideoTransportModes() {
  return StreamSettingsPart::selectableVideoTransportModes();
}
std::string VantrelAppModel::connectionPolicyLabel() const { return stream_.connectionPolicyLabel(); }
std::string VantrelAppModel::videoTransportSummary() const {
  return stream_.videoTransportSummary(sessions_.activeSession());
}

asio::awaitable<void> VantrelAppModel::selectVideoTransportMode(VantrelVideoTransportMode mode) {
  auto self = shared_from_this();
  co_await stream_.selectVideoTransportMode(mode);
}

asio::awaitable<void> VantrelAppModel::switchVideoTransportLive() {
  auto self = shared_from_this();
  co_await stream_.switchVideoTransportLive();
}

void VantrelAppModel::updateZoomViewport(std::optional<NormalizedViewport> viewport, bool immediate) {
  stream_.updateZoomViewport(viewport, immediate);
}
void VantrelAppModel::scheduleZoomViewportUpdate(bool immediate) { stream_.scheduleZoomViewportUpdate(immediate); }
bool VantrelAppModel::zoomViewportSendPending() const { return stream_.zoomViewportSendPending(); }

asio::awaitable<void> VantrelAppModel::applyNativeSpeedModeChange(bool enabled) {
  auto self = shared_from_this();
  stream_.nativeSpeedModeEnabled.set(enabled);
  if (isSessionLive()) co_await applyVideoQualityToLiveSession();
  // Saved last, so a refusal stays on the status line.
  stream_.applyNativeSpeedModeChange();
}

std::string VantrelAppModel::activeVideoTransportLabel() const {
  return vantrel::activeVideoTransportLabel(sessions_.activeSession());
}

asio::awaitable<void> VantrelAppModel::flushZoomViewport() {
  auto self = shared_from_this();
  co_await stream_.flushZoomViewport();
}

asio::awaitable<void> VantrelAppModel::sendZoomViewport(NormalizedViewport viewport) {
  auto self = shared_from_this();
  co_await stream_.sendZoomViewport(viewport);
}

// ---- local discovery ----

void VantrelAppModel::setLocalNetworkDiscoveryEnabled(bool enabled) {
  discovery_.setLocalNetworkDiscoveryEnabled(enabled);
}
void VantrelAppModel::startLocalNetworkDiscovery() { discovery_.startLocalNetworkDiscovery(); }
void VantrelAppModel::stopLocalNetworkDiscovery() { discovery_.stopLocalNetworkDiscovery(); }
void VantrelAppModel::restartLocalNetworkDiscovery() { discovery_.restartLocalNetworkDiscovery(); }
void VantrelAppModel::handleDiscoveredLocalMacs(const std::vector<LocalNetworkMac>& macs) {
  discovery_.handleDiscoveredLocalMacs(macs);
}
void VantrelAppModel::handleLocalDiscoveryError(const std::string& text) { discovery_.handleLocalDiscoveryError(text); }
void VantrelAppModel::adoptProbedLocalMac(const LocalNetworkMac& mac) { discovery_.adoptProbedLocalMac(mac); }
std::vector<Device> VantrelAppModel::fallbackProbeCandidates() { return discovery_.fallbackProbeCandidates(); }
void VantrelAppModel::reconcileLocalNetworkMacs(const std::vector<LocalNetworkMac>& macs) {
  discovery_.reconcileLocalNetworkMacs(macs);
}

asio::awaitable<void> VantrelAppModel::lookUpBonjourEndpoints() {
  auto self = shared_from_this();
  co_await discovery_.lookUpBonjourEndpoints();
}

// ---- saved routes ----

asio::awaitable<void> VantrelAppModel::rotateDirectToken(std::optional<Device> device) {
  auto self = shared_from_this();
  co_await routes_.rotateDirectToken(std::move(device));
}

asio::awaitable<void> VantrelAppModel::revokeRouteAccess(DirectInternetMac route) {
  auto self = shared_from_this();
  co_await routes_.revokeRouteAccess(std::move(route));
}

asio::awaitable<void> VantrelAppModel::saveDirectAccessRoute(DirectAccessRouteKind kind, std::optional<Device> device) {
  auto self = shared_from_this();
  co_await routes_.saveDirectAccessRoute(kind, std::move(device));
}

asio::awaitable<void> VantrelAppModel::testPrivateMeshRoute(std::optional<DirectInternetMac> route) {
  auto self = shared_from_this();
  co_await routes_.testPrivateMeshRoute(std::move(route));
}

// ---- route choice ----

asio::awaitable<void> VantrelAppModel::selectRoute(Device device) {
  auto self = shared_from_this();
  co_await routeChoice_.selectRoute(std::move(device));
}

asio::awaitable<void> VantrelAppModel::checkSavedRouteAvailability(DirectInternetMac route) {
  auto self = shared_from_this();
  co_await routeChoice_.checkSavedRouteAvailability(std::move(route));
}

asio::awaitable<void> VantrelAppModel::prepareLocalNetworkRoute(LocalNetworkMac mac, bool allowImportedPairingCode) {
  auto self = shared_from_this();
  co_await routeChoice_.prepareLocalNetworkRoute(std::move(mac), allowImportedPairingCode);
}

asio::awaitable<void> VantrelAppModel::refreshPrivateMeshAutofill(LocalNetworkMac mac) {
  auto self = shared_from_this();
  co_await routeChoice_.refreshPrivateMeshAutofill(std::move(mac));
}

asio::awaitable<void> VantrelAppModel::runTravelReadinessCheck(std::optional<Device> device) {
  auto self = shared_from_this();
  co_await routeChoice_.runTravelReadinessCheck(std::move(device));
}

// ---- account ----

asio::awaitable<void> VantrelAppModel::refreshAccount() {
  auto self = shared_from_this();
  co_await account_.refreshAccount();
}

ModelResult<std::string> VantrelAppModel::prepareAccountSignInURL() { return account_.prepareAccountSignInURL(); }
void VantrelAppModel::clearPendingAccountSignIn() { account_.clearPendingAccountSignIn(); }

asio::awaitable<void> VantrelAppModel::redeemNativeAuthorization(std::string callbackURL) {
  auto self = shared_from_this();
  co_await account_.redeemNativeAuthorization(std::move(callbackURL));
}

asio::awaitable<void> VantrelAppModel::confirmAccountReplacement() {
  auto self = shared_from_this();
  co_await account_.confirmAccountReplacement();
}

asio::awaitable<void> VantrelAppModel::cancelAccountReplacement() {
  auto self = shared_from_this();
  co_await account_.cancelAccountReplacement();
}

void VantrelAppModel::signOutAccount() { account_.signOutAccount(); }
void VantrelAppModel::recordAccountSignInFailure(const ModelError& error, bool hadSavedToken) {
  account_.recordAccountSignInFailure(error, hadSavedToken);
}
void VantrelAppModel::recordAccountRefreshFailure(const std::string& message) {
  account_.recordAccountRefreshFailure(message);
}
std::string VantrelAppModel::accountDisplayLabel(const std::optional<std::string>& name,
                                                 const std::optional<std::string>& email, const std::string& fallback) {
  return AccountPart::accountDisplayLabel(name, email, fallback);
}
std::string VantrelAppModel::accountActionTitle() const { return account_.accountActionTitle(); }
std::string VantrelAppModel::accountStatusText() const { return account_.accountStatusText(); }
std::optional<std::string> VantrelAppModel::accountOwnerId() { return account_.accountOwnerId(); }

// ---- sessions and commands ----

asio::awaitable<std::optional<RemoteCommand>> VantrelAppModel::sendCommand(
    std::string type, JSONObject payload, std::string successMessage, bool awaitsResult, int resultPollLimit,
    std::optional<std::string> expectedSessionId) {
  auto self = shared_from_this();
  co_return co_await sessions_.sendCommand(std::move(type), std::move(payload), std::move(successMessage), awaitsResult,
                                           resultPollLimit, std::move(expectedSessionId));
}

}  // namespace vantrel
