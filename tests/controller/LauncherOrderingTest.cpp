// The launcher's window, app and group orders, the grouping of windows by
// application, the row keys, and the sort under orders that are not
// transitive.
#include "controller/screens/LauncherOrdering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace vantrel::test {
namespace {

WindowInfo tab(std::string title, std::optional<std::int64_t> windowIndex, std::optional<std::int64_t> tabIndex) {
  return WindowInfo{.title = std::move(title),
                    .appName = "Safari",
                    .kind = std::string(windowKind::kBrowserTab),
                    .browserWindowIndex = windowIndex,
                    .browserTabIndex = tabIndex,
                    .category = "Browsers"};
}

WindowInfo window(std::string title, std::optional<bool> focused = std::nullopt) {
  return WindowInfo{.title = std::move(title), .appName = "Notes", .isFocused = focused, .kind = "window"};
}

std::vector<std::string> titles(const std::vector<WindowInfo>& windows) {
  std::vector<std::string> out;
  for (const auto& w : windows) out.push_back(w.title.value_or("<none>"));
  return out;
}

struct PrecedesCase {
  const char* name;
  WindowInfo a, b;
  bool aFirst, bFirst;
};

TEST(LauncherOrderingTest, WindowOrderDecidesByTheFirstStepThatTellsApart) {
  const PrecedesCase cases[] = {
      {"tab without indices before a focused window", tab("z", {}, {}), window("a", true), true, false},
      {"smaller browser window index first", tab("z", 0, 9), tab("a", 1, 0), true, false},
      {"smaller tab index within one browser window", tab("z", 0, 0), tab("a", 0, 2), true, false},
      {"one tab index missing: focus decides", tab("z", 0, {}), tab("a", 0, 2), false, true},
      {"missing focus ranks with unfocused", window("a", std::nullopt), window("b", false), true, false},
      {"focused before unfocused", window("b", true), window("a"), true, false},
      {"missing title sorts as empty", WindowInfo{.kind = "window"}, window("a"), true, false},
      {"titles equal but for case are not ordered", window("Mail"), window("mAIL"), false, false},
      {"missing kind is not a tab", WindowInfo{.title = "a"}, tab("b", {}, {}), false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launcherWindowPrecedes(c.a, c.b), c.aFirst) << c.name;
    EXPECT_EQ(launcherWindowPrecedes(c.b, c.a), c.bFirst) << c.name;
    EXPECT_FALSE(launcherWindowPrecedes(c.a, c.a)) << c.name;
  }
  // Focus decides once the tab index is missing on one side.
  auto focusedTab = tab("z", 0, {});
  focusedTab.isFocused = true;
  EXPECT_TRUE(launcherWindowPrecedes(focusedTab, tab("a", 0, 2)));
}

TEST(LauncherOrderingTest, AppOrderIsRankThenActivityThenNameIgnoringCase) {
  auto app = [](std::string name, std::optional<std::string> category, std::optional<bool> active = std::nullopt) {
    return AppInfo{.name = std::move(name), .isActive = active, .category = std::move(category)};
  };
  // Lower case "browsers" is not the category: rank 5, after "Apps".
  EXPECT_TRUE(launcherAppPrecedes(app("Z", "Apps"), app("A", "browsers")));
  EXPECT_TRUE(launcherAppPrecedes(app("Z", "Browsers"), app("A", "Developer")));
  EXPECT_TRUE(launcherAppPrecedes(app("Zed", "Developer", true), app("Atom", "Developer", false)));
  EXPECT_TRUE(launcherAppPrecedes(app("alpha", "Apps"), app("Beta", "Apps")));
  EXPECT_FALSE(launcherAppPrecedes(app("Beta", "Apps"), app("alpha", "Apps")));
  EXPECT_FALSE(launcherAppPrecedes(app("Mail", {}), app("mail", {})));
  const auto sorted = orderedLauncherApps({app("zoom", {}), app("Mail", {}), app("Xcode", "Developer"),
                                           app("Chrome", "Browsers"), app("Terminal", "Developer", true)});
  std::vector<std::string> names;
  for (const auto& a : sorted) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Chrome", "Terminal", "Xcode", "Mail", "zoom"}));
  EXPECT_TRUE(orderedLauncherApps({}).empty());
}

TEST(LauncherOrderingTest, WindowsGroupByCategoryAppAndBundle) {
  auto w = [](std::string title, std::optional<std::string> app, std::optional<std::string> bundle,
              std::optional<std::string> category) {
    return WindowInfo{.title = std::move(title),
                      .appName = std::move(app),
                      .bundleIdentifier = std::move(bundle),
                      .kind = "window",
                      .category = std::move(category)};
  };
  // "Apps" and no category share a key; the first window names the subtitle.
  auto groups = windowLauncherGroups({w("b", "Notes", "n", "Apps"), w("a", "Notes", "n", {})});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].subtitle, std::optional<std::string>("Apps"));
  EXPECT_EQ(titles(groups[0].windows), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(groups[0].id(), "Apps-Notes");
  groups = windowLauncherGroups({w("a", "Notes", "n", {}), w("b", "Notes", "n", "Apps")});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].subtitle, std::nullopt);
  EXPECT_EQ(categorySortRank(groups[0].subtitle), 5);

  // Same name and category, different bundles: two groups, one identity.
  groups = windowLauncherGroups({w("a", "Mail", "one", "Communication"), w("b", "Mail", "two", "Communication")});
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].id(), groups[1].id());

  // No app name: "Unknown App", shared with the same category and bundle.
  groups = windowLauncherGroups({w("a", {}, {}, "System"), w("b", {}, {}, "System")});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].title, "Unknown App");
  EXPECT_EQ(groups[0].windows.size(), 2u);

  // Groups by rank, then title ignoring case; three tabs in one group.
  groups = windowLauncherGroups(
      orderedLauncherWindows({w("x", "zsh", "t", "Developer"), w("y", "Other", "o", {}), tab("1", 0, 1), tab("2", 0, 2),
                              tab("3", 0, 3), w("z", "atom", "a", "Developer")}));
  std::vector<std::string> order;
  for (const auto& g : groups) order.push_back(g.title);
  EXPECT_EQ(order, (std::vector<std::string>{"Safari", "atom", "zsh", "Other"}));
  EXPECT_EQ(groups[0].windows.size(), 3u);
  EXPECT_TRUE(windowLauncherGroups({}).empty());
  EXPECT_TRUE(groupLauncherWindows({}).empty());
}

TEST(LauncherOrderingTest, RowKeysFallBackToOwnerTitleAndIndices) {
  EXPECT_EQ(windowLauncherKey(WindowInfo{.id = "42", .title = "t"}), "42");
  const WindowInfo bare{.title = "Inbox", .appName = "Mail"};
  EXPECT_EQ(windowLauncherKey(bare), "Mail-Inbox-0-0");
  EXPECT_EQ(windowLauncherKey(bare), windowLauncherKey(WindowInfo{.title = "Inbox", .appName = "Mail"}));
  EXPECT_EQ(windowLauncherKey(WindowInfo{.bundleIdentifier = "b", .browserWindowIndex = 2, .browserTabIndex = 3}),
            "b-untitled-2-3");
  EXPECT_EQ(windowLauncherKey(WindowInfo{}), "window-untitled-0-0");
  EXPECT_EQ(appLauncherKey(AppInfo{.id = "i", .name = "n", .bundleIdentifier = "b"}), "i");
  EXPECT_EQ(appLauncherKey(AppInfo{.name = "n", .bundleIdentifier = "b"}), "b");
  EXPECT_EQ(appLauncherKey(AppInfo{.name = "n", .processIdentifier = 77}), "n-77");
  EXPECT_EQ(appLauncherKey(AppInfo{.name = "n"}), "n-0");
}

TEST(LauncherOrderingTest, SortIsStableForEqualEntries) {
  // Titles equal but for case keep their input order, past the insertion runs.
  std::vector<WindowInfo> list;
  for (int i = 0; i < 40; ++i) {
    auto w = window(i % 2 ? "mail" : "MAIL");
    w.id = std::to_string(i);
    list.push_back(w);
  }
  list.push_back(window("a"));
  const auto sorted = orderedLauncherWindows(list);
  EXPECT_EQ(sorted.front().title, std::optional<std::string>("a"));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(sorted[static_cast<std::size_t>(i) + 1].id, std::to_string(i));
}

// The sort under random answers and under the circular window order gives
// back every entry exactly once (run under the address and undefined
// behaviour sanitizers).
TEST(LauncherOrderingTest, SortReturnsAPermutationForAnyOrder) {
  std::mt19937 random(20261215);
  for (std::size_t size : {0u, 1u, 2u, 7u, 8u, 9u, 16u, 17u, 33u, 100u, 257u}) {
    std::vector<int> input(size);
    for (std::size_t i = 0; i < size; ++i) input[i] = static_cast<int>(i);
    std::shuffle(input.begin(), input.end(), random);
    // An order that answers at random, even for an entry against itself.
    auto coin = [&](int, int) { return (random() & 1u) != 0; };
    auto sorted = launcherStableSorted(input, coin);
    std::sort(sorted.begin(), sorted.end());
    auto expected = input;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected) << size;
  }
  // Index 0, no index and index 1 precede each other in a circle.
  const WindowInfo zero = tab("c", 0, {}), none = tab("b", {}, {}), one = tab("a", 1, {});
  ASSERT_TRUE(launcherWindowPrecedes(zero, one) && launcherWindowPrecedes(one, none) &&
              launcherWindowPrecedes(none, zero));
  std::vector<WindowInfo> circle;
  for (int i = 0; i < 300; ++i) {
    WindowInfo w = std::vector<WindowInfo>{zero, none, one}[static_cast<std::size_t>(random() % 3)];
    w.id = std::to_string(i);
    w.title = std::string(1, static_cast<char>('a' + random() % 26));
    if (random() % 2) w.browserWindowIndex = std::nullopt;
    circle.push_back(w);
  }
  auto sorted = orderedLauncherWindows(circle);
  ASSERT_EQ(sorted.size(), circle.size());
  std::vector<std::string> ids, expected;
  for (const auto& w : sorted) ids.push_back(*w.id);
  for (const auto& w : circle) expected.push_back(*w.id);
  std::sort(ids.begin(), ids.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);
}

}  // namespace
}  // namespace vantrel::test
