#pragma once
// Choosing a route to a host in the controller model and readying it: the
// local network first, else a saved route (probed, a Private Mesh route that
// cannot be reached falling back to the same host on the local network), the
// connection policy that follows the choice, the Private Mesh readiness that
// fills in the route form, and the travel readiness report. Main actor only;
// its operations run inside a model operation, which keeps the model alive,
// and its readiness request runs through the model's task starter.

#include <asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controller/model/LocalDiscoveryPart.h"
#include "controller/model/ModelTypes.h"
#include "controller/model/Observation.h"
#include "controller/model/RouteChoice.h"
#include "controller/model/RoutesPart.h"
#include "controller/model/SessionTypes.h"
#include "controller/model/SessionsPart.h"
#include "controller/model/TaskStarter.h"
#include "controller/routes/LocalAuthorizationStores.h"
#include "controller/routes/ModelError.h"
#include "controller/routes/RouteRecords.h"
#include "core/api/APIClient.h"
#include "core/concurrency/Clock.h"
#include "core/identity/DeviceIdentity.h"
#include "core/model/Devices.h"
#include "core/model/DirectAccess.h"
#include "core/model/Sessions.h"
#include "core/model/Snapshot.h"
#include "core/realtime/ConnectionPolicy.h"
#include "core/settings/SettingsStore.h"
#include "core/storage/TokenStore.h"

namespace vantrel {

// Readies a host on this network for its local path: a version 2 session
// bound, else the legacy path's credential. The local access implements it.
class LocalAuthorizationPreparation {
 public:
  virtual ~LocalAuthorizationPreparation() = default;
  virtual asio::awaitable<ModelResult<LocalNetworkMac>> prepareLocalAuthorizationV2(LocalNetworkMac mac) = 0;
};

// The tokens a chosen route carries and the legacy path's Local Pairing
// Codes. The credentials implement it.
class ChosenRouteCredentials {
 public:
  virtual ~ChosenRouteCredentials() = default;
  virtual ModelResult<std::string> savedRouteAccessToken(const DirectInternetMac& route) = 0;
  virtual ModelResult<std::string> sealedLocalDirectCredential(std::string_view secret,
                                                               const std::optional<std::string>& hostPublicKey) = 0;
  // The legacy path's credential for `mac`, with the code stored for it.
  virtual ModelResult<std::string> legacyLocalDirectAccessToken(const LocalNetworkMac& mac) = 0;
  virtual VantrelLocalAuthorizationV2Path localAuthorizationV2Path(const LocalNetworkMac& mac) = 0;
  // The code stored for the host, as stored.
  virtual std::optional<std::string> storedLocalPairingCodeText(const std::string& deviceId) = 0;
  virtual ModelResult<std::optional<std::string>> physicalLocalPairingCode(const LocalNetworkMac& mac) = 0;
  // False, with the reason in `lastMessage`, when the code could not be kept.
  virtual bool storeLocalPairingCode(const std::string& code, const LocalNetworkMac& mac) = 0;
};

// The parts the route choice reaches, each through what it implements.
struct RouteChoicePeers {
  // What a route switch may end.
  SwitchedSessions& switched;
  LocalHostAccess& hosts;
  LocalHostProbe& probe;
  LocalAuthorizationPreparation& authorization;
  RouteCredentials& credentials;
  ChosenRouteCredentials& chosen;
};

// The model's observable state the route choice reads and writes.
struct RouteChoiceState {
  Observable<std::optional<std::string>>& lastMessage;
  Observable<VantrelConnectionPolicy>& connectionPolicy;
  Observable<std::optional<Device>>& selectedDevice;
  Observable<std::optional<LocalNetworkMac>>& selectedLocalMac;
  Observable<std::optional<DirectInternetMac>>& selectedDirectMac;
  Observable<std::optional<DeviceSnapshot>>& selectedDeviceSnapshot;
  Observable<std::string>& activeRouteLabel;
  Observable<std::optional<LocalPairingCodeEntry>, true>& localPairingCodeEntryDraft;
  Observable<std::optional<std::string>>& importedLocalPairingCode;
  // The account's hosts.
  Observable<std::vector<Device>>& devices;
};

// The host's direct-route readiness rows and the answer they came from.
struct DirectInfrastructureReadinessResult {
  std::vector<TravelReadinessCheck> checks;
  std::optional<DirectReadinessResponse> readiness;
};

class RouteChoicePart final : public SessionRoute,
                              public LocalHostSelection,
                              public SavedRouteSelection,
                              public SessionSelection {
  // First: the properties below register with it.
  ObservationRegistrar& registrar_;
  SwitchedSessions& switched_;
  LocalHostAccess& hosts_;
  LocalHostProbe& probe_;
  LocalAuthorizationPreparation& authorization_;
  RouteCredentials& credentials_;
  ChosenRouteCredentials& chosen_;
  ModelTaskStarter& tasks_;
  RouteChoiceState state_;
  RoutesPart& routes_;
  SessionsPart& sessions_;
  SettingsStore& defaults_;
  TokenStore& tokens_;
  VantrelAPIClient& api_;
  const Clock& clock_;
  Sleeper& sleeper_;

 public:
  RouteChoicePart(ObservationRegistrar& registrar, RouteChoicePeers peers, ModelTaskStarter& tasks,
                  RouteChoiceState state, RoutesPart& routes, SessionsPart& sessions, SettingsStore& defaults,
                  TokenStore& tokens, VantrelAPIClient& api, const Clock& clock, Sleeper& sleeper);
  RouteChoicePart(const RouteChoicePart&) = delete;
  RouteChoicePart& operator=(const RouteChoicePart&) = delete;

  Observable<bool> isTravelReadinessRunning{registrar_, "isTravelReadinessRunning", false};
  Observable<std::optional<TravelReadinessReport>, true> travelReadinessReport{registrar_, "travelReadinessReport", {}};
  Observable<std::optional<PrivateMeshReadinessRequest>> privateMeshReadinessRequest{
      registrar_, "privateMeshReadinessRequest", {}};
  Observable<std::optional<PrivateMeshReadiness>> latestPrivateMeshReadiness{
      registrar_, "latestPrivateMeshReadiness", {}};
  Observable<std::optional<std::string>> latestPrivateMeshReadinessDeviceId{
      registrar_, "latestPrivateMeshReadinessDeviceId", {}};

  // ---- the policy ----
  static std::vector<VantrelConnectionPolicy> connectionPolicyOptions();
  // Sets the policy and stores it; a store that cannot save says so in `lastMessage`.
  void storeConnectionPolicy(VantrelConnectionPolicy policy);
  // The bookkeeping of a route switch: what a bound local authorization
  // session and a live session survive, and the policy that follows.
  void applyRouteChoice(ConnectionRouteKind kind, const std::string& deviceId);

  // ---- the selection ----
  std::vector<Device> knownHosts() const override;
  void mergeSavedRouteHostProtocols(const std::vector<LocalNetworkMac>& macs) override;
  void clearResolvedAccountRouteMessage(const std::vector<LocalNetworkMac>& visible) override;
  bool hasSession() const override { return sessions_.activeSession.peek().has_value(); }
  const std::optional<LocalNetworkMac>& selectedLocalHost() const override { return state_.selectedLocalMac.peek(); }
  void updateSelectedLocalHost(const LocalNetworkMac& mac) override;
  void leaveSelectedLocalHost() override;
  void offerLocalHost(const LocalNetworkMac& mac) override;
  std::optional<Device> selectedHostDevice() const override { return state_.selectedDevice.peek(); }
  const std::optional<DirectInternetMac>& selectedSavedRoute() const override {
    return state_.selectedDirectMac.peek();
  }
  void leaveSelectedSavedRoute(bool dropSnapshot) override;
  void showSavedRoute(const DirectInternetMac& route, const std::optional<Device>& device) override;
  void showProbedSavedRoute(const DirectInternetMac& route, const DeviceDetailResponse& detail) override;
  // "Local" for a proven host, else the kind of its preferred saved route.
  void refreshActiveRouteLabel(const LocalNetworkMac& mac);
  // A selected host that must be updated first is reached over its saved
  // route, as is a selected saved route.
  bool selectionUsesSavedRoute() const;
  std::string activeRouteLabelText() const override { return state_.activeRouteLabel.peek(); }
  void provePrivateMeshRoute(const VerifiedPrivateMeshRoute& route) override {
    routes_.setPrivateMeshVerification(route);
  }

  // ---- the route in use ----
  // The selected host's route: over the local network (or the saved route
  // of a host that must be updated first), else the selected saved route.
  // Built without touching the model's state: `label` is the route label
  // the selection now stands for (kept even when the local token then
  // fails; none when the label stays as it is).
  struct ControlRouteResolution {
    std::optional<std::string> label;
    ModelResult<ControlRoute> route;
  };
  ControlRouteResolution resolveControlRoute();
  // The resolved route, its label shown.
  ModelResult<ControlRoute> controlRoute() override;
  // The host's saved route when it must be updated first, else nothing.
  ModelResult<std::optional<std::pair<ControlRoute, DirectInternetMac>>> controlRouteForLocalMac(
      const LocalNetworkMac& mac);
  ModelResult<std::string> localDirectAccessToken(const LocalNetworkMac& mac,
                                                  const std::optional<std::string>& pairingCode);
  // A session that could not be opened over an unreachable Private Mesh
  // route is asked for over the same host on the local network; any other
  // failure is reported.
  asio::awaitable<bool> runLocalNetworkFallback(ModelError error, Device device) override;

  // ---- choosing and readying ----
  // Opens a session with `device`: a host already selected (and not showing
  // another host's session) keeps its route, any other is chosen first.
  asio::awaitable<void> connect(Device device);
  // Readies the local network route to a listed host, else its saved route,
  // else says that none exists.
  asio::awaitable<void> selectRoute(Device device);
  // Selects a saved route and probes it; a Private Mesh route that cannot be
  // reached falls back to the same host on the local network.
  asio::awaitable<void> checkSavedRouteAvailability(DirectInternetMac route);
  // The host on the local network that stands for `device` or `route`;
  // nothing once lookups by id and 4 s of probing found none.
  asio::awaitable<std::optional<LocalNetworkMac>> findReachableLocalMac(std::optional<Device> device,
                                                                        std::optional<DirectInternetMac> route);
  asio::awaitable<void> prepareLocalNetworkRoute(LocalNetworkMac mac, bool allowImportedPairingCode);
  // The code the legacy path uses for `mac` ("" when none or not legacy);
  // the code found is stored for it.
  ModelResult<std::string> legacyLocalPairingCode(const LocalNetworkMac& mac, bool allowImported);

  // ---- Private Mesh readiness ----
  // Asks the selected host for its Private Mesh readiness and fills the
  // route form from it; a late answer to an older request is dropped.
  asio::awaitable<void> refreshPrivateMeshAutofill(LocalNetworkMac mac);
  // What the host's last readiness answer tells about serving its Private
  // Mesh address (none when the answer was another host's).
  std::optional<PrivateMeshServeNotice> privateMeshReadinessNotice(const std::string& deviceId) const;
  std::optional<std::string> privateMeshServeCommandFor(const std::string& deviceId) const;
  // The last autofill failure, while the host it was for is the selected one.
  std::optional<std::string> privateMeshAutofillFailureMessage() const;

  // ---- travel readiness ----
  asio::awaitable<void> runTravelReadinessCheck(std::optional<Device> device);
  asio::awaitable<DirectInfrastructureReadinessResult> directInfrastructureReadiness(
      std::optional<LocalNetworkMac> mac);
  TravelReadinessCheck connectionPolicyReadinessCheck() const;
  // The host's record and snapshot over its local route (or its saved route
  // when it must be updated).
  asio::awaitable<ModelResult<DeviceDetailResponse>> inspectLocalMac(LocalNetworkMac mac);

 private:
  bool accountRouteFailureConcernsMac(const LocalNetworkMac& mac, const std::string& hostId) const;
  void syncRouteDrafts(const std::string& deviceId);
  VantrelAPIClient routeClientFor(const std::string& baseURL);
  asio::awaitable<void> refreshPrivateMeshAutofillTask(std::shared_ptr<ModelTask> task, LocalNetworkMac mac);
};

}  // namespace vantrel
