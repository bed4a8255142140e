#pragma once
// The threads that carry one connection's packets run on one core. A data
// channel message crosses seven of them (application source, SCTP, DTLS and
// ICE on each side, then the channel's own), and waking a thread on another,
// idle core costs far more than on the core the last one just left: on a
// virtual machine, a tenth of a millisecond per hop.

#include <atomic>

namespace vantrel::rtc {

class TransportCore {
 public:
  // Moves the calling thread onto the connection's core: the core the first
  // thread to join ran on, and asks for prompt wake-ups (input crosses these
  // threads, PromptWakeUps.h). Idempotent per thread; a failure leaves the
  // thread where it was, which only costs latency.
  void joinCurrentThread();
  // Gives the calling thread back every core the process may use and the
  // default slice (a pooled thread leaves one connection's work for other
  // work).
  static void leaveCurrentThread();

 private:
  std::atomic<int> cpu_{-1};
};

}  // namespace vantrel::rtc
