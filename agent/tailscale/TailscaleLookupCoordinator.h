#pragma once
// Shared, cached Tailscale lookups. For one key, callers that ask while a
// lookup runs join it instead of starting another; finished results are
// served from the cache for a lifetime that depends on how conclusive they
// were (a name or true 2 s, false 5 s, nothing 30 s), and a result tied to a
// freshness token is served only to callers with an equal token.
//
// Thread-safe. The operation runs as its own task on the coordinator's
// executor; callers resume on their own executors. A caller that is
// cancelled still waits for the shared lookup, whose value fills the cache.
// Include only from async code (pulls in asio's coroutine types).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/AwaitCallback.h"
#include "core/concurrency/Clock.h"

namespace vantrel {

// How conclusive a lookup's value is; picks its cache lifetime.
enum class TailscaleWalkClass { resolved, settledNegative, unresolved };

// A text found is resolved; nothing is unresolved.
inline TailscaleWalkClass tailscaleWalkClass(const std::optional<std::string>& value) {
  return value ? TailscaleWalkClass::resolved : TailscaleWalkClass::unresolved;
}
// True is resolved, false settled negative, nothing unresolved.
inline TailscaleWalkClass tailscaleWalkClass(const std::optional<bool>& value) {
  if (!value) return TailscaleWalkClass::unresolved;
  return *value ? TailscaleWalkClass::resolved : TailscaleWalkClass::settledNegative;
}

// The facts a cached value rests on (the self-name lookup: the sorted paths
// of the credential files); a different token means they changed.
struct TailscaleFreshnessToken {
  std::vector<std::string> value;
  friend bool operator==(const TailscaleFreshnessToken&, const TailscaleFreshnessToken&) = default;
};

template <class Key, class Value>
class TailscaleMagicDNSLookupCoordinator {
 public:
  using Operation = std::function<asio::awaitable<Value>()>;

  struct Lifetimes {
    std::chrono::milliseconds resolved{2000};
    std::chrono::milliseconds settledNegative{5000};
    std::chrono::milliseconds unresolved{30000};
  };

  // The clock measures expiries on its monotonic time; it must outlive the
  // coordinator and every lookup it runs.
  TailscaleMagicDNSLookupCoordinator(asio::any_io_executor executor, const Clock& clock, Lifetimes lifetimes = {})
      : state_(std::make_shared<State>(std::move(executor), clock, lifetimes)) {}

  // The cached value, the running lookup's value, or the value of a new
  // lookup that runs `operation`. Never fails.
  asio::awaitable<Value> lookup(Key key, std::optional<TailscaleFreshnessToken> token, Operation operation) {
    return awaitCallback<Value>(Start{state_, std::move(key), std::move(token), std::move(operation)});
  }

  // Lookups in flight, and cached entries (expired ones included).
  std::size_t runningLookups() const {
    std::lock_guard lock(state_->mutex);
    return state_->lookups.size();
  }

 private:
  using Waiter = std::function<void(Value)>;

  struct CachedResult {
    Value value;
    Clock::Instant expiresAt;
    std::optional<TailscaleFreshnessToken> freshnessToken;
  };
  struct Lookup {
    std::uint64_t id = 0;
    std::vector<Waiter> waiters;
  };

  struct State;
  struct Start {
    std::shared_ptr<State> state;
    Key key;
    std::optional<TailscaleFreshnessToken> token;
    Operation operation;
    void operator()(Waiter waiter) {
      state->lookup(std::move(key), std::move(token), std::move(operation), std::move(waiter));
    }
  };

  struct State : std::enable_shared_from_this<State> {
    State(asio::any_io_executor e, const Clock& c, Lifetimes l) : executor(std::move(e)), clock(c), lifetimes(l) {}

    void lookup(Key key, std::optional<TailscaleFreshnessToken> token, Operation operation, Waiter waiter) {
      std::unique_lock lock(mutex);
      if (auto cached = cachedResults.find(key); cached != cachedResults.end() &&
                                                 clock.now() < cached->second.expiresAt &&
                                                 cached->second.freshnessToken == token) {
        Value value = cached->second.value;
        lock.unlock();
        waiter(std::move(value));
        return;
      }
      // A joining caller writes nothing, whatever token the lookup started with.
      if (auto running = lookups.find(key); running != lookups.end()) {
        running->second.waiters.push_back(std::move(waiter));
        return;
      }
      const std::uint64_t id = ++nextId;
      Lookup& started = lookups[key];
      started.id = id;
      started.waiters.push_back(std::move(waiter));
      lock.unlock();
      // The operation (a coroutine lambda's captures included) lives in
      // the spawned task's frame for as long as it runs.
      asio::co_spawn(
          executor, [operation = std::move(operation)] { return operation(); },
          [self = this->shared_from_this(), key, id, token](std::exception_ptr failure, Value value) {
            // An operation that throws counts as finding nothing.
            self->finish(key, id, token, failure ? Value{} : std::move(value));
          });
    }

    void finish(const Key& key, std::uint64_t id, const std::optional<TailscaleFreshnessToken>& token, Value value) {
      std::vector<Waiter> waiters;
      {
        std::lock_guard lock(mutex);
        cachedResults.insert_or_assign(key, CachedResult{value, clock.now() + lifetime(value), token});
        if (auto running = lookups.find(key); running != lookups.end() && running->second.id == id) {
          waiters = std::move(running->second.waiters);
          lookups.erase(running);
        }
      }
      for (auto& waiter : waiters) waiter(value);
    }

    std::chrono::milliseconds lifetime(const Value& value) const {
      switch (tailscaleWalkClass(value)) {
        case TailscaleWalkClass::resolved: return lifetimes.resolved;
        case TailscaleWalkClass::settledNegative: return lifetimes.settledNegative;
        case TailscaleWalkClass::unresolved: break;
      }
      return lifetimes.unresolved;
    }

    asio::any_io_executor executor;
    const Clock& clock;
    Lifetimes lifetimes;
    mutable std::mutex mutex;
    std::map<Key, CachedResult> cachedResults;
    std::map<Key, Lookup> lookups;
    std::uint64_t nextId = 0;
  };

  std::shared_ptr<State> state_;
};

}  // namespace vantrel
