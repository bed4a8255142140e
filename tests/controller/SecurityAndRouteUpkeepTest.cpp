// The security monitor's, route upkeep's and readiness report's answers that
// need no host: refusals decided before any request, the removal of one
// saved route, and the rows of a report for a Mac that is nowhere in reach.
#include <gtest/gtest.h>

#include "tests/controller/ControllerHarness.h"

namespace vantrel::test {
namespace {

const std::string kUpkeepToken(43, 'T');

DirectInternetMac savedRoute(DirectAccessRouteKind kind) {
  Device device;
  device.id = "local-mac-1";
  device.name = "Studio";
  device.publicKey = "key-local-mac-1";
  device.status = "online";
  return DirectInternetMac{
      device, "https://studio.example.ts.net",  kUpkeepToken, "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:00.000Z",
      kind,   DirectAccessHostProtocol::localV2};
}

SecurityAuditResponse auditWith(std::optional<SecurityRetentionPolicy> retention) {
  SecurityAuditResponse audit;
  audit.generatedAt = "2026-01-01T00:00:00.000Z";
  audit.retention = retention;
  return audit;
}

// Each case runs on a model whose selected Mac is reachable by no route, so
// a case that got as far as a request would fail with a route error instead.
struct RefusalCase {
  const char* name;
  std::optional<SecurityRetentionPolicy> stored;  // absent: no audit stored
  std::function<asio::awaitable<void>(VantrelAppModel&)> run;
  const char* message;
};

class SecurityRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SecurityRefusalTest, RefusesBeforeAnyRequest) {
  const auto& c = GetParam();
  ControllerHarness h;
  auto& model = h.make();
  model.selectedDevice.set(savedRoute(DirectAccessRouteKind::privateMesh).device);
  model.security().systemScreenCaptureActive.set(std::nullopt);
  if (c.stored) {
    model.security().securityAuditDeviceID.set("local-mac-1");
    model.security().securityAuditResponse.set(auditWith(c.stored));
  }
  h.await(c.run(model));
  EXPECT_EQ(model.lastMessage(), c.message);
  EXPECT_FALSE(model.security().isSecurityMonitorRunning());
}

const SecurityRetentionPolicy kTop{5000, 180};
const SecurityRetentionPolicy kMiddle{800, 90};

INSTANTIATE_TEST_SUITE_P(
    Cases, SecurityRefusalTest,
    ::testing::Values(
        RefusalCase{"IncreaseBeforeAnyAudit", std::nullopt,
                    [](VantrelAppModel& m) { return m.increaseSecurityRetention(RetentionControlAxis::retentionDays); },
                    "Use a trusted device to continue."},
        RefusalCase{"IncreaseDaysAtTop", kTop,
                    [](VantrelAppModel& m) { return m.increaseSecurityRetention(RetentionControlAxis::retentionDays); },
                    "No further increase is available."},
        RefusalCase{"IncreaseEventsAtTop", kTop,
                    [](VantrelAppModel& m) { return m.increaseSecurityRetention(RetentionControlAxis::maxEvents); },
                    "No further increase is available."},
        RefusalCase{"ReductionWhileExposed", kMiddle,
                    [](VantrelAppModel& m) { return m.updateSecurityRetention(std::nullopt, 30, std::nullopt); },
                    "Use a trusted device to continue."},
        RefusalCase{"RotationWithoutSavedRoute", std::nullopt,
                    [](VantrelAppModel& m) { return m.rotateDirectToken(std::nullopt); },
                    "Save a Private Mesh route before rotating its token."},
        RefusalCase{
            "RevocationAwayFromTheMac", std::nullopt,
            [](VantrelAppModel& m) { return m.revokeRouteAccess(savedRoute(DirectAccessRouteKind::privateMesh)); },
            "Direct access can only be revoked while this iPhone is on the same Wi-Fi as the Mac."}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(SavedRouteUpkeepTest, RotationNeedsTheMacOnTheLocalNetwork) {
  ControllerHarness h;
  auto& model = h.make();
  model.storeSavedRoute(savedRoute(DirectAccessRouteKind::privateMesh));
  model.selectedDevice.set(savedRoute(DirectAccessRouteKind::privateMesh).device);
  h.await(model.rotateDirectToken(std::nullopt));
  EXPECT_EQ(model.lastMessage(), "Token rotation must be done while this iPhone is on the same Wi-Fi as the Mac.");
  EXPECT_FALSE(model.routes().isDirectAccessMutationRunning());
  EXPECT_EQ(model.routes().directInternetMacs().at(0).tokenSecret, kUpkeepToken);
}

TEST(SavedRouteUpkeepTest, RemovingOneRouteKeepsTheMacsOthers) {
  struct Case {
    DirectAccessRouteKind kind;
    const char* message;
  };
  const Case cases[] = {
      {DirectAccessRouteKind::privateMesh, "Private Mesh route removed from this iPhone."},
      {DirectAccessRouteKind::directInternet, "Retired Direct Route route removed from this iPhone."},
  };
  for (const auto& c : cases) {
    ControllerHarness h;
    auto& model = h.make();
    model.storeSavedRoute(savedRoute(DirectAccessRouteKind::privateMesh));
    model.storeSavedRoute(savedRoute(DirectAccessRouteKind::integratedWireGuard));
    model.storeSavedRoute(savedRoute(DirectAccessRouteKind::directInternet));
    model.selectedDirectMac.set(savedRoute(c.kind));
    model.activeRouteLabel.set("Mesh");
    model.removeSavedRoute(savedRoute(c.kind));
    EXPECT_EQ(model.lastMessage(), c.message);
    EXPECT_EQ(model.routes().directInternetMacs().size(), 2u);
    EXPECT_FALSE(model.savedRoute("local-mac-1", c.kind));
    EXPECT_TRUE(model.savedRoute("local-mac-1", DirectAccessRouteKind::integratedWireGuard));
    EXPECT_FALSE(model.selectedDirectMac());
    EXPECT_EQ(model.activeRouteLabel(), "Local");
  }
}

TEST(TravelReadinessTest, AMacOutOfReachGivesUntestedRowsAndNoTrustRowWithoutADevice) {
  struct Case {
    VantrelConnectionPolicy policy;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {VantrelConnectionPolicy::directPreferred,
       {"Access Plan", "Local Network", "Direct Setup Scan", "Private Mesh Route", "Coordinator", "Policy"}},
      {VantrelConnectionPolicy::localOnly,
       {"Access Plan", "Local Network", "Direct Setup Scan", "Private Mesh Route", "Policy"}},
  };
  for (const auto& c : cases) {
    ControllerHarness h;
    auto& model = h.make();
    model.stream().connectionPolicy.set(c.policy);
    h.await(model.runTravelReadinessCheck(std::nullopt));
    ASSERT_TRUE(model.routeChoice().travelReadinessReport());
    std::vector<std::string> titles;
    for (const auto& check : model.routeChoice().travelReadinessReport()->checks) titles.push_back(check.title);
    EXPECT_EQ(titles, c.titles);
    const auto& checks = model.routeChoice().travelReadinessReport()->checks;
    EXPECT_EQ(checks[1].status, TravelReadinessStatus::untested);
    EXPECT_EQ(checks[2].status, TravelReadinessStatus::untested);
    EXPECT_NE(model.routeChoice().travelReadinessReport()->title, "Ready");
    EXPECT_FALSE(model.routeChoice().isTravelReadinessRunning());
  }
}

}  // namespace
}  // namespace vantrel::test
