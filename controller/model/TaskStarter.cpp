#include "controller/model/TaskStarter.h"

#include <algorithm>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <system_error>

#include "core/concurrency/Tasks.h"

namespace vantrel {

asio::awaitable<bool> pauseFor(Sleeper& sleeper, std::chrono::steady_clock::duration delay) {
  try {
    co_await sleepFor(sleeper, delay);
    co_return true;
  } catch (const std::system_error&) {
    co_return false;
  }
}

std::shared_ptr<ModelTask> ModelTaskStarter::start(const Body& body) {
  auto task = std::make_shared<ModelTask>();
  if (stopped_) {
    task->cancel();
    return task;
  }
  std::erase_if(running_, [](const std::weak_ptr<ModelTask>& weak) {
    auto running = weak.lock();
    return !running || running->isFinished();
  });
  running_.push_back(task);
  asio::co_spawn(
      main_.asioExecutor(), body(task),
      asio::bind_cancellation_slot(task->signal()->slot(), [task](std::exception_ptr) { task->markFinished(); }));
  return task;
}

void ModelTaskStarter::stop() {
  stopped_ = true;
  auto running = std::move(running_);
  running_.clear();
  for (auto& weak : running) {
    if (auto task = weak.lock()) task->cancel();
  }
}

}  // namespace vantrel
