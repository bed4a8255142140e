#pragma once
// Wakes a blocking waiter when an entry of one folder is created, written,
// replaced, renamed or removed (inotify), so that it looks again only when
// something there changed instead of on a timer. For blocking helpers; a
// task on a runtime waits on events of its own.

#include <chrono>
#include <string>

#include "core/util/PrivateFile.h"

namespace vantrel {

class FolderWatch {
 public:
  // Armed from now on: a change between this and the first wait still wakes
  // it. Unarmed when the folder cannot be watched (gone, or the user is out
  // of inotify instances).
  explicit FolderWatch(const std::string& folder);
  FolderWatch(FolderWatch&&) noexcept = default;
  FolderWatch& operator=(FolderWatch&&) noexcept = default;

  bool armed() const { return queue_.valid(); }

  // Blocks until something in the folder changed since the last call (true)
  // or `timeout` passed (false). Unarmed (or unarmed by a failed wait), it
  // returns false at once: how to wait without a watch is the caller's
  // choice, on its own timer.
  bool waitForChange(std::chrono::milliseconds timeout);

 private:
  FileDescriptor queue_;
};

}  // namespace vantrel
