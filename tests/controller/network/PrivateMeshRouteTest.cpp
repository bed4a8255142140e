// A Private Mesh route to the real host, with Caddy and its internal CA as
// the HTTPS stand-in for the mesh address: saved with the host's code and
// the controller key approved in the host's ledger, tested over HTTPS,
// reloaded by a new model, and loaded from a route setup link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "controller/routes/DeviceProbe.h"
#include "core/util/Text.h"
#include "core/util/URLEncoding.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/MissingService.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitUntil.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

class PrivateMeshRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/caddy", X_OK) != 0) VANTREL_SKIP_MISSING_SERVICE("caddy is not installed");
    const fs::path home = root_ / "host";
    host_ = ChildProcess::spawnCapturingAll(
        {VANTREL_EXECUTABLE}, {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                               "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_RUNTIME_DIR=" + home.string(),
                               "VANTREL_TOKEN_STORE_DIR=" + (home / "tokens").string(), "VANTREL_LOCAL_PORT=0",
                               "VANTREL_LOCAL_AUTHORIZATION_PORT=0", "VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR=1",
                               "DISPLAY=", "QT_QPA_PLATFORM=offscreen", "VANTREL_TRUSTED_PROXY_ADDRESSES=127.0.0.1"});
    ASSERT_TRUE(host_ && host_->waitForOutput("VANTREL_LOCAL_NETWORK_READY")) << host_->output();
    std::smatch match;
    const std::string out = host_->output();
    ASSERT_TRUE(std::regex_search(out, match, std::regex("VANTREL_LOCAL_NETWORK_READY port=([0-9]+)")));
    hostURL_ = "http://127.0.0.1:" + match[1].str();

    // Caddy terminates TLS with its own internal CA and forwards to the host.
    httpsPort_ = freePort();
    const fs::path caddyHome = root_ / "caddy";
    fs::create_directories(caddyHome);
    std::ofstream(caddyHome / "Caddyfile") << "{\n  admin off\n  skip_install_trust\n  auto_https disable_redirects\n"
                                           << "  storage file_system " << (caddyHome / "data").string() << "\n}\n"
                                           << "https://127.0.0.1:" << httpsPort_ << " {\n  tls internal\n"
                                           << "  reverse_proxy " << hostURL_.substr(7) << "\n}\n";
    caddy_ = ChildProcess::spawnCapturingAll(
        {"/usr/bin/caddy", "run", "--config", (caddyHome / "Caddyfile").string(), "--adapter", "caddyfile"},
        {"HOME=" + caddyHome.string(), "XDG_DATA_HOME=" + caddyHome.string(), "XDG_CONFIG_HOME=" + caddyHome.string()});
    ASSERT_TRUE(caddy_);
    caFile_ = caddyHome / "data" / "pki" / "authorities" / "local" / "root.crt";
    ASSERT_TRUE(test::waitUntil(
        "caddy's root certificate", [&] { return fs::exists(caFile_); }, std::chrono::seconds(10)))
        << caddy_->output();
    // Caddy serves a moment after it writes its root; it says nothing to wait on.
    usleep(300'000);
  }
  void TearDown() override {
    if (caddy_) caddy_->stop();
    if (host_) host_->stop();
  }

  std::string owner(const std::string& command) {
    return shellOutput(std::string(VANTREL_OWNER_TOOL) + " '" + (root_ / "host" / "tokens").string() + "' " + command);
  }

  // The host as the direct probe adopts it, with its code saved here.
  ProbedLegacyDevice adoptHost(ControllerHarness& h, const std::shared_ptr<HttpTransport>& transport) {
    // A host that has only just started on a loaded machine may miss the
    // probe's 2.5 s limit once.
    auto probed = runAsync(probeDevice(hostURL_, transport));
    for (int i = 0; i < 3 && !probed; ++i) probed = runAsync(probeDevice(hostURL_, transport));
    EXPECT_TRUE(probed) << probed.error().localizedDescription();
    if (!probed) return {};
    EXPECT_EQ(probed->proofState, VantrelLegacyHostProofState::proven);
    const std::string code(trimmedWhitespaceAndNewlines(owner("pairing-code")));
    EXPECT_EQ(code.size(), 8u) << code;
    (void)h.pairing.setString(std::string(VantrelAppModel::kLocalPairingCodePrefix) + probed->device.id, code);
    const LocalNetworkMac mac = localNetworkMac(*probed, hostURL_, "localhost", 0);
    h.onMain([&] { h.model().adoptProbedLocalMac(mac); });
    EXPECT_TRUE(h.model().selectedLocalMac());
    return *probed;
  }

  // Saves the Private Mesh route and proves it, the owner approving the
  // controller key for each new credential the host asks about.
  void saveAndProveRoute(ControllerHarness& h) {
    auto& model = h.model();
    ASSERT_TRUE(
        model.importSetupCode("vantrel://route?kind=private-mesh&url=" + percentEncodedQueryComponent(meshURL())));
    for (int i = 0; i < 2 && model.privateMeshRoutes().empty(); ++i) {
      h.await(model.saveDirectAccessRoute(DirectAccessRouteKind::privateMesh, std::nullopt));
      if (model.privateMeshRoutes().empty()) owner("approve");
    }
    ASSERT_EQ(model.privateMeshRoutes().size(), 1u) << model.lastMessage().value_or("");
    proveRoute(h);
  }
  // A model whose route clients trust Caddy's CA, with the host adopted and
  // its Private Mesh route saved and proven.
  ProbedLegacyDevice startWithProvenRoute(ControllerHarness& h) {
    auto transport =
        std::make_shared<CurlTransport>(test::httpRuntime(), CurlTransportOptions{caFile_.string(), nullptr});
    h.env["VANTREL_MAC_CONTROLLER_ROUTE_FILE"] = (root_ / "controller" / "routes.b64").string();
    h.routeTransport = transport;
    h.make();
    const auto probed = adoptHost(h, transport);
    if (!probed.device.id.empty()) saveAndProveRoute(h);
    return probed;
  }
  void proveRoute(ControllerHarness& h) {
    auto& model = h.model();
    for (int i = 0; i < 2; ++i) {
      h.await(model.testPrivateMeshRoute(std::nullopt));
      if (model.lastMessage() == "Private Mesh route is reachable over HTTPS.") return;
      owner("approve");
    }
    FAIL() << model.lastMessage().value_or("");
  }
  std::string meshURL() const { return "https://127.0.0.1:" + std::to_string(httpsPort_); }

  test::TemporaryFolder temporary_;
  fs::path root_ = temporary_.path();
  std::unique_ptr<ChildProcess> host_, caddy_;
  std::string hostURL_;
  int httpsPort_ = 0;
  fs::path caFile_;
};

TEST_F(PrivateMeshRouteTest, SavedTestedOverHTTPSAndReloaded) {
  auto transport =
      std::make_shared<CurlTransport>(test::httpRuntime(), CurlTransportOptions{caFile_.string(), nullptr});
  ControllerHarness h;
  const fs::path routeFile = root_ / "controller" / "routes.b64";
  h.env["VANTREL_MAC_CONTROLLER_ROUTE_FILE"] = routeFile.string();
  h.routeTransport = transport;  // route clients trust Caddy's CA
  auto& model = h.make();

  const auto probed = adoptHost(h, transport);
  ASSERT_FALSE(probed.device.id.empty());

  // A route code link fills the draft for the selected Mac.
  const std::string meshURL = this->meshURL();
  ASSERT_TRUE(model.importSetupCode("VANTREL://route?KIND=private-mesh&url=" + percentEncodedQueryComponent(meshURL)));
  EXPECT_EQ(model.privateMeshURLString(), meshURL);
  EXPECT_EQ(model.lastMessage(), "Private Mesh setup code loaded. Save the route while on the same Wi-Fi as the Mac.");

  // The first request puts the controller key in the host's ledger; the owner approves it.
  h.await(model.saveDirectAccessRoute(DirectAccessRouteKind::privateMesh, std::nullopt));
  if (model.routes().directInternetMacs().empty()) {
    EXPECT_NE(model.lastMessage().value_or("").find("Could not save Private Mesh route: "), std::string::npos);
    EXPECT_EQ(owner("approve"), "1\n");
    h.await(model.saveDirectAccessRoute(DirectAccessRouteKind::privateMesh, std::nullopt));
  }
  ASSERT_EQ(model.routes().directInternetMacs().size(), 1u) << model.lastMessage().value_or("");
  EXPECT_EQ(model.lastMessage(),
            "Private Mesh route saved. Use HTTPS to 127.0.0.1; never expose the plain local port.");
  struct stat info {};
  ASSERT_EQ(stat(routeFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The route's own token is a credential of its own the owner approves once.
  h.await(model.testPrivateMeshRoute(std::nullopt));
  if (model.lastMessage() != "Private Mesh route is reachable over HTTPS.") {
    EXPECT_NE(model.lastMessage().value_or("").find("Private Mesh route failed: "), std::string::npos);
    EXPECT_FALSE(model.routes().privateMeshVerification().provenRoute);
    EXPECT_EQ(owner("approve"), "1\n");
    h.await(model.testPrivateMeshRoute(std::nullopt));
  }
  EXPECT_EQ(model.lastMessage(), "Private Mesh route is reachable over HTTPS.");
  EXPECT_TRUE(model.routes().privateMeshVerification().isProven({probed.device.id, meshURL}));
  EXPECT_EQ(model.activeRouteLabel(), "Mesh");

  // A new model reads the route back, token included, and reaches the host.
  h.reset();
  auto& again = h.make();
  ASSERT_EQ(again.routes().directInternetMacs().size(), 1u);
  EXPECT_EQ(again.routes().directInternetMacs()[0].baseURLString, meshURL);
  const std::string updatedBefore = again.routes().directInternetMacs()[0].updatedAt;
  h.advance(std::chrono::seconds(1));
  h.await(again.testPrivateMeshRoute(again.routes().directInternetMacs()[0]));
  // Nothing is selected: the refreshed route is stored without a route message.
  EXPECT_EQ(again.lastMessage().value_or("").find("route"), std::string::npos) << again.lastMessage().value_or("");
  EXPECT_NE(again.routes().directInternetMacs()[0].updatedAt, updatedBefore);
  EXPECT_FALSE(again.routes().directInternetMacs()[0].tokenSecret.empty());
}

// Choosing the host: over the local network while it is listed, else over
// its saved route; a saved route that cannot be reached falls back to the
// same host nearby.
TEST_F(PrivateMeshRouteTest, RouteChoiceReadiesTheLocalNetworkTheSavedRouteAndTheFallback) {
  ControllerHarness h;
  const auto probed = startWithProvenRoute(h);
  ASSERT_FALSE(probed.device.id.empty());
  ASSERT_FALSE(HasFatalFailure());
  auto& model = h.model();
  const auto listed = model.discovery().localNetworkMacs();
  ASSERT_EQ(listed.size(), 1u);

  h.await(model.selectRoute(probed.device));
  EXPECT_EQ(model.selectedLocalMac()->device.id, probed.device.id);
  EXPECT_FALSE(model.selectedDirectMac());
  EXPECT_TRUE(model.selectedDeviceSnapshot()) << model.lastMessage().value_or("");
  EXPECT_EQ(model.stream().connectionPolicy(), VantrelConnectionPolicy::localOnly);
  EXPECT_EQ(h.defaults.getString("vantrel.connectionPolicy.v1"), "local_only");

  // Off the local network: the saved route is probed and proven.
  h.onMain([&] { model.discovery().localNetworkMacs.set({}); });
  h.await(model.selectRoute(probed.device));
  ASSERT_TRUE(model.selectedDirectMac()) << model.lastMessage().value_or("");
  EXPECT_FALSE(model.selectedLocalMac());
  EXPECT_FALSE(model.lastMessage()) << *model.lastMessage();
  EXPECT_TRUE(model.selectedDeviceSnapshot());
  EXPECT_EQ(model.activeRouteLabel(), "Mesh");
  EXPECT_EQ(model.stream().connectionPolicy(), VantrelConnectionPolicy::directPreferred);
  EXPECT_TRUE(model.routes().privateMeshVerification().isProven({probed.device.id, meshURL()}));

  // The mesh address stops answering while the host is nearby again.
  caddy_->stop();
  caddy_.reset();
  h.onMain([&] { model.discovery().localNetworkMacs.set(listed); });
  h.await(model.checkSavedRouteAvailability(model.privateMeshRoutes().at(0)));
  EXPECT_EQ(model.lastMessage(), "Private Mesh was unavailable; using Local Network for " + probed.device.name + ".");
  ASSERT_TRUE(model.selectedLocalMac());
  EXPECT_FALSE(model.selectedDirectMac());
  EXPECT_EQ(model.stream().connectionPolicy(), VantrelConnectionPolicy::localOnly);
}

// The security monitor, route upkeep and travel readiness through the saved
// route and the local network of the real host.
TEST_F(PrivateMeshRouteTest, SecurityMonitorRouteUpkeepAndReadiness) {
  ControllerHarness h;
  const auto probed = startWithProvenRoute(h);
  ASSERT_FALSE(probed.device.id.empty());
  ASSERT_FALSE(HasFatalFailure());
  auto& model = h.model();
  ASSERT_TRUE(model.selectedDirectMac());
  ASSERT_EQ(model.activeRouteLabel(), "Mesh");

  // Read, block and unblock through the saved route.
  h.await(model.refreshSecurityMonitor());
  ASSERT_EQ(model.lastMessage(), "Security monitor refreshed");
  ASSERT_TRUE(model.selectedDeviceSecurityAudit());
  ASSERT_TRUE(model.selectedDeviceSecurityAudit()->retention);
  EXPECT_FALSE(model.security().isSecurityMonitorRunning());
  auto blocked = [&](const std::string& address) {
    const auto audit = model.selectedDeviceSecurityAudit();
    const auto& blocks = audit->blocks;
    return std::any_of(blocks.begin(), blocks.end(), [&](const SecurityBlock& b) { return b.ipAddress == address; });
  };
  h.await(model.blockSecurityPeer("203.0.113.7", 3600));
  EXPECT_EQ(model.lastMessage(), "Blocked 203.0.113.7 temporarily");
  EXPECT_TRUE(blocked("203.0.113.7"));
  h.await(model.unblockSecurityPeer("203.0.113.7"));
  EXPECT_EQ(model.lastMessage(), "Unblocked 203.0.113.7");
  EXPECT_FALSE(blocked("203.0.113.7"));

  // With the screen's capture state unknown a change is conditional; the
  // host's retention moved after the controller read it, so the first try
  // is refused and the controller retries once against what it reads anew.
  model.security().systemScreenCaptureActive.set(std::nullopt);
  const SecurityRetentionPolicy before = *model.selectedDeviceSecurityAudit()->retention;
  auto route = model.controlRoute();
  ASSERT_TRUE(route);
  const std::int64_t movedMaxEvents = before.maxEvents + 1;
  auto moved = runAsync(route->api.setSecurityRetention(route->controllerToken, movedMaxEvents, std::nullopt));
  ASSERT_TRUE(moved) << ModelError(moved.error()).localizedDescription();
  const auto proposal = RetentionChangePolicy::nextPreset(before, RetentionControlAxis::retentionDays);
  ASSERT_TRUE(proposal && proposal->retentionDays);
  h.await(model.increaseSecurityRetention(RetentionControlAxis::retentionDays));
  EXPECT_EQ(model.lastMessage(), "Security log retention updated");
  const auto after = model.selectedDeviceSecurityAudit()->retention;
  ASSERT_TRUE(after);
  EXPECT_EQ(after->retentionDays, *proposal->retentionDays);
  EXPECT_EQ(after->maxEvents, movedMaxEvents);
  // A reduction while exposed is refused before anything is sent.
  h.await(model.updateSecurityRetention(std::nullopt, 1, std::nullopt));
  EXPECT_EQ(model.lastMessage(), "Use a trusted device to continue.");

  // Readiness: one row per route, the access plan first.
  h.await(model.runTravelReadinessCheck(std::nullopt));
  ASSERT_TRUE(model.routeChoice().travelReadinessReport());
  std::vector<std::string> titles;
  std::map<std::string, TravelReadinessStatus> status;
  for (const auto& check : model.routeChoice().travelReadinessReport()->checks) {
    titles.push_back(check.title);
    status[check.title] = check.status;
  }
  const std::vector<std::string> expected{"Access Plan",   "Local Network",   "Private Mesh",       "IPv6 Direct",
                                          "WebRTC Direct", "Direct Security", "Private Mesh Route", "Coordinator",
                                          "Policy",        "Device Trust"};
  EXPECT_EQ(titles, expected);
  EXPECT_EQ(status["Local Network"], TravelReadinessStatus::ready);
  EXPECT_EQ(status["Private Mesh Route"], TravelReadinessStatus::ready);
  EXPECT_EQ(status["Coordinator"], TravelReadinessStatus::blocked);
  EXPECT_EQ(status["Device Trust"], TravelReadinessStatus::ready);
  EXPECT_FALSE(model.routeChoice().isTravelReadinessRunning());

  // Rotation over the local network: the saved route gets the new token,
  // which the owner approves once before the route works again.
  const std::string oldSecret = model.privateMeshRoutes().at(0).tokenSecret;
  h.await(model.rotateDirectToken(std::nullopt));
  ASSERT_EQ(model.lastMessage(),
            "Direct token rotated. Other saved routes for this Mac were updated on this iPhone; other phones must "
            "re-save access from local Wi-Fi.");
  ASSERT_EQ(model.privateMeshRoutes().size(), 1u);
  EXPECT_NE(model.privateMeshRoutes()[0].tokenSecret, oldSecret);
  proveRoute(h);

  // Another controller rotates the token: the Mac refuses this one with 401
  // "invalid_direct_access_token", and the probe renews it over the local
  // network before it asks again.
  const std::string rotatedHere = model.privateMeshRoutes()[0].tokenSecret;
  {
    const auto local = model.discovery().localNetworkMacs().at(0);
    auto token = model.localPairingRequestToken(local, std::nullopt);
    ASSERT_TRUE(token);
    auto elsewhere = runAsync(model.makeRouteClient(hostURL_).rotateLocalDirectAccess(*token));
    ASSERT_TRUE(elsewhere) << ModelError(elsewhere.error()).localizedDescription();
  }
  h.await(model.testPrivateMeshRoute(std::nullopt));
  ASSERT_EQ(model.privateMeshRoutes().size(), 1u);
  EXPECT_NE(model.privateMeshRoutes()[0].tokenSecret, rotatedHere) << model.lastMessage().value_or("");
  proveRoute(h);

  // Revocation forgets every saved route of the Mac.
  const DirectInternetMac saved = model.privateMeshRoutes().at(0);
  h.await(model.revokeRouteAccess(saved));
  EXPECT_EQ(model.lastMessage(),
            "Route access revoked on the Mac. Saved Private Mesh routes must be created again from local Wi-Fi.");
  EXPECT_TRUE(model.routes().directInternetMacs().empty());
  EXPECT_FALSE(model.selectedDirectMac());

  // Saved again, then locked down from the security monitor: the host
  // revokes its token and this controller forgets the Mac's routes.
  h.onMain([&] { model.adoptProbedLocalMac(localNetworkMac(probed, hostURL_, "localhost", 0)); });
  saveAndProveRoute(h);
  ASSERT_FALSE(model.routes().directInternetMacs().empty());
  h.await(model.lockDownDirectAccess());
  EXPECT_EQ(model.lastMessage(), "Direct access locked down. The Mac token was revoked.");
  EXPECT_TRUE(model.routes().directInternetMacs().empty());
  EXPECT_FALSE(model.selectedDirectMac());
  EXPECT_EQ(model.activeRouteLabel(), "Local");
  EXPECT_EQ(model.privateMeshURLString(), "");
  h.reset();
  EXPECT_TRUE(h.make().routes().directInternetMacs().empty());
}

}  // namespace
}  // namespace vantrel::test
