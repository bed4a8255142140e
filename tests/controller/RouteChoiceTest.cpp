// Choosing and readying a route to a host: which route a chosen host gets,
// what a route switch keeps, the policy it stores, the Local Pairing Code the
// legacy path uses, the saved-route list's order and merge, and a saved route
// that fails.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>

#include "controller/model/RouteChoice.h"
#include "core/identity/DeviceIdentity.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/support/FakeControlPlane.h"

namespace vantrel::test {
namespace {

using Kind = DirectAccessRouteKind;
using Protocol = DirectAccessHostProtocol;

Device host(std::string id, std::string name = "Studio", std::optional<std::string> key = std::nullopt) {
  Device device;
  device.id = std::move(id);
  device.name = std::move(name);
  device.ownerId = "owner_1";
  device.platform = "macos";
  device.publicKey = std::move(key);
  device.status = "online";
  device.createdAt = device.updatedAt = "2026-01-01T00:00:00.000Z";
  return device;
}

LocalNetworkMac listed(Device device, std::string baseURL = "http://127.0.0.1:9") {
  LocalNetworkMac mac;
  mac.device = std::move(device);
  mac.baseURL = std::move(baseURL);
  mac.hostName = "listed.local.";
  return mac;
}

DirectInternetMac saved(Device device, Kind kind, Protocol protocol = Protocol::localV2,
                        std::string url = "https://mesh.example.ts.net") {
  return DirectInternetMac{std::move(device),
                           std::move(url),
                           std::string(43, 'T'),
                           "2026-01-01T00:00:00.000Z",
                           "2026-01-01T00:00:00.000Z",
                           kind,
                           protocol};
}

struct ChoiceCase {
  const char* name;
  std::vector<LocalNetworkMac> local;
  std::vector<DirectInternetMac> routes;
  bool preferTunnel;
  // Expected: the local host's base URL, else the saved route's kind, else nothing.
  std::optional<std::string> localURL;
  std::optional<Kind> savedKind;
};

TEST(RouteChoiceTest, LocalFirstThenTheSavedRouteInUnderlayOrderNeverTheRetiredOne) {
  const Device a = host("A");
  const ChoiceCase cases[] = {
      {"listed host wins over its saved routes",
       {listed(a, "http://first")},
       {saved(a, Kind::privateMesh)},
       false,
       "http://first",
       std::nullopt},
      {"first listed of two with the id",
       {listed(host("B")), listed(a, "http://first"), listed(a, "http://second")},
       {},
       false,
       "http://first",
       std::nullopt},
      {"mesh before tunnel",
       {},
       {saved(a, Kind::integratedWireGuard), saved(a, Kind::privateMesh)},
       false,
       std::nullopt,
       Kind::privateMesh},
      {"tunnel first when preferred",
       {},
       {saved(a, Kind::privateMesh), saved(a, Kind::integratedWireGuard)},
       true,
       std::nullopt,
       Kind::integratedWireGuard},
      {"tunnel alone", {}, {saved(a, Kind::integratedWireGuard)}, false, std::nullopt, Kind::integratedWireGuard},
      {"retired route only", {}, {saved(a, Kind::directInternet)}, true, std::nullopt, std::nullopt},
      {"another host's route", {}, {saved(host("B"), Kind::privateMesh)}, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const RouteCandidate got = chooseRoute("A", c.local, c.routes, c.preferTunnel);
    EXPECT_EQ(got.local ? std::optional(got.local->baseURL) : std::nullopt, c.localURL) << c.name;
    EXPECT_EQ(got.saved ? std::optional(got.saved->routeKind) : std::nullopt, c.savedKind) << c.name;
  }
}

TEST(RouteChoiceTest, WhatARouteSwitchKeeps) {
  using R = ConnectionRouteKind;
  EXPECT_TRUE(keepsLocalAuthorizationBinding(R::localNetwork, "A", "A"));
  EXPECT_FALSE(keepsLocalAuthorizationBinding(R::localNetwork, "B", "A"));
  EXPECT_FALSE(keepsLocalAuthorizationBinding(R::privateMesh, "A", "A"));
  EXPECT_TRUE(keepsActiveSession(R::privateMesh, R::privateMesh, "A", "A"));
  EXPECT_FALSE(keepsActiveSession(R::localNetwork, R::privateMesh, "A", "A"));
  EXPECT_FALSE(keepsActiveSession(R::privateMesh, R::privateMesh, "B", "A"));
}

struct CodeCase {
  const char* name;
  std::optional<std::string> draft, stored, imported;
  bool allowImported;
  std::optional<std::string> code;
  LocalPairingCodeSource source = LocalPairingCodeSource::entryDraft;
};

TEST(RouteChoiceTest, TheLegacyCodeIsTheFirstEightDigitsInSourceOrder) {
  const CodeCase cases[] = {
      {"typed code trimmed", " 12345678\n", "87654321", std::nullopt, false, "12345678"},
      {"space inside is no code", "1234 5678", "87654321", std::nullopt, false, "87654321",
       LocalPairingCodeSource::stored},
      {"imported only when allowed", std::nullopt, std::nullopt, "11112222", false, std::nullopt},
      {"imported when allowed", "abc", "1234567", " 11112222 ", true, "11112222", LocalPairingCodeSource::imported},
      {"stored before imported", std::nullopt, "22223333", "11112222", true, "22223333",
       LocalPairingCodeSource::stored},
      {"nine digits", "123456789", std::nullopt, std::nullopt, true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = chooseLegacyLocalPairingCode(c.draft, c.stored, c.imported, c.allowImported);
    ASSERT_EQ(got ? std::optional(got->code) : std::nullopt, c.code) << c.name;
    if (got) EXPECT_EQ(got->source, c.source) << c.name;
  }
}

TEST(RouteChoiceTest, StoringASavedRouteReplacesOnlyItsKindKeepsLocalV2AndSortsTheList) {
  const Device studio = host("A", "beta"), desk = host("B", "Alpha");
  std::vector<DirectInternetMac> list;
  DirectInternetMac stored;
  list = withSavedRoute(list, saved(studio, Kind::privateMesh, Protocol::localV2), &stored);
  list = withSavedRoute(list, saved(studio, Kind::integratedWireGuard, Protocol::prooflessLegacy), &stored);
  list = withSavedRoute(list, saved(desk, Kind::privateMesh, Protocol::prooflessLegacy), &stored);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].device.name, "Alpha");
  EXPECT_EQ(list[1].routeKind, Kind::integratedWireGuard);
  EXPECT_EQ(list[2].routeKind, Kind::privateMesh);

  // A proofless save over localV2 stays localV2; localV2 over proofless becomes localV2.
  list = withSavedRoute(list, saved(studio, Kind::privateMesh, Protocol::prooflessLegacy, "https://new"), &stored);
  EXPECT_EQ(stored.hostProtocol, Protocol::localV2);
  EXPECT_EQ(stored.baseURLString, "https://new");
  list = withSavedRoute(list, saved(studio, Kind::integratedWireGuard, Protocol::localV2), &stored);
  EXPECT_EQ(stored.hostProtocol, Protocol::localV2);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].baseURLString, "https://new");
  EXPECT_EQ(list[1].hostProtocol, Protocol::localV2);
}

TEST(RouteChoiceTest, TheListedHostThatStandsForARoute) {
  const Device wanted = host("A", "Studio", "key-a");
  const LocalNetworkMac other = listed(host("B", "Desk", "key-b"));
  EXPECT_EQ(reachableLocalMacAmong({other}, wanted, std::nullopt)->device.id, "B") << "the only listed host";
  EXPECT_FALSE(reachableLocalMacAmong({other, listed(host("C", "Den", "key-c"))}, wanted, std::nullopt));
  // Keys decide before names when both have one.
  EXPECT_FALSE(localMacMatchesDevice(listed(host("X", "Studio", "key-x")), wanted));
  EXPECT_TRUE(localMacMatchesDevice(listed(host("X", "studio")), host("A", "Studio")));
  Device named = host("X", "Other");
  named.hostname = " Studio.LOCAL ";
  Device wantedNamed = host("A", "Studio");
  wantedNamed.hostname = "studio.local";
  EXPECT_TRUE(localMacMatchesDevice(listed(named), wantedNamed));
  const auto route = saved(host("A", "Studio", "key-a"), Kind::privateMesh);
  EXPECT_EQ(reachableLocalMacAmong({other, listed(host("Y", "Y", "key-a"))}, std::nullopt, route)->device.id, "Y");
}

TEST(RouteChoiceTest, OnlyAnUnreachablePrivateMeshRouteFallsBack) {
  const ModelError unavailable(ControlPlaneError(VantrelAPIError::httpStatus(503, "")));
  const ModelError broken(ControlPlaneError(VantrelAPIError::httpStatus(500, "")));
  const ModelError timedOut(ControlPlaneError(TransferError{"The request timed out.", TransferError::Kind::timedOut}));
  EXPECT_TRUE(fallsBackToLocalNetwork(Kind::privateMesh, unavailable));
  EXPECT_TRUE(fallsBackToLocalNetwork(Kind::privateMesh, timedOut));
  EXPECT_FALSE(fallsBackToLocalNetwork(Kind::privateMesh, broken));
  EXPECT_FALSE(fallsBackToLocalNetwork(Kind::integratedWireGuard, timedOut));

  const ModelError rejected(
      ControlPlaneError(VantrelAPIError::httpStatus(401, R"({"error":"invalid_local_pairing_code"})")));
  EXPECT_EQ(privateMeshAutofillFailureText(rejected),
            "HTTP 401. This Mac rejected the saved Local Pairing Code. Sign out on this controller, enter the code "
            "shown by the Mac, then select the Mac again.");
  EXPECT_TRUE(privateMeshAutofillFailureText(ModelError(ControlPlaneError(VantrelAPIError::httpStatus(401, ""))))
                  ->starts_with("Could not fill in the Private Mesh address. "));
  EXPECT_FALSE(privateMeshAutofillFailureText(broken));
}

// ---- through the model ----

TEST(RouteChoiceModelTest, ThePolicyIsStoredEveryTimeAndAFailedSaveIsReported) {
  ControllerHarness h;
  auto& m = h.make();
  for (VantrelConnectionPolicy policy : {VantrelConnectionPolicy::localOnly, VantrelConnectionPolicy::directPreferred,
                                         VantrelConnectionPolicy::relayAllowed}) {
    m.storeConnectionPolicy(policy);
    EXPECT_EQ(m.stream().connectionPolicy(), policy);
    EXPECT_EQ(h.defaults.getString("vantrel.connectionPolicy.v1"), std::string(policy.rawValue()));
  }
  (void)h.defaults.remove("vantrel.connectionPolicy.v1");
  m.storeConnectionPolicy(VantrelConnectionPolicy::relayAllowed);  // unchanged value, written anyway
  EXPECT_EQ(h.defaults.getString("vantrel.connectionPolicy.v1"), "relay_allowed");
  EXPECT_FALSE(m.lastMessage());
  EXPECT_EQ(VantrelAppModel::connectionPolicyOptions(),
            (std::vector<VantrelConnectionPolicy>{VantrelConnectionPolicy::localOnly,
                                                  VantrelConnectionPolicy::directPreferred}));

  h.defaults.refuseWrites = true;
  h.defaults.reason = "the disk is full";
  m.storeConnectionPolicy(VantrelConnectionPolicy::localOnly);
  EXPECT_EQ(m.stream().connectionPolicy(), VantrelConnectionPolicy::localOnly);
  EXPECT_EQ(m.lastMessage(), "The connection policy could not be saved: the disk is full");
}

TEST(RouteChoiceModelTest, AHostWithoutARouteIsSelectedWithTheNoRouteMessage) {
  ControllerHarness h;
  auto& m = h.make();
  const Device studio = host("A", "Studio");
  h.onMain([&] {
    m.storeSavedRoute(saved(studio, Kind::directInternet));
    m.storeConnectionPolicy(VantrelConnectionPolicy::localOnly);
    m.selectedLocalMac.set(listed(host("B")));
  });
  h.await(m.selectRoute(studio));
  EXPECT_EQ(m.selectedDevice()->id, "A");
  EXPECT_FALSE(m.selectedLocalMac());
  EXPECT_FALSE(m.selectedDirectMac());
  EXPECT_EQ(m.activeRouteLabel(), "Local");
  EXPECT_EQ(m.stream().connectionPolicy(), VantrelConnectionPolicy::directPreferred);
  EXPECT_EQ(h.defaults.getString("vantrel.connectionPolicy.v1"), "direct_preferred");
  EXPECT_EQ(m.lastMessage(), "Choose a Local Network or Private Mesh route for Studio. Hosted relay is not offered.");
}

TEST(RouteChoiceModelTest, ALiveSessionSurvivesOnlyTheSameHostAndRouteKind) {
  struct Case {
    const char* name;
    bool onSavedRoute;
    std::string status;
    ConnectionRouteKind chosen;
    std::string deviceId;
    bool kept;
  };
  const Case cases[] = {
      {"same host, saved route kept", true, "active", ConnectionRouteKind::privateMesh, "A", true},
      {"same host, switched to local", true, "active", ConnectionRouteKind::localNetwork, "A", false},
      {"another host", false, "active", ConnectionRouteKind::localNetwork, "B", false},
      {"ended session left alone", true, "ended", ConnectionRouteKind::localNetwork, "B", true},
  };
  for (const auto& c : cases) {
    ControllerHarness h;
    auto& m = h.make();
    h.onMain([&] {
      if (c.onSavedRoute) m.selectedDirectMac.set(saved(host("A"), Kind::privateMesh));
      RemoteSession session;
      session.id = "session_1";
      session.deviceId = "A";
      session.status = c.status;
      m.sessions().activeSession.set(session);
      m.applyRouteChoice(c.chosen, c.deviceId);
    });
    EXPECT_EQ(m.sessions().activeSession().has_value(), c.kept) << c.name;
    EXPECT_EQ(m.stream().connectionPolicy(), vantrel::connectionPolicy(c.chosen)) << c.name;
  }
}

TEST(RouteChoiceModelTest, TheLegacyCodeIsStoredForTheHostAndAnImportedOneUsedOnlyWhenAllowed) {
  ControllerHarness h;
  auto& m = h.make();
  LocalNetworkMac mac = listed(host("A", "Studio", DeviceIdentity::generate().publicKeyBase64URL()));
  const std::string key = std::string(VantrelAppModel::kLocalPairingCodePrefix) + "A";
  h.onMain([&] {
    m.importedLocalPairingCode.set("11112222");
    auto none = m.legacyLocalPairingCode(mac, false);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, "");
    EXPECT_EQ(m.importedLocalPairingCode(), "11112222");
    auto imported = m.legacyLocalPairingCode(mac, true);
    ASSERT_TRUE(imported);
    EXPECT_EQ(*imported, "11112222");
    EXPECT_FALSE(m.importedLocalPairingCode());
    EXPECT_EQ(m.localPairingCodes().value(key), "11112222");
    m.setLocalPairingCodeEntryDraft(" 33334444 ", "A");
    auto typed = m.legacyLocalPairingCode(mac, false);
    ASSERT_TRUE(typed);
    EXPECT_EQ(*typed, "33334444");
    EXPECT_EQ(m.localPairingCodes().value(key), "33334444");
  });
}

TEST(RouteChoiceModelTest, APreparedLocalHostStaysSelectedWhenItCannotBeInspected) {
  ControllerHarness h;
  auto& m = h.make();
  const std::string key = DeviceIdentity::generate().publicKeyBase64URL();
  const std::string id = localMacDeviceId(key);
  // Nothing listens on the discard port: the inspection fails.
  LocalNetworkMac mac = listed(host(id, "Studio", key), "http://127.0.0.1:9");
  mac.legacyProofState = VantrelLegacyHostProofState::proven;
  h.onMain([&] {
    m.storeConnectionPolicy(VantrelConnectionPolicy::directPreferred);
    m.selectedDirectMac.set(saved(host(id, "Studio", key), Kind::privateMesh));
    m.routes().privateMeshAutofillFailure.set(PrivateMeshAutofillFailure{id, "earlier"});
    m.importedLocalPairingCode.set("11112222");
  });
  h.awaitTicking(m.prepareLocalNetworkRoute(mac, true));
  ASSERT_TRUE(m.selectedLocalMac());
  EXPECT_EQ(m.selectedLocalMac()->device.id, id);
  EXPECT_FALSE(m.selectedDirectMac());
  EXPECT_EQ(m.selectedDevice()->id, id);
  EXPECT_FALSE(m.selectedDeviceSnapshot());
  EXPECT_EQ(m.activeRouteLabel(), "Local");
  EXPECT_EQ(m.stream().connectionPolicy(), VantrelConnectionPolicy::localOnly);
  EXPECT_EQ(h.defaults.getString("vantrel.connectionPolicy.v1"), "local_only");
  EXPECT_TRUE(m.lastMessage().value_or("").starts_with("Could not inspect local Mac (Studio). "))
      << m.lastMessage().value_or("");
  // The imported code went to this host before anything was asked of it.
  EXPECT_FALSE(m.importedLocalPairingCode());
  EXPECT_EQ(m.localPairingCodes().value(std::string(VantrelAppModel::kLocalPairingCodePrefix) + id), "11112222");
  EXPECT_FALSE(m.routes().privateMeshAutofillFailure())
      << "cleared, and a failed readiness fetch other than 401 is silent";
}

// The host's readiness fills in the mesh address; an answer to a request
// that was replaced meanwhile changes nothing, and a refused code leaves a
// note only while the address field is empty.
TEST(RouteChoiceModelTest, TheMeshReadinessAppliesOnlyForTheRequestStillWaiting) {
  struct Case {
    const char* name;
    CannedReply reply;
    bool replacedMeanwhile;
    std::string typedAddress;
    std::optional<std::string> filledIn;
    std::optional<std::string> failure;
  };
  const std::string key = DeviceIdentity::generate().publicKeyBase64URL();
  Device device = host(localMacDeviceId(key), "Studio", key);
  const PrivateMeshReadiness mesh(true, {"100.64.0.7"}, {}, "tailscale serve", "ready", "studio.tail1.ts.net", true);
  const std::string answer = *json::encode(
      DirectReadinessResponse::make(device, "2026-01-01T00:00:00Z", 57852, kRecommendedExternalPort, true, true, {}, {},
                                    {}, {}, {}, mesh, std::nullopt, DirectReadinessSecurity{}));
  const std::string refused = R"({"error":"invalid_local_pairing_code"})";
  CannedReply late = CannedReply::json(200, answer);
  late.delay = std::chrono::milliseconds(500);
  const Case cases[] = {
      {"answered", CannedReply::json(200, answer), false, "", "https://studio.tail1.ts.net", std::nullopt},
      {"replaced before the answer", late, true, "", std::nullopt, std::nullopt},
      {"code refused, field empty", CannedReply::json(401, refused), false, "", std::nullopt,
       "HTTP 401. This Mac rejected the saved Local Pairing Code. Sign out on this controller, enter the code shown "
       "by the Mac, then select the Mac again."},
      {"code refused, field typed", CannedReply::json(401, refused), false, "https://typed.example", std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    FakeControlPlane localHost;
    localHost.enqueue("GET", "/v1/local/direct-readiness", c.reply);
    ControllerHarness h;
    auto& m = h.make();
    LocalNetworkMac mac = listed(device, localHost.baseURL());
    mac.legacyProofState = VantrelLegacyHostProofState::proven;
    (void)h.pairing.setString(std::string(VantrelAppModel::kLocalPairingCodePrefix) + device.id, "12345678");
    h.onMain([&] {
      m.selectedLocalMac.set(mac);
      if (!c.typedAddress.empty()) m.setPrivateMeshURLString(c.typedAddress);
    });
    bool finished = false;
    asio::co_spawn(h.main().asioExecutor(), m.refreshPrivateMeshAutofill(mac),
                   [&](std::exception_ptr) { finished = true; });
    if (c.replacedMeanwhile) {
      ASSERT_TRUE(h.runUntil([&] { return localHost.requests().size() == 1; })) << c.name;
      h.onMain([&] { m.routeChoice().privateMeshReadinessRequest.set(std::nullopt); });
    }
    ASSERT_TRUE(h.runUntil([&] { return finished; })) << c.name;
    EXPECT_FALSE(m.routeChoice().privateMeshReadinessRequest()) << c.name;
    EXPECT_EQ(m.routeChoice().latestPrivateMeshReadiness().has_value(), c.filledIn.has_value()) << c.name;
    if (c.filledIn) {
      EXPECT_EQ(m.routeChoice().latestPrivateMeshReadinessDeviceId(), device.id) << c.name;
      EXPECT_EQ(m.privateMeshURLString(), *c.filledIn) << c.name;
    }
    const auto& failure = m.routes().privateMeshAutofillFailure();
    EXPECT_EQ(failure ? std::optional(failure->message) : std::nullopt, c.failure) << c.name;
    // The key check may note the key it trusted; the readiness itself says nothing.
    const std::string said = m.lastMessage().value_or("");
    EXPECT_TRUE(said.empty() || said.starts_with("Trusted Studio key ")) << c.name << ": " << said;
  }
}

// A saved route whose host answers with an HTTP failure: only a Private Mesh
// route that counts as unreachable searches the local network first.
TEST(RouteChoiceModelTest, AFailedSavedRouteKeepsItsSelectionAndSaysWhy) {
  struct Case {
    Kind kind;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {Kind::privateMesh, 500, "Private Mesh route unavailable: HTTP 500"},
      {Kind::integratedWireGuard, 503, "Built-in Secure Tunnel route unavailable: HTTP 503"},
      {Kind::privateMesh, 503, "Private Mesh route unavailable: HTTP 503"},
  };
  for (const auto& c : cases) {
    FakeControlPlane routeHost;
    ControllerHarness h;
    auto& m = h.make();
    const Device studio = host("A", "Studio", DeviceIdentity::generate().publicKeyBase64URL());
    routeHost.enqueue("GET", "/v1/controllers/devices/A", CannedReply::json(c.status, R"({"error":"down"})"));
    const DirectInternetMac route = saved(studio, c.kind, Protocol::localV2, routeHost.baseURL());
    h.onMain([&] { m.storeSavedRoute(route); });
    h.awaitTicking(m.checkSavedRouteAvailability(route));
    EXPECT_TRUE(m.lastMessage().value_or("").starts_with(c.message)) << m.lastMessage().value_or("");
    EXPECT_EQ(m.selectedDirectMac()->routeKind, c.kind);
    EXPECT_FALSE(m.selectedLocalMac());
    EXPECT_FALSE(m.selectedDeviceSnapshot());
    EXPECT_EQ(m.activeRouteLabel(), std::string(shortTitle(c.kind)));
    EXPECT_EQ(m.stream().connectionPolicy(), VantrelConnectionPolicy::directPreferred);
    EXPECT_EQ(routeHost.requestsTo("GET", "/v1/controllers/devices/A").size(), 1u);
  }
}

}  // namespace
}  // namespace vantrel::test
