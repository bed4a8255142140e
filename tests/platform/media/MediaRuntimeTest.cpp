// The media runtime: each role's pool under its own thread name, below the
// calling thread in priority, shared by every stage of that role, and two
// encode stages (a session's encoder and the one opening beside it) running
// side by side.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "core/concurrency/IoRuntime.h"
#include "platform/media/MediaRuntime.h"
#include "platform/media/MediaThreadPriority.h"

namespace vantrel::media {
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

TEST(MediaRuntimeTest, EachRoleRunsOnItsOwnNamedPoolAtMediaPriority) {
  const struct {
    MediaRole role;
    const char* thread;
  } roles[] = {{MediaRole::capture, "vantrel-capture"}, {MediaRole::encode, "vantrel-encode"},
               {MediaRole::send, "vantrel-send"},       {MediaRole::tiles, "vantrel-tiles"},
               {MediaRole::audio, "vantrel-audio"},     {MediaRole::decode, "vantrel-decode"}};
  const int mainNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  for (const auto& row : roles) {
    SCOPED_TRACE(row.thread);
    auto first = makeMediaQueue(row.role, "test.first");
    auto second = makeMediaQueue(row.role, "test.second");
    EXPECT_EQ(&mediaRuntime(row.role), &mediaRuntime(row.role));
    const SeenOnThread seen = seenOn(*first);
    EXPECT_EQ(seen.name, row.thread);
    EXPECT_EQ(seenOn(*second).name, row.thread);
    EXPECT_GE(seen.nice, std::min(19, mainNice + kMediaNiceIncrement));
  }
}

TEST(MediaRuntimeTest, AnEncoderOpensBesideTheOneThatEncodes) {
  auto encoder = makeMediaQueue(MediaRole::encode, "test.encoder");
  auto opening = makeMediaQueue(MediaRole::encode, "test.encoder-open");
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

}  // namespace
}  // namespace vantrel::media
