#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/ManualClock.h"
#include "core/concurrency/Tasks.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

bool isCancellation(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& failure) {
    return failure.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

// Coroutine lambdas must not capture: the closure dies before the frame.
asio::awaitable<void> sleepThenMark(Sleeper& sleeper, Sleeper::Duration delay, bool& mark) {
  co_await sleepFor(sleeper, delay);
  mark = true;
}

asio::awaitable<void> sleepCatchingCancellation(Sleeper& sleeper, Sleeper::Duration delay, bool& cleanedUp) {
  try {
    co_await sleepFor(sleeper, delay);
  } catch (const std::system_error&) {
    cleanedUp = true;
  }
}

// The clock is declared after the executor so it goes first: its pending
// sleepers hold coroutines that post to the executor as they die.
class HeartbeatLoopTest : public ::testing::Test {
 protected:
  asio::awaitable<void> heartbeat(Sleeper::Duration period) {
    for (;;) {
      co_await sleepFor(clock, period);
      beats.push_back(clock.now() - start);
    }
  }

  void settle() { main.poll(); }

  IoContextMainExecutor main;
  ManualClock clock;
  TaskGroup tasks;
  Clock::Instant start = clock.now();
  std::vector<Clock::Instant::duration> beats;
  std::vector<std::exception_ptr> ended;
};

TEST_F(HeartbeatLoopTest, TicksOncePerPeriodAtEachDeadline) {
  tasks.spawn(main.asioExecutor(), heartbeat(15s), [&](std::exception_ptr e) { ended.push_back(e); });
  settle();
  EXPECT_TRUE(beats.empty());
  EXPECT_EQ(clock.pendingSleepers(), 1u);

  clock.advance(14s, [&] { settle(); });
  EXPECT_TRUE(beats.empty());
  clock.advance(1s, [&] { settle(); });
  ASSERT_EQ(beats.size(), 1u);

  // One long advance still wakes every period in turn, each at its deadline.
  clock.advance(4 * 15s + 7s, [&] { settle(); });
  const std::vector<Clock::Instant::duration> expected = {15s, 30s, 45s, 60s, 75s};
  EXPECT_EQ(beats, expected);
  EXPECT_EQ(clock.now() - start, 82s);
  EXPECT_TRUE(ended.empty());
}

TEST_F(HeartbeatLoopTest, CancellingStopsTheLoopAndReleasesItsSleep) {
  tasks.spawn(main.asioExecutor(), heartbeat(15s), [&](std::exception_ptr e) { ended.push_back(e); });
  settle();
  clock.advance(30s, [&] { settle(); });
  ASSERT_EQ(beats.size(), 2u);
  EXPECT_EQ(tasks.running(), 1u);

  tasks.cancelAll();
  settle();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_TRUE(isCancellation(ended[0]));
  EXPECT_EQ(tasks.running(), 0u);
  EXPECT_EQ(clock.pendingSleepers(), 0u);

  clock.advance(60s, [&] { settle(); });
  EXPECT_EQ(beats.size(), 2u);
}

TEST_F(HeartbeatLoopTest, TaskSpawnedAfterCancelAllStartsCancelled) {
  tasks.cancelAll();
  tasks.spawn(main.asioExecutor(), heartbeat(15s), [&](std::exception_ptr e) { ended.push_back(e); });
  settle();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_TRUE(isCancellation(ended[0]));
  clock.advance(15s, [&] { settle(); });
  EXPECT_TRUE(beats.empty());
}

TEST_F(HeartbeatLoopTest, GroupCancelsEveryTaskButATaskThatReturnedIsNotDisturbed) {
  bool shortDone = false;
  tasks.spawn(main.asioExecutor(), sleepThenMark(clock, 1s, shortDone),
              [&](std::exception_ptr e) { ended.push_back(e); });
  tasks.spawn(main.asioExecutor(), heartbeat(10s), [&](std::exception_ptr e) { ended.push_back(e); });
  tasks.spawn(main.asioExecutor(), heartbeat(25s), [&](std::exception_ptr e) { ended.push_back(e); });
  settle();
  clock.advance(2s, [&] { settle(); });
  ASSERT_TRUE(shortDone);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0], nullptr);
  EXPECT_EQ(tasks.running(), 2u);

  tasks.cancelAll();
  settle();
  ASSERT_EQ(ended.size(), 3u);
  EXPECT_TRUE(isCancellation(ended[1]));
  EXPECT_TRUE(isCancellation(ended[2]));
  EXPECT_EQ(clock.pendingSleepers(), 0u);
}

TEST_F(HeartbeatLoopTest, ALoopThatCatchesCancellationCanCleanUpAndReturn) {
  bool cleanedUp = false;
  tasks.spawn(main.asioExecutor(), sleepCatchingCancellation(clock, 60s, cleanedUp),
              [&](std::exception_ptr e) { ended.push_back(e); });
  settle();
  tasks.cancelAll();
  settle();
  EXPECT_TRUE(cleanedUp);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0], nullptr);
}

TEST(ManualClockTest, WakesInDeadlineOrderWithTiesInSchedulingOrder) {
  ManualClock clock;
  std::vector<std::string> woken;
  auto wake = [&](std::string name) {
    return [&woken, name](bool elapsed) { woken.push_back(name + (elapsed ? "" : "!")); };
  };
  clock.schedule(30s, wake("c"));
  clock.schedule(10s, wake("a1"));
  clock.schedule(10s, wake("a2"));
  SleepHandle cancelled = clock.schedule(20s, wake("b"));
  clock.schedule(0s, wake("now"));  // inline
  EXPECT_EQ(woken, std::vector<std::string>{"now"});

  cancelled.cancel();
  cancelled.cancel();
  EXPECT_EQ(woken, (std::vector<std::string>{"now", "b!"}));
  EXPECT_EQ(clock.pendingSleepers(), 3u);

  clock.advance(29s);
  EXPECT_EQ(woken, (std::vector<std::string>{"now", "b!", "a1", "a2"}));
  clock.advance(1s);
  EXPECT_EQ(woken, (std::vector<std::string>{"now", "b!", "a1", "a2", "c"}));
  EXPECT_EQ(clock.pendingSleepers(), 0u);
}

TEST(ManualClockTest, WallTimeMovesWithTheMonotonicClockAndCanJumpAlone) {
  ManualClock clock;
  const auto wall = clock.wallNow();
  const auto mono = clock.now();
  clock.advance(90s);
  EXPECT_EQ(clock.wallNow() - wall, 90s);
  EXPECT_EQ(clock.now() - mono, 90s);

  clock.setWallTime(wall - 1h);
  EXPECT_EQ(clock.now() - mono, 90s);
  EXPECT_EQ(clock.wallNow(), wall - 1h);
}

TEST(ManualClockTest, DestroyingTheClockWithAPendingSleepDoesNotWakeIt) {
  IoContextMainExecutor main;
  bool resumed = false;
  std::exception_ptr error;
  {
    ManualClock clock;
    TaskGroup tasks;
    tasks.spawn(main.asioExecutor(), sleepThenMark(clock, 5s, resumed), [&](std::exception_ptr e) { error = e; });
    main.poll();
    EXPECT_EQ(clock.pendingSleepers(), 1u);
  }
  main.poll();
  EXPECT_FALSE(resumed);
}

}  // namespace
}  // namespace vantrel
