#pragma once
// The local authorization server's listener: one request per connection, then
// close. It protects itself with an admission that bounds open connections
// and routed requests (overall and per peer address) and with three deadlines
// per connection (head, body, whole request). Network callbacks, handlers and
// deadline work run on the runtime strand "local-authorization-v2"; the
// listener itself is created, started and stopped on the main actor.
//
// Include only from async code (pulls in asio's coroutine types).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "agent/localauth/LocalAuthorizationV2HTTPParser.h"
#include "agent/localauth/LocalAuthorizationV2HTTPResponse.h"
#include "core/concurrency/Clock.h"
#include "core/util/Environment.h"
#include "core/util/Result.h"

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

// All in nanoseconds of the monotonic clock.
struct LocalAuthorizationV2HTTPDeadlines {
  std::uint64_t headerNanoseconds = 5'000'000'000;         // accept → head complete
  std::uint64_t bodyNanoseconds = 10'000'000'000;          // head complete → body complete
  std::uint64_t wholeRequestNanoseconds = 20'000'000'000;  // accept → reply started
};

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

// One accepted connection, as the handler uses it.
class LocalAuthorizationV2HTTPConnection {
 public:
  // `data` absent counts as empty; `isComplete` when the peer ended its stream.
  using ReceiveCompletion = std::function<void(std::optional<Bytes> data, bool isComplete, std::error_code error)>;
  using SendCompletion = std::function<void(std::error_code error)>;

  virtual ~LocalAuthorizationV2HTTPConnection() = default;
  // The peer's address without its port: the key that counts its connections.
  virtual std::string peerHost() const = 0;
  virtual void start() = 0;
  virtual void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) = 0;
  // With `isComplete`, nothing more is sent after `data`.
  virtual void send(Bytes data, bool isComplete, SendCompletion completion) = 0;
  // Closes the connection; a pending receive completes with an error.
  virtual void cancel() = 0;
};

struct LocalAuthorizationV2HTTPListenerState {
  enum class Kind { setup, waiting, ready, failed, cancelled };
  Kind kind = Kind::setup;
  std::string error;  // with waiting and failed
  friend bool operator==(const LocalAuthorizationV2HTTPListenerState&, const LocalAuthorizationV2HTTPListenerState&) = default;
};

// The listening socket.
class LocalAuthorizationV2HTTPListenerBackend {
 public:
  using StateHandler = std::function<void(LocalAuthorizationV2HTTPListenerState)>;
  using ConnectionHandler = std::function<void(std::shared_ptr<LocalAuthorizationV2HTTPConnection>)>;

  virtual ~LocalAuthorizationV2HTTPListenerBackend() = default;
  // Both handlers run on the listener's strand; either may be cleared (empty).
  virtual void setStateUpdateHandler(StateHandler handler) = 0;
  // A connection arriving without a handler is cancelled at once.
  virtual void setNewConnectionHandler(ConnectionHandler handler) = 0;
  virtual std::optional<std::uint16_t> port() const = 0;
  virtual void start() = 0;
  virtual void cancel() = 0;
};

// Makes a listening socket on the strand for a port; fails with why.
using LocalAuthorizationV2HTTPBackendFactory =
    std::function<Result<std::shared_ptr<LocalAuthorizationV2HTTPListenerBackend>, std::string>(std::uint16_t port)>;

// TCP on asio: binds `address` (all interfaces by default, IPv6 and IPv4).
LocalAuthorizationV2HTTPBackendFactory makeLocalAuthorizationV2AsioBackendFactory(asio::any_io_executor strand,
                                                                                  std::string address = "::");

// Bounds admitted connections and routed requests. Safe from any thread.
class LocalAuthorizationV2HTTPAdmission {
 public:
  struct ConnectionPermit {
    std::string id;
  };
  struct RoutePermit {
    std::string id;
  };

  struct Limits {
    std::size_t maximumConnections = 16;
    std::size_t maximumConnectionsPerPeer = 4;
    std::size_t maximumRouteWork = 8;
    std::size_t maximumRouteWorkPerPeer = 2;
  };

  explicit LocalAuthorizationV2HTTPAdmission(Limits limits) : limits_(limits) {}
  LocalAuthorizationV2HTTPAdmission() : LocalAuthorizationV2HTTPAdmission(Limits{}) {}

  // Absent when stopped or a limit is reached; `cancel` closes the connection
  // when the admission stops.
  std::optional<ConnectionPermit> admitConnection(const std::string& peerKey, std::function<void()> cancel);
  // Swaps the cancel closure of a recorded permit; false when the admission
  // stopped or the permit is gone.
  bool replaceCancel(const ConnectionPermit& permit, std::function<void()> cancel);
  void releaseConnection(const ConnectionPermit& permit);
  std::optional<RoutePermit> admitRoute(const std::string& peerKey);
  void releaseRoute(const RoutePermit& permit);

  void open();
  // Refuses everything from now on and cancels every admitted connection
  // (outside the lock). Route permits are released by their work.
  void stop();

  bool stopped() const;
  std::size_t activeConnections() const;
  std::size_t activeRoutes() const;

 private:
  struct ActiveConnection {
    std::string peerKey;
    std::function<void()> cancel;
  };
  static void decrement(std::map<std::string, std::size_t, std::less<>>& counts, const std::string& key);

  mutable std::mutex lock_;
  Limits limits_;
  bool stopped_ = true;
  std::map<std::string, ActiveConnection, std::less<>> activeConnections_;
  std::map<std::string, std::size_t, std::less<>> activeConnectionsByPeer_;
  std::map<std::string, std::string, std::less<>> activeRoutes_;
  std::map<std::string, std::size_t, std::less<>> activeRoutesByPeer_;
};

using LocalAuthorizationV2HTTPRoute =
    std::function<asio::awaitable<LocalAuthorizationV2HTTPResponse>(LocalAuthorizationV2HTTPRequest request)>;
// A peer host as it is recorded with a request.
using LocalAuthorizationV2PeerNormalizer = std::function<std::string(std::string_view peer)>;

// Hands accepted connections to per-connection handlers.
class LocalAuthorizationV2HTTPIngress {
 public:
  struct Configuration {
    std::shared_ptr<LocalAuthorizationV2HTTPAdmission> admission;
    asio::any_io_executor strand;
    LocalAuthorizationV2HTTPDeadlines deadlines;
    const Clock* clock = nullptr;  // monotonic readings
    Sleeper* sleeper = nullptr;    // deadline timers
    LocalAuthorizationV2HTTPRoute route;
    LocalAuthorizationV2PeerNormalizer normalizePeer;
  };

  explicit LocalAuthorizationV2HTTPIngress(Configuration configuration);
  // On the strand.
  void accept(const std::shared_ptr<LocalAuthorizationV2HTTPConnection>& connection);

 private:
  std::shared_ptr<const Configuration> configuration_;
};

struct LocalAuthorizationV2HTTPListenerOptions {
  // 0: any free port. Absent: VANTREL_LOCAL_AUTHORIZATION_PORT of the process
  // environment, else 57952.
  std::optional<std::uint16_t> port;
  std::string address = "::";
  LocalAuthorizationV2HTTPDeadlines deadlines;
  LocalAuthorizationV2HTTPAdmission::Limits limits;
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
