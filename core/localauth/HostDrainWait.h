#pragma once
// Small waiting tools of the host authorization actor: a value that settles
// once (the outcome of a detached operation) and coroutines that wait for it,
// alone or raced against a sleeper. Include only from async code (asio).

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/concurrency/Clock.h"

namespace vantrel {

// Settled at most once, from any thread. Callbacks run on the settling thread
// (or at once on the registering thread when already settled), never under
// the lock.
template <class T>
class SettleOnce {
 public:
  using Callback = std::function<void(const T&)>;

  // False when it was already settled; the first value stays.
  bool settle(T value) {
    std::vector<Callback> callbacks;
    {
      std::lock_guard lock(mutex_);
      if (value_) return false;
      value_.emplace(std::move(value));
      callbacks.swap(callbacks_);
    }
    for (auto& callback : callbacks) callback(*value_);
    return true;
  }

  bool settled() const {
    std::lock_guard lock(mutex_);
    return value_.has_value();
  }

  void whenSettled(Callback callback) {
    {
      std::lock_guard lock(mutex_);
      if (!value_) {
        callbacks_.push_back(std::move(callback));
        return;
      }
    }
    // The value never changes once set, so reading it unlocked is safe.
    callback(*value_);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
  std::vector<Callback> callbacks_;
};

namespace detail {

struct AwaitSettledInitiation {
  template <class Handler, class T>
  void operator()(Handler&& handler, std::shared_ptr<SettleOnce<T>> once) const {
    auto shared = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
    once->whenSettled([shared](const T& value) {
      auto executor = asio::get_associated_executor(*shared);
      asio::post(executor, [shared, value]() mutable { std::move (*shared)(std::move(value)); });
    });
  }
};

// Resumes its caller once, at the first of the two events; the loser finds
// nothing left to resume.
struct DrainInitiation {
  template <class Handler, class T>
  void operator()(Handler&& handler, std::shared_ptr<SettleOnce<T>> task, Sleeper* sleeper,
                  Sleeper::Duration timeout) const {
    using H = std::decay_t<Handler>;
    struct Resolver {
      std::mutex lock;
      std::optional<H> continuation;
    };
    auto resolver = std::make_shared<Resolver>();
    resolver->continuation.emplace(std::forward<Handler>(handler));
    auto resolve = [resolver] {
      std::optional<H> taken;
      {
        std::lock_guard lock(resolver->lock);
        if (resolver->continuation) {
          taken.emplace(std::move(*resolver->continuation));
          resolver->continuation.reset();
        }
      }
      if (!taken) return;
      auto executor = asio::get_associated_executor(*taken);
      auto shared = std::make_shared<H>(std::move(*taken));
      asio::post(executor, [shared] { std::move (*shared)(); });
    };
    task->whenSettled([resolve](const T&) { resolve(); });
    sleeper->schedule(timeout, [resolve](bool) { resolve(); });
  }
};

}  // namespace detail

// Waits for the value; not cancellable (whoever settles it always does).
template <class T>
asio::awaitable<T> awaitSettled(std::shared_ptr<SettleOnce<T>> once) {
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
      detail::AwaitSettledInitiation{}, asio::use_awaitable, std::move(once));
}

// Returns when `task` has settled or `timeout` has passed on `sleeper`,
// whichever comes first; never throws and never returns twice. Neither side
// is cancelled when the other wins. The sleeper must outlive the timeout.
template <class T>
asio::awaitable<void> drainWait(std::shared_ptr<SettleOnce<T>> task, Sleeper& sleeper, Sleeper::Duration timeout) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(detail::DrainInitiation{}, asio::use_awaitable,
                                                                        std::move(task), &sleeper, timeout);
}

}  // namespace vantrel
