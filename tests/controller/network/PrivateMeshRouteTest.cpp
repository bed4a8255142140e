// A Private Mesh route to the real host, with Caddy and its internal CA as
// the HTTPS stand-in for the mesh address: saved with the host's code and
// the controller key approved in the host's ledger, tested over HTTPS,
// reloaded by a new model, and loaded from a route setup link.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "controller/routes/DeviceProbe.h"
#include "core/util/Text.h"
#include "core/util/URLEncoding.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MissingService.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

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
    for (int i = 0; i < 100 && !fs::exists(caFile_); ++i) usleep(100'000);
    ASSERT_TRUE(fs::exists(caFile_)) << caddy_->output();
    usleep(300'000);
  }
  void TearDown() override {
    if (caddy_) caddy_->stop();
    if (host_) host_->stop();
  }

  std::string owner(const std::string& command) {
    return shellOutput(std::string(VANTREL_OWNER_TOOL) + " '" + (root_ / "host" / "tokens").string() + "' " + command);
  }

  test::TemporaryFolder temporary_;
  fs::path root_ = temporary_.path();
  std::unique_ptr<ChildProcess> host_, caddy_;
  std::string hostURL_;
  int httpsPort_ = 0;
  fs::path caFile_;
};

TEST_F(PrivateMeshRouteTest, SavedTestedOverHTTPSAndReloaded) {
  auto transport = std::make_shared<CurlTransport>(CurlTransportOptions{caFile_.string(), nullptr});
  ControllerHarness h;
  const fs::path routeFile = root_ / "controller" / "routes.b64";
  h.env["VANTREL_MAC_CONTROLLER_ROUTE_FILE"] = routeFile.string();
  h.routeTransport = transport;  // route clients trust Caddy's CA
  auto& model = h.make();

  // The host as the direct probe adopts it, with its code saved here.
  auto probed = runAsync(probeDevice(hostURL_, transport));
  ASSERT_TRUE(probed) << probed.error().localizedDescription();
  ASSERT_EQ(probed->proofState, VantrelLegacyHostProofState::proven);
  const std::string code(trimmedWhitespaceAndNewlines(owner("pairing-code")));
  ASSERT_EQ(code.size(), 8u) << code;
  (void)h.pairing.setString(std::string(VantrelAppModel::kLocalPairingCodePrefix) + probed->device.id, code);
  const LocalNetworkMac mac = localNetworkMac(*probed, hostURL_, "localhost", 0);
  h.onMain([&] { model.adoptProbedLocalMac(mac); });
  ASSERT_TRUE(model.selectedLocalMac());

  // A route code link fills the draft for the selected Mac.
  const std::string meshURL = "https://127.0.0.1:" + std::to_string(httpsPort_);
  ASSERT_TRUE(model.importSetupCode("VANTREL://route?KIND=private-mesh&url=" + percentEncodedQueryComponent(meshURL)));
  EXPECT_EQ(model.privateMeshURLString(), meshURL);
  EXPECT_EQ(model.lastMessage(), "Private Mesh setup code loaded. Save the route while on the same Wi-Fi as the Mac.");

  // The first request puts the controller key in the host's ledger; the owner approves it.
  h.await(model.saveDirectAccessRoute(DirectAccessRouteKind::privateMesh, std::nullopt));
  if (model.directInternetMacs().empty()) {
    EXPECT_NE(model.lastMessage().value_or("").find("Could not save Private Mesh route: "), std::string::npos);
    EXPECT_EQ(owner("approve"), "1\n");
    h.await(model.saveDirectAccessRoute(DirectAccessRouteKind::privateMesh, std::nullopt));
  }
  ASSERT_EQ(model.directInternetMacs().size(), 1u) << model.lastMessage().value_or("");
  EXPECT_EQ(model.lastMessage(),
            "Private Mesh route saved. Use HTTPS to 127.0.0.1; never expose the plain local port.");
  struct stat info {};
  ASSERT_EQ(stat(routeFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The route's own token is a credential of its own the owner approves once.
  h.await(model.testPrivateMeshRoute(std::nullopt));
  if (model.lastMessage() != "Private Mesh route is reachable over HTTPS.") {
    EXPECT_NE(model.lastMessage().value_or("").find("Private Mesh route failed: "), std::string::npos);
    EXPECT_FALSE(model.privateMeshVerification().provenRoute);
    EXPECT_EQ(owner("approve"), "1\n");
    h.await(model.testPrivateMeshRoute(std::nullopt));
  }
  EXPECT_EQ(model.lastMessage(), "Private Mesh route is reachable over HTTPS.");
  EXPECT_TRUE(model.privateMeshVerification().isProven({probed->device.id, meshURL}));
  EXPECT_EQ(model.activeRouteLabel(), "Mesh");

  // A new model reads the route back, token included, and reaches the host.
  h.reset();
  auto& again = h.make();
  ASSERT_EQ(again.directInternetMacs().size(), 1u);
  EXPECT_EQ(again.directInternetMacs()[0].baseURLString, meshURL);
  const std::string updatedBefore = again.directInternetMacs()[0].updatedAt;
  h.advance(std::chrono::seconds(1));
  h.await(again.testPrivateMeshRoute(again.directInternetMacs()[0]));
  // Nothing is selected: the refreshed route is stored without a route message.
  EXPECT_EQ(again.lastMessage().value_or("").find("route"), std::string::npos) << again.lastMessage().value_or("");
  EXPECT_NE(again.directInternetMacs()[0].updatedAt, updatedBefore);
  EXPECT_FALSE(again.directInternetMacs()[0].tokenSecret.empty());
}

}  // namespace
}  // namespace vantrel::test
