// Shared and cached Tailscale lookups: one run for concurrent callers,
// lifetimes by how conclusive the value was, freshness tokens, and callers
// that are cancelled while they wait.
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "agent/tailscale/TailscaleLookupCoordinator.h"
#include "core/concurrency/ManualClock.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;

// Holds operations until the test releases them.
class Gate {
 public:
  asio::awaitable<void> wait() {
    if (open_) co_return;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          waiters_.push_back([shared] { (*shared)(); });
        },
        asio::use_awaitable);
  }
  void open() {
    open_ = true;
    auto waiters = std::move(waiters_);
    for (auto& w : waiters) w();
  }

 private:
  bool open_ = false;
  std::vector<std::function<void()>> waiters_;
};

template <class Value>
asio::awaitable<Value> operation(Value value, Gate* gate, int* runs) {
  ++*runs;
  if (gate) co_await gate->wait();
  co_return value;
}

template <class Coordinator, class Value>
asio::awaitable<void> askTask(Coordinator* coordinator, int key, std::optional<TailscaleFreshnessToken> token,
                              Value value, Gate* gate, int* runs, std::shared_ptr<std::optional<Value>> result) {
  typename Coordinator::Operation run = [value, gate, runs] { return operation<Value>(value, gate, runs); };
  auto looked = coordinator->lookup(key, std::move(token), std::move(run));
  *result = co_await std::move(looked);
}

class LookupCoordinatorTest : public ::testing::Test {
 protected:
  using Names = TailscaleMagicDNSLookupCoordinator<int, std::optional<std::string>>;
  using Serves = TailscaleMagicDNSLookupCoordinator<int, std::optional<bool>>;

  template <class Coordinator, class Value>
  std::shared_ptr<std::optional<Value>> ask(Coordinator& coordinator, int key,
                                            std::optional<TailscaleFreshnessToken> token, Value value,
                                            Gate* gate = nullptr) {
    auto result = std::make_shared<std::optional<Value>>();
    asio::co_spawn(
        io_, askTask<Coordinator, Value>(&coordinator, key, std::move(token), std::move(value), gate, &runs_, result),
        asio::detached);
    settle();
    return result;
  }

  void settle() {
    io_.poll();
    io_.restart();
  }

  asio::io_context io_;
  ManualClock clock_;
  int runs_ = 0;
};

TEST_F(LookupCoordinatorTest, ConcurrentCallersShareOneRun) {
  Names names(io_.get_executor(), clock_);
  Gate gate;
  auto first = ask(names, 0, std::nullopt, std::optional<std::string>("host.tail.ts.net"), &gate);
  auto second = ask(names, 0, std::nullopt, std::optional<std::string>("other"), &gate);
  EXPECT_EQ(runs_, 1);
  EXPECT_FALSE(first->has_value());
  gate.open();
  settle();
  ASSERT_TRUE(first->has_value() && second->has_value());
  EXPECT_EQ(**first, std::optional<std::string>("host.tail.ts.net"));
  EXPECT_EQ(**second, std::optional<std::string>("host.tail.ts.net"));
  EXPECT_EQ(names.runningLookups(), 0u);
}

TEST_F(LookupCoordinatorTest, AResultIsServedOnlyStrictlyBeforeItsExpiry) {
  Names names(io_.get_executor(), clock_);
  const TailscaleFreshnessToken token{{"/Library/Tailscale/sameuserproof-1"}};
  ask(names, 0, token, std::optional<std::string>("a.ts.net"));
  clock_.advance(1900ms);
  auto cached = ask(names, 0, token, std::optional<std::string>("b.ts.net"));
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(**cached, std::optional<std::string>("a.ts.net"));
  clock_.advance(100ms);
  auto fresh = ask(names, 0, token, std::optional<std::string>("b.ts.net"));
  EXPECT_EQ(runs_, 2);
  EXPECT_EQ(**fresh, std::optional<std::string>("b.ts.net"));
}

TEST_F(LookupCoordinatorTest, NoNameIsKeptThirtySecondsForAnEqualTokenOnly) {
  Names names(io_.get_executor(), clock_);
  const TailscaleFreshnessToken before{{"a"}};
  const TailscaleFreshnessToken after{{"a", "b"}};
  ask(names, 0, before, std::optional<std::string>());
  clock_.advance(29s);
  ask(names, 0, before, std::optional<std::string>("x"));
  EXPECT_EQ(runs_, 1);
  auto changed = ask(names, 0, after, std::optional<std::string>("x"));
  EXPECT_EQ(runs_, 2);
  EXPECT_EQ(**changed, std::optional<std::string>("x"));
}

TEST_F(LookupCoordinatorTest, AJoinerWithANewTokenGetsTheRunningValueWhichKeepsTheOldToken) {
  Names names(io_.get_executor(), clock_);
  Gate gate;
  const TailscaleFreshnessToken oldToken{{"old"}};
  const TailscaleFreshnessToken newToken{{"new"}};
  auto starter = ask(names, 0, oldToken, std::optional<std::string>("old.ts.net"), &gate);
  auto joiner = ask(names, 0, newToken, std::optional<std::string>("new.ts.net"), &gate);
  gate.open();
  settle();
  EXPECT_EQ(**joiner, std::optional<std::string>("old.ts.net"));
  auto next = ask(names, 0, newToken, std::optional<std::string>("new.ts.net"));
  EXPECT_EQ(runs_, 2);
  EXPECT_EQ(**next, std::optional<std::string>("new.ts.net"));
}

struct LifetimeCase {
  const char* name;
  std::optional<bool> value;
  std::chrono::milliseconds lifetime;
};

class ServeStatusLifetime : public LookupCoordinatorTest, public ::testing::WithParamInterface<LifetimeCase> {};

TEST_P(ServeStatusLifetime, FollowsHowConclusiveTheValueWas) {
  Serves serves(io_.get_executor(), clock_);
  ask(serves, 57852, std::nullopt, GetParam().value);
  clock_.advance(GetParam().lifetime - 1ms);
  ask(serves, 57852, std::nullopt, GetParam().value);
  EXPECT_EQ(runs_, 1);
  // Another port is another key.
  ask(serves, 57853, std::nullopt, GetParam().value);
  EXPECT_EQ(runs_, 2);
  clock_.advance(1ms);
  ask(serves, 57852, std::nullopt, GetParam().value);
  EXPECT_EQ(runs_, 3);
}

INSTANTIATE_TEST_SUITE_P(Values, ServeStatusLifetime,
                         ::testing::Values(LifetimeCase{"True", true, 2s}, LifetimeCase{"False", false, 5s},
                                           LifetimeCase{"Unknown", std::nullopt, 30s}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LookupCoordinatorTest, ACancelledCallerStillWaitsForTheSharedRun) {
  Names names(io_.get_executor(), clock_);
  Gate gate;
  asio::cancellation_signal cancel;
  auto result = std::make_shared<std::optional<std::optional<std::string>>>();
  asio::co_spawn(io_,
                 askTask<Names, std::optional<std::string>>(
                     &names, 0, std::nullopt, std::optional<std::string>("late.ts.net"), &gate, &runs_, result),
                 asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  settle();
  cancel.emit(asio::cancellation_type::terminal);
  settle();
  EXPECT_FALSE(result->has_value());
  gate.open();
  settle();
  EXPECT_TRUE(result->has_value());
  auto cached = ask(names, 0, std::nullopt, std::optional<std::string>("other"));
  EXPECT_EQ(**cached, std::optional<std::string>("late.ts.net"));
}

}  // namespace
}  // namespace vantrel::test
