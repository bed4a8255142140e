// The shipped program's controller side finding the real host over Avahi,
// inside a private network namespace (with-avahi.sh): the host is proven by
// its key and listed with its version-2 endpoint, dropped after the
// debounce when it stops, listed again when it restarts; a stand-in whose
// proof is signed by another key is never listed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "core/encoding/Base64.h"
#include "core/identity/DeviceIdentity.h"
#include "core/model/Devices.h"
#include "core/model/LegacyIdentityProof.h"
#include "platform/discovery/ServiceAdvertiser.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeControlPlane.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

bool inNamespace() { return std::getenv("VANTREL_IN_AVAHI_NAMESPACE") != nullptr; }

std::vector<std::string> environmentFor(const fs::path& home, bool bonjour) {
  std::vector<std::string> env{"HOME=" + home.string(),
                               "XDG_DATA_HOME=" + (home / "data").string(),
                               "XDG_CONFIG_HOME=" + (home / "config").string(),
                               "XDG_RUNTIME_DIR=" + home.string(),
                               "VANTREL_TOKEN_STORE_DIR=" + (home / "tokens").string(),
                               "VANTREL_LOCAL_PORT=0",
                               "VANTREL_LOCAL_AUTHORIZATION_PORT=0",
                               "VANTREL_API_URL=http://127.0.0.1:9",
                               "DISPLAY=",
                               "QT_QPA_PLATFORM=offscreen"};
  if (!bonjour) env.push_back("VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR=1");
  return env;
}

class ControllerDiscoveryNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inNamespace()) GTEST_SKIP() << "runs inside with-avahi.sh";
    char pattern[] = "/tmp/vantrel-controller-net-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "host");
    fs::create_directories(root_ / "controller");
  }
  void TearDown() override {
    if (controller_) controller_->stop();
    if (host_) host_->stop();
    if (!root_.empty()) fs::remove_all(root_);
  }

  std::unique_ptr<ChildProcess> startHost() {
    auto host = ChildProcess::spawnCapturingAll({VANTREL_EXECUTABLE}, environmentFor(root_ / "host", true));
    EXPECT_TRUE(host && host->waitForOutput("VANTREL_LOCAL_NETWORK_READY")) << (host ? host->output() : "");
    return host;
  }
  // Waits for `text` to appear after `mark` in the controller's output.
  bool waitAfter(std::size_t mark, const std::string& text, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (controller_->output().find(text, mark) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      controller_->waitForOutput("\x01 nothing prints this", std::chrono::milliseconds(200));
    }
    return true;
  }
  std::string hostDeviceId() {
    std::smatch match;
    const std::string out = controller_->output();
    if (!std::regex_search(out, match, std::regex("VANTREL_CONTROLLER_MAC id=(local-mac-[0-9a-f]+) "))) return {};
    return match[1].str();
  }

  fs::path root_;
  std::unique_ptr<ChildProcess> host_;
  std::unique_ptr<ChildProcess> controller_;
};

TEST_F(ControllerDiscoveryNetworkTest, FindsProvesDropsAndFindsTheRealHostAgain) {
  // A stand-in announced beside it whose proof is made with another key.
  FakeControlPlane impostor;
  const DeviceIdentity real = DeviceIdentity::generate(), other = DeviceIdentity::generate();
  Device device;
  device.id = localMacDeviceId(real.publicKeyBase64URL());
  device.ownerId = "local-owner";
  device.name = "Impostor";
  device.platform = "macos";
  device.publicKey = real.publicKeyBase64URL();
  device.status = "online";
  device.createdAt = device.updatedAt = "2026-01-01T00:00:00Z";
  const std::string challenge(43, 'A');
  auto signature = other.sign(legacyIdentityProofTranscript(challenge, device.id, device.publicKey));
  ASSERT_TRUE(signature);
  DeviceResponse forged{device, VantrelLegacyLocalDeviceIdentityProof{challenge, base64URLEncodedString(*signature)}};
  for (int i = 0; i < 50; ++i) {
    impostor.enqueue("GET", "/v1/local/device", CannedReply::json(200, *json::encode(forged)));
  }
  auto advertiser = makeAvahiServiceAdvertiser();
  ASSERT_TRUE(advertiser);
  advertiser->advertise({"Impostor", "_vantrel._tcp", impostor.port(), {{"version", "1"}, {"platform", "macos"}}});

  host_ = startHost();
  controller_ = ChildProcess::spawnCapturingAll({VANTREL_EXECUTABLE, "--show-controller-window"},
                                                environmentFor(root_ / "controller", false));
  ASSERT_TRUE(controller_);
  ASSERT_TRUE(controller_->waitForOutput("VANTREL_CONTROLLER_READY")) << controller_->output();
  ASSERT_TRUE(controller_->waitForOutput("proof=proven v2=http://", std::chrono::seconds(20))) << controller_->output();
  const std::string id = hostDeviceId();
  ASSERT_FALSE(id.empty());
  // The stand-in was probed and refused, never listed. (Its failure line is
  // shown only while no Mac is visible, so the order decides whether it is.)
  const auto probeDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (impostor.requestsTo("GET", "/v1/local/device").empty() && std::chrono::steady_clock::now() < probeDeadline) {
    controller_->waitForOutput("\x01 nothing prints this", std::chrono::milliseconds(200));
  }
  controller_->waitForOutput("\x01 nothing prints this", std::chrono::milliseconds(500));
  EXPECT_EQ(controller_->output().find("name=Impostor"), std::string::npos);
  // Every probe sends a fresh canonical challenge.
  auto probes = impostor.requestsTo("GET", "/v1/local/device");
  ASSERT_FALSE(probes.empty());
  EXPECT_EQ(probes[0].queryItem("challenge").value_or("").size(), 43u);

  // The host stops: its Mac goes after the 2 s debounce (and a failed re-probe).
  const std::size_t before = controller_->output().size();
  const auto stoppedAt = std::chrono::steady_clock::now();
  host_->stop();
  ASSERT_TRUE(waitAfter(before, "VANTREL_CONTROLLER_MACS count=0", std::chrono::seconds(20))) << controller_->output();
  EXPECT_GE(std::chrono::steady_clock::now() - stoppedAt, std::chrono::milliseconds(1900));

  // It comes back under the same identity.
  const std::size_t mark = controller_->output().size();
  host_ = startHost();
  EXPECT_TRUE(waitAfter(mark, "VANTREL_CONTROLLER_MAC id=" + id, std::chrono::seconds(20))) << controller_->output();
  advertiser->withdraw();
}

}  // namespace
}  // namespace vantrel::test
