#pragma once
// The TCP side of the local API: accepts connections, reads one request per
// connection with the reader's caps and an idle timeout, hands it to the
// handler on the handler's executor (the main actor), writes the one reply
// and closes. Whatever a peer sends, it gets at most one reply and the
// listener carries on. Include only from async code (pulls in asio).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "agent/local/LocalHTTPRequest.h"
#include "agent/local/LocalHTTPRequestReader.h"
#include "agent/local/LocalHTTPResponse.h"
#include "core/concurrency/Clock.h"
#include "core/util/Environment.h"
#include "core/util/Result.h"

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
  LocalHTTPReaderLimits limits;
  // Longest wait for the next bytes of a request, and for a reply to drain.
  std::chrono::milliseconds idleTimeout{30'000};
  std::size_t maxBytesPerRead = 1024 * 1024;
  // Called once, on the network executor, when accepting fails for good (the
  // socket is no longer listening); no connection is accepted after that.
  // Passing failures (out of descriptors, an aborted connection) are waited
  // out instead.
  std::function<void(const std::string& description)> onFailed;
};

// Whether an accept error passes (retry after a pause) rather than ending
// the listener.
bool acceptErrorPasses(const std::error_code& error);

// Answers one complete request; runs on the handler executor. Should not
// throw (a throw is answered 500).
using LocalHTTPRequestHandler = std::function<asio::awaitable<LocalHTTPResponse>(LocalHTTPRequest request)>;

class LocalHTTPListener {
 public:
  // Connections are read and written on `networkExecutor` (give a strand);
  // handlers run on `handlerExecutor`. Idle timeouts run on `sleeper`, which
  // must outlive the listener's connections. Destroy the listener before the
  // executors' contexts.
  LocalHTTPListener(asio::any_io_executor networkExecutor, asio::any_io_executor handlerExecutor, Sleeper& sleeper,
                    LocalHTTPListenerOptions options, LocalHTTPRequestHandler handler);
  LocalHTTPListener(const LocalHTTPListener&) = delete;
  LocalHTTPListener& operator=(const LocalHTTPListener&) = delete;
  ~LocalHTTPListener();

  // Binds and starts accepting; the bound port, or why binding failed.
  Result<std::uint16_t, std::string> start();
  // Closes the acceptor and every open connection. Safe from any thread.
  void stop();
  std::uint16_t port() const;

  // Connections accepted and not yet closed.
  std::size_t openConnections() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vantrel
