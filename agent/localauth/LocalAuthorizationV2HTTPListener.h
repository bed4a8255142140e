#pragma once
// The local authorization server's listener: the server stack configured for
// it. One request per connection, then close. It protects itself with an
// admission that bounds open connections and routed requests (overall and
// per peer address) and with three deadlines per connection (head, body,
// whole request). Network callbacks, handlers and deadline work run on the
// runtime strand "local-authorization-v2"; the listener itself is created,
// started and stopped on the main actor.
//
// Include only from async code (pulls in asio's coroutine types).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/localauth/LocalAuthorizationV2HTTPParser.h"
#include "agent/localauth/LocalAuthorizationV2HTTPResponse.h"
#include "core/concurrency/Clock.h"
#include "core/util/Environment.h"
#include "core/util/Result.h"
#include "platform/http/HttpServer.h"

namespace vantrel {

class IoRuntime;
class MainExecutor;

inline constexpr std::uint16_t kLocalAuthorizationV2Port = 57952;
inline constexpr std::string_view kLocalAuthorizationV2QueueLabel = "local-authorization-v2";
// Overrides the port (0: any free port), so several agents or tests can run side by side.
inline constexpr std::string_view kLocalAuthorizationPortVariable = "VANTREL_LOCAL_AUTHORIZATION_PORT";

// The port to listen on: the variable's value when it is a decimal number
// from 0 to 65535, 57952 otherwise.
std::uint16_t localAuthorizationV2PortFromEnvironment(const EnvironmentLookup& environment);

// The port the listener actually bound, read by the router for discovery.
class LocalAuthorizationV2HTTPPortBox {
 public:
  explicit LocalAuthorizationV2HTTPPortBox(std::uint16_t value = kLocalAuthorizationV2Port) : value_(value) {}
  std::uint16_t value() const;
  void set(std::uint16_t value);

 private:
  mutable std::mutex lock_;
  std::uint16_t value_;
};

// The server's socket side and admission are the stack's.
using LocalAuthorizationV2HTTPConnection = HttpConnection;
using LocalAuthorizationV2HTTPListenerState = HttpListenerState;
using LocalAuthorizationV2HTTPListenerBackend = HttpListenerBackend;
using LocalAuthorizationV2HTTPBackendFactory = HttpListenerBackendFactory;
using LocalAuthorizationV2HTTPAdmission = HttpAdmission;

// The server's limits: heads of 8,192 bytes, bodies of 262,144 (each route
// allows its own, see the parser), 5 s from accept to a whole head, 10 s from
// the head to a whole body, 20 s from accept to the reply, reads of 16,384
// bytes, 16 connections (4 per peer) and 8 routed requests (2 per peer), one
// request per connection.
HttpServerLimits localAuthorizationV2HTTPLimits();

// The server's own answers, all with {"error":"authorization_failed"}: 400
// for what the parser refuses (also a stream that ends early), 408 at a
// deadline, 503 when the admission has no room for the routing; a failed
// read closes without a reply.
HttpRefusalReplies localAuthorizationV2HTTPRefusalReplies();

using LocalAuthorizationV2HTTPRoute =
    std::function<asio::awaitable<LocalAuthorizationV2HTTPResponse>(LocalAuthorizationV2HTTPRequest request)>;
// A peer host as it is recorded with a request.
using LocalAuthorizationV2PeerNormalizer = std::function<std::string(std::string_view peer)>;

struct LocalAuthorizationV2HTTPListenerOptions {
  // 0: any free port. Absent: VANTREL_LOCAL_AUTHORIZATION_PORT of the process
  // environment, else 57952.
  std::optional<std::uint16_t> port;
  std::string address = "::";
  HttpServerLimits limits = localAuthorizationV2HTTPLimits();
  const Clock* clock = nullptr;  // the system clock when null
  Sleeper* sleeper = nullptr;    // asio timers on the runtime when null
  // The socket; the asio backend on `address` when empty.
  LocalAuthorizationV2HTTPBackendFactory backendFactory;
};

class LocalAuthorizationV2HTTPListener {
 public:
  using StateCallback = std::function<void(const LocalAuthorizationV2HTTPListenerState&)>;

  // On the main actor. `main` and `runtime` must outlive the listener; the
  // port box is shared with the router.
  LocalAuthorizationV2HTTPListener(MainExecutor& main, IoRuntime& runtime, LocalAuthorizationV2HTTPRoute route,
                                   std::shared_ptr<LocalAuthorizationV2HTTPPortBox> portBox,
                                   LocalAuthorizationV2HTTPListenerOptions options = {},
                                   LocalAuthorizationV2PeerNormalizer normalizePeer = {});
  LocalAuthorizationV2HTTPListener(const LocalAuthorizationV2HTTPListener&) = delete;
  LocalAuthorizationV2HTTPListener& operator=(const LocalAuthorizationV2HTTPListener&) = delete;
  ~LocalAuthorizationV2HTTPListener();

  // Called on the main actor after every state change; set before start().
  void setOnStateChange(StateCallback callback);

  // Makes the socket and starts it; connections are refused until it reports
  // ready. Does nothing while started; fails (admission stopped) when the
  // socket cannot be made.
  Status<std::string> start();
  // Closes the socket and every open connection without replies. Safe when
  // never started.
  void stop();

  bool started() const;
  const std::shared_ptr<LocalAuthorizationV2HTTPPortBox>& portBox() const;
  const std::shared_ptr<LocalAuthorizationV2HTTPAdmission>& admission() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vantrel
