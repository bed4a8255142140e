#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <chrono>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/concurrency/IoRuntime.h"
#include "core/concurrency/MainActorExecutor.h"
#include "core/concurrency/ManualClock.h"
#include "core/concurrency/NewStrand.h"
#include "core/concurrency/RunOn.h"
#include "core/concurrency/Tasks.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// A main actor that is not asio-based, as the GUI event loop is: a queue
// the test drains.
class QueueMainExecutor final : public MainExecutor {
 public:
  void post(Task task) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  bool isCurrent() const override { return draining_ == std::this_thread::get_id(); }
  asio::any_io_executor asioExecutor() override { return bridge_.executor(); }
  void discardPending() override {
    for (;;) {
      std::deque<Task> dropped;
      {
        std::lock_guard lock(mutex_);
        dropped.swap(queue_);
      }
      if (dropped.empty()) return;
    }
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }
  std::size_t drain() {
    std::size_t ran = 0;
    draining_ = std::this_thread::get_id();
    for (;;) {
      Task task;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) break;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
      ++ran;
    }
    draining_ = std::thread::id();
    return ran;
  }

 private:
  std::mutex mutex_;
  std::deque<Task> queue_;
  std::thread::id draining_;
  MainActorAsioBridge bridge_{*this};
};

asio::awaitable<void> heartbeat(Sleeper& sleeper, MainExecutor& main, std::vector<bool>& beatsOnMain) {
  for (;;) {
    co_await sleepFor(sleeper, 15s);
    beatsOnMain.push_back(main.isCurrent());
  }
}

TEST(MainActorExecutorTest, CoroutinesRunThroughTheMainExecutorsOwnQueue) {
  QueueMainExecutor main;
  ManualClock clock;
  TaskGroup tasks;
  std::vector<bool> beatsOnMain;
  std::optional<std::exception_ptr> ended;

  bool posted = false;
  asio::post(main.asioExecutor(), [&] { posted = main.isCurrent(); });
  tasks.spawn(main.asioExecutor(), heartbeat(clock, main, beatsOnMain), [&](std::exception_ptr e) { ended = e; });
  EXPECT_GT(main.drain(), 0u);
  EXPECT_TRUE(posted);

  clock.advance(45s, [&] { main.drain(); });
  EXPECT_EQ(beatsOnMain, (std::vector<bool>{true, true, true}));

  tasks.cancelAll();
  main.drain();
  ASSERT_TRUE(ended.has_value());
  EXPECT_NE(*ended, nullptr);
  EXPECT_EQ(clock.pendingSleepers(), 0u);
}

// The agent's exit: a main-actor coroutine waits on work queued on a
// runtime's strand that never ran. Shutting the runtime down hands the
// coroutine's unwinding to the main actor; its frame still holds the strand,
// so dropping it must happen before the runtime goes (the sanitizers report
// the strand's use of its freed service otherwise).
TEST(MainActorExecutorTest, AShutDownRuntimesWaitingCoroutinesAreDroppedWhileItsStrandsLive) {
  QueueMainExecutor main;
  bool workRan = false;
  std::optional<std::exception_ptr> ended;
  TaskGroup tasks;
  {
    IoRuntime runtime(1, "vantrel-test");
    auto strand = newStrand(runtime.executor());
    auto waiting = [&]() -> asio::awaitable<void> { co_await runOn<bool>(strand, [&] { return workRan = true; }); };
    tasks.spawn(main.asioExecutor(), waiting(), [&](std::exception_ptr e) { ended = e; });
    main.drain();

    runtime.shutdown();
    EXPECT_EQ(main.size(), 1u);
    main.discardPending();
    EXPECT_EQ(main.size(), 0u);
  }
  EXPECT_FALSE(workRan);
  EXPECT_FALSE(ended.has_value());
}

}  // namespace
}  // namespace vantrel
