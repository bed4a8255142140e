#pragma once
// The controller's one application model: the observable state behind every
// controller screen, in front of the feature parts that decide. Bound to the
// main actor: every property is read and written there, and asynchronous
// work returns there before it touches the state. Failures of user-facing
// operations land in observable fields, never in exceptions.
//
// Feature parts (Codex, media upload, security monitor, launcher, stream
// settings, hosted registration and cloud devices, local discovery, account,
// local credentials and access, Local Pairing Code entry, saved routes, route
// choice, sessions and commands, remote input, screen preview, clipboard)
// hold their own state and operations and take the parts they use directly.
// Callers read a part's state through its accessor
// (`sessions().activeSession`); the model keeps the operations the screens
// call as one-line forwards, each holding the model while the part's
// operation runs. Tasks run through one starter that cancels them at the
// model's end.
//
// Only async code includes this header (it pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/model/AccountPart.h"
#include "controller/model/ClipboardPart.h"
#include "controller/model/CloudDevicesPart.h"
#include "controller/model/CodexPart.h"
#include "controller/model/CommandChannel.h"
#include "controller/model/LauncherPart.h"
#include "controller/model/LocalAccessPart.h"
#include "controller/model/LocalCredentialsPart.h"
#include "controller/model/LocalDiscoveryPart.h"
#include "controller/model/LocalPairingCodes.h"
#include "controller/model/ModelServices.h"
#include "controller/model/ModelTypes.h"
#include "controller/model/Observation.h"
#include "controller/model/PairingCodeEntryPart.h"
#include "controller/model/PhoneMediaPart.h"
#include "controller/model/RemoteActionTypes.h"
#include "controller/model/RemoteInputPart.h"
#include "controller/model/RouteChoice.h"
#include "controller/model/RouteChoicePart.h"
#include "controller/model/RoutesPart.h"
#include "controller/model/ScreenPreviewPart.h"
#include "controller/model/SecurityPart.h"
#include "controller/model/SessionTypes.h"
#include "controller/model/SessionsPart.h"
#include "controller/model/StreamSettingsPart.h"
#include "controller/model/TaskStarter.h"
#include "controller/routes/FirstContactSeenHosts.h"
#include "controller/routes/LocalAuthorizationStores.h"
#include "controller/routes/LocalNetworkDeviceBrowser.h"
#include "controller/routes/LocalPairingCodeStore.h"
#include "controller/routes/ModelError.h"
#include "controller/routes/RouteRecords.h"
#include "controller/routes/SavedRouteStore.h"
#include "controller/routes/TrustedDeviceVerifier.h"
#include "core/api/APIClient.h"
#include "core/codex/CodexRecords.h"
#include "core/concurrency/Clock.h"
#include "core/concurrency/MainExecutor.h"
#include "core/identity/DeviceIdentity.h"
#include "core/localauth/ControllerAuthorization.h"
#include "core/model/DirectAccess.h"
#include "core/model/RetentionControls.h"
#include "core/model/SecurityAudit.h"
#include "core/model/Sessions.h"
#include "core/realtime/Gamepad.h"
#include "core/settings/SettingsStore.h"
#include "core/util/Environment.h"
#include "platform/discovery/ServiceBrowser.h"
#include "platform/x11/Clipboard.h"

namespace asio {
class io_context;
}

namespace vantrel {

struct AppModelDependencies {
  MainExecutor* main = nullptr;
  Sleeper* sleeper = nullptr;
  const Clock* clock = nullptr;
  // Absent: a hosted client from VANTREL_API_URL over `hostedTransport`.
  std::optional<VantrelAPIClient> api;
  std::shared_ptr<HttpTransport> hostedTransport;
  // Absent: a file store at VANTREL_TOKEN_STORE_DIR, else one in memory.
  std::shared_ptr<TokenStore> tokenStore;
  bool localDiscoveryErrorReportingEnabled = true;
  // Absent: the standard route transport.
  RouteTransportFactory routeSessionFactory;
  std::shared_ptr<HttpTransport> probeTransport;
  std::optional<VantrelNativeAccountPlatform> nativeAccountPlatform;
  SettingsStore* standardDefaults = nullptr;
  SettingsStore* localPairingDefaults = nullptr;
  EnvironmentLookup environment;
  std::function<std::unique_ptr<ServiceBrowser>()> makeServiceBrowser;
  // The user's unlock before a session; absent: nothing set up (passes).
  std::shared_ptr<LocalUnlock> localUnlock;
  // Where the dns-sd fallback's exit arrives; absent: no dns-sd fallback.
  asio::io_context* childExits = nullptr;
};

class VantrelAppModel : public std::enable_shared_from_this<VantrelAppModel> {
  // First: every property and part registers with it.
  ObservationRegistrar registrar_;

 public:
  using Registrar = ObservationRegistrar;

  // Constructs without any network request or task.
  static std::shared_ptr<VantrelAppModel> make(AppModelDependencies dependencies);
  ~VantrelAppModel();
  VantrelAppModel(const VantrelAppModel&) = delete;
  VantrelAppModel& operator=(const VantrelAppModel&) = delete;

  Registrar& registrar() { return registrar_; }

  // Runs a part's operation with the model held, so a window closed
  // meanwhile leaves the part in place until the operation ends.
  template <typename T>
  asio::awaitable<T> held(asio::awaitable<T> task) {
    auto self = shared_from_this();
    co_return co_await std::move(task);
  }

  // ---- the parts: each holds its own state and operations ----
  SecurityPart& security() { return security_; }
  const SecurityPart& security() const { return security_; }
  CodexPart& codex() { return codex_; }
  const CodexPart& codex() const { return codex_; }
  PhoneMediaPart& phoneMedia() { return phoneMedia_; }
  const PhoneMediaPart& phoneMedia() const { return phoneMedia_; }
  SessionsPart& sessions() { return sessions_; }
  const SessionsPart& sessions() const { return sessions_; }
  ScreenPreviewPart& preview() { return preview_; }
  const ScreenPreviewPart& preview() const { return preview_; }
  ClipboardPart& clipboard() { return clipboard_; }
  const ClipboardPart& clipboard() const { return clipboard_; }
  LauncherPart& launcher() { return launcher_; }
  const LauncherPart& launcher() const { return launcher_; }
  StreamSettingsPart& stream() { return stream_; }
  const StreamSettingsPart& stream() const { return stream_; }
  AccountPart& account() { return account_; }
  const AccountPart& account() const { return account_; }
  LocalDiscoveryPart& discovery() { return discovery_; }
  const LocalDiscoveryPart& discovery() const { return discovery_; }
  RoutesPart& routes() { return routes_; }
  const RoutesPart& routes() const { return routes_; }
  const RouteChoicePart& routeChoice() const { return routeChoice_; }

  // ---- observable state ----
  Observable<ScreenState> state{registrar_, "state", ScreenState::loading()};
  Observable<bool> vpsControllerRegistered{registrar_, "vpsControllerRegistered", false};
  Observable<bool> cloudRegistrationVisible{registrar_, "cloudRegistrationVisible", false};
  Observable<std::string> bootstrapToken{registrar_, "bootstrapToken", ""};
  Observable<std::string> ownerDisplayName{registrar_, "ownerDisplayName", "Owner"};
  Observable<std::string> controllerName{registrar_, "controllerName", "Controller"};
  Observable<std::optional<std::string>> lastMessage{registrar_, "lastMessage", {}};

  Observable<std::vector<Device>> devices{registrar_, "devices", {}};
  Observable<std::string> activeRouteLabel{registrar_, "activeRouteLabel", "Local"};

  Observable<std::optional<Device>> selectedDevice{registrar_, "selectedDevice", {}};
  Observable<std::optional<LocalNetworkMac>> selectedLocalMac{registrar_, "selectedLocalMac", {}};
  Observable<std::optional<DirectInternetMac>> selectedDirectMac{registrar_, "selectedDirectMac", {}};
  Observable<std::optional<DeviceSnapshot>> selectedDeviceSnapshot{registrar_, "selectedDeviceSnapshot", {}};

  Observable<std::string> textCommand{registrar_, "textCommand", ""};
  Observable<PointerMode> pointerMode{registrar_, "pointerMode", PointerMode::screen};
  Observable<ClickMode> clickMode{registrar_, "clickMode", ClickMode::click};
  Observable<std::vector<std::string>> activeModifiers{registrar_, "activeModifiers", {}};

  Observable<std::optional<LocalPairingCodeEntry>, true> localPairingCodeEntryDraft{
      registrar_, "localPairingCodeEntryDraft", {}};
  Observable<std::optional<std::string>> importedLocalPairingCode{registrar_, "importedLocalPairingCode", {}};
  Observable<std::string> enrollmentApprovalCode{registrar_, "enrollmentApprovalCode", ""};
  Observable<std::optional<std::string>> attendedLocalPairingHostId{registrar_, "attendedLocalPairingHostId", {}};
  Observable<VantrelLocalAuthorizationRolloutMode> localAuthorizationV2Mode{
      registrar_, "localAuthorizationV2Mode", VantrelLocalAuthorizationRolloutMode::advertise};

 private:
  SecurityPart security_{registrar_, routeChoice_, {selectedDevice, selectedLocalMac, selectedDirectMac},
                         routes_,    sessions_,    lastMessage};

 public:
  // ---- computed state ----
  std::optional<VerifiedPrivateMeshRoute> selectedPrivateMeshRoute() const;
  std::optional<std::string> privateMeshAutofillFailureMessage() const {
    return routeChoice_.privateMeshAutofillFailureMessage();
  }
  const std::string& privateMeshURLString() const { return routes_.privateMeshURLDraft().urlString; }
  void setPrivateMeshURLString(std::string text) { routes_.setPrivateMeshURLString(std::move(text)); }
  const std::string& integratedWireGuardURLString() const { return routes_.integratedWireGuardURLDraft().urlString; }
  void setIntegratedWireGuardURLString(std::string text) { routes_.setIntegratedWireGuardURLString(std::move(text)); }
  bool isPrivateMeshURLAutofilled() const { return routes_.privateMeshURLDraft().autofilledURLString.has_value(); }
  std::string apiBaseURLString() const { return api_.baseURL(); }

  std::string localPairingCodeDraft(const std::string& deviceId) const {
    return credentials_.localPairingCodeDraft(deviceId);
  }
  void setLocalPairingCodeEntryDraft(std::string code, std::string deviceId) {
    credentials_.setLocalPairingCodeEntryDraft(std::move(code), std::move(deviceId));
  }
  void clearLocalPairingCodeEntryDraft(const std::string& deviceId) {
    credentials_.clearLocalPairingCodeEntryDraft(deviceId);
  }
  bool isAttendedLocalPairingHost(const std::string& hostId) const {
    return credentials_.isAttendedLocalPairingHost(hostId);
  }
  void setAttendedLocalPairingHost(const std::string& hostId) { credentials_.setAttendedLocalPairingHost(hostId); }
  void clearAttendedLocalPairingHost(const std::string& hostId) { credentials_.clearAttendedLocalPairingHost(hostId); }

  // ---- presentation ----
  std::string accountActionTitle() const { return account_.accountActionTitle(); }
  std::string accountStatusText() const { return account_.accountStatusText(); }
  bool selectionUsesSavedRoute() const { return routeChoice_.selectionUsesSavedRoute(); }
  std::vector<DirectInternetMac> integratedWireGuardRoutes() const {
    return routes_.routesOfKind(DirectAccessRouteKind::integratedWireGuard);
  }
  std::vector<DirectInternetMac> privateMeshRoutes() const {
    return routes_.routesOfKind(DirectAccessRouteKind::privateMesh);
  }
  std::string connectionPolicyLabel() const { return stream_.connectionPolicyLabel(); }
  std::string videoTransportSummary() const;
  std::optional<DirectInternetMac> preferredSavedRoute(const LocalNetworkMac& mac) const {
    return routes_.preferredSavedRoute(mac);
  }
  static std::vector<VantrelVideoTransportMode> selectableVideoTransportModes() {
    return StreamSettingsPart::selectableVideoTransportModes();
  }

  // ---- start-up and account ----
  void bootstrap();
  asio::awaitable<void> refreshAccount() { return held(account_.refreshAccount()); }
  asio::awaitable<void> refreshCloudDevices() { return cloud_.refreshCloudDevices(); }
  asio::awaitable<void> redeemNativeAuthorization(std::string callbackURL) {
    return held(account_.redeemNativeAuthorization(std::move(callbackURL)));
  }
  asio::awaitable<void> confirmAccountReplacement() { return held(account_.confirmAccountReplacement()); }
  asio::awaitable<void> cancelAccountReplacement() { return held(account_.cancelAccountReplacement()); }
  void recordAccountRefreshFailure(const std::string& message) { account_.recordAccountRefreshFailure(message); }

  // ---- registration ----
  asio::awaitable<ModelStatus> reloadDevices() { return cloud_.reloadDevices(); }
  asio::awaitable<void> registerController() { return cloud_.registerController(); }
  asio::awaitable<void> approveMacPairing() { return cloud_.approveMacPairing(); }
  ModelStatus checkTrustedDeviceKey(const Device& device) { return credentials_.checkTrustedDeviceKey(device); }
  static std::vector<Device> deduplicatedCloudDevices(const std::vector<Device>& devices) {
    return CloudDevicesPart::deduplicatedCloudDevices(devices);
  }

  // ---- local discovery (its state below, after the settings) ----
  void setLocalNetworkDiscoveryEnabled(bool enabled) { discovery_.setLocalNetworkDiscoveryEnabled(enabled); }
  void startLocalNetworkDiscovery() { discovery_.startLocalNetworkDiscovery(); }
  void stopLocalNetworkDiscovery() { discovery_.stopLocalNetworkDiscovery(); }
  void restartLocalNetworkDiscovery() { discovery_.restartLocalNetworkDiscovery(); }
  void handleDiscoveredLocalMacs(const std::vector<LocalNetworkMac>& macs) {
    discovery_.handleDiscoveredLocalMacs(macs);
  }
  void handleLocalDiscoveryError(const std::string& text) { discovery_.handleLocalDiscoveryError(text); }
  void adoptProbedLocalMac(const LocalNetworkMac& mac) { discovery_.adoptProbedLocalMac(mac); }
  std::vector<Device> fallbackProbeCandidates() { return discovery_.fallbackProbeCandidates(); }
  asio::awaitable<void> lookUpBonjourEndpoints() { return held(discovery_.lookUpBonjourEndpoints()); }
  const std::vector<LocalNetworkMac>& discoveredLocalNetworkMacs() const {
    return discovery_.discoveredLocalNetworkMacs();
  }

  // ---- account-based local access ----
  void reconcileLocalNetworkMacs(const std::vector<LocalNetworkMac>& macs) {
    discovery_.reconcileLocalNetworkMacs(macs);
  }
  bool isLocalMacVisible(const LocalNetworkMac& mac) { return credentials_.isLocalMacVisible(mac); }
  ModelResult<std::optional<std::string>> legacyLocalPairingCredential(const LocalNetworkMac& mac) {
    return credentials_.legacyLocalPairingCredential(mac);
  }
  std::optional<std::string> accountOwnerId() { return account_.accountOwnerId(); }

  // ---- routes ----
  static ModelResult<std::string> normalizedPrivateRouteURL(std::string_view text) {
    return RoutesPart::normalizedPrivateRouteURL(text);
  }
  VantrelLocalAuthorizationV2Path localAuthorizationV2Path(const LocalNetworkMac& mac) {
    return credentials_.localAuthorizationV2Path(mac);
  }
  ModelResult<std::string> legacyLocalDirectAccessCredential(const LocalNetworkMac& mac,
                                                             const std::optional<std::string>& pairingCode,
                                                             std::string* challenge = nullptr) {
    return credentials_.legacyLocalDirectAccessCredential(mac, pairingCode, challenge);
  }
  ModelResult<DirectAccessConfigResponse> openLegacyDirectAccessConfig(
      const EncryptedDirectAccessConfigResponse& sealed, const std::string& credential, const LocalNetworkMac& mac) {
    return credentials_.openLegacyDirectAccessConfig(sealed, credential, mac);
  }
  asio::awaitable<ModelResult<DirectAccessConfigResponse>> obtainDirectAccessConfig(LocalNetworkMac mac) {
    return held(access_.obtainDirectAccessConfig(std::move(mac)));
  }
  DirectInternetMac storeSavedRoute(const DirectInternetMac& route) { return routes_.storeSavedRoute(route); }
  asio::awaitable<void> saveDirectAccessRoute(DirectAccessRouteKind kind, std::optional<Device> device) {
    return held(routes_.saveDirectAccessRoute(kind, std::move(device)));
  }
  void saveDirectInternetRoute() { routes_.saveDirectInternetRoute(); }
  asio::awaitable<void> testPrivateMeshRoute(std::optional<DirectInternetMac> route) {
    return held(routes_.testPrivateMeshRoute(std::move(route)));
  }
  bool importSetupCode(std::string_view text) { return routes_.importSetupCode(text); }

  std::optional<DirectInternetMac> savedRoute(const std::string& deviceId, DirectAccessRouteKind kind) const {
    return routes_.savedRoute(deviceId, kind);
  }

  // ---- security monitor ----
  std::optional<SecurityAuditResponse> selectedDeviceSecurityAudit() const {
    return security_.selectedDeviceSecurityAudit();
  }
  asio::awaitable<void> refreshSecurityMonitor() { return held(security_.refreshSecurityMonitor()); }
  asio::awaitable<void> blockSecurityPeer(std::string ipAddress, std::optional<std::int64_t> durationSeconds) {
    return held(security_.blockSecurityPeer(std::move(ipAddress), durationSeconds));
  }
  asio::awaitable<void> unblockSecurityPeer(std::string ipAddress) {
    return held(security_.unblockSecurityPeer(std::move(ipAddress)));
  }
  asio::awaitable<void> updateSecurityRetention(std::optional<std::int64_t> maxEvents,
                                                std::optional<std::int64_t> retentionDays,
                                                std::optional<RetentionControlAxis> axis) {
    return held(security_.updateSecurityRetention(maxEvents, retentionDays, axis));
  }
  asio::awaitable<void> increaseSecurityRetention(RetentionControlAxis axis) {
    return held(security_.increaseSecurityRetention(axis));
  }
  asio::awaitable<void> lockDownDirectAccess() { return held(security_.lockDownDirectAccess()); }

  // ---- saved-route maintenance ----
  void removeSavedRoute(const DirectInternetMac& route) { routes_.removeSavedRoute(route); }
  asio::awaitable<void> rotateDirectToken(std::optional<Device> device) {
    return held(routes_.rotateDirectToken(std::move(device)));
  }
  asio::awaitable<void> revokeRouteAccess(DirectInternetMac route) {
    return held(routes_.revokeRouteAccess(std::move(route)));
  }

  // ---- travel readiness ----
  asio::awaitable<void> runTravelReadinessCheck(std::optional<Device> device) {
    return held(routeChoice_.runTravelReadinessCheck(std::move(device)));
  }
  bool autofillPrivateMeshAddress(const std::optional<PrivateMeshReadiness>& readiness, const std::string& deviceId,
                                  bool allowed) {
    return routes_.autofillPrivateMeshAddress(readiness, deviceId, allowed);
  }
  PrivateMeshSaveState privateMeshDraftValidity(const Device& device) const {
    return routes_.privateMeshDraftValidity(device, selectedLocalMac());
  }
  std::optional<std::string> privateMeshAddressNotice(const Device& device) const {
    return routes_.privateMeshAddressNotice(device, selectedLocalMac());
  }
  void setPrivateMeshVerification(const VerifiedPrivateMeshRoute& route) { routes_.setPrivateMeshVerification(route); }
  std::optional<PrivateMeshServeNotice> privateMeshReadinessNotice(const std::string& deviceId) const {
    return routeChoice_.privateMeshReadinessNotice(deviceId);
  }
  std::optional<std::string> privateMeshServeCommandFor(const std::string& deviceId) const {
    return routeChoice_.privateMeshServeCommandFor(deviceId);
  }

  // ---- control route and tokens ----
  ModelResult<ControlRoute> controlRoute() { return routeChoice_.controlRoute(); }
  ModelResult<std::optional<std::pair<ControlRoute, DirectInternetMac>>> controlRouteForLocalMac(
      const LocalNetworkMac& mac) {
    return routeChoice_.controlRouteForLocalMac(mac);
  }
  ModelResult<std::string> localDirectAccessToken(const LocalNetworkMac& mac,
                                                  const std::optional<std::string>& pairingCode) {
    return routeChoice_.localDirectAccessToken(mac, pairingCode);
  }
  ModelResult<std::string> savedRouteAccessToken(const DirectInternetMac& route) {
    return credentials_.savedRouteAccessToken(route);
  }
  ModelResult<std::string> legacyDirectToken(std::string_view secret, std::string_view baseURL) {
    return credentials_.legacyDirectToken(secret, baseURL);
  }
  ModelResult<std::string> localPairingRequestToken(const LocalNetworkMac& mac,
                                                    const std::optional<std::string>& pairingCode) {
    return credentials_.localPairingRequestToken(mac, pairingCode);
  }
  VantrelAPIClient makeRouteClient(const std::string& baseURL) { return credentials_.makeRouteClient(baseURL); }

  // ---- Local Pairing Codes ----
  std::string physicalLocalPairingCodeKey(const LocalNetworkMac& mac) const {
    return credentials_.physicalLocalPairingCodeKey(mac);
  }
  // False, with the reason in `lastMessage`, when the code could not be kept.
  bool storeLocalPairingCode(const std::string& code, const LocalNetworkMac& mac) {
    return credentials_.storeLocalPairingCode(code, mac);
  }
  LocalPairingCodeStore& localPairingCodes() { return credentials_.localPairingCodes(); }

  // ---- session start, opening and end ----
  asio::awaitable<void> connect(Device device) { return held(routeChoice_.connect(std::move(device))); }
  asio::awaitable<ModelStatus> prepareSelectedLocalMacAuthorization() {
    return held(access_.prepareSelectedLocalMacAuthorization());
  }
  asio::awaitable<bool> requireLocalUnlock(std::string reason) {
    return held(sessions_.requireLocalUnlock(std::move(reason)));
  }
  static std::optional<std::string> hostPermissionReadinessMessage(const Device& device) {
    return SessionsPart::hostPermissionReadinessMessage(device);
  }
  asio::awaitable<void> applyVideoQualityToLiveSession() { return held(stream_.applyVideoQualityToLiveSession()); }
  asio::awaitable<bool> ensureActiveSession() { return held(sessions_.ensureActiveSession()); }
  asio::awaitable<void> endSession(std::string reason) { return held(sessions_.endSession(std::move(reason))); }
  void stopScreenPreview() { preview_.stopScreenPreview(); }
  JSONObject sessionCapabilities() const { return stream_.sessionCapabilities(); }
  // A code that came with a setup link is kept for the Mac chosen next, when
  // that Mac pairs the legacy way and has no code of its own yet.
  void adoptImportedLocalPairingCode(const LocalNetworkMac& mac) { credentials_.adoptImportedLocalPairingCode(mac); }
  bool isSessionLive() const { return sessions_.isSessionLive(); }

  // ---- local authorization sessions ----
  // Retries the owed ends once; run when the controller goes to the background.
  asio::awaitable<void> cleanUpLocalAuthorizationOnBackground() {
    return held(sessions_.cleanUpLocalAuthorizationOnBackground());
  }
  const std::optional<VantrelLocalAuthorizationV2SessionBinding>& localAuthorizationV2Session() const {
    return sessions_.localAuthorizationV2Session;
  }
  VantrelLocalAuthorizationV2PendingEndStore& pendingLocalAuthorizationV2SessionEnds() {
    return sessions_.pendingLocalAuthorizationV2SessionEnds();
  }

  // ---- route choice and preparation (its state below, after the settings) ----
  // Where a host is chosen and its session opened.
  RouteChoicePart& routeChoice() { return routeChoice_; }
  asio::awaitable<void> selectRoute(Device device) { return held(routeChoice_.selectRoute(std::move(device))); }
  void applyRouteChoice(ConnectionRouteKind kind, const std::string& deviceId) {
    routeChoice_.applyRouteChoice(kind, deviceId);
  }
  void storeConnectionPolicy(VantrelConnectionPolicy policy) { routeChoice_.storeConnectionPolicy(policy); }
  static std::vector<VantrelConnectionPolicy> connectionPolicyOptions() {
    return RouteChoicePart::connectionPolicyOptions();
  }
  asio::awaitable<void> checkSavedRouteAvailability(DirectInternetMac route) {
    return held(routeChoice_.checkSavedRouteAvailability(std::move(route)));
  }
  asio::awaitable<void> prepareLocalNetworkRoute(LocalNetworkMac mac, bool allowImportedPairingCode) {
    return held(routeChoice_.prepareLocalNetworkRoute(std::move(mac), allowImportedPairingCode));
  }
  ModelResult<std::string> legacyLocalPairingCode(const LocalNetworkMac& mac, bool allowImported) {
    return routeChoice_.legacyLocalPairingCode(mac, allowImported);
  }
  asio::awaitable<void> refreshPrivateMeshAutofill(LocalNetworkMac mac) {
    return held(routeChoice_.refreshPrivateMeshAutofill(std::move(mac)));
  }

  // ---- same-account local access ----
  bool isLocalFirstContact(const LocalNetworkMac& mac) { return access_.isLocalFirstContact(mac); }
  asio::awaitable<ModelResult<DirectReadinessResponse>> requestAccountLocalDirectAccessProof(LocalNetworkMac mac) {
    return held(access_.requestAccountLocalDirectAccessProof(std::move(mac)));
  }
  // The token is sent as given.
  asio::awaitable<ModelResult<DirectAccessConfigResponse>> fetchAccountLocalDirectAccessConfig(std::string token,
                                                                                               LocalNetworkMac mac) {
    return held(access_.fetchAccountLocalDirectAccessConfig(std::move(token), std::move(mac)));
  }
  asio::awaitable<ModelResult<DirectAccessConfigResponse>> prepareAccountLocalDirectAccess(LocalNetworkMac mac) {
    return held(access_.prepareAccountLocalDirectAccess(std::move(mac)));
  }
  void applyUpdatedLocalMac(const LocalNetworkMac& mac) { access_.applyUpdatedLocalMac(mac); }

  // ---- Local Pairing Code entry, submission and retirement ----
  ModelResult<std::string> storedLocalPairingCode(const LocalNetworkMac& mac) {
    return pairing_.storedLocalPairingCode(mac);
  }
  LocalPairingCodeLookup localPairingCode(const std::string& deviceId) { return pairing_.localPairingCode(deviceId); }
  bool hasSubmittableLocalPairingCode(const std::string& deviceId) {
    return pairing_.hasSubmittableLocalPairingCode(deviceId);
  }
  std::optional<LocalNetworkMac> knownLocalNetworkMac(const std::string& deviceId) const {
    return pairing_.knownLocalNetworkMac(deviceId);
  }
  asio::awaitable<bool> submitLocalPairingCode(Device device) {
    return held(pairing_.submitLocalPairingCode(std::move(device)));
  }
  // Drops every legacy credential of a Mac whose bound session requires
  // version 2: its codes, typed draft, saved routes and direct token.
  ModelResult<LocalNetworkMac> retireLegacyLocalCredentials(const LocalNetworkMac& mac,
                                                            const VantrelAuthorizedSession& session) {
    return access_.retireLegacyLocalCredentials(mac, session);
  }

  // ---- preview, refresh and recovery ----
  void startScreenPreview(bool immediately) { preview_.startScreenPreview(immediately); }
  asio::awaitable<void> refreshActiveSession() { return held(preview_.refreshActiveSession()); }
  asio::awaitable<bool> restoreSessionAfterSleep(RemoteSession session, ControlRoute route) {
    return held(preview_.restoreSessionAfterSleep(std::move(session), std::move(route)));
  }
  // A sealed command for the session, as `sendCommand` posts it (the
  // benchmarks post it themselves).
  ModelResult<EnqueueCommandPayload> commandEnvelope(const std::string& type, const JSONObject& payload,
                                                     const std::string& sessionId, const std::string& idempotencyKey) {
    return sessions_.commandEnvelope(type, payload, sessionId, idempotencyKey);
  }
  bool isLostSessionRecoveryRunning() const { return sessions_.isLostSessionRecoveryRunning(); }
  std::uint64_t lostLocalSessionRecoveryGeneration() const { return sessions_.lostLocalSessionRecoveryGeneration(); }

  // ---- commands ----
  asio::awaitable<std::optional<RemoteCommand>> sendCommand(ControllerCommand command, std::string successMessage,
                                                            bool awaitsResult, int resultPollLimit,
                                                            std::optional<std::string> expectedSessionId) {
    return held(sessions_.sendCommand(std::move(command), std::move(successMessage), awaitsResult, resultPollLimit,
                                      std::move(expectedSessionId)));
  }
  static std::optional<std::string> commandResultSummary(const std::string& status,
                                                         const std::optional<JSONObject>& result) {
    return SessionsPart::commandResultSummary(status, result);
  }

  // ---- remote actions ----
  asio::awaitable<void> sendTextCommand();
  asio::awaitable<void> sendKeyboardText(std::string text, bool awaitsResult);
  asio::awaitable<void> sendKeyWithActiveModifiers(std::string key);
  void toggleModifier(const std::string& name);
  asio::awaitable<void> sendPointerClick(std::string button, std::int64_t clickCount, double normalizedX,
                                         double normalizedY);
  asio::awaitable<void> sendPointerClickInPlace(std::string button, std::int64_t clickCount);
  asio::awaitable<void> clickAtPoint(double normalizedX, double normalizedY);
  asio::awaitable<void> clickInPlace();
  asio::awaitable<void> sendPointerDragBetween(double fromX, double fromY, double toX, double toY);
  asio::awaitable<void> sendPointerDragDelta(double translationX, double translationY);
  asio::awaitable<void> sendPointerButtonDown(std::optional<double> normalizedX, std::optional<double> normalizedY,
                                              std::string button);
  asio::awaitable<void> sendPointerButtonUp(std::optional<double> normalizedX, std::optional<double> normalizedY,
                                            std::string button);
  asio::awaitable<void> sendPointerDragMove(std::optional<double> normalizedX, std::optional<double> normalizedY,
                                            std::optional<double> translationX, std::optional<double> translationY,
                                            std::string button);
  asio::awaitable<void> sendPointerMove(double translationX, double translationY);
  asio::awaitable<void> sendScroll(std::int64_t deltaX, std::int64_t deltaY);
  asio::awaitable<void> sendMacNativeInput(HostCommand command, std::string sessionId);
  asio::awaitable<void> sendGamepadState(VantrelGamepadState state);
  std::function<bool(const HostCommand&)> macNativeControllerInputHandler;

  asio::awaitable<void> sendKeyRepeated(std::string key, std::vector<std::string> modifiers, std::int64_t repeatCount,
                                        bool awaitResult);
  asio::awaitable<void> setMacClipboard(std::string text, std::string status);
  asio::awaitable<std::optional<RemoteCommand>> copyHostSelection();

  // ---- clipboard sync (its state below, after the settings) ----
  void updateClipboardCommand(std::string text) { clipboard_.updateClipboardCommand(std::move(text)); }
  asio::awaitable<void> sendControllerClipboardToTarget() { return held(clipboard_.sendControllerClipboardToTarget()); }
  asio::awaitable<void> pasteControllerClipboardIntoTarget() {
    return held(clipboard_.pasteControllerClipboardIntoTarget());
  }
  asio::awaitable<void> copyMacSelection() { return held(clipboard_.copyMacSelection()); }
  void receiveMacClipboard(std::string text, std::int64_t changeCount) {
    clipboard_.receiveMacClipboard(std::move(text), changeCount);
  }
  bool clipboardAutoPushPending() const { return clipboard_.clipboardAutoPushPending(); }

  // ---- launcher and switcher ----
  asio::awaitable<void> focusApp(std::optional<std::string> bundleIdentifier, std::optional<std::string> appName) {
    return held(launcher_.focusApp(std::move(bundleIdentifier), std::move(appName)));
  }
  asio::awaitable<void> openApp(std::vector<std::string> bundleIdentifiers, std::optional<std::string> appName) {
    return held(launcher_.openApp(std::move(bundleIdentifiers), std::move(appName)));
  }
  asio::awaitable<void> focusWindow(WindowInfo window) { return held(launcher_.focusWindow(std::move(window))); }
  asio::awaitable<void> refreshSwitcher(bool announce) { return held(remoteInput_.refreshSwitcher(announce)); }
  asio::awaitable<void> openAppAndRefreshSwitcher(AppProfile profile) {
    return held(launcher_.openAppAndRefreshSwitcher(std::move(profile)));
  }
  asio::awaitable<void> openAppProfile(AppProfile profile) {
    return held(launcher_.openAppProfile(std::move(profile)));
  }
  asio::awaitable<void> focusAppAndRefreshSwitcher(std::optional<std::string> bundleIdentifier,
                                                   std::optional<std::string> appName) {
    return held(launcher_.focusAppAndRefreshSwitcher(std::move(bundleIdentifier), std::move(appName)));
  }
  asio::awaitable<void> focusWindowAndRefreshSwitcher(WindowInfo window) {
    return held(launcher_.focusWindowAndRefreshSwitcher(std::move(window)));
  }
  asio::awaitable<void> focusPinnedLauncherItem(PinnedLauncherItem item, std::optional<WindowInfo> liveWindow,
                                                std::optional<AppInfo> liveApp) {
    return held(launcher_.focusPinnedLauncherItem(std::move(item), std::move(liveWindow), std::move(liveApp)));
  }
  asio::awaitable<void> sendTextToApp(AppProfile profile, std::string text, bool pressReturn) {
    return held(launcher_.sendTextToApp(std::move(profile), std::move(text), pressReturn));
  }
  asio::awaitable<void> openAppAndPressKey(AppProfile profile, std::string key, std::vector<std::string> modifiers,
                                           std::int64_t repeatCount) {
    return held(launcher_.openAppAndPressKey(std::move(profile), std::move(key), std::move(modifiers), repeatCount));
  }
  void togglePinnedApp(const AppInfo& app) { launcher_.togglePinnedApp(app); }
  void togglePinnedWindow(const WindowInfo& window) { launcher_.togglePinnedWindow(window); }
  void togglePinnedLauncherItem(const PinnedLauncherItem& item) { launcher_.togglePinnedLauncherItem(item); }
  void removePinnedLauncherItem(const PinnedLauncherItem& item) { launcher_.removePinnedLauncherItem(item); }
  void savePinnedLauncherItems() { launcher_.savePinnedLauncherItems(); }
  bool isPinnedApp(const AppInfo& app) const { return launcher_.isPinnedApp(app); }
  bool isPinnedWindow(const WindowInfo& window) const { return launcher_.isPinnedWindow(window); }
  static std::string pinnedLauncherAppKey(const AppInfo& app) { return LauncherPart::pinnedLauncherAppKey(app); }

  // ---- Codex ----
 private:
  CodexPart codex_{registrar_, sessions_, lastMessage};

 public:
  asio::awaitable<void> prepareCodexControl() { return held(codex_.prepareCodexControl()); }
  asio::awaitable<void> refreshCodexSnapshot(bool force) { return held(codex_.refreshCodexSnapshot(force)); }
  asio::awaitable<void> performCodexAction(CodexAction action, bool refreshAfter) {
    return held(codex_.performCodexAction(std::move(action), refreshAfter));
  }
  asio::awaitable<void> loadCodexArchives(bool force) { return held(codex_.loadCodexArchives(force)); }
  asio::awaitable<void> openCodexConversation(CodexSessionSummary session) {
    return held(codex_.openCodexConversation(std::move(session)));
  }
  asio::awaitable<void> sendCodexPrompt(std::string text, bool submit) {
    return held(codex_.sendCodexPrompt(std::move(text), submit));
  }
  void codexLine(const std::string& line) { codex_.codexLine(line); }

  // ---- stream settings and zoom (their state below, after the settings) ----
  asio::awaitable<void> selectVideoTransportMode(VantrelVideoTransportMode mode) {
    return held(stream_.selectVideoTransportMode(mode));
  }
  asio::awaitable<void> switchVideoTransportLive() { return held(stream_.switchVideoTransportLive()); }
  void updateZoomViewport(std::optional<NormalizedViewport> viewport, bool immediate) {
    stream_.updateZoomViewport(viewport, immediate);
  }
  void scheduleZoomViewportUpdate(bool immediate) { stream_.scheduleZoomViewportUpdate(immediate); }
  asio::awaitable<void> flushZoomViewport() { return held(stream_.flushZoomViewport()); }
  asio::awaitable<void> sendZoomViewport(NormalizedViewport viewport) {
    return held(stream_.sendZoomViewport(viewport));
  }
  bool zoomViewportSendPending() const { return stream_.zoomViewportSendPending(); }

  // ---- phone media upload ----
 private:
  PhoneMediaPart phoneMedia_{registrar_, sessions_, lastMessage};

 public:
  asio::awaitable<std::vector<PhoneMediaUploadResult>> uploadPhoneMedia(std::vector<PhoneMediaUploadRequest> requests,
                                                                        bool copyPathsToMacClipboard) {
    return held(phoneMedia_.uploadPhoneMedia(std::move(requests), copyPathsToMacClipboard));
  }

  // ---- identity ----
  ModelResult<DeviceIdentity> controllerDeviceIdentity() { return credentials_.controllerDeviceIdentity(); }
  std::optional<std::string> controllerPublicKeyBase64URL() { return credentials_.controllerPublicKeyBase64URL(); }

  // ---- collaborators ----
  TokenStore& tokenStore() { return *tokenStore_; }
  // Where the screens keep their persisted view settings, beside the model's.
  SettingsStore& standardDefaults() { return defaults_; }
  const VantrelAPIClient& api() const { return api_; }
  VantrelTrustedDeviceVerifier& trustedDeviceVerifier() { return credentials_.trustedDeviceVerifier(); }
  VantrelLocalAuthorizationV2LegacyFenceStore& localAuthorizationV2FenceStore() { return credentials_.fenceStore(); }
  const std::optional<ModelError>& lastLocalFirstContactSeedError() const { return credentials_.firstContactSeedError; }
  bool localNetworkBrowserRunning() const { return discovery_.localNetworkBrowserRunning(); }
  bool localNetworkFallbackProbeInFlight() const { return discovery_.localNetworkFallbackProbeInFlight(); }
  // Starts a coroutine of the model on the main actor; it ends with the model.
  void spawn(asio::awaitable<void> task);

  // ---- screen-bound tasks ----
  // A task a screen owns: the screen cancels it when it goes or its work
  // changes; the model cancels it at its end.
  std::shared_ptr<ModelTask> startScreenTask(const ModelTaskStarter::Body& body) { return tasks_.start(body); }

  // Stored-setting keys and per-host prefixes.
  static constexpr std::string_view kLocalNetworkEnabledKey = LocalDiscoveryPart::kLocalNetworkEnabledKey;
  static constexpr std::string_view kPinnedLauncherItemsKey = LauncherPart::kPinnedLauncherItemsKey;
  static constexpr std::string_view kVideoTransportModeKey = StreamSettingsPart::kVideoTransportModeKey;
  static constexpr std::string_view kVideoTransportUpgradeKey = StreamSettingsPart::kVideoTransportUpgradeKey;
  static constexpr std::string_view kConnectionPolicyKey = StreamSettingsPart::kConnectionPolicyKey;
  // Waits on the model's sleeper; false when cancelled.
  asio::awaitable<bool> sleep(std::chrono::steady_clock::duration delay);
  // The host's owner has still to approve this controller.
  bool isAwaitingOwnerApproval() const { return sessions_.awaitingOwnerApproval.peek(); }
  static constexpr std::string_view kNativeSpeedModeKey = StreamSettingsPart::kNativeSpeedModeKey;
  static constexpr std::string_view kZoomAwareCaptureKey = StreamSettingsPart::kZoomAwareCaptureKey;
  static constexpr std::string_view kIntegratedWireGuardUnderlayKey = RoutesPart::kIntegratedWireGuardUnderlayKey;
  static constexpr std::string_view kLocalPairingCodePrefix = LocalCredentialsPart::kLocalPairingCodePrefix;
  static constexpr std::string_view kLocalPairingPhysicalPrefix = LocalCredentialsPart::kLocalPairingPhysicalPrefix;
  static constexpr std::string_view kAttendedLocalPairingPrefix = LocalCredentialsPart::kAttendedLocalPairingPrefix;
  static constexpr int kLocalNetworkFallbackProbePort = LocalDiscoveryPart::kLocalNetworkFallbackProbePort;

  // Used by the start-up loaders; public for their tests.
  VantrelVideoTransportMode storedVideoTransportMode() { return stream_.storedVideoTransportMode(); }
  bool loadNativeSpeedMode() { return stream_.loadNativeSpeedMode(); }

 private:
  explicit VantrelAppModel(AppModelDependencies dependencies);
  void construct();
  void installFollowUps();
  void seedLocalFirstContactSeenHosts() { access_.seedFirstContactSeenHosts(); }

  AppModelDependencies deps_;
  VantrelAPIClient::ReplyDecoder replyDecoder_ = std::make_shared<std::optional<asio::any_io_executor>>();
  VantrelAPIClient api_;
  std::shared_ptr<TokenStore> tokenStore_;
  SettingsStore& defaults_;
  SettingsStore& localPairingDefaults_;
  EnvironmentLookup environment_;
  RouteTransportFactory routeSessionFactory_;
  LocalCredentialsPart credentials_{{lastMessage, localAuthorizationV2Mode, localPairingCodeEntryDraft, selectedDevice,
                                     selectedLocalMac, attendedLocalPairingHostId, importedLocalPairingCode},
                                    *tokenStore_,
                                    localPairingDefaults_,
                                    discovery_,
                                    sessions_,
                                    routes_,
                                    account_,
                                    {routeSessionFactory_, *deps_.clock, replyDecoder_}};
  LocalAccessPart access_{credentials_,
                          discovery_,
                          account_,
                          sessions_,
                          routes_,
                          api_,
                          *tokenStore_,
                          localPairingDefaults_,
                          {selectedDevice, selectedLocalMac},
                          {*deps_.main, routeSessionFactory_, *deps_.clock}};

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  CloudDevicesPart cloud_{{state, vpsControllerRegistered, cloudRegistrationVisible, bootstrapToken, ownerDisplayName,
                           controllerName, enrollmentApprovalCode, lastMessage, devices, selectedDevice},
                          credentials_,
                          api_,
                          *tokenStore_,
                          alive_};

 public:
  std::optional<std::int64_t>& nativeSourceTargetFramesPerSecondOverride() {
    return stream_.nativeSourceTargetFramesPerSecondOverride;
  }
  std::optional<VantrelVideoTransportMode>& pendingLiveTransportSwitch() {
    return sessions_.pendingLiveTransportSwitch;
  }
  const std::optional<VantrelManualTransportSelection>& manualTransportSelection() const {
    return sessions_.manualTransportSelection;
  }
  const std::optional<std::string>& cachedCommandCryptoContextKey() const {
    return sessions_.cachedCommandCryptoContextKey();
  }
  bool screenPreviewLoopRunning() const { return preview_.screenPreviewLoopRunning(); }
  void setLocalAuthorizationV2SessionForTesting(std::optional<VantrelLocalAuthorizationV2SessionBinding> binding) {
    sessions_.localAuthorizationV2Session = std::move(binding);
  }

  // ---- parts that store settings, after the settings ----
 private:
  ModelTaskStarter tasks_{*deps_.main};
  SessionsPart sessions_{
      registrar_,     {routeChoice_, credentials_, routeChoice_, credentials_, access_, preview_, stream_},
      tasks_,         lastMessage,
      state,          *deps_.clock,
      *deps_.sleeper, deps_.localUnlock};
  ScreenPreviewPart preview_{
      registrar_,   credentials_,  routeChoice_, sessions_, tasks_, lastMessage, sessions_.activeSession,
      *deps_.clock, *deps_.sleeper};
  ClipboardPart clipboard_{registrar_, remoteInput_, selectedDevice, tasks_, lastMessage, *deps_.clock, *deps_.sleeper};
  RemoteInputPart remoteInput_{
      sessions_,  routeChoice_, credentials_, {selectedDevice, selectedDeviceSnapshot}, macNativeControllerInputHandler,
      lastMessage};
  LauncherPart launcher_{registrar_, sessions_, remoteInput_, lastMessage, defaults_};
  StreamSettingsPart stream_{registrar_,     routeChoice_, {selectedDevice, sessions_.activeSession},
                             *deps_.sleeper, tasks_,       lastMessage,
                             defaults_,      *deps_.clock, environment_};
  AccountPart account_{registrar_,   discovery_,
                       api_,         *tokenStore_,
                       *deps_.main,  *deps_.clock,
                       environment_, deps_.nativeAccountPlatform.value_or(VantrelNativeAccountPlatform::macOS)};
  LocalDiscoveryPart discovery_{
      registrar_,
      credentials_,
      routeChoice_,
      *deps_.sleeper,
      tasks_,
      lastMessage,
      defaults_,
      environment_,
      {{deps_.main, deps_.sleeper, deps_.clock, deps_.probeTransport, tokenStore_, deps_.makeServiceBrowser},
       deps_.childExits,
       deps_.localDiscoveryErrorReportingEnabled}};
  RoutesPart routes_{registrar_,  routeChoice_, preview_,     credentials_, access_,
                     lastMessage, defaults_,    *tokenStore_, environment_, credentials_.fenceStore(),
                     *deps_.clock};
  RouteChoicePart routeChoice_{
      registrar_,
      {sessions_, access_, discovery_, access_, credentials_, credentials_},
      tasks_,
      {lastMessage, stream_.connectionPolicy, selectedDevice, selectedLocalMac, selectedDirectMac,
       selectedDeviceSnapshot, activeRouteLabel, localPairingCodeEntryDraft, importedLocalPairingCode, devices},
      routes_,
      sessions_,
      defaults_,
      *tokenStore_,
      api_,
      *deps_.clock,
      *deps_.sleeper};
  PairingCodeEntryPart pairing_{
      {lastMessage, localPairingCodeEntryDraft, importedLocalPairingCode, attendedLocalPairingHostId, selectedLocalMac},
      credentials_,
      access_,
      discovery_,
      routeChoice_,
      localPairingDefaults_};

 public:
  // ---- settings the screens change, and selections they read ----
  // Each setting is kept at once; one the store refuses is reported in
  // `lastMessage`. A live session takes the new Speed Mode.
  asio::awaitable<void> applyNativeSpeedModeChange(bool enabled) {
    return held(stream_.changeNativeSpeedMode(enabled));
  }
  void applyZoomAwareCaptureChange(bool enabled) {
    stream_.zoomAwareCaptureEnabled.set(enabled);
    stream_.applyZoomAwareCaptureChange();
  }
  static std::vector<VantrelVideoTransportMode> videoTransportOptions() { return selectableVideoTransportModes(); }
  std::string activeVideoTransportLabel() const;
  void setMacControllerNativeVideo(NativeVideoView view, bool active) {
    stream_.setMacControllerNativeVideo(view, active);
  }
  // The blocking-work runtime, where screens read files the user picked;
  // absent when the model was built without one.
  asio::io_context* blockingRuntime() const { return deps_.childExits; }
  // Where the model's API clients decode replies: the blocking-work runtime,
  // so a host's large answer never holds the main actor. Emptied by
  // closeReplyDecoder, before that runtime goes.
  const VantrelAPIClient::ReplyDecoder& replyDecoder() const { return replyDecoder_; }
  void closeReplyDecoder();
  // The host each route address field was filled for.
  const std::optional<std::string>& privateMeshURLOwnerDeviceId() const {
    return routes_.privateMeshURLDraft().ownerDeviceId;
  }
  const std::optional<std::string>& integratedWireGuardURLOwnerDeviceId() const {
    return routes_.integratedWireGuardURLDraft().ownerDeviceId;
  }
};

}  // namespace vantrel
