#pragma once
// The saved Private Mesh and tunnel routes in the controller model: the stored
// list with the entries it keeps aside, the route address drafts, the
// underlay preference and the upkeep of the saved routes. Main actor only;
// its operations run inside a model operation, which keeps the model alive.

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/model/ModelTypes.h"
#include "controller/model/Observation.h"
#include "controller/model/RouteChoice.h"
#include "controller/routes/LocalAuthorizationStores.h"
#include "controller/routes/ModelError.h"
#include "controller/routes/RouteRecords.h"
#include "controller/routes/SavedRouteStore.h"
#include "core/api/APIClient.h"
#include "core/concurrency/Clock.h"
#include "core/identity/DeviceIdentity.h"
#include "core/model/Devices.h"
#include "core/settings/SettingsStore.h"
#include "core/storage/TokenStore.h"
#include "core/util/Environment.h"

namespace vantrel {

// The selection as the saved routes read and move it. The route choice,
// which keeps the selection, implements it.
class SavedRouteSelection {
 public:
  virtual ~SavedRouteSelection() = default;
  virtual std::optional<Device> selectedHostDevice() const = 0;
  virtual const std::optional<LocalNetworkMac>& selectedLocalHost() const = 0;
  virtual const std::optional<DirectInternetMac>& selectedSavedRoute() const = 0;
  // The selection leaves its saved route for the local label, dropping the
  // host's snapshot when asked.
  virtual void leaveSelectedSavedRoute(bool dropSnapshot) = 0;
  // The selection shows `route`, with `device` as the host's record when given.
  virtual void showSavedRoute(const DirectInternetMac& route, const std::optional<Device>& device) = 0;
  // The selection leaves the local network for `route`, as its probe found the host.
  virtual void showProbedSavedRoute(const DirectInternetMac& route, const DeviceDetailResponse& detail) = 0;
};

// The session a saved route's revocation ends. The screen preview, which
// shows it, implements it.
class RevokedRouteSession {
 public:
  virtual ~RevokedRouteSession() = default;
  virtual bool isSessionLive() const = 0;
  // A session over a saved route of the host ends here, with its frame.
  virtual void dropSavedRouteSession(const std::string& deviceId) = 0;
};

// What a route's requests prove themselves with. The credentials implement it.
class RouteCredentials {
 public:
  virtual ~RouteCredentials() = default;
  virtual ModelStatus requireLegacyLocalPathAllowed(const LocalNetworkMac& mac) = 0;
  virtual ModelResult<DeviceIdentity> controllerDeviceIdentity() = 0;
  virtual VantrelAPIClient routeClient(const std::string& baseURL, std::optional<DeviceIdentity> identity) = 0;
  virtual ModelResult<std::string> localPairingRequestToken(const LocalNetworkMac& mac,
                                                            const std::optional<std::string>& pairingCode) = 0;
  virtual ModelResult<DirectAccessConfigResponse> openLegacyDirectAccessConfig(
      const EncryptedDirectAccessConfigResponse& sealed, const std::string& credential, const LocalNetworkMac& mac) = 0;
  virtual ModelStatus checkTrustedDeviceKey(const Device& device) = 0;
  // Keeps a code that came with a setup link for the host chosen next.
  virtual void importLocalPairingCode(std::string code) = 0;
};

// A host on this network and what it answers about its direct access. The
// local access implements it.
class LocalHostAccess {
 public:
  virtual ~LocalHostAccess() = default;
  virtual const std::vector<LocalNetworkMac>& foundLocalHosts() const = 0;
  virtual asio::awaitable<std::optional<LocalNetworkMac>> findLocalMac(std::string deviceId) = 0;
  virtual asio::awaitable<ModelResult<DirectAccessConfigResponse>> obtainDirectAccessConfig(LocalNetworkMac mac) = 0;
  virtual asio::awaitable<ModelResult<DirectReadinessResponse>> fetchLocalDirectReadiness(LocalNetworkMac mac) = 0;
};

// Only a host without a legacy fence is reached by a saved-route token; the
// refusal otherwise lands in `error`.
bool isLocalV2FenceFree(VantrelLocalAuthorizationV2FenceState state, ModelError* error);

// Forgets every saved route of a host; the saved routes implement it.
class SavedRouteForgetting {
 public:
  virtual ~SavedRouteForgetting() = default;
  virtual void forgetSavedRoutesOf(const std::string& deviceId) = 0;
};

class RoutesPart : public SavedRouteForgetting {
  // First: the properties below register with it.
  ObservationRegistrar& registrar_;
  SavedRouteSelection& selection_;
  RevokedRouteSession& revoked_;
  RouteCredentials& credentials_;
  LocalHostAccess& hosts_;
  Observable<std::optional<std::string>>& lastMessage_;
  SettingsStore& defaults_;
  const VantrelLocalAuthorizationV2LegacyFenceStore& fences_;
  const Clock& clock_;
  SavedRouteStore store_;

 public:
  static constexpr std::string_view kIntegratedWireGuardUnderlayKey = "vantrel.integratedWireGuardUnderlayPreferred.v1";

  RoutesPart(ObservationRegistrar& registrar, SavedRouteSelection& selection, RevokedRouteSession& revoked,
             RouteCredentials& credentials, LocalHostAccess& hosts, Observable<std::optional<std::string>>& lastMessage,
             SettingsStore& defaults, TokenStore& tokens, EnvironmentLookup environment,
             const VantrelLocalAuthorizationV2LegacyFenceStore& fences, const Clock& clock);
  RoutesPart(const RoutesPart&) = delete;
  RoutesPart& operator=(const RoutesPart&) = delete;

  Observable<std::vector<DirectInternetMac>> directInternetMacs{registrar_, "directInternetMacs", {}};
  Observable<std::string> directInternetURLString{registrar_, "directInternetURLString", ""};
  Observable<bool> isDirectAccessMutationRunning{registrar_, "isDirectAccessMutationRunning", false};
  Observable<PrivateMeshRouteDraft> integratedWireGuardURLDraft{registrar_, "integratedWireGuardURLDraft", {}};
  Observable<PrivateMeshRouteDraft> privateMeshURLDraft{registrar_, "privateMeshURLDraft", {}};
  Observable<std::optional<PrivateMeshAutofillFailure>, true> privateMeshAutofillFailure{
      registrar_, "privateMeshAutofillFailure", {}};
  Observable<bool> preferIntegratedWireGuardUnderlay{registrar_, "preferIntegratedWireGuardUnderlay", false};
  Observable<PrivateMeshRouteVerification, true> privateMeshVerification{registrar_, "privateMeshVerification", {}};

  const VantrelLocalAuthorizationV2LegacyFenceStore& fences() const { return fences_; }
  // Reads the stored routes (a fenced host's routes are kept aside) and the
  // underlay preference.
  void load();
  // Writes the list with the routes kept aside and the unreadable entries.
  void persist();
  // Replaces the list and stores it.
  void replaceSavedRoutes(std::vector<DirectInternetMac> routes);
  std::string routeTimestamp() const;

  // The host selected on the local network, else the one found there under
  // `deviceId`.
  std::optional<LocalNetworkMac> localHostFor(const std::optional<std::string>& deviceId) const;

  // ---- the list ----
  std::optional<DirectInternetMac> savedRoute(const std::string& deviceId, DirectAccessRouteKind kind) const;
  // The tunnel route first when the tunnel underlay is preferred, else Private Mesh first.
  std::optional<DirectInternetMac> underlayOrderedSavedRoute(const std::string& deviceId) const;
  // The most recent usable route of the host, by the underlay preference.
  std::optional<DirectInternetMac> preferredSavedRoute(const LocalNetworkMac& mac) const;
  std::vector<DirectInternetMac> routesOfKind(DirectAccessRouteKind kind) const;
  DirectInternetMac storeSavedRoute(const DirectInternetMac& route);
  void refreshSavedRoutesForDevice(const Device& device, const std::string& tokenSecret, const std::string& timestamp,
                                   DirectAccessHostProtocol protocol);
  // Every saved route of the Mac takes the new token; `route` is stored anew and returned.
  DirectInternetMac renewSavedRoute(const DirectInternetMac& route, const DirectAccessConfigResponse& config,
                                    bool localProven);
  void removeSavedRoute(const DirectInternetMac& route);
  void forgetSavedRoutesOf(const std::string& deviceId) override;
  void clearSelectedSavedRoute();
  // Over the local network only: a new token for every saved route of the
  // host, or its direct access revoked and its saved routes dropped.
  asio::awaitable<void> rotateDirectToken(std::optional<Device> device);
  asio::awaitable<void> revokeRouteAccess(DirectInternetMac route);

  // ---- saving and probing ----
  // Saves the drafted address of `kind` for the host (the selected one when
  // absent) with the access its local network hands over.
  asio::awaitable<void> saveDirectAccessRoute(DirectAccessRouteKind kind, std::optional<Device> device);
  void saveDirectInternetRoute();
  asio::awaitable<void> testPrivateMeshRoute(std::optional<DirectInternetMac> route);
  // The host's record through a saved route, its key checked.
  // A token the Mac refuses is renewed over the local network once.
  asio::awaitable<ModelResult<SavedRouteProbe>> probeSavedRoute(DirectInternetMac route);
  asio::awaitable<ModelResult<DeviceDetailResponse>> fetchSavedRouteDeviceDetail(DirectInternetMac route);
  asio::awaitable<ModelResult<DirectInternetMac>> refreshSavedRouteToken(DirectInternetMac route);
  // The Private Mesh route `selected` stands for, if it is one.
  static std::optional<VerifiedPrivateMeshRoute> verifiedPrivateMeshRoute(
      const std::optional<DirectInternetMac>& selected);
  void setPrivateMeshVerification(const VerifiedPrivateMeshRoute& route);

  // ---- drafts ----
  static ModelResult<std::string> normalizedPrivateRouteURL(std::string_view text);
  Observable<PrivateMeshRouteDraft>& draftPropertyFor(DirectAccessRouteKind kind);
  void setPrivateMeshURLString(std::string text);
  void setIntegratedWireGuardURLString(std::string text);
  void syncRouteDraft(const std::string& deviceId, DirectAccessRouteKind kind);
  void setRouteDraft(std::string text, DirectAccessRouteKind kind, std::optional<std::string> ownerId);
  void applyImportedRouteURL(std::string text, DirectAccessRouteKind kind);
  // A setup link, a Local Pairing Code or a route address, the outcome
  // reported in `lastMessage`; true when a route address or code was loaded.
  bool importSetupCode(std::string_view text);
  bool autofillPrivateMeshAddress(const std::optional<PrivateMeshReadiness>& readiness, const std::string& deviceId,
                                  bool allowed);
  // Whether the mesh draft can be saved for `device`, with `local` the host
  // selected on the local network.
  PrivateMeshSaveState privateMeshDraftValidity(const Device& device,
                                                const std::optional<LocalNetworkMac>& local) const;
  std::optional<std::string> privateMeshAddressNotice(const Device& device,
                                                      const std::optional<LocalNetworkMac>& local) const;

 private:
  bool keepsRoute(const DirectInternetMac& route) const;
  // A saved route's Mac on this Wi-Fi, with a client and the local token to
  // change its direct access.
  struct LocalMaintenance {
    LocalNetworkMac mac;
    VantrelAPIClient client;
    std::string token;
  };
  std::optional<LocalMaintenance> localMaintenanceTarget(const DirectInternetMac& route,
                                                         std::string_view offNetworkMessage, std::string_view prefix);
  void reportMaintenanceFailure(std::string_view prefix, const ModelError& error);

  // Stored routes kept out of the list (fenced hosts) and stored entries that
  // cannot be read: both go back to storage with every save.
  std::vector<DirectInternetMac> routesKeptAside_;
  std::vector<std::string> unreadableRoutes_;
};

}  // namespace vantrel
