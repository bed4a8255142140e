#pragma once
// A serial queue of work items, with delayed items: the media stages of a
// session ("vantrel.native-video-sender", "vantrel.native-screen-capture",
// ...), each on a strand of the media runtime's pool for its role, so a slow
// encode or grab never holds up another stage.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/Clock.h"

namespace vantrel {

class IoRuntime;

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
  // Runs `onReadable` on the queue each time `fd` turns readable (it must
  // read what waits there), until the returned handle goes; null where the
  // queue cannot watch descriptors. `fd` must stay open while the handle
  // lives.
  virtual std::shared_ptr<void> watchReadable(int fd, Work onReadable) {
    (void)fd;
    (void)onReadable;
    return nullptr;
  }
};

// Work in order on a strand of a shared runtime (no thread of its own),
// named by its role label for diagnostics. Work still queued at destruction
// is dropped; destruction waits for the item that is running, unless the
// queue goes from a task of its own.
class StrandSerialQueue final : public SerialQueue {
 public:
  StrandSerialQueue(IoRuntime& runtime, std::string label);
  ~StrandSerialQueue() override;
  StrandSerialQueue(const StrandSerialQueue&) = delete;
  StrandSerialQueue& operator=(const StrandSerialQueue&) = delete;

  void post(Work work) override;
  void postAfter(Duration delay, Work work) override;
  void sync(Work work) override;
  bool isCurrent() const override;
  std::shared_ptr<void> watchReadable(int fd, Work onReadable) override;
  const std::string& label() const { return label_; }

 private:
  // Shared with the queued work, which may outlive the queue.
  struct State;
  const std::string label_;
  const std::shared_ptr<State> state_;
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
  std::shared_ptr<void> watchReadable(int fd, Work onReadable) override {
    auto watch = std::make_shared<Watch>(Watch{fd, std::move(onReadable)});
    watches_.push_back(watch);
    return watch;
  }
  // Queues the work of every live watch on `fd`, as a descriptor turning
  // readable would; returns how many.
  std::size_t signalReadable(int fd) {
    std::size_t count = 0;
    for (const auto& weak : watches_) {
      auto watch = weak.lock();
      if (!watch || watch->fd != fd) continue;
      post(watch->onReadable);
      ++count;
    }
    return count;
  }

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
  struct Watch {
    int fd;
    Work onReadable;
  };
  const Clock& clock_;
  std::multimap<Clock::Instant, Work> items_;
  std::vector<std::weak_ptr<Watch>> watches_;
  bool running_ = false;
};

}  // namespace vantrel
