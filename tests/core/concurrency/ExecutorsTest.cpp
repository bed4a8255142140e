#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/IoRuntime.h"
#include "core/concurrency/SerialQueue.h"
#include "core/concurrency/Tasks.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

TEST(MainExecutorTest, IsCurrentOnlyInsideItsOwnTasks) {
  IoContextMainExecutor main;
  IoContextMainExecutor other;
  std::vector<bool> seen;

  EXPECT_FALSE(main.isCurrent());
  main.post([&] {
    seen.push_back(main.isCurrent());
    seen.push_back(other.isCurrent());
  });
  asio::post(main.asioExecutor(), [&] { seen.push_back(main.isCurrent()); });
  other.post([&] { seen.push_back(main.isCurrent()); });
  EXPECT_TRUE(seen.empty()) << "posting never runs inline";

  main.poll();
  other.poll();
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));
  EXPECT_FALSE(main.isCurrent());

  // Another thread never is the main actor, even while the main one runs.
  std::promise<bool> fromWorker;
  main.post([&] { std::thread([&] { fromWorker.set_value(main.isCurrent()); }).join(); });
  main.poll();
  EXPECT_FALSE(fromWorker.get_future().get());
}

TEST(MainExecutorTest, PollCanBeCalledAgainAfterTheQueueRanDry) {
  IoContextMainExecutor main;
  int runs = 0;
  main.post([&] { ++runs; });
  EXPECT_EQ(main.poll(), 1u);
  EXPECT_EQ(main.poll(), 0u);
  main.post([&] { ++runs; });
  EXPECT_EQ(main.poll(), 1u);
  EXPECT_EQ(runs, 2);
}

#ifndef NDEBUG
TEST(MainExecutorDeathTest, AssertMainAbortsOffTheMainActor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  IoContextMainExecutor main;
  EXPECT_DEATH(VANTREL_ASSERT_MAIN(main), "off the main actor");
  bool passed = false;
  main.post([&] {
    VANTREL_ASSERT_MAIN(main);
    passed = true;
  });
  main.poll();
  EXPECT_TRUE(passed);
}
#endif

// A renderer dropped by its owner while a packet of its own is being decoded
// goes with that task: the queue's thread must end cleanly after it.
TEST(ThreadSerialQueueTest, ItsOwnTaskMayReleaseItsLastOwner) {
  auto queue = std::make_shared<ThreadSerialQueue>("test.own-last");
  ThreadSerialQueue* raw = queue.get();
  std::promise<void> released;
  auto done = released.get_future();
  raw->post([owner = std::move(queue), &released]() mutable {
    owner.reset();
    released.set_value();
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Time for the thread to take its lock again (freed memory before).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(IoRuntimeTest, SameLabelGivesTheSameStrandAndItsWorkNeverOverlaps) {
  IoRuntime runtime(4);
  runtime.start();
  auto capture = runtime.strand("vantrel.screen-capture");
  auto captureAgain = runtime.strand("vantrel.screen-capture");
  auto sender = runtime.strand("vantrel.native-video-sender");
  EXPECT_TRUE(capture == captureAgain);
  EXPECT_FALSE(capture == sender);

  constexpr int kJobs = 400;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> offRuntime{0};
  int unguarded = 0;  // touched only on the strand; a data race shows under TSan/ASan
  std::latch finished(kJobs);
  for (int job = 0; job < kJobs; ++job) {
    // Alternate between the two handles: they must be one queue.
    auto& strand = job % 2 == 0 ? capture : captureAgain;
    asio::post(strand, [&] {
      if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
      if (!runtime.isRuntimeThread()) offRuntime.fetch_add(1);
      ++unguarded;
      std::this_thread::yield();
      inside.fetch_sub(1);
      finished.count_down();
    });
  }
  finished.wait();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(offRuntime.load(), 0);
  EXPECT_EQ(unguarded, kJobs);
  runtime.stop();
  runtime.join();
  EXPECT_FALSE(runtime.running());
}

TEST(IoRuntimeTest, DifferentStrandsRunSideBySide) {
  IoRuntime runtime(2);
  runtime.start();
  // Each job waits for the other to start: only possible if both run at once.
  std::latch bothStarted(2);
  std::atomic<int> met{0};
  for (const char* label : {"vantrel.audio", "vantrel.tile-lane"}) {
    asio::post(runtime.strand(label), [&] {
      bothStarted.count_down();
      const auto giveUp = std::chrono::steady_clock::now() + 5s;
      while (!bothStarted.try_wait() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
      if (bothStarted.try_wait()) met.fetch_add(1);
    });
  }
  bothStarted.wait();
  runtime.stop();
  runtime.join();
  EXPECT_EQ(met.load(), 2);
}

TEST(IoRuntimeTest, AGentleRuntimesThreadsGiveWayAndTheCallersDoNot) {
  const int callers = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  IoRuntime runtime(2, "vantrel-work", 0us, 5);
  runtime.start();
  std::vector<std::future<int>> seen;
  for (int i = 0; i < 2; ++i) {
    auto done = std::make_shared<std::promise<int>>();
    seen.push_back(done->get_future());
    asio::post(runtime.executor(),
               [done] { done->set_value(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))); });
  }
  for (auto& niceness : seen) EXPECT_EQ(niceness.get(), std::min(callers + 5, 19));
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), callers);
}

class IoRuntimeStopTest : public ::testing::TestWithParam<std::chrono::microseconds> {};

// With and without polling before sleep.
INSTANTIATE_TEST_SUITE_P(Spin, IoRuntimeStopTest, ::testing::Values(0us, 200us));

TEST_P(IoRuntimeStopTest, StopLeavesQueuedWorkForTheNextStart) {
  IoRuntime runtime(1, "vantrel-io", GetParam());
  runtime.start();
  std::promise<void> blockerRunning;
  std::promise<void> release;
  std::atomic<int> later{0};
  asio::post(runtime.executor(), [&] {
    blockerRunning.set_value();
    release.get_future().wait();
  });
  blockerRunning.get_future().wait();
  asio::post(runtime.executor(), [&] { later.fetch_add(1); });
  runtime.stop();
  release.set_value();
  runtime.join();
  EXPECT_EQ(later.load(), 0);

  std::promise<void> ran;
  asio::post(runtime.executor(), [&] { ran.set_value(); });
  runtime.start();
  ran.get_future().wait();
  EXPECT_EQ(later.load(), 1);
}

TEST(IoRuntimeTest, ASpinningThreadRunsWorkWhetherAwakeOrAsleepAndStopsPromptly) {
  IoRuntime runtime(1, "vantrel-io", 200us);
  runtime.start();
  // Work posted while it polls, then after it has gone to sleep, then in a
  // burst: each runs, once.
  std::atomic<int> ran{0};
  std::atomic<int> offRuntime{0};
  auto postAndWait = [&](int jobs) {
    std::latch done(jobs);
    for (int job = 0; job < jobs; ++job) {
      asio::post(runtime.strand("vantrel.local-network"), [&] {
        if (!runtime.isRuntimeThread()) offRuntime.fetch_add(1);
        ran.fetch_add(1);
        done.count_down();
      });
    }
    done.wait();
  };
  postAndWait(1);
  postAndWait(1);
  // Idle long enough for the threads to stop spinning and sleep.
  std::this_thread::sleep_for(20ms);
  postAndWait(1);
  postAndWait(100);
  EXPECT_EQ(ran.load(), 103);
  EXPECT_EQ(offRuntime.load(), 0);

  // Stopping while it polls ends the thread without waiting for anything.
  asio::post(runtime.executor(), [] {});
  const auto stopping = std::chrono::steady_clock::now();
  runtime.stop();
  runtime.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1s);
  EXPECT_FALSE(runtime.running());
}

asio::awaitable<void> sleepAndCheckExecutor(Sleeper& sleeper, Sleeper::Duration delay, MainExecutor& main,
                                            std::promise<bool>& resumedOnMain) {
  co_await sleepFor(sleeper, delay);
  resumedOnMain.set_value(main.isCurrent());
}

TEST(AsioSleeperTest, RealSleepResumesOnTheSleepersOwnExecutor) {
  // The main executor outlives the runtime: a timer thread may still be
  // returning from its post into the main context when the test ends.
  IoContextMainExecutor main;
  IoRuntime runtime(2);
  runtime.start();
  AsioSleeper sleeper(runtime.executor());
  TaskGroup tasks;
  std::promise<bool> resumedOnMain;
  auto resumed = resumedOnMain.get_future();
  const auto started = std::chrono::steady_clock::now();
  tasks.spawn(main.asioExecutor(), sleepAndCheckExecutor(sleeper, 30ms, main, resumedOnMain));
  while (resumed.wait_for(0ms) != std::future_status::ready) main.runFor(5ms);
  EXPECT_TRUE(resumed.get());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 30ms);
}

TEST(AsioSleeperTest, CancellingALongRealSleepEndsItAtOnce) {
  IoRuntime runtime(2);
  runtime.start();
  AsioSleeper sleeper(runtime.executor());
  IoContextMainExecutor main;
  TaskGroup tasks;
  std::promise<bool> unused;
  std::exception_ptr error;
  bool ended = false;
  tasks.spawn(main.asioExecutor(), sleepAndCheckExecutor(sleeper, 1h, main, unused), [&](std::exception_ptr e) {
    error = e;
    ended = true;
  });
  main.poll();
  tasks.cancelAll();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!ended && std::chrono::steady_clock::now() < deadline) main.runFor(5ms);
  ASSERT_TRUE(ended);
  EXPECT_NE(error, nullptr);
}

}  // namespace
}  // namespace vantrel
