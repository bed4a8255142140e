#pragma once
// The work thread of a controller mode of the shipped program (the window,
// the render) and the sleeper on it. Made before the model and the window
// and gone after them: what is still queued on it may own suspended
// main-actor coroutines that hold its strands and timers, and those must go
// while it is whole, before the main executor drops what they handed it.

#include <optional>

#include "core/concurrency/IoRuntime.h"
#include "core/concurrency/MainExecutor.h"
#include "core/concurrency/Tasks.h"

namespace vantrel {

class ControllerModeRuntime {
 public:
  explicit ControllerModeRuntime(MainExecutor& main) : main_(main) {
    runtime_.start();
    sleeper_.emplace(runtime_.context().get_executor());
  }
  ~ControllerModeRuntime() {
    sleeper_.reset();
    shutDownRuntimes({&runtime_}, main_);
  }
  ControllerModeRuntime(const ControllerModeRuntime&) = delete;
  ControllerModeRuntime& operator=(const ControllerModeRuntime&) = delete;

  IoRuntime& runtime() { return runtime_; }
  Sleeper& sleeper() { return *sleeper_; }

 private:
  MainExecutor& main_;
  IoRuntime runtime_{1};
  std::optional<AsioSleeper> sleeper_;
};

}  // namespace vantrel
