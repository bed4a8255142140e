// The app profiles' rows against host snapshots: whether the profile's app
// runs, the window count, the frontmost marker, and the two buttons' texts
// and enablement by template, preparation and session start.
#include "controller/screens/AppProfiles.h"

#include <gtest/gtest.h>

#include "controller/model/SupportRoutines.h"
#include "tests/controller/AppProfileFixtures.h"

namespace vantrel::test {
namespace {

AppProfile builtInCodexProfile() { return appProfiles().front(); }

AppInfo profileApp(std::string name, std::optional<std::string> bundle = std::nullopt,
                   std::optional<bool> active = std::nullopt) {
  AppInfo info;
  info.name = std::move(name);
  info.bundleIdentifier = std::move(bundle);
  info.isActive = active;
  return info;
}

WindowInfo profileWindow(std::string appName, std::string title) {
  WindowInfo info;
  info.appName = std::move(appName);
  info.title = std::move(title);
  return info;
}

DeviceSnapshot profileSnapshot(std::vector<AppInfo> apps, std::vector<WindowInfo> windows) {
  DeviceSnapshot s;
  s.runningApps = std::move(apps);
  s.windows = std::move(windows);
  return s;
}

struct RunningCase {
  const char* name;
  std::optional<DeviceSnapshot> snapshot;
  std::string status;
  bool frontmost;
  std::string focusTitle;
};

TEST(AppProfilesTest, RunningLineAndFrontmostMarkerFollowTheSnapshot) {
  const RunningCase cases[] = {
      {"no snapshot", std::nullopt, "Not running", false, "Launch App"},
      {"runs without windows", profileSnapshot({profileApp("Notes", "org.example.notes")}, {}), "Running, 0 windows",
       false, "Focus App"},
      {"one window", profileSnapshot({profileApp("Notes", "org.example.notes", true)}, {profileWindow("Notes", "a")}),
       "Running, 1 window", true, "Focus App"},
      {"windows but not running",
       profileSnapshot({profileApp("Mail")}, {profileWindow("Notes", "a"), profileWindow("Notes", "b")}), "Not running",
       false, "Launch App"},
      {"inactive app has no marker", profileSnapshot({profileApp("Notes", std::nullopt, false)}, {}),
       "Running, 0 windows", false, "Focus App"},
      // The bundle matches none of the profile's, the name still does.
      {"name with a suffix",
       profileSnapshot({profileApp("Notes Beta", "org.other.beta", true)}, {profileWindow("Notes Beta", "x")}),
       "Running, 1 window", true, "Focus App"},
      {"bundle without regard to case", profileSnapshot({profileApp("Renamed", "ORG.EXAMPLE.NOTES")}, {}),
       "Running, 0 windows", false, "Focus App"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto row = appProfileRow(notesAppProfile(), c.snapshot, false, false);
    EXPECT_EQ(row.statusText, c.status);
    EXPECT_EQ(row.frontmost, c.frontmost);
    EXPECT_EQ(row.focusTitle, c.focusTitle);
    EXPECT_EQ(row.focusSymbol, c.focusTitle == "Focus App" ? "scope" : "play");
    EXPECT_EQ(row.focusAccessibilityLabel, c.focusTitle == "Focus App" ? "Focus Notes" : "Launch Notes");
  }
  EXPECT_EQ(appProfileStatusText(true, 12), "Running, 12 windows");
}

struct ButtonCase {
  const char* name;
  bool codex;
  bool preparing;
  bool sessionStarting;
  std::string openTitle;
  std::string openSymbol;
  bool openEnabled;
  bool focusEnabled;
};

TEST(AppProfilesTest, ButtonsFollowTemplatePreparationAndSessionStart) {
  const ButtonCase cases[] = {
      {"codex idle", true, false, false, "Open Codex Control", "terminal", true, true},
      {"codex while a session starts", true, false, true, "Open Codex Control", "terminal", true, false},
      {"codex preparing", true, true, false, "Opening", "hourglass", false, false},
      {"general idle", false, false, false, "Open App Session", "square.grid.2x2", true, true},
      {"general while a session starts", false, false, true, "Open App Session", "square.grid.2x2", false, false},
      {"general preparing", false, true, false, "Opening", "hourglass", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AppProfile profile = c.codex ? builtInCodexProfile() : notesAppProfile();
    const auto row = appProfileRow(profile, profileSnapshot({}, {}), c.preparing, c.sessionStarting);
    EXPECT_EQ(row.openTitle, c.openTitle);
    EXPECT_EQ(row.openSymbol, c.openSymbol);
    EXPECT_EQ(row.openEnabled, c.openEnabled);
    EXPECT_EQ(row.focusShown, !c.codex);
    if (!c.codex) EXPECT_EQ(row.focusEnabled, c.focusEnabled);
    EXPECT_EQ(row.openIdentifier, c.codex ? "codex-open-control-button" : "app-profile-open-button-notes");
  }
}

TEST(AppProfilesTest, OnlyTheRowWithThePreparingIdPrepares) {
  const std::vector<AppProfile> profiles{builtInCodexProfile(), notesAppProfile()};
  struct {
    std::optional<std::string> preparing;
    bool codexBusy, notesBusy;
  } const cases[] = {
      {std::nullopt, false, false}, {"notes", false, true}, {"codex", true, false}, {"Notes", false, false}};
  for (const auto& c : cases) {
    const auto rows = appProfileRows(profiles, std::nullopt, c.preparing, false);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].busy, c.codexBusy) << c.preparing.value_or("none");
    EXPECT_EQ(rows[1].busy, c.notesBusy) << c.preparing.value_or("none");
  }
}

TEST(AppProfilesTest, TheBuiltInListHoldsCodexControl) {
  const auto rows = appProfileRows(appProfiles(), std::nullopt, std::nullopt, false);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].displayName, "Codex Control");
  EXPECT_EQ(rows[0].systemImage, "terminal");
  EXPECT_EQ(rows[0].accent, ProfileAccent::blue);
  EXPECT_TRUE(appProfileWithId("codex"));
  EXPECT_FALSE(appProfileWithId("Codex"));
  EXPECT_FALSE(appProfilesSectionShown(std::nullopt));
  EXPECT_TRUE(appProfilesSectionShown(DeviceSnapshot{}));
}

TEST(AppProfilesTest, AccentNamesMatchExactly) {
  const std::pair<const char*, ProfileAccent> cases[] = {
      {"native", ProfileAccent::blue},         {"cyan", ProfileAccent::blue},       {"blue", ProfileAccent::blue},
      {"green", ProfileAccent::green},         {"local", ProfileAccent::green},     {"orange", ProfileAccent::orange},
      {"Cyan", ProfileAccent::platformAccent}, {"", ProfileAccent::platformAccent},
  };
  for (const auto& [name, accent] : cases) EXPECT_EQ(appProfileAccent(name), accent) << name;
}

}  // namespace
}  // namespace vantrel::test
