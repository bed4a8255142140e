#include "core/concurrency/ManualClock.h"

namespace vantrel {

namespace {
constexpr auto kDefaultWallStart = std::chrono::sys_days{std::chrono::year{2026} / 1 / 1};
constexpr auto kDefaultMonotonicStart = std::chrono::hours{1000};
}  // namespace

ManualClock::ManualClock()
    : ManualClock(WallTime{kDefaultWallStart.time_since_epoch()}, Instant{kDefaultMonotonicStart}) {}

ManualClock::ManualClock(WallTime wallStart, Instant monotonicStart) : wall_(wallStart), monotonic_(monotonicStart) {}

// Dropping rather than cancelling: nothing is left to resume on. Dropping also
// breaks the cycle between a pending wake and the coroutine that awaits it.
ManualClock::~ManualClock() {
  for (auto& [deadline, state] : sleepers_) state->drop();
}

Clock::WallTime ManualClock::wallNow() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

Clock::Instant ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

SleepHandle ManualClock::schedule(Duration delay, Wake wake) {
  auto state = std::make_shared<detail::WakeState>(std::move(wake));
  if (delay <= Duration::zero()) {
    state->fire(true);
    return SleepHandle(state);
  }
  {
    std::lock_guard lock(mutex_);
    // multimap keeps equal deadlines in insertion order.
    sleepers_.emplace(monotonic_ + delay, state);
  }
  return SleepHandle(state);
}

void ManualClock::advance(Duration delta, const std::function<void()>& settle) {
  Instant target;
  {
    std::lock_guard lock(mutex_);
    target = monotonic_ + delta;
  }
  for (;;) {
    std::shared_ptr<detail::WakeState> due;
    {
      std::lock_guard lock(mutex_);
      auto first = sleepers_.begin();
      if (first == sleepers_.end() || first->first > target) {
        wall_ += target - monotonic_;
        monotonic_ = target;
        break;
      }
      if (first->first > monotonic_) {
        wall_ += first->first - monotonic_;
        monotonic_ = first->first;
      }
      due = std::move(first->second);
      sleepers_.erase(first);
    }
    // A cancelled sleeper is only removed here; it has nothing left to wake.
    if (due->fire(true) && settle) settle();
  }
  if (settle) settle();
}

void ManualClock::setWallTime(WallTime wall) {
  std::lock_guard lock(mutex_);
  wall_ = wall;
}

std::size_t ManualClock::pendingSleepers() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [deadline, state] : sleepers_)
    if (!state->done()) ++count;
  return count;
}

}  // namespace vantrel
