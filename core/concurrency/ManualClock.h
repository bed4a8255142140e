#pragma once
// A clock and sleeper that move only when told to, so a test can check a
// 15 s heartbeat by advancing 15 s instead of waiting.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/concurrency/Clock.h"

namespace vantrel {

class ManualClock final : public Clock, public Sleeper {
 public:
  // Starts at 2026-01-01T00:00:00Z wall time; the monotonic clock starts at
  // an arbitrary point well after its epoch.
  ManualClock();
  ManualClock(WallTime wallStart, Instant monotonicStart);
  // Pending sleepers are dropped without waking. Destroy the clock before the
  // executors their wakes post to.
  ~ManualClock() override;

  WallTime wallNow() const override;
  Instant now() const override;
  SleepHandle schedule(Duration delay, Wake wake) override;

  // Moves both clocks forward by `delta`. Sleepers due within the window wake
  // one at a time in deadline order (ties in scheduling order), each with the
  // clock set to its own deadline; after each wake `settle` runs (typically:
  // poll the main executor) so work it resumed can schedule sleeps that fall
  // due inside the same window. `settle` runs once more at the end.
  void advance(Duration delta, const std::function<void()>& settle = {});

  // Moves wall time alone, as when the user changes the system clock.
  void setWallTime(WallTime wall);

  // Sleepers scheduled and neither woken nor cancelled.
  std::size_t pendingSleepers() const;

 private:
  mutable std::mutex mutex_;
  WallTime wall_;
  Instant monotonic_;
  std::multimap<Instant, std::shared_ptr<detail::WakeState>> sleepers_;
};

}  // namespace vantrel
