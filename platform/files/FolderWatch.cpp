#include "platform/files/FolderWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>

namespace vantrel {

FolderWatch::FolderWatch(const std::string& folder) {
  FileDescriptor queue(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!queue.valid()) return;
  // Entries written in place, created, renamed in or out, removed; and the
  // folder itself going, which wakes the waiter once to look again.
  constexpr std::uint32_t kMask = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB |
                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  if (::inotify_add_watch(queue.get(), folder.c_str(), kMask) < 0) return;
  queue_ = std::move(queue);
}

bool FolderWatch::waitForChange(std::chrono::milliseconds timeout) {
  if (!armed()) return false;
  switch (waitReadable(queue_.get(), timeout)) {
    case FdWait::timedOut: return false;
    case FdWait::failed:
      // The queue cannot be waited on: unarmed from now on.
      queue_ = FileDescriptor();
      return false;
    case FdWait::readable: break;
  }
  // What changed does not matter, only that something did: take every
  // queued event so that the next wait blocks until a new one.
  alignas(inotify_event) char events[4096];
  while (::read(queue_.get(), events, sizeof events) > 0) {
  }
  return true;
}

}  // namespace vantrel
