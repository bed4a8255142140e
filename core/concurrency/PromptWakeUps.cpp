#include "core/concurrency/PromptWakeUps.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vantrel {

namespace {

// The kernel's struct sched_attr, first version (glibc has no wrapper).
struct SchedAttr {
  std::uint32_t size = sizeof(SchedAttr);
  std::uint32_t policy = SCHED_OTHER;
  std::uint64_t flags = 0;
  std::int32_t nice = 0;
  std::uint32_t priority = 0;
  // For a fair-class thread, the slice it asks for; zero is the default.
  std::uint64_t runtime = 0;
  std::uint64_t deadline = 0;
  std::uint64_t period = 0;
};
static_assert(sizeof(SchedAttr) == 48);

// The shortest slice the kernel takes: 0.1 ms.
constexpr std::uint64_t kPromptSliceNanoseconds = 100'000;

void setSchedulerSlice(std::uint64_t nanoseconds) {
  // Only a fair-class thread: a real-time one keeps its policy.
  if (::sched_getscheduler(0) != SCHED_OTHER) return;
  const auto thread = static_cast<id_t>(::gettid());
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, thread);
  if (errno != 0) return;
  SchedAttr attr;
  attr.nice = nice;
  attr.runtime = nanoseconds;
  (void)::syscall(SYS_sched_setattr, 0, &attr, 0);
}

}  // namespace

void preferPromptWakeUps() { setSchedulerSlice(kPromptSliceNanoseconds); }

void resetWakeUpPreference() { setSchedulerSlice(0); }

}  // namespace vantrel
