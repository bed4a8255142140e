#pragma once
// Coroutine tasks: sleeping through an injectable Sleeper, a sleeper on real
// time, and a group that cancels its tasks at stop. Include only from async
// code (pulls in asio's coroutine support).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/concurrency/Clock.h"

namespace vantrel {

// Suspends the calling coroutine for `delay` on `sleeper` and resumes it on
// its own executor. Cancellation of the coroutine (any type) ends the sleep
// early with asio::error::operation_aborted, thrown as std::system_error.
// The sleeper must outlive the sleep.
asio::awaitable<void> sleepFor(Sleeper& sleeper, Sleeper::Duration delay);

// Blocks the calling thread for `delay`: on `sleeper` when given (a test's
// clock), otherwise on an asio timer of the calling thread. Only for threads
// that may block (a helper process's own, a job on the blocking-work
// runtime), never the main actor or a strand others wait on.
void blockFor(Sleeper* sleeper, Sleeper::Duration delay);

// True once the calling coroutine has been asked to stop (any cancellation type).
asio::awaitable<bool> cancellationRequested();

// Sleeps on the monotonic clock with asio timers on `executor` (typically the
// shared I/O runtime); wakes run there.
class AsioSleeper final : public Sleeper {
 public:
  explicit AsioSleeper(asio::any_io_executor executor);
  SleepHandle schedule(Duration delay, Wake wake) override;

 private:
  asio::any_io_executor executor_;
};

// Starts coroutines that are all cancelled at stop: cancelAll() emits a
// terminal cancellation to each task still running, on that task's executor;
// tasks spawned afterwards start cancelled. Executors must be serial (a
// strand, the main actor or a one-thread io_context).
class TaskGroup {
 public:
  // Runs on the task's executor when it ends; the exception is null when the
  // task returned, and an operation_aborted system_error when it was cancelled
  // in an asynchronous wait.
  using Done = std::function<void(std::exception_ptr)>;

  TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Cancels what is still running.
  ~TaskGroup();

  void spawn(const asio::any_io_executor& executor, asio::awaitable<void> task, Done done = {});
  void cancelAll();

  bool cancelled() const;
  // Tasks spawned and not yet ended.
  std::size_t running() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vantrel
