// Local discovery in the model: a stand-in host behind the fake DNS-SD
// browser, the 2 s removal debounce with its re-probe, the own-Mac filter,
// discovery errors, the watchdog and the switch.
#include <gtest/gtest.h>

#include "core/identity/DeviceIdentity.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/support/FakeControlPlane.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = &h_.make();
    h_.onMain([&] { model_->bootstrap(); });
    ASSERT_TRUE(h_.browser && h_.browser->running());
  }

  // A host record whose id is bound to `key`, answered without a proof.
  void standInAnswers(const std::string& key, int times, std::string name = "Stand-in") {
    Device device;
    device.id = localMacDeviceId(key);
    device.ownerId = "local-owner";
    device.name = std::move(name);
    device.platform = "macos";
    device.publicKey = key;
    device.status = "online";
    device.createdAt = device.updatedAt = "2026-01-01T00:00:00Z";
    for (int i = 0; i < times; ++i) {
      host_.enqueue("GET", "/v1/local/device", CannedReply::json(200, *json::encode(DeviceResponse{device, {}})));
    }
  }
  void announce(const std::string& name = "Stand-in") {
    BrowsedService service{name, "_vantrel._tcp", "local"};
    h_.browser->announce(service);
    h_.browser->answerResolve({service, "stand-in.local.", {"127.0.0.1"}, host_.port(), std::nullopt});
  }
  bool listed() {
    return h_.runUntil([&] { return !model_->localNetworkMacs().empty(); }, 5s);
  }

  FakeControlPlane host_;
  ControllerHarness h_;
  VantrelAppModel* model_ = nullptr;
};

TEST_F(DiscoveryTest, AHostWithoutProofIsListedForAnUpdateAndDroppedAfterTheDebounce) {
  standInAnswers(DeviceIdentity::generate().publicKeyBase64URL(), 1);
  announce();
  ASSERT_TRUE(listed());
  const LocalNetworkMac mac = model_->localNetworkMacs()[0];
  EXPECT_EQ(mac.legacyProofState, VantrelLegacyHostProofState::updateRequired);
  EXPECT_EQ(mac.hostName, "stand-in.local");
  EXPECT_EQ(mac.baseURL, "http://127.0.0.1:" + std::to_string(host_.port()));
  EXPECT_FALSE(mac.localAuthorizationV2URL);

  // Gone from the network: still listed while the debounce runs, then the
  // re-probe fails (the stand-in no longer answers) and it is dropped quietly.
  h_.browser->withdraw({"Stand-in", "_vantrel._tcp", "local"});
  h_.poll();
  h_.advance(1900ms);
  EXPECT_EQ(model_->localNetworkMacs().size(), 1u);
  h_.advance(200ms);
  EXPECT_TRUE(h_.runUntil([&] { return model_->localNetworkMacs().empty(); }, 5s));
  EXPECT_FALSE(model_->lastMessage());
}

TEST_F(DiscoveryTest, ReconcilingAfterAnAccountChangeKeepsTheHostsBonjourListed) {
  standInAnswers(DeviceIdentity::generate().publicKeyBase64URL(), 1);
  announce();
  ASSERT_TRUE(listed());
  h_.onMain([&] { model_->signOutAccount(); });
  EXPECT_EQ(model_->localNetworkMacs().size(), 1u);
}

TEST_F(DiscoveryTest, AServiceThatComesBackWithinTheDebounceIsNeverDropped) {
  const std::string key = DeviceIdentity::generate().publicKeyBase64URL();
  standInAnswers(key, 2);
  announce();
  ASSERT_TRUE(listed());
  h_.browser->withdraw({"Stand-in", "_vantrel._tcp", "local"});
  h_.poll();
  h_.advance(1s);
  announce();
  EXPECT_TRUE(h_.runUntil([&] { return host_.requestsTo("GET", "/v1/local/device").size() == 2; }, 5s));
  h_.advance(3s);
  h_.poll();
  EXPECT_EQ(model_->localNetworkMacs().size(), 1u);
}

TEST_F(DiscoveryTest, TheControllersOwnMacIsNeverListed) {
  standInAnswers(*model_->controllerPublicKeyBase64URL(), 1, "This Controller");
  announce("This Controller");
  EXPECT_TRUE(h_.runUntil([&] { return host_.requestsTo("GET", "/v1/local/device").size() == 1; }, 5s));
  h_.runUntil([] { return false; }, 200ms);
  EXPECT_TRUE(model_->localNetworkMacs().empty());
}

TEST_F(DiscoveryTest, ErrorsAreShownOnlyWhileNothingIsVisibleAndRestartTheBrowser) {
  h_.browser->failBrowse("Daemon not running");
  h_.poll();
  EXPECT_EQ(model_->lastMessage(), "Local discovery unavailable: Daemon not running");
  const int before = h_.browsersMade;
  h_.advance(1s);
  EXPECT_EQ(h_.browsersMade, before + 1);  // nothing visible a second later: restarted

  standInAnswers(DeviceIdentity::generate().publicKeyBase64URL(), 1);
  announce();
  ASSERT_TRUE(listed());
  model_->lastMessage.set("Could not inspect local Mac Old: gone");
  h_.browser->failResolve({"Other", "_vantrel._tcp", "local"}, "Timed out");
  h_.poll();
  EXPECT_FALSE(model_->lastMessage());  // a per-service failure is hidden, and clears an older one
}

TEST_F(DiscoveryTest, TheWatchdogRestartsAQuietBrowserAndTheSwitchStopsEverything) {
  const int before = h_.browsersMade;
  h_.advance(3s);  // the last event lies in the distant past: probe, then restart
  // The probe's lookup runs on a thread of its own, polled on the model's
  // clock: the clock follows real time until it ends.
  EXPECT_TRUE(h_.tickUntil([&] { return h_.browsersMade == before + 1; }, 15s));

  h_.onMain([&] { model_->setLocalNetworkDiscoveryEnabled(false); });
  EXPECT_FALSE(model_->localNetworkBrowserRunning());
  EXPECT_EQ(h_.defaults.getBool("vantrel.localNetwork.enabled.v1"), false);
  const int after = h_.browsersMade;
  h_.advance(10s);
  EXPECT_EQ(h_.browsersMade, after);
  h_.onMain([&] { model_->setLocalNetworkDiscoveryEnabled(true); });
  EXPECT_TRUE(model_->localNetworkBrowserRunning());
}

}  // namespace
}  // namespace vantrel::test
