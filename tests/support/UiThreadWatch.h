#pragma once
// Times a window's UI thread from outside, as a window manager does: a
// _NET_WM_PING client message every period, answered by the window's own
// event loop; and samples the owning process's resident memory. It runs on
// a thread of its own from start() until it is destroyed.
//
// A wait counts what the window did or waited for, not what the machine did
// to it: the time its UI thread (the process's main thread) stood ready in
// the run queue behind other processes is taken off. On a quiet machine the
// two are the same; on two cores shared by a dozen busy processes the queue
// alone can hold a thread that has nothing to do for over a second.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vantrel::test {

class UiThreadWatch {
 public:
  // Pings `window` on `display` (":N") every `period` and reads `pid`'s
  // memory; null with `whyNot` when the display cannot be opened.
  static std::unique_ptr<UiThreadWatch> start(const std::string& display, unsigned long window, pid_t pid,
                                              std::string& whyNot,
                                              std::chrono::milliseconds period = std::chrono::milliseconds(50));
  ~UiThreadWatch();
  UiThreadWatch(const UiThreadWatch&) = delete;
  UiThreadWatch& operator=(const UiThreadWatch&) = delete;

  // The longest a ping has waited for its answer since the last reset(),
  // the one still waiting included, less its UI thread's time in the run
  // queue meanwhile.
  std::chrono::milliseconds longestWait() const;
  // The same, as the clock saw it: run-queue time included.
  std::chrono::milliseconds longestWallWait() const;
  std::size_t answered() const { return answered_.load(); }
  // The highest resident memory sampled since the last reset().
  std::uint64_t peakResidentBytes() const { return peakResident_.load(); }
  // Starts a new measurement (the ping in flight keeps its start).
  void reset();

  struct Connection;

 private:
  UiThreadWatch() = default;
  void run();
  // A ping's wait by the clock less the run-queue time the UI thread has
  // gathered since it was sent (`queued` read now); under mutex_.
  std::chrono::steady_clock::duration lessQueued(std::chrono::steady_clock::duration wall,
                                                 std::chrono::nanoseconds queued) const;

  std::unique_ptr<Connection> connection_;
  pid_t pid_ = 0;
  std::chrono::milliseconds period_{50};
  mutable std::mutex mutex_;
  std::chrono::steady_clock::duration longest_{};
  std::chrono::steady_clock::duration longestWall_{};
  std::chrono::steady_clock::time_point pendingSince_{};
  std::chrono::nanoseconds queuedSince_{};
  bool pending_ = false;
  std::atomic<std::size_t> answered_{0};
  std::atomic<std::uint64_t> peakResident_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace vantrel::test
