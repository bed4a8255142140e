#pragma once
// Time as every component sees it. Wall time dates things; the monotonic
// clock measures intervals, deadlines and back-offs. Tests inject a
// ManualClock (core/concurrency/ManualClock.h) so nothing waits for real.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace vantrel {

class Clock {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  using Instant = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual WallTime wallNow() const = 0;
  virtual Instant now() const = 0;
};

// The machine's clocks.
class SystemClock final : public Clock {
 public:
  WallTime wallNow() const override { return std::chrono::system_clock::now(); }
  Instant now() const override { return std::chrono::steady_clock::now(); }
  static SystemClock& shared();
};

namespace detail {
struct WakeState;
}

// Cancels one scheduled wake-up. Copyable; cancelling twice, after the wake,
// or through an empty handle does nothing.
class SleepHandle {
 public:
  SleepHandle() = default;
  explicit SleepHandle(std::shared_ptr<detail::WakeState> state) : state_(std::move(state)) {}
  // The wake callback runs with `false` on this thread before cancel() returns,
  // unless it already ran.
  void cancel() const;

 private:
  std::shared_ptr<detail::WakeState> state_;
};

// Wakes callbacks after a delay on the monotonic clock. For coroutines, see
// sleepFor() in core/concurrency/Tasks.h.
class Sleeper {
 public:
  using Duration = std::chrono::steady_clock::duration;
  // `elapsed` is true when the delay passed, false when cancelled.
  using Wake = std::function<void(bool elapsed)>;

  virtual ~Sleeper() = default;

  // Calls `wake` exactly once: with true when `delay` has passed (on a thread
  // of the sleeper's choosing; inline for a delay <= 0), or with false when
  // the handle is cancelled first. `wake` must not block.
  virtual SleepHandle schedule(Duration delay, Wake wake) = 0;
};

namespace detail {
// The once-only wake shared by a sleeper and its handle.
struct WakeState {
  explicit WakeState(Sleeper::Wake w) : wake(std::move(w)) {}
  // Runs the wake if nobody ran it yet; returns whether this call ran it.
  bool fire(bool elapsed);
  // Forgets the wake without running it (the sleeper is going away).
  void drop();
  bool done() const;
  // Lets a sleeper release its own resources early when the handle cancels.
  void setCancelHook(std::function<void()> hook);
  void runCancelHook();

 private:
  mutable std::mutex mutex;
  Sleeper::Wake wake;
  std::function<void()> cancelHook;
  bool fired = false;
};
}  // namespace detail

}  // namespace vantrel
