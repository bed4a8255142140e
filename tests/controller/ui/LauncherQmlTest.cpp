// The switcher and the detail screen's windows and running-apps sections on
// a real model, offscreen: search filters the rows, picking a window runs the
// focus through the model and then closes, and a pin outlives the model.
#include <gtest/gtest.h>

#include <QPointer>
#include <QQuickItem>

#include "tests/controller/ControllerHarness.h"
#include "tests/controller/ui/SectionView.h"

namespace vantrel::test {
namespace {

DeviceSnapshot hostSnapshot() {
  DeviceSnapshot snapshot;
  snapshot.id = "s1";
  snapshot.deviceId = "mac-1";
  snapshot.windows = {
      WindowInfo{.id = "10", .title = "Quarterly <b>Report</b>", .appName = "Writer", .kind = "window"},
      WindowInfo{.id = "11", .title = "Shopping list", .appName = "Notes", .isFocused = true, .kind = "window"},
      WindowInfo{.id = "12",
                 .title = "Docs",
                 .appName = "Firefox",
                 .kind = "browserTab",
                 .url = "https://docs.test/",
                 .browserWindowIndex = 1,
                 .browserTabIndex = 1,
                 .category = "Browsers"}};
  snapshot.runningApps = {AppInfo{.name = "Writer", .activationPolicy = "regular"},
                          AppInfo{.name = "Daemon", .activationPolicy = "accessory"}};
  return snapshot;
}

class LauncherQmlTest : public ::testing::Test, protected SectionView {
 protected:
  LauncherQmlTest() { attachNew(); }
  ~LauncherQmlTest() override { detach(); }

  void attachNew() {
    detach();
    h_.make().selectedDeviceSnapshot.set(hostSnapshot());
    attach(h_.shared());
  }

  QQuickItem* showView(const QString& text) { return showQml(text); }
  QQuickItem* showSwitcher() {
    return showView(
        QStringLiteral("LauncherSwitcherSheet { width: 440; height: 1600; model: appModel; "
                       "property int closed: 0; close: function() { closed += 1 } }"));
  }
  QStringList rowTitles(const QString& rowName) const {
    QStringList out;
    for (QQuickItem* row : items(rowName)) {
      if (!row->isVisible()) continue;
      if (QQuickItem* title = itemIn(row, QStringLiteral("launcher-row-title"))) {
        out.append(title->property("text").toString());
      }
    }
    return out;
  }
  void search(const QString& text) {
    QQuickItem* field = item(QStringLiteral("launcher-search-field"));
    ASSERT_TRUE(field);
    field->setProperty("text", text);
    ASSERT_TRUE(QMetaObject::invokeMethod(field, "textEdited"));
  }

  ControllerHarness h_;
};

TEST_F(LauncherQmlTest, SearchingPartOfATitleFiltersTheSwitcher) {
  ASSERT_TRUE(showSwitcher());
  EXPECT_FALSE(visible(QStringLiteral("launcher-no-data")));
  // The tab first, its browser's group before the others; titles plain text.
  EXPECT_EQ(rowTitles(QStringLiteral("window-launcher-row")),
            (QStringList{"Docs", "Shopping list", "Quarterly <b>Report</b>"}));
  EXPECT_EQ(rowTitles(QStringLiteral("app-launcher-row")), QStringList{"Writer"});

  search(QStringLiteral("  SHOPPING "));
  EXPECT_EQ(rowTitles(QStringLiteral("window-launcher-row")), QStringList{"Shopping list"});
  EXPECT_TRUE(rowTitles(QStringLiteral("app-launcher-row")).isEmpty());
  EXPECT_FALSE(visible(QStringLiteral("launcher-no-matches")));
  EXPECT_TRUE(visible(QStringLiteral("launcher-clear-search-button")));

  search(QStringLiteral("zzz"));
  EXPECT_TRUE(visible(QStringLiteral("launcher-no-matches")));
  press(QStringLiteral("launcher-clear-search-button"));
  EXPECT_EQ(rowTitles(QStringLiteral("window-launcher-row")).size(), 3);

  press(QStringLiteral("launcher-scope-apps"));
  EXPECT_FALSE(visible(QStringLiteral("launcher-windows-section")));
  EXPECT_TRUE(visible(QStringLiteral("launcher-apps-section")));
  for (QQuickItem* text : items(QStringLiteral("launcher-row-title"))) {
    EXPECT_EQ(text->property("textFormat").toInt(), Qt::PlainText);
  }
  expectNoWarnings();
}

TEST_F(LauncherQmlTest, PickingAWindowFocusesItThroughTheModelAndCloses) {
  QQuickItem* sheet = showSwitcher();
  ASSERT_TRUE(sheet);
  // Showing refreshed once; no Mac is selected, so the model says so.
  ASSERT_TRUE(h_.tickUntil([&] { return h_.model().lastMessage.peek().has_value(); }));
  h_.model().lastMessage.set(std::nullopt);
  QQuickItem* row = nullptr;
  for (QQuickItem* candidate : items(QStringLiteral("window-launcher-row"))) {
    if (itemIn(candidate, QStringLiteral("launcher-row-title"))->property("text") == "Shopping list") row = candidate;
  }
  ASSERT_TRUE(row);
  press(itemIn(row, QStringLiteral("launcher-go-button")));
  EXPECT_EQ(sheet->property("closed").toInt(), 0);  // not before the model is done
  ASSERT_TRUE(h_.tickUntil([&] { return sheet->property("closed").toInt() == 1; }));
  // The focus command went to the model, which reports its failure without
  // a session, and the quiet refresh followed.
  EXPECT_TRUE(h_.model().lastMessage.peek().has_value());
  expectNoWarnings();
}

TEST_F(LauncherQmlTest, APinnedWindowSurvivesANewModelOverTheSameSettings) {
  ASSERT_TRUE(showView(QStringLiteral("WindowsSection { width: 440; model: appModel; searchText: \"\" }")));
  EXPECT_FALSE(visible(QStringLiteral("pinned-launcher-dock")));
  // The second row, "Shopping list"; rows are rebuilt when the pins change.
  auto pinOfSecondRow = [&] {
    QQuickItem* row = items(QStringLiteral("window-launcher-row")).value(1);
    return row ? itemIn(row, QStringLiteral("pin-toggle-button")) : nullptr;
  };
  ASSERT_TRUE(pinOfSecondRow());
  EXPECT_EQ(pinOfSecondRow()->property("text").toString(), QStringLiteral("Pin"));
  press(pinOfSecondRow());
  ASSERT_TRUE(pinOfSecondRow());
  EXPECT_EQ(pinOfSecondRow()->property("text").toString(), QStringLiteral("Pinned"));
  EXPECT_TRUE(visible(QStringLiteral("pinned-launcher-dock")));
  section_.reset();

  attachNew();
  h_.model().selectedDeviceSnapshot.set(std::nullopt);
  ASSERT_TRUE(showSwitcher());
  // No snapshot yet: the empty panel; the pin waits for the next snapshot.
  EXPECT_TRUE(visible(QStringLiteral("launcher-no-data")));
  h_.model().selectedDeviceSnapshot.set(hostSnapshot());
  EXPECT_EQ(rowTitles(QStringLiteral("pinned-switcher-row")), QStringList{"Shopping list"});

  // Collapsing hides the rows; the dock stays, the count is kept.
  ASSERT_TRUE(showView(QStringLiteral("WindowsSection { width: 440; model: appModel; searchText: \"zzz\" }")));
  EXPECT_EQ(text(QStringLiteral("empty-launcher-row-title")), QStringLiteral("No matching windows"));
  press(QStringLiteral("windows-section-header"));
  EXPECT_FALSE(section_->property("isExpanded").toBool());
  EXPECT_TRUE(visible(QStringLiteral("pinned-launcher-dock")));
  EXPECT_FALSE(visible(QStringLiteral("empty-launcher-row-title")));
  expectNoWarnings();
}

TEST_F(LauncherQmlTest, RunningAppsListOnlyAppsWithAUserInterface) {
  ASSERT_TRUE(showView(QStringLiteral("RunningAppsSection { width: 440; model: appModel; searchText: \"\" }")));
  EXPECT_EQ(rowTitles(QStringLiteral("app-launcher-row")), QStringList{"Writer"});
  EXPECT_EQ(text(QStringLiteral("launcher-count-badge")), QStringLiteral("1"));
  press(QStringLiteral("running-apps-section-header"));
  EXPECT_TRUE(rowTitles(QStringLiteral("app-launcher-row")).isEmpty());
  expectNoWarnings();
}

}  // namespace
}  // namespace vantrel::test

namespace vantrel::test {
namespace {

// A host listing many windows and apps: the detail screen's sections draw
// one page of rows, and every window and app is reached page by page; a
// refresh that changes one window keeps the other rows' items.
TEST_F(LauncherQmlTest, LongListsAreReachedPageByPageAndARefreshKeepsTheRows) {
  DeviceSnapshot many;
  many.id = "s2";
  many.deviceId = "mac-1";
  for (int i = 0; i < 70; ++i) {
    many.windows.push_back(WindowInfo{.id = "w" + std::to_string(i),
                                      .title = "Draft " + std::to_string(i),
                                      .appName = i < 60 ? "Writer" : "Notes",
                                      .kind = "window"});
  }
  for (int i = 0; i < 55; ++i) {
    many.runningApps.push_back(AppInfo{.name = "App " + std::to_string(i), .activationPolicy = "regular"});
  }
  h_.model().selectedDeviceSnapshot.set(many);
  ASSERT_TRUE(
      showView(QStringLiteral("Column { width: 440; "
                              "WindowsSection { width: 440; model: appModel; searchText: \"\" } "
                              "RunningAppsSection { width: 440; model: appModel; searchText: \"\" } }")));
  auto shownRows = [&](const QString& name) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return rowTitles(name);
  };
  auto headers = [&] {
    QStringList out;
    for (QQuickItem* header : items(QStringLiteral("launcher-group-header"))) {
      if (header->isVisible()) out.append(header->property("title").toString());
    }
    return out;
  };
  QStringList seen = shownRows(QStringLiteral("window-launcher-row"));
  EXPECT_EQ(seen.size(), 50);
  EXPECT_EQ(text(QStringLiteral("launcher-windows-position")), QString::fromUtf8("1\u201350 of 70"));
  EXPECT_EQ(shownRows(QStringLiteral("app-launcher-row")).size(), 50);

  // Notes before Writer: the Writer group is cut by the page break.
  EXPECT_EQ(headers(), (QStringList{"Notes", "Writer"}));

  // A refresh in which one window gains focus changes that row alone.
  QList<QPointer<QQuickItem>> before;
  for (QQuickItem* row : items(QStringLiteral("window-launcher-row"))) before.append(row);
  many.windows[65].isFocused = true;
  h_.model().selectedDeviceSnapshot.set(many);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  int kept = 0;
  for (const auto& row : before) kept += row ? 1 : 0;
  EXPECT_EQ(kept, 50);

  press(QStringLiteral("launcher-windows-next"));
  const QStringList second = shownRows(QStringLiteral("window-launcher-row"));
  EXPECT_EQ(second.size(), 20);
  EXPECT_EQ(text(QStringLiteral("launcher-windows-position")), QString::fromUtf8("51\u201370 of 70"));
  EXPECT_FALSE(enabled(QStringLiteral("launcher-windows-next")));
  seen += second;
  seen.sort();
  seen.removeDuplicates();
  EXPECT_EQ(seen.size(), 70) << "every window on exactly one page";
  // The group cut by the page break is headed again.
  EXPECT_EQ(headers(), QStringList{"Writer"});

  press(QStringLiteral("launcher-apps-next"));
  EXPECT_EQ(shownRows(QStringLiteral("app-launcher-row")).size(), 5);
  press(QStringLiteral("launcher-windows-previous"));
  EXPECT_EQ(shownRows(QStringLiteral("window-launcher-row")).size(), 50);
  expectNoWarnings();
}

}  // namespace
}  // namespace vantrel::test
