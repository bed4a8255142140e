#pragma once
// Timers of the status interface on the injectable sleeper, with their work
// always run on the main actor: a repeating timer and a one-shot delay.
// Destroying or stopping one means its work never runs again.

#include <functional>
#include <memory>

#include "core/concurrency/Clock.h"
#include "core/concurrency/MainExecutor.h"

namespace vantrel {

class MainRepeatingTimer {
 public:
  MainRepeatingTimer(MainExecutor& main, Sleeper& sleeper) : main_(main), sleeper_(sleeper) {}
  ~MainRepeatingTimer() { stop(); }
  MainRepeatingTimer(const MainRepeatingTimer&) = delete;
  MainRepeatingTimer& operator=(const MainRepeatingTimer&) = delete;

  // Replaces a running timer: `tick` runs on the main actor every `interval`
  // (the first time one interval from now).
  void start(Sleeper::Duration interval, std::function<void()> tick);
  void stop();
  bool running() const { return state_ != nullptr; }

  struct State;

 private:
  MainExecutor& main_;
  Sleeper& sleeper_;
  std::shared_ptr<State> state_;
};

// Runs `task` on the main actor after `delay`, unless the returned handle is
// cancelled first.
SleepHandle runOnMainAfter(MainExecutor& main, Sleeper& sleeper, Sleeper::Duration delay, std::function<void()> task);

}  // namespace vantrel
