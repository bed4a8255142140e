#include <gtest/gtest.h>

#include <unordered_set>

#include "controller/screens/ControllerStatusTexts.h"
#include "controller/screens/RouteSectionsPresenter.h"
#include "controller/screens/RouteTargets.h"
#include "tests/controller/ScreenFixtures.h"

namespace vantrel {
namespace {

using test::localMac;
using test::savedRoute;

TEST(RouteSelectionTargetTest, IsIdentifiedByDeviceAndRouteKindAlone) {
  auto mesh = savedRoute("mac-1", "Studio", DirectAccessRouteKind::privateMesh);
  auto meshElsewhere = mesh;
  meshElsewhere.baseURLString = "https://other.example.ts.net";
  meshElsewhere.tokenSecret = "another-token";
  auto tunnel = savedRoute("mac-1", "Studio", DirectAccessRouteKind::integratedWireGuard);
  const auto local = RouteSelectionTarget::local(localMac("mac-1", "Studio"));

  EXPECT_EQ(local.id(), "local:mac-1");
  EXPECT_EQ(RouteSelectionTarget::direct(mesh).id(), "direct:mac-1:private-mesh");
  EXPECT_EQ(RouteSelectionTarget::direct(tunnel).id(), "direct:mac-1:integrated-wireguard");
  EXPECT_EQ(RouteSelectionTarget::direct(savedRoute("mac-1", "S", DirectAccessRouteKind::directInternet)).id(),
            "direct:mac-1:direct-internet");

  EXPECT_EQ(RouteSelectionTarget::direct(mesh), RouteSelectionTarget::direct(meshElsewhere));
  EXPECT_NE(RouteSelectionTarget::direct(mesh), RouteSelectionTarget::direct(tunnel));
  EXPECT_NE(local, RouteSelectionTarget::direct(mesh));
  std::unordered_set<RouteSelectionTarget> set{RouteSelectionTarget::direct(mesh),
                                               RouteSelectionTarget::direct(meshElsewhere), local};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(local.device().name, "Studio");
  EXPECT_TRUE(local.isLocal());
}

TEST(RouteKindPresentationTest, NamesEachKindsLook) {
  const struct {
    ConnectionRouteKind kind;
    const char *title, *detail, *symbol, *colour, *subtitle;
  } routes[] = {
      {ConnectionRouteKind::localNetwork, "Local Network", "same Wi-Fi direct", "wifi", "accentGreen",
       "Same-account computers on this Wi-Fi. Direct, low-latency control."},
      {ConnectionRouteKind::privateMesh, "Private Mesh", "private encrypted mesh",
       "point.3.connected.trianglepath.dotted", "accentPurple",
       "Private encrypted mesh HTTPS. No public router ports."},
      {ConnectionRouteKind::vpsRelay, "Relay Disabled", "not offered", "network.slash", "secondaryText",
       "Hosted relay is not offered."},
  };
  for (const auto& r : routes) {
    const auto p = routeKindPresentation(r.kind);
    EXPECT_EQ(p.title, r.title);
    EXPECT_EQ(p.detail, r.detail);
    EXPECT_EQ(p.systemImage, r.symbol);
    EXPECT_EQ(p.colour, r.colour);
    EXPECT_EQ(p.subtitle, r.subtitle);
  }
  const struct {
    DirectAccessRouteKind kind;
    const char *title, *badge, *symbol, *colour;
  } kinds[] = {
      {DirectAccessRouteKind::directInternet, "Retired Direct Route", "retired", "xmark.shield", "accentAmber"},
      {DirectAccessRouteKind::integratedWireGuard, "Built-in Secure Tunnel", "secure tunnel",
       "shield.lefthalf.filled.badge.checkmark", "secureTunnelBlue"},
      {DirectAccessRouteKind::privateMesh, "Private Mesh", "mesh", "point.3.connected.trianglepath.dotted",
       "accentPurple"},
  };
  for (const auto& k : kinds) {
    const auto p = directRouteKindPresentation(k.kind);
    EXPECT_EQ(p.title, k.title);
    EXPECT_EQ(p.badge, k.badge);
    EXPECT_EQ(p.systemImage, k.symbol);
    EXPECT_EQ(p.colour, k.colour);
  }
}

TEST(LocalMacRowTest, ShowsUpdateAndPermissionNeedsInOrange) {
  const struct {
    bool proven;
    bool missing;
    const char *symbol, *colour, *status;
    bool updateLine;
    const char* label;
  } cases[] = {
      {false, true, "exclamationmark.triangle.fill", "orange", "update required", true,
       "Nearby Mac Studio, update required, Update Vantrel on this Host, Needs Screen Recording and Accessibility"},
      {true, true, "exclamationmark.triangle.fill", "orange", "setup", false,
       "Nearby Mac Studio, setup, Needs Screen Recording and Accessibility"},
      {true, false, "wifi", "accentGreen", "local", false, "Nearby Mac Studio, local"},
  };
  for (const auto& c : cases) {
    auto mac = localMac("mac-1", "Studio", c.proven);
    if (c.missing) test::withMissingPermissions(mac.device);
    const LocalMacRow row = localMacRow(mac);
    EXPECT_EQ(row.systemImage, c.symbol) << c.label;
    EXPECT_EQ(row.colour, c.colour) << c.label;
    EXPECT_EQ(row.statusWord, c.status) << c.label;
    EXPECT_EQ(row.updateLine.has_value(), c.updateLine) << c.label;
    EXPECT_EQ(row.accessibilityLabel, c.label);
    if (c.missing) {
      EXPECT_EQ(row.permissionsLine, "Needs Screen Recording and Accessibility");
      EXPECT_EQ(row.detail,
                "Studio needs Screen Recording and Accessibility before Vantrel can start a live session. Open "
                "Vantrel on that Mac and finish Mac setup.");
    } else {
      EXPECT_FALSE(row.permissionsLine);
      EXPECT_EQ(row.detail, "studio.local:57852");
    }
  }
}

// Two hosts of one name differ by their port alone; the row of the one this
// controller paired with says so, unless a fault outranks it.
TEST(LocalMacRowTest, APairedHostSaysSoUnlessItNeedsAttention) {
  auto mac = localMac("mac-1", "Studio", true);
  const LocalMacRow paired = localMacRow(mac, true);
  EXPECT_EQ(paired.statusWord, "paired");
  EXPECT_EQ(paired.accessibilityLabel, "Nearby Mac Studio, local, paired");
  EXPECT_EQ(localMacRow(mac).statusWord, "local");
  test::withMissingPermissions(mac.device);
  EXPECT_EQ(localMacRow(mac, true).statusWord, "setup");

  LocalRouteSectionState state;
  state.macs = {localMac("mac-1", "Studio", true), localMac("mac-2", "Studio", true)};
  state.pairedDeviceIds = {"mac-2"};
  const LocalRouteSection section = localRouteSection(state);
  ASSERT_EQ(section.rows.size(), 2u);
  EXPECT_EQ(section.rows[0].row.statusWord, "local");
  EXPECT_EQ(section.rows[1].row.statusWord, "paired");
}

TEST(HiddenAndSavedRouteRowsTest, ReadTheirRecords) {
  auto hidden = localMac("mac-2", "Attic");
  hidden.device.capabilities["localAccountDirectAccess"] = JSONValue::boolean(true);
  const HiddenMacRow row = hiddenMacRow(hidden);
  EXPECT_EQ(row.accessibilityLabel, "Nearby blocked Mac Attic");
  EXPECT_TRUE(row.message.starts_with("Attic is nearby, but Vantrel cannot verify it belongs")) << row.message;

  const struct {
    DirectAccessRouteKind kind;
    bool missing;
    const char *symbol, *colour, *badge;
  } cases[] = {
      {DirectAccessRouteKind::privateMesh, true, "desktopcomputer.trianglebadge.exclamationmark", "orange", "setup"},
      {DirectAccessRouteKind::directInternet, false, "xmark.shield", "accentAmber", "retired"},
      {DirectAccessRouteKind::integratedWireGuard, false, "shield.lefthalf.filled.badge.checkmark", "secureTunnelBlue",
       "secure tunnel"},
      {DirectAccessRouteKind::privateMesh, false, "point.3.connected.trianglepath.dotted", "accentPurple", "mesh"},
  };
  for (const auto& c : cases) {
    auto route = savedRoute("mac-1", "Studio", c.kind);
    if (c.missing) test::withMissingPermissions(route.device);
    const DirectMacRow saved = directMacRow(route);
    EXPECT_EQ(saved.systemImage, c.symbol);
    EXPECT_EQ(saved.colour, c.colour);
    EXPECT_EQ(saved.badge, c.badge);
    EXPECT_EQ(saved.detailIsWarning, c.missing);
    if (!c.missing) EXPECT_EQ(saved.detail, route.baseURLString);
  }
}

TEST(RouteGroupHeaderTest, CountsComputersWithTheirOwnEmphasis) {
  const struct {
    int count;
    const char *text, *colour;
    double opacity;
  } cases[] = {{0, "0 computers", "secondaryText", 0.06},
               {1, "1 computer", "accentPurple", 0.12},
               {2, "2 computers", "secondaryText", 0.06}};
  for (const auto& c : cases) {
    const auto header = routeGroupHeader(ConnectionRouteKind::privateMesh, c.count);
    EXPECT_EQ(header.countText, c.text);
    EXPECT_EQ(header.countColour, c.colour);
    EXPECT_DOUBLE_EQ(header.capsuleOpacity, c.opacity);
    EXPECT_EQ(header.accessibilityLabel,
              std::string("Private Mesh, Private encrypted mesh HTTPS. No public router ports., ") + c.text);
  }
}

}  // namespace
}  // namespace vantrel
