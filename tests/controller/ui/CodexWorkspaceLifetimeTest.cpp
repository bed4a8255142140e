// Work the workspace starts is queued for a later turn of the main actor; the
// flows it runs on are made again when the workspace is bound to another app
// object. The queued work must find them alive (under ASan, a freed object is
// a failure), and still open the conversation.
#include <gtest/gtest.h>

#include "controller/ui/AppModelObject.h"
#include "controller/ui/CodexWorkspaceObject.h"
#include "tests/controller/CodexProjectFixtures.h"
#include "tests/controller/ControllerHarness.h"

namespace vantrel::test {
namespace {

TEST(CodexWorkspaceLifetimeTest, AnOpenQueuedBeforeTheFlowsAreMadeAgainRunsOnLiveFlows) {
  ControllerHarness h;
  VantrelAppModel& model = h.make();
  CodexSnapshot snapshot;
  snapshot.projects = {listedCodexProject("tool", 1)};
  model.codex().codexSnapshot.set(snapshot);

  AppModelObject first(h.shared());
  AppModelObject second(h.shared());
  CodexWorkspaceObject workspace;
  workspace.setApp(&first);
  workspace.openConversation(QStringLiteral("tool-0"));
  // Rebinding makes the flows again while the open waits its turn.
  workspace.setApp(&second);
  h.poll();
  ASSERT_TRUE(model.codex().selectedCodexSession());
  EXPECT_EQ(model.codex().selectedCodexSession()->id, "tool-0");
}

}  // namespace
}  // namespace vantrel::test
