#include "core/concurrency/SerialQueue.h"

#include <pthread.h>

#include <future>

namespace vantrel {

namespace {
thread_local const ThreadSerialQueue* currentQueue = nullptr;
}

ThreadSerialQueue::ThreadSerialQueue(std::string label) : label_(std::move(label)) {
  thread_ = std::thread([this] { run(); });
}

ThreadSerialQueue::~ThreadSerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void ThreadSerialQueue::post(Work work) { postAfter(Duration::zero(), std::move(work)); }

void ThreadSerialQueue::postAfter(Duration delay, Work work) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    items_.emplace(std::chrono::steady_clock::now() + std::max(delay, Duration::zero()), std::move(work));
  }
  changed_.notify_all();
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
    std::lock_guard lock(mutex_);
    if (stopping_) return;
  }
  finished.wait();
}

bool ThreadSerialQueue::isCurrent() const { return currentQueue == this; }

void ThreadSerialQueue::run() {
  // Linux keeps 15 characters of a thread name.
  pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
  currentQueue = this;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (items_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const auto due = items_.begin()->first;
    if (due > std::chrono::steady_clock::now()) {
      changed_.wait_until(lock, due);
      continue;
    }
    Work work = std::move(items_.begin()->second);
    items_.erase(items_.begin());
    lock.unlock();
    work();
    lock.lock();
  }
}

}  // namespace vantrel
