#pragma once
// Avahi's threaded poll runs the client's callbacks on its own thread; every
// call into the client from another thread holds the poll's lock. Include
// only from platform/discovery/*.cpp (pulls in Avahi's headers).

#include <avahi-common/thread-watch.h>

namespace vantrel {

class AvahiPollLock {
 public:
  explicit AvahiPollLock(AvahiThreadedPoll* poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
  ~AvahiPollLock() { avahi_threaded_poll_unlock(poll_); }
  AvahiPollLock(const AvahiPollLock&) = delete;
  AvahiPollLock& operator=(const AvahiPollLock&) = delete;

 private:
  AvahiThreadedPoll* poll_;
};

}  // namespace vantrel
