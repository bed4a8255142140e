#include "platform/media/MediaThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vantrel::media {

void lowerCurrentThreadToMediaPriority() {
  // On Linux the nice value belongs to the thread: PRIO_PROCESS with a thread
  // id names that thread alone, and the process id names the main thread.
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int mainNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  if (errno != 0) return;
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, thread);
  if (errno != 0) return;
  const int target = std::min(19, mainNice + kMediaNiceIncrement);
  // Raising needs a privilege we do not ask for; a failure leaves the thread
  // as it was, which only costs input latency.
  if (target > current) (void)::setpriority(PRIO_PROCESS, thread, target);
}

void runAtMediaPriority(SerialQueue& queue) { queue.post(&lowerCurrentThreadToMediaPriority); }

}  // namespace vantrel::media
