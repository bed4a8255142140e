#pragma once
// Avahi's threaded poll runs the client's callbacks on its own thread; every
// call into the client from another thread holds the poll's lock. Include
// only from platform/discovery/*.cpp (pulls in Avahi's headers).

#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <string>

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

// A threaded poll and a client on it, started. NO_FAIL: the client waits for
// a daemon that is not there yet; one that goes away later leaves it failed
// (AVAHI_ERR_DISCONNECTED), and only a new client waits again. False
// when either cannot be made, with why in `whyNot` when given; what was
// made is left for the caller to free.
inline bool startAvahiClient(AvahiThreadedPoll*& poll, AvahiClient*& client, AvahiClientCallback callback, void* owner,
                             std::string* whyNot = nullptr) {
  auto fail = [whyNot](std::string reason) {
    if (whyNot) *whyNot = std::move(reason);
    return false;
  };
  poll = avahi_threaded_poll_new();
  if (!poll) return fail("Avahi's event loop could not be made");
  int error = 0;
  client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, callback, owner, &error);
  // Waiting for a missing daemon is allowed, so this is the bus itself.
  if (!client) return fail(std::string("the system D-Bus cannot be reached (Avahi: ") + avahi_strerror(error) + ")");
  if (avahi_threaded_poll_start(poll) != 0) return fail("Avahi's event thread could not start");
  return true;
}

}  // namespace vantrel
