#pragma once
// The controller's one application model: the observable state behind every
// controller screen, its stored settings, the account (refresh, browser
// sign-in with confirmed replacement, sign-out), the controller's hosted
// registration, local discovery with proven host keys, and the saved
// Private Mesh and tunnel routes. Bound to the main actor: every property is
// read and written there, and asynchronous work returns there before it
// touches the state. Failures of user-facing operations land in observable
// fields, never in exceptions.
//
// Only async code includes this header (it pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "controller/model/ModelError.h"
#include "controller/model/ModelServices.h"
#include "controller/model/ModelTypes.h"
#include "controller/model/Observation.h"
#include "controller/routes/FirstContactSeenHosts.h"
#include "controller/routes/LocalAuthorizationStores.h"
#include "controller/routes/LocalNetworkDeviceBrowser.h"
#include "controller/routes/RouteRecords.h"
#include "controller/routes/SavedRouteStore.h"
#include "controller/routes/TrustedDeviceVerifier.h"
#include "core/api/APIClient.h"
#include "core/concurrency/Clock.h"
#include "core/concurrency/MainExecutor.h"
#include "core/identity/DeviceIdentity.h"
#include "core/model/DirectAccess.h"
#include "core/model/SecurityAudit.h"
#include "core/model/Sessions.h"
#include "core/settings/SettingsStore.h"
#include "core/util/Environment.h"
#include "platform/discovery/ServiceBrowser.h"

namespace vantrel {

// The hosted control plane when VANTREL_API_URL names none.
inline constexpr std::string_view kHostedAPIEndpoint = "https://api.vantrel.app";

struct AppModelDependencies {
  MainExecutor* main = nullptr;
  Sleeper* sleeper = nullptr;
  const Clock* clock = nullptr;
  // Absent: a hosted client from VANTREL_API_URL over `hostedTransport`.
  std::optional<VantrelAPIClient> api;
  std::shared_ptr<HttpTransport> hostedTransport;
  // Absent: a file store at VANTREL_TOKEN_STORE_DIR, else `keychainTokenStore`.
  std::shared_ptr<TokenStore> tokenStore;
  std::function<std::shared_ptr<TokenStore>()> keychainTokenStore;
  bool localDiscoveryErrorReportingEnabled = true;
  // Absent: the standard route transport.
  RouteTransportFactory routeSessionFactory;
  std::shared_ptr<HttpTransport> probeTransport;
  std::optional<VantrelNativeAccountPlatform> nativeAccountPlatform;
  SettingsStore* standardDefaults = nullptr;
  SettingsStore* localPairingDefaults = nullptr;
  EnvironmentLookup environment;
  std::function<std::unique_ptr<ServiceBrowser>()> makeServiceBrowser;
  // The later sessions work; without it the same-account route is missing.
  std::shared_ptr<ControllerSessionServices> sessions;
};

// Reads a Boolean switch: "1 true yes y on enabled" and "0 false no n off
// disabled", trimmed and in any case; anything else is the default.
bool environmentFlag(std::string_view name, const EnvironmentLookup& environment, bool defaultValue);

// The local host name a device answers under on this network, or absent.
std::optional<std::string> bonjourLocalHostName(const Device& device, const EnvironmentLookup& environment);

class VantrelAppModel : public std::enable_shared_from_this<VantrelAppModel> {
 public:
  using Registrar = ObservationRegistrar;

  // Constructs without any network request or task.
  static std::shared_ptr<VantrelAppModel> make(AppModelDependencies dependencies);
  ~VantrelAppModel();
  VantrelAppModel(const VantrelAppModel&) = delete;
  VantrelAppModel& operator=(const VantrelAppModel&) = delete;

  Registrar& registrar() { return registrar_; }

  // ---- observable state ----
  Observable<ScreenState> state{registrar_, "state", ScreenState::loading()};
  Observable<AccountConnectionState> accountConnectionState{registrar_, "accountConnectionState",
                                                            AccountConnectionState::signedOut()};
  Observable<std::optional<VantrelAccountMeResponse>, true> accountSnapshot{registrar_, "accountSnapshot", {}};
  Observable<std::optional<std::string>> accountLastError{registrar_, "accountLastError", {}};
  Observable<bool> accountHasSavedToken{registrar_, "accountHasSavedToken", false};
  Observable<std::optional<AccountReplacementConfirmation>> accountReplacementConfirmation{
      registrar_, "accountReplacementConfirmation", {}};
  Observable<bool> vpsControllerRegistered{registrar_, "vpsControllerRegistered", false};
  Observable<bool> cloudRegistrationVisible{registrar_, "cloudRegistrationVisible", false};
  Observable<std::string> bootstrapToken{registrar_, "bootstrapToken", ""};
  Observable<std::string> ownerDisplayName{registrar_, "ownerDisplayName", "Owner"};
  Observable<std::string> controllerName{registrar_, "controllerName", "Controller"};
  Observable<std::optional<std::string>> lastMessage{registrar_, "lastMessage", {}};

  Observable<std::vector<Device>> devices{registrar_, "devices", {}};
  Observable<bool> localNetworkDiscoveryEnabled{registrar_, "localNetworkDiscoveryEnabled", true};
  Observable<std::vector<LocalNetworkMac>> localNetworkMacs{registrar_, "localNetworkMacs", {}};
  Observable<std::vector<LocalNetworkMac>> localNetworkHiddenMacs{registrar_, "localNetworkHiddenMacs", {}};
  Observable<int> localNetworkHiddenMacCount{registrar_, "localNetworkHiddenMacCount", 0};
  Observable<std::vector<DirectInternetMac>> directInternetMacs{registrar_, "directInternetMacs", {}};
  Observable<std::string> activeRouteLabel{registrar_, "activeRouteLabel", "Local"};
  Observable<std::string> directInternetURLString{registrar_, "directInternetURLString", ""};
  Observable<bool> isDirectAccessMutationRunning{registrar_, "isDirectAccessMutationRunning", false};
  Observable<bool> isTravelReadinessRunning{registrar_, "isTravelReadinessRunning", false};
  Observable<std::optional<TravelReadinessReport>, true> travelReadinessReport{registrar_, "travelReadinessReport", {}};

  Observable<std::optional<Device>> selectedDevice{registrar_, "selectedDevice", {}};
  Observable<std::optional<LocalNetworkMac>> selectedLocalMac{registrar_, "selectedLocalMac", {}};
  Observable<std::optional<DirectInternetMac>> selectedDirectMac{registrar_, "selectedDirectMac", {}};
  Observable<std::optional<DeviceSnapshot>> selectedDeviceSnapshot{registrar_, "selectedDeviceSnapshot", {}};

  Observable<std::optional<RemoteSession>> activeSession{registrar_, "activeSession", {}};
  Observable<bool> isSessionStarting{registrar_, "isSessionStarting", false};
  Observable<std::optional<std::string>> lastLocalUnlockAt{registrar_, "lastLocalUnlockAt", {}};

  Observable<int> commandCount{registrar_, "commandCount", 0};
  Observable<std::string> lastCommandSecurity{registrar_, "lastCommandSecurity", "E2EE command envelope"};
  Observable<std::optional<std::string>> lastCommandStatus{registrar_, "lastCommandStatus", {}};
  Observable<std::string> textCommand{registrar_, "textCommand", ""};
  Observable<PointerMode> pointerMode{registrar_, "pointerMode", PointerMode::screen};
  Observable<ClickMode> clickMode{registrar_, "clickMode", ClickMode::click};
  Observable<std::vector<std::string>> activeModifiers{registrar_, "activeModifiers", {}};
  Observable<std::string> clipboardCommand{registrar_, "clipboardCommand", ""};
  Observable<bool> isPhoneMediaUploading{registrar_, "isPhoneMediaUploading", false};
  Observable<double> phoneMediaUploadProgress{registrar_, "phoneMediaUploadProgress", 0.0};
  Observable<std::vector<PhoneMediaUploadResult>> lastPhoneMediaUploadResults{
      registrar_, "lastPhoneMediaUploadResults", {}};
  Observable<std::vector<PinnedLauncherItem>> pinnedLauncherItems{registrar_, "pinnedLauncherItems", {}};

  Observable<std::optional<LocalPairingCodeEntry>, true> localPairingCodeEntryDraft{
      registrar_, "localPairingCodeEntryDraft", {}};
  Observable<std::optional<std::string>> importedLocalPairingCode{registrar_, "importedLocalPairingCode", {}};
  Observable<std::string> enrollmentApprovalCode{registrar_, "enrollmentApprovalCode", ""};
  Observable<std::optional<std::string>> attendedLocalPairingHostId{registrar_, "attendedLocalPairingHostId", {}};
  Observable<VantrelLocalAuthorizationRolloutMode> localAuthorizationV2Mode{
      registrar_, "localAuthorizationV2Mode", VantrelLocalAuthorizationRolloutMode::advertise};

  Observable<PrivateMeshRouteDraft> integratedWireGuardURLDraft{registrar_, "integratedWireGuardURLDraft", {}};
  Observable<PrivateMeshRouteDraft> privateMeshURLDraft{registrar_, "privateMeshURLDraft", {}};
  Observable<std::optional<PrivateMeshReadinessRequest>> privateMeshReadinessRequest{
      registrar_, "privateMeshReadinessRequest", {}};
  Observable<std::optional<PrivateMeshAutofillFailure>, true> privateMeshAutofillFailure{
      registrar_, "privateMeshAutofillFailure", {}};
  Observable<std::optional<PrivateMeshReadiness>> latestPrivateMeshReadiness{
      registrar_, "latestPrivateMeshReadiness", {}};
  Observable<std::optional<std::string>> latestPrivateMeshReadinessDeviceId{
      registrar_, "latestPrivateMeshReadinessDeviceId", {}};
  Observable<PrivateMeshRouteVerification, true> privateMeshVerification{registrar_, "privateMeshVerification", {}};
  Observable<bool> preferIntegratedWireGuardUnderlay{registrar_, "preferIntegratedWireGuardUnderlay", false};

  Observable<bool> isSecurityMonitorRunning{registrar_, "isSecurityMonitorRunning", false};
  Observable<std::optional<std::string>> securityAuditDeviceID{registrar_, "securityAuditDeviceID", {}};
  Observable<std::optional<SecurityAuditResponse>> securityAuditResponse{registrar_, "securityAuditResponse", {}};

  Observable<VideoQuality> videoQuality{registrar_, "videoQuality", VideoQuality::native};
  Observable<bool> nativeSpeedModeEnabled{registrar_, "nativeSpeedModeEnabled", false};
  Observable<bool> zoomAwareCaptureEnabled{registrar_, "zoomAwareCaptureEnabled", false};
  Observable<VantrelVideoTransportMode> videoTransportMode{registrar_, "videoTransportMode",
                                                           VantrelVideoTransportMode::auto_};
  Observable<VantrelConnectionPolicy> connectionPolicy{registrar_, "connectionPolicy",
                                                       VantrelConnectionPolicy::directPreferred};

  // ---- computed state ----
  std::optional<VerifiedPrivateMeshRoute> selectedPrivateMeshRoute() const;
  std::optional<std::string> privateMeshAutofillFailureMessage() const;
  const std::string& privateMeshURLString() const { return privateMeshURLDraft().urlString; }
  void setPrivateMeshURLString(std::string text);
  const std::string& integratedWireGuardURLString() const { return integratedWireGuardURLDraft().urlString; }
  void setIntegratedWireGuardURLString(std::string text);
  bool isPrivateMeshURLAutofilled() const { return privateMeshURLDraft().autofilledURLString.has_value(); }
  std::string apiBaseURLString() const { return api_.baseURL(); }

  std::string localPairingCodeDraft(const std::string& deviceId) const;
  void setLocalPairingCodeEntryDraft(std::string code, std::string deviceId);
  void clearLocalPairingCodeEntryDraft(const std::string& deviceId);
  bool isAttendedLocalPairingHost(const std::string& hostId) const;
  void setAttendedLocalPairingHost(const std::string& hostId);
  void clearAttendedLocalPairingHost(const std::string& hostId);

  // ---- presentation ----
  std::string accountActionTitle() const;
  std::string accountStatusText() const;
  bool selectionUsesSavedRoute() const;
  std::vector<DirectInternetMac> integratedWireGuardRoutes() const;
  std::vector<DirectInternetMac> privateMeshRoutes() const;
  std::string connectionPolicyLabel() const;
  std::string videoTransportSummary() const;
  std::optional<DirectInternetMac> preferredSavedRoute(const LocalNetworkMac& mac) const;
  static std::vector<VantrelVideoTransportMode> selectableVideoTransportModes();

  // ---- start-up and account ----
  void bootstrap();
  asio::awaitable<void> refreshAccount();
  asio::awaitable<void> refreshCloudDevices();
  ModelResult<std::string> prepareAccountSignInURL();
  void clearPendingAccountSignIn();
  asio::awaitable<void> redeemNativeAuthorization(std::string callbackURL);
  asio::awaitable<void> confirmAccountReplacement();
  asio::awaitable<void> cancelAccountReplacement();
  void signOutAccount();
  void recordAccountSignInFailure(const ModelError& error, bool hadSavedToken);
  void recordAccountRefreshFailure(const std::string& message);
  static std::string accountDisplayLabel(const std::optional<std::string>& name,
                                         const std::optional<std::string>& email, const std::string& fallback);

  // ---- registration ----
  asio::awaitable<ModelStatus> reloadDevices();
  asio::awaitable<void> registerController();
  asio::awaitable<void> approveMacPairing();
  ModelStatus checkTrustedDeviceKey(const Device& device);
  static std::vector<Device> deduplicatedCloudDevices(const std::vector<Device>& devices);
  static std::string cloudDeviceDeduplicationKey(const Device& device);
  static bool shouldReplaceDuplicateCloudDevice(const Device& candidate, const Device& existing);

  // ---- local discovery ----
  void setLocalNetworkDiscoveryEnabled(bool enabled);
  void startLocalNetworkDiscovery();
  void stopLocalNetworkDiscovery();
  void restartLocalNetworkDiscovery();
  asio::awaitable<void> probeLocalMac(std::optional<std::string> deviceId);
  asio::awaitable<std::optional<LocalNetworkMac>> findLocalMac(std::string deviceId);
  void handleDiscoveredLocalMacs(const std::vector<LocalNetworkMac>& macs);
  void handleLocalDiscoveryError(const std::string& text);
  void adoptProbedLocalMac(const LocalNetworkMac& mac);
  std::vector<Device> fallbackProbeCandidates();
  asio::awaitable<void> lookUpBonjourEndpoints();
  const std::vector<LocalNetworkMac>& discoveredLocalNetworkMacs() const { return discoveredLocalNetworkMacs_; }

  // ---- account-based local access ----
  void reconcileLocalNetworkMacs(const std::vector<LocalNetworkMac>& macs);
  bool isLocalMacVisible(const LocalNetworkMac& mac);
  void mergeSavedRouteHostProtocols(const std::vector<LocalNetworkMac>& macs);
  void refreshActiveRouteLabel(const LocalNetworkMac& mac);
  ModelResult<std::optional<std::string>> legacyLocalPairingCredential(const LocalNetworkMac& mac);
  std::optional<std::string> accountOwnerId();
  void persistDirectInternetMacs();

  // ---- routes ----
  static ModelResult<std::string> normalizedPrivateRouteURL(std::string_view text);
  ModelStatus requireLegacyLocalPathAllowed(const LocalNetworkMac& mac);
  ModelResult<std::string> legacyLocalDirectAccessCredential(const LocalNetworkMac& mac,
                                                             const std::optional<std::string>& pairingCode,
                                                             std::string* challenge = nullptr);
  ModelResult<DirectAccessConfigResponse> openLegacyDirectAccessConfig(
      const EncryptedDirectAccessConfigResponse& sealed, const std::string& credential, const LocalNetworkMac& mac);
  asio::awaitable<ModelResult<DirectAccessConfigResponse>> obtainDirectAccessConfig(LocalNetworkMac mac);
  asio::awaitable<ModelResult<DirectReadinessResponse>> fetchLocalDirectReadiness(LocalNetworkMac mac);
  void refreshSavedRoutesForDevice(const Device& device, const std::string& tokenSecret, const std::string& timestamp,
                                   DirectAccessHostProtocol protocol);
  DirectInternetMac storeSavedRoute(const DirectInternetMac& route);
  asio::awaitable<void> saveDirectAccessRoute(DirectAccessRouteKind kind, std::optional<Device> device);
  void saveDirectInternetRoute();
  asio::awaitable<void> testPrivateMeshRoute(std::optional<DirectInternetMac> route);
  bool importSetupCode(std::string_view text);

  std::optional<DirectInternetMac> savedRoute(const std::string& deviceId, DirectAccessRouteKind kind) const;
  void syncRouteDraft(const std::string& deviceId, DirectAccessRouteKind kind);
  void setRouteDraft(std::string text, DirectAccessRouteKind kind, std::optional<std::string> ownerId);
  void applyImportedRouteURL(std::string text, DirectAccessRouteKind kind);
  bool autofillPrivateMeshAddress(const std::optional<PrivateMeshReadiness>& readiness, const std::string& deviceId,
                                  bool allowed);
  PrivateMeshSaveState privateMeshDraftValidity(const Device& device) const;
  std::optional<std::string> privateMeshAddressNotice(const Device& device) const;
  void setPrivateMeshVerification(const VerifiedPrivateMeshRoute& route);
  std::optional<PrivateMeshServeNotice> privateMeshReadinessNotice(const std::string& deviceId) const;
  std::optional<std::string> privateMeshServeCommandFor(const std::string& deviceId) const;

  // ---- identity ----
  ModelResult<DeviceIdentity> controllerDeviceIdentity();
  std::optional<std::string> controllerPublicKeyBase64URL();

  // ---- collaborators ----
  TokenStore& tokenStore() { return *tokenStore_; }
  const VantrelAPIClient& api() const { return api_; }
  VantrelTrustedDeviceVerifier& trustedDeviceVerifier() { return trustedDeviceVerifier_; }
  VantrelLocalAuthorizationV2LegacyFenceStore& localAuthorizationV2FenceStore() { return fenceStore_; }
  const std::optional<ModelError>& lastLocalFirstContactSeedError() const { return lastLocalFirstContactSeedError_; }
  bool localNetworkBrowserRunning() const { return static_cast<bool>(localNetworkBrowser_); }
  bool localNetworkFallbackProbeInFlight() const { return fallbackProbeInFlight_; }
  // Starts a coroutine of the model on the main actor; it ends with the model.
  void spawn(asio::awaitable<void> task);

  // Stored-setting keys and per-host prefixes.
  static constexpr std::string_view kLocalNetworkEnabledKey = "vantrel.localNetwork.enabled.v1";
  static constexpr std::string_view kPinnedLauncherItemsKey = "vantrel.pinnedLauncherItems.v1";
  static constexpr std::string_view kVideoTransportModeKey = "vantrel.videoTransportMode.v1";
  static constexpr std::string_view kVideoTransportUpgradeKey = "vantrel.videoTransportRecommendedDefaultUpgrade.v1";
  static constexpr std::string_view kConnectionPolicyKey = "vantrel.connectionPolicy.v1";
  static constexpr std::string_view kNativeSpeedModeKey = "vantrel.nativeSpeedMode.v1";
  static constexpr std::string_view kZoomAwareCaptureKey = "vantrel.zoomAwareCapture.v1";
  static constexpr std::string_view kIntegratedWireGuardUnderlayKey = "vantrel.integratedWireGuardUnderlayPreferred.v1";
  static constexpr std::string_view kLocalPairingCodePrefix = "vantrel.localPairingCode.v1.";
  static constexpr std::string_view kLocalPairingPhysicalPrefix = "vantrel.localPairingCode.physical.v1.";
  static constexpr std::string_view kAttendedLocalPairingPrefix = "vantrel.localAttendedPairing.v1.";
  static constexpr int kLocalNetworkFallbackProbePort = 57852;

  // Used by the start-up loaders; public for their tests.
  VantrelVideoTransportMode storedVideoTransportMode();
  bool loadNativeSpeedMode();

 private:
  explicit VantrelAppModel(AppModelDependencies dependencies);
  void construct();
  void installFollowUps();
  void loadSavedRoutes();
  bool keepsRoute(const DirectInternetMac& route) const;
  void seedLocalFirstContactSeenHosts();
  asio::awaitable<ModelResult<VantrelAccountMeResponse>> fetchAccountSnapshot(std::string token);
  ModelResult<std::optional<VantrelNativeAccountSessionBinding>> bindingFor(const std::string& token);
  asio::awaitable<ModelStatus> activateNativeAccountSession(std::string accessToken,
                                                            VantrelNativeAccountSessionBinding binding,
                                                            bool confirmedAccountReplacement);
  void revokeInBackground(std::string token, VantrelNativeAccountSessionBinding binding, std::string reason);
  void dropLocalNetworkBrowser();
  void armLocalNetworkDiscoveryWatchdog();
  asio::awaitable<void> runLocalNetworkDiscoveryWatchdog();
  void scheduleEarlyLocalNetworkProbes();
  void stampDiscoveryEvent();
  asio::awaitable<bool> sleep(std::chrono::steady_clock::duration delay);
  void clearResolvedAccountRouteMessage(const std::vector<LocalNetworkMac>& visible);
  bool accountRouteMessageConcernsMac(const LocalNetworkMac& mac, const std::string& message) const;
  ModelResult<std::optional<std::string>> physicalLocalPairingCode(const LocalNetworkMac& mac);
  TrustedDeviceKeyMode trustedDeviceKeyMode(const Device& device) const;
  ModelResult<std::optional<std::string>> devicePairingCode(const Device& device);
  VantrelAPIClient routeClient(const std::string& baseURL, std::optional<DeviceIdentity> identity);
  std::string routeTimestamp() const;
  Observable<PrivateMeshRouteDraft>& draftPropertyFor(DirectAccessRouteKind kind);

  Registrar registrar_;
  AppModelDependencies deps_;
  VantrelAPIClient api_;
  std::shared_ptr<TokenStore> tokenStore_;
  SettingsStore& defaults_;
  SettingsStore& localPairingDefaults_;
  EnvironmentLookup environment_;
  VantrelNativeAccountPlatform nativeAccountPlatform_ = VantrelNativeAccountPlatform::macOS;
  RouteTransportFactory routeSessionFactory_;
  VantrelLocalAuthorizationV2LegacyFenceStore fenceStore_;
  VantrelLocalFirstContactSeenHosts firstContactSeenHosts_;
  VantrelTrustedDeviceVerifier trustedDeviceVerifier_;
  VantrelLocalAuthorizationV2PendingEndStore pendingEnds_;
  SavedRouteStore savedRouteStore_;
  // Stored routes the model keeps out of its list (fenced hosts) and stored
  // entries it cannot read: both go back to storage with every save.
  std::vector<DirectInternetMac> routesKeptAside_;
  std::vector<std::string> unreadableRoutes_;

  std::optional<DeviceIdentity> cachedDeviceIdentity_;
  std::optional<ModelError> lastLocalFirstContactSeedError_;
  std::optional<PendingAccountReplacement> pendingAccountReplacement_;

  std::shared_ptr<LocalNetworkDeviceBrowser> localNetworkBrowser_;
  std::vector<LocalNetworkMac> discoveredLocalNetworkMacs_;
  std::shared_ptr<bool> watchdogCancelled_;
  Clock::Instant localNetworkDiscoveryLastEventAt_{};
  bool fallbackProbeInFlight_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantrel
