#include "core/concurrency/SerialQueue.h"

#include <unistd.h>
#include <asio/posix/stream_descriptor.hpp>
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

namespace {

// A watch's own copy of the descriptor, waited on the strand: closing it
// (when the handle goes) leaves the caller's open.
struct ReadableWatch {
  explicit ReadableWatch(IoRuntime::Strand& strand) : descriptor(strand) {}
  asio::posix::stream_descriptor descriptor;
  std::atomic<bool> ended{false};
};

}  // namespace

std::shared_ptr<void> StrandSerialQueue::watchReadable(int fd, Work onReadable) {
  const int copy = ::dup(fd);
  if (copy < 0) return nullptr;
  auto watch = std::make_shared<ReadableWatch>(state_->strand);
  std::error_code error;
  watch->descriptor.assign(copy, error);
  if (error) {
    ::close(copy);
    return nullptr;
  }
  // Waits again after each run; the handle's end closes the copy on the
  // strand, which ends the wait.
  auto wait = std::make_shared<std::function<void()>>();
  *wait = [state = state_, weakWatch = std::weak_ptr<ReadableWatch>(watch), onReadable = std::move(onReadable),
           weakWait = std::weak_ptr<std::function<void()>>(wait)] {
    auto watch = weakWatch.lock();
    auto again = weakWait.lock();
    if (!watch || !again || watch->ended.load()) return;
    watch->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                 [state, watch, again, &onReadable](const std::error_code& error) {
                                   if (error || watch->ended.load() || state->stopping.load()) return;
                                   state->run(onReadable);
                                   (*again)();
                                 });
  };
  asio::post(state_->strand, [wait] { (*wait)(); });
  // The handle keeps the wait's function alive; its end stops the watch.
  class Handle {
   public:
    Handle(std::shared_ptr<ReadableWatch> watch, std::shared_ptr<std::function<void()>> wait,
           std::shared_ptr<State> state)
        : watch_(std::move(watch)), wait_(std::move(wait)), state_(std::move(state)) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
      watch_->ended = true;
      asio::post(state_->strand, [watch = watch_] {
        std::error_code ignored;
        watch->descriptor.close(ignored);
      });
    }

   private:
    std::shared_ptr<ReadableWatch> watch_;
    std::shared_ptr<std::function<void()>> wait_;
    std::shared_ptr<State> state_;
  };
  return std::make_shared<Handle>(watch, wait, state_);
}

bool StrandSerialQueue::isCurrent() const { return state_->strand.running_in_this_thread(); }

}  // namespace vantrel
