// A member coroutine started as a task holds its owner from the start call:
// the owner's last other reference may go while the task waits to run.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <memory>
#include <string>

#include "core/concurrency/OwnedTask.h"

namespace vantrel {
namespace {

struct Recorder {
  std::string seen;
  std::shared_ptr<std::string> out = std::make_shared<std::string>();
  asio::awaitable<void> record(std::string text) {
    seen = text;  // the owner is touched when the task first runs
    *out = seen;
    co_return;
  }
  asio::awaitable<int> length(std::string text) const { co_return static_cast<int>(text.size()); }
};

TEST(OwnedTaskTest, TheOwnerLivesFromTheStartCallUntilTheTaskEnds) {
  asio::io_context context;
  auto owner = std::make_shared<Recorder>();
  std::weak_ptr<Recorder> watch = owner;
  auto out = owner->out;
  std::string text = "queued";
  asio::co_spawn(context, ownedTask(owner, &Recorder::record, text), asio::detached);
  // The argument is a copy and the owner is held while the task waits its turn.
  text = "changed";
  owner.reset();
  EXPECT_FALSE(watch.expired());
  context.run();
  EXPECT_EQ(*out, "queued");
  EXPECT_TRUE(watch.expired()) << "the task let its owner go when it ended";
}

TEST(OwnedTaskTest, AValueComesBackThroughAConstMember) {
  asio::io_context context;
  auto owner = std::make_shared<const Recorder>();
  int got = 0;
  asio::co_spawn(context, ownedTask(owner, &Recorder::length, std::string("four")),
                 [&](std::exception_ptr, int value) { got = value; });
  owner.reset();
  context.run();
  EXPECT_EQ(got, 4);
}

}  // namespace
}  // namespace vantrel
