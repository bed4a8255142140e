#pragma once
// Arrivals that found a server's admission full while every connection that
// could make room for them was still too young to shed. Instead of being
// refused at once, each waits, unread, for the moment one of those may be
// shed: at most `maximumWaiting` of them and `maximumWait` each. Those whose
// whole head has already arrived are let in first, and a full room turns away
// the oldest that has sent only part of one, so a burst of unfinished heads
// cannot keep out a request that is ready. Safe from any thread.
//
// Include only from async code (pulls in asio's executor type).

#include <asio/any_io_executor.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/concurrency/Clock.h"
#include "platform/http/HttpAdmission.h"
#include "platform/http/HttpConnection.h"

namespace vantrel {

class HttpWaitingRoom : public std::enable_shared_from_this<HttpWaitingRoom> {
 public:
  using Instant = Clock::Instant;
  // Admits and starts `connection`, accepted at `arrivedAt`; false when the
  // admission still has no room for it.
  using Admit = std::function<bool(const std::shared_ptr<HttpConnection>& connection, Instant arrivedAt)>;
  // Turns a connection away as a full server does.
  using Refuse = std::function<void(const std::shared_ptr<HttpConnection>& connection)>;

  // Retries run on `executor` when `sleeper` wakes; `headBytes` is how much
  // of a waiting connection is looked at for a whole head.
  HttpWaitingRoom(std::shared_ptr<HttpAdmission> admission, const Clock& clock, std::shared_ptr<Sleeper> sleeper,
                  asio::any_io_executor executor, std::size_t headBytes, Admit admit, Refuse refuse);
  HttpWaitingRoom(const HttpWaitingRoom&) = delete;
  HttpWaitingRoom& operator=(const HttpWaitingRoom&) = delete;
  ~HttpWaitingRoom();

  // Keeps a connection the admission refused at `now`; false when it is to
  // be refused now: the room is off, no connection may stall in time, or the
  // room is full of connections as ready as this one.
  bool hold(std::shared_ptr<HttpConnection> connection, Instant now);
  // Closes every waiting connection without a reply (the server stops).
  void clear();
  std::size_t waiting() const;

 private:
  struct Waiting {
    std::shared_ptr<HttpConnection> connection;
    Instant arrivedAt;
    // Seen once, so never looked at again.
    bool wholeHead = false;
  };

  // With the lock held.
  HttpConnection::Arrival look(Waiting& waiting) const;
  void armLocked(Instant at);
  // On the executor, when the sleeper wakes.
  void retry();

  const std::shared_ptr<HttpAdmission> admission_;
  const Clock& clock_;
  const std::shared_ptr<Sleeper> sleeper_;
  const asio::any_io_executor executor_;
  const HttpAdmissionLimits limits_;
  const std::size_t headBytes_;
  const Admit admit_;
  const Refuse refuse_;

  mutable std::mutex lock_;
  std::deque<Waiting> waiting_;
  SleepHandle timer_;
  Instant timerAt_ = Instant::max();
};

}  // namespace vantrel
