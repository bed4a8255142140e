// The controller model's route choice on its own, against a small model
// stand-in: which route a chosen host is readied over, what a saved route
// that cannot be reached falls back to, what a route switch ends, the
// readiness request a local choice starts, and the policy's readiness row.
#include "controller/model/RouteChoicePart.h"

#include <gtest/gtest.h>

#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/ManualClock.h"
#include "core/storage/TokenStore.h"
#include "core/util/Environment.h"
#include "tests/controller/ScreenFixtures.h"
#include "tests/core/api/ScriptedHttpTransport.h"
#include "tests/support/AsyncTest.h"

namespace vantrel::test {
namespace {

const std::string kHostKey = DeviceIdentity::generate().publicKeyBase64URL();

Device choiceHost(const std::string& id, std::optional<std::string> key = kHostKey) {
  Device device = macDevice(id, "Studio");
  device.publicKey = std::move(key);
  return device;
}

LocalNetworkMac choiceNearby(Device device) {
  LocalNetworkMac mac;
  mac.device = std::move(device);
  mac.baseURL = "http://192.168.1.20:57852";
  mac.hostName = "studio.local.";
  mac.legacyProofState = VantrelLegacyHostProofState::proven;
  return mac;
}

DirectInternetMac choiceSaved(DirectAccessRouteKind kind) {
  return DirectInternetMac{
      choiceHost("A"),
      kind == DirectAccessRouteKind::privateMesh ? "https://mesh.example.ts.net" : "https://10.0.0.2",
      std::string(43, 'T'),
      "2026-01-01T00:00:00.000Z",
      "2026-01-01T00:00:00.000Z",
      kind,
      DirectAccessHostProtocol::localV2};
}

std::string detailOf(const Device& device) { return *json::encode(DeviceDetailResponse{device, std::nullopt}); }

const TransferError kTimedOut{"The request timed out.", TransferError::Kind::timedOut};

// The model around the part: its selection and policy as plain observables,
// every host reached through one scripted transport, and a local network that
// holds what the test puts there.
class RouteChoicePartTest : public ::testing::Test,
                            public SavedRouteSelection,
                            public RevokedRouteSession,
                            public RouteCredentials,
                            public LocalHostAccess,
                            public SwitchedSessions,
                            public LocalHostProbe,
                            public LocalAuthorizationPreparation,
                            public ChosenRouteCredentials,
                            public SelectedHostKeys,
                            public TypedPairingCodeKeeper,
                            public SelectedHostAuthorization,
                            public SessionPreview,
                            public Sleeper {
 protected:
  ObservationRegistrar registrar;
  Observable<std::optional<std::string>> lastMessage{registrar, "lastMessage", {}};
  Observable<VantrelConnectionPolicy> connectionPolicy{registrar, "connectionPolicy",
                                                       VantrelConnectionPolicy::localOnly};
  Observable<std::optional<Device>> selectedDevice{registrar, "selectedDevice", {}};
  Observable<std::optional<LocalNetworkMac>> selectedLocalMac{registrar, "selectedLocalMac", {}};
  Observable<std::optional<DirectInternetMac>> selectedDirectMac{registrar, "selectedDirectMac", {}};
  Observable<std::optional<DeviceSnapshot>> selectedDeviceSnapshot{registrar, "selectedDeviceSnapshot", {}};
  Observable<std::string> activeRouteLabel{registrar, "activeRouteLabel", "Local"};
  Observable<std::optional<LocalPairingCodeEntry>, true> codeDraft{registrar, "localPairingCodeEntryDraft", {}};
  Observable<std::optional<std::string>> importedCode{registrar, "importedLocalPairingCode", {}};
  Observable<std::vector<Device>> devices{registrar, "devices", {}};

  MemorySettingsStore defaults;
  MemoryTokenStore tokens;
  VantrelLocalAuthorizationV2LegacyFenceStore fences{tokens};
  ManualClock clock;
  IoContextMainExecutor main;
  ModelTaskStarter tasks{main};
  std::shared_ptr<testing::ScriptedHttpTransport> transport = std::make_shared<testing::ScriptedHttpTransport>();
  VantrelAPIClient api{"https://api.test", transport};
  RoutesPart routes{registrar,           *this,  *this, *this, *this, lastMessage, defaults, tokens,
                    environmentFrom({}), fences, clock};
  Observable<ScreenState> state{registrar, "state", ScreenState::loading()};
  SessionsPart sessions{
      registrar, {part, *this, part, *this, *this, *this, stream}, tasks, lastMessage, state, clock, *this, nullptr};
  StreamSettingsPart stream{registrar, part,  {selectedDevice, sessions.activeSession},
                            clock,     tasks, lastMessage,
                            defaults,  clock, environmentFrom({})};
  RouteChoicePart part{registrar,
                       {*this, *this, *this, *this, *this, *this},
                       tasks,
                       {lastMessage, connectionPolicy, selectedDevice, selectedLocalMac, selectedDirectMac,
                        selectedDeviceSnapshot, activeRouteLabel, codeDraft, importedCode, devices},
                       routes,
                       sessions,
                       defaults,
                       tokens,
                       api,
                       clock,
                       *this};

  // The local network: hosts listed, and the one a lookup by id finds.
  std::vector<LocalNetworkMac> listed;
  std::optional<LocalNetworkMac> findable;
  std::vector<std::string> lookedUp;
  int probes = 0;
  std::vector<std::string> prepared;
  int readinessAsked = 0;
  // Sessions a switch may end.
  std::optional<RemoteSession> session;
  std::optional<VantrelLocalAuthorizationV2SessionBinding> binding;
  int teardowns = 0;
  int bindingEnds = 0;
  DeviceIdentity identity = DeviceIdentity::generate();

  std::vector<std::string> requestedURLs() const {
    std::vector<std::string> urls;
    for (const auto& request : transport->requests) urls.push_back(request.url);
    return urls;
  }

  // ---- shared by the saved routes and the route choice ----
  const std::vector<LocalNetworkMac>& foundLocalHosts() const override { return listed; }
  asio::awaitable<std::optional<LocalNetworkMac>> findLocalMac(std::string deviceId) override {
    lookedUp.push_back(deviceId);
    co_return findable && findable->device.id == deviceId ? findable : std::nullopt;
  }
  asio::awaitable<ModelResult<DirectReadinessResponse>> fetchLocalDirectReadiness(LocalNetworkMac) override {
    ++readinessAsked;
    co_return Unexpected{ModelError::described("no readiness here")};
  }
  ModelStatus checkTrustedDeviceKey(const Device&) override { return {}; }
  void importLocalPairingCode(std::string) override {}
  ModelStatus requireLegacyLocalPathAllowed(const LocalNetworkMac&) override { return {}; }
  ModelResult<DeviceIdentity> controllerDeviceIdentity() override { return identity; }
  VantrelAPIClient routeClient(const std::string& baseURL, std::optional<DeviceIdentity> signer) override {
    return VantrelAPIClient(baseURL, transport, std::move(signer), clock);
  }

  // ---- the route choice's ----
  const std::optional<RemoteSession>& currentSession() const override { return session; }
  void tearDownActiveSession() override {
    ++teardowns;
    session.reset();
  }
  void cancelLostSessionRecovery() override {}
  const std::optional<VantrelLocalAuthorizationV2SessionBinding>& localAuthorizationSession() const override {
    return binding;
  }
  void endLocalAuthorizationV2Session() override {
    ++bindingEnds;
    binding.reset();
  }
  asio::awaitable<void> probeLocalMac(std::optional<std::string>) override {
    ++probes;
    co_return;
  }
  asio::awaitable<ModelResult<LocalNetworkMac>> prepareLocalAuthorizationV2(LocalNetworkMac mac) override {
    prepared.push_back(mac.device.id);
    co_return mac;
  }
  ModelResult<std::string> savedRouteAccessToken(const DirectInternetMac&) override {
    return std::string("saved-token");
  }
  ModelResult<std::string> sealedLocalDirectCredential(std::string_view, const std::optional<std::string>&) override {
    return std::string("local-token");
  }
  ModelResult<std::string> legacyLocalDirectAccessToken(const LocalNetworkMac&) override {
    return std::string("local-token");
  }
  VantrelLocalAuthorizationV2Path localAuthorizationV2Path(const LocalNetworkMac&) override {
    return VantrelLocalAuthorizationV2Path::localV2();
  }
  std::optional<std::string> storedLocalPairingCodeText(const std::string&) override { return std::nullopt; }
  ModelResult<std::optional<std::string>> physicalLocalPairingCode(const LocalNetworkMac&) override {
    return std::optional<std::string>();
  }
  bool storeLocalPairingCode(const std::string&, const LocalNetworkMac&) override { return true; }

  // ---- the sessions' (no session is opened here) ----
  asio::awaitable<ModelStatus> prepareSelectedLocalMacAuthorization() override { co_return ModelStatus{}; }
  void keepTypedLocalPairingCode() override {}
  void startScreenPreview(bool) override {}
  void dropLatestScreenFrame() override {}
  void endScreenPreview() override {}
  // A pause moves the clock on by its length at once.
  SleepHandle schedule(Duration delay, Wake wake) override {
    clock.advance(delay);
    wake(true);
    return {};
  }

  // ---- the saved routes' ----
  std::optional<Device> selectedHostDevice() const override { return selectedDevice.peek(); }
  const std::optional<LocalNetworkMac>& selectedLocalHost() const override { return selectedLocalMac.peek(); }
  const std::optional<DirectInternetMac>& selectedSavedRoute() const override { return selectedDirectMac.peek(); }
  void leaveSelectedSavedRoute(bool) override { selectedDirectMac.set(std::nullopt); }
  void showSavedRoute(const DirectInternetMac& route, const std::optional<Device>&) override {
    selectedDirectMac.set(route);
  }
  void showProbedSavedRoute(const DirectInternetMac& route, const DeviceDetailResponse&) override {
    selectedDirectMac.set(route);
  }
  bool isSessionLive() const override { return false; }
  void dropSavedRouteSession(const std::string&) override {}
  ModelResult<std::string> localPairingRequestToken(const LocalNetworkMac&,
                                                    const std::optional<std::string>&) override {
    return Unexpected{ModelError::described("no pairing here")};
  }
  ModelResult<DirectAccessConfigResponse> openLegacyDirectAccessConfig(const EncryptedDirectAccessConfigResponse&,
                                                                       const std::string&,
                                                                       const LocalNetworkMac&) override {
    return Unexpected{ModelError::described("no pairing here")};
  }
  asio::awaitable<ModelResult<DirectAccessConfigResponse>> obtainDirectAccessConfig(LocalNetworkMac) override {
    co_return Unexpected{ModelError::described("no pairing here")};
  }
};

struct SelectCase {
  const char* name;
  bool listedNearby;
  std::optional<DirectAccessRouteKind> savedKind;
  // The host's record is asked for here (absent: nothing is asked).
  std::optional<std::string> askedAt;
  bool selectedLocal;
  std::optional<DirectAccessRouteKind> selectedSaved;
  VantrelConnectionPolicy policy;
  std::string label;
  std::optional<std::string> message;
};

const SelectCase kSelectCases[] = {
    {"AHostListedNearbyIsReadiedLocallyBeforeItsSavedRoute", true, DirectAccessRouteKind::privateMesh,
     "http://192.168.1.20:57852/v1/controllers/devices/A", true, std::nullopt, VantrelConnectionPolicy::localOnly,
     "Local", std::nullopt},
    {"AHostNotNearbyIsReadiedOverItsSavedRoute", false, DirectAccessRouteKind::privateMesh,
     "https://mesh.example.ts.net/v1/controllers/devices/A", false, DirectAccessRouteKind::privateMesh,
     VantrelConnectionPolicy::directPreferred, "Mesh", std::nullopt},
    {"AHostWithNoRouteIsSelectedAndTold", false, std::nullopt, std::nullopt, false, std::nullopt,
     VantrelConnectionPolicy::directPreferred, "Local",
     "Choose a Local Network or Private Mesh route for Studio. Hosted relay is not offered."},
};

class SelectRouteTest : public RouteChoicePartTest, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(SelectRouteTest, TakesTheLocalNetworkThenTheSavedRouteThenSaysThereIsNone) {
  const auto& c = GetParam();
  if (c.listedNearby) listed.push_back(choiceNearby(choiceHost("A")));
  if (c.savedKind) routes.replaceSavedRoutes({choiceSaved(*c.savedKind)});
  // A selection left from another host.
  selectedLocalMac.set(choiceNearby(choiceHost("B")));
  selectedDeviceSnapshot.set(DeviceSnapshot{});
  transport->reply(200, detailOf(choiceHost("A")));

  runAsync(part.selectRoute(choiceHost("A")));

  EXPECT_EQ(requestedURLs(), c.askedAt ? std::vector<std::string>{*c.askedAt} : std::vector<std::string>{});
  EXPECT_EQ(prepared, c.selectedLocal ? std::vector<std::string>{"A"} : std::vector<std::string>{});
  ASSERT_TRUE(selectedDevice());
  EXPECT_EQ(selectedDevice()->id, "A");
  EXPECT_EQ(selectedLocalMac().has_value(), c.selectedLocal);
  if (selectedLocalMac()) EXPECT_EQ(selectedLocalMac()->device.id, "A");
  EXPECT_EQ(selectedDirectMac() ? std::optional(selectedDirectMac()->routeKind) : std::nullopt, c.selectedSaved);
  EXPECT_EQ(connectionPolicy(), c.policy);
  EXPECT_EQ(defaults.getString("vantrel.connectionPolicy.v1"), std::string(c.policy.rawValue()));
  EXPECT_EQ(activeRouteLabel(), c.label);
  EXPECT_EQ(lastMessage(), c.message);
  // The record asked for replaces the other host's snapshot; with no route, none is left.
  EXPECT_EQ(selectedDeviceSnapshot().has_value(), false);
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectRouteTest, ::testing::ValuesIn(kSelectCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct UnreachableCase {
  const char* name;
  DirectAccessRouteKind kind;
  // The host a lookup by id finds nearby, if any.
  std::optional<std::string> nearbyKey;
  bool searched;
  bool fellBack;
  std::string message;
};

const UnreachableCase kUnreachableCases[] = {
    {"AMeshRouteFallsBackToTheSameHostNearby", DirectAccessRouteKind::privateMesh, kHostKey, true, true,
     "Private Mesh was unavailable; using Local Network for Studio."},
    {"AMeshRouteWithTheHostNowhereNearbyStaysSelectedAndSaysWhy", DirectAccessRouteKind::privateMesh, std::nullopt,
     true, false, "Private Mesh route unavailable: "},
    {"AHostNearbyUnderTheIdWithAnotherKeyIsNotTheOne", DirectAccessRouteKind::privateMesh,
     DeviceIdentity::generate().publicKeyBase64URL(), true, false, "Private Mesh route unavailable: "},
    {"ATunnelRouteNeverFallsBack", DirectAccessRouteKind::integratedWireGuard, kHostKey, false, false,
     "Built-in Secure Tunnel route unavailable: "},
};

class UnreachableSavedRouteTest : public RouteChoicePartTest, public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(UnreachableSavedRouteTest, FallsBackOnlyFromPrivateMeshToTheSameHost) {
  const auto& c = GetParam();
  if (c.nearbyKey) findable = choiceNearby(choiceHost("A", *c.nearbyKey));
  const DirectInternetMac route = choiceSaved(c.kind);
  routes.replaceSavedRoutes({route});
  transport->fail(kTimedOut);
  transport->reply(200, detailOf(choiceHost("A")));  // the local inspection after a fall-back
  const auto startedAt = clock.now();

  runAsync(part.checkSavedRouteAvailability(route));

  EXPECT_TRUE(lastMessage().value_or("").starts_with(c.message)) << lastMessage().value_or("");
  EXPECT_EQ(!lookedUp.empty(), c.searched);
  EXPECT_EQ(selectedLocalMac().has_value(), c.fellBack);
  EXPECT_EQ(prepared, c.fellBack ? std::vector<std::string>{"A"} : std::vector<std::string>{});
  EXPECT_EQ(selectedDirectMac().has_value(), !c.fellBack);
  EXPECT_EQ(connectionPolicy(),
            c.fellBack ? VantrelConnectionPolicy::localOnly : VantrelConnectionPolicy::directPreferred);
  EXPECT_FALSE(selectedDeviceSnapshot());
  // A search that finds nothing by id probes the network for 4 s on the clock, no longer.
  const bool probed = c.searched && !c.fellBack;
  EXPECT_EQ(probes > 0, probed);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - startedAt).count(), probed ? 4000 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreachableSavedRouteTest, ::testing::ValuesIn(kUnreachableCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RouteChoicePartTest, ASwitchEndsTheBindingAndSessionOfAnotherHostOrRoute) {
  using R = ConnectionRouteKind;
  struct Case {
    const char* name;
    R chosen;
    std::string deviceId;
    bool sessionOnSavedRoute;
    int bindingEnds;
    int teardowns;
  };
  const Case cases[] = {
      {"same host locally keeps both", R::localNetwork, "A", false, 0, 0},
      {"same host over its saved route", R::privateMesh, "A", false, 1, 1},
      {"another host", R::localNetwork, "B", false, 1, 1},
      {"same saved route keeps the session", R::privateMesh, "A", true, 1, 0},
  };
  for (const auto& c : cases) {
    binding = VantrelLocalAuthorizationV2SessionBinding{"A", kHostKey, {}};
    session = RemoteSession{};
    session->deviceId = "A";
    session->status = "active";
    selectedDirectMac.set(c.sessionOnSavedRoute ? std::optional(choiceSaved(DirectAccessRouteKind::privateMesh))
                                                : std::nullopt);
    bindingEnds = teardowns = 0;
    part.applyRouteChoice(c.chosen, c.deviceId);
    EXPECT_EQ(bindingEnds, c.bindingEnds) << c.name;
    EXPECT_EQ(teardowns, c.teardowns) << c.name;
    EXPECT_EQ(connectionPolicy(), vantrel::connectionPolicy(c.chosen)) << c.name;
  }
  // Readying the same host id locally under another key ends its binding too.
  binding = VantrelLocalAuthorizationV2SessionBinding{"A", kHostKey, {}};
  bindingEnds = 0;
  transport->reply(200, detailOf(choiceHost("A")));
  runAsync(part.prepareLocalNetworkRoute(choiceNearby(choiceHost("A", DeviceIdentity::generate().publicKeyBase64URL())),
                                         false));
  EXPECT_EQ(bindingEnds, 1);
}

// The mesh readiness a local choice asks for runs on a later turn of the main
// actor, and not at all once the model is going.
TEST_F(RouteChoicePartTest, TheReadinessRequestRunsLaterAndOnlyWhileTheModelLives) {
  for (const bool modelAlive : {true, false}) {
    auto model = std::make_shared<int>(0);
    tasks.setOwner(model);
    if (!modelAlive) model.reset();
    readinessAsked = 0;
    transport->reply(200, detailOf(choiceHost("A")));
    runAsync(part.prepareLocalNetworkRoute(choiceNearby(choiceHost("A")), false));
    EXPECT_EQ(lastMessage(), std::nullopt);
    EXPECT_EQ(readinessAsked, 0) << "not before the preparation is over";
    main.poll();
    EXPECT_EQ(readinessAsked, modelAlive ? 1 : 0);
    EXPECT_FALSE(part.privateMeshReadinessRequest()) << "the request is over either way";
  }
}

TEST_F(RouteChoicePartTest, ThePolicyRowSaysWhatTravelAccessTheChosenPolicyAllows) {
  struct Case {
    VantrelConnectionPolicy policy;
    TravelReadinessCheck row;
  };
  const Case cases[] = {
      {VantrelConnectionPolicy::localOnly,
       {"Policy", TravelReadinessStatus::warning, "Travel access needs the same Wi-Fi or another private network.",
        "wifi"}},
      {VantrelConnectionPolicy::directPreferred,
       {"Policy", TravelReadinessStatus::warning, "Private Mesh routes are preferred and TURN relay is blocked.",
        "point.3.connected.trianglepath.dotted"}},
      {VantrelConnectionPolicy::relayAllowed,
       {"Policy", TravelReadinessStatus::warning, "Legacy relay setting is ignored. TURN relay is blocked.",
        "network.slash"}},
  };
  for (const auto& c : cases) {
    connectionPolicy.set(c.policy);
    const TravelReadinessCheck row = part.connectionPolicyReadinessCheck();
    EXPECT_EQ(row.title, c.row.title) << c.policy.rawValue();
    EXPECT_EQ(row.status, c.row.status) << c.policy.rawValue();
    EXPECT_EQ(row.detail, c.row.detail) << c.policy.rawValue();
    EXPECT_EQ(row.systemImage, c.row.systemImage) << c.policy.rawValue();
  }
}

// A host nearby whose record answers and whose readiness does not: the local
// row is ready, the scan is blocked with the reason, the policy row comes
// before the trust row, and the access plan heads the report.
TEST_F(RouteChoicePartTest, TheTravelReportChecksTheHostNearbyAndEndsWithPolicyAndTrust) {
  listed.push_back(choiceNearby(choiceHost("A")));
  connectionPolicy.set(VantrelConnectionPolicy::localOnly);
  transport->reply(200, detailOf(choiceHost("A")));

  runAsync(part.runTravelReadinessCheck(choiceHost("A")));

  ASSERT_TRUE(part.travelReadinessReport());
  const auto& checks = part.travelReadinessReport()->checks;
  std::vector<std::string> titles;
  for (const auto& check : checks) titles.push_back(check.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Access Plan", "Local Network", "Direct Setup Scan", "Private Mesh Route",
                                              "Policy", "Device Trust"}));
  EXPECT_EQ(checks[1].status, TravelReadinessStatus::ready);
  EXPECT_EQ(checks[2].status, TravelReadinessStatus::blocked);
  EXPECT_EQ(checks[2].detail, "no readiness here");
  EXPECT_EQ(checks[3].status, TravelReadinessStatus::untested);
  EXPECT_EQ(checks[5].status, TravelReadinessStatus::ready);
  EXPECT_EQ(part.travelReadinessReport()->checkedAt, "2026-01-01T00:00:00.000Z");
  EXPECT_FALSE(part.isTravelReadinessRunning());
  EXPECT_EQ(requestedURLs(), std::vector<std::string>{"http://192.168.1.20:57852/v1/controllers/devices/A"});
}

}  // namespace
}  // namespace vantrel::test
