#include "agent/status/MainTimer.h"

#include <mutex>

namespace vantrel {

struct MainRepeatingTimer::State : std::enable_shared_from_this<State> {
  MainExecutor& main;
  Sleeper& sleeper;
  Sleeper::Duration interval;
  std::function<void()> tick;
  std::mutex mutex;  // the handle is set on the main actor and read by cancel()
  SleepHandle handle;
  bool stopped = false;

  State(MainExecutor& m, Sleeper& s, Sleeper::Duration i, std::function<void()> t)
      : main(m), sleeper(s), interval(i), tick(std::move(t)) {}

  void schedule() {
    std::weak_ptr<State> weak = shared_from_this();
    SleepHandle next = sleeper.schedule(interval, [weak](bool elapsed) {
      if (!elapsed) return;
      auto self = weak.lock();
      if (!self) return;
      self->main.post([weak] {
        auto state = weak.lock();
        if (!state || state->stopped) return;
        state->schedule();
        // The tick may stop or restart the timer; it keeps the state alive meanwhile.
        auto tick = state->tick;
        tick();
      });
    });
    std::lock_guard lock(mutex);
    handle = next;
  }
  void cancel() {
    SleepHandle current;
    {
      std::lock_guard lock(mutex);
      stopped = true;
      current = handle;
    }
    current.cancel();
  }
};

void MainRepeatingTimer::start(Sleeper::Duration interval, std::function<void()> tick) {
  stop();
  state_ = std::make_shared<State>(main_, sleeper_, interval, std::move(tick));
  state_->schedule();
}

void MainRepeatingTimer::stop() {
  if (!state_) return;
  state_->cancel();
  state_.reset();
}

SleepHandle runOnMainAfter(MainExecutor& main, Sleeper& sleeper, Sleeper::Duration delay, std::function<void()> task) {
  return sleeper.schedule(delay, [&main, task = std::move(task)](bool elapsed) mutable {
    if (elapsed) main.post(std::move(task));
  });
}

}  // namespace vantrel
