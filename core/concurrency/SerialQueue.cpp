#include "core/concurrency/SerialQueue.h"

#include <pthread.h>

#include <future>

namespace vantrel {

namespace {
thread_local const ThreadSerialQueue* currentQueue = nullptr;
}

ThreadSerialQueue::ThreadSerialQueue(std::string label) : label_(std::move(label)) {
  thread_ = std::thread([state = state_, this, label = label_] { run(state, this, label); });
}

ThreadSerialQueue::~ThreadSerialQueue() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  // Destroyed by a task of its own: the thread finishes that task on the
  // state it shares and then ends by itself.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void ThreadSerialQueue::post(Work work) { postAfter(Duration::zero(), std::move(work)); }

void ThreadSerialQueue::postAfter(Duration delay, Work work) {
  // The work may release this queue's last owner as soon as it is queued:
  // hold the state, never `this`, past the lock.
  const std::shared_ptr<State> state = state_;
  {
    std::lock_guard lock(state->mutex);
    if (state->stopping) return;
    state->items.emplace(std::chrono::steady_clock::now() + std::max(delay, Duration::zero()), std::move(work));
  }
  state->changed.notify_all();
}

void ThreadSerialQueue::sync(Work work) {
  if (isCurrent()) {
    work();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  post([&work, &done] {
    work();
    done.set_value();
  });
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
  }
  finished.wait();
}

bool ThreadSerialQueue::isCurrent() const { return currentQueue == this; }

void ThreadSerialQueue::run(const std::shared_ptr<State>& state, const ThreadSerialQueue* queue,
                            const std::string& label) {
  // Linux keeps 15 characters of a thread name.
  pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
  currentQueue = queue;
  std::unique_lock lock(state->mutex);
  while (!state->stopping) {
    if (state->items.empty()) {
      state->changed.wait(lock);
      continue;
    }
    const auto due = state->items.begin()->first;
    if (due > std::chrono::steady_clock::now()) {
      state->changed.wait_until(lock, due);
      continue;
    }
    {
      Work work = std::move(state->items.begin()->second);
      state->items.erase(state->items.begin());
      lock.unlock();
      work();
      // Released unlocked: it may hold the queue's last owner.
    }
    lock.lock();
  }
}

}  // namespace vantrel
