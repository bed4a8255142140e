// The controller model's saved routes on their own: which of a host's routes
// a choice takes under the tunnel preference, and what forgetting a host's
// routes leaves of the selection, the drafts and the stored list.
#include "controller/model/RoutesPart.h"

#include <gtest/gtest.h>

#include "core/concurrency/ManualClock.h"
#include "core/storage/TokenStore.h"
#include "tests/controller/ScreenFixtures.h"

namespace vantrel::test {
namespace {

const std::string kUsableSecret(43, 'a');

class FakeRoutesSite : public SavedRouteSelection,
                       public RevokedRouteSession,
                       public RouteCredentials,
                       public LocalHostAccess {
 public:
  std::optional<Device> device;
  std::optional<DirectInternetMac> saved;
  std::vector<bool> leaves;  // dropSnapshot of each leave

  std::optional<Device> selectedHostDevice() const override { return device; }
  const std::optional<DirectInternetMac>& selectedSavedRoute() const override { return saved; }
  void leaveSelectedSavedRoute(bool dropSnapshot) override {
    saved.reset();
    leaves.push_back(dropSnapshot);
  }
  void showSavedRoute(const DirectInternetMac& route, const std::optional<Device>& shown) override {
    saved = route;
    if (shown) device = shown;
  }
  void showProbedSavedRoute(const DirectInternetMac& route, const DeviceDetailResponse& detail) override {
    saved = route;
    device = detail.device;
  }
  bool isSessionLive() const override { return false; }
  void dropSavedRouteSession(const std::string&) override {}

  // Nothing here reaches a host.
  const std::optional<LocalNetworkMac>& selectedLocalHost() const override { return local; }
  const std::vector<LocalNetworkMac>& foundLocalHosts() const override { return found; }
  ModelStatus requireLegacyLocalPathAllowed(const LocalNetworkMac&) override { return unreachable(); }
  ModelResult<DeviceIdentity> controllerDeviceIdentity() override { return unreachable(); }
  VantrelAPIClient routeClient(const std::string& baseURL, std::optional<DeviceIdentity>) override {
    return VantrelAPIClient(baseURL, nullptr);
  }
  ModelResult<std::string> localPairingRequestToken(const LocalNetworkMac&,
                                                    const std::optional<std::string>&) override {
    return unreachable();
  }
  ModelResult<DirectAccessConfigResponse> openLegacyDirectAccessConfig(const EncryptedDirectAccessConfigResponse&,
                                                                       const std::string&,
                                                                       const LocalNetworkMac&) override {
    return unreachable();
  }
  ModelStatus checkTrustedDeviceKey(const Device&) override { return unreachable(); }
  void importLocalPairingCode(std::string) override {}
  asio::awaitable<std::optional<LocalNetworkMac>> findLocalMac(std::string) override { co_return std::nullopt; }
  asio::awaitable<ModelResult<DirectAccessConfigResponse>> obtainDirectAccessConfig(LocalNetworkMac) override {
    co_return unreachable();
  }
  asio::awaitable<ModelResult<DirectReadinessResponse>> fetchLocalDirectReadiness(LocalNetworkMac) override {
    co_return unreachable();
  }

 private:
  static Unexpected<ModelError> unreachable() { return Unexpected{ModelError::described("not reachable here")}; }
  std::optional<LocalNetworkMac> local;
  std::vector<LocalNetworkMac> found;
};

class RoutesPartTest : public ::testing::Test {
 protected:
  ObservationRegistrar registrar;
  Observable<std::optional<std::string>> lastMessage{registrar, "lastMessage", {}};
  MemorySettingsStore defaults;
  MemoryTokenStore tokens;
  VantrelLocalAuthorizationV2LegacyFenceStore fences{tokens};
  ManualClock clock;
  FakeRoutesSite site;
  RoutesPart routes{registrar,           site,   site, site, site, lastMessage, defaults, tokens,
                    environmentFrom({}), fences, clock};

  static DirectInternetMac route(const std::string& id, DirectAccessRouteKind kind, bool usable) {
    DirectInternetMac out = savedRoute(id, "Studio", kind);
    out.device.publicKey = "key-" + id;
    out.tokenSecret = usable ? kUsableSecret : "short";
    out.updatedAt = kind == DirectAccessRouteKind::privateMesh ? "2026-01-02T00:00:00Z" : "2026-01-01T00:00:00Z";
    return out;
  }
};

struct PreferenceCase {
  const char* name;
  bool preferTunnel;
  bool meshUsable;
  bool tunnelUsable;
  // What a choice takes (usable routes only) and what the upkeep takes.
  std::optional<DirectAccessRouteKind> preferred;
  DirectAccessRouteKind ordered;
};

constexpr auto kMesh = DirectAccessRouteKind::privateMesh;
constexpr auto kTunnel = DirectAccessRouteKind::integratedWireGuard;

const PreferenceCase kPreferenceCases[] = {
    {"MeshFirstByDefault", false, true, true, kMesh, kMesh},
    {"TunnelFirstWhenPreferred", true, true, true, kTunnel, kTunnel},
    {"AnUnusableMeshRouteGivesWayToTheTunnel", false, false, true, kTunnel, kMesh},
    {"AnUnusablePreferredTunnelGivesWayToMesh", true, true, false, kMesh, kTunnel},
    {"NoUsableRouteIsNoChoice", false, false, false, std::nullopt, kMesh},
};

class RoutePreferenceTest : public RoutesPartTest, public ::testing::WithParamInterface<PreferenceCase> {};

TEST_P(RoutePreferenceTest, TakesTheHostsRouteByThePreference) {
  const auto& c = GetParam();
  routes.preferIntegratedWireGuardUnderlay.set(c.preferTunnel);
  // Another host's newer route never stands in.
  auto other = route("mac-2", kMesh, true);
  other.updatedAt = "2026-02-01T00:00:00Z";
  routes.replaceSavedRoutes(
      {route("mac-1", kMesh, c.meshUsable), route("mac-1", kTunnel, c.tunnelUsable), std::move(other)});

  LocalNetworkMac mac;
  mac.device = macDevice("mac-1", "Studio");
  mac.device.publicKey = "key-mac-1";
  const auto preferred = routes.preferredSavedRoute(mac);
  ASSERT_EQ(preferred.has_value(), c.preferred.has_value());
  if (preferred) {
    EXPECT_EQ(preferred->routeKind, *c.preferred);
    EXPECT_EQ(preferred->device.id, "mac-1");
  }
  const auto ordered = routes.underlayOrderedSavedRoute("mac-1");
  ASSERT_TRUE(ordered.has_value());
  EXPECT_EQ(ordered->routeKind, c.ordered);
  EXPECT_EQ(ordered->device.id, "mac-1");
}

INSTANTIATE_TEST_SUITE_P(Cases, RoutePreferenceTest, ::testing::ValuesIn(kPreferenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RoutesPartTest, ForgettingAHostLeavesItsSelectionDraftsAndStoredRoutes) {
  routes.replaceSavedRoutes({route("mac-1", kMesh, true), route("mac-1", kTunnel, true), route("mac-2", kMesh, true)});
  site.saved = route("mac-1", kMesh, true);
  routes.setPrivateMeshURLString("https://mac-1.example.ts.net");
  routes.setIntegratedWireGuardURLString("https://10.0.0.2");
  routes.directInternetURLString.set("https://old.example");

  routes.forgetSavedRoutesOf("mac-1");

  ASSERT_EQ(routes.directInternetMacs().size(), 1u);
  EXPECT_EQ(routes.directInternetMacs()[0].device.id, "mac-2");
  EXPECT_EQ(site.leaves, std::vector<bool>{false});
  EXPECT_EQ(routes.privateMeshURLDraft().urlString, "");
  EXPECT_EQ(routes.integratedWireGuardURLDraft().urlString, "");
  EXPECT_EQ(routes.directInternetURLString(), "");

  // What a later start reads back.
  RoutesPart reloaded{registrar,           site,   site, site, site, lastMessage, defaults, tokens,
                      environmentFrom({}), fences, clock};
  reloaded.load();
  ASSERT_EQ(reloaded.directInternetMacs().size(), 1u);
  EXPECT_EQ(reloaded.directInternetMacs()[0].device.id, "mac-2");
  EXPECT_EQ(reloaded.directInternetMacs()[0].tokenSecret, kUsableSecret);
}

TEST_F(RoutesPartTest, RemovingARouteDropsTheSelectionOnlyForThatRoute) {
  routes.replaceSavedRoutes({route("mac-1", kMesh, true), route("mac-1", kTunnel, true)});
  site.saved = route("mac-1", kMesh, true);

  routes.removeSavedRoute(route("mac-1", kTunnel, true));
  EXPECT_TRUE(site.leaves.empty());
  EXPECT_EQ(lastMessage(), std::optional<std::string>("Built-in Secure Tunnel route removed from this iPhone."));

  routes.removeSavedRoute(route("mac-1", kMesh, true));
  EXPECT_EQ(site.leaves, std::vector<bool>{true});
  EXPECT_TRUE(routes.directInternetMacs().empty());
}

}  // namespace
}  // namespace vantrel::test
