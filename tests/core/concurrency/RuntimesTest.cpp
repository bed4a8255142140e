// The process's runtimes: each media role's pool under its own thread name,
// below the main thread in priority and shared by every stage of that role;
// two encode stages (a session's encoder and the one opening beside it)
// running side by side; threads only for what was asked for; nothing queued
// runs after shutdown.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/Runtimes.h"
#include "tests/support/WaitUntil.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

struct SeenOnThread {
  std::string name;
  int nice = 0;
};

SeenOnThread seenOn(SerialQueue& queue) {
  SeenOnThread seen;
  queue.sync([&] {
    std::ifstream comm("/proc/thread-self/comm");
    std::getline(comm, seen.name);
    seen.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  });
  return seen;
}

// How many of this process's threads carry `name`.
int threadsNamed(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string seen;
    std::getline(comm, seen);
    if (seen == name) ++count;
  }
  return count;
}

// A joined thread can stay in the task list for a moment: the join returns
// once the kernel has cleared the thread's id, a little before it reaps it.
::testing::AssertionResult noThreadNamed(const std::string& name) {
  return test::waitUntil(
      name + " threads to be gone", [&] { return threadsNamed(name) == 0; }, 5s);
}

TEST(RuntimesTest, EachMediaRoleRunsOnItsOwnNamedPoolAtMediaPriority) {
  IoContextMainExecutor main;
  Runtimes runtimes(main);
  const struct {
    MediaRole role;
    const char* thread;
  } roles[] = {{MediaRole::capture, "vantrel-capture"}, {MediaRole::encode, "vantrel-encode"},
               {MediaRole::send, "vantrel-send"},       {MediaRole::tiles, "vantrel-tiles"},
               {MediaRole::audio, "vantrel-audio"},     {MediaRole::decode, "vantrel-decode"}};
  const int mainNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  for (const auto& row : roles) {
    SCOPED_TRACE(row.thread);
    auto first = runtimes.mediaQueue(row.role, "test.first");
    auto second = runtimes.mediaQueue(row.role, "test.second");
    EXPECT_EQ(&runtimes.media(row.role), &runtimes.media(row.role));
    const SeenOnThread seen = seenOn(*first);
    EXPECT_EQ(seen.name, row.thread);
    EXPECT_EQ(seenOn(*second).name, row.thread);
    EXPECT_GE(seen.nice, std::min(19, mainNice + kMediaNiceIncrement));
  }
  // The network and input lanes keep the process's own priority, and so
  // does blocking work: a person's commands run there.
  auto blocking = runtimes.blockingQueue("test.blocking");
  EXPECT_EQ(seenOn(*blocking).name, "vantrel-work");
  EXPECT_EQ(seenOn(*blocking).nice, mainNice);
  StrandSerialQueue network(runtimes.network(), "test.network");
  EXPECT_EQ(seenOn(network).name, "vantrel-io");
  StrandSerialQueue signalling(runtimes.signalling(), "test.signalling");
  EXPECT_EQ(seenOn(signalling).name, "vantrel-rtc");
  EXPECT_LT(seenOn(signalling).nice, std::min(19, mainNice + kMediaNiceIncrement));
}

TEST(RuntimesTest, AnEncoderOpensBesideTheOneThatEncodes) {
  IoContextMainExecutor main;
  Runtimes runtimes(main);
  auto encoder = runtimes.mediaQueue(MediaRole::encode, "test.encoder");
  auto opening = runtimes.mediaQueue(MediaRole::encode, "test.encoder-open");
  std::promise<void> opened;
  auto open = opened.get_future().share();
  std::promise<bool> encoded;
  auto encodedResult = encoded.get_future();
  // The encoder's item waits for the open: with one thread between them it
  // could never finish.
  encoder->post([open, &encoded] { encoded.set_value(open.wait_for(5s) == std::future_status::ready); });
  opening->post([&opened] { opened.set_value(); });
  ASSERT_EQ(encodedResult.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(encodedResult.get());
}

TEST(RuntimesTest, ThreadsStartOnlyForWhatIsAskedForAndEndWithTheRuntimes) {
  IoContextMainExecutor main;
  {
    Runtimes runtimes(main);
    // Nothing asked for yet: no thread of ours (another test's runtimes
    // have ended with their test, their threads at most a moment later).
    EXPECT_TRUE(noThreadNamed("vantrel-tiles"));
    EXPECT_EQ(threadsNamed("vantrel-io-bulk"), 0);
    auto tiles = runtimes.mediaQueue(MediaRole::tiles, "test.tiles");
    EXPECT_EQ(seenOn(*tiles).name, "vantrel-tiles");
    EXPECT_EQ(threadsNamed("vantrel-tiles"), 1);
    EXPECT_EQ(threadsNamed("vantrel-io-bulk"), 0);
  }
  EXPECT_TRUE(noThreadNamed("vantrel-tiles"));
}

TEST(RuntimesTest, NothingQueuedRunsAfterShutdownAndNothingStartsAgain) {
  IoContextMainExecutor main;
  Runtimes runtimes(main);
  auto queue = runtimes.blockingQueue("test.held");
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> started;
  std::atomic<int> ranAfter{0};
  queue->post([&started, released] {
    started.set_value();
    released.wait();
  });
  queue->post([&ranAfter] { ++ranAfter; });
  started.get_future().wait();
  // Shutdown waits for the running item; the one behind it is dropped.
  auto shutting = std::async(std::launch::async, [&runtimes] { runtimes.shutdown(); });
  ASSERT_TRUE(test::waitUntil(
      "the runtime is stopped", [&runtimes] { return !runtimes.blocking().running(); }, 20s));
  release.set_value();
  ASSERT_EQ(shutting.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(ranAfter.load(), 0);
  // Asking again starts nothing: the work stays unrun.
  queue->post([&ranAfter] { ++ranAfter; });
  EXPECT_FALSE(runtimes.blocking().running());
  EXPECT_EQ(ranAfter.load(), 0);
}

}  // namespace
}  // namespace vantrel
