#pragma once
// The local API's listener: the server stack configured for it. One request
// per connection read with the local rules and limits, handed to the handler
// on the handler's executor (the main actor), one reply in the local wire
// form, then close. Whatever a peer sends, it gets at most one reply (400
// with an empty body when no whole request arrives, also at the idle
// timeout; 503 when the peer has too many requests in the handler) and the
// listener carries on. Include only from async code (pulls
// in asio).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/local/LocalHTTPRequest.h"
#include "agent/local/LocalHTTPRequestReader.h"
#include "agent/local/LocalHTTPResponse.h"
#include "core/concurrency/Clock.h"
#include "core/util/Environment.h"
#include "core/util/Result.h"
#include "platform/http/HttpServer.h"

namespace vantrel {

inline constexpr std::uint16_t kDefaultLocalAPIPort = 57852;

// VANTREL_LOCAL_PORT: decimal with an optional "+" or "-", nothing trimmed;
// unset, empty, unreadable or out of range gives 57852. "0" asks for an
// ephemeral port.
std::uint16_t configuredLocalPort(const EnvironmentLookup& environment);

struct LocalHTTPListenerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = kDefaultLocalAPIPort;  // 0: an ephemeral port
  // When the port is taken, listen on an ephemeral one instead.
  bool fallBackToEphemeralPort = false;
  HttpServerLimits limits = localHTTPLimits();
  // Where a connection reads a body larger than the main actor decodes
  // itself (its own thread, so heads and small requests never wait behind
  // it); none: on the network executor.
  std::optional<asio::any_io_executor> bulkExecutor;
  // Called once, on the network executor, when accepting fails for good (the
  // socket is no longer listening); no connection is accepted after that.
  // Passing failures (out of descriptors, an aborted connection) are waited
  // out instead (acceptErrorPasses).
  std::function<void(const std::string& description)> onFailed;
};

// Answers one complete request; runs on the handler executor. Should not
// throw (a throw is answered 500).
using LocalHTTPRequestHandler = std::function<asio::awaitable<LocalHTTPResponse>(LocalHTTPRequest request)>;

// The local API's refusals: the reader's 400 with an empty body, except a
// request or a connection refused for being busy (busyResponse()).
HttpRefusalReplies localHTTPRefusalReplies();

class LocalHTTPListener {
 public:
  // Connections are read and written on strands of `networkExecutor` (the
  // I/O runtime: connections side by side); handlers run on
  // `handlerExecutor`. Deadlines run on `clock` and
  // `sleeper`, which must outlive the listener's connections. Destroy the
  // listener before the executors' contexts.
  LocalHTTPListener(asio::any_io_executor networkExecutor, asio::any_io_executor handlerExecutor, const Clock& clock,
                    Sleeper& sleeper, LocalHTTPListenerOptions options, LocalHTTPRequestHandler handler);
  LocalHTTPListener(const LocalHTTPListener&) = delete;
  LocalHTTPListener& operator=(const LocalHTTPListener&) = delete;
  ~LocalHTTPListener();

  // Binds and starts accepting; the bound port, or why binding failed.
  Result<std::uint16_t, std::string> start();
  // Closes the acceptor and every open connection. Safe from any thread.
  void stop();
  std::uint16_t port() const;

  // Connections accepted and not yet answered.
  std::size_t openConnections() const;
  // Calls `done` on the handler executor once every reply being handled or
  // written has been sent (or its connection dropped); at once when none is.
  void whenRepliesSent(std::function<void()> done);

 private:
  struct ReplyCount;
  std::unique_ptr<HttpServer> makeServer(std::uint16_t port) const;

  asio::any_io_executor networkExecutor_;
  asio::any_io_executor handlerExecutor_;
  const Clock& clock_;
  Sleeper& sleeper_;
  LocalHTTPListenerOptions options_;
  LocalHTTPRequestHandler handler_;
  std::shared_ptr<ReplyCount> replies_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace vantrel
