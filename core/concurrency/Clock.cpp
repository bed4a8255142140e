#include "core/concurrency/Clock.h"

namespace vantrel {

SystemClock& SystemClock::shared() {
  static SystemClock clock;
  return clock;
}

void SleepHandle::cancel() const {
  if (state_ && state_->fire(false)) state_->runCancelHook();
}

namespace detail {

bool WakeState::fire(bool elapsed) {
  Sleeper::Wake taken;
  {
    std::lock_guard lock(mutex);
    if (fired) return false;
    fired = true;
    taken = std::move(wake);
    wake = nullptr;
  }
  // Outside the lock: the wake may resume work that schedules or cancels again.
  if (taken) taken(elapsed);
  return true;
}

void WakeState::drop() {
  Sleeper::Wake dropped;
  std::lock_guard lock(mutex);
  fired = true;
  dropped = std::move(wake);
  wake = nullptr;
}

void WakeState::setCancelHook(std::function<void()> hook) {
  std::lock_guard lock(mutex);
  cancelHook = std::move(hook);
}

void WakeState::runCancelHook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex);
    hook = std::move(cancelHook);
    cancelHook = nullptr;
  }
  if (hook) hook();
}

bool WakeState::done() const {
  std::lock_guard lock(mutex);
  return fired;
}

}  // namespace detail
}  // namespace vantrel
