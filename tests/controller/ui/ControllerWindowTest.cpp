// The controller window hosts the root view and follows its full-screen
// cover through the in-process notifications.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <asio/io_context.hpp>

#include "controller/screens/ControllerNotifications.h"
#include "controller/screens/RootViewPresenter.h"
#include "controller/ui/ControllerWindow.h"
#include "controller/ui/SharedControllerWindow.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/controller/ui/QmlTestFixture.h"
#include "tests/support/WaitUntil.h"

namespace vantrel {
namespace {

class ControllerWindowTest : public test::QmlTestFixture {
 protected:
  ControllerWindowTest() {
    harness_.make();
    window_ = std::make_unique<ControllerWindow>(harness_.main(), harness_.shared(), ControllerWindow::Options{});
  }
  ~ControllerWindowTest() override {
    harness_.poll();
    window_.reset();
  }
  // The notifications land on a later turn of the event loop.
  ::testing::AssertionResult liveControlBecomes(bool live) {
    return test::waitUntil(
        live ? "live control" : "the compact window",
        [&] {
          QCoreApplication::processEvents();
          return window_->liveControl() == live;
        },
        std::chrono::seconds(5));
  }

  test::ControllerHarness harness_;
  std::unique_ptr<ControllerWindow> window_;
};

TEST_F(ControllerWindowTest, TheCoverTakesTheWindowIntoLiveControlAndItsCloseBringsItBack) {
  QQuickItem* root = window_->view().rootObject();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->objectName(), QStringLiteral("vantrel-root-view"));
  // The session surface is the cover's content, there before it shows.
  QQuickItem* surface = root->findChild<QQuickItem*>(QStringLiteral("videoSurface"));
  ASSERT_TRUE(surface);
  EXPECT_FALSE(window_->fullScreenPresented());
  EXPECT_FALSE(window_->liveControl());

  window_->presentFullScreen(true);
  EXPECT_TRUE(window_->fullScreenPresented());
  EXPECT_TRUE(liveControlBecomes(true));
  // A suspension of input leaves the presentation alone.
  postInputCaptureSuspensionChanged(ControllerNotificationCenter::shared(), true);
  QCoreApplication::processEvents();
  EXPECT_TRUE(window_->liveControl());

  // The session toolbar's close goes through the root view.
  QQuickItem* close = nullptr;
  for (QQuickItem* item : root->findChildren<QQuickItem*>()) {
    if (item->property("label").toString() == QStringLiteral("Close")) close = item;
  }
  ASSERT_TRUE(close);
  ASSERT_TRUE(QMetaObject::invokeMethod(close, "pressed"));
  EXPECT_FALSE(window_->fullScreenPresented());
  EXPECT_TRUE(liveControlBecomes(false));

  // A presentation notice whose "active" is not a Boolean counts as false.
  ControllerNotificationCenter::shared().post(fullScreenPresentationChangedName(),
                                              {{"active", JSONValue::string("1")}});
  QCoreApplication::processEvents();
  EXPECT_FALSE(window_->liveControl());
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

// The window's close during live control closes the remote screen as the
// screen's own close does, and the window stays with its list; a second
// close hides it.
TEST_F(ControllerWindowTest, ClosingTheWindowInLiveControlClosesTheRemoteScreenFirst) {
  window_->view().show();
  window_->presentFullScreen(true);
  ASSERT_TRUE(liveControlBecomes(true));
  window_->view().close();
  EXPECT_FALSE(window_->fullScreenPresented());
  EXPECT_TRUE(liveControlBecomes(false));
  EXPECT_TRUE(window_->view().isVisible());
  window_->view().close();
  EXPECT_FALSE(window_->view().isVisible());
}

// A controller process shows one window: the audio upload panel is part of
// the host's detail screen, which this window's engine builds.
TEST_F(ControllerWindowTest, TheSharedControllerWindowIsTheOnlyWindowItAdds) {
  const QWindowList before = QGuiApplication::topLevelWindows();
  {
    SharedControllerWindow controller(harness_.runtimes(), harness_.clock(), environmentFrom({}), harness_.tokens);
    EXPECT_TRUE(controller.audioPanelLoaded());
    controller.showWindowAndActivate();
    QWindowList added;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
      if (!before.contains(window)) added.append(window);
    }
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added.front(), &controller.window().view());
    EXPECT_EQ(added.front()->title(), QStringLiteral("Vantrel"));
  }
  harness_.poll();
}

}  // namespace
}  // namespace vantrel
