#pragma once
// Notices anything that deletes, moves, re-permissions or unmounts a
// directory the recovery lock relies on, between explicit identity checks.
// An inotify watch on the directory (through its /proc/self/fd path) is
// polled without waiting: any event of the folder itself (attributes, a
// move, removal, unmount), any change of its entries when contents are
// watched, an overflow, or a link count of 0 on the watched descriptor
// (removing a folder that is held open raises no event) is a breach, and
// every later revalidation repeats the first failure.

#include <sys/inotify.h>

#include <mutex>
#include <optional>
#include <string>

namespace vantrel {

class MacAgentUpdateDirectoryMutationMonitor {
 public:
  // `descriptor` is an open directory the caller keeps open while the monitor
  // is used. With `watchesContents` entries created, removed or moved in the
  // directory also count. Throws when the watch cannot be armed.
  MacAgentUpdateDirectoryMutationMonitor(int descriptor, bool watchesContents);
  ~MacAgentUpdateDirectoryMutationMonitor();
  MacAgentUpdateDirectoryMutationMonitor(const MacAgentUpdateDirectoryMutationMonitor&) = delete;
  MacAgentUpdateDirectoryMutationMonitor& operator=(const MacAgentUpdateDirectoryMutationMonitor&) = delete;

  // Returns when nothing happened since the watch was armed; throws otherwise.
  void revalidate();

  // The inotify events watched in each mode, and which of them is a breach.
  static unsigned watchMask(bool watchesContents);
  static bool isBreach(const struct inotify_event& event, bool watchesContents);

 private:
  int queueDescriptor_ = -1;
  int watchedDescriptor_ = -1;
  bool watchesContents_ = false;
  std::mutex stateLock_;
  std::optional<std::string> terminalFailureMessage_;
};

}  // namespace vantrel
