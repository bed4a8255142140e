#pragma once
// Time that moves only when something sleeps on it, by exactly the delay:
// a blocking wait ends at once and a deadline passes after the sleeps that
// add up to it, without real time. `onSleep` sees each sleep before its wake.

#include <atomic>
#include <functional>

#include "core/concurrency/ManualClock.h"

namespace vantrel::test {

class SteppingClock final : public Clock, public Sleeper {
 public:
  WallTime wallNow() const override { return clock_.wallNow(); }
  Instant now() const override { return clock_.now(); }
  SleepHandle schedule(Duration delay, Wake wake) override {
    clock_.advance(delay);
    slept_ += delay.count();
    ++sleeps_;
    if (onSleep) onSleep(delay);
    wake(true);
    return {};
  }

  Duration slept() const { return Duration(slept_.load()); }
  int sleeps() const { return sleeps_.load(); }

  std::function<void(Duration)> onSleep;

 private:
  ManualClock clock_;
  std::atomic<Duration::rep> slept_{0};
  std::atomic<int> sleeps_{0};
};

}  // namespace vantrel::test
