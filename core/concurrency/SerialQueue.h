#pragma once
// A serial queue of work items, with delayed items, on a thread of its own:
// the media queues of the native transport ("native-video-sender",
// "native-screen-capture", ...), so a slow encode or grab never holds up
// anything else, and the signalling thread of a peer connection.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/concurrency/Clock.h"

namespace vantrel {

class SerialQueue {
 public:
  using Work = std::function<void()>;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~SerialQueue() = default;
  // Runs `work` after everything posted before it.
  virtual void post(Work work) = 0;
  // Runs `work` once `delay` has passed, in due order with the rest.
  virtual void postAfter(Duration delay, Work work) = 0;
  // Runs `work` on the queue and waits for it; inline when already on it.
  virtual void sync(Work work) = 0;
  virtual bool isCurrent() const = 0;
};

// One thread named after the role label; work still queued at destruction
// is dropped.
class ThreadSerialQueue final : public SerialQueue {
 public:
  explicit ThreadSerialQueue(std::string label);
  ~ThreadSerialQueue() override;
  ThreadSerialQueue(const ThreadSerialQueue&) = delete;
  ThreadSerialQueue& operator=(const ThreadSerialQueue&) = delete;

  void post(Work work) override;
  void postAfter(Duration delay, Work work) override;
  void sync(Work work) override;
  bool isCurrent() const override;
  const std::string& label() const { return label_; }

 private:
  // Shared with the thread, which outlives the queue when the queue's last
  // owner lets go from a task on it.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    // Keyed by due time, then by arrival: same-time items keep their order.
    std::multimap<std::chrono::steady_clock::time_point, Work> items;
    bool stopping = false;
  };
  static void run(const std::shared_ptr<State>& state, const ThreadSerialQueue* queue, const std::string& label);

  const std::string label_;
  const std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
};

// Runs nothing until told: for tests on a ManualClock. Items due at or before
// the clock's now run in due order.
class ManualSerialQueue final : public SerialQueue {
 public:
  explicit ManualSerialQueue(const Clock& clock) : clock_(clock) {}

  void post(Work work) override { postAfter(Duration::zero(), std::move(work)); }
  void postAfter(Duration delay, Work work) override {
    items_.emplace(clock_.now() + std::max(delay, Duration::zero()), std::move(work));
  }
  void sync(Work work) override {
    if (running_) {
      work();
      return;
    }
    runReady();
    running_ = true;
    work();
    running_ = false;
  }
  bool isCurrent() const override { return running_; }

  // Runs every item that is due, including those they post; returns how many.
  std::size_t runReady() {
    std::size_t count = 0;
    while (!items_.empty() && items_.begin()->first <= clock_.now()) {
      Work work = std::move(items_.begin()->second);
      items_.erase(items_.begin());
      running_ = true;
      work();
      running_ = false;
      ++count;
    }
    return count;
  }
  std::size_t pending() const { return items_.size(); }
  // The due time of the next item, if any.
  std::optional<Clock::Instant> nextDue() const {
    if (items_.empty()) return std::nullopt;
    return items_.begin()->first;
  }

 private:
  const Clock& clock_;
  std::multimap<Clock::Instant, Work> items_;
  bool running_ = false;
};

}  // namespace vantrel
