#pragma once
// A value that settles once (the outcome of a detached operation, an update
// awaited from a peer) and coroutines that wait for it, alone or raced against
// a sleeper. Include only from async code (asio).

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

// One drain wait's caller, resumed once by the first of the two events. Only
// the deadline's wake owns it; the task holds it weakly, so a sleeper that
// drops the wake unrun ends the wait (and its frame) even if the task never
// settles.
template <class Handler>
class DrainWaiter {
 public:
  explicit DrainWaiter(Handler handler) : continuation_(std::move(handler)) {}

  // Keeps the deadline to cancel when the task wins; cancels it at once when
  // the task already won.
  void holdDeadline(SleepHandle deadline) {
    {
      std::lock_guard lock(mutex_);
      if (continuation_) {
        deadline_ = std::move(deadline);
        return;
      }
    }
    deadline.cancel();
  }

  // The loser finds nothing left to resume.
  void resume() {
    std::optional<Handler> taken;
    SleepHandle deadline;
    {
      std::lock_guard lock(mutex_);
      if (!continuation_) return;
      taken.emplace(std::move(*continuation_));
      continuation_.reset();
      deadline = std::move(deadline_);
    }
    // Outside the lock: the cancelled wake comes back here at once.
    deadline.cancel();
    auto executor = asio::get_associated_executor(*taken);
    auto shared = std::make_shared<Handler>(std::move(*taken));
    asio::post(executor, [shared] { std::move (*shared)(); });
  }

 private:
  std::mutex mutex_;
  std::optional<Handler> continuation_;
  SleepHandle deadline_;
};

struct DrainInitiation {
  template <class Handler, class T>
  void operator()(Handler&& handler, std::shared_ptr<SettleOnce<T>> task, Sleeper* sleeper,
                  Sleeper::Duration timeout) const {
    auto waiter = std::make_shared<DrainWaiter<std::decay_t<Handler>>>(std::forward<Handler>(handler));
    task->whenSettled([weak = std::weak_ptr(waiter)](const T&) {
      if (auto alive = weak.lock()) alive->resume();
    });
    waiter->holdDeadline(sleeper->schedule(timeout, [waiter](bool) { waiter->resume(); }));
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
// whichever comes first; never throws and never returns twice. A settled task
// cancels the deadline; the task itself is never cancelled. A sleeper that
// goes away with the deadline pending drops the wait: the caller never
// resumes and its frame is freed.
template <class T>
asio::awaitable<void> drainWait(std::shared_ptr<SettleOnce<T>> task, Sleeper& sleeper, Sleeper::Duration timeout) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(detail::DrainInitiation{}, asio::use_awaitable,
                                                                        std::move(task), &sleeper, timeout);
}

}  // namespace vantrel
