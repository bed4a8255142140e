#include "platform/rtc/TransportCore.h"

#include <sched.h>
#include <unistd.h>

#include "core/concurrency/PromptWakeUps.h"

namespace vantrel::rtc {
namespace {

// The core this thread joined, and whose.
struct Joined {
  const TransportCore* core = nullptr;
  int cpu = -1;
};
thread_local Joined joined;

}  // namespace

void TransportCore::joinCurrentThread() {
  int cpu = cpu_.load(std::memory_order_acquire);
  if (cpu >= 0 && joined.core == this && joined.cpu == cpu) return;
  if (cpu < 0) {
    const int here = ::sched_getcpu();
    if (here < 0) return;
    // The first thread to join chooses; the others follow it.
    if (cpu_.compare_exchange_strong(cpu, here, std::memory_order_acq_rel)) cpu = here;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (joined.core == nullptr) preferPromptWakeUps();
  joined = {this, cpu};
  (void)::sched_setaffinity(0, sizeof set, &set);
}

void TransportCore::leaveCurrentThread() {
  // Back to the cores the process runs on (its main thread never joins):
  // a pinned thread would otherwise pass its pin on to the pool's next work
  // and to the threads it starts.
  if (joined.core != nullptr) resetWakeUpPreference();
  joined = {};
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(::getpid(), sizeof set, &set) != 0) return;
  (void)::sched_setaffinity(0, sizeof set, &set);
}

}  // namespace vantrel::rtc
