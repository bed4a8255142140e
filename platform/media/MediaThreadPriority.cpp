#include "platform/media/MediaThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/concurrency/IoRuntime.h"
#include "platform/media/MediaRuntime.h"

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

void runAtMediaPriority(IoRuntime& runtime) { runtime.setThreadStart(&lowerCurrentThreadToMediaPriority); }

// The media runtime (MediaRuntime.h), in this file so that a new file does not
// move the unity batches (an X11 backend before a file naming core's Status).

IoRuntime& mediaRuntime(MediaRole role) {
  switch (role) {
    case MediaRole::capture: return IoRuntime::shared("vantrel-capture", 1, &runAtMediaPriority);
    case MediaRole::encode: return IoRuntime::shared("vantrel-encode", 2, &runAtMediaPriority);
    case MediaRole::send: return IoRuntime::shared("vantrel-send", 1, &runAtMediaPriority);
    case MediaRole::tiles: return IoRuntime::shared("vantrel-tiles", 1, &runAtMediaPriority);
    case MediaRole::decode: return IoRuntime::shared("vantrel-decode", 1, &runAtMediaPriority);
    case MediaRole::audio: break;
  }
  // Two: phone-audio playback stalls while the sound server connects, and the
  // virtual microphone's input must not wait behind it.
  return IoRuntime::shared("vantrel-audio", 2, &runAtMediaPriority);
}

std::unique_ptr<StrandSerialQueue> makeMediaQueue(MediaRole role, std::string label) {
  return std::make_unique<StrandSerialQueue>(mediaRuntime(role), std::move(label));
}

}  // namespace vantrel::media
