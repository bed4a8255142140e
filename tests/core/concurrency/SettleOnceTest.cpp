// The drain wait: it returns once, at the first of "the task settled" and
// "the timeout passed", and a deadline that goes away unrun ends the wait
// instead of leaving it held by a task that never settles.
#include "core/concurrency/SettleOnce.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/ManualClock.h"

namespace vantrel {
namespace {

using Task = SettleOnce<int>;

// One io_context and a clock that a case may tear down early. The clock is
// declared after the context so it goes first: its dropped wakes post the
// waiting frames' unwinding there.
struct DrainBench {
  // Starts a drain wait and reports how many times it returned. The waiting
  // frame keeps `held` until it ends.
  void start(std::shared_ptr<Task> task, std::chrono::seconds timeout, std::shared_ptr<void> held = nullptr) {
    asio::co_spawn(
        io_,
        [](std::shared_ptr<Task> t, ManualClock* c, std::chrono::seconds d, int* n,
           std::shared_ptr<void>) -> asio::awaitable<void> {
          co_await drainWait(std::move(t), *c, d);
          ++*n;
        }(std::move(task), &*clock_, timeout, &returns_, std::move(held)),
        asio::detached);
    settle();
  }
  // poll, not run: a suspended coroutine keeps the context busy.
  void settle() {
    io_.restart();
    io_.poll();
  }

  asio::io_context io_;
  std::optional<ManualClock> clock_{std::in_place};
  int returns_ = 0;
};

class DrainWaitTest : public ::testing::Test, protected DrainBench {};

TEST_F(DrainWaitTest, FinishedTaskReturnsAtOnce) {
  auto task = std::make_shared<Task>();
  task->settle(1);
  start(task, std::chrono::seconds(2));
  EXPECT_EQ(returns_, 1);
  clock_->advance(std::chrono::seconds(5), [&] { settle(); });
  EXPECT_EQ(returns_, 1);
}

TEST_F(DrainWaitTest, UnfinishedTaskReturnsWhenTheSleeperDoes) {
  auto task = std::make_shared<Task>();
  start(task, std::chrono::seconds(2));
  clock_->advance(std::chrono::milliseconds(1999), [&] { settle(); });
  EXPECT_EQ(returns_, 0);
  clock_->advance(std::chrono::milliseconds(1), [&] { settle(); });
  EXPECT_EQ(returns_, 1);
  task->settle(1);
  settle();
  EXPECT_EQ(returns_, 1) << "the losing side finds nothing to resume";
}

TEST_F(DrainWaitTest, TaskFinishingFirstWins) {
  auto task = std::make_shared<Task>();
  start(task, std::chrono::seconds(2));
  task->settle(1);
  settle();
  EXPECT_EQ(returns_, 1);
  clock_->advance(std::chrono::seconds(3), [&] { settle(); });
  EXPECT_EQ(returns_, 1);
}

TEST_F(DrainWaitTest, ZeroTimeoutReturnsAtOnce) {
  start(std::make_shared<Task>(), std::chrono::seconds(0));
  EXPECT_EQ(returns_, 1);
}

// Whatever the order of the events, the wait returns once, with the first,
// and the deadline is gone once the wait has returned.
TEST(DrainWaitOrderTest, TheFirstEventWinsExactlyOnce) {
  enum class Step {
    settle,          // the task settles and the waiter runs
    settleUnpolled,  // the task settles; the waiter has not run yet
    expire,          // the full timeout passes and the waiter runs
    expireUnpolled,  // the full timeout passes; the waiter has not run yet
    poll,
    dropClock,  // the sleeper goes away with whatever it still holds
  };
  // A step, and the returns and pending deadlines seen after it.
  struct Then {
    Step step;
    int returns;
    std::size_t pending;
  };
  struct Case {
    std::string name;
    bool settledBefore;
    std::chrono::seconds timeout;
    std::vector<Then> steps;
  };
  const auto two = std::chrono::seconds(2);
  const std::vector<Case> cases{
      {"settled before the wait", true, two, {{Step::poll, 1, 0}, {Step::expire, 1, 0}, {Step::settle, 1, 0}}},
      {"settled before a zero timeout", true, std::chrono::seconds(0), {{Step::poll, 1, 0}, {Step::settle, 1, 0}}},
      {"settles first", false, two, {{Step::settle, 1, 0}, {Step::expire, 1, 0}, {Step::settle, 1, 0}}},
      {"times out first", false, two, {{Step::expire, 1, 0}, {Step::settle, 1, 0}}},
      {"both before the waiter runs, settle first",
       false,
       two,
       {{Step::settleUnpolled, 0, 0}, {Step::expireUnpolled, 0, 0}, {Step::poll, 1, 0}}},
      {"both before the waiter runs, timeout first",
       false,
       two,
       {{Step::expireUnpolled, 0, 0}, {Step::settleUnpolled, 0, 0}, {Step::poll, 1, 0}}},
      {"settles, then the sleeper goes", false, two, {{Step::settle, 1, 0}, {Step::dropClock, 1, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DrainBench bench;
    auto task = std::make_shared<Task>();
    if (c.settledBefore) task->settle(0);
    bench.start(task, c.timeout);
    for (const auto& then : c.steps) {
      switch (then.step) {
        case Step::settle:
        case Step::settleUnpolled:
          task->settle(1);
          if (then.step == Step::settle) bench.settle();
          break;
        case Step::expire: bench.clock_->advance(c.timeout, [&] { bench.settle(); }); break;
        case Step::expireUnpolled: bench.clock_->advance(c.timeout); break;
        case Step::poll: bench.settle(); break;
        case Step::dropClock:
          bench.clock_.reset();
          bench.settle();
          break;
      }
      EXPECT_EQ(bench.returns_, then.returns);
      if (bench.clock_) EXPECT_EQ(bench.clock_->pendingSleepers(), then.pending);
    }
  }
}

// The waiting frame holds its task, as the host's end holds the operation it
// drains; were the task's callback to hold the frame, a task that never
// settles would keep both alive once the sleeper dropped the deadline.
TEST_F(DrainWaitTest, ADroppedDeadlineEndsAWaitOnATaskThatNeverSettles) {
  auto task = std::make_shared<Task>();
  const std::weak_ptr<Task> watched = task;
  start(task, std::chrono::seconds(2), task);
  task.reset();
  ASSERT_FALSE(watched.expired()) << "the waiting frame holds the task";
  clock_.reset();
  settle();  // the frame unwinds on its executor
  EXPECT_TRUE(watched.expired()) << "the task's callback kept the waiting frame";
  EXPECT_EQ(returns_, 0) << "a dropped deadline resumes nothing";
}

}  // namespace
}  // namespace vantrel
