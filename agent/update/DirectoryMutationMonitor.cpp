#include "agent/update/DirectoryMutationMonitor.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "agent/update/UpdateErrors.h"

namespace vantrel {

unsigned MacAgentUpdateDirectoryMutationMonitor::watchMask(bool watchesContents) {
  unsigned mask = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT;
  if (watchesContents) mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
  return mask;
}

MacAgentUpdateDirectoryMutationMonitor::MacAgentUpdateDirectoryMutationMonitor(int descriptor, bool watchesContents)
    : watchedDescriptor_(descriptor), watchesContents_(watchesContents) {
  queueDescriptor_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (queueDescriptor_ < 0) {
    throwRecoveryRequired("The updater directory security monitor could not be created", errno);
  }
  // The watch follows the descriptor's own directory, whatever its path is now.
  struct stat status {};
  int failed = 0;
  if (::fstat(descriptor, &status) != 0) {
    failed = errno;
  } else {
    const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
    if (::inotify_add_watch(queueDescriptor_, path.c_str(), watchMask(watchesContents)) < 0) failed = errno;
  }
  if (failed != 0) {
    ::close(queueDescriptor_);
    throwRecoveryRequired("The updater directory security monitor could not be armed", failed);
  }
}

MacAgentUpdateDirectoryMutationMonitor::~MacAgentUpdateDirectoryMutationMonitor() {
  if (queueDescriptor_ >= 0) ::close(queueDescriptor_);
}

// inotify also reports events of the entries inside a watched folder (an
// attribute change of a file carries the file's name). Those count only as
// content changes; the folder's own events always count.
bool MacAgentUpdateDirectoryMutationMonitor::isBreach(const struct inotify_event& event, bool watchesContents) {
  const std::uint32_t ownEvents = IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT | IN_IGNORED | IN_Q_OVERFLOW;
  if (event.mask & ownEvents) return true;
  if ((event.mask & IN_ATTRIB) && event.len == 0) return true;
  return watchesContents && (event.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) != 0;
}

void MacAgentUpdateDirectoryMutationMonitor::revalidate() {
  std::lock_guard<std::mutex> guard(stateLock_);
  if (terminalFailureMessage_) throwRecoveryRequired(*terminalFailureMessage_);
  alignas(struct inotify_event) char buffer[4096];
  bool breached = false;
  for (;;) {
    ssize_t count = ::read(queueDescriptor_, buffer, sizeof buffer);
    if (count > 0) {
      for (ssize_t offset = 0; offset < count;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
        breached = breached || isBreach(*event, watchesContents_);
        offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      }
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) break;
    terminalFailureMessage_ =
        errnoMessage("The updater directory security boundary could not be revalidated", count < 0 ? errno : EIO);
    throwRecoveryRequired(*terminalFailureMessage_);
  }
  if (breached) {
    terminalFailureMessage_ = "The updater directory security boundary changed during recovery.";
    throwRecoveryRequired(*terminalFailureMessage_);
  }
  struct stat status {};
  if (::fstat(watchedDescriptor_, &status) != 0) {
    terminalFailureMessage_ = errnoMessage("The updater directory security boundary could not be revalidated", errno);
    throwRecoveryRequired(*terminalFailureMessage_);
  }
  if (status.st_nlink == 0) {
    terminalFailureMessage_ = "The updater directory security boundary changed during recovery.";
    throwRecoveryRequired(*terminalFailureMessage_);
  }
}

}  // namespace vantrel
