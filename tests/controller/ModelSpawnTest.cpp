#include <gtest/gtest.h>

#include "tests/controller/ControllerHarness.h"

namespace vantrel {
namespace {

// A screen may hand the model a task just before the model goes (the window
// becoming active as it closes): the task must not start on a model that is
// no more.
TEST(ModelSpawnTest, ATaskQueuedBeforeTheModelEndsNeverStarts) {
  test::ControllerHarness harness;
  VantrelAppModel& model = harness.make();
  bool started = false;
  model.spawn([](bool& flag) -> asio::awaitable<void> {
    flag = true;
    co_return;
  }(started));
  harness.reset();
  EXPECT_FALSE(started);

  VantrelAppModel& next = harness.make();
  next.spawn([](bool& flag) -> asio::awaitable<void> {
    flag = true;
    co_return;
  }(started));
  EXPECT_TRUE(harness.runUntil([&] { return started; }));
}

}  // namespace
}  // namespace vantrel
