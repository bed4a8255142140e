// The launcher's search rule, running-app filter, pinned items joined to a
// snapshot, and what the switcher's sections and the dock show.
#include "controller/screens/LauncherLists.h"

#include <gtest/gtest.h>

#include "controller/model/SupportRoutines.h"
#include "controller/screens/LauncherSearch.h"

namespace vantrel::test {
namespace {

const WindowInfo kTab{.id = "t1",
                      .title = "Docs",
                      .appName = "Safari",
                      .bundleIdentifier = "com.apple.Safari",
                      .isFocused = true,
                      .kind = "browserTab",
                      .url = "https://ex%61mple.org/path",
                      .browserWindowIndex = 1,
                      .browserTabIndex = 12,
                      .category = "Browsers"};
const WindowInfo kNotes{.id = "w2", .title = "Groceries", .appName = "Notes", .kind = "window", .category = "Apps"};
const WindowInfo kUntitledWithURL{.appName = "Chrome", .kind = "browserTab", .url = "https://news.site.test/a"};

TEST(LauncherListsTest, SearchMatchesAnyTextContainingTheTrimmedQuery) {
  struct Case {
    const char* query;
    bool tab, notes, untitled;
  };
  const Case cases[] = {
      {"", true, true, true},
      {"   \n", true, true, true},
      {"SAFARI", true, false, false},
      {"  safari \n", true, false, false},
      {"example.org", true, false, false},  // the decoded host
      {"ex%61", true, false, false},        // the url as written
      {"tab 1", true, false, false},        // "tab 12" begins with it
      {"TAB", true, false, true},           // the kind "browserTab"
      {"window 1", true, false, false},
      {"news.site", false, false, true},  // the source label of a tab without title
      {"groc", false, true, false},
      {"apps", false, true, false},
      {"Grocéries", false, false, false},  // accents are not folded
      {"nothing", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windowMatchesLauncherSearch(kTab, c.query), c.tab) << c.query;
    EXPECT_EQ(windowMatchesLauncherSearch(kNotes, c.query), c.notes) << c.query;
    EXPECT_EQ(windowMatchesLauncherSearch(kUntitledWithURL, c.query), c.untitled) << c.query;
  }
  EXPECT_EQ(windowSourceLabel(kTab), std::optional<std::string>("example.org"));
  EXPECT_EQ(windowSourceLabel(kNotes), std::optional<std::string>("Notes"));
  EXPECT_EQ(windowSourceLabel(WindowInfo{.url = "not a url"}), std::nullopt);
  // Non-ASCII case folding: "É" finds "é".
  EXPECT_TRUE(windowMatchesLauncherSearch(WindowInfo{.title = "Café Menu"}, "CAFÉ"));
}

TEST(LauncherListsTest, AppsMatchTheirTextsAndTheRunningFilterNeedsAUserInterface) {
  const AppInfo app{.name = "Terminal",
                    .bundleIdentifier = "org.gnome.Terminal",
                    .processIdentifier = 4312,
                    .activationPolicy = "regular",
                    .category = "Developer"};
  for (const char* query : {"term", "GNOME", "developer", "REGULAR", "431", " 12 "}) {
    EXPECT_TRUE(appMatchesLauncherSearch(app, query)) << query;
  }
  EXPECT_FALSE(appMatchesLauncherSearch(app, "9"));
  EXPECT_EQ(filterLauncherApps("term", {app, AppInfo{.name = "Mail"}, app}).size(), 2u);

  struct Case {
    std::optional<std::string> policy;
    std::optional<bool> visible;
    bool shown;
  };
  const Case cases[] = {{"regular", {}, true},     {"Regular", {}, false},  {"accessory", {}, false},
                        {"accessory", true, true}, {{}, true, true},        {{}, {}, false},
                        {{}, false, false},        {"regular", false, true}};
  for (const auto& c : cases) {
    AppInfo a{.name = "x", .activationPolicy = c.policy, .hasVisibleWindows = c.visible};
    EXPECT_EQ(launcherRunningAppFilter(a), c.shown) << c.policy.value_or("<none>");
  }
}

TEST(LauncherListsTest, PinnedItemsResolveAgainstTheSnapshotAndShowLiveOrStoredValues) {
  DeviceSnapshot snapshot;
  snapshot.windows = {kNotes, kTab};
  const AppInfo terminal{.name = "Terminal", .bundleIdentifier = "org.gnome.Terminal", .isActive = true};
  snapshot.runningApps = {AppInfo{.name = "Terminal", .bundleIdentifier = "org.gnome.Terminal"}, terminal};

  auto storedTab = makePinnedLauncherWindowItem(kTab);
  storedTab.title = "Old docs";
  auto closedTab =
      makePinnedLauncherWindowItem(WindowInfo{.title = "Gone", .kind = "browserTab", .url = "https://g.test"});
  auto quitApp = makePinnedLauncherAppItem(AppInfo{.name = "Mail", .bundleIdentifier = "m"});
  quitApp.category.reset();
  quitApp.subtitle.reset();
  const auto app = makePinnedLauncherAppItem(terminal);

  const auto resolved = resolvePinnedLauncherItems({storedTab, closedTab, quitApp, app, app}, snapshot);
  ASSERT_EQ(resolved.size(), 5u);  // none dropped or merged
  // A live tab: its own title and host, focused.
  EXPECT_EQ(resolved[0].liveWindow, std::optional<WindowInfo>(kTab));
  EXPECT_EQ(resolved[0].title(), "Docs");
  EXPECT_EQ(resolved[0].subtitle(), std::optional<std::string>("example.org"));
  EXPECT_EQ(resolved[0].systemImage(), "globe");
  EXPECT_TRUE(resolved[0].isActive());
  // A closed tab keeps "globe" and its stored values, and is not live.
  EXPECT_FALSE(resolved[1].isLive());
  EXPECT_EQ(resolved[1].systemImage(), "globe");
  EXPECT_EQ(resolved[1].title(), "Gone");
  EXPECT_EQ(resolved[1].subtitle(), std::optional<std::string>("g.test"));
  // A quit app without stored category: "app", no subtitle.
  EXPECT_EQ(resolved[2].systemImage(), "app");
  EXPECT_EQ(resolved[2].subtitle(), std::nullopt);
  // The first running app with the key is the live one (not active here).
  ASSERT_TRUE(resolved[3].liveApp);
  EXPECT_FALSE(resolved[3].isActive());
  EXPECT_EQ(resolved[3].systemImage(), "app");

  // Found by stored app name, bundle id, category or url even when not live.
  auto stored = makePinnedLauncherWindowItem(WindowInfo{.title = "T",
                                                        .appName = "Firefox",
                                                        .bundleIdentifier = "org.mozilla",
                                                        .kind = "browserTab",
                                                        .url = "https://deep.test/x",
                                                        .category = "Browsers"});
  const ResolvedPinnedLauncherItem notLive{stored, std::nullopt, std::nullopt};
  for (const char* query : {"firefox", "MOZILLA", "browsers", "deep.test/x"}) {
    EXPECT_TRUE(notLive.matchesLauncherSearch(query)) << query;
  }
  EXPECT_FALSE(notLive.matchesLauncherSearch("nope"));

  // A live window with an empty title shows the stored title on its tile.
  auto emptyTitled = kNotes;
  emptyTitled.title = "";
  const ResolvedPinnedLauncherItem untitled{makePinnedLauncherWindowItem(kNotes), emptyTitled, std::nullopt};
  EXPECT_EQ(untitled.title(), "Groceries");
  EXPECT_EQ(windowLauncherRow(emptyTitled, {}).title, "Untitled");

  struct Symbol {
    std::optional<std::string> category;
    std::string_view symbol;
  };
  for (const auto& [category, symbol] : std::vector<Symbol>{{{}, "app"},
                                                            {"Browsers", "safari"},
                                                            {"Developer", "hammer"},
                                                            {"Communication", "bubble.left.and.bubble.right"},
                                                            {"System", "gearshape"},
                                                            {"Games", "app"},
                                                            {"system", "app"}}) {
    EXPECT_EQ(appLauncherSystemImage(category), symbol) << category.value_or("<none>");
  }
}

TEST(LauncherListsTest, RowsCarryTheirTextsPinsAndPreviewCards) {
  const auto tabRow = windowLauncherRow(kTab, {makePinnedLauncherWindowItem(kTab)});
  EXPECT_EQ(tabRow.key, "t1");
  EXPECT_EQ(tabRow.systemImage, "globe");
  EXPECT_TRUE(tabRow.focused && tabRow.pinned);
  EXPECT_EQ(tabRow.preview, (LauncherPreviewCard{"Docs", "example.org", "https://ex%61mple.org/path"}));
  const auto bare = windowLauncherRow(WindowInfo{}, {});
  EXPECT_EQ(bare.preview, (LauncherPreviewCard{"Untitled", std::nullopt, "Window"}));
  EXPECT_EQ(bare.systemImage, "rectangle.inset.filled");

  const AppInfo noBundle{.id = "p1", .name = "Game", .category = "Games"};
  const auto appRow = windowLauncherRow(kNotes, {});
  EXPECT_FALSE(appRow.pinned);
  const auto game = appLauncherRow(noBundle, {makePinnedLauncherAppItem(noBundle)});
  EXPECT_TRUE(game.pinned);
  EXPECT_EQ(makePinnedLauncherAppItem(noBundle).key, "app:p1");
  EXPECT_EQ(game.categoryText, "Games");
  EXPECT_EQ(game.systemImage, "app");
  EXPECT_EQ(game.preview.detail, "Running app");
  EXPECT_EQ(appLauncherRow(AppInfo{.name = "X"}, {}).categoryText, "Apps");

  const auto notLive = pinnedLauncherRow({makePinnedLauncherWindowItem(kNotes), std::nullopt, std::nullopt});
  EXPECT_EQ(notLive.opacity, 0.62);
  EXPECT_EQ(notLive.trailingSymbol, "exclamationmark.circle");
  EXPECT_EQ(notLive.preview.detail, "Pinned item is not currently visible");
  const auto live = pinnedLauncherRow({makePinnedLauncherWindowItem(kTab), kTab, std::nullopt});
  EXPECT_EQ(live.opacity, 1.0);
  EXPECT_EQ(live.trailingSymbol, "smallcircle.filled.circle");
  EXPECT_EQ(live.preview.detail, "Ready to focus");

  EXPECT_EQ(collapsibleHeaderAccessibilityLabel("Windows", true), "Collapse Windows");
  EXPECT_EQ(collapsibleHeaderAccessibilityLabel("Windows", false), "Expand Windows");
  EXPECT_EQ(pinToggleTitle(true), "Pinned");
  EXPECT_EQ(pinToggleAccessibilityLabel(true), "Unpin");
  EXPECT_EQ(previewButtonTitle(true), "Hide");
}

TEST(LauncherListsTest, SectionsFollowScopeQueryAndSnapshot) {
  DeviceSnapshot snapshot;
  snapshot.windows = {kNotes, kTab, kUntitledWithURL};
  snapshot.runningApps = {
      AppInfo{.name = "Safari", .isActive = true, .activationPolicy = "regular", .category = "Browsers"},
      AppInfo{.name = "Helper", .activationPolicy = "accessory"}};
  const std::vector<PinnedLauncherItem> pins = {makePinnedLauncherWindowItem(kNotes)};

  auto all = presentLauncherLists(snapshot, pins, "", LauncherSwitcherScope::all);
  EXPECT_TRUE(all.hasSnapshot && all.showsPinned && all.showsWindows && all.showsApps);
  EXPECT_FALSE(all.showsNoMatches);
  EXPECT_EQ(all.windowCount, 3u);
  ASSERT_EQ(all.windowGroups.size(), 3u);
  EXPECT_EQ(all.windowGroups[0].title, "Safari");
  ASSERT_EQ(all.apps.size(), 1u);  // the accessory app without windows is left out
  EXPECT_EQ(all.pinned.size(), 1u);

  // Nothing matches: every section empty with its search texts, and "No matches".
  auto none = presentLauncherLists(snapshot, pins, "zzz", LauncherSwitcherScope::all);
  EXPECT_TRUE(none.pinned.empty() && none.windowGroups.empty() && none.apps.empty());
  EXPECT_EQ(none.windowCount, 0u);
  EXPECT_TRUE(none.showsNoMatches);
  EXPECT_EQ(none.pinnedEmpty, (LauncherEmptyRow{"magnifyingglass", "No matching pinned items"}));
  EXPECT_EQ(none.windowsEmpty, (LauncherEmptyRow{"magnifyingglass", "No matching windows"}));
  EXPECT_EQ(none.appsEmpty, (LauncherEmptyRow{"magnifyingglass", "No matching apps"}));
  EXPECT_EQ(none.dock.size(), 1u);  // the dock is never filtered

  // A query of spaces filters nothing and keeps the plain empty texts.
  auto empty = presentLauncherLists(DeviceSnapshot{}, {}, "   ", LauncherSwitcherScope::pinned);
  EXPECT_FALSE(empty.showsNoMatches);
  EXPECT_FALSE(empty.showsWindows);
  EXPECT_EQ(empty.pinnedEmpty, (LauncherEmptyRow{"pin", "No pinned windows or apps"}));
  EXPECT_EQ(empty.windowsEmpty, (LauncherEmptyRow{"rectangle.dashed", "No visible windows"}));
  EXPECT_EQ(empty.appsEmpty, (LauncherEmptyRow{"app.dashed", "No running UI apps"}));
  // Only the scope's sections count for "No matches".
  auto windowsOnly = presentLauncherLists(snapshot, pins, "groceries", LauncherSwitcherScope::apps);
  EXPECT_TRUE(windowsOnly.showsNoMatches);
  EXPECT_FALSE(presentLauncherLists(snapshot, pins, "groceries", LauncherSwitcherScope::windows).showsNoMatches);

  // Without a snapshot: no lists, and pinned items in the dock are not live.
  auto noData = presentLauncherLists(std::nullopt, pins, "", LauncherSwitcherScope::all);
  EXPECT_FALSE(noData.hasSnapshot);
  EXPECT_TRUE(noData.pinned.empty());
  ASSERT_EQ(noData.dock.size(), 1u);
  EXPECT_FALSE(noData.dock[0].live);

  for (auto scope : kLauncherSwitcherScopes) EXPECT_EQ(launcherSwitcherScope(rawValue(scope)), scope);
  EXPECT_EQ(launcherSwitcherScope("All"), std::nullopt);
  EXPECT_EQ(controlTitle(LauncherSwitcherScope::apps), "Apps");

  LauncherRefreshGate gate;
  EXPECT_TRUE(gate.begin());
  EXPECT_FALSE(gate.begin());
  EXPECT_EQ(refreshSymbol(gate.isRefreshing()), "hourglass");
  gate.end();
  EXPECT_EQ(refreshSymbol(gate.isRefreshing()), "arrow.clockwise");
}

}  // namespace
}  // namespace vantrel::test

namespace vantrel::test {
namespace {

// A host with many windows in a few applications and many apps: every
// window and app is on exactly one page, in the list's order, and a group
// cut by a page break is headed again on the next page.
TEST(LauncherListsTest, LongListsAreShownPageByPage) {
  DeviceSnapshot snapshot;
  const struct {
    const char* app;
    int windows;
  } apps[] = {{"Writer", 45}, {"Notes", 10}, {"Terminal", 65}};
  for (const auto& a : apps) {
    for (int i = 0; i < a.windows; ++i) {
      snapshot.windows.push_back(WindowInfo{.id = std::string(a.app) + std::to_string(i),
                                            .title = "Window " + std::to_string(i),
                                            .appName = a.app,
                                            .kind = "window"});
    }
  }
  for (int i = 0; i < 120; ++i) {
    snapshot.runningApps.push_back(AppInfo{.name = "App " + std::to_string(i), .activationPolicy = "regular"});
  }
  const auto lists = presentLauncherLists(snapshot, {}, "", LauncherSwitcherScope::all);
  ASSERT_EQ(lists.windowCount, 120u);
  std::vector<std::string> expected;
  for (const auto& group : lists.windowGroups) {
    for (const auto& row : group.rows) expected.push_back(group.id + "/" + row.key);
  }

  std::vector<std::string> seen;
  std::vector<std::size_t> sizes;
  for (std::size_t page = 0;; ++page) {
    const auto pages = launcherPages(lists, page, 0);
    ASSERT_EQ(pages.windowPage.index, page);
    sizes.push_back(pages.windows.size());
    std::string previousGroup;
    for (const auto& entry : pages.windows) {
      EXPECT_EQ(entry.startsGroup, entry.groupId != previousGroup) << entry.row.key;
      previousGroup = entry.groupId;
      seen.push_back(entry.groupId + "/" + entry.row.key);
    }
    if (!pages.windowPage.hasNext) break;
    ASSERT_LT(page, 5u);
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20}));

  // A page past the end shows the last; the apps page on their own.
  const auto last = launcherPages(lists, 99, 1);
  EXPECT_EQ(last.windowPage.index, 2u);
  EXPECT_EQ(last.windowPage.positionText, "101\u2013120 of 120");
  ASSERT_EQ(last.apps.size(), 50u);
  EXPECT_EQ(last.apps.front().key, lists.apps[50].key);
  EXPECT_TRUE(last.appPage.hasPrevious && last.appPage.hasNext);

  // What fits on one page has no pager.
  const auto few = presentLauncherLists(snapshot, {}, "Notes", LauncherSwitcherScope::all);
  const auto one = launcherPages(few, 0, 0);
  EXPECT_EQ(one.windows.size(), 10u);
  EXPECT_FALSE(one.windowPage.hasPrevious || one.windowPage.hasNext);
  EXPECT_EQ(one.windowPage.positionText, "");
}

}  // namespace
}  // namespace vantrel::test
