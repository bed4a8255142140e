// The tray menu rebuilt from the status menu controller's model, as it is
// at every change of the agent's state (sessions starting and ending).
#include <gtest/gtest.h>

#include <QMenu>

#include "agent/ui/StatusTray.h"
#include "tests/agent/status/StatusMenuControllerFixture.h"
#include "tests/agent/ui/OffscreenApplication.h"

namespace vantrel::test {
namespace {

class StatusTrayTest : public StatusMenuControllerFixture {};

// A long-running agent rebuilds its menu thousands of times: what a rebuild
// replaces is released, not kept beside the new one.
TEST_F(StatusTrayTest, RebuildsKeepOnlyTheCurrentSubmenusAndActions) {
  offscreenApplication();
  start();
  StatusTray tray(*controller_, nullptr);
  const auto held = [&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return std::pair{tray.menu()->findChildren<QMenu*>().size(), tray.menu()->findChildren<QAction*>().size()};
  };
  const auto first = held();
  ASSERT_GT(first.first, 0u) << "the menu has no submenu to rebuild";
  for (int i = 0; i < 20; ++i) tray.render();
  EXPECT_EQ(held(), first);
}

}  // namespace
}  // namespace vantrel::test
