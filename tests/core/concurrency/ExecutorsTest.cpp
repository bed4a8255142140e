#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <exception>
#include <fstream>
#include <future>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/IoRuntime.h"
#include "core/concurrency/PromptWakeUps.h"
#include "core/concurrency/SerialQueue.h"
#include "core/concurrency/Tasks.h"
#include "tests/support/WaitUntil.h"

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
// goes with that task: what was queued behind it never runs, a delayed item
// lets go of what it holds at once, and the task ends cleanly on the state it
// shares (ASan sees any use after the queue went once the runtime joins).
TEST(StrandSerialQueueTest, ItsOwnTaskMayReleaseItsLastOwnerAndDropsTheRest) {
  IoRuntime runtime(1);
  runtime.start();
  auto queue = std::make_shared<StrandSerialQueue>(runtime, "test.own-last");
  StrandSerialQueue* raw = queue.get();
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> heldByDelayed = held;
  std::atomic<bool> ranAfter{false};
  std::promise<void> released;
  auto done = released.get_future();
  raw->post([owner = std::move(queue), raw, held = std::move(held), &ranAfter, &released]() mutable {
    EXPECT_TRUE(raw->isCurrent());
    raw->postAfter(1h, [held] {});
    raw->post([&ranAfter] { ranAfter = true; });
    held.reset();
    owner.reset();
    released.set_value();
  });
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  // The delayed item's timer is cancelled on the strand within a few turns
  // of the runtime, not an hour later.
  for (int turn = 0; turn < 100 && !heldByDelayed.expired(); ++turn) {
    std::promise<void> turned;
    auto marker = turned.get_future();
    asio::post(runtime.executor(), [&turned] { turned.set_value(); });
    ASSERT_EQ(marker.wait_for(5s), std::future_status::ready);
  }
  runtime.stop();
  runtime.join();
  EXPECT_FALSE(ranAfter.load());
  EXPECT_TRUE(heldByDelayed.expired());
}

// Work from several threads runs one item at a time, in each poster's order,
// off the caller; a delayed item waits its turn by due time; sync runs inline
// on the queue and waits for what was queued before it elsewhere.
TEST(StrandSerialQueueTest, RunsInOrderOneAtATimeOnTheSharedRuntime) {
  IoRuntime runtime(4, "test-media");
  runtime.start();
  StrandSerialQueue queue(runtime, "test.encoder");
  EXPECT_EQ(queue.label(), "test.encoder");
  EXPECT_FALSE(queue.isCurrent());

  constexpr int kPosters = 4;
  constexpr int kEach = 200;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<std::vector<int>> seen(kPosters);  // touched only on the queue
  std::vector<std::thread> posters;
  for (int poster = 0; poster < kPosters; ++poster) {
    posters.emplace_back([&, poster] {
      for (int item = 0; item < kEach; ++item) {
        queue.post([&, poster, item] {
          if (inside.fetch_add(1) != 0) ++overlaps;
          EXPECT_TRUE(queue.isCurrent());
          EXPECT_TRUE(runtime.isRuntimeThread());
          seen[poster].push_back(item);
          inside.fetch_sub(1);
        });
      }
    });
  }
  for (auto& poster : posters) poster.join();

  std::vector<int> delayed;
  std::promise<void> both;
  auto finished = both.get_future();
  // Far enough apart that a runtime thread held off the CPU for a while
  // between the two timers' set-up still sees the later one due later.
  queue.postAfter(300ms, [&] {
    delayed.push_back(2);
    both.set_value();
  });
  queue.postAfter(10ms, [&] { delayed.push_back(1); });
  ASSERT_EQ(finished.wait_for(5s), std::future_status::ready);

  bool inline_ = false;
  queue.sync([&] { queue.sync([&] { inline_ = queue.isCurrent(); }); });
  EXPECT_TRUE(inline_);
  EXPECT_EQ(overlaps.load(), 0);
  for (const auto& items : seen) {
    ASSERT_EQ(items.size(), static_cast<std::size_t>(kEach));
    EXPECT_TRUE(std::is_sorted(items.begin(), items.end()));
  }
  EXPECT_EQ(delayed, (std::vector<int>{1, 2}));
}

// A session's stop releases its queues while their stage is mid-item: the
// release waits for that item, so nothing it uses goes from under it.
TEST(StrandSerialQueueTest, DestructionWaitsForTheItemThatIsRunning) {
  IoRuntime runtime(2);
  runtime.start();
  auto queue = std::make_unique<StrandSerialQueue>(runtime, "test.capture");
  std::promise<void> started;
  std::promise<void> release;
  auto go = release.get_future().share();
  std::atomic<bool> itemFinished{false};
  queue->post([&started, go, &itemFinished] {
    started.set_value();
    go.wait();
    itemFinished = true;
  });
  started.get_future().wait();
  std::atomic<bool> destroyerStarted{false};
  bool finishedFirst = false;
  std::thread destroyer([&] {
    destroyerStarted = true;
    queue.reset();
    finishedFirst = itemFinished.load();
  });
  while (!destroyerStarted.load()) std::this_thread::yield();
  release.set_value();
  destroyer.join();
  EXPECT_TRUE(finishedFirst);
}

TEST(StrandSerialQueueTest, AWatchRunsOnTheQueueEachTimeItsDescriptorTurnsReadableUntilItGoes) {
  IoRuntime runtime(2, "test-media");
  runtime.start();
  StrandSerialQueue queue(runtime, "test.capture");
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
  std::atomic<int> runs{0};
  std::atomic<bool> onQueue{true};
  auto watch = queue.watchReadable(ends[0], [&] {
    char byte;
    // Reads what waits, as a watch must.
    while (::read(ends[0], &byte, 1) == 1) {
    }
    if (!queue.isCurrent()) onQueue = false;
    ++runs;
  });
  ASSERT_TRUE(watch);
  for (int expected = 1; expected <= 3; ++expected) {
    ASSERT_EQ(::write(ends[1], ".", 1), 1);
    ASSERT_TRUE(test::waitUntil("the watch's run", [&] { return runs.load() == expected; }));
  }
  EXPECT_TRUE(onQueue.load());

  // Once the handle goes, nothing runs, and the caller's descriptor stays open.
  watch.reset();
  queue.sync([] {});
  ASSERT_EQ(::write(ends[1], ".", 1), 1);
  queue.sync([] {});
  char byte = 0;
  EXPECT_EQ(::read(ends[0], &byte, 1), 1);
  EXPECT_EQ(runs.load(), 3);
  ::close(ends[0]);
  ::close(ends[1]);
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
  IoRuntime runtime(2, "vantrel-work", 5);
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

// The calling thread's scheduler slice in nanoseconds, where the kernel shows it.
std::optional<long long> currentSlice() {
  std::ifstream sched("/proc/thread-self/sched");
  for (std::string line; std::getline(sched, line);) {
    if (!line.starts_with("se.slice")) continue;
    const auto colon = line.find(':');
    if (colon != std::string::npos) return std::stoll(line.substr(colon + 1));
  }
  return std::nullopt;
}

TEST(IoRuntimeTest, PromptWakeUpsShortenTheSliceAndKeepTheThreadsNiceness) {
  // The thread start runs after the runtime's own niceness: asking for a
  // slice must not undo it.
  IoRuntime runtime(1, "vantrel-work", 5);
  runtime.setThreadStart(&preferPromptWakeUps);
  runtime.start();
  const int callers = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  struct Seen {
    int niceness;
    std::optional<long long> prompt;
    std::optional<long long> reset;
  };
  auto done = std::make_shared<std::promise<Seen>>();
  auto future = done->get_future();
  asio::post(runtime.executor(), [done] {
    Seen seen{::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), currentSlice(), std::nullopt};
    resetWakeUpPreference();
    seen.reset = currentSlice();
    done->set_value(seen);
  });
  const Seen seen = future.get();
  EXPECT_EQ(seen.niceness, std::min(callers + 5, 19));
  if (!seen.prompt) GTEST_SKIP() << "this kernel does not show the scheduler slice";
  EXPECT_EQ(*seen.prompt, 100'000);
  ASSERT_TRUE(seen.reset);
  EXPECT_GT(*seen.reset, 100'000);
}

TEST(IoRuntimeStopTest, StopLeavesQueuedWorkForTheNextStart) {
  IoRuntime runtime(1, "vantrel-io");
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

TEST(IoRuntimeTest, AThreadRunsWorkWhetherBusyOrAsleepAndStopsPromptly) {
  IoRuntime runtime(1, "vantrel-io");
  runtime.start();
  // Work posted while it is busy, then after it has gone to sleep, then in a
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
  // Idle long enough for the thread to sleep.
  std::this_thread::sleep_for(20ms);
  postAndWait(1);
  postAndWait(100);
  EXPECT_EQ(ran.load(), 103);
  EXPECT_EQ(offRuntime.load(), 0);

  // Stopping with work queued ends the thread without waiting for anything.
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
