#pragma once
// The stack's socket side: an accepted connection and the listening socket,
// as the server drives them. The asio implementation is the product's; tests
// script their own to play a socket step by step.
//
// Include only from async code (pulls in asio's executor type).

#include <asio/any_io_executor.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "core/concurrency/Clock.h"
#include "core/util/Bytes.h"
#include "core/util/Result.h"
#include "platform/http/HttpServerLimits.h"

namespace vantrel {

// One accepted connection.
class HttpConnection {
 public:
  // `data` absent counts as empty; `isComplete` when the peer ended its stream.
  using ReceiveCompletion = std::function<void(std::optional<Bytes> data, bool isComplete, std::error_code error)>;
  using SendCompletion = std::function<void(std::error_code error)>;

  virtual ~HttpConnection() = default;
  // The peer's address without its port: the key that counts its connections.
  virtual std::string peerHost() const = 0;
  // The peer's address and port ("192.168.1.5:57852", "[::1]:57852").
  virtual std::string peerEndpoint() const { return peerHost(); }
  virtual void start() = 0;
  virtual void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) = 0;
  // With `isComplete`, nothing more is sent after `data`. Sends complete in
  // the order they were made.
  virtual void send(Bytes data, bool isComplete, SendCompletion completion) = 0;
  // Closes the connection; a pending receive completes with an error. After
  // a complete send, what the peer still sends is read and dropped for a
  // little while first.
  virtual void cancel() = 0;
  // From now on its reads, writes and close run on a strand of `executor`:
  // a connection about to receive a large body leaves the thread that reads
  // heads and small requests. Call between reads; one that cannot move (a
  // write still pending) stays where it is.
  virtual void moveTo(const asio::any_io_executor& /*executor*/) {}
  // What a connection not yet started has sent, looked at (up to `maximum`
  // bytes) without reading it. A connection that cannot look says partial.
  enum class Arrival { partial, wholeHead, closed };
  virtual Arrival peekArrival(std::size_t /*maximum*/) { return Arrival::partial; }
  // For a connection not admitted: writes what of `reply` fits at once (none
  // when absent) and closes, without waiting on the peer, so a flood of
  // refusals holds no descriptor.
  virtual void refuse(std::optional<Bytes> reply) {
    if (reply) send(std::move(*reply), true, [](std::error_code) {});
    cancel();
  }
};

struct HttpListenerState {
  enum class Kind { setup, waiting, ready, failed, cancelled };
  Kind kind = Kind::setup;
  std::string error;  // with waiting and failed
  friend bool operator==(const HttpListenerState&, const HttpListenerState&) = default;
};

// The listening socket.
class HttpListenerBackend {
 public:
  using StateHandler = std::function<void(HttpListenerState)>;
  using ConnectionHandler = std::function<void(std::shared_ptr<HttpConnection>)>;

  virtual ~HttpListenerBackend() = default;
  // Either handler may be cleared (empty).
  virtual void setStateUpdateHandler(StateHandler handler) = 0;
  // A connection arriving without a handler is cancelled at once.
  virtual void setNewConnectionHandler(ConnectionHandler handler) = 0;
  virtual std::optional<std::uint16_t> port() const = 0;
  virtual void start() = 0;
  virtual void cancel() = 0;
};

// Whether an accept error passes (the socket retries after a pause) rather
// than ending the listener (reported as failed).
bool acceptErrorPasses(const std::error_code& error);

// Makes a listening socket for a port; fails with why.
using HttpListenerBackendFactory =
    std::function<Result<std::shared_ptr<HttpListenerBackend>, std::string>(std::uint16_t port)>;

// TCP on asio: binds `address` ("::" takes IPv6 and IPv4 peers). Accepts and
// reports on `executor`; each connection runs on a strand of it, and its
// send timeout and drain (from `limits`) run on `sleeper`, which the
// connections keep.
HttpListenerBackendFactory makeAsioHttpListenerBackendFactory(asio::any_io_executor executor, std::string address,
                                                              std::shared_ptr<Sleeper> sleeper,
                                                              HttpServerLimits limits);

}  // namespace vantrel
