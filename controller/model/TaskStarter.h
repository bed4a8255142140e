#pragma once
// Starts the controller model's tasks, its feature parts' included, on the
// main actor, and cancels every one still running when it stops (the
// model's end): a task's pause ends early, and a body that checks
// isCancelled() after each suspension no longer touches its owner. Unlike a
// TaskGroup, each task can also be cancelled on its own, and a cancellation
// is seen at once.
//
// Only async code includes this header (it pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "controller/model/SessionTypes.h"
#include "core/concurrency/Clock.h"
#include "core/concurrency/MainExecutor.h"

namespace vantrel {

// Waits `delay` on `sleeper`; false when the pause was cancelled.
asio::awaitable<bool> pauseFor(Sleeper& sleeper, std::chrono::steady_clock::duration delay);

class ModelTaskStarter {
 public:
  using Body = std::function<asio::awaitable<void>(std::shared_ptr<ModelTask>)>;

  explicit ModelTaskStarter(MainExecutor& main) : main_(main) {}
  ~ModelTaskStarter() { stop(); }
  ModelTaskStarter(const ModelTaskStarter&) = delete;
  ModelTaskStarter& operator=(const ModelTaskStarter&) = delete;

  // Runs `body` with its own handle; once stopped, the task is returned
  // cancelled and the body never runs.
  std::shared_ptr<ModelTask> start(const Body& body);
  // Cancels every running task; later starts are refused.
  void stop();
  bool stopped() const { return stopped_; }

  // The owner, held for one step of a task; null once it is going away.
  void setOwner(std::weak_ptr<const void> owner) { owner_ = std::move(owner); }
  std::shared_ptr<const void> holdOwner() const { return owner_.lock(); }

 private:
  MainExecutor& main_;
  std::weak_ptr<const void> owner_;
  // Only tasks still running: finished ones are dropped at the next start.
  std::vector<std::weak_ptr<ModelTask>> running_;
  bool stopped_ = false;
};

}  // namespace vantrel
