#pragma once
// What one server of the stack allows a connection: sizes, deadlines on the
// monotonic clock, admission and whether a connection carries more than one
// request. Each server is a configuration of these; `kNoDeadline` leaves a
// deadline out.

#include <chrono>
#include <cstddef>

#include "platform/http/HttpAdmission.h"

namespace vantrel {

struct HttpServerLimits {
  using Duration = std::chrono::steady_clock::duration;
  static constexpr Duration kNoDeadline = Duration::max();

  // The head, counting the blank line that ends it.
  std::size_t maxHeadBytes = 16 * 1024;
  // The largest declared body.
  std::size_t maxBodyBytes = 1024 * 1024;

  // From the start of a request (the accept, or the previous reply on a kept
  // connection) until its head is complete.
  Duration headDeadline = std::chrono::seconds(30);
  // From the complete head until the body is complete.
  Duration bodyDeadline = std::chrono::seconds(30);
  // From the start of a request until its reply starts; the handler still
  // running then is cancelled.
  Duration wholeRequestDeadline = kNoDeadline;
  // Longest wait for the next bytes of an incomplete request; every read
  // starts it again.
  Duration idleTimeout = kNoDeadline;
  // Longest a reply may take to leave (a peer that does not read).
  Duration sendTimeout = std::chrono::seconds(30);

  // After the last reply the server stops sending and reads what the peer is
  // still sending, up to this long and this much, before it closes: closing
  // with unread bytes resets the connection, and the reset can overtake the
  // reply.
  Duration drainLimit = std::chrono::milliseconds(500);
  std::size_t maxDrainBytes = 256 * 1024;

  // Reads start at `initialReadBytes` and grow, as a request needs, up to
  // `maxReadBytes`.
  std::size_t initialReadBytes = 4 * 1024;
  std::size_t maxReadBytes = 64 * 1024;

  // More than one request per connection (HTTP/1.1 keep-alive); otherwise
  // every reply closes its connection.
  bool keepAlive = true;

  HttpAdmissionLimits admission = HttpAdmissionLimits::unbounded();
};

}  // namespace vantrel
