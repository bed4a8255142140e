// The switcher used as a person would, on a controller model that reaches
// the real host: searching part of a window's title and picking it brings
// that window to the front on the host and closes the switcher, and a
// window pinned there is still pinned after the controller starts again; a
// host with more windows than a page holds has every one reached page by
// page in the detail screen's windows section.
#include <gtest/gtest.h>

#include <cstdlib>

#include "controller/ui/LauncherObject.h"
#include "tests/controller/LocalHostTest.h"
#include "tests/controller/ui/SectionView.h"

namespace vantrel::test {
namespace {

class LauncherEndToEndTest : public LocalHostTest, protected SectionView {
 protected:
  ~LauncherEndToEndTest() override { detach(); }

  unsigned long activeWindow() {
    auto out = x_->run({"xdotool", "getactivewindow"});
    return out ? std::strtoul(out->c_str(), nullptr, 10) : 0;
  }
  QStringList windowRowTitles() const {
    // Rows that went are deleted later.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList out;
    for (QQuickItem* row : items(QStringLiteral("window-launcher-row"))) {
      if (row->isVisible()) out.append(itemIn(row, QStringLiteral("launcher-row-title"))->property("text").toString());
    }
    return out;
  }
};

TEST_F(LauncherEndToEndTest, SearchAndPickFocusesTheHostsWindowAndAPinOutlivesTheController) {
  auto first = XTestClient::start(*x_, "first window", {"--class", "FirstApp"});
  auto second = XTestClient::start(*x_, "second window", {"--class", "SecondApp"});
  ASSERT_TRUE(first && second);
  ControllerHarness h;
  auto& model = liveModel(h);
  if (HasFatalFailure()) return;
  attach(h.shared());

  QQmlComponent component(&engine_);
  component.setData(
      "import QtQuick\nimport Vantrel.Controller\nLauncherSwitcherSheet { width: 440; height: 1600; "
      "model: appModel; property int closed: 0; close: function() { closed += 1 } }",
      QUrl(QStringLiteral("qrc:/vantrel/controller/qml/Probe.qml")));
  section_.reset(qobject_cast<QQuickItem*>(component.create()));
  ASSERT_TRUE(section_) << component.errorString().toStdString();
  section_->setParentItem(window_.contentItem());
  // Showing it refreshed the snapshot.
  ASSERT_TRUE(tickUntil(h, [&] { return windowRowTitles().contains(QStringLiteral("second window")); }))
      << model.lastMessage().value_or("");

  QQuickItem* field = item(QStringLiteral("launcher-search-field"));
  ASSERT_TRUE(field);
  field->setProperty("text", QStringLiteral("COND WIN"));
  ASSERT_TRUE(QMetaObject::invokeMethod(field, "textEdited"));
  ASSERT_EQ(windowRowTitles(), QStringList{QStringLiteral("second window")});

  QQuickItem* row = items(QStringLiteral("window-launcher-row")).value(0);
  ASSERT_TRUE(row);
  press(itemIn(row, QStringLiteral("pin-toggle-button")));
  row = items(QStringLiteral("window-launcher-row")).value(0);
  ASSERT_TRUE(row);
  // The other window in front first, so the pick has something to change.
  (void)x_->run({"xdotool", "windowactivate", "--sync", std::to_string(first->windowId())});
  ASSERT_EQ(activeWindow(), first->windowId());
  press(itemIn(row, QStringLiteral("launcher-go-button")));
  ASSERT_TRUE(tickUntil(h, [&] { return section_->property("closed").toInt() == 1; }))
      << model.lastMessage().value_or("");
  EXPECT_EQ(activeWindow(), second->windowId());
  ASSERT_EQ(model.launcher().pinnedLauncherItems.peek().size(), 1u);
  const std::string pinnedKey = model.launcher().pinnedLauncherItems.peek().front().key;

  // The controller again, over the same settings.
  detach();
  auto& again = h.make();
  ASSERT_EQ(again.launcher().pinnedLauncherItems.peek().size(), 1u);
  EXPECT_EQ(again.launcher().pinnedLauncherItems.peek().front().key, pinnedKey);
  expectNoWarnings();
}

// Sixty windows of one application on the host: the section draws a page
// of fifty, and the next page brings the other ten, each window once.
TEST_F(LauncherEndToEndTest, AHostWithManyWindowsIsListedPageByPage) {
  auto many = XTestClient::start(*x_, "paged window", {"--class", "PagedApp", "--more-windows", "59"});
  ASSERT_TRUE(many);
  ControllerHarness h;
  auto& model = liveModel(h);
  if (HasFatalFailure()) return;
  attach(h.shared());
  ASSERT_TRUE(showQml(QStringLiteral("WindowsSection { width: 440; model: appModel; searchText: \"paged window\" }")));
  auto* lists = section_->findChild<LauncherObject*>();
  ASSERT_TRUE(lists);
  // The host lists what its window manager has mapped by now: refresh until
  // all sixty are there.
  bool listed = false;
  for (int attempt = 0; attempt < 20 && !listed; ++attempt) {
    model.spawn(model.refreshSwitcher(false));
    listed = tickUntil(
        h, [&] { return lists->windowCount() >= 60; }, std::chrono::seconds(3));
  }
  ASSERT_TRUE(listed) << lists->windowCount() << " " << model.lastMessage().value_or("");
  EXPECT_EQ(lists->windowCount(), 60);

  QStringList seen = windowRowTitles();
  EXPECT_EQ(seen.size(), 50);
  EXPECT_EQ(text(QStringLiteral("launcher-windows-position")), QString::fromUtf8("1\u201350 of 60"));
  press(QStringLiteral("launcher-windows-next"));
  const QStringList second = windowRowTitles();
  EXPECT_EQ(second.size(), 10);
  EXPECT_FALSE(enabled(QStringLiteral("launcher-windows-next")));
  seen += second;
  seen.removeDuplicates();
  EXPECT_EQ(seen.size(), 60) << seen.join(u'|').toStdString();
  EXPECT_TRUE(seen.contains(QStringLiteral("paged window")));
  EXPECT_TRUE(seen.contains(QStringLiteral("paged window 59")));
  expectNoWarnings();
}

}  // namespace
}  // namespace vantrel::test
