#include <gtest/gtest.h>

#include "controller/screens/RouteSectionsPresenter.h"
#include "tests/controller/ScreenFixtures.h"

namespace vantrel {
namespace {

using test::localMac;
using test::savedRoute;
using Body = LocalRouteSection::Body;

TEST(LocalRouteSectionTest, BodyFollowsDiscoveryMacsAndHiddenCount) {
  const auto studio = localMac("mac-1", "Studio");
  const auto attic = localMac("mac-2", "Attic");
  const auto den = localMac("mac-3", "Den");
  const struct {
    const char* name;
    LocalRouteSectionState state;
    Body body;
    const char *symbol, *title;
    std::optional<std::string> explanation;
    std::size_t rows, hidden;
  } cases[] = {
      {"discovery off",
       {{studio}, {attic}, 1, false, true},
       Body::disabled,
       "wifi.slash",
       "Local Network disabled",
       std::nullopt,
       0,
       0},
      {"rows then hidden", {{studio, den}, {attic}, 1, true, false}, Body::rows, "", "", std::nullopt, 2, 1},
      {"one hidden",
       {{}, {attic}, 1, true, true},
       Body::empty,
       "lock.shield",
       "No trusted Macs shown",
       "1 nearby Vantrel Mac is hidden because it is not trusted by this account.",
       0,
       1},
      {"count and list disagree",
       {{}, {attic}, 2, true, true},
       Body::empty,
       "lock.shield",
       "No trusted Macs shown",
       "2 nearby Vantrel Macs are hidden because they are not trusted by this account.",
       0,
       1},
      {"signed out",
       {{}, {}, 0, true, false},
       Body::empty,
       "wifi.slash",
       "No trusted Macs found",
       "Sign in on this device and your Mac to show your computers automatically.",
       0,
       0},
      {"signed in", {{}, {}, 0, true, true}, Body::empty, "wifi.slash", "No trusted Macs found", std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    const LocalRouteSection section = localRouteSection(c.state);
    EXPECT_EQ(section.body, c.body) << c.name;
    EXPECT_EQ(section.emptySymbol, c.symbol) << c.name;
    EXPECT_EQ(section.emptyTitle, c.title) << c.name;
    EXPECT_EQ(section.explanation, c.explanation) << c.name;
    EXPECT_EQ(section.rows.size(), c.rows) << c.name;
    EXPECT_EQ(section.hiddenRows.size(), c.hidden) << c.name;
  }
}

TEST(LocalRouteSectionTest, OnlyMacMakesTheHeaderAButtonEvenWithDiscoveryOff) {
  const auto studio = localMac("mac-1", "Studio");
  auto section = localRouteSection({{studio}, {}, 0, false, true});
  EXPECT_EQ(section.header.buttonTargetId, "local:mac-1");
  EXPECT_EQ(section.header.buttonIdentifier, "local-route-title-link");
  EXPECT_EQ(section.header.content.countText, "1 computer");

  section = localRouteSection({{studio}, {}, 0, true, true});
  ASSERT_EQ(section.rows.size(), 1u);
  EXPECT_EQ(section.rows[0].targetId, *section.header.buttonTargetId);
  EXPECT_EQ(section.rows[0].accessibilityLabel, "Local device Studio");

  section = localRouteSection({{studio, localMac("mac-2", "Den")}, {}, 0, true, true});
  EXPECT_FALSE(section.header.buttonTargetId);
  EXPECT_EQ(section.header.content.countText, "2 computers");
}

TEST(DirectAccessRouteSectionTest, RowsPlaceholderAndAccountRow) {
  const AccountRowState signedOut{"Log in", "Not signed in", false, false};
  auto empty =
      directAccessRouteSection(DirectAccessRouteKind::privateMesh, ConnectionRouteKind::privateMesh, {}, signedOut);
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_FALSE(empty.header.buttonTargetId);
  EXPECT_EQ(empty.header.content.countText, "0 computers");
  EXPECT_EQ(empty.emptyTitle, "No Private Mesh route saved");
  EXPECT_EQ(empty.emptySymbol, "point.3.connected.trianglepath.dotted");
  EXPECT_EQ(empty.accountRow.identifier, "private-mesh-account-login-button");
  EXPECT_EQ(
      directAccessRouteSection(DirectAccessRouteKind::directInternet, ConnectionRouteKind::vpsRelay, {}, signedOut)
          .emptyTitle,
      "No Retired Direct Route route saved");

  const auto mesh = savedRoute("mac-1", "Studio", DirectAccessRouteKind::privateMesh);
  auto one =
      directAccessRouteSection(DirectAccessRouteKind::privateMesh, ConnectionRouteKind::privateMesh, {mesh}, signedOut);
  ASSERT_EQ(one.rows.size(), 1u);
  EXPECT_EQ(one.header.buttonTargetId, "direct:mac-1:private-mesh");
  EXPECT_EQ(one.header.buttonIdentifier, "privateMesh-route-title-link");
  EXPECT_EQ(one.rows[0].targetId, "direct:mac-1:private-mesh");
  EXPECT_EQ(one.rows[0].identifier, "private-mesh-device-row");
  EXPECT_EQ(one.rows[0].accessibilityLabel, "Private Mesh device Studio");
}

TEST(PrivateMeshAccountRowTest, SignedInChoosesTheLookLoadingOnlyTheMark) {
  const struct {
    bool signedIn, loading;
    const char *symbol, *colour, *identifier;
    double opacity;
  } cases[] = {
      {true, true, "person.crop.circle.badge.checkmark", "accentBlue", "private-mesh-account-manage-button", 0.12},
      {true, false, "person.crop.circle.badge.checkmark", "accentBlue", "private-mesh-account-manage-button", 0.12},
      {false, true, "person.crop.circle", "secondaryText", "private-mesh-account-login-button", 0.08},
  };
  for (const auto& c : cases) {
    const AccountRow row = privateMeshAccountRow({"t", "d", c.signedIn, c.loading});
    EXPECT_EQ(row.systemImage, c.symbol);
    EXPECT_EQ(row.symbolColour, c.colour);
    EXPECT_EQ(row.identifier, c.identifier);
    EXPECT_DOUBLE_EQ(row.backgroundOpacity, c.opacity);
    EXPECT_EQ(row.showsSpinner, c.loading);
  }
  EXPECT_TRUE(accountRowIsLoading(AccountConnectionState::loading()));
  EXPECT_FALSE(accountRowIsLoading(AccountConnectionState::unavailable("offline")));
  EXPECT_FALSE(accountRowIsLoading(AccountConnectionState::signedIn()));
  EXPECT_FALSE(accountRowIsLoading(AccountConnectionState::signedOut()));
}

TEST(SelectedRouteTest, SavedRouteSelectionShowsPrivateMesh) {
  const auto mesh = selectedRoutePresentation(true);
  EXPECT_EQ(mesh.summaryTitle, "Selected: Private Mesh");
  EXPECT_EQ(mesh.systemImage, "point.3.connected.trianglepath.dotted");
  EXPECT_EQ(mesh.colour, "accentPurple");
  EXPECT_EQ(mesh.detail, "private encrypted mesh");
  const auto local = selectedRoutePresentation(false);
  EXPECT_EQ(local.summaryTitle, "Selected: Local Network");
  EXPECT_EQ(local.colour, "accentGreen");
  EXPECT_EQ(local.detail, "same Wi-Fi direct");
}

TEST(TravelReadinessTest, VerdictAndRowColours) {
  using S = TravelReadinessStatus;
  const auto report = [](std::vector<S> statuses) {
    TravelReadinessReport r;
    for (auto s : statuses) r.checks.push_back({"check " + std::to_string(r.checks.size()), s, "d", "wifi"});
    return r;
  };
  const struct {
    std::vector<S> statuses;
    const char *symbol, *colour;
  } cases[] = {
      {{}, "checkmark.seal.fill", "accentGreen"},
      {{S::ready, S::ready}, "checkmark.seal.fill", "accentGreen"},
      {{S::ready, S::ready, S::blocked}, "exclamationmark.triangle.fill", "red"},
      {{S::blocked, S::warning}, "exclamationmark.triangle.fill", "red"},
      {{S::untested}, "checkmark.seal", "orange"},
      {{S::ready, S::warning}, "checkmark.seal", "orange"},
  };
  for (const auto& c : cases) {
    const auto verdict = travelReadinessVerdict(report(c.statuses));
    EXPECT_EQ(verdict.systemImage, c.symbol);
    EXPECT_EQ(verdict.colour, c.colour);
  }
  EXPECT_EQ(travelReadinessStatusColour(S::ready), "accentGreen");
  EXPECT_EQ(travelReadinessStatusColour(S::warning), "orange");
  EXPECT_EQ(travelReadinessStatusColour(S::blocked), "red");
  EXPECT_EQ(travelReadinessStatusColour(S::untested), "secondaryText");
}

}  // namespace
}  // namespace vantrel
