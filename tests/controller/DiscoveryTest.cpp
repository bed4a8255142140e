// Local discovery as the assembled model runs it: a stand-in host behind the
// fake DNS-SD browser kept through an account change, and the watchdog's
// probe through the dns-sd fallback, then the switch.
#include <gtest/gtest.h>

#include "core/identity/DeviceIdentity.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/controller/StandInLocalHost.h"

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

  void standInAnswers(const std::string& key, int times) { test::standInAnswers(host_, key, times); }
  void announce() { announceStandIn(*h_.browser, host_.port()); }
  bool listed() {
    return h_.runUntil([&] { return !model_->discovery().localNetworkMacs().empty(); }, 5s);
  }

  FakeControlPlane host_;
  ControllerHarness h_;
  VantrelAppModel* model_ = nullptr;
};

TEST_F(DiscoveryTest, ReconcilingAfterAnAccountChangeKeepsTheHostsBonjourListed) {
  standInAnswers(DeviceIdentity::generate().publicKeyBase64URL(), 1);
  announce();
  ASSERT_TRUE(listed());
  h_.onMain([&] { model_->account().signOutAccount(); });
  EXPECT_EQ(model_->discovery().localNetworkMacs().size(), 1u);
}

TEST_F(DiscoveryTest, TheWatchdogProbesThroughDnsSdRestartsAQuietBrowserAndTheSwitchStopsEverything) {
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
