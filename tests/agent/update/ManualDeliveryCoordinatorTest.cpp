#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/update/ManualDelivery.h"
#include "agent/update/UpdateErrors.h"
#include "core/concurrency/IoRuntime.h"
#include "tests/support/AsyncTest.h"

namespace vantrel {
namespace {

using Discovery = MacAgentManualDeliveryDiscovery;
using Observation = MacAgentUpdateOutcomeObservation;

const std::string kDeliveryManifestURL = "https://updates.vantrel.test/downloads/mac-agent/latest.json";

MacAgentUpdateManifest release(std::string downloadURL) {
  MacAgentUpdateManifest manifest;
  manifest.version = "1.5";
  manifest.build = "21";
  manifest.downloadURL = std::move(downloadURL);
  return manifest;
}

// A coordinator over a scripted check and a scripted series of observations
// (the last one repeats), read on a runtime of their own as in the agent.
class ManualDeliveryCoordinatorTest : public ::testing::Test {
 protected:
  ManualDeliveryCoordinatorTest() { background_.start(); }

  std::unique_ptr<MacAgentManualDeliveryCoordinating> coordinator() {
    return makeManualDeliveryCoordinator(
        kDeliveryManifestURL,
        [this]() -> asio::awaitable<MacAgentUpdateCheckResult> {
          ++checks;
          co_return result;
        },
        [this] {
          const std::size_t index = std::min(observed.fetch_add(1), observations.size() - 1);
          if (!observations[index]) throw MacAgentUpdateRefusal("The recovery lock is busy.");
          return *observations[index];
        },
        background_.executor());
  }

  Discovery discover() {
    auto subject = coordinator();
    return test::runAsync(subject->discover());
  }

  MacAgentUpdateCheckResult result;
  std::vector<std::optional<Observation>> observations{Observation::none()};
  std::atomic<std::size_t> observed{0};
  int checks = 0;

 private:
  IoRuntime background_{1, "test-observe"};
};

TEST_F(ManualDeliveryCoordinatorTest, ANewerReleaseIsAvailableAtItsValidatedAddress) {
  result = MacAgentUpdateCheckResult::available(release("https://updates.vantrel.test/d/Vantrel-1.5.dmg"));
  const Discovery discovery = discover();
  EXPECT_EQ(discovery.kind, Discovery::Kind::available);
  EXPECT_EQ(discovery.manifest, result.manifest);
  EXPECT_EQ(discovery.url, "https://updates.vantrel.test/d/Vantrel-1.5.dmg");
  EXPECT_EQ(observed, 2u);  // before the check and again after it
}

TEST_F(ManualDeliveryCoordinatorTest, ADownloadOffTheManifestsOriginIsRejected) {
  const std::pair<const char*, const char*> rows[] = {
      {"https://cdn.example/Vantrel-1.5.dmg", "The update download host is not trusted."},
      {"https://updates.vantrel.test:8443/Vantrel-1.5.dmg", "The update download must use HTTPS."},
      {"http://updates.vantrel.test/Vantrel-1.5.dmg", "The update download must use HTTPS."},
  };
  for (const auto& [url, text] : rows) {
    SCOPED_TRACE(url);
    result = MacAgentUpdateCheckResult::available(release(url));
    const Discovery discovery = discover();
    EXPECT_EQ(discovery.kind, Discovery::Kind::rejected);
    EXPECT_EQ(discovery.text, text);
  }
}

TEST_F(ManualDeliveryCoordinatorTest, UpToDateAndFailedCarryTheChecksWords) {
  result = MacAgentUpdateCheckResult::upToDate("1.4", "20");
  Discovery discovery = discover();
  EXPECT_EQ(discovery.kind, Discovery::Kind::upToDate);
  EXPECT_EQ(discovery.currentVersion, "1.4");
  EXPECT_EQ(discovery.currentBuild, "20");

  result = MacAgentUpdateCheckResult::failed("Update server returned HTTP 304.");
  discovery = discover();
  EXPECT_EQ(discovery.kind, Discovery::Kind::failed);
  EXPECT_EQ(discovery.text, "Update server returned HTTP 304.");
}

TEST_F(ManualDeliveryCoordinatorTest, ABlockingGateStopsDeliveryBeforeOrAfterTheCheck) {
  result = MacAgentUpdateCheckResult::available(release("https://updates.vantrel.test/d/Vantrel-1.5.dmg"));
  observations = {Observation::pending(std::string("tx-1"))};
  Discovery discovery = discover();
  EXPECT_EQ(discovery.kind, Discovery::Kind::blocked);
  EXPECT_EQ(discovery.gate, MacAgentManualDeliveryGate::blocked(Observation::pending(std::string("tx-1"))));
  EXPECT_EQ(checks, 0);

  // Recovery that begins while the check runs still blocks the offer.
  observed = 0;
  observations = {Observation::none(), Observation::pending(std::nullopt)};
  discovery = discover();
  EXPECT_EQ(discovery.kind, Discovery::Kind::blocked);
  EXPECT_EQ(checks, 1);

  observed = 0;
  observations = {std::nullopt};
  discovery = discover();
  EXPECT_EQ(discovery.kind, Discovery::Kind::blocked);
  EXPECT_EQ(discovery.gate, MacAgentManualDeliveryGate::unreadable("The recovery lock is busy."));
  EXPECT_EQ(gateMessage(discovery.gate, manualRecoveryTexts(VantrelMacAgentManualRecoveryContract::updateLogPath())),
            "The saved update recovery state could not be read: The recovery lock is busy. " +
                VantrelMacAgentManualRecoveryContract::recoveryLogHint());
}

}  // namespace
}  // namespace vantrel
