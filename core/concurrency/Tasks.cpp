#include "core/concurrency/Tasks.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <future>
#include <system_error>
#include <vector>

namespace vantrel {

namespace {

// One pending sleepFor: completes its handler once, on the handler's own
// executor, and detaches from the cancellation slot first.
template <class Handler>
struct SleepOperation : std::enable_shared_from_this<SleepOperation<Handler>> {
  explicit SleepOperation(Handler h) : handler(std::move(h)) {}

  void complete(std::error_code error) {
    auto executor = asio::get_associated_executor(handler);
    asio::post(executor, [self = this->shared_from_this(), error]() mutable {
      auto slot = asio::get_associated_cancellation_slot(self->handler);
      if (slot.is_connected()) slot.clear();
      std::move(self->handler)(error);
    });
  }

  Handler handler;
};

struct SleepInitiation {
  template <class Handler>
  void operator()(Handler&& handler, Sleeper* sleeper, Sleeper::Duration delay) const {
    using Operation = SleepOperation<std::decay_t<Handler>>;
    auto operation = std::make_shared<Operation>(std::forward<Handler>(handler));
    auto slot = asio::get_associated_cancellation_slot(operation->handler);
    SleepHandle sleep = sleeper->schedule(delay, [operation](bool elapsed) {
      operation->complete(elapsed ? std::error_code{} : std::error_code(asio::error::operation_aborted));
    });
    if (slot.is_connected()) {
      slot.assign([sleep](asio::cancellation_type type) {
        if (type != asio::cancellation_type::none) sleep.cancel();
      });
    }
  }
};

}  // namespace

asio::awaitable<void> sleepFor(Sleeper& sleeper, Sleeper::Duration delay) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
      SleepInitiation{}, asio::use_awaitable, &sleeper, delay);
}

void blockFor(Sleeper* sleeper, Sleeper::Duration delay) {
  if (!sleeper) {
    asio::io_context context;
    asio::steady_timer timer(context, delay);
    timer.wait();
    return;
  }
  std::promise<void> woke;
  std::future<void> done = woke.get_future();
  sleeper->schedule(delay, [&woke](bool) { woke.set_value(); });
  done.wait();
}

asio::awaitable<bool> cancellationRequested() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

// ---- AsioSleeper ----

namespace {
struct TimerSleep {
  TimerSleep(asio::strand<asio::any_io_executor> strand, std::shared_ptr<detail::WakeState> w)
      : timer(std::move(strand)), wake(std::move(w)) {}
  // The runtime may be torn down with the timer pending; the wake then never
  // runs, and must not keep what it captured alive.
  ~TimerSleep() { wake->drop(); }

  asio::steady_timer timer;
  std::shared_ptr<detail::WakeState> wake;
};
}  // namespace

AsioSleeper::AsioSleeper(asio::any_io_executor executor) : executor_(std::move(executor)) {}

SleepHandle AsioSleeper::schedule(Duration delay, Wake wake) {
  auto state = std::make_shared<detail::WakeState>(std::move(wake));
  if (delay <= Duration::zero()) {
    state->fire(true);
    return SleepHandle(state);
  }
  // The timer is touched from schedule and from cancel; its own strand keeps
  // those apart on a multi-threaded runtime.
  auto strand = asio::make_strand(executor_);
  auto sleep = std::make_shared<TimerSleep>(strand, state);
  state->setCancelHook([weak = std::weak_ptr<TimerSleep>(sleep), strand] {
    asio::post(strand, [weak] {
      if (auto sleep = weak.lock()) sleep->timer.cancel();
    });
  });
  asio::dispatch(strand, [sleep, delay] {
    sleep->timer.expires_after(delay);
    sleep->timer.async_wait([sleep](std::error_code error) {
      if (!error) sleep->wake->fire(true);
    });
  });
  return SleepHandle(state);
}

// ---- TaskGroup ----

struct TaskGroup::State {
  struct Task {
    explicit Task(asio::any_io_executor e) : executor(std::move(e)) {}
    asio::any_io_executor executor;
    asio::cancellation_signal signal;
    std::mutex mutex;
    bool ended = false;
  };

  // The signal belongs to the task's executor; emit it there, and only while
  // the task still runs (its slot is gone once it ended).
  static void requestCancel(const std::shared_ptr<Task>& task) {
    asio::post(task->executor, [task] {
      std::lock_guard lock(task->mutex);
      if (!task->ended) task->signal.emit(asio::cancellation_type::terminal);
    });
  }

  mutable std::mutex mutex;
  bool cancelled = false;
  std::uint64_t nextId = 0;
  std::map<std::uint64_t, std::shared_ptr<Task>> tasks;
};

TaskGroup::TaskGroup() : state_(std::make_shared<State>()) {}

TaskGroup::~TaskGroup() { cancelAll(); }

void TaskGroup::spawn(const asio::any_io_executor& executor, asio::awaitable<void> body, Done done) {
  auto task = std::make_shared<State::Task>(executor);
  std::uint64_t id;
  bool startCancelled;
  {
    std::lock_guard lock(state_->mutex);
    id = state_->nextId++;
    state_->tasks.emplace(id, task);
    startCancelled = state_->cancelled;
  }
  auto finished = [state = state_, task, id, done = std::move(done)](std::exception_ptr error) {
    {
      std::lock_guard lock(task->mutex);
      task->ended = true;
    }
    {
      std::lock_guard lock(state->mutex);
      state->tasks.erase(id);
    }
    if (done) {
      done(error);
      return;
    }
    // Without an observer, a cancellation is the expected end; anything else
    // is a fault that must not vanish.
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::system_error& failure) {
      if (failure.code() == asio::error::operation_aborted) return;
      throw;
    }
  };
  asio::co_spawn(executor, std::move(body), asio::bind_cancellation_slot(task->signal.slot(), std::move(finished)));
  if (startCancelled) State::requestCancel(task);
}

void TaskGroup::cancelAll() {
  std::vector<std::shared_ptr<State::Task>> running;
  {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    for (const auto& [id, task] : state_->tasks) running.push_back(task);
  }
  for (const auto& task : running) State::requestCancel(task);
}

bool TaskGroup::cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

std::size_t TaskGroup::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->tasks.size();
}

}  // namespace vantrel
