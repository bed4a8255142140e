#include "core/concurrency/SerialQueue.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <future>
#include <mutex>
#include <set>

#include "core/concurrency/IoRuntime.h"

namespace vantrel {

struct StrandSerialQueue::State {
  explicit State(IoRuntime& runtime) : strand(asio::make_strand(runtime.executor())) {}

  // Runs `work` unless the queue has gone; the running lock is what the
  // destructor waits on.
  void run(const Work& work) {
    std::lock_guard lock(running);
    if (!stopping.load()) work();
  }

  IoRuntime::Strand strand;
  std::atomic<bool> stopping{false};
  std::mutex running;
  // The delayed items' timers, touched on the strand only.
  std::set<std::shared_ptr<asio::steady_timer>> timers;
};

StrandSerialQueue::StrandSerialQueue(IoRuntime& runtime, std::string label)
    : label_(std::move(label)), state_(std::make_shared<State>(runtime)) {}

StrandSerialQueue::~StrandSerialQueue() {
  state_->stopping = true;
  // Delayed items go now rather than at their due time.
  asio::post(state_->strand, [state = state_] {
    for (const auto& timer : state->timers) timer->cancel();
    state->timers.clear();
  });
  // Destroyed by a task of its own: that task finishes on the shared state.
  if (!isCurrent()) {
    std::lock_guard wait(state_->running);
  }
}

void StrandSerialQueue::post(Work work) {
  asio::post(state_->strand, [state = state_, work = std::move(work)] { state->run(work); });
}

void StrandSerialQueue::postAfter(Duration delay, Work work) {
  const auto due = std::chrono::steady_clock::now() + std::max(delay, Duration::zero());
  // The timer is made and waited on the strand, where it is cancelled too.
  asio::post(state_->strand, [state = state_, due, work = std::move(work)]() mutable {
    if (state->stopping.load()) return;
    auto timer = std::make_shared<asio::steady_timer>(state->strand, due);
    state->timers.insert(timer);
    timer->async_wait([state, timer, work = std::move(work)](const std::error_code& error) {
      state->timers.erase(timer);
      if (!error) state->run(work);
    });
  });
}

void StrandSerialQueue::sync(Work work) {
  if (isCurrent()) {
    work();
    return;
  }
  // A promise dropped unrun (the runtime stopped with it queued) still
  // releases the wait.
  std::promise<void> done;
  auto finished = done.get_future();
  asio::post(state_->strand, [state = state_, &work, done = std::move(done)]() mutable {
    state->run(work);
    done.set_value();
  });
  finished.wait();
}

bool StrandSerialQueue::isCurrent() const { return state_->strand.running_in_this_thread(); }

}  // namespace vantrel
